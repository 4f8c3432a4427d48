// Every window of the session program against the outlets its design names: a tool that
// knows those names finds each control under it over the accessibility bus (its accessible
// name), and the code finds it by its object name. One row per window: how the program opens
// it, the outlets it names, and the names the window really carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/engine/launch/HLVVAppDelegateTestSupport.h"
#include "session/engine/window/HLVInactivityWindow.h"
#include "session/features/HLVKeyWindows.h"
#include "session/features/HLVWebLaunchProgressWindow.h"
#include "session/features/chat/HLVChatController.h"
#include "session/features/chat/HLVConnectionInfoWindowController.h"
#include "session/features/clipboard/HLVCopyPasteLoadingPanel.h"
#include "session/features/panels/HLVSessionPanels.h"
#include "session/features/printing/HLVPrintController.h"
#include "session/features/toolbar/HLVToolBar.h"
#include "session/features/toolbar/HLVToolbarDrawer.h"
#include "session/features/whiteboard/HLVViewerWhiteBoardWindow.h"
#include "session/features/windows/HLVMonitorPanels.h"
#include "tests/support/Outlets.h"

namespace session::test {
namespace {

using halvane::test::Opened;
using halvane::test::openWindow;
using halvane::test::unnamed;
using ::testing::IsEmpty;

class WindowOutletsTest : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    delegate = std::make_unique<HLVVAppDelegate>(std::nullopt);
    keyWindows = std::make_unique<HLVKeyWindows>(*delegate);
  }
  void TearDown() override {
    keyWindows.reset();
    DelegateTest::TearDown();
  }
  std::unique_ptr<HLVKeyWindows> keyWindows;
};

// Not in the table: the menu items (blankHostScreen, remoteCursore, autoSpeed, toolBarBtn, ...),
// which are menu actions, not widgets: the accessibility bus shows them by their titles. Of
// the session window's outlets, windowLabel, separatorBtn and titleView have no widget here
// (the tool bar's toolBarTitle shows the name), and the Parts do not say which menu `menu` is.
TEST_F(WindowOutletsTest, EveryWindowsControlsCarryTheOutletNamesOfTheirDesign) {
  struct Row {
    const char* window;
    std::function<Opened()> make;
    std::vector<const char*> outlets;
  };
  const Row rows[] = {
      {"session tool bar",
       [] { return openWindow<HLVToolBar>([] {}); },
       {"windowToolBar", "quickSwitchButton", "toolBarTitle", "soundButton", "ctlAltDelButton"}},
      {"toolbar drawer",
       [] {
         auto window = std::make_unique<QWidget>();
         auto* drawer = new HLVToolbarDrawer(window.get());
         return Opened{std::move(window), drawer};
       },
       {"drawer", "scrollView", "views", "centerview", "bottomView", "endSessionToolBtn",
        "restartToolBtn", "lockToolBtn", "chatToolBtn", "stickyToolBtn", "ftToolBtn", "monitorBtn",
        "extendedToolBtn", "blankScreenBtn", "healthDataBtn", "whiteboardToolBtn", "toggleBtn"}},
      {"personal-key prompt",
       [this] {
         return Opened{nullptr, keyWindows->enterPersoanlKeyWindow()};
       },
       {"enterPersoanlKeyWindow", "personalKeyWindowTitleLabel", "personalKeyTextField",
        "personalKeyErrorLabel"}},
      {"key re-entry window",
       [this] {
         return Opened{nullptr, keyWindows->window()};
       },
       {"window", "hostKeyField", "textDisplay", "validationLabel", "hostNameLabel",
        "textDisplayToolTipBtn", "okBtn", "cancelBtn", "connectionProgress", "label"}},
      {"several-monitors notice",
       [this] {
         delegate->showMultipleMonitorAlertFor(2);
         return Opened{nullptr, delegate->multipleMonitorAlertWindow()};
       },
       {"multipleMonitorAlertWindow", "multipleMonitorLabel", "multipleMonitorDontAskAgainButton"}},
      {"inactivity countdown",
       [] { return openWindow<HLVInactivityWindow>([] {}); },
       {"mwindow", "mseconds", "descriptionLabel"}},
      {"copy-paste panel",
       [] { return openWindow<HLVCopyPasteLoadingPanel>([] {}); },
       {"closeButton", "progressIndicator"}},
      {"print sheet",
       [] {
         return openWindow<printing::HLVPrintSheet>(
             "report.pdf", std::vector<std::string>{"Office"}, std::vector<std::string>{}, nullptr);
       },
       {"printpanelWindow", "printerListComboBox", "printOptionsRadioButton", "doNotAskButton"}},
      {"monitor list",
       [] {
         return openWindow<HLVMonitorListViewController>(
             2, [](const std::string&) {}, nullptr);
       },
       {"monitortableview"}},
      {"monitor shortcut cover",
       [] { return openWindow<HLVShortcutOverlay>(nullptr); },
       {"BlurView"}},
      // Not here: penColorMatrix, penStrokeMatrix and eraserStrokeMatrix, groups of cells
      // rather than widgets; each cell carries the group's name and its tag.
      {"whiteboard",
       [] { return openWindow<HLVViewerWhiteBoardWindow>(); },
       {"showButton", "clearButton", "captureButton", "cursorButton", "penButton", "eraserButton",
        "penToolbarButton", "eraserTollbarButton", "logoText", "whiteboardTitle", "penToolBar",
        "eraserToolbar", "whPopOver"}},
      {"chat",
       [] { return openWindow<HLVChatController>(); },
       {"remoteMsg", "localMsg", "sendBtn", "typingLabel"}},
      {"connection information",
       [] { return openWindow<HLVConnectionInfoWindowController>(); },
       {"connectionType", "primaryResolution", "timerLabel"}},
      {"web launch progress",
       [] { return openWindow<HLVWebLaunchProgressWindow>([] {}); },
       {"mProgressIndicater", "mContentString"}},
      {"host update prompt",
       [] { return openWindow<HLVRemoteUpdateViewController>(); },
       {"clickButton1"}},
      {"viewer update prompt", [] { return openWindow<HLVUpgradeViewController>(); }, {"urlError"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.window);
    const Opened opened = row.make();
    ASSERT_NE(opened.window, nullptr);
    EXPECT_THAT(unnamed(*opened.window, row.outlets), IsEmpty());
  }
}

}  // namespace
}  // namespace session::test
