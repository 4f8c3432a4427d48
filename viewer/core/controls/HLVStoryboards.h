#pragma once
// The main program's sixteen storyboards. Each pane's library registers its scenes on the
// storyboard of its name; a scene that is not the initial controller is found under the
// name of its controller class ("HLVLoginViewController"), the sub-user two-step notice
// under kSubUser2FAWC.
#include <array>

#include "platform/ui/Storyboards.h"

namespace viewer {

class HLVStoryboards {
 public:
  static constexpr std::array<const char*, 16> kNames = {
      "HLVLogin",         "HLVHostList",        "HLVInstantAccess",
      "HLVBottomViews",   "HLVUnattendedLogin", "AddUsersToGroup",
      "HLVPreferences",   "HLVErrorReport",     "HLVStatusBarWindowController",
      "HLVProxySettings", "ChangePersonalKey",  "HLVAboutHalvane",
      "HLVFTNotifier",    "HLVSoundPermission", "HLVUpgradeWindow",
      "HLVPopOver"};
  static constexpr const char* kSubUser2FAWC = "subUser2FAWC";

  // Each made once, on first use from any thread.
  static platform::ui::Storyboard& loginSB();
  static platform::ui::Storyboard& hostListSB();
  static platform::ui::Storyboard& instantAccessSB();
  static platform::ui::Storyboard& bottomViewsSB();
  static platform::ui::Storyboard& unattendedLoginSB();
  static platform::ui::Storyboard& addusersBoardSB();
  static platform::ui::Storyboard& prefrencesSB();
  static platform::ui::Storyboard& errorReportSB();
  static platform::ui::Storyboard& statusBarSB();
  static platform::ui::Storyboard& proxySettingsSB();
  static platform::ui::Storyboard& changePersoanlKeySB();
  static platform::ui::Storyboard& aboutHalvaneSB();
  static platform::ui::Storyboard& fileTrasnferNotifierSB();
  static platform::ui::Storyboard& soundDialogSB();
  static platform::ui::Storyboard& upgradeDialogSB();
  static platform::ui::Storyboard& popOverSB();

  // Declares all sixteen with the shared registry and registers this library's scenes (the
  // popover menu), once.
  static void declareAll();
};

}  // namespace viewer
