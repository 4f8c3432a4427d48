// The session menu, toolbar and drawer against the real application delegate: which item
// each host, version, account and monitor mode allows, the bytes each command leaves on
// the session link through the send queue, the typing indicator on the virtual clock, and
// the drawer's states.
// The fake host comes first: its member "emit" must be seen before Qt's keyword macro.
#include "tests/peers/fakehost/FakeHost.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSplitter>
#include <QToolButton>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/LocalCenter.h"
#include "platform/ui/Alerts.h"
#include "session/engine/connection/HLVBufferSocketReader.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/launch/HLVVAppDelegateTestSupport.h"
#include "session/engine/media/HLVWindowContent.h"
#include "session/engine/protocol/HLVHostCommandEvents.h"
#include "session/engine/protocol/ProtocolTestSupport.h"
#include "session/engine/transport/HLVLinkWriter.h"
#include "session/engine/sound/HLVSessionSound.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/window/HLVSessionVideo.h"
#include "session/engine/window/HLVWindowSizer.h"
#include "session/features/HLVSessionCommands.h"
#include "session/features/monitors/HLVMonitors.h"
#include "session/features/monitors/HLVMutliMonitorController.h"
#include "session/features/monitors/HLVSaveCoordinates.h"
#include "session/features/monitors/HLVViewerResolutionHandler.h"
#include "session/features/toolbar/HLVToolbarDrawer.h"
#include "session/engine/media/HLVDualWindowVC.h"
#include "platform/ui/Screens.h"
#include "platform/media/Picture.h"
#include "platform/media/VideoSurface.h"
#include "session/features/windows/HLVMonitorPanels.h"
#include <QListWidget>
#include <QPropertyAnimation>
#include <QKeyEvent>
#include <QApplication>
#include <algorithm>
#include "tests/support/FifoWatch.h"
#include "tests/support/TestNet.h"

namespace session::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Subsystem 2's windows as calls, and the chat window's typing label as a value.
class RecordingCommands : public HLVSessionCommands {
 public:
  using HLVSessionCommands::HLVSessionCommands;
  // Overridden calls are logged here in the order they come, with an argument appended where it
  // matters. Tests compare the whole list, so they clear it before a new phase when earlier calls
  // should not count.
  std::vector<std::string> calls;
  // Decides which way startChat goes: false makes it send its message and create the window, true
  // makes it show the window that exists.
  bool chatExists = false;
  std::optional<bool> typingHidden;  // nullopt: no chat window
  std::vector<std::string> typingTexts;

  bool chatWindowExists() const override { return chatExists; }
  void showChatWindow() override { calls.push_back("showChatWindow"); }
  void createChatWindow(const std::string& host, const std::string& viewer) override {
    // The two names are joined with a slash so one string shows both. Setting chatExists
    // afterwards is what sends a second startChat down the show path.
    calls.push_back("createChatWindow " + host + "/" + viewer);
    chatExists = true;
  }
  void dismissChatWindow() override { calls.push_back("dismissChatWindow"); }
  // The typing code reads and writes this value in place of a real label, so a test can start with
  // no window, a hidden label or a shown one.
  std::optional<bool> isTypingLabelHidden() const override { return typingHidden; }
  void setTypingLabelHidden(bool hidden) override { typingHidden = hidden; }
  void setTypingLabelText(const std::string& text) override { typingTexts.push_back(text); }
  void showConnectionInfoWindow() override { calls.push_back("showConnectionInfoWindow"); }
  void openHealthCheckWindow(const HLVRect&, const std::string& title) override {
    calls.push_back("openHealthCheckWindow " + title);
  }
  void dismissHealthCheckWindow() override { calls.push_back("dismissHealthCheckWindow"); }
  void openWhiteboard() override { calls.push_back("openWhiteboard"); }
  void closeWhiteboard() override { calls.push_back("closeWhiteboard"); }
  void LaunchFileTransferApp() override { calls.push_back("LaunchFileTransferApp"); }
  // The press is only noted, which keeps the popover closed; the popover test then calls the base
  // class's showMonitors by its qualified name to get the real one.
  void showMonitors() override { calls.push_back("showMonitors"); }
  void enableSound() override { calls.push_back("enableSound"); }
  void flushAudioData() override { calls.push_back("flushAudioData"); }
  // Tests set the number by hand: 0 stands for a channel that has not played yet, 1 for one that
  // has, and the sound button behaves differently for each.
  int soundTrigger() const override { return trigger; }
  int trigger = 0;  // times sound started playing
};

// A host as the set-up leaves it: protocol major and minor, OS code, program version and
// OS version.
struct Host {
  // The defaults describe a Mac host (OS code "2"; "1" is Windows) that the baseline uses. A row
  // names leading members and inherits the rest: {8, 22} changes just the minor number, while {7,
  // 23, "1"} gives a Windows host that still has version 7.6.25.
  int major = 8;
  int minor = 23;
  const char* os = "2";
  const char* version = "7.6.25";
  const char* osVersion = "12.0";
};

class CommandsTest : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    // The connected host is shared by the whole process, so the protocol numbers a previous test
    // set are cleared before the next one begins.
    HLVConnectedHost::resetForTests();
  }
  void TearDown() override {
    // Queued sends run on another thread and use the manager's link, so they must finish before
    // the base fixture starts taking things down. The commands go after that, and the shared host
    // last.
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    DelegateTest::TearDown();
    commands.reset();
    HLVConnectedHost::resetForTests();
  }

  // Start-up with these commands as the features, the start thread past its wait, and a
  // link in memory behind the (recording) connection manager; the session is up.
  void start(const char* hostVersion = "7.6.25") {
    // The version travels in the launch record, separate from the one setHost puts in the launch
    // state; the power commands go by the launch's value, which is why start takes it as an
    // argument.
    delegate = std::make_unique<HLVVAppDelegate>(encode(record({{"host_version", hostVersion}})));
    delegate->setConnectionManagerFactory([] { return std::make_unique<RecordingManager>(); });
    commands = std::make_shared<RecordingCommands>(*delegate);
    // The commands are installed before launching, so that start-up builds its menu bar, toolbar
    // and drawer through them.
    HLVFeatureServices::setShared(commands);
    delegate->applicationDidFinishLaunching();
    ASSERT_FALSE(exitStatus.has_value());
    // The start thread sleeps on the virtual clock. The test waits until one sleeper is registered
    // before advancing; time moved on earlier would be missed, and the join below would wait for a
    // thread that nothing wakes.
    ASSERT_TRUE(clock->waitForSleepers(1, 60000));
    clock->advance(std::chrono::seconds(1));
    delegate->joinStartThread();
    // The link has no input to read and keeps what is written to it. It is put in after the start
    // thread has been joined, so that thread cannot be using the manager at the same time.
    link = std::make_shared<HLVBufferSocketReader>(Bytes{});
    manager().setReadNWriter(link);
    baseline();
  }

  HLVViewerConnectionManager& manager() { return *delegate->connectionManager(); }

  void setHost(const Host& h) {
    // The protocol numbers live in the connected host and the other three values in the launch
    // state. All five are set together, so no row inherits part of the previous row's host.
    HLVConnectedHost::sharedHLVConnectedHost().setHostProtocol(h.major, h.minor);
    state().setOsOfHost(h.os);
    state().setVersionOfHost(h.version);
    state().setHostOSVersion(h.osVersion);
  }

  // Every row starts here: a Mac host with a recent version, the session up, an account
  // without restrictions, one monitor in the main window.
  void baseline() {
    // Rows share one running application, so whatever a row may change is put back here. Item
    // ticks and the sound preference are not: EachCommandSendsItsMessage clears the ticks itself,
    // and sound tests set the preference they need.
    setHost(Host{});
    state().setIsViewerLaunchedFromWeb(false);
    auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
    prefs.setUserType("Admin");
    prefs.setIsFTAllowed("true");
    prefs.setIsRemoteRebootDisabled(false);
    prefs.setIsBlankHostScreenDisabled(false);
    prefs.setIsBlockRemoteInputDisabled(false);
    manager().setIsNeedSessionAlive(true);
    manager().setNumberOfMonitors(1);
    manager().setCurrentMonitor(1);
    manager().setIsUpdateNeeded(false);
    delegate->setSplitScreenSelected(0);
    delegate->setStartRecording(false);
    // False means the picture is scaled, so the baseline offers original size and refuses scale to
    // fit.
    commands->setIsScaleToFit(false);
    // Validation may hide these two items, and a later row could otherwise find them hidden for a
    // reason of its predecessor's.
    for (const char* name : {"showRemoteCurosr:", "sendKeyCombinationAction:"})
      commands->item(name)->setVisible(true);
  }

  // Mind the mixed sense of the arguments: the first allows, the other three forbid. For example
  // (true, true, false, false) is a user who may transfer files and blank the screen but may not
  // reboot the host. The file transfer right is stored as text, the others as booleans.
  void subUser(bool ftAllowed, bool rebootDisabled, bool blankDisabled, bool blockDisabled) {
    auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
    prefs.setUserType("Sub User");
    prefs.setIsFTAllowed(ftAllowed ? "true" : "false");
    prefs.setIsRemoteRebootDisabled(rebootDisabled);
    prefs.setIsBlankHostScreenDisabled(blankDisabled);
    prefs.setIsBlockRemoteInputDisabled(blockDisabled);
  }

  // A web launch whose launcher list names the user and allows what `allowed` holds.
  void webLaunch(const char* user, std::initializer_list<const char*> allowed) {
    state().setIsViewerLaunchedFromWeb(true);
    PropertyList list = PropertyList::dict();
    list.set("User", std::string(user));
    // A key that is present and true grants its feature, even though the names end in "Disabled":
    // a list holding "rebootDisabled" lets a sub-user restart the host, and one without it does
    // not. Keys that are left out are not written at all.
    for (const char* key : allowed)
      list.set(key, true);
    ASSERT_TRUE(PlistFile(platform::Paths::resolve(platform::Paths::home() +
                                                   "/Library/HLVWebLauncher/viewrlist.plist"))
                    .write(list));
  }

  // The viewer preference "isSoundEnable".
  void setSoundPreference(std::int64_t on) {
    const std::string path = delegate->viewerPreferencePath();
    // A missing preference file is created with an empty dictionary first; one that exists is left
    // as it is, so its other preferences survive.
    if (!std::filesystem::exists(path)) {
      ASSERT_TRUE(PlistFile(path, 0600).write(PropertyList::dict()));
    }
    ASSERT_TRUE(HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref().setIsSoundEnable(on));
  }

  // What reached the link once the send queue and the link's writer have sent everything
  // handed to them so far.
  Bytes sent() {
    // The order matters: operations on the send queue hand their bytes to the link's writer, so
    // draining the writer first could miss what the queue was still to give it. The result covers
    // everything since the link was made, not just the last command.
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    if (const auto writer = manager().linkWriter())
      writer->drain();
    return link->written();
  }

  // Held jointly with the feature services, which receive the same object in start; tests use it
  // to press, read and inspect.
  std::shared_ptr<RecordingCommands> commands;
  // sent reads this link, so a test that wants a fresh one has to replace it here and hand the
  // same object to the manager.
  std::shared_ptr<HLVBufferSocketReader> link;
};

// ---------------------------------------------------------------------------------------
// Validation

struct ValidationCase {
  // The name appears in the failure trace; the action is the command string, colon included, by
  // which an item is found and validated.
  const char* name;
  const char* action;
  std::function<void(CommandsTest&)> setup;
  // What validateAction must return. It says nothing about visibility: the monitor menu's row
  // expects true while its menu is hidden, and the check function looks at that separately.
  bool enabled;
  // Checked after validation: the retitled or shown/hidden item.
  std::function<void(CommandsTest&)> check = {};
};

class ValidationTest : public CommandsTest {
 public:
  using CommandsTest::baseline;
  using CommandsTest::manager;
  using CommandsTest::setHost;
  using CommandsTest::setSoundPreference;
  using CommandsTest::subUser;
  using CommandsTest::webLaunch;
  // The row functions are built outside the fixture and receive a CommandsTest, whose members are
  // protected. They cast to this class to reach them, which holds because ValidationTest is the
  // fixture that runs the rows.
  std::shared_ptr<RecordingCommands>& cmds() { return commands; }
  std::unique_ptr<HLVVAppDelegate>& del() { return delegate; }
};

