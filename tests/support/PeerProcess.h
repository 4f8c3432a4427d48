#pragma once
// Peer programs for tests: a child process that announces its port on its first line of
// standard output ("PORT <n>") and is stopped when the object dies; the test CA; and the
// fake HTTPS web back end of tests/peers.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

namespace halvane::test {

// Starts argv[0] (a path, no shell) with `env` ("NAME=value" entries) as its whole
// environment, after dup2(from, to) for each of `fds`. The child is killed when this program
// ends, however it ends, so that a run cut short leaves nothing holding its addresses for
// the next one; any thread may start it. The child's pid, or -1 with errno set.
pid_t spawnEndingWithThisProgram(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env,
                                 const std::vector<std::pair<int, int>>& fds);

class PeerProcess {
 public:
  // Starts argv[0] (a path, no shell) with the current environment plus `env`, then waits
  // up to portTimeout for the "PORT <n>" line. On failure port() is 0 and error() says why;
  // the child, if any, has been stopped. The child ends with this program at the latest.
  PeerProcess(std::vector<std::string> argv,
              std::vector<std::pair<std::string, std::string>> env = {},
              std::chrono::milliseconds portTimeout = std::chrono::seconds(60));
  // SIGTERM, then SIGKILL when the child has not ended after a grace period; always reaped.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& error() const { return error_; }
  // Standard output after the port line, as far as it has arrived.
  std::string output() const;
  // Stops the child now (the destructor does the same).
  void stop();

 private:
  void drain();

  pid_t pid_ = -1;
  int outFd_ = -1;
  int port_ = 0;
  std::string error_;
  std::string pending_;  // bytes read past the port line while looking for it
  mutable std::mutex mutex_;
  std::string output_;
  std::atomic<bool> stopDrain_{false};
  std::thread drainer_;
};

// The certificates of tests/peers/make_test_ca.sh, made once per test program in a
// temporary folder that lives until the program ends.
struct TestCa {
  std::string dir;
  std::string caFile;                         // for HALVANE_CA_FILE
  std::string serverCert, serverKey;          // localhost / 127.0.0.1, signed by the CA
  std::string selfSignedCert, selfSignedKey;  // localhost, not signed by the CA
  std::string wrongHostCert, wrongHostKey;    // signed by the CA for another name
  std::string expiredCert, expiredKey;        // signed by the CA, expired
  bool ok = false;
};
const TestCa& testCa();

// tests/peers/fake_backend.py serving `scriptJson` (see that file) on 127.0.0.1.
class FakeBackend {
 public:
  enum class Cert { Trusted, SelfSigned, WrongHost, Expired };
  explicit FakeBackend(const std::string& scriptJson, Cert cert = Cert::Trusted);

  bool started() const { return peer_ && peer_->port() > 0; }
  int port() const { return peer_ ? peer_->port() : 0; }
  std::string error() const { return peer_ ? peer_->error() : "not started"; }
  // "https://localhost:<port>", matching the certificate's name.
  std::string origin() const;
  // Recorded requests and refused handshakes, one JSON object per line, in arrival order.
  std::vector<std::string> records() const;

 private:
  TempDir dir_;
  std::string recordPath_;
  std::unique_ptr<PeerProcess> peer_;
};

}  // namespace halvane::test
