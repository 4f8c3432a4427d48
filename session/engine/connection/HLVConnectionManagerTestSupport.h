/*
 * Lets the connection manager run in a test without real features, delegate, exit or passing time.
 * RecordingFeatures turns the engine's requests into texts, FakeDelegate keeps settable state and
 * counters, and ManagerFixture installs both along with a manual main queue and a virtual clock
 * before it makes the manager. Nothing queued for the main thread runs until the test thread
 * serves the queue, and clock waits end only when the clock is advanced, so the helpers loop over
 * both. The manager has to be finished while these doubles are still installed, which sets the
 * order of TearDown.
 */
#pragma once
// Test doubles shared by the connection manager's tests: the session features and the
// application delegate as recorders, and a fixture that installs the manual main queue,
// the virtual clock and the in-process notification bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Paths.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/connection/HLVConnectionDelegateLink.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/transport/HLVWSSoundConnectionMaker.h"
#include "session/engine/util/HLVLogger.h"
#include "tests/support/TestSupport.h"

namespace session::test {

// Records what the engine asks of the features, in order, as short texts.
class RecordingFeatures : public HLVFeatureServices {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool called(const std::string& text) const {
    // Searches a copy, so the lock is not held meanwhile. The whole text must match, arguments
    // included: "renterHostKey" alone does not find "renterHostKey:" plus a prompt.
    const auto all = calls();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  int count(const std::string& text) const {
    const auto all = calls();
    return static_cast<int>(std::count(all.begin(), all.end(), text));
  }

  void runModalAlert(const std::string& title,
                     const std::string& message,
                     const std::string& button) override {
    record("alert:" + title + "|" + message + "|" + button);
  }
  void renterHostKey(const std::string& prompt) override { record("renterHostKey:" + prompt); }
  void saveThePersonalKeyOfHostWithMachineID(const std::string& machineId,
                                             const std::string& key) override {
    record("savePersonalKey:" + machineId + "|" + key);
  }
  void removeSavedPersonalKeyOnFailure(const std::string& machineId) override {
    record("removePersonalKey:" + machineId);
  }
  void removeSavedWindowsCredentialsOnFailure(const std::string& machineId) override {
    record("removeCredentials:" + machineId);
  }
  void setHostDimensionIntoStructNew(const std::string& text) override {
    record("dimensionsNew:" + text);
  }
  void setHostDimensionIntoStruct(const std::string& text) override {
    record("dimensions:" + text);
  }
  void setHostMonitorIntoStruct(int monitors, bool extended, bool split) override {
    // Flags are written as 0 or 1: two monitors, extended and not split, give "monitors:2|1|0".
    record("monitors:" + std::to_string(monitors) + "|" + std::to_string(extended) + "|" +
           std::to_string(split));
  }
  void enableDisableSecMonitor(const platform::store::PropertyList&) override {
    record("enableDisableSecMonitor");
  }
  void clearScreenViewForNewConnection(bool reconnection, bool recording) override {
    record("clearScreenView:" + std::to_string(reconnection) + "|" + std::to_string(recording));
  }
  void setQualityMenuState(bool a, bool b, bool c) override {
    // The three flags stand together without a separator, so true, false, true gives
    // "quality:101".
    record("quality:" + std::to_string(a) + std::to_string(b) + std::to_string(c));
  }
  void selectFasterSpeed() override {
    // Recorded before the callback runs, and with the lock released again, so a test that blocks
    // inside the callback can already see this call from another thread.
    record("selectFasterSpeed");
    if (onSelectFasterSpeed)
      onSelectFasterSpeed();
  }
  // Runs on the main queue inside selectFasterSpeed (a test holds the main thread there).
  std::function<void()> onSelectFasterSpeed;
  void launchPasteBoardCountWatch(const std::stop_token&) override { record("pasteboardWatch"); }
  void closeHealthCheckWindow() override { record("closeHealthCheckWindow"); }
  void closeChatWindow() override { record("closeChatWindow"); }
  void stopRecording() override { record("stopRecording"); }