std::vector<ValidationCase> validationCases() {
  using T = ValidationTest;
  // The host is copied into the returned function, since the row runs long after the table has
  // been built. In the same way the small factories for titles, visibility and the sound
  // preference capture their arguments by value.
  auto host = [](Host h) { return [h](CommandsTest& t) { static_cast<T&>(t).setHost(h); }; };
  auto title = [](const char* action, const char* text) {
    return [action, text](CommandsTest& t) {
      EXPECT_EQ(static_cast<T&>(t).cmds()->item(action)->text().toStdString(), text);
    };
  };
  auto visible = [](const char* action, bool shown) {
    return [action, shown](CommandsTest& t) {
      EXPECT_EQ(static_cast<T&>(t).cmds()->item(action)->isVisible(), shown);
    };
  };
  auto none = [](CommandsTest&) {};
  // Clears the flag that tells whether the session is to be kept alive, which is how the tests
  // take a session down without closing the link.
  auto sessionDown = [](CommandsTest& t) {
    static_cast<T&>(t).manager().setIsNeedSessionAlive(false);
  };
  auto soundPref = [](std::int64_t on) {
    return [on](CommandsTest& t) { static_cast<T&>(t).setSoundPreference(on); };
  };
  // Version limits are tested on both sides. Blanking a Windows 10 host is refused at 7.6.12 and
  // allowed at 7.6.13, yet allowed at 7.6.12 on Windows 6.2; automatic quality starts at 7.2.7;
  // block input is refused at 7.4.4. Text without digits counts as the lowest version, and 40
  // digits as a very high one.
  return {
      {"Ctrl+Alt+Del on a Mac host is Force Quit", "sendCtrlAltDel:", host({8}), true,
       title("sendCtrlAltDel:", "Force Quit")},
      {"Ctrl+Alt+Del on a Windows host", "sendCtrlAltDel:", host({7, 23, "1"}), true,
       title("sendCtrlAltDel:", "Ctrl+Alt+Del")},
      {"Ctrl+Alt+Del on a major-6 host", "sendCtrlAltDel:", host({6, 23, "6"}), false},
      {"Ctrl+Alt+Del on an unknown host kind", "sendCtrlAltDel:", host({42, 23, "9"}), false},
      {"Ctrl+Alt+Del with the session down", "sendCtrlAltDel:",
       [host](CommandsTest& t) {
         // The host alone would allow the command, as the earlier Windows row shows, so the
         // refusal can come from nothing but the session being down.
         host({7, 23, "1"})(t);
         static_cast<T&>(t).manager().setIsNeedSessionAlive(false);
       },
       false},
      {"key combinations hidden for a Mac host", "sendKeyCombinationAction:", host({8}), false,
       visible("sendKeyCombinationAction:", false)},
      {"key combinations for a Windows host", "sendKeyCombinationAction:", host({7, 23, "1"}), true,
       visible("sendKeyCombinationAction:", true)},
      {"key combinations for a major-6 host", "sendKeyCombinationAction:", host({6, 23, "6"}),
       true},
      {"key combinations for an unknown host kind", "sendKeyCombinationAction:", host({3, 23, "9"}),
       false},
      {"leave note, minor 22", "leaveNote:", host({8, 22}), false},
      {"leave note, minor 23", "leaveNote:", host({8, 23}), true},
      {"leave note with the session down", "leaveNote:", sessionDown, false},
      {"shut down on a Mac host", "sendShutDownMessage:", host({8}), true},
      {"shut down on a Windows host", "sendShutDownMessage:", host({7, 23, "1"}), false},
      {"safe mode on a Windows host", "sendRestartSafeModeToWindows:", host({7, 23, "1"}), true},
      {"safe mode on a Mac host", "sendRestartSafeModeToWindows:", host({8}), false},
      {"safe mode for a sub-user without reboots", "sendRestartSafeModeToWindows:",
       [host](CommandsTest& t) {
         // Safe mode is offered for this Windows host, so what refuses it here is the sub-user's
         // missing right to reboot.
         host({7, 23, "1"})(t);
         static_cast<T&>(t).subUser(true, true, false, false);
       },
       false},
      {"restart for a sub-user without reboots", "sendRestartMessage:",
       [](CommandsTest& t) { static_cast<T&>(t).subUser(true, true, false, false); }, false},
      {"restart for a sub-user with reboots", "sendRestartMessage:",
       [](CommandsTest& t) { static_cast<T&>(t).subUser(true, false, false, false); }, true},
      {"restart for a web sub-user whose list leaves reboots out", "sendRestartMessage:",
       [](CommandsTest& t) { static_cast<T&>(t).webLaunch("Sub User", {"ftDisabled"}); }, false},
      {"restart for a web sub-user whose list allows reboots", "sendRestartMessage:",
       [](CommandsTest& t) { static_cast<T&>(t).webLaunch("Sub User", {"rebootDisabled"}); }, true},
      {"restart for a web launch of an administrator", "sendRestartMessage:",
       [](CommandsTest& t) { static_cast<T&>(t).webLaunch("Admin", {}); }, true},
      {"file transfer for a sub-user who may not", "LaunchFileTransferApp:",
       [](CommandsTest& t) { static_cast<T&>(t).subUser(false, false, false, false); }, false},
      {"file transfer for a sub-user who may", "LaunchFileTransferApp:",
       [](CommandsTest& t) { static_cast<T&>(t).subUser(true, false, false, false); }, true},
      {"file transfer for a web launch whose list allows it", "LaunchFileTransferApp:",
       [](CommandsTest& t) { static_cast<T&>(t).webLaunch("Sub User", {"ftDisabled"}); }, true},
      {"file transfer for a web launch whose list does not", "LaunchFileTransferApp:",
       [](CommandsTest& t) { static_cast<T&>(t).webLaunch("Sub User", {}); }, false},
      {"blank screen: Windows 10 host at 7.6.12",
       "doBlankHostScreen:", host({7, 23, "1", "7.6.12", "10.0"}), false},
      {"blank screen: Windows 10 host at 7.6.13",
       "doBlankHostScreen:", host({7, 23, "1", "7.6.13", "10.0"}), true},
      {"blank screen: Windows 8 host at 7.6.12",
       "doBlankHostScreen:", host({7, 23, "1", "7.6.12", "6.2"}), true},
      {"blank screen for a sub-user who may not", "doBlankHostScreen:",
       [](CommandsTest& t) { static_cast<T&>(t).subUser(true, false, true, false); }, false},
      {"blank screen for a web sub-user whose list allows it", "doBlankHostScreen:",
       [](CommandsTest& t) { static_cast<T&>(t).webLaunch("Sub User", {"bhsDisabled"}); }, true},
      {"block input", "blockRemoteInput:", none, true},
      {"block input for a sub-user who may not", "blockRemoteInput:",
       [](CommandsTest& t) { static_cast<T&>(t).subUser(true, false, false, true); }, false},
      {"block input on a host before 7.4.5", "blockRemoteInput:", host({8, 23, "2", "7.4.4"}),
       false},
      {"whiteboard on a Mac host at 7.6.2", "whiteBoard:", host({8, 23, "2", "7.6.2"}), true},
      {"whiteboard on Windows 6.0 at 7.6.5", "whiteBoard:", host({7, 23, "1", "7.6.5", "6.0"}),
       false},
      {"whiteboard on Windows 6.1 at 7.6.5", "whiteBoard:", host({7, 23, "1", "7.6.5", "6.1"}),
       true},
      {"whiteboard with an empty version", "whiteBoard:", host({8, 23, "2", "", ""}), false},
      {"whiteboard with a version of letters", "whiteBoard:", host({8, 23, "2", "beta", "x"}),
       false},
      {"whiteboard with a version of 40 digits",
       "whiteBoard:", host({8, 23, "2", "1234567890123456789012345678901234567890", ""}), true},
      {"blank screen with a version of 40 digits", "doBlankHostScreen:",
       host({7, 23, "1", "1234567890123456789012345678901234567890",
             "99999999999999999999999999.1"}),
       true},
      {"automatic quality on a host that acknowledges frames",
       "autoSelected:", host({8, 23, "2", "7.2.7"}), true},
      {"automatic quality on a host that does not", "autoSelected:", host({8, 23, "2", "7.2.6"}),
       false},
      {"better quality", "betterQualitySelected:", none, true},
      {"better quality with the session down", "betterQualitySelected:", sessionDown, false},
      {"remote cursor in separate windows, Mac host: hidden", "showRemoteCurosr:",
       [](CommandsTest& t) { static_cast<T&>(t).del()->setSplitScreenSelected(9999); }, true,
       visible("showRemoteCurosr:", false)},
      {"remote cursor in separate windows, Windows host: shown", "showRemoteCurosr:",
       [host](CommandsTest& t) {
         // The cursor row needs a recent enough Windows host: 7.6.14 is refused further down,
         // 7.6.15 is allowed.
         host({7, 23, "1", "7.6.15"})(t);
         // The item is hidden beforehand so that the check proves validation showed it, not that
         // it had stayed visible.
         static_cast<ValidationTest&>(t).cmds()->item("showRemoteCurosr:")->setVisible(false);
         // 9999 is the value the delegate holds while monitors are shown in separate windows; 0
         // means one window.
         static_cast<T&>(t).del()->setSplitScreenSelected(9999);
       },
       true, visible("showRemoteCurosr:", true)},
      {"remote cursor in one window without the extended set-up: left as it is",
       "showRemoteCurosr:",
       [](CommandsTest& t) {
         // Here validation is expected to leave visibility alone, and a hidden item is what makes
         // that observable: it must still be hidden afterwards while the command itself is
         // allowed.
         static_cast<ValidationTest&>(t).cmds()->item("showRemoteCurosr:")->setVisible(false);
       },
       true, visible("showRemoteCurosr:", false)},
      {"remote cursor on a host without it", "showRemoteCurosr:", host({7, 23, "1", "7.6.14"}),
       false},
      {"monitor menu hidden with one monitor", "switchingMonitors:", none, true,
       [](CommandsTest& t) {
         // A submenu is shown or hidden through the action that represents it in its parent menu,
         // so that action is examined and not the menu widget, which is invisible until it is
         // opened.
         EXPECT_FALSE(static_cast<T&>(t)
                          .cmds()
                          ->menuBar()
                          ->findChild<QMenu*>("monitorsMenu")
                          ->menuAction()
                          ->isVisible());
       }},
      {"monitor menu shown with two monitors", "switchingMonitors:",
       [](CommandsTest& t) { static_cast<T&>(t).manager().setNumberOfMonitors(2); }, true,
       [](CommandsTest& t) {
         EXPECT_TRUE(static_cast<T&>(t)
                         .cmds()
                         ->menuBar()
                         ->findChild<QMenu*>("monitorsMenu")
                         ->menuAction()
                         ->isVisible());
       }},
      {"resolutions hidden in separate windows", "screenResolutionAction:",
       [](CommandsTest& t) { static_cast<T&>(t).del()->setSplitScreenSelected(9999); }, true,
       [](CommandsTest& t) {
         EXPECT_FALSE(static_cast<T&>(t)
                          .cmds()
                          ->menuBar()
                          ->findChild<QMenu*>("screenResolutions")
                          ->menuAction()
                          ->isVisible());
       }},
      {"scale to fit while the window shows the original size", "scaleToFit:",
       [](CommandsTest& t) { static_cast<T&>(t).cmds()->setIsScaleToFit(true); }, true},
      {"scale to fit while it is scaled", "scaleToFit:", none, false},
      {"original size while it is scaled", "originalSize:", none, true},
      {"start recording", "startRecording:", none, true},
      {"start recording while one runs", "startRecording:",
       [](CommandsTest& t) { static_cast<T&>(t).del()->setStartRecording(true); }, false},
      {"stop recording while one runs", "stopRecording:",
       [](CommandsTest& t) { static_cast<T&>(t).del()->setStartRecording(true); }, true},
      {"remote update when the host needs it", "remoteUpdate:",
       [](CommandsTest& t) { static_cast<T&>(t).manager().setIsUpdateNeeded(true); }, true},
      {"remote update when it does not", "remoteUpdate:", none, false},
      {"scaling submenu with the session down", "scaling:", sessionDown, true},
      {"remote sound while the session is up", "EnableRemoteSound:", none, true},
      {"remote sound with the session down", "EnableRemoteSound:", sessionDown, false},
      {"mute with the sound preference on", "doMuteUnMute:", soundPref(1), true},
      {"mute with the sound preference off", "doMuteUnMute:", soundPref(0), false},
      {"mute with the session down", "doMuteUnMute:",
       [soundPref, sessionDown](CommandsTest& t) {
         // The sound preference is switched on first, because with it off the row would be refused
         // for that reason and the test would say nothing about the session.
         soundPref(1)(t);
         sessionDown(t);
       },
       false},
      {"an unknown command", "doSomethingElse:", none, false},
  };
}

TEST_F(ValidationTest, EachRowDecidesItsItem) {
  // One start-up serves every row; baseline brings back the common state between them.
  start();
  for (const auto& c : validationCases()) {
    SCOPED_TRACE(c.name);
    baseline();
    // A web launch row leaves its launcher list on disk, so it is removed before the next row sets
    // up. Removing a file that does not exist is no error for std::filesystem::remove.
    std::filesystem::remove(platform::Paths::resolve(platform::Paths::home() +
                                                     "/Library/HLVWebLauncher/viewrlist.plist"));
    c.setup(*this);
    // Validation comes before the check because it also retitles, shows and hides items, and those
    // effects are what the check reads.
    EXPECT_EQ(commands->validateAction(c.action), c.enabled);
    if (c.check)
      c.check(*this);
  }
}

// Power commands depend on the host version the launch names (numeric comparison).
TEST_F(ValidationTest, PowerCommandsNeedHostVersion745) {
  struct Case {
    const char* version;
    bool offered;
  };
  // As text "7.10.0" sorts before "7.4.5", so the third case passes only when the parts are
  // compared as numbers. The first two sit on either side of the limit.
  for (const Case c : {Case{"7.4.4", false}, Case{"7.4.5", true}, Case{"7.10.0", true}}) {
    SCOPED_TRACE(c.version);
    // The version is read from the launch record, so each case needs a start-up of its own;
    // changing the host afterwards would not be enough.
    start(c.version);
    // A Windows host is needed because restart in safe mode is refused on a Mac host whatever its
    // version.
    setHost({7, 23, "1", c.version, "10.0"});
    for (const char* action :
         {"sendLogOffMessage:", "sendRestartMessage:", "sendRestartSafeModeToWindows:"}) {
      EXPECT_EQ(commands->validateAction(action), c.offered) << action;
    }
    // Each round is taken apart by hand in the same spirit as TearDown: queued sends finish first,
    // then the shared services let go of the commands, and the delegate goes before the commands
    // made for it. The next start can then build a new pair.
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    HLVFeatureServices::setShared(nullptr);
    delegate.reset();
    commands.reset();
  }
}

// Opening a menu asks each of its items.
TEST_F(ValidationTest, OpeningAMenuValidatesItsItems) {
  start();
  // Minor 22 is one below what a note needs, so opening the menus must disable the item.
  setHost({8, 22});
  auto* actions = commands->menuBar()->findChild<QMenu*>("actionMenu");
  ASSERT_NE(actions, nullptr);
  QAction* note = commands->item("leaveNote:");
  // The item is enabled, and the next one given the wrong title for a Mac host, on purpose: both
  // must be changed by opening the menus, so a menu that validated nothing would fail.
  note->setEnabled(true);
  commands->item("sendCtrlAltDel:")->setText("Ctrl+Alt+Del");
  auto* session = commands->menuBar()->findChild<QMenu*>("sessionMenu");
  // Qt emits aboutToShow just before a menu opens, so emitting it runs the validation without
  // putting a menu on screen.
  emit session->aboutToShow();
  emit actions->aboutToShow();
  EXPECT_FALSE(note->isEnabled());
  EXPECT_TRUE(commands->item("sendCtrlAltDel:")->isEnabled());
  EXPECT_EQ(commands->item("sendCtrlAltDel:")->text().toStdString(), "Force Quit");
}

