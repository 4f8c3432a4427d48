/*
 * Replaces the process-wide queue, clock and notification centre with doubles that the fixture
 * also holds, so a test drives the same objects the code under test reaches through the shared
 * accessors. The managers are then reset and their files removed, so nothing stored carries over
 * from one test to the next. The main view is built on first use and made known to the module
 * loader, from which the helpers read the panes. Tear-down destroys that view first, while the
 * queue and clock are still in place, and clears the shared objects afterwards.
 */
#pragma once
// The shell's test bed: a fresh root, a manual main queue (work runs in the order it was
// queued, when the test says so), a virtual clock, an in-process notification centre, the
// stand-in scenes, a sign-in scene that records its message, and a recorded program end.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/UserDefaults.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVLoginPaneLink.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/HLVViewerPrefManager.h"
#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/shell/HLVApplicationControl.h"
#include "viewer/shell/HLVMainViewController.h"
#include "viewer/shell/HLVModuleLoader.h"
#include "viewer/shell/HLVPaneWiring.h"

namespace viewer::test {

class StandInLoginPane : public QWidget, public HLVLoginPaneLink {
 public:
  StandInLoginPane() { setObjectName("HLVLoginViewController"); }
  void setErrorToDisplay(const std::optional<std::string>& message) override { error_ = message; }
  std::optional<std::string> errorToDisplay() const override { return error_; }
  bool isSSOChildLoading() const override { return ssoLoading; }
  // Static, so a test can set it before any pane exists; it also outlives the test, which is why
  // SetUp puts it back to false.
  static inline std::atomic<bool> ssoLoading{false};

 private:
  std::optional<std::string> error_;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The doubles go in first, so whatever the resets and registrations below reach through the
    // shared accessors is already a double.
    queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
    platform::dispatch::MainQueue::setShared(queue_);
    clock_ = std::make_shared<platform::dispatch::VirtualClock>();
    platform::dispatch::Clock::setShared(clock_);
    center_ = std::make_shared<platform::notify::InProcessDistributedCenter>();
    platform::notify::DistributedCenter::setShared(center_);
    HLVUserPrefManager::resetSharedForTests();
    HLVViewerPrefManager::resetSharedForTests();
    platform::store::UserDefaults::resetStandard();
    // The folder may not exist yet under a fresh root; when it does, this call changes nothing.
    std::filesystem::create_directories(
        std::filesystem::path(HLVUserPrefManager::shared().userPrefPlist()).parent_path());
    // Table rows reuse the root: every row starts from no files.
    std::filesystem::remove(HLVUserPrefManager::shared().userPrefPlist());
    std::filesystem::remove(HLVViewerPrefManager::shared().viewerPrefPlist());
    HLVLogger::resetForTests();
    registerPaneScenes();
    StandInLoginPane::ssoLoading = false;
    HLVStoryboards::loginSB().registerScene("HLVLoginViewController",
                                            [] { return std::make_unique<StandInLoginPane>(); });
    HLVModuleLoader::resetSharedForTests();
    terminations_ = 0;
    HLVApplicationControl::setTerminateHandler([this] { ++terminations_; });
  }

  void TearDown() override {
    // The view goes before the queue is drained, so work it left behind runs now, with the shared
    // objects still set.
    main_.reset();
    queue_->runPending();
    HLVModuleLoader::resetSharedForTests();
    // The handler captures this fixture and must not outlast it.
    HLVApplicationControl::setTerminateHandler(nullptr);
    HLVLogger::resetForTests();
    platform::notify::DistributedCenter::setShared(nullptr);
    platform::dispatch::Clock::setShared(nullptr);
    platform::dispatch::MainQueue::setShared(nullptr);
    HLVUserPrefManager::resetSharedForTests();
    HLVViewerPrefManager::resetSharedForTests();
    platform::store::UserDefaults::resetStandard();
  }

  // A main view controller registered with the loader, without the start-up decision.
  HLVMainViewController& mainView() {
    // Later calls in the same test return the same view. main_ owns it; the loader is only given
    // its address.
    if (!main_) {
      main_ = std::make_unique<HLVMainViewController>();
      HLVModuleLoader::shared().mainViewController = main_.get();
    }
    return *main_;
  }

  HLVModuleLoader& loader() { return HLVModuleLoader::shared(); }
  HLVUserPrefManager& prefs() { return HLVUserPrefManager::shared(); }
  void run() { queue_->runPending(); }

  std::vector<std::string> posted() const {
    std::vector<std::string> names;
    for (const auto& n : center_->posted())
      names.push_back(n.name);
    return names;
  }

  // Null when the loader has no sign-in pane or holds one of another type.
  StandInLoginPane* loginPane() { return dynamic_cast<StandInLoginPane*>(loader().login.data()); }

  // The pane now inside the main container (the last one placed).
  QWidget* shownPane() {
    QWidget* shown = nullptr;
    // Only direct children count, so the widgets inside a pane are not mistaken for panes. The
    // result is null for an empty container, and asking builds the main view if there is none yet.
    for (auto* child : mainView().mainContainerView->findChildren<QWidget*>(
             QString(), Qt::FindDirectChildrenOnly))
      shown = child;
    return shown;
  }

  halvane::test::ScopedRoot root_;
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_;
  std::shared_ptr<platform::dispatch::VirtualClock> clock_;
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center_;
  std::unique_ptr<HLVMainViewController> main_;
  std::atomic<int> terminations_{0};
};

}  // namespace viewer::test
