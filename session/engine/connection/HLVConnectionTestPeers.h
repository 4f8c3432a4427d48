#pragma once
// Test helpers shared by the broker-client and connection-path tests: the scripted broker
// of tests/peers on loopback, its request log, the viewer log, and driving the virtual
// clock while session threads wait on it.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/system/Settings.h"
#include "session/engine/util/HLVLogger.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace session::testing {

using halvane::test::PeerProcess;
using halvane::test::testCa;

// Waits (for real, for a peer or another thread, never for a rule under test) until
// done() holds or a minute has passed.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return halvane::test::waitFor(done, limit);
}

// tests/peers/broker.py with a script; its request log is read back as JSON lines.
class ScriptedBroker {
 public:
  explicit ScriptedBroker(const nlohmann::json& script) {
    const auto& ca = testCa();
    scriptPath_ = dir_.path() + "/script.json";
    logPath_ = dir_.path() + "/broker.jsonl";
    halvane::test::writeFile(scriptPath_, script.dump());
    halvane::test::writeFile(logPath_, "");
    peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
        halvane::test::kPython, halvane::test::sourceDir() + "/tests/peers/broker.py", "--cert",
        ca.serverCert, "--key", ca.serverKey, "--script", scriptPath_, "--log", logPath_,
        "--authorization", platform::Settings::brokerAuthorization()});
  }
  int port() const { return peer_->port(); }
  std::string error() const { return peer_->error(); }
  // "localhost:<port>": the name the test certificate carries.
  std::string hostAndPort() const { return "localhost:" + std::to_string(port()); }

  std::vector<nlohmann::json> events(const std::string& kind = {}) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) {
      auto value = nlohmann::json::parse(line, nullptr, false);
      if (value.is_discarded())
        continue;
      if (kind.empty() || value.value("event", "") == kind)
        out.push_back(std::move(value));
    }
    return out;
  }
  // The JSON objects the client sent, in order.
  std::vector<nlohmann::json> receivedJson() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : events("received")) {
      if (!e.contains("text"))
        continue;
      auto value = nlohmann::json::parse(e["text"].get<std::string>(), nullptr, false);
      if (!value.is_discarded())
        out.push_back(std::move(value));
    }
    return out;
  }
  // The decoded query value of one request.
  static std::string queryValue(const nlohmann::json& request, const std::string& name) {
    for (const auto& pair : request["query"]) {
      if (pair[0] == name)
        return pair[1];
    }
    return {};
  }

 private:
  halvane::test::TempDir dir_;
  std::string scriptPath_, logPath_;
  std::unique_ptr<PeerProcess> peer_;
};

// The messages of the viewer log, without time stamps and the trailing blank.
inline std::vector<std::string> viewerLogMessages() {
  HLVLogger::flushAll();
  std::ifstream in(HLVLogger::instanceViewer().logFilePath());
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    const auto sep = line.find(" : ");
    if (sep == std::string::npos)
      continue;
    std::string message = line.substr(sep + 3);
    if (!message.empty() && message.back() == ' ')
      message.pop_back();
    out.push_back(message);
  }
  return out;
}

inline bool logHas(const std::string& message) {
  for (const auto& line : viewerLogMessages()) {
    if (line == message)
      return true;
  }
  return false;
}

inline void clearViewerLog() {
  HLVLogger::flushAll();
  halvane::test::writeFile(HLVLogger::instanceViewer().logFilePath(), "");
}

inline std::string wholeViewerLog() {
  HLVLogger::flushAll();
  return halvane::test::readFile(HLVLogger::instanceViewer().logFilePath());
}