// Every menu of a running session, opened as a person opens it: each item is enabled exactly
// when its rule holds, and a command without a rule (End Session) is always available.
TEST_F(ValidationTest, EveryMenuOfARunningSessionOffersItsItems) {
  // Both directions are checked below: a menu command missing from the map stops the test, and a
  // listed command found in no menu fails it. A new menu item therefore needs an entry in both
  // scenarios.
  struct Scenario {
    const char* name;
    std::function<void(ValidationTest&)> setup;
    std::map<std::string, bool> enabled;  // by command; every item with a command is listed
  };
  const std::vector<Scenario> scenarios = {
      {"a Mac host, the session up",
       [](ValidationTest& t) { t.setSoundPreference(1); },
       {{"openConnectionInfo:", true},         {"startChat:", true},
        {"leaveNote:", true},                  {"whiteBoard:", true},
        {"LaunchFileTransferApp:", true},      {"TakeScreenShot:", true},
        {"startRecording:", true},             {"stopRecording:", false},
        {"remoteUpdate:", false},              {"EnableRemoteSound:", true},
        {"remoteSystemInfoClicked:", true},    {"disconnectSession:", true},
        {"sendCtrlAltDel:", true},             {"doLockNow:", true},
        {"doLockOnSessionEnd:", true},         {"doBlankHostScreen:", true},
        {"blockRemoteInput:", true},           {"showRemoteCurosr:", true},
        {"sendKeyCombinationAction:", false},  {"sendLogOffMessage:", true},
        {"sendRestartMessage:", true},         {"sendShutDownMessage:", true},
        {"sendRestartSafeModeToWindows:", false}, {"betterQualitySelected:", true},
        {"fasterSpeedSlected:", true},         {"autoSelected:", true},
        {"scaling:", true},                    {"scaleToFit:", false},
        {"originalSize:", true},
        {"screenResolutionAction:", true},     {"toggle:", true},
        {"showHelp:", true},                   {"doMuteUnMute:", true}}},
      {"the session down",
       [](ValidationTest& t) {
         // With the sound preference on, mute can be refused only because the session is down.
         t.setSoundPreference(1);
         t.manager().setIsNeedSessionAlive(false);
       },
       {{"openConnectionInfo:", false},        {"startChat:", false},
        {"leaveNote:", false},                 {"whiteBoard:", false},
        {"LaunchFileTransferApp:", false},     {"TakeScreenShot:", false},
        {"startRecording:", false},            {"stopRecording:", false},
        {"remoteUpdate:", false},              {"EnableRemoteSound:", false},
        {"remoteSystemInfoClicked:", false},   {"disconnectSession:", true},
        {"sendCtrlAltDel:", false},            {"doLockNow:", false},
        {"doLockOnSessionEnd:", false},        {"doBlankHostScreen:", false},
        {"blockRemoteInput:", false},          {"showRemoteCurosr:", false},
        {"sendKeyCombinationAction:", false},  {"sendLogOffMessage:", false},
        {"sendRestartMessage:", false},        {"sendShutDownMessage:", false},
        {"sendRestartSafeModeToWindows:", false}, {"betterQualitySelected:", false},
        {"fasterSpeedSlected:", false},        {"autoSelected:", false},
        {"scaling:", true},                    {"scaleToFit:", false},
        {"originalSize:", false},
        {"screenResolutionAction:", false},    {"toggle:", false},
        {"showHelp:", false},                  {"doMuteUnMute:", false}}},
  };
  start();
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    baseline();
    scenario.setup(*this);
    // Flipping each item's enabled state first makes leftovers visible: an item that no rule
    // touches ends up with the wrong value in at least one scenario.
    for (QAction* a : commands->menuBar()->findChildren<QAction*>())
      a->setEnabled(!a->isEnabled());  // whatever the menus show must come from the rules
    // All menus are opened before any item is read, so the loop that follows sees the state the
    // rules left.
    for (QMenu* menu : commands->menuBar()->findChildren<QMenu*>())
      emit menu->aboutToShow();
    // Gathers the commands met while walking the menus, for the reverse comparison at the end.
    std::set<std::string> seen;
    for (QMenu* menu : commands->menuBar()->findChildren<QMenu*>()) {
      // The monitor feature fills and ticks these two lists' items itself.
      if (menu->objectName() == "monitorsMenu" || menu->objectName() == "screenResolutions")
        continue;
      for (QAction* a : menu->actions()) {
        // Entries without a command string, such as separators and plain submenu titles, give
        // empty text here and are skipped.
        const std::string action = a->property("action").toString().toStdString();
        // The Monitors submenu's own item is the monitor feature's to enable as well.
        if (action.empty() || action == "switchingMonitors:")
          continue;
        seen.insert(action);
        const auto want = scenario.enabled.find(action);
        // A fatal check is used because the next line dereferences the iterator, which must not be
        // the map's end.
        ASSERT_NE(want, scenario.enabled.end()) << "no rule listed for " << action;
        EXPECT_EQ(a->isEnabled(), want->second) << action;
      }
    }
    for (const auto& [action, enabled] : scenario.enabled)
      EXPECT_TRUE(seen.count(action)) << action << " is in no menu";
  }
}

TEST(HostVersionNumbers, AnyTextGivesANumber) {
  // The dots drop out, so 7.6.12 becomes 7612. Text without digits gives 0, and a number too large
  // for 64 bits is held at the maximum instead of wrapping round, so it still compares as very
  // recent.
  EXPECT_EQ(HLVSessionCommands::hostVersionNumber("7.6.12"), 7612);
  EXPECT_EQ(HLVSessionCommands::hostVersionNumber(""), 0);
  EXPECT_EQ(HLVSessionCommands::hostVersionNumber("beta"), 0);
  EXPECT_EQ(HLVSessionCommands::hostVersionNumber(std::string(40, '9')),
            std::numeric_limits<std::int64_t>::max());
  using P = std::pair<std::int64_t, std::int64_t>;
  // Just the first two parts count: 10.0.19045 gives (10, 0). A missing minor is 0, as is a part
  // that is no number, and each part is held at the maximum by itself: 40 nines followed by .1
  // give (maximum, 1).
  EXPECT_EQ(HLVSessionCommands::hostOSMajorMinor("10.0.19045"), P(10, 0));
  EXPECT_EQ(HLVSessionCommands::hostOSMajorMinor("6"), P(6, 0));
  EXPECT_EQ(HLVSessionCommands::hostOSMajorMinor(""), P(0, 0));
  EXPECT_EQ(HLVSessionCommands::hostOSMajorMinor("x.y"), P(0, 0));
  EXPECT_EQ(HLVSessionCommands::hostOSMajorMinor(std::string(40, '9') + ".1"),
            P(std::numeric_limits<std::int64_t>::max(), 1));
}

// ---------------------------------------------------------------------------------------
// What each command sends

