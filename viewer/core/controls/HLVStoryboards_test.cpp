/*
 * Checks the storyboard accessors against the shared registry: the board each one opens, the
 * popover scene, and what a failed lookup returns and logs. The registry belongs to the whole
 * process and is not reset between tests, so declarations made by one test are still there for the
 * next.
 */
#include "viewer/core/controls/HLVStoryboards.h"

#include <gtest/gtest.h>

#include <set>

#include "viewer/core/controls/HLVPopOverViewController.h"

namespace viewer {
namespace {

TEST(HLVStoryboardsTest, EachAccessorOpensTheStoryboardOfItsName) {
  using Accessor = platform::ui::Storyboard& (*)();
  // A new accessor needs a row here and a higher count at the end of the test.
  const std::vector<std::pair<Accessor, std::string>> table = {
      {&HLVStoryboards::loginSB, "HLVLogin"},
      {&HLVStoryboards::hostListSB, "HLVHostList"},
      {&HLVStoryboards::instantAccessSB, "HLVInstantAccess"},
      {&HLVStoryboards::bottomViewsSB, "HLVBottomViews"},
      {&HLVStoryboards::unattendedLoginSB, "HLVUnattendedLogin"},
      {&HLVStoryboards::addusersBoardSB, "AddUsersToGroup"},
      {&HLVStoryboards::prefrencesSB, "HLVPreferences"},
      {&HLVStoryboards::errorReportSB, "HLVErrorReport"},
      {&HLVStoryboards::statusBarSB, "HLVStatusBarWindowController"},
      {&HLVStoryboards::proxySettingsSB, "HLVProxySettings"},
      {&HLVStoryboards::changePersoanlKeySB, "ChangePersonalKey"},
      {&HLVStoryboards::aboutHalvaneSB, "HLVAboutHalvane"},
      {&HLVStoryboards::fileTrasnferNotifierSB, "HLVFTNotifier"},
      {&HLVStoryboards::soundDialogSB, "HLVSoundPermission"},
      {&HLVStoryboards::upgradeDialogSB, "HLVUpgradeWindow"},
      {&HLVStoryboards::popOverSB, "HLVPopOver"},
  };
  std::set<const platform::ui::Storyboard*> distinct;
  for (const auto& [accessor, name] : table) {
    platform::ui::Storyboard& board = accessor();
    EXPECT_EQ(board.name(), name);
    // A second call has to give the same address, or scenes registered through one reference would
    // be missing from the other.
    EXPECT_EQ(&board, &accessor()) << name << " is made once";
    EXPECT_EQ(platform::ui::Storyboards::shared().storyboard(name), &board) << name;
    distinct.insert(&board);
  }
  // Comparing addresses catches two accessors that share one board.
  EXPECT_EQ(distinct.size(), 16u);
}

TEST(HLVStoryboardsTest, ThePopoverSceneIsRegistered) {
  // No scene is registered by the test itself; opening the board through its accessor has to be
  // enough.
  auto controller =
      HLVStoryboards::popOverSB().instantiate<HLVPopOverViewController>("HLVPopOverViewController");
  EXPECT_NE(controller, nullptr);
}

TEST(HLVStoryboardsTest, AnUnknownNameOpensNothingAndIsLogged) {
  // Declared before the sink goes in, so that anything logged while declaring stays out of the
  // count.
  HLVStoryboards::declareAll();
  std::vector<std::string> lines;
  platform::ui::Storyboards::setLogSink([&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(platform::ui::Storyboards::shared().storyboard("HLVLoginX"), nullptr);
  EXPECT_EQ(HLVStoryboards::loginSB().instantiateController("NoSuchViewController"), nullptr);
  // The sink holds a reference to the local vector, so it is taken out before the first ASSERT,
  // which could return early and leave it dangling.
  platform::ui::Storyboards::setLogSink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("HLVLoginX"), std::string::npos);
  EXPECT_NE(lines[1].find("NoSuchViewController"), std::string::npos);
}

}  // namespace
}  // namespace viewer
