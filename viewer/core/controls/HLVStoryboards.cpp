/*
 * Hands out the program's storyboards by reference and sees to it that the whole set is declared
 * before the first one is used. An accessor's first call goes through board(), which runs
 * declareAll() and then asks the shared registry for the name; later calls return the reference
 * kept in the accessor's static. Since declareAll() also registers the popover scene, a caller
 * that comes through an accessor finds that scene in place.
 */
#include "viewer/core/controls/HLVStoryboards.h"

#include <mutex>

#include "viewer/core/controls/HLVPopOverViewController.h"

namespace viewer {

namespace {

// Calling declare() for a name that declareAll() has already declared is how the board is fetched:
// the registry answers with the one it holds.
platform::ui::Storyboard& board(const char* name) {
  HLVStoryboards::declareAll();
  return platform::ui::Storyboards::shared().declare(name);
}

}  // namespace

void HLVStoryboards::declareAll() {
  static std::once_flag once;
  // The block must not call an accessor: board() would enter call_once again on the same flag from
  // inside it and hang. Other threads wait here until the block is done. If it throws, the flag
  // stays unset and the next caller runs it from the start.
  std::call_once(once, [] {
    auto& registry = platform::ui::Storyboards::shared();
    for (const char* name : kNames)
      registry.declare(name);
    // The scenes of this library; through the registry, since the accessors above come
    // back here.
    registry.declare(HLVPopOverViewController::kStoryboard)
        .registerScene(HLVPopOverViewController::kIdentifier,
                       [] { return std::make_unique<HLVPopOverViewController>(); });
  });
}

// The static is initialised once even when threads race, and binds to the registry's object rather
// than a copy, so the board must stay at that address. The same holds for the accessors below.
platform::ui::Storyboard& HLVStoryboards::loginSB() {
  static platform::ui::Storyboard& b = board("HLVLogin");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::hostListSB() {
  static platform::ui::Storyboard& b = board("HLVHostList");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::instantAccessSB() {
  static platform::ui::Storyboard& b = board("HLVInstantAccess");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::bottomViewsSB() {
  static platform::ui::Storyboard& b = board("HLVBottomViews");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::unattendedLoginSB() {
  static platform::ui::Storyboard& b = board("HLVUnattendedLogin");
  return b;
}
// Nothing at compile time ties the literal to its entry in kNames, so a renamed board has to be
// changed in both places.
platform::ui::Storyboard& HLVStoryboards::addusersBoardSB() {
  static platform::ui::Storyboard& b = board("AddUsersToGroup");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::prefrencesSB() {
  static platform::ui::Storyboard& b = board("HLVPreferences");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::errorReportSB() {
  static platform::ui::Storyboard& b = board("HLVErrorReport");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::statusBarSB() {
  static platform::ui::Storyboard& b = board("HLVStatusBarWindowController");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::proxySettingsSB() {
  static platform::ui::Storyboard& b = board("HLVProxySettings");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::changePersoanlKeySB() {
  static platform::ui::Storyboard& b = board("ChangePersonalKey");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::aboutHalvaneSB() {
  static platform::ui::Storyboard& b = board("HLVAboutHalvane");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::fileTrasnferNotifierSB() {
  static platform::ui::Storyboard& b = board("HLVFTNotifier");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::soundDialogSB() {
  static platform::ui::Storyboard& b = board("HLVSoundPermission");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::upgradeDialogSB() {
  static platform::ui::Storyboard& b = board("HLVUpgradeWindow");
  return b;
}
platform::ui::Storyboard& HLVStoryboards::popOverSB() {
  static platform::ui::Storyboard& b = board("HLVPopOver");
  return b;
}

}  // namespace viewer