Bytes healthRequest(const char* state) {
  // Ordered JSON keeps "type" ahead of "state"; the plain kind sorts its keys and would produce
  // other bytes than the ones compared.
  nlohmann::ordered_json j;
  j["type"] = "dynamic";
  j["state"] = state;
  // Indented by two, the text for state "1" has 39 characters: 2 for the opening line, 21 for the
  // type line, 15 for the state line and 1 for the closing brace.
  const std::string text = j.dump(2);
  // A 0xFA byte is followed by the length in four bytes, highest first. Filling in the last alone
  // suffices while the text stays below 256 characters; here it holds 39.
  Bytes b{0xFA, 0, 0, 0, static_cast<std::uint8_t>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

struct CommandCase {
  const char* name;
  // Empty braces in a row give the default host, the Mac one at 7.6.25.
  Host host;
  std::function<void(CommandsTest&)> setup;
  std::vector<const char*> actions;  // run one after the other, as a person would
  // The complete output of the row, all its actions together, and empty when the commands must be
  // refused.
  Bytes bytes;
};

class CommandBytesTest : public CommandsTest {
 public:
  std::shared_ptr<RecordingCommands>& cmds() { return commands; }
  HLVViewerConnectionManager& mgr() { return manager(); }
};

std::vector<CommandCase> commandCases() {
  auto none = [](CommandsTest&) {};
  // 7.2.6 is the last version before frames are acknowledged, which turns the quality states
  // round: 0 for better and 1 for faster, against 6 and 0 on a newer host.
  auto noAcks = Host{8, 23, "2", "7.2.6"};
  // Log off, restart and safe mode are tried on this host; shut down, which a Windows host
  // refuses, uses the default Mac host instead.
  auto windows = Host{7, 23, "1", "7.6.25", "10.0"};
  // Toggles run twice, so a row shows both states on the link: block input gives 0x80 0x00 0x01
  // and then 0x80 0x00 0x00, blanking 0x09 0x09 0x01 and later 0x09 0x09 0x00, each with two zeros
  // after it. The power commands share 0x79 and differ in the digit, '0' to '3'.
  return {
      {"better quality, host acknowledges frames",
       {},
       none,
       {"betterQualitySelected:"},
       {0x1E, '6'}},
      {"better quality, host without acknowledgements",
       noAcks,
       none,
       {"betterQualitySelected:"},
       {0x1E, '0'}},
      {"faster speed, host acknowledges frames", {}, none, {"fasterSpeedSlected:"}, {0x1E, '0'}},
      {"faster speed, host without acknowledgements",
       noAcks,
       none,
       {"fasterSpeedSlected:"},
       {0x1E, '1'}},
      {"better quality twice: the second choice sends nothing",
       {},
       none,
       {"betterQualitySelected:", "betterQualitySelected:"},
       {0x1E, '6'}},
      {"Ctrl+Alt+Del to a Windows host", windows, none, {"sendCtrlAltDel:"}, {0x50}},
      {"Force Quit to a Mac host", {}, none, {"sendCtrlAltDel:"}, {0x50}},
      {"Ctrl+Alt+Del to a major-6 host: refused", {6, 23, "6"}, none, {"sendCtrlAltDel:"}, {}},
      {"lock now", {}, none, {"doLockNow:"}, {0x51}},
      {"lock on session end, on then off",
       {},
       none,
       {"doLockOnSessionEnd:", "doLockOnSessionEnd:"},
       {0x7C, 0x01, 0x7C, 0x00}},
      {"leave a note", {}, none, {"leaveNote:"}, {0x71}},
      {"leave a note on a minor-22 host: refused", {8, 22}, none, {"leaveNote:"}, {}},
      {"remote cursor on then off",
       {},
       none,
       {"showRemoteCurosr:", "showRemoteCurosr:"},
       {0x7F, 0x00, 0x01, 0x7F, 0x00, 0x00}},
      {"block input on then off",
       {},
       none,
       {"blockRemoteInput:", "blockRemoteInput:"},
       {0x80, 0x00, 0x01, 0x80, 0x00, 0x00}},
      {"blank the screen, then show it again",
       {},
       none,
       {"doBlankHostScreen:", "doBlankHostScreen:"},
       {0x09, 0x09, 0x01, 0x00, 0x00, 0x09, 0x09, 0x00, 0x00, 0x00}},
      {"log off", windows, none, {"sendLogOffMessage:"}, {0x79, '0'}},
      {"restart", windows, none, {"sendRestartMessage:"}, {0x79, '1'}},
      {"shut down", {}, none, {"sendShutDownMessage:"}, {0x79, '2'}},
      {"restart in safe mode", windows, none, {"sendRestartSafeModeToWindows:"}, {0x79, '3'}},
      {"restart for a sub-user without reboots: refused",
       windows,
       [](CommandsTest&) {
         // Account rights are part of the baseline, so this restriction lasts for its own row and
         // is lifted before the next.
         auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
         prefs.setUserType("Sub User");
         prefs.setIsRemoteRebootDisabled(true);
       },
       {"sendRestartMessage:"},
       {}},
      {"remote update",
       {},
       [](CommandsTest& t) { static_cast<CommandBytesTest&>(t).mgr().setIsUpdateNeeded(true); },
       {"remoteUpdate:"},
       {0x7D}},
      {"nothing while the session is down",
       windows,
       [](CommandsTest& t) {
         // A Windows host at a recent version allows nearly all the listed commands, so the empty
         // output has to come from the session being down.
         static_cast<CommandBytesTest&>(t).mgr().setIsNeedSessionAlive(false);
       },
       {"betterQualitySelected:", "sendCtrlAltDel:", "doLockNow:", "doBlankHostScreen:",
        "leaveNote:", "showRemoteCurosr:", "blockRemoteInput:", "sendLogOffMessage:",
        "sendRestartMessage:", "sendRestartSafeModeToWindows:", "startChat:"},
       {}},
  };
}

TEST_F(CommandBytesTest, EachCommandSendsItsMessage) {
  start();
  const std::string prefPath = delegate->viewerPreferencePath();
  // An empty preference file is put in place first, since the blank-screen and block-input
  // commands save the viewer's preferences as they run.
  ASSERT_TRUE(PlistFile(prefPath, 0600).write(PropertyList::dict()));
  for (const auto& c : commandCases()) {
    SCOPED_TRACE(c.name);
    // A new link for each row means sent returns that row's bytes alone.
    link = std::make_shared<HLVBufferSocketReader>(Bytes{});
    manager().setReadNWriter(link);
    baseline();
    // Every item starts off, as after a fresh start.
    for (const char* a :
         {"doLockOnSessionEnd:", "showRemoteCurosr:", "blockRemoteInput:", "doBlankHostScreen:",
          "betterQualitySelected:", "fasterSpeedSlected:", "autoSelected:"}) {
      // Ticks decide what these commands do. A better-quality tick left by one row would make the
      // next better-quality row send nothing, and a ticked toggle would begin by switching off.
      commands->item(a)->setChecked(false);
    }
    // Comes after baseline, which sets the default host and would otherwise overwrite the row's
    // own.
    setHost(c.host);
    c.setup(*this);
    // perform asks the validation row before it runs the command, so a refused command shows up as
    // missing bytes. The item is passed along as a menu would do.
    for (const char* action : c.actions)
      commands->perform(action, commands->item(action));
    EXPECT_EQ(sent(), c.bytes);
  }
}

// The blank-screen choice is saved for the host once it is sent; the item and the drawer
// button show it.
TEST_F(CommandBytesTest, BlankScreenSavesTheChoiceAndShowsIt) {
  start();
  const std::string prefPath = delegate->viewerPreferencePath();
  ASSERT_TRUE(PlistFile(prefPath, 0600).write(PropertyList::dict()));
  // Reads the file anew at each call and goes down through "viewerPreference" and the machine
  // "MID-1" to the saved value. A missing level gives no value, which differs from a saved 0.
  auto saved = [&]() -> std::optional<std::int64_t> {
    const auto read = PlistFile(prefPath).read();
    const auto* host = read.root.find("viewerPreference");
    host = host ? host->find("MID-1") : nullptr;
    const auto* blank = host ? host->find("blankHostScreen") : nullptr;
    return blank ? blank->asInteger() : std::nullopt;
  };
  QAction* item = commands->item("doBlankHostScreen:");
  commands->perform("doBlankHostScreen:", item);
  EXPECT_TRUE(item->isChecked());
  // The item's data carries the same state as its tick, as 1 or 0.
  EXPECT_EQ(item->data().toInt(), 1);
  // The command was not pressed on the drawer, so button 607 takes the plain image and not a hover
  // one.
  EXPECT_EQ(commands->drawer()->button(607)->image(), "blankhostscreen-select");
  EXPECT_EQ(saved(), 1);
  commands->perform("doBlankHostScreen:", item);
  EXPECT_FALSE(item->isChecked());
  EXPECT_EQ(commands->drawer()->button(607)->image(), "blank-host-screen");
  EXPECT_EQ(saved(), 0);
  EXPECT_EQ(sent(), (Bytes{0x09, 0x09, 0x01, 0x00, 0x00, 0x09, 0x09, 0x00, 0x00, 0x00}));
}

// The health button opens the window asking for state 1; a second press closes it with
// state 0. A close without an open window sends nothing and leaves the states off.
TEST_F(CommandBytesTest, HealthCheckOpensWithState1AndClosesWithState0) {
  start();
  state().setHostNameForViewerLog("Studio");
  CustomButton* health = commands->drawer()->button(610);
  // Closing with nothing open must neither send state 0 nor leave the button ticked.
  commands->closeHealthCheckWindow();
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(health->isChecked());

  commands->remoteSystemInfoClicked();
  EXPECT_TRUE(commands->isHealthCheckOpen());
  // The drawer's button is disabled while the window is open, so the second press below goes to
  // the command itself instead of through the button.
  EXPECT_FALSE(health->isEnabled());
  EXPECT_TRUE(health->isChecked());
  EXPECT_TRUE(commands->item("remoteSystemInfoClicked:")->isChecked());
  commands->remoteSystemInfoClicked();
  EXPECT_FALSE(commands->isHealthCheckOpen());
  EXPECT_TRUE(health->isEnabled());
  EXPECT_FALSE(health->isChecked());
  EXPECT_EQ(health->image(), "systeminfo");
  // Both requests went over the same link, so the expected bytes are the opening one followed
  // directly by the closing one.
  Bytes expected = healthRequest("1");
  const Bytes closing = healthRequest("0");
  expected.insert(expected.end(), closing.begin(), closing.end());
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(commands->calls,
            (std::vector<std::string>{"openHealthCheckWindow Studio", "dismissHealthCheckWindow"}));
  // The body is the JSON the host reads.
  const Bytes bytes = link->written();
  // The body starts after the five header bytes and is as long as the fifth byte says, 39 here.
  // Parsing to the end of the buffer would run into the closing request that follows.
  const auto body = nlohmann::json::parse(bytes.begin() + 5, bytes.begin() + 5 + bytes[4]);
  EXPECT_EQ(body["type"], "dynamic");
  EXPECT_EQ(body["state"], "1");
}

TEST_F(CommandBytesTest, ChatStartsOnceThenShowsTheWindow) {
  start();
  HLVViewerConnectionManager& m = manager();
  m.setViewerDesktopName("Ana's desk");
  commands->perform("startChat:");
  // Nine bytes in all. The second perform below leaves the total at nine, which shows that an open
  // chat is not announced again.
  EXPECT_EQ(sent(), (Bytes{0x0B, 0x0B, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  commands->perform("startChat:");
  EXPECT_EQ(sent().size(), 9u);
  ASSERT_EQ(commands->calls.size(), 2u);
  // Searching backwards from position 0 finds a match only at the start, so this tests for the
  // prefix; the host's name after it is left open.
  EXPECT_EQ(commands->calls[0].rfind("createChatWindow ", 0), 0u);
  EXPECT_NE(commands->calls[0].find("/Ana's desk"), std::string::npos);
  EXPECT_EQ(commands->calls[1], "showChatWindow");

  // The host opening the chat, from the reader thread: the main thread runs it.
  commands->calls.clear();
  // The thread has been joined and the list is still empty, so the work was only posted; it
  // happens when the main queue runs.
  std::thread([&] { commands->openChatWindowMessageGotFromHost(); }).join();
  EXPECT_TRUE(commands->calls.empty());
  mainQueue->runPending();
  // The window from the first part still counts as existing, so the host's request shows it and
  // does not create a second.
  EXPECT_EQ(commands->calls, (std::vector<std::string>{"showChatWindow"}));
}

// Ctrl+Alt+Del takes its turn behind what is already queued, and the main thread does not
// wait for a link that is stuck.
TEST_F(CommandBytesTest, CtrlAltDelKeepsItsPlaceInTheQueue) {
  start();
  setHost({7, 23, "1"});
  auto stuck = std::make_shared<testing::RecordingSocketReader>();
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  bool firstWriteStarted = false;
  // The hook runs after each write. Only the first, index 0, waits for the test, so one message
  // sits on the link while the others line up behind it; later writes go straight through.
  stuck->setAfterWrite([&](std::size_t index) {
    if (index != 0)
      return;
    std::unique_lock lock(mutex);
    firstWriteStarted = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  manager().setReadNWriter(stuck);
  commands->perform("doLockNow:");
  {
    std::unique_lock lock(mutex);
    // Waiting until the first write has begun makes sure the link really is stuck before the other
    // commands are given, so their order behind it is fixed.
    cv.wait(lock, [&] { return firstWriteStarted; });
  }
  commands->perform("leaveNote:");
  commands->perform("sendCtrlAltDel:");  // returns while the link is stuck
  commands->perform("doLockNow:");
  {
    // The flag is changed under the lock that the waiting writer checks it with, so the wake-up
    // cannot fall between its check and its sleep. Had perform waited for the link, the test would
    // have hung before reaching this point.
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
  // Lock, note, Ctrl+Alt+Del, lock: 0x50 stands third, as it was given, and has not overtaken the
  // note.
  EXPECT_EQ(stuck->bytes(), (Bytes{0x51, 0x71, 0x50, 0x51}));
  // The hook refers to locals of this test, so the manager is given the in-memory link again
  // before they go out of scope.
  manager().setReadNWriter(link);
}

// ---------------------------------------------------------------------------------------
// Typing indicator

TEST_F(CommandsTest, TypingIndicatorCyclesOnceASecondUntilTheHostStops) {
  start();
  // Without a chat window there is no label to animate.
  std::thread([&] { commands->showTyping(); }).join();
  // Even with the main queue run, no timer starts, because there is no label to show the text in.
  mainQueue->runPending();
  EXPECT_FALSE(commands->typingTimerRunning());

  commands->typingHidden = true;  // a chat window with its label hidden
  std::thread([&] { commands->showTyping(); }).join();
  // The report comes from another thread, so the label must still be untouched here; it changes
  // when the main queue runs.
  EXPECT_EQ(commands->typingHidden, true);  // nothing before the main thread runs
  mainQueue->runPending();
  EXPECT_EQ(commands->typingHidden, false);
  for (int i = 0; i < 4; ++i)
    clock->advance(std::chrono::seconds(1));
  // One text for each second: one, two, three dots, and the fourth second starts over with one.
  EXPECT_EQ(commands->typingTexts,
            (std::vector<std::string>{"Typing.", "Typing..", "Typing...", "Typing."}));

  // A second report while the label shows changes nothing.
  commands->showTyping();
  // Half a second is less than the timer's period, so a fifth text here could only have come from
  // the repeated report.
  clock->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(commands->typingTexts.size(), 4u);

  std::thread([&] { commands->hideTyping(); }).join();
  mainQueue->runPending();
  EXPECT_EQ(commands->typingHidden, true);
  EXPECT_FALSE(commands->typingTimerRunning());
  // Five more seconds would give five texts if the timer had merely been hidden behind the label
  // and not stopped.
  clock->advance(std::chrono::seconds(5));
  EXPECT_EQ(commands->typingTexts.size(), 4u);
}

// ---------------------------------------------------------------------------------------
// Menu bar, toolbar and drawer on the session window

TEST_F(CommandsTest, WindowHasTheMenuBarToolbarAndDrawer) {
  start();
  HLVSessionWindow* window = state().hlvWindow();
  ASSERT_NE(window->menuBar(), nullptr);
  EXPECT_EQ(window->menuBar(), commands->menuBar());
  EXPECT_EQ(window->toolBar(), commands->toolBar());
  std::vector<std::string> menus;
  for (QAction* a : commands->menuBar()->actions())
    menus.push_back(a->text().toStdString());
  EXPECT_EQ(menus, (std::vector<std::string>{"Session", "Actions", "View", "Help"}));

  HLVToolbarDrawer* drawer = commands->drawer();
  ASSERT_NE(drawer, nullptr);
  EXPECT_TRUE(drawer->windowFlags() & Qt::Tool);
  EXPECT_EQ(drawer->parentWidget(), window);
  struct Button {
    // The tag is the number by which the drawer hands out a button; commands refer to it too, such
    // as 607 for the blank screen and 604 for the monitor image.
    int tag;
    const char* outlet;
    const char* tip;
  };
  const Button buttons[] = {
      {601, "ftToolBtn", "Transfer files/folders between computers"},
      {602, "chatToolBtn", "Exchange messages during remote session"},
      {603, "stickyToolBtn", ""},
      {604, "monitorBtn", "View a particular monitor of the remote computer"},
      {605, "extendedToolBtn", "View all monitors of the remote computer on your screen"},
      {606, "lockToolBtn", "Lock the remote computer screen"},
      {607, "blankScreenBtn", "Make the screen of remote computer blank"},
      {608, "restartToolBtn", "Restart the remote computer"},
      {609, "endSessionToolBtn", "End an ongoing remote session"},
      {610, "healthDataBtn", "View hardware and software information of remote computer"},
      {611, "whiteboardToolBtn", ""},
  };
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.outlet);
    CustomButton* button = drawer->button(b.tag);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("tag").toInt(), b.tag);
    // The accessible name carries the outlet's name, so a button can be told from its neighbours
    // even where the tooltip is empty, as for 603 and 611.
    EXPECT_EQ(button->accessibleName().toStdString(), b.outlet);
    EXPECT_EQ(button->toolTip().toStdString(), b.tip);
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  }
  EXPECT_EQ(drawer->toggleButton()->text().toStdString(), "Hide Tool Bar");
  // The toolbar's Ctrl+Alt+Del button follows the host; the sound button waits hidden.
  EXPECT_EQ(commands->toolBar()->ctlAltDelButton()->toolTip().toStdString(), "Force Quit");
  // Changing the host's OS does not touch the tooltip by itself; it follows once
  // setToolTipForCtlAltDel is called.
  state().setOsOfHost("1");
  commands->setToolTipForCtlAltDel();
  EXPECT_EQ(commands->toolBar()->ctlAltDelButton()->toolTip().toStdString(), "Ctrl+Alt+Del");
  // isHidden is asked because the window is not on screen yet: every widget in it would report
  // itself as not visible, whether hidden on purpose or not.
  EXPECT_TRUE(commands->toolBar()->soundButton()->isHidden());
  commands->setTitleString("Studio");
  EXPECT_EQ(commands->toolBar()->titleField()->text().toStdString(), "Studio");

  // Held to the window's right edge, and following it.
  window->setGeometry(100, 100, 640, 400);
  window->show();
  EXPECT_TRUE(drawer->isVisible());
  // The right edge of a QRect is its last column inside, x plus width minus 1, so one more is the
  // first column beside the window's frame.
  EXPECT_EQ(drawer->geometry().left(), window->frameGeometry().right() + 1);
  window->move(150, 120);
  EXPECT_EQ(drawer->geometry().left(), window->frameGeometry().right() + 1);
  // Sideways the drawer goes by the window's outer frame, but its top lines up with the inner area
  // below the title bar.
  EXPECT_EQ(drawer->geometry().top(), window->geometry().top());
  window->hide();
}

TEST_F(CommandsTest, DrawerTogglesAndItsButtonsRunTheirCommands) {
  start();
  HLVToolbarDrawer* drawer = commands->drawer();
  // The menu item and the drawer's own button word the state differently, "Show Toolbar" against
  // "Show Tool Bar", and both must change on each toggle.
  QAction* toolBarBtn = commands->item("toggle:");
  EXPECT_EQ(drawer->state(), HLVToolbarDrawer::State::Open);
  drawer->toggleButton()->press();
  EXPECT_EQ(drawer->state(), HLVToolbarDrawer::State::Closed);
  EXPECT_EQ(toolBarBtn->text().toStdString(), "Show Toolbar");
  EXPECT_EQ(drawer->toggleButton()->text().toStdString(), "Show Tool Bar");
  commands->perform("toggle:", toolBarBtn);
  EXPECT_EQ(drawer->state(), HLVToolbarDrawer::State::Open);
  EXPECT_EQ(toolBarBtn->text().toStdString(), "Hide Toolbar");
  // The drawer answers a request for another size with the size it has, so it cannot be resized
  // from outside.
  EXPECT_EQ(drawer->drawerWillResizeContents(QSize(1, 1)), drawer->size());

  // A button runs its command only when its validation row holds: a note needs minor 23.
  setHost({8, 22});
  // This press is refused at minor 22 and the next is allowed at 23; a single 0x71 in the bytes at
  // the end tells them apart.
  drawer->button(603)->press();
  setHost({8, 23});
  drawer->button(603)->press();
  // The blank-screen button acts on its hover images only.
  drawer->button(607)->setImage("blank-host-screen");
  // The plain image means the press is not acted on, so nothing is sent and the item stays
  // unticked until the hover image is set.
  drawer->button(607)->press();
  drawer->button(607)->setImage("blank-host-screen-hover");
  drawer->button(607)->press();
  EXPECT_EQ(drawer->button(607)->image(), "blankhostscreen-select-hover");
  EXPECT_TRUE(commands->item("doBlankHostScreen:")->isChecked());
  drawer->button(607)->press();
  EXPECT_EQ(drawer->button(607)->image(), "blank-host-screen-hover");
  // A sub-user who may not blank the screen cannot do it from the drawer either.
  auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  prefs.setUserType("Sub User");
  prefs.setIsBlankHostScreenDisabled(true);
  // The button shows a hover image and would act, so it is the account's restriction that keeps
  // the bytes unchanged.
  drawer->button(607)->press();
  // A disabled button calls nothing.
  drawer->button(606)->setEnabled(false);
  drawer->button(606)->press();
  drawer->button(601)->press();  // file transfer: subsystem 2
  // Of the eight presses since the drawer was toggled, three leave bytes: the permitted note and
  // the two on the hover images. The refused note, the plain image, the restricted account, the
  // disabled button and file transfer add nothing.
  EXPECT_EQ(sent(), (Bytes{0x71, 0x09, 0x09, 0x01, 0x00, 0x00, 0x09, 0x09, 0x00, 0x00, 0x00}));
  EXPECT_EQ(commands->calls, (std::vector<std::string>{"LaunchFileTransferApp"}));
}

TEST_F(CommandsTest, ReconnectionDisablesAndRestoresTheDrawer) {
  start();
  HLVToolbarDrawer* drawer = commands->drawer();
  // These ten are the buttons that make no sense without a link; the whiteboard's, 611, is the one
  // that stays usable.
  const int needingLink[] = {609, 608, 606, 605, 603, 602, 601, 604, 607, 610};
  commands->disableToolbarButtonsNeedingConnection();
  for (int tag : needingLink)
    EXPECT_FALSE(drawer->button(tag)->isEnabled()) << tag;
  EXPECT_TRUE(drawer->button(611)->isEnabled());

  // Windows 10 at 7.6.12: no blanking; health data from 7.5.7 on Windows.
  setHost({7, 23, "1", "7.6.12", "10.0"});
  // Enabling is not a plain undo of disabling: 607 and 610 are decided anew from the host, which
  // may have another version after the reconnection. The other eight come back in any case.
  commands->enableToolbarButtonsForReconnection();
  for (int tag : {609, 608, 606, 605, 603, 602, 601, 604})
    EXPECT_TRUE(drawer->button(tag)->isEnabled()) << tag;
  EXPECT_FALSE(drawer->button(607)->isEnabled());
  EXPECT_TRUE(drawer->button(610)->isEnabled());

  // Disabled again first, so that what is enabled next is the second host's doing and not left
  // over from the first.
  commands->disableToolbarButtonsNeedingConnection();
  // The outcome turns round on a Mac host at 7.5.9: blanking is offered, since the Windows 10
  // limit does not apply, and health data is not.
  setHost({8, 23, "2", "7.5.9"});
  commands->enableToolbarButtonsForReconnection();
  EXPECT_TRUE(drawer->button(607)->isEnabled());
  EXPECT_FALSE(drawer->button(610)->isEnabled());

  // The menu items go back to off; the whiteboard closes; scaling is offered anew.
  commands->item("blockRemoteInput:")->setChecked(true);
  commands->item("doBlankHostScreen:")->setChecked(true);
  commands->item("doBlankHostScreen:")->setData(1);
  commands->setIsScaleToFit(true);
  drawer->button(607)->setImage("blankhostscreen-select");
  // Tick, data, drawer image and scaling flag are each set to on beforehand, so the reset has to
  // clear all of them and not merely find them off.
  commands->resetMenuItemStatesForReconnection();
  EXPECT_FALSE(commands->item("blockRemoteInput:")->isChecked());
  EXPECT_FALSE(commands->item("doBlankHostScreen:")->isChecked());
  EXPECT_EQ(commands->item("doBlankHostScreen:")->data().toInt(), 0);
  EXPECT_EQ(drawer->button(607)->image(), "blank-host-screen");
  EXPECT_FALSE(commands->isScaleToFit());
  // The whiteboard is closed whether or not one was opened in this session; nothing here opened
  // it.
  EXPECT_EQ(commands->calls, (std::vector<std::string>{"closeWhiteboard"}));
}

TEST_F(CommandsTest, MonitorSectionFollowsTheMonitorCount) {
  start();
  HLVToolbarDrawer* drawer = commands->drawer();
  // The full rectangle and the section's height are read while everything is shown, because they
  // are the measure for the shorter view and for the one restored later.
  const QRect full = drawer->drawerContentRect();
  const int section = drawer->centerview()->height();
  manager().setNumberOfMonitors(1);
  commands->changeVieweForSideBar();
  EXPECT_TRUE(drawer->isViewHidden());
  EXPECT_TRUE(drawer->centerview()->isHidden());
  // Hiding the monitor section makes the document view shorter by exactly the section's height, so
  // no gap is left.
  EXPECT_EQ(drawer->documentView()->height(), full.height() - section);
  commands->changeVieweForSideBar();  // again: the saved positions stay those of the full view
  const int divider = drawer->dividerPosition();
  manager().setNumberOfMonitors(2);
  commands->changeVieweForSideBar();
  EXPECT_FALSE(drawer->isViewHidden());
  EXPECT_FALSE(drawer->centerview()->isHidden());
  EXPECT_EQ(drawer->documentView()->geometry(), full);
  // The divider's position is the same with the section hidden and shown, even after the repeated
  // call in between.
  EXPECT_EQ(divider, drawer->dividerPosition());
  for (int i = 0; i < drawer->views()->count(); ++i)
    EXPECT_FALSE(drawer->views()->handle(i)->isEnabled());
}

TEST_F(CommandsTest, QualityAndMenuStatesFromTheEngine) {
  start();
  QAction* better = commands->item("betterQualitySelected:");
  QAction* faster = commands->item("fasterSpeedSlected:");
  QAction* automatic = commands->item("autoSelected:");
  // The three arguments are automatic, better and faster, in that order, so this ticks faster
  // speed alone.
  commands->setQualityMenuState(false, false, true);
  // Note the effect when faster speed is ticked already: the tick moves to automatic, and better
  // quality stays off.
  commands->selectFasterSpeed();
  EXPECT_FALSE(faster->isChecked());
  EXPECT_TRUE(automatic->isChecked());
  EXPECT_FALSE(better->isChecked());

  commands->item("showRemoteCurosr:")->setChecked(true);
  commands->item("blockRemoteInput:")->setChecked(true);
  commands->resetMenu();
  EXPECT_FALSE(commands->item("showRemoteCurosr:")->isChecked());
  EXPECT_FALSE(commands->item("blockRemoteInput:")->isChecked());

  auto sizes = PropertyList::dict();
  sizes.set("monitor1width", PropertyList::integer(1920));
  sizes.set("monitor2width", PropertyList::integer(1280));
  // A second width above zero enables the item and a width of zero disables it: a host with one
  // monitor reports no second size.
  commands->enableDisableSecMonitor(sizes);
  auto* second = commands->findChild<QAction*>("secondaryMonitor");
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->isEnabled());
  sizes.set("monitor2width", PropertyList::integer(0));
  commands->enableDisableSecMonitor(sizes);
  EXPECT_FALSE(second->isEnabled());

  // Key combinations: the choice is the host preference.
  setHost({7, 23, "1"});
  QAction* keys = commands->item("sendKeyCombinationAction:");
  keys->setChecked(true);
  commands->perform("sendKeyCombinationAction:", keys);
  EXPECT_FALSE(keys->isChecked());
  // The tick was set by hand and the command turned it off, so the preference must read false as
  // well.
  EXPECT_FALSE(HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().isSendKeyCombination());
}

// The window's bars sit above the picture: sizing makes the window that much taller.
TEST_F(CommandsTest, WindowSizingCountsTheBars) {
  start();
  HLVSessionWindow* window = state().hlvWindow();
  const int chrome = window->chromeHeight();
  // With no height for the bars the sizes below would match even if sizing ignored them, so this
  // guards the test's meaning.
  ASSERT_GT(chrome, 0);
  auto request = PropertyList::dict();
  request.set("monitorwidth", PropertyList::integer(320));
  request.set("monitorheight", PropertyList::integer(200));
  delegate->sessionVideo()->sizer().setDisplaySize(request);
  // The host asked for 320 x 200. The width stays, and the height grows by the bars, so that the
  // picture keeps its full 200 lines.
  EXPECT_EQ(window->geometry().size(), QSize(320, 200 + chrome));
  // The content starts below the bars, at y equal to their height, and has the size the host asked
  // for.
  EXPECT_EQ(window->contentWidget()->geometry(), QRect(0, chrome, 320, 200));
  window->hide();
}

// The set-up's alerts through these features: the host's refusals as the challenge reads
// them, each alert waited for, alone while the session window is not on screen and modal to
// it once it is.
class SetupAlertsTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    // The scripted alerts record what would be shown and answer at once, so no dialog blocks the
    // test. They are taken out again before the base fixture goes down.
    platform::ui::Alerts::setShared(alerts);
  }
  void TearDown() override {
    platform::ui::Alerts::setShared(nullptr);
    CommandsTest::TearDown();
  }
  // One challenge answered with `result` on a link of its own.
  void refuse(std::uint8_t result, const std::string& key) {
    manager().setReadNWriter(
        std::make_shared<HLVBufferSocketReader>(Bytes{0, 0, 0, 3, 0, 0, 0, result}));
    // The input is eight bytes: one group of four ending in 3, then one ending in the result. Each
    // call uses a new link, because a challenge reads its answer to the end.
    manager().startDecoding37(key);
  }
  const platform::notify::Notification* report(const char* id) const {
    // The match is copied into a static, so the returned pointer stays valid after the loop over
    // posted notifications ends. The next successful call overwrites it.
    static platform::notify::Notification found;
    for (const auto& n : center->posted()) {
      const std::string* value = n.userInfo.get("id").asString();
      // Either name counts, and the id is compared as text; a notification without a text id is
      // passed over.
      if ((n.name == "stopProgressViewer" || n.name == "stopProgress") && value && *value == id) {
        found = n;
        return &found;
      }
    }
    return nullptr;
  }
  std::shared_ptr<platform::ui::ScriptedAlerts> alerts =
      std::make_shared<platform::ui::ScriptedAlerts>();
};

TEST_F(SetupAlertsTest, TooManyRefusedKeysAreToldBeforeTheSessionEnds) {
  start();
  refuse(1, "wrong1");
  refuse(1, "wrong2");
  // Result 1 is a wrong key that may be tried again: two refusals bring neither an alert nor the
  // end of the session, and the third does both.
  EXPECT_EQ(alerts->count(), 0u);  // the first two are asked for again
  EXPECT_FALSE(exitStatus.has_value());
  refuse(1, "wrong3");
  // The alert is put up by the main thread, so nothing is recorded until its queue has run.
  mainQueue->runPending();
  const auto records = alerts->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, platform::ui::ScriptedAlerts::Kind::runModal);
  // The alert has no parent because the session window, though built, is not on screen.
  EXPECT_EQ(records[0].window.data(), nullptr);  // no session window yet: alone
  EXPECT_EQ(records[0].alert.messageText, "Halvane");
  EXPECT_EQ(records[0].alert.informativeText,
            "You have exceeded the number of attempts for this session. Please try again after "
            "2 minutes");
  EXPECT_EQ(records[0].alert.buttons, std::vector<std::string>{"Ok"});
  EXPECT_NE(report("2"), nullptr);
  // The process still ends with status 0: a refusal is reported to the user and to the launcher
  // and is not treated as a crash.
  EXPECT_EQ(exitStatus, 0);
}

TEST_F(SetupAlertsTest, RefusedLoginIsToldOnTheSessionWindow) {
  start();
  HLVSessionWindow* window = state().hlvWindow();
  // Showing the window first is the difference from the test before: the alert is now tied to it.
  window->show();
  // Result 3 ends the set-up at the first refusal, unlike result 1, which allows further attempts.
  refuse(3, "typed1");
  mainQueue->runPending();
  const auto records = alerts->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].window.data(), window);
  EXPECT_EQ(records[0].alert.messageText, "Halvane");
  EXPECT_EQ(records[0].alert.informativeText, "Invalid username or password");
  EXPECT_NE(report("2"), nullptr);
  EXPECT_EQ(exitStatus, 0);
  window->hide();
}

