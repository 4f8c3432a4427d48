#pragma once
// The application delegate under test: the manual main queue, the virtual clock, the
// in-process notification bus, a recording workspace and recording session features, and a
// connection manager whose connection start is recorded (or the real one).
#include <gtest/gtest.h>

#include <QAction>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/PlistFile.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Paths.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Pasteboard.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "tests/support/TestSupport.h"

namespace session::test {

using platform::store::PlistFile;
using platform::store::PropertyList;

class RecordingFeatures : public HLVFeatureServices {
 public:
  int fetchBucketCalls = 0;
  int hideForceQuitCalls = 0;
  std::vector<std::string> switchedTo;
  std::vector<std::string> monitors;
  void fetchBucketIdAndAWSId() override { ++fetchBucketCalls; }
  void hideForceQuitButton() override { ++hideForceQuitCalls; }
  void switchingMonitorCommon(const std::string& name) override { switchedTo.push_back(name); }
  std::vector<std::string> monitorArray() const override { return monitors; }
};

// The session's manager with its connection start recorded instead of run: these tests are
// about start-up, not about reaching a host.
class RecordingManager : public HLVViewerConnectionManager {
 public:
  void startConnection() override { ++starts; }
  void startConnectionFirstTime() override { ++firstStarts; }
  int starts = 0;
  int firstStarts = 0;
};

inline std::string encode(const nlohmann::json& j) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : j.dump()) {
    if (std::isalnum(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

inline nlohmann::json record(
    std::initializer_list<std::pair<const std::string, nlohmann::json>> extra = {}) {
  nlohmann::json j = {{"host_name", "Studio"},    {"user_name", "ana"},       {"password", "pw"},
                      {"host_key", "key"},        {"session_type", "2"},      {"host_os", "2"},
                      {"host_version", "7.6.25"}, {"host_machineid", "MID-1"}};
  for (const auto& [k, v] : extra)
    j[k] = v;
  return j;
}

class DelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HLVViewerAppInitializer::resetForTests();
    HLVLogger::resetForTests();
    platform::store::UserDefaults::resetStandard();
    platform::Paths::ensureDirectory(
        platform::Paths::resolve("/Library/Application Support/HLVForMac"));
    platform::Paths::ensureDirectory(
        platform::Paths::resolve("/Library/Application Support/HLVViewForMac"));
    platform::dispatch::MainQueue::setShared(mainQueue);
    platform::dispatch::Clock::setShared(clock);
    platform::notify::DistributedCenter::setShared(center);
    platform::system::Workspace::setShared(workspace);
    HLVFeatureServices::setShared(features);
    platform::ui::Pasteboard::setGeneral(pasteboard);
    setExitHookForTests([this](int status) { exitStatus = status; });
  }

  void TearDown() override {
    if (delegate) {
      finishStartThread();
      delegate.reset();
    }
    setExitHookForTests(nullptr);
    HLVMessageQueue::resetForTests();
    platform::ui::Pasteboard::setGeneral(nullptr);
    HLVFeatureServices::setShared(nullptr);
    HLVLogger::flushAll();
    HLVLogger::resetForTests();
    HLVViewerAppInitializer::resetForTests();
    platform::store::UserDefaults::resetStandard();
  }

  // Lets the start thread past its one-second wait and waits for it. Time moves on only
  // once that thread sleeps, however late a loaded machine runs it: moved on before, the
  // second would be gone and the thread asleep for good. With no start thread left the
  // join returns at once and no time passes.
  void finishStartThread() {
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
      delegate->joinStartThread();
      joined = true;
    });
    while (!joined) {
      if (clock->waitForSleepers(1, 5)) {
        clock->advance(std::chrono::seconds(1));
        break;
      }
    }
    joiner.join();
  }

  void launch(std::optional<LaunchText> text) {
    delegate = std::make_unique<HLVVAppDelegate>(std::move(text));
    if (recordConnectionStart) {
      delegate->setConnectionManagerFactory([] { return std::make_unique<RecordingManager>(); });
    }
    delegate->applicationDidFinishLaunching();
  }

  std::vector<std::string> viewerLogMessages() {
    HLVLogger::flushAll();
    const std::string text = halvane::test::readFile(HLVLogger::instanceViewer().logFilePath());
    std::vector<std::string> messages;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string::npos)
        end = text.size();
      const std::string line = text.substr(pos, end - pos);
      const auto sep = line.find(" : ");
      if (sep != std::string::npos) {
        std::string message = line.substr(sep + 3);
        if (!message.empty() && message.back() == ' ')
          message.pop_back();
        messages.push_back(message);
      }
      pos = end + 1;
    }
    return messages;
  }

  static bool inOrder(const std::vector<std::string>& lines,
                      const std::vector<std::string>& wanted) {
    std::size_t at = 0;
    for (const auto& line : lines) {
      if (at < wanted.size() && line == wanted[at])
        ++at;
    }
    return at == wanted.size();
  }

  HLVViewerAppInitializer& state() {
    return HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  }

  halvane::test::ScopedRoot root;
  // Installed where the main program starts it: its preference files are the shared ones.
  halvane::test::ScopedEnv bundlePath{"HALVANE_BUNDLE_PATH",
                                      HLVViewerAppInitializer::kViewerBundlePath};
  std::shared_ptr<platform::dispatch::ManualMainQueue> mainQueue =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::dispatch::VirtualClock> clock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center =
      std::make_shared<platform::notify::InProcessDistributedCenter>();
  std::shared_ptr<platform::system::RecordingWorkspace> workspace =
      std::make_shared<platform::system::RecordingWorkspace>();
  std::shared_ptr<RecordingFeatures> features = std::make_shared<RecordingFeatures>();
  std::shared_ptr<platform::ui::MemoryPasteboard> pasteboard =
      std::make_shared<platform::ui::MemoryPasteboard>();
  // false: the real connection manager, whose start reaches for the host.
  bool recordConnectionStart = true;
  std::unique_ptr<HLVVAppDelegate> delegate;
  std::optional<int> exitStatus;
};

}  // namespace session::test
