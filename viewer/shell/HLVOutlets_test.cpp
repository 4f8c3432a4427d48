// Every window of the main program against the outlets its design names: a tool that knows
// those names finds each control under it over the accessibility bus (its accessible name),
// and the code finds it by its object name. One row per window: how the program opens it,
// the outlets it names, and the names the window really carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Outlets.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/controls/HLVPopOverViewController.h"
#include "viewer/groups/HLVAssignGroupViewController.h"
#include "viewer/groups/HLVCreateGroupViewController.h"
#include "viewer/groups/HLVGroupDialogs.h"
#include "viewer/hostlist/HLVFileTransferProgress.h"
#include "viewer/hostlist/HLVHostListViewController.h"
#include "viewer/hostlist/HLVKeyPrompt.h"
#include "viewer/instantaccess/HLVConnectInstantAccessViewController.h"
#include "viewer/instantaccess/HLVInstantAccessViewController.h"
#include "viewer/settings/ChangePersonalKeyViewController.h"
#include "viewer/settings/HLVConfigureViewController.h"
#include "viewer/settings/HLVPreferencesViewController.h"
#include "viewer/settings/HLVProxySettingsViewController.h"
#include "viewer/settings/HLVSendErrorReportViewController.h"
#include "viewer/settings/HLVUnattendedLoginViewController.h"
#include "viewer/shell/HLVAboutHalvaneViewController.h"
#include "viewer/shell/HLVHostListCommands.h"
#include "viewer/shell/ShellTestSupport.h"
#include "viewer/signin/HLVNonSSOLoginViewController.h"
#include "viewer/signin/HLVSSOLoginViewController.h"
#include "viewer/signin/HLVTwoStepVerificationViewController.h"
#include "viewer/statusbar/HLVUpgradeViewController.h"