TEST_F(CommandsTest, HelpOpensTheConfiguredPage) {
  halvane::test::ScopedEnv help{"HALVANE_HELP_URL", "https://help.example.test/viewer"};
  start();
  commands->perform("showHelp:");
  // The page comes from the environment, which is read when the command runs; the built-in one is
  // not opened in addition.
  EXPECT_EQ(workspace->openedURLs, (std::vector<std::string>{"https://help.example.test/viewer"}));
}

// ---------------------------------------------------------------------------------------
// At the fake host, over the direct LAN link made by the real start-up

// An address of this test's own: the LAN link always goes to port 5970.
const std::string kHostAddress = halvane::test::testLoopback(163);

TEST_F(CommandsTest, CommandsReachTheHostInOrder) {
  auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  // The LAN choice is on, and the external address equals the public one in the launch record
  // below; the start-up then takes the direct link to the fake host.
  prefs.setEnablingLANCheckBoxState(1);
  prefs.setExternalIp("198.51.100.63");
  halvane::test::FakeHost host(halvane::test::FakeHostScript{});  // Mac host 8.25, key "secret"
  // The host has to be listening before the launch, since the start thread connects as soon as its
  // wait is over.
  ASSERT_TRUE(host.listen(kHostAddress, 5970)) << host.error();

  delegate =
      std::make_unique<HLVVAppDelegate>(encode(record({{"host_key", "secret"},
                                                       {"host_ip", kHostAddress},
                                                       {"host_publicip", "198.51.100.63:7000"}})));
  commands = std::make_shared<RecordingCommands>(*delegate);
  HLVFeatureServices::setShared(commands);
  delegate->applicationDidFinishLaunching();
  // The same wait as in start, but without its in-memory link: here the start-up makes the
  // connection itself.
  ASSERT_TRUE(clock->waitForSleepers(1, 60000));
  clock->advance(std::chrono::seconds(1));
  delegate->joinStartThread();
  // The main queue has to be served while waiting, because the session posts work to it and would
  // not get on otherwise. The loop gives up after 24000 rounds and returns the condition's last
  // value.
  auto serveMainUntil = [&](const std::function<bool()>& pred) {
    for (int i = 0; i < 24000 && !pred(); ++i)
      mainQueue->runPendingFor(5);
    return pred();
  };
  // Both ends must be ready: the host reports its set-up done, and the viewer counts the session
  // as alive, without which every command would be refused.
  ASSERT_TRUE(serveMainUntil([&] {
    const auto c = host.connections();
    return !c.empty() && c[0].setupDone && delegate->connectionManager()->isNeedSessionAlive();
  }));
  mainQueue->runPending();

  // Session start-up may have set a quality already: start from faster speed.
  commands->setQualityMenuState(false, false, true);
  // The health command appears twice, opening and closing its window, and so accounts for the two
  // 250s at the end of the wanted list.
  const char* actions[] = {"doLockNow:",
                           "sendCtrlAltDel:",
                           "leaveNote:",
                           "betterQualitySelected:",
                           "sendShutDownMessage:",
                           "doBlankHostScreen:",
                           "showRemoteCurosr:",
                           "blockRemoteInput:",
                           "remoteSystemInfoClicked:",
                           "remoteSystemInfoClicked:"};
  for (const char* action : actions)
    commands->perform(action, commands->item(action));
  commands->perform("startChat:");

  // Each command's message, by its first byte, in the order the commands ran; the chat
  // start (11) comes from the manager's own queue and is only checked to arrive.
  const std::vector<int> wanted = {81, 80, 113, 30, 121, 9, 127, 128, 250, 250};
  // The host logs its inputs as JSON text. Parsing without exceptions turns a line that is no JSON
  // into a discarded value, which the object test skips; lines without a whole number in "byte"
  // are ignored too.
  auto firstBytes = [](const halvane::test::HostConnectionLog& c) {
    std::vector<int> bytes;
    for (const auto& text : c.inputs) {
      const auto j = nlohmann::json::parse(text, nullptr, false);
      if (j.is_object() && j.contains("byte") && j["byte"].is_number_integer())
        bytes.push_back(j["byte"].get<int>());
    }
    return bytes;
  };
  // Matches the wanted bytes as a subsequence: other traffic may stand between them, but their
  // order must hold. Byte 11 may come anywhere, as long as it is there at least once.
  auto inOrder = [&](const std::vector<int>& got) {
    std::size_t at = 0;
    for (int b : got) {
      if (at < wanted.size() && b == wanted[at])
        ++at;
    }
    return at == wanted.size() && std::count(got.begin(), got.end(), 11) >= 1;
  };
  // Waits on the host's side, since a message that was queued here has arrived only once the host
  // has logged it.
  EXPECT_TRUE(host.waitUntil([&](const std::vector<halvane::test::HostConnectionLog>& c) {
    return !c.empty() && inOrder(firstBytes(c[0]));
  })) << "the host's log: "
      << [&] {
           std::string all;
           const auto connections = host.connections();
           for (const auto& text : connections[0].inputs)
             all += text + "\n";
           return all;
         }();
  // The session ends while the host still holds the link, so that no session thread is
  // left in the pause that follows a lost link.
  finishStartThread();
  delegate.reset();
}

