#pragma once
// Test helpers of the transport tests: loopback TCP peers, the scripted relay peer
// (WebSocketInterface_fixture.py), descriptor counts and log reading.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/engine/util/HLVLogger.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace session::testing {

using halvane::test::PeerProcess;
using halvane::test::ScopedEnv;
using halvane::test::TempDir;

// Open socket descriptors of this process (other descriptors come and go with the log
// writers' files).
inline int openDescriptorCount() {
  HLVLogger::flushAll();
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[64] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
          std::string(target).rfind("socket:", 0) == 0)
        ++n;
    }
    closedir(d);
  }
  return n;
}

// An owned descriptor for the test side of a link.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
};

// A TCP listener on address:port (port 0: any), with the given backlog.
inline Fd listenOn(const std::string& address,
                   int port,
                   int backlog = 8,
                   int* boundPort = nullptr) {
  Fd l(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l.fd, backlog) != 0)
    return Fd();
  if (boundPort) {
    socklen_t len = sizeof a;
    getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len);
    *boundPort = ntohs(a.sin_port);
  }
  return l;
}

// Accepts one connection, waiting at most `ms`.
inline Fd acceptOne(const Fd& listener, int ms = 10000) {
  pollfd p{listener.fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0)
    return Fd();
  return Fd(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
}

// A blocking connect to address:port.
inline Fd connectTo(const std::string& address, int port) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return Fd();
  return s;
}

// A connected loopback TCP pair: first is ours (for the reader), second the peer's.
inline std::pair<Fd, Fd> tcpPair() {
  int port = 0;
  Fd l = listenOn("127.0.0.1", 0, 8, &port);
  Fd a = connectTo("127.0.0.1", port);
  Fd b = acceptOne(l);
  return {std::move(a), std::move(b)};
}

// Reads exactly n bytes (or until end of stream / `ms` without data).
inline std::string readBytes(int fd, std::size_t n, int ms = 10000) {
  std::string out;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
      break;
    char buf[4096];
    ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0)
      break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

// Reads until the peer's end of the link is shut down; false when it stays open for about a
// minute.
inline bool readsToTheEnd(int fd) {
  for (int quiet = 0; quiet < 60;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) {
      ++quiet;
      continue;
    }
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
      return n == 0;
  }
  return false;
}

// Waits (for the peer, not for a rule under test) until pred holds; false after a minute.
inline bool eventually(const std::function<bool()>& pred, int ms = 60000) {
  return halvane::test::waitFor(pred, std::chrono::milliseconds(ms));
}

// Waits until the thread (a gettid() value) is blocked in the kernel, so that a test can
// act on a call known to be waiting.
inline bool waitUntilBlocked(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  return eventually([&] {
    const std::string stat = halvane::test::readFile(path);
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
  });
}

// The scripted relay peer with the test CA's certificate for localhost. HALVANE_CA_FILE
// must name the CA (see CaEnv) for our client to trust it.
class RelayPeer {
 public:
  explicit RelayPeer(const nlohmann::json& script) {
    const auto& ca = halvane::test::testCa();
    const std::string scriptPath = dir_.path() + "/script.json";
    halvane::test::writeFile(scriptPath, script.dump());
    peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        halvane::test::kPython,
        halvane::test::sourceDir() + "/session/engine/transport/WebSocketInterface_fixture.py",
        "--cert", ca.serverCert, "--key", ca.serverKey, "--script", scriptPath});
  }
  int port() const { return peer_->port(); }
  std::string error() const { return peer_->error(); }
  std::string url(const std::string& pathAndQuery) const {
    return "wss://localhost:" + std::to_string(port()) + pathAndQuery;
  }
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(peer_->output());
    for (std::string line; std::getline(in, line);) {
      auto v = nlohmann::json::parse(line, nullptr, false);
      if (!v.is_discarded())
        out.push_back(std::move(v));
    }
    return out;
  }
  // The first record of that event (and path prefix, when given), waiting for it.
  std::optional<nlohmann::json> waitFor(const std::string& event,
                                        const std::string& pathPrefix = {}) const {
    std::optional<nlohmann::json> found;
    eventually([&] {
      for (const auto& r : records()) {
        if (r.value("event", "") == event &&
            (pathPrefix.empty() || r.value("path", "").rfind(pathPrefix, 0) == 0)) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  TempDir dir_;
  std::unique_ptr<PeerProcess> peer_;
};

// Trust the test CA for the life of the object.
struct CaEnv {
  ScopedEnv ca{"HALVANE_CA_FILE", halvane::test::testCa().caFile};
};

// Everything written so far to the viewer (or host) log.
inline std::string viewerLogText() {
  HLVLogger::instanceViewer().flush();
  return halvane::test::readFile(HLVLogger::instanceViewer().logFilePath());
}
inline std::string hostLogText() {
  HLVLogger::instanceHost().flush();
  return halvane::test::readFile(HLVLogger::instanceHost().logFilePath());
}

}  // namespace session::testing

namespace session::testing {

// A private root, the viewer-folder bundle path (so that the preference files and logs
// live under the root), the test CA, and fresh log writers.
class TransportEnv {
 public:
  TransportEnv() {
    std::filesystem::create_directories(root_.path() +
                                        "/Library/Application Support/HLVViewForMac");
    HLVLogger::resetForTests();
  }
  ~TransportEnv() { HLVLogger::resetForTests(); }
  const std::string& root() const { return root_.path(); }

 private:
  halvane::test::ScopedRoot root_;
  ScopedEnv bundle_{"HALVANE_BUNDLE_PATH",
                    "/Library/Application Support/HLVViewForMac/HalvaneView.app"};
  CaEnv ca_;
};

}  // namespace session::testing