// The virtual clock, counting what each thread asked to sleep: a test counts a path's
// waits instead of measuring the time that passed, which other sleepers also move on.
class CountingClock : public platform::dispatch::Clock {
 public:
  explicit CountingClock(std::shared_ptr<platform::dispatch::VirtualClock> clock)
      : clock_(std::move(clock)) {}
  std::chrono::system_clock::time_point now() const override { return clock_->now(); }
  Duration elapsed() const override { return clock_->elapsed(); }
  void sleepFor(Duration d) override {
    const auto self = std::this_thread::get_id();
    {
      std::lock_guard lock(mutex_);
      slept_[self] += d;
    }
    clock_->sleepFor(d);
  }
  TimerId schedule(Duration d, bool repeating, std::function<void()> fn) override {
    return clock_->schedule(d, repeating, std::move(fn));
  }
  void cancel(TimerId id) override { clock_->cancel(id); }

  // The sum of the sleeps asked for by that thread.
  Duration sleptBy(std::thread::id thread) const {
    std::lock_guard lock(mutex_);
    const auto it = slept_.find(thread);
    return it == slept_.end() ? Duration(0) : it->second;
  }

 private:
  std::shared_ptr<platform::dispatch::VirtualClock> clock_;
  mutable std::mutex mutex_;
  std::map<std::thread::id, Duration> slept_;
};

namespace detail {
// The scheduling state of a task from its stat file: 'R' running or runnable, 'S' asleep
// in the kernel, 'D' in uninterruptible wait; 0 when gone.
inline char taskState(const std::string& statPath) {
  std::ifstream in(statPath);
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.')
        out.push_back(e->d_name);
    }
    closedir(d);
  }
  return out;
}

// The task directories of this process and of its children (the peer programs).
inline std::vector<std::string> taskDirs() {
  std::vector<std::string> dirs;
  std::set<std::string> children;
  for (const auto& tid : entries("/proc/self/task")) {
    const std::string dir = "/proc/self/task/" + tid;
    dirs.push_back(dir);
    std::ifstream in(dir + "/children");
    for (std::string pid; in >> pid;)
      children.insert(pid);
  }
  for (const auto& pid : children) {
    for (const auto& tid : entries("/proc/" + pid + "/task"))
      dirs.push_back("/proc/" + pid + "/task/" + tid);
  }
  return dirs;
}
}  // namespace detail

// True when no thread of this process but the caller, and none of the peer programs it
// started, is running, waiting for a processor or in an uninterruptible wait: what was
// sent has been taken in, and everything that can move without time passing has moved.
inline bool processIsQuiet() {
  const std::string self = "/proc/self/task/" + std::to_string(::gettid());
  for (const auto& dir : detail::taskDirs()) {
    if (dir == self)
      continue;
    const char state = detail::taskState(dir + "/stat");
    if (state == 'R' || state == 'D')
      return false;
  }
  return true;
}

// Lets virtual time move on only when it is the one thing left that can move anything:
// some thread sleeps on the clock and the process and its peers are quiet, twice in a
// row. Call step() in the loop that serves the main queue; true when it advanced.
class QuietClockDriver {
 public:
  explicit QuietClockDriver(platform::dispatch::VirtualClock& clock) : clock_(clock) {}
  bool step(std::chrono::milliseconds by = std::chrono::seconds(1)) {
    if (clock_.sleepers() == 0 || !processIsQuiet()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (clock_.sleepers() == 0 || !processIsQuiet())
      return false;
    clock_.advance(by);
    return true;
  }

 private:
  platform::dispatch::VirtualClock& clock_;
};

// Runs body on a thread of its own; finish() moves the virtual clock on, one second each
// time some thread sleeps on it, until the body has returned.
class ClockedThread {
 public:
  ClockedThread(platform::dispatch::VirtualClock& clock, std::function<void()> body)
      : clock_(clock), thread_([this, body = std::move(body)] {
          body();
          done_ = true;
        }) {}
  ~ClockedThread() { finish(); }
  bool done() const { return done_; }
  // Lets virtual time pass until the body returns.
  void finish(std::chrono::seconds step = std::chrono::seconds(1)) {
    while (!done_) {
      if (clock_.sleepers() > 0) {
        clock_.advance(step);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (thread_.joinable())
      thread_.join();
  }

 private:
  platform::dispatch::VirtualClock& clock_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace session::testing