// ---------------------------------------------------------------------------------------
// Sound: the toolbar's sound button and the mute and remote-sound items

// The first press turns the host's sound on and starts the channel; until sound has played
// a press only flips the button; then presses mute (1) and unmute (0, flushing first). Every
// press tells every toolbar the new state.
TEST_F(CommandsTest, SoundButtonStartsThenMutesAndUnmutes) {
  start();
  // The sound preference is what allows the mute command, which the second half of the test
  // performs from the menu.
  setSoundPreference(1);
  HLVToolBar* bar = commands->toolBar();
  ASSERT_NE(bar, nullptr);
  std::vector<bool> states;
  // The observer writes to a local vector, so it is removed before the test ends. A notification
  // without the status value counts as off.
  const auto observer = platform::notify::LocalCenter::shared().addObserver(
      "changedWindowToolbarElementState", [&](const platform::notify::Notification& note) {
        const auto* v = note.userInfo.find("soundButtonStatus");
        states.push_back(v && v->boolValue());
      });
  QAction* mute = commands->item("doMuteUnMute:");
  ASSERT_NE(mute, nullptr);
  EXPECT_EQ(bar->soundButtonImage(), "disable-sound");

  // sent returns everything since the start, so the bytes expected so far are kept here and each
  // press adds its own.
  Bytes before;
  auto press = [&](const char* name, int trigger, const Bytes& bytes,
                   const std::vector<std::string>& calls, const char* image, const char* tip,
                   int tag) {
    SCOPED_TRACE(name);
    // Sets whether sound has played by the time of this press; with 0 the button has nothing to
    // mute.
    commands->trigger = trigger;
    commands->calls.clear();
    bar->soundButton()->click();
    Bytes expected = before;
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(sent(), expected);
    before = expected;
    EXPECT_EQ(commands->calls, calls);
    // The image names the state and the tip names the next action: "enable-sound" means sound is
    // on, and its tip reads "Disable Sound".
    EXPECT_EQ(bar->soundButtonImage(), image);
    EXPECT_EQ(bar->soundButton()->toolTip().toStdString(), tip);
    EXPECT_EQ(delegate->toolBarSoundButtonStatus(), std::string(image) == "enable-sound");
    EXPECT_EQ(mute->data().toInt(), tag);
    // The mute item carries 1 and a tick while the host is muted, and 0 without a tick otherwise.
    EXPECT_EQ(mute->isChecked(), tag == 1);
  };
  // The first press sends '1' and starts the channel. Its tag stays 0, because nothing has been
  // muted.
  press("first press: sound on, channel started", 0, {0x42, '1'}, {"enableSound"}, "enable-sound",
        "Disable Sound", 0);
  press("no sound yet: only the button", 0, {}, {}, "disable-sound", "Enable Sound", 0);
  // The press before left the button off without telling the host. With sound played in the
  // meantime, this press counts as unmuting: old audio is flushed and '1' is sent.
  press("sound has played, button off: unmute after a flush", 1, {0x42, '1'}, {"flushAudioData"},
        "enable-sound", "Disable Sound", 0);
  press("mute", 1, {0x42, '0'}, {}, "disable-sound", "Enable Sound", 1);
  press("unmute", 1, {0x42, '1'}, {"flushAudioData"}, "enable-sound", "Disable Sound", 0);
  // Five presses give five notifications, one of them from the press that sent nothing: the
  // toolbars follow the button, not the host.
  EXPECT_EQ(states, (std::vector<bool>{true, false, true, false, true}));

  // The menu item mutes and unmutes the same way.
  commands->calls.clear();
  commands->perform("doMuteUnMute:", mute);
  commands->perform("doMuteUnMute:", mute);
  before.insert(before.end(), {0x42, '0', 0x42, '1'});
  EXPECT_EQ(sent(), before);
  // Muting flushes nothing and unmuting flushes once, so two commands leave a single call.
  EXPECT_EQ(commands->calls, (std::vector<std::string>{"flushAudioData"}));
  EXPECT_FALSE(mute->isChecked());
  platform::notify::LocalCenter::shared().removeObserver(observer);
}

// A lost link releases the player and clears the sound trigger: the button shows sound off,
// so the first press after the reconnection turns the host's sound on again.
TEST_F(CommandsTest, AfterAReconnectionTheFirstPressTurnsSoundOnAgain) {
  start();
  setSoundPreference(1);
  HLVToolBar* bar = commands->toolBar();
  ASSERT_NE(bar, nullptr);
  bar->soundButton()->click();
  // Marks the session as having played sound, the state in which a press would mute and not start
  // the channel.
  commands->trigger = 1;  // sound played
  ASSERT_EQ(bar->soundButtonImage(), "enable-sound");
  ASSERT_TRUE(delegate->toolBarSoundButtonStatus());

  // Reached through the shared services, as the engine does on a lost link. It puts image, tip and
  // the delegate's status back to off together, so a toolbar made later agrees.
  HLVFeatureServices::shared().refreshSoundButtonImage();
  commands->trigger = 0;  // the teardown cleared it
  EXPECT_EQ(bar->soundButtonImage(), "disable-sound");
  EXPECT_EQ(bar->soundButton()->toolTip().toStdString(), "Enable Sound");
  EXPECT_FALSE(delegate->toolBarSoundButtonStatus()) << "every toolbar follows";

  // What was sent before the reconnection is set aside, so the comparison shows the new press
  // alone: '1' again, and enableSound in place of a mute.
  const Bytes before = sent();
  commands->calls.clear();
  bar->soundButton()->click();
  Bytes expected = before;
  expected.insert(expected.end(), {0x42, '1'});
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(commands->calls, std::vector<std::string>{"enableSound"});
  EXPECT_EQ(bar->soundButtonImage(), "enable-sound");
}

// While the relay opens the sound channel the engine holds the button, then gives it back:
// a held button sends nothing and does not flip.
TEST_F(CommandsTest, SoundButtonIsHeldAndGivenBackThroughTheFeatureServices) {
  start();
  setSoundPreference(1);
  // Used through the base interface, since that is how the engine holds and releases the button.
  HLVFeatureServices& features = *commands;
  QToolButton* button = commands->toolBar()->soundButton();
  features.enableSoundButton(false);
  EXPECT_FALSE(button->isEnabled());
  // Qt ignores click on a disabled button, so neither the image nor the host's state moves.
  button->click();
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(commands->calls.empty());
  EXPECT_EQ(commands->toolBar()->soundButtonImage(), "disable-sound");
  features.enableSoundButton(true);
  EXPECT_TRUE(button->isEnabled());
  button->click();
  EXPECT_EQ(sent(), (Bytes{0x42, '1'}));
  EXPECT_EQ(commands->calls, (std::vector<std::string>{"enableSound"}));
}

// With the session down the button still flips but nothing reaches the host.
TEST_F(CommandsTest, SoundButtonSendsNothingWithTheSessionDown) {
  start();
  manager().setIsNeedSessionAlive(false);
  // Sound counts as played, so with the session up the two clicks would unmute and mute. Their
  // silence is due to the session alone, and the audio is not flushed either.
  commands->trigger = 1;
  commands->toolBar()->soundButton()->click();
  commands->toolBar()->soundButton()->click();
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(commands->calls.empty());
}

// "Enable Remote Sound": the host starts its sound server (message 62), then the outside
// player starts with four arguments and the token on its standard input; the player's
// state retitles the item; "Disable Remote Sound" tells the player to quit.
TEST_F(CommandsTest, RemoteSoundStartsAndStopsTheOutsidePlayer) {
  start();
  state().setViewerToken("TOKEN-1");
  state().setBestProxy("relay.example.test");
  state().setProxyTopic("topic-9");
  QAction* item = commands->item("EnableRemoteSound:");
  ASSERT_NE(item, nullptr);
  commands->perform("EnableRemoteSound:", item);
  EXPECT_TRUE(delegate->isEnabledSound());
  // The message is sent by a thread that the command starts, so the test polls in real time, at
  // most 2000 rounds of 2 ms, before it joins that thread.
  for (int i = 0; i < 2000 && sent().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  sound::shutdownSessionSound();  // joins the starter: the launch is done
  EXPECT_EQ(sent(), (Bytes{0x3E, 0x3E, 0x3E, 0x00, 0x00}));  // message 62
  ASSERT_EQ(workspace->launches.size(), 1u);
  const auto& launch = workspace->launches[0];
  EXPECT_EQ(launch.macPath, sound::kSoundPlayerPath);
  // Relay, topic and the closing "-" are checked by position; the third argument is counted but
  // not compared.
  ASSERT_EQ(launch.args.size(), 4u);
  EXPECT_EQ(launch.args[0], "relay.example.test");
  EXPECT_EQ(launch.args[1], "topic-9");
  EXPECT_EQ(launch.args[3], "-");
  // The token is handed over on standard input with a newline after it and does not appear among
  // the checked arguments.
  EXPECT_EQ(launch.stdinData.value_or(""), "TOKEN-1\n");
  // Starting the player does not retitle the item; that waits for the player's own report, posted
  // below.
  EXPECT_EQ(item->text().toStdString(), "Enable Remote Sound");

  auto info = PropertyList::dict();
  info.set("soundPlayerState", true);
  center->post("HLVSoundPlayerStartState", "", info);
  // The report is handled on the main thread, so the title changes only after its queue has run.
  mainQueue->runPending();
  EXPECT_EQ(item->text().toStdString(), "Disable Remote Sound");

  commands->perform("EnableRemoteSound:", item);
  EXPECT_FALSE(delegate->isEnabledSound());
  // Switching off retitles the item at once, without a report from the player, and the last
  // notification posted is the one that tells it to quit.
  EXPECT_EQ(item->text().toStdString(), "Enable Remote Sound");
  const auto posted = center->posted();
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back().name, "kHLVSoundPlayerQuit");
}


// ---------------------------------------------------------------------------------------
// Monitors: switching, split windows, resolutions

// A Mac host with three monitors side by side, the middle one the main one (negative
// origin), as the extended set-up and the layout message give them.
const std::vector<std::string> kLayout = {"-1920*0*1920*1080", "0*0*1920*1080",
                                          "1920*0*1920*1080", "Left", "Centre", "Right"};
// The total 5760 is three widths of 1920. From the fourth text on there is one entry per monitor,
// holding its modes separated by commas; the last number of each mode is the monitor's, so monitor
// 1 has two modes and the others one each.
const std::vector<std::string> kMonitorText = {
    "3", "0", "5760*1080", "1920*1080*12*1,1280*720*3*1", "1920*1080*12*2", "1920*1080*12*3"};

class MonitorsTest : public CommandsTest {
 protected:
  void TearDown() override {
    // Work still in the controller's queue is finished before the shared objects are reset. The
    // main queue runs both before and after the base tear-down, because monitor windows are
    // released there and the tear-down may add to it.
    monitors::HLVMutliMonitorController::shared().drainQueue();
    monitors::HLVMutliMonitorController::shared().resetForTests();
    monitors::HLVViewerResolutionHandler::shared().resetForTests();
    platform::ui::Screens::setScreensForTests(std::nullopt);
    mainQueue->runPending();
    CommandsTest::TearDown();
    mainQueue->runPending();
  }

  // Three monitors, all shown in the session window (current monitor 0), the layout known.
  void threeMonitors(bool overlaySeen = true) {
    const std::string prefPath = delegate->viewerPreferencePath();
    // Rewriting the file drops what an earlier row saved, so whether the hint was seen depends on
    // this call's argument alone.
    ASSERT_TRUE(PlistFile(prefPath, 0600).write(PropertyList::dict()));
    HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref().setShouldShowShortcutOverlay(
        overlaySeen);
    manager().setNumberOfMonitors(3);
    // 0 stands for all monitors in one picture; 1 to 3 name a single monitor.
    manager().setCurrentMonitor(0);
    commands->setHostMonitorIntoStruct(3, true, manager().isSupportForSplitView());
    commands->setHostDimensionIntoStructNew(kMonitorText[3]);
    commands->setExtendedSize(5760, 1080);
    commands->setMultiMonitorNumberOfMonitors(3);
    commands->setResolutionArray(kMonitorText);
    commands->setDimensionArray(kLayout);
    // The menus are built last, from the count, modes and layout stored by the calls above; built
    // earlier they would lack the entries.
    commands->addSubMenuForMonitors();
    commands->addSubMenuFor();
  }

  QMenu* monitorsMenu() { return commands->monitors().monitorsMenu(); }
  QAction* monitorItem(const std::string& title) {
    for (QAction* a : monitorsMenu()->actions()) {
      if (a->text().toStdString() == title)
        return a;
    }
    return nullptr;
  }
  std::vector<std::string> ticked(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) {
      if (a->isChecked())
        out.push_back(a->text().toStdString());
    }
    return out;
  }
  std::string buttonImage() { return commands->drawer()->button(604)->image(); }
  // Runs the main queue until pred holds (the split start's worker waits for it).
  bool pumpUntil(const std::function<bool()>& pred) {
    // Serves the main queue between looks at the condition, for up to 6000 rounds, and looks once
    // more at the end. A plain wait would block the very work the worker is waiting for.
    for (int i = 0; i < 6000; ++i) {
      if (pred())
        return true;
      mainQueue->runPendingFor(10);
    }
    return pred();
  }
  bool splitStarted() {
    auto& c = monitors::HLVMutliMonitorController::shared();
    return pumpUntil([&] {
      const auto list = c.snapshot();
      // The first record has no window of its own, since the session window shows monitor 1; the
      // start is complete when the other two have theirs. A new snapshot is taken at each look
      // because the list may be replaced.
      return list->size() == 3 && (*list)[1]->windowUI() && (*list)[2]->windowUI();
    });
  }
};

