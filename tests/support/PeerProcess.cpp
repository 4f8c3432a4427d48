#include "tests/support/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

extern char** environ;

namespace halvane::test {

PeerProcess::PeerProcess(std::vector<std::string> argv,
                         std::vector<std::pair<std::string, std::string>> env,
                         std::chrono::milliseconds portTimeout) {
  if (argv.empty()) {
    error_ = "no program";
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }

  std::set<std::string> overridden;
  for (const auto& [k, v] : env)
    overridden.insert(k);
  std::vector<std::string> envText;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (!overridden.count(name))
      envText.push_back(entry);
  }
  for (const auto& [k, v] : env)
    envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envText)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& s : argv)
    args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    error_ = "posix_spawn " + argv[0] + ": " + std::strerror(rc);
    return;
  }
  pid_ = pid;
  outFd_ = fds[0];

  auto deadline = std::chrono::steady_clock::now() + portTimeout;
  std::string buffer;
  for (;;) {
    std::size_t nl = buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      pending_ = buffer.substr(nl + 1);
      if (line.rfind("PORT ", 0) == 0)
        port_ = std::atoi(line.c_str() + 5);
      if (port_ <= 0)
        error_ = "unexpected first line: " + line;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error_ = "no PORT line in time";
      break;
    }
    pollfd p{outFd_, POLLIN, 0};
    int pr = poll(&p, 1, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR)
      continue;
    if (pr <= 0)
      continue;
    char chunk[4096];
    ssize_t n = read(outFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      error_ = "peer ended before printing its port";
      break;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  if (port_ <= 0) {
    port_ = 0;
    stop();
    return;
  }
  output_ = pending_;
  drainer_ = std::thread([this] { drain(); });
}

PeerProcess::~PeerProcess() {
  stop();
}

void PeerProcess::drain() {
  char chunk[4096];
  while (!stopDrain_) {
    pollfd p{outFd_, POLLIN, 0};
    int pr = poll(&p, 1, 100);
    if (pr <= 0)
      continue;
    ssize_t n = read(outFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string PeerProcess::output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

void PeerProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    bool reaped = false;
    // Cleanup, not a timing rule under test: give the peer a moment to end by itself.
    for (int i = 0; i < 300 && !reaped; ++i) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) {
        reaped = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (!reaped) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
  stopDrain_ = true;
  if (drainer_.joinable())
    drainer_.join();
  if (outFd_ >= 0) {
    close(outFd_);
    outFd_ = -1;
  }
}

const TestCa& testCa() {
  static TempDir dir;
  static TestCa ca = [] {
    TestCa c;
    c.dir = dir.path();
    std::string script = sourceDir() + "/tests/peers/make_test_ca.sh";
    std::string command = "/bin/bash '" + script + "' '" + c.dir + "'";
    c.ok = std::system(command.c_str()) == 0;
    auto at = [&](const char* name) { return c.dir + "/" + name; };
    c.caFile = at("ca.pem");
    c.serverCert = at("server.pem");
    c.serverKey = at("server.key");
    c.selfSignedCert = at("selfsigned.pem");
    c.selfSignedKey = at("selfsigned.key");
    c.wrongHostCert = at("wronghost.pem");
    c.wrongHostKey = at("wronghost.key");
    c.expiredCert = at("expired.pem");
    c.expiredKey = at("expired.key");
    return c;
  }();
  return ca;
}

FakeBackend::FakeBackend(const std::string& scriptJson, Cert cert) {
  const TestCa& ca = testCa();
  if (!ca.ok)
    return;
  std::string scriptPath = dir_.path() + "/script.json";
  recordPath_ = dir_.path() + "/requests.jsonl";
  writeFile(scriptPath, scriptJson);
  writeFile(recordPath_, "");
  std::string certFile = ca.serverCert, keyFile = ca.serverKey;
  switch (cert) {
    case Cert::Trusted:
      break;
    case Cert::SelfSigned:
      certFile = ca.selfSignedCert;
      keyFile = ca.selfSignedKey;
      break;
    case Cert::WrongHost:
      certFile = ca.wrongHostCert;
      keyFile = ca.wrongHostKey;
      break;
    case Cert::Expired:
      certFile = ca.expiredCert;
      keyFile = ca.expiredKey;
      break;
  }
  peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
      kPython, sourceDir() + "/tests/peers/fake_backend.py", "--cert", certFile, "--key", keyFile,
      "--script", scriptPath, "--record", recordPath_});
}

std::string FakeBackend::origin() const {
  return "https://localhost:" + std::to_string(port());
}

std::vector<std::string> FakeBackend::records() const {
  // A line still being written (no newline yet) is left for the next call.
  std::vector<std::string> lines;
  std::string text = readFile(recordPath_);
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    if (nl > start)
      lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

}  // namespace halvane::test