 private:
  void record(std::string text) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(text));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The application delegate as the manager sees it.
class FakeDelegate : public HLVConnectionDelegateLink {
 public:
  int splitScreenSelected() const override { return split; }
  bool startRecording() const override { return recording; }
  void sendMsgToHost() override { ++sentClosing; }
  std::int32_t ConnectionType() const override { return connectionType; }
  void SetConnectionType(std::int32_t t) override { connectionType = t; }
  std::int32_t retryCount() const override { return retries; }
  void setRetryCount(std::int32_t c) override { retries = c; }
  void setPort(std::int64_t) override {}
  void setIpAddress(std::string) override {}
  void setConnectionInfoValue(const std::string& key,
                              platform::store::PropertyList value) override {
    // The dictionary can be written on a connection thread while the test reads it, so both sides
    // lock and connectionInfo() returns a copy. The plain numbers and flags are atomics instead.
    std::lock_guard lock(mutex);
    info.set(key, std::move(value));
  }
  bool isEnabledSound() const override { return sound; }
  void setSplitScreenSelected(int v) override { split = v; }
  void reconnectionStart() override { ++reconnectionStarts; }
  void terminateApplication() override { ++terminations; }

  platform::store::PropertyList connectionInfo() const {
    std::lock_guard lock(mutex);
    return info;
  }

  std::atomic<int> split{0}, connectionType{0}, retries{0}, sentClosing{0}, reconnectionStarts{0},
      terminations{0};
  std::atomic<bool> recording{false}, sound{false};
  mutable std::mutex mutex;
  platform::store::PropertyList info = platform::store::PropertyList::dict();
};

// Waits for real, but only for an event that needs no time to pass (a thread that was
// just started or woken).
inline bool eventually(const std::function<bool()>& pred) {
  return halvane::test::waitFor(pred);
}

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process-wide singletons outlive a test, so they are reset before anything is installed on
    // them.
    HLVViewerAppInitializer::resetForTests();
    HLVLogger::resetForTests();
    HLVConnectedHost::resetForTests();
    HLVWSSoundConnectionMaker::resetForTests();
    platform::store::UserDefaults::resetStandard();
    // The log files' folders, as installation makes them.
    platform::Paths::ensureDirectory(
        platform::Paths::resolve("/Library/Application Support/HLVForMac"));
    platform::Paths::ensureDirectory(
        platform::Paths::resolve("/Library/Application Support/HLVViewForMac"));
    // The queue, clock, bus, features and delegate all have to be in place before the manager is
    // constructed at the end, so that it does not meet the real ones.
    platform::dispatch::MainQueue::setShared(mainQueue);
    platform::dispatch::Clock::setShared(clock);
    platform::notify::DistributedCenter::setShared(center);
    HLVFeatureServices::setShared(features);
    // Keeps the status for the test to inspect; the hook captures this, so TearDown removes it.
    setExitHookForTests([this](int status) { exitStatus = status; });
    state().setViewerAppDelegate(&delegate);
    state().setHostNameForViewerLog("Studio");
    manager = std::make_unique<HLVViewerConnectionManager>();
  }

  void TearDown() override {
    // A test may already have finished the manager itself, which leaves the pointer null.
    // Otherwise it goes first, while the delegate, features and queue it uses are still there.
    if (manager)
      finishManager();
    state().setViewerAppDelegate(nullptr);
    setExitHookForTests(nullptr);
    HLVFeatureServices::setShared(nullptr);
    HLVWSSoundConnectionMaker::resetForTests();
    HLVLogger::flushAll();
    HLVLogger::resetForTests();
    HLVConnectedHost::resetForTests();
    HLVViewerAppInitializer::resetForTests();
    platform::store::UserDefaults::resetStandard();
  }

  // Lets queued reconnection work run to its end (its waits are on the virtual clock),
  // then destroys the manager.
  void finishManager() {
    // The worker must be idle before the manager is destroyed. The queue is served on both sides
    // of the reset, so work that was queued before or during destruction does not stay behind.
    drainReconnectionWork();
    mainQueue->runPending();
    manager.reset();
    mainQueue->runPending();
  }