TEST_F(MonitorsTest, MenusListTheMonitorsAndResolutions) {
  start();
  threeMonitors();
  std::vector<std::string> titles;
  for (QAction* a : monitorsMenu()->actions())
    titles.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_EQ(titles, (std::vector<std::string>{"Monitor1", "Monitor2", "Monitor3", "-",
                                              "All Monitors (One Window)",
                                              "All Monitors (Multiple Windows)"}));
  // Three monitors and the two ways of showing them all; the separator in the menu has no entry
  // here.
  EXPECT_EQ(commands->monitorArray().size(), 5u);

  state().setCurrentWidth(1920);
  state().setCurrentHeight(1080);
  // The resolutions menu is built again, since the tick and the bold type are set from the current
  // size at that moment.
  commands->addSubMenuFor();
  QMenu* resolutions = commands->monitors().resolutionsMenu();
  ASSERT_EQ(resolutions->actions().size(), 2);
  QAction* current = resolutions->actions()[0];
  // The record "1920*1080*12*1" shows as its first two numbers with a space in front. The choice
  // test further down turns such a title back into its record.
  EXPECT_EQ(current->text(), QStringLiteral(" 1920 X 1080"));
  EXPECT_TRUE(current->isChecked());
  EXPECT_TRUE(current->font().bold());
  EXPECT_EQ(resolutions->actions()[1]->text(), QStringLiteral(" 1280 X 720"));
  EXPECT_FALSE(resolutions->actions()[1]->isChecked());
  EXPECT_EQ(resolutions->title(), QStringLiteral("Screen Resolution"));
  EXPECT_EQ(monitorsMenu()->title(), QStringLiteral("Monitors"));
}

struct SwitchCase {
  const char* name;
  std::function<void(MonitorsTest&)> setup;
  const char* choice;  // a Monitors menu item, or "quick" for the quick-switch button
  Bytes bytes;
  // The delegate's value after the choice: 9999 for separate windows, 0 for one.
  int split;
  int monitorcounter;  // -1: unchanged
  const char* image;  // the monitor button's image afterwards
  std::vector<std::string> ticks;  // once the host's answer was handled (changeMonitorSelection)
};

class MonitorSwitchTest : public MonitorsTest {
 public:
  HLVViewerConnectionManager& mgr() { return manager(); }
  RecordingCommands& cmds() { return *commands; }
};

std::vector<SwitchCase> switchCases() {
  auto monitor1 = [](MonitorsTest& t) { static_cast<MonitorSwitchTest&>(t).mgr().setCurrentMonitor(1); };
  // A switch is seven bytes with the monitor's number in the fifth and seventh. Asking for all
  // monitors sends 0 there and adds 0x14 for the layout. The counter moves to the monitor after
  // the chosen one, so Monitor2 leaves 3, and split mode sets it to 1.
  return {
      {"Monitor2 from monitor 1", monitor1, "Monitor2", {0x0A, 0x0A, 0, 0, 2, 0, 2}, 0, 3,
       "arrow-monitor2", {"Monitor2"}},
      {"Monitor3 from all monitors", {}, "Monitor3", {0x0A, 0x0A, 0, 0, 3, 0, 3}, 0, 4,
       "arrow-monitor3", {"Monitor3"}},
      {"one window from monitor 1 asks for the layout too", monitor1,
       "All Monitors (One Window)", {0x0A, 0x0A, 0, 0, 0, 0, 0, 0x14}, 0, -1, "monitor1",
       {"All Monitors (One Window)"}},
      {"multiple windows from monitor 1 waits for the layout", monitor1,
       "All Monitors (Multiple Windows)", {0x0A, 0x0A, 0, 0, 0, 0, 0, 0x14}, 9999, 1,
       "monitor1", {"All Monitors (Multiple Windows)"}},
      {"the ticked item sends nothing",
       [](MonitorsTest& t) {
         // Making monitor 2 current and refreshing the selection ticks its item; choosing a ticked
         // item must then send nothing.
         static_cast<MonitorSwitchTest&>(t).mgr().setCurrentMonitor(2);
         static_cast<MonitorSwitchTest&>(t).cmds().changeMonitorSelection();
       },
       "Monitor2", {}, 0, -1, "arrow-monitor2", {"Monitor2"}},
      {"nothing while the session is down",
       [](MonitorsTest& t) { static_cast<MonitorSwitchTest&>(t).mgr().setIsNeedSessionAlive(false); },
       "Monitor2", {}, 0, -1, "monitor1", {"All Monitors (One Window)"}},
      // The rows before left the counter at 1.
      {"quick switch goes to the counter's monitor", monitor1, "quick",
       {0x0A, 0x0A, 0, 0, 1, 0, 1}, 0, 2, "arrow-monitor1", {"Monitor1"}},
  };
}

TEST_F(MonitorSwitchTest, EachChoiceSendsItsSwitch) {
  start();
  for (const auto& c : switchCases()) {
    SCOPED_TRACE(c.name);
    link = std::make_shared<HLVBufferSocketReader>(Bytes{});
    manager().setReadNWriter(link);
    baseline();
    // Sets the current monitor to 0, so a row that starts from monitor 1 changes it afterwards in
    // its own set-up.
    threeMonitors();
    commands->drawer()->button(604)->setImage("monitor1");
    if (c.setup)
      c.setup(*this);
    // Read after the set-up and before the choice, for rows that expect the counter to stay as it
    // is. It is not reset between rows, which the quick-switch row relies on.
    const int counterBefore = commands->monitors().monitorcounter();
    if (std::string(c.choice) == "quick") {
      commands->perform("quickSwitchingMonitors");
    } else {
      QAction* item = monitorItem(c.choice);
      ASSERT_NE(item, nullptr);
      item->trigger();
    }
    EXPECT_EQ(sent(), c.bytes);
    EXPECT_EQ(delegate->splitScreenSelected(), c.split);
    if (c.monitorcounter < 0)
      EXPECT_EQ(commands->monitors().monitorcounter(), counterBefore);
    else
      EXPECT_EQ(commands->monitors().monitorcounter(), c.monitorcounter);
    // One row took the session down; it is brought up again before the selection is refreshed.
    manager().setIsNeedSessionAlive(true);
    // Stands for the host's answer having arrived: ticks and button image are brought into line
    // with the current monitor, and so must not have moved to a monitor that was never switched
    // to.
    commands->changeMonitorSelection();
    EXPECT_EQ(ticked(monitorsMenu()), c.ticks);
    EXPECT_EQ(buttonImage(), c.image);
    delegate->setSplitScreenSelected(0);
  }
}

TEST_F(MonitorSwitchTest, ResolutionChoiceSendsItsTextAndRefusesLongOnes) {
  start();
  threeMonitors();
  manager().setCurrentMonitor(1);
  QMenu* resolutions = commands->monitors().resolutionsMenu();
  ASSERT_EQ(resolutions->actions().size(), 2);
  resolutions->actions()[1]->trigger();
  const std::string text = "1280*720*3*1";
  // The text has 12 characters, so the fifth byte is 12. With nine bytes of header the whole
  // request is 21 long.
  Bytes expected = {0xC8, 0, 0, 0, static_cast<std::uint8_t>(text.size()), 0xC8, 0, 0, 0};
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(sent(), expected);
  EXPECT_EQ(*delegate->connectionInfo().find("Primary")->asString(), "1280 X 720");

  // A mode whose request would not fit the host's 19 characters is refused, not cut.
  commands->setHostDimensionIntoStructNew("12800*72000*300000*1");
  // The record "12800*72000*300000*1" is 20 characters, one more than fits. The method returns
  // false and the bytes on the link stay as they were.
  EXPECT_FALSE(commands->monitors().setResolutionFromMenuWithString("12800 X 72000", 1));
  EXPECT_EQ(sent(), expected);
  // A text no record has sends nothing.
  EXPECT_FALSE(commands->monitors().setResolutionFromMenuWithString("1 X 1", 1));
}

// With three monitors the whole desktop arrives in one picture: the session window shows
// monitor 1 and each other monitor opens a window of its own with the toolbar.
TEST_F(MonitorSwitchTest, MultipleWindowsOpenOnePerMonitorAndCloseAgain) {
  start();
  // One screen of 6000 x 1400, of which 1360 lines are free for windows, leaves room for three
  // monitors of 1920 side by side.
  platform::ui::Screens::setScreensForTests(std::vector<platform::ui::ScreenInfo>{
      {{0, 0, 6000, 1400}, {0, 0, 6000, 1360}}});
  threeMonitors();
  state().setConnectedHostName("Studio");
  monitorItem("All Monitors (Multiple Windows)")->trigger();
  EXPECT_EQ(delegate->splitScreenSelected(), 9999);
  ASSERT_TRUE(splitStarted());
  // All three monitors were showing already, so the picture holds everything; split mode from a
  // single monitor would have to ask the host for it.
  EXPECT_EQ(sent(), Bytes{});  // the picture is already there: nothing to ask
  // Nothing is awaited from the host: the pictures go on to the windows.
  EXPECT_FALSE(commands->isMonitorSwitchedFromMultipleMonitorSupport());
  auto list = monitors::HLVMutliMonitorController::shared().snapshot();
  EXPECT_EQ((*list)[0]->windowUI(), nullptr);
  // The layout's x values are -1920, 0 and 1920. They are moved right by 1920 so that the leftmost
  // is 0, which makes them offsets into the one picture: 0, 1920 and 3840.
  EXPECT_EQ((*list)[0]->boundInfo().x, 0);
  EXPECT_EQ((*list)[1]->boundInfo().x, 1920);
  EXPECT_EQ((*list)[2]->boundInfo().x, 3840);
  HLVDualWindowVC* second = (*list)[1]->windowUI();
  // A title is made of the host's name, the monitor's number counted from 1, and the name from the
  // layout.
  EXPECT_EQ(second->windowTitle(), QStringLiteral("Studio - Monitor 2 - Centre"));
  EXPECT_EQ((*list)[2]->windowUI()->windowTitle(), QStringLiteral("Studio - Monitor 3 - Right"));
  // The session window's toolbar and one for each of the two monitor windows.
  EXPECT_EQ(commands->allToolBars().size(), 3u);
  EXPECT_EQ(manager().currentMonitor(), 1);
  EXPECT_TRUE(manager().isSplitScreenEnabled());
  ASSERT_TRUE(pumpUntil([&] { return second->isVisible(); }));
  EXPECT_EQ(ticked(monitorsMenu()), std::vector<std::string>{"All Monitors (Multiple Windows)"});

  // A picture smaller than the layout says: each crop is held inside it, and a monitor that
  // lies wholly outside gets nothing.
  auto small = platform::media::Picture::create(2000, 100);  // monitor 2 starts at 1920
  ASSERT_TRUE(small);
  commands->drawImageBufferOnWindows(small);
  // Of 2000 columns, monitor 2 starts at 1920 and still gets the last 80. Monitor 3 starts at
  // 3840, beyond the picture, so its surface receives no frame.
  EXPECT_TRUE(second->displayLayer().surface()->hasPendingFrame());
  EXPECT_FALSE((*list)[2]->windowUI()->displayLayer().surface()->hasPendingFrame());
  EXPECT_EQ(commands->monitors().monitorcounter(), 1);

  // Leaving split mode for one window takes the windows away and asks the host nothing.
  monitorItem("All Monitors (One Window)")->trigger();
  // The windows go by way of the main queue, so the test serves it until the second one has
  // disappeared.
  ASSERT_TRUE(pumpUntil([&] { return !second->isVisible(); }));
  EXPECT_EQ(delegate->splitScreenSelected(), 0);
  EXPECT_EQ(manager().currentMonitor(), 0);
  EXPECT_EQ(sent(), Bytes{});
  EXPECT_EQ(ticked(monitorsMenu()), std::vector<std::string>{"All Monitors (One Window)"});
  // The arrangement was saved on the way out: the session window and both monitor windows.
  const auto saved = monitors::HLVSaveCoordinates::previousCoordinatesForMachine("MID-1");
  ASSERT_TRUE(saved.has_value());
  // Three entries: the session window's place is saved along with the two monitor windows'.
  EXPECT_EQ(saved->size(), 3u);
}

// A thread that sizes a monitor window holds that monitor's record while the reader
// rebuilds the list from a new layout: the record and its window stay until it lets go,
// and then go on the main thread.
TEST_F(MonitorSwitchTest, AHeldMonitorRecordOutlivesARebuild) {
  start();
  platform::ui::Screens::setScreensForTests(std::vector<platform::ui::ScreenInfo>{
      {{0, 0, 6000, 1400}, {0, 0, 6000, 1360}}});
  threeMonitors();
  monitorItem("All Monitors (Multiple Windows)")->trigger();
  ASSERT_TRUE(splitStarted());

  std::shared_ptr<HLVContainerWindowLink> held;
  // Fetched on another thread, as a thread sizing the window would do; the shared pointer is what
  // keeps the record alive through the rebuild.
  std::thread([&] { held = commands->containerWindowForMonitor(2); }).join();
  ASSERT_TRUE(held);
  // A QPointer turns null when its widget is deleted, so it shows when the window really goes,
  // without keeping it alive.
  QPointer<HLVDualWindowVC> window(held->windowUI());
  ASSERT_TRUE(window);
  std::thread([] {
    // The same layout is parsed again, yet the list gets new records, so a pointer held from
    // before no longer equals the one in the list.
    monitors::HLVMutliMonitorController::shared().parseScreenInfo(kLayout, 3);
  }).join();
  mainQueue->runPending();
  EXPECT_NE(commands->containerWindowForMonitor(2), held) << "the rebuild made new records";
  EXPECT_EQ(held->deviceName(), "Centre");
  // The old record keeps its own name and offset, so its holder can go on working with a
  // consistent set of values.
  EXPECT_EQ(held->boundInfo().x, 1920);
  EXPECT_TRUE(window);

  std::thread([&] { held.reset(); }).join();
  // The last reference was dropped on another thread, but the window still exists: its deletion is
  // posted to the main queue, since Qt widgets must be destroyed on the GUI thread.
  EXPECT_TRUE(window) << "a record leaves on the main thread, which owns its window";
  mainQueue->runPending();
  EXPECT_FALSE(window);
}