namespace viewer::test {
namespace {

using halvane::test::Opened;
using halvane::test::openWindow;
using halvane::test::unnamed;
using ::testing::IsEmpty;

groups::DirectoryLists noDirectory() {
  return {[] { return std::vector<HLVHostGroup>{}; }, [] { return std::vector<HLVHost>{}; }};
}

HLVHost computer() {
  HLVHost h;
  h.machine_id = std::string("m1");
  h.host_name = std::string("win-one");
  h.host_status = std::string("1");
  h.host_os = std::string("2");
  return h;
}

class WindowOutletsTest : public ShellTest {};

TEST_F(WindowOutletsTest, EveryWindowsControlsCarryTheOutletNamesOfTheirDesign) {
  struct Row {
    const char* window;
    std::function<Opened()> make;
    std::vector<const char*> outlets;
  };
  const Row rows[] = {
      // Not here: topControlsView, connectionControlsView, line1View and line2View, areas
      // and separators this bar lays out without a widget of their own.
      {"main window",
       [] { return openWindow<HLVMainViewController>(); },
       {"topView",
        "oneTimeAccessControlsView",
        "provideOneTimeAccessView",
        "connectOneTimeAccessView",
        "alwaysOnRemoteAccessButton",
        "viewTypeDisclosureButton",
        "provideOneTimeAccessButton",
        "connectUsingOneTimeIDButton",
        "internetInfoLabel",
        "internetInfoLabelView",
        "alwaysOnArrowImageView",
        "provideOnTimeArrowImageView",
        "connectOneTimeArrowImageView",
        "mainContainerView",
        "bottomContainerView",
        "searchField",
        "addGroupButton",
        "groupCollapseExpandButton",
        "groupCollapseExpandLineView",
        "helpButton",
        "deviceTrustedInfo",
        "trustedDevicesButton",
        "profileImageView",
        "profileButton"}},
      {"update window",
       [] { return openWindow<HLVUpgradeViewController>(); },
       {"suiteOptionView", "downloadButton"}},
      {"about window",
       [] { return openWindow<HLVAboutHalvaneViewController>(); },
       {"versionInfo", "appDisplayName", "usernameInfo", "rightsInfo"}},
      {"sign-up strip", [] { return openWindow<HLVSignupViewController>(); }, {"signupButton"}},
      {"e-mail and password pane",
       [] { return openWindow<HLVNonSSOLoginViewController>(); },
       {"titleLabel", "forgotPasswordButton", "singleSignOnButton", "emailComboBox",
        "passwordTextField", "rememberMeButton", "errorLabel", "loginButton", "loadingIndicator"}},
      {"single sign-on pane",
       [] { return openWindow<HLVSSOLoginViewController>(); },
       {"nonSSOButton", "connectingView", "emailComboBox", "rememberMeButton", "errorLabel",
        "loginButton", "loadingIndicator"}},
      // Not here: titleView, the header area; the window's title bar holds the title.
      {"two-step verification window",
       [] { return openWindow<HLVTwoStepVerificationViewController>(); },
       {"headerTitleField", "maskedTitleField", "resendButtonView", "otpTextField", "resendLabel",
        "resendButton", "resendLoadingIndicator", "errorLabel", "timerView", "otpView",
        "timerLabelField", "timerExpiredButton", "verifyButton", "cancelButton",
        "receiveViaEmailView", "receiveViaEmailButton"}},
      // Not here: titleView, the header area; the window's title bar holds the title.
      {"personal-key prompt",
       [] {
         return openWindow<HLVHostKeyViewContoller>(computer(), HLVHostKeyViewContoller::Known{},
                                                    nullptr, [](auto) {});
       },
       {"hostNameLabel", "personalKeyView", "helpButton", "personalKeyTextField", "okButton",
        "cancelButton", "multilineerroLabel", "advancedButton", "advancedView", "usernameTextField",
        "passwordTextField", "advancedTitleField"}},
      // Not here: headerField, the sheet's title, which its title bar shows; progressIndicator,
      // as the name is checked at once and nothing waits.
      {"rename sheet",
       [] {
         auto pane = std::make_unique<HLVHostListViewController>();
         QDialog* sheet = openRenameSheet(computer(), pane.get());
         return Opened{std::move(pane), sheet};
       },
       {"groupNameLabelField", "newComputerNameTextField", "errorLabel", "saveButton",
        "cancelButton"}},
      {"host-list pane",
       [] { return openWindow<HLVHostListViewController>(); },
       {"outlineView", "loadingIndicator", "searchResultField", "noComputersView",
        "noComputersAnimationView", "noComputersField"}},
      // Not here: tableView; the rows stack in the window itself.
      {"file-transfer row",
       [] { return openWindow<HLVFTNotifierCellView>(); },
       {"titleLabel", "fileNameLabel"}},
      {"group name dialog",
       [] { return openWindow<groups::HLVAddGroupViewController>(nullptr, noDirectory()); },
       {"headerField", "groupNameLabelField", "groupNameTextField", "progressIndicator",
        "errorLabel", "saveButton", "cancelButton"}},
      {"delete-group confirmation",
       [] { return openWindow<groups::HLVDeleteGroupViewController>(); },
       {"progressIndicator", "okButton", "cancelButton", "errorLabel", "infoLabel", "headerField"}},
      {"move-to-group dialog",
       [] { return openWindow<groups::HLVAssignGroupViewController>(nullptr, noDirectory()); },
       {"selectGroupTableView", "saveButton", "cancelButton", "searchField", "progressIndicator",
        "errorLabel", "titleLabel", "noSearchResultTextField"}},
      {"group editor",
       [] { return openWindow<groups::HLVCreateGroupViewController>(nullptr, noDirectory()); },
       {"headerField", "groupNameTextField", "inforLabel", "listGradientView",
        "selectedComputersTableView", "availableComputersTableView", "groupsPopupButton",
        "progressIndicator", "moveLeftButton", "moveRightButton", "editGroupNameButton",
        "deleteButton", "errorLabel", "saveButton"}},
      // Not here: connectionTypeMatrix, the same two choices as radioButtonMatrix; one
      // widget carries one name.
      {"one-time ID connect pane",
       [] { return openWindow<HLVConnectInstantAccessViewController>(); },
       {"accessIdComboBox", "keyTextField", "connectingLabel", "loadingIndicator", "closeButton",
        "connectButton", "errorLabel", "connectingStackView", "radioButtonMatrix"}},
      {"enable-instant-access screen",
       [] { return openWindow<HLVEnableInstantAccessViewController>(); },
       {"loadingIndicator", "enableNowButton"}},
      // Not here: headerView, a layout-only area around the title line.
      {"instant-access pane",
       [] { return openWindow<HLVInstantAccessViewController>(); },
       {"contentView", "headerContentLabel"}},
      {"disable-instant-access screen",
       [] { return openWindow<HLVDisableOneTimeAccessViewController>(); },
       {"accessIDLabel", "keyLabel", "disableNowButton"}},
      {"always-on set-up pane",
       [] { return openWindow<HLVUnattendedLoginViewController>(); },
       {"computerNameLabel", "personalKeyLabel", "confirmKeyLabel", "assignGroupLabel",
        "computerNameTextField", "assignGroupPopupButton", "personalKeyTextField",
        "confirmKeyTextField", "errorLabel", "loadingIndicator", "enableNowButton", "backButton",
        "assignGroupView", "personalKeyView", "confirmKeyView"}},
      {"configure strip",
       [] { return openWindow<HLVConfigureViewController>(); },
       {"stackView", "configureNowLabel", "configureNowButton", "netWorkErrorLabel"}},
      // Not here: viewerOnlyPreferenceView, the pane itself; suitePreferenceView with its
      // inActivityTimeoutSlider and minutesLabel, a section that is always hidden and never
      // read.
      {"preferences pane",
       [] { return openWindow<HLVPreferencesViewController>(); },
       {"inActivityTimeoutSliderViewer", "minutesLabelViewer", "removeWallpaperDuringSession",
        "disableAnimationDuringSession", "lockOnSessionEnd", "enableLAN", "useBlackAndWhiteMenuBar",
        "disableSleepMode", "showDesktopNotifications", "shouldLaunchHalvaneWithSystem",
        "shouldRememberPersonalKey", "allowMacLogin", "displayQualityIndex", "backButton"}},
      {"proxy window",
       [] { return openWindow<HLVProxySettingsViewController>(); },
       {"splitView", "noProxyRadioBtn", "autoProxyRadioBtn", "manualProxyRadioBtn",
        "serverFieldValue", "portFieldValue", "usernameFieldValue", "passwordFieldValue",
        "proxyServerRequiresPassword", "errorFieldValue", "okAction"}},
      {"personal key of this computer",
       [] { return openWindow<ChangePersonalKeyViewController>(); },
       {"personalKeyTextField", "confirmPersonalKeyTextField", "windowTitleLabel", "errorLabel",
        "headingLabel", "descriptionLabel", "confirmPersonalKey", "personalKeyLabel",
        "cancelButton", "removeKeyButton", "setButton", "changeButton"}},
      // Not here: headerView and headerContentLabel, a second heading area that this pane,
      // with its one heading line, has no use for.
      {"error report",
       [] { return openWindow<HLVSendErrorReportViewController>(); },
       {"emailTextField", "contactNoTextField", "messageTextField", "closeButton", "sendButton",
        "errorLabel", "loadingIndicator", "sendErrorReportLabel", "fullSuiteBottomView",
        "hostBottomView"}},
      {"popover menu", [] { return openWindow<HLVPopOverViewController>(); }, {"popoverTable"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.window);
    const Opened opened = row.make();
    ASSERT_NE(opened.window, nullptr);
    EXPECT_THAT(unnamed(*opened.window, row.outlets), IsEmpty());
  }
}

// The rename sheet's name field stops at the rename rule's 50 characters as it is typed,
// with the sheet's own length message.
TEST_F(WindowOutletsTest, TheRenameSheetRefusesTypingPastFiftyCharacters) {
  auto pane = std::make_unique<HLVHostListViewController>();
  QPointer<QDialog> sheet = openRenameSheet(computer(), pane.get());
  ASSERT_NE(sheet, nullptr);
  auto* field = sheet->findChild<QLineEdit*>("newComputerNameTextField");
  auto* error = sheet->findChild<QLabel*>("errorLabel");
  auto* save = sheet->findChild<QPushButton*>("saveButton");
  ASSERT_TRUE(field && error && save);
  field->clear();
  QTest::keyClicks(field, QString(50, QLatin1Char('a')));
  EXPECT_EQ(field->text(), QString(50, QLatin1Char('a')));
  EXPECT_TRUE(error->text().isEmpty());
  EXPECT_TRUE(save->isEnabled());
  QTest::keyClicks(field, QStringLiteral("a"));
  EXPECT_EQ(field->text(), QString(50, QLatin1Char('a')));
  EXPECT_EQ(error->text().toStdString(), localizedString("COMPUTER_NAME_LENGTH_ERROR"));
  delete sheet.data();
}

// The check itself tells a control named for the code only from one a tool can find.
TEST_F(WindowOutletsTest, AControlWithOnlyAnObjectNameIsNotFound) {
  QWidget window;
  auto* both = new QWidget(&window);
  both->setObjectName("saveButton");
  both->setAccessibleName("saveButton");
  auto* objectOnly = new QWidget(&window);
  objectOnly->setObjectName("cancelButton");
  auto* accessibleOnly = new QWidget(&window);
  accessibleOnly->setAccessibleName("errorLabel");
  EXPECT_EQ(unnamed(window, {"saveButton", "cancelButton", "errorLabel"}),
            (std::vector<std::string>{"cancelButton", "errorLabel"}));
}

}  // namespace
}  // namespace viewer::test
