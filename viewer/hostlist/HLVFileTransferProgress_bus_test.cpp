// The file-transfer window driven by the stub helper on a private session bus: started
// through the helper start of the host list, it records what it was given and reports its
// progress; its row follows the reports and goes 1.0 s after it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QLabel>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Paths.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Alerts.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostlist/HLVFileTransferProgress.h"
#include "viewer/hostlist/HLVLaunch.h"

namespace viewer {
namespace {

using halvane::test::pumpUntil;

// Starts programs as the host list does (a real process, its input written), but sees as
// running only the helpers it started itself. The host list asks whether the user runs a
// helper anywhere; another test run on the machine with its own stub helper up would read
// as "already active", and the alert would take the place of the start this test is about.
class OwnHelpersWorkspace : public platform::system::Workspace {
 public:
  std::optional<pid_t> launchApplication(const std::string& macPath,
                                         const std::vector<std::string>& args,
                                         const std::optional<std::string>& stdinData) override {
    const auto pid = real_->launchApplication(macPath, args, stdinData);
    if (pid)
      started_.push_back(
          {std::filesystem::path(platform::Paths::executableFor(macPath)).filename(), *pid});
    return pid;
  }
  bool isApplicationRunning(const std::string& name) override {
    std::string wanted = std::filesystem::path(name).filename();
    if (wanted.ends_with(".app"))
      wanted.resize(wanted.size() - 4);
    for (const auto& [program, pid] : started_) {
      // Gone once reaped; a zombie (state after the command name) has ended too.
      const std::string stat = halvane::test::readFile("/proc/" + std::to_string(pid) + "/stat");
      const auto close = stat.rfind(')');
      if (program == wanted && close != std::string::npos && close + 2 < stat.size() &&
          stat[close + 2] != 'Z')
        return true;
    }
    return false;
  }
  bool openURL(const std::string& url) override { return real_->openURL(url); }

 private:
  std::shared_ptr<platform::system::Workspace> real_ = platform::system::makeLinuxWorkspace();
  std::vector<std::pair<std::string, pid_t>> started_;
};

TEST(FileTransferOnABus, TheStubHelpersReportsOpenUpdateAndCloseTheWindow) {
  halvane::test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  halvane::test::ScopedRoot root;
  halvane::test::TempDir bin;
  const std::string helper = bin.path() + "/Morvenal";
  ASSERT_EQ(::symlink((halvane::test::sourceDir() + "/tests/peers/stub_morvenal.py").c_str(),
                      helper.c_str()),
            0);
  halvane::test::ScopedEnv binDir("HALVANE_BIN_DIR", bin.path());
  const std::string record = root.path() + "/record.json";
  const std::string release = root.path() + "/release";
  halvane::test::ScopedEnv recordEnv("STUB_MORVENAL_RECORD", record);
  halvane::test::ScopedEnv releaseEnv("STUB_MORVENAL_RELEASE", release);
  halvane::test::ScopedEnv reports(
      "STUB_MORVENAL_REPORTS",
      R"([{"OP": "SEND", "Percentage": 40, "isCopyAndPaste": 0, "FilePath": "/tmp/a.txt"},
          {"OP": "SEND", "Percentage": 80, "isCopyAndPaste": 0, "FilePath": "/tmp/a.txt"},
          {"OP": "COMPLETE", "Percentage": 100, "isCopyAndPaste": 0},
          {"OP": "SEND", "isCopyAndPaste": 0, "ProcessID": 1099511627776},
          {"Percentage": 3, "isCopyAndPaste": 0}])");

  auto clock = std::make_shared<platform::dispatch::VirtualClock>();
  platform::dispatch::Clock::setShared(clock);
  auto center = platform::notify::makeDBusDistributedCenter();
  platform::notify::DistributedCenter::setShared(center);
  platform::system::Workspace::setShared(std::make_shared<OwnHelpersWorkspace>());
  // An alert here would wait for a click that never comes; recorded, it fails the test.
  auto alerts = std::make_shared<platform::ui::ScriptedAlerts>();
  platform::ui::Alerts::setShared(alerts);
  HLVUserPrefManager::resetSharedForTests();

  HLVFileTransferManager manager;
  int reportsSeen = 0;
  center->addObserver("Update_Progress", [&](const platform::notify::Notification& n) {
    ++reportsSeen;
    if (const auto* info = n.userInfo.asDict())
      manager.openDragAndDropProgress(*info);
  });
  std::vector<std::string> cancels;
  std::vector<bool> calls;
  const auto outcome =
      HLVRemoteAccess::fileTransfer(std::string("Lab PC"),
                                    {{std::string("me%40x"), false},
                                     {std::nullopt, false},
                                     {std::string("KEY1"), true},
                                     {std::string("tok"), true}},
                                    [&](bool started) { calls.push_back(started); });
  EXPECT_EQ(alerts->count(), 0u);
  ASSERT_EQ(outcome, HLVRemoteAccess::FileTransferOutcome::started);
  EXPECT_EQ(calls, std::vector<bool>{true});

  ASSERT_TRUE(pumpUntil([&] { return reportsSeen == 5; }));
  const auto recorded = nlohmann::json::parse(halvane::test::readFile(record));
  EXPECT_EQ(recorded["argv"], nlohmann::json({"me%40x", "", "-", "-"}));
  EXPECT_EQ(recorded["stdin"], nlohmann::json({"KEY1", "tok"}));
  const std::int64_t pid = recorded["pid"];

  ASSERT_EQ(manager.filesList().size(), 1u);  // the bad reports were ignored
  EXPECT_EQ(manager.filesList()[0]->processId, pid);
  ASSERT_TRUE(manager.window());
  EXPECT_TRUE(manager.window()->isVisible());
  const auto* cell = manager.window()->cells().at(0);
  EXPECT_EQ(cell->titleLabel->text().toStdString(), localizedString("SENDING_FILE_100%"));
  EXPECT_EQ(cell->fileNameLabel->text().toStdString(), localizedString("FT_COMPLETED"));

  const std::string cancelName = "CANCEL_DRAG_OPERATION_" + std::to_string(pid);
  center->addObserver(cancelName,
                      [&](const platform::notify::Notification& n) { cancels.push_back(n.name); });
  manager.window()->cells().at(0)->closeButton->click();
  ASSERT_TRUE(pumpUntil([&] { return !cancels.empty(); }));
  EXPECT_EQ(manager.filesList().size(), 1u);

  std::ofstream(release).put('\n');
  // The helper ends; its row goes one second (of the test's clock) after that is seen.
  ASSERT_TRUE(pumpUntil([&] {
    clock->advance(std::chrono::milliseconds(1000));
    return manager.filesList().empty();
  }));
  EXPECT_FALSE(manager.window()->isVisible());

  manager.resetForTests();
  platform::ui::Alerts::setShared(nullptr);
  platform::system::Workspace::setShared(nullptr);
  platform::notify::DistributedCenter::setShared(nullptr);
  platform::dispatch::Clock::setShared(nullptr);
}

}  // namespace
}  // namespace viewer