// The host names itself and its monitors (message 20): every title shows those names as
// written. Markup neither styles the title nor makes the GUI thread read a file it names.
TEST_F(MonitorSwitchTest, HostAndMonitorNamesShowAsWritten) {
  halvane::test::FifoWatch watch;
  // The watched file is a named pipe, so an attempt to load the image named in a title would show
  // as the pipe being opened.
  ASSERT_TRUE(watch.made());
  const std::string& fifo = watch.path();
  // One name with styling and two with an image, once by path and once as a file URL, as rich text
  // would accept both.
  const std::string names[] = {"<b>x</b>", "<img src=\"" + fifo + "\">",
                               "<img src=\"file://" + fifo + "\">"};
  start();
  platform::ui::Screens::setScreensForTests(std::vector<platform::ui::ScreenInfo>{
      {{0, 0, 6000, 1400}, {0, 0, 6000, 1360}}});
  // The session window's toolbar, as the window sizer titles it.
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    commands->setTitleString(name);
    QLabel* title = commands->toolBar()->titleField();
    title->adjustSize();  // lays the text out, as showing it does
    // Painting into a pixmap forces the drawing a visible title would get, so an image would be
    // loaded by now if the text were taken as markup.
    title->grab();
    EXPECT_EQ(title->text(), QString::fromStdString(name));
    // Plain text must be set explicitly, because a QLabel otherwise guesses the format from the
    // text and would take these names for markup.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->accessibleDescription(), title->text());
    EXPECT_FALSE(watch.opened());
  }
  // Split mode: every monitor window's toolbar names the host and the host's monitor.
  const std::string& name = names[1];
  state().setConnectedHostName(name);
  threeMonitors();
  // The positions stay as they are and just the three monitor names are replaced, so split mode
  // lays out its windows as usual.
  commands->setDimensionArray({kLayout[0], kLayout[1], kLayout[2], name, name, name});
  monitorItem("All Monitors (Multiple Windows)")->trigger();
  ASSERT_TRUE(splitStarted());
  const auto bars = commands->allToolBars();
  ASSERT_EQ(bars.size(), 3u);
  const QString host = QString::fromStdString(name);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(bars[i]);
    QLabel* title = bars[i]->titleField();
    title->adjustSize();
    title->grab();
    // Only the beginning is compared, since the monitor's number and name may follow the host's
    // name.
    EXPECT_TRUE(title->text().startsWith(host)) << title->text().toStdString();
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
  }
  EXPECT_FALSE(watch.opened());
}

TEST_F(MonitorSwitchTest, QuickSwitchInSplitModeClosesTheWindows) {
  start();
  threeMonitors();
  monitorItem("All Monitors (Multiple Windows)")->trigger();
  ASSERT_TRUE(splitStarted());
  HLVDualWindowVC* second = (*monitors::HLVMutliMonitorController::shared().snapshot())[1]->windowUI();
  ASSERT_TRUE(pumpUntil([&] { return second->isVisible(); }));
  // Split mode left the counter at 1, so the quick switch goes to monitor 1 and closes the extra
  // windows on the way.
  commands->perform("quickSwitchingMonitors");
  ASSERT_TRUE(pumpUntil([&] { return !second->isVisible(); }));
  EXPECT_EQ(delegate->splitScreenSelected(), 0);
  EXPECT_FALSE(manager().isSplitScreenEnabled());
  // Unlike going back to one window, this changes the picture the host must send, so the switch to
  // monitor 1 does go out.
  EXPECT_EQ(sent(), (Bytes{0x0A, 0x0A, 0, 0, 1, 0, 1}));
}

TEST_F(MonitorSwitchTest, SplitModeBeforeAnyLayoutLeavesTheWindow) {
  start();
  threeMonitors();
  // An empty layout is the state before the host has described its monitors: there is nothing from
  // which to place a window.
  commands->setDimensionArray({});
  HLVSessionWindow* window = state().hlvWindow();
  const QRect before = window->geometry();
  monitorItem("All Monitors (Multiple Windows)")->trigger();
  // Waits for the worker that begins split mode; its result still has to come back over the main
  // queue, hence the pumping that follows.
  commands->monitors().drainSplitStart();
  // The choice was set to 9999 when the item was triggered and has to fall back to 0 once the
  // worker finds no layout.
  ASSERT_TRUE(pumpUntil([&] { return delegate->splitScreenSelected() == 0; }));
  mainQueue->runPending();
  EXPECT_EQ(window->geometry(), before);
  EXPECT_FALSE(manager().isSplitScreenEnabled());
  // The flag must not stay up, or the session would go on waiting for a picture that was not asked
  // for.
  EXPECT_FALSE(commands->isMonitorSwitchedFromMultipleMonitorSupport());
  EXPECT_TRUE(monitors::HLVMutliMonitorController::shared().snapshot()->empty());
  EXPECT_EQ(sent(), Bytes{});
}

// The first menu switch shows the hint first and switches when it goes (4 s); later
// switches are at once. The hint is the blurred view over the session view.
TEST_F(MonitorSwitchTest, HintOverlayComesBeforeTheFirstSwitch) {
  start();
  threeMonitors(/*overlaySeen=*/false);
  manager().setCurrentMonitor(1);
  QWidget* view = state().hlvView();
  ASSERT_NE(view, nullptr);
  // The view is given a known size, because the hint's position is worked out from it.
  view->resize(800, 600);
  monitorItem("Monitor2")->trigger();
  ASSERT_TRUE(commands->monitors().overlayShown());
  HLVShortcutOverlay* overlay = commands->monitors().overlay();
  auto* blurred = qobject_cast<HLVBlurredView*>(overlay);
  ASSERT_NE(blurred, nullptr);
  EXPECT_EQ(blurred->parentWidget(), view);
  // Its 400 columns are centred: (800 - 400) / 2 gives 200 on each side.
  EXPECT_EQ(blurred->geometry(), QRect(200, 90, 400, 140));  // in a view of 800 x 600
  EXPECT_EQ(blurred->blurRadius(), 40.0f);
  EXPECT_EQ(blurred->saturationFactor(), 3.0f);
  EXPECT_EQ(blurred->cornerRadius(), 25.0f);
  // It shows the session view's picture beneath it, and fades in.
  EXPECT_EQ(blurred->filtered().size(), QSize(400, 140));
  ASSERT_NE(blurred->animation(), nullptr);
  EXPECT_EQ(blurred->animation()->duration(), 1000);
  // Qt draws siblings in the order of the children list, so the last one lies on top.
  EXPECT_EQ(view->children().back(), blurred) << "above the picture";
  // The hint is noted as seen when it appears, not when it goes, although the switch is still to
  // come.
  EXPECT_TRUE(HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref().shouldShowShortcutOverlay());
  EXPECT_EQ(sent(), Bytes{});
  // 3900 ms and then 100 ms make up the 4 s: nothing may be sent just before the limit, and the
  // switch follows at it.
  clock->advance(std::chrono::milliseconds(3900));
  mainQueue->runPending();
  EXPECT_TRUE(commands->monitors().overlayShown());
  EXPECT_EQ(sent(), Bytes{});
  clock->advance(std::chrono::milliseconds(100));
  mainQueue->runPending();
  EXPECT_FALSE(commands->monitors().overlayShown());
  EXPECT_EQ(sent(), (Bytes{0x0A, 0x0A, 0, 0, 2, 0, 2}));

  monitorItem("Monitor3")->trigger();  // at once now
  EXPECT_FALSE(commands->monitors().overlayShown());
  // Two switches of seven bytes each; the second needed no further time on the clock.
  EXPECT_EQ(sent().size(), 14u);
}

// Ctrl+Alt+Right typed into the session view while the hint shows: the hint goes, the key's
// switch is made, and the switch the hint was holding is dropped.
TEST_F(MonitorSwitchTest, HotKeyDuringTheHintDropsItsSwitch) {
  start();
  threeMonitors(/*overlaySeen=*/false);
  manager().setCurrentMonitor(1);
  // The starting point for the arrow key, which goes from the current title to the next: Right
  // from Monitor2 leads to Monitor3.
  delegate->setCurrentMoniter("Monitor2");
  HLVSessionWindow* window = state().hlvWindow();
  ASSERT_NE(window, nullptr);
  window->show();
  window->activateWindow();
  // The window's activation arrives as an ordinary Qt event, so events are processed along with
  // the main queue.
  ASSERT_TRUE(pumpUntil([] {
    QCoreApplication::processEvents();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
  }));
  // The tick is taken off first, since choosing a ticked monitor does nothing and no hint would
  // appear.
  monitorItem("Monitor1")->setChecked(false);
  monitorItem("Monitor1")->trigger();
  ASSERT_TRUE(commands->monitors().overlayShown());
  QPointer<HLVShortcutOverlay> overlay = commands->monitors().overlay();

  // The keys as the X server reports them: each event carries the modifiers before it.
  QWidget* view = state().hlvView();
  // X key codes are the kernel's codes plus 8, which gives 37 for Control, 64 for Alt and 114 for
  // Right.
  constexpr int kControl = 29 + 8, kAlt = 56 + 8, kRight = 106 + 8;  // X key codes
  struct Key {
    QEvent::Type type;
    int code;
    unsigned state;
  } keys[] = {{QEvent::KeyPress, kControl, 0},      {QEvent::KeyPress, kAlt, 4},
              {QEvent::KeyPress, kRight, 12},       {QEvent::KeyRelease, kRight, 12},
              {QEvent::KeyRelease, kAlt, 12},       {QEvent::KeyRelease, kControl, 4}};
  for (const Key& k : keys) {
    // The Qt key is left unknown, so the handler has to go by the native scan code and modifiers
    // given at the end.
    QKeyEvent event(k.type, Qt::Key_unknown, Qt::NoModifier, k.code, 0, k.state);
    QApplication::sendEvent(view, &event);
  }
  const Bytes toMonitor3 = {0x0A, 0x0A, 0, 0, 3, 0, 3};
  // Looks for the switch anywhere in the output, because the keys typed may have put messages of
  // their own on the link.
  auto contains = [](const Bytes& all, const Bytes& part) {
    return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
  };
  ASSERT_TRUE(pumpUntil([&] { return contains(sent(), toMonitor3); }));
  EXPECT_FALSE(commands->monitors().overlayShown());
  // Deferred deletions wait for an event loop, and the test runs none, so they are sent by hand
  // before the pointer is looked at.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(overlay.isNull());
  EXPECT_EQ(delegate->currentMoniter(), "Monitor3");

  // The hint's time passes: the switch to monitor 1 it held is not made.
  clock->advance(std::chrono::seconds(5));
  mainQueue->runPending();
  const Bytes toMonitor1 = {0x0A, 0x0A, 0, 0, 1, 0, 1};
  EXPECT_FALSE(contains(sent(), toMonitor1));
  EXPECT_EQ(delegate->currentMoniter(), "Monitor3");
}

// A two-monitor host without the extended set-up: the first and second monitor items,
// enabled once the host describes both, switch between them and tick one at a time.
TEST_F(MonitorSwitchTest, FirstAndSecondMonitorItemsSwitchBetweenTwo) {
  start();
  auto* first = commands->findChild<QAction*>("primaryMonitor");
  auto* second = commands->findChild<QAction*>("secondaryMonitor");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->isChecked());
  // Both items stay disabled until the host has given the size of its monitors.
  EXPECT_FALSE(first->isEnabled());
  auto sizes = PropertyList::dict();
  sizes.set("monitor1width", PropertyList::integer(1920));
  sizes.set("monitor2width", PropertyList::integer(1280));
  commands->enableDisableSecMonitor(sizes);
  ASSERT_TRUE(first->isEnabled());
  ASSERT_TRUE(second->isEnabled());

  struct Step {
    QAction* item;
    // Empty for a step that chooses the monitor already shown: the tick must hold, although
    // triggering a checkable item first turns it off.
    Bytes bytes;  // sent by this step
    bool firstTicked, secondTicked, secondShown;
  } steps[] = {
      {second, {0x0A, 0x0A, 0, 0, 2, 0, 2}, false, true, true},
      {second, {}, false, true, true},  // already shown: nothing
      {first, {0x0A, 0x0A, 0, 0, 1, 0, 1}, true, false, false},
      {first, {}, true, false, false},
  };
  std::size_t before = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.item->objectName().toStdString());
    s.item->trigger();
    const Bytes all = sent();
    // Compares just the part that this step added, by skipping what had been sent before it.
    EXPECT_EQ(Bytes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), s.bytes);
    before = all.size();
    EXPECT_EQ(first->isChecked(), s.firstTicked);
    EXPECT_EQ(second->isChecked(), s.secondTicked);
    EXPECT_EQ(commands->monitors().isSecondoryMonitor(), s.secondShown);
    // The engine's window sizing reads it from the connection manager.
    EXPECT_EQ(manager().isSecondoryMonitor(), s.secondShown);
  }

  // Not while the session is down.
  manager().setIsNeedSessionAlive(false);
  second->trigger();
  EXPECT_EQ(sent().size(), before);
  // The trigger has ticked the item by itself, so the command must take the tick back when it
  // cannot switch.
  EXPECT_FALSE(second->isChecked());
}

TEST_F(MonitorSwitchTest, PopoverListsTheMonitorsAndSwitches) {
  start();
  threeMonitors();
  manager().setCurrentMonitor(1);
  commands->drawer()->button(604)->press();
  ASSERT_EQ(commands->calls.back(), "showMonitors");  // the recording stand-in saw it
  // The qualified name passes by the override that merely records the call, and opens the real
  // popover.
  commands->HLVSessionCommands::showMonitors();
  auto* list = qobject_cast<HLVMonitorListViewController*>(commands->monitors().popover());
  ASSERT_NE(list, nullptr);
  // The list is sized for its rows, here three.
  EXPECT_EQ(list->size(), HLVMonitorListViewController::contentSize(3));
  EXPECT_EQ(HLVMonitorListViewController::contentSize(5).height(), 140);
  ASSERT_EQ(list->table()->count(), 3);
  // Row 7 does not exist among three, and a click outside the rows must not be turned into a
  // monitor number.
  list->clickRow(7);  // beside the rows: nothing
  EXPECT_EQ(sent(), Bytes{});
  list->clickRow(2);
  // Rows count from 0 and monitors from 1, so row 2 asks for monitor 3.
  EXPECT_EQ(sent(), (Bytes{0x0A, 0x0A, 0, 0, 3, 0, 3}));
}

TEST_F(MonitorSwitchTest, HotKeysWalkTheMonitorTitles) {
  start();
  threeMonitors();
  // With 2 as the last argument the answer is the position after the title's own: Monitor3 stands
  // at 2 and gives 3. The last of the five titles, at 4, wraps round to 0.
  EXPECT_EQ(HLVVAppDelegate::monitorIndexForKey(commands->monitorArray(), "Monitor3", 2), 3u);
  EXPECT_EQ(HLVVAppDelegate::monitorIndexForKey(commands->monitorArray(),
                                                "All Monitors (Multiple Windows)", 2),
            0u);
}

}  // namespace
}  // namespace session::test