  // Runs fn on a thread of its own, as a connection path would, while this thread serves
  // the main queue; returns fn's result.
  template <typename F>
  auto onConnectionThread(F fn) {
    // The function may wait for the main thread, as engine::onMain does, so this thread keeps
    // serving the queue; joining at once would deadlock.
    std::atomic<bool> done{false};
    // The result type must be default-constructible, and a function returning void does not fit.
    decltype(fn()) result{};
    std::thread t([&] {
      // Stored before done is set and read only after the join, so the result itself needs no
      // lock.
      result = fn();
      done = true;
    });
    while (!done)
      mainQueue->runPendingFor(5);
    t.join();
    // Picks up work that the function queued after the last round of the loop.
    mainQueue->runPending();
    return result;
  }

  // Advances the virtual clock while the reconnection worker sleeps, until it is idle.
  void drainReconnectionWork() {
    // The blocking wait sits on a helper thread, because the worker it waits for may need this
    // thread to move the clock and serve the queue.
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      manager->waitForReconnectionWork();
      done = true;
    });
    while (!done) {
      // Time moves only while something sleeps on the clock, one virtual second a round, so a
      // three-second sleep takes three rounds. The short wait also keeps the loop from spinning.
      if (clock->waitForSleepers(1, 5))
        clock->advance(std::chrono::seconds(1));
      mainQueue->runPending();
    }
    waiter.join();
    mainQueue->runPending();
  }

  std::vector<platform::notify::Notification> posted(const std::string& name) const {
    std::vector<platform::notify::Notification> out;
    for (const auto& n : center->posted()) {
      if (n.name == name)
        out.push_back(n);
    }
    return out;
  }
  static std::string text(const platform::notify::Notification& n, const std::string& key) {
    const auto* v = n.userInfo.find(key);
    return v && v->asString() ? *v->asString() : std::string("<none>");
  }

  std::vector<std::string> viewerLogMessages() const {
    // Flushed first, so that lines logged just before the call are in the file when it is read.
    HLVLogger::flushAll();
    const std::string all = halvane::test::readFile(HLVLogger::instanceViewer().logFilePath());
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < all.size()) {
      std::size_t end = all.find('\n', pos);
      // A last line without a newline runs to the end of the text and still counts.
      if (end == std::string::npos)
        end = all.size();
      const std::string line = all.substr(pos, end - pos);
      // Only the first separator is cut off, with what precedes it; later ones belong to the
      // message. A line "x : HLVViewer(Studio) : ready " gives "HLVViewer(Studio) : ready", as one
      // trailing space is dropped too. Lines without a separator are left out.
      const auto sep = line.find(" : ");
      if (sep != std::string::npos) {
        std::string message = line.substr(sep + 3);
        if (!message.empty() && message.back() == ' ')
          message.pop_back();
        lines.push_back(message);
      }
      pos = end + 1;
    }
    return lines;
  }
  bool logged(const std::string& line) const {
    // The whole message has to match; each call flushes and reads the log again.
    const auto lines = viewerLogMessages();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  static HLVViewerAppInitializer& state() {
    return HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  }

  // Declared first, so it is set up before the other members and torn down after them.
  halvane::test::ScopedRoot root;
  // Installed where the main program starts it: the preference files are the shared ones.
  halvane::test::ScopedEnv bundlePath{"HALVANE_BUNDLE_PATH",
                                      HLVViewerAppInitializer::kViewerBundlePath};
  std::shared_ptr<platform::dispatch::ManualMainQueue> mainQueue =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::dispatch::VirtualClock> clock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center =
      std::make_shared<platform::notify::InProcessDistributedCenter>();
  std::shared_ptr<RecordingFeatures> features = std::make_shared<RecordingFeatures>();
  FakeDelegate delegate;
  // Declared after the doubles: members are destroyed in reverse order, so a manager that is still
  // alive would go before the delegate.
  std::unique_ptr<HLVViewerConnectionManager> manager;
  std::optional<int> exitStatus;
};

}  // namespace session::test
