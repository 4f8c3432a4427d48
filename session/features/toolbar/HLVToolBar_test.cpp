// The session toolbar and drawer against the real application delegate: what each drawer
// button asks of the session, the hover pictures, the sound state in every session window,
// the Ctrl+Alt+Del button by host, the "here" link's update request, and the session's
// smaller buttons.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QToolButton>

#include "platform/dispatch/SerialQueue.h"
#include "session/engine/connection/HLVBufferSocketReader.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/launch/HLVVAppDelegateTestSupport.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/transport/HLVLinkWriter.h"
#include "session/features/HLVSessionCommands.h"
#include "session/features/panels/HLVSessionViews.h"
#include "session/features/toolbar/HLVSessionButtons.h"
#include "session/features/toolbar/HLVSessionImages.h"

namespace session::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Subsystem 2's windows and commands as calls.
class RecordingCommands : public HLVSessionCommands {
 public:
  using HLVSessionCommands::HLVSessionCommands;
  std::vector<std::string> calls;
  bool chatWindowExists() const override { return false; }
  void createChatWindow(const std::string&, const std::string&) override {
    calls.push_back("createChatWindow");
  }
  void openHealthCheckWindow(const HLVRect&, const std::string&) override {
    calls.push_back("openHealthCheckWindow");
  }
  void openWhiteboard() override { calls.push_back("openWhiteboard"); }
  void LaunchFileTransferApp() override { calls.push_back("LaunchFileTransferApp"); }
  void showMonitors() override { calls.push_back("showMonitors"); }
  void quickExtendMonitor() override { calls.push_back("quickExtendMonitor"); }
  void enableSound() override { calls.push_back("enableSound"); }
  void flushAudioData() override {}
  int soundTrigger() const override { return 0; }
};

class ToolbarTest : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    HLVConnectedHost::resetForTests();
  }
  void TearDown() override {
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    DelegateTest::TearDown();
    commands.reset();
    HLVConnectedHost::resetForTests();
  }

  // The session up with these commands as the features, a link in memory, an account
  // without restrictions; hostOs: the launch's host OS code.
  void start(const char* hostOs = "2") {
    delegate = std::make_unique<HLVVAppDelegate>(
        encode(record({{"host_version", "7.6.25"}, {"host_os", hostOs}})));
    delegate->setConnectionManagerFactory([] { return std::make_unique<RecordingManager>(); });
    commands = std::make_shared<RecordingCommands>(*delegate);
    HLVFeatureServices::setShared(commands);
    delegate->applicationDidFinishLaunching();
    ASSERT_FALSE(exitStatus.has_value());
    ASSERT_TRUE(clock->waitForSleepers(1, 60000));
    clock->advance(std::chrono::seconds(1));
    delegate->joinStartThread();
    freshLink();
    HLVConnectedHost::sharedHLVConnectedHost().setHostProtocol(8, 23);
    auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
    prefs.setUserType("Admin");
    prefs.setIsRemoteRebootDisabled(false);
    prefs.setIsBlankHostScreenDisabled(false);
    manager().setIsNeedSessionAlive(true);
    manager().setNumberOfMonitors(1);
    manager().setCurrentMonitor(1);
    const std::string prefPath = delegate->viewerPreferencePath();
    ASSERT_TRUE(PlistFile(prefPath, 0600).write(PropertyList::dict()));
  }

  void freshLink() {
    link = std::make_shared<HLVBufferSocketReader>(Bytes{});
    manager().setReadNWriter(link);
  }

  HLVViewerConnectionManager& manager() { return *delegate->connectionManager(); }

  // What reached the link once the send queue and the link's writer (the chat start) have
  // sent everything handed to them so far.
  Bytes sent() {
    manager().backgroundQueue().sync([] {});
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    if (const auto writer = manager().linkWriter())
      writer->drain();
    return link->written();
  }

  std::shared_ptr<RecordingCommands> commands;
  std::shared_ptr<HLVBufferSocketReader> link;
};

// ---------------------------------------------------------------------------------------
// Drawer

struct DrawerCase {
  int tag;
  const char* image;  // shown when pressed ("" keeps the button's own)
  Bytes bytes;
  std::vector<std::string> calls;
  bool ends = false;  // the session ends
};

TEST_F(ToolbarTest, EachDrawerButtonAsksTheSessionForItsCommandOnlyWhileEnabled) {
  start();
  HLVToolbarDrawer* drawer = commands->drawer();
  ASSERT_NE(drawer, nullptr);
  // A health request as the host reads it: type 250, the length, the JSON.
  const std::string health = "{\n  \"type\": \"dynamic\",\n  \"state\": \"1\"\n}";
  Bytes healthBytes{0xFA, 0, 0, 0, static_cast<std::uint8_t>(health.size())};
  healthBytes.insert(healthBytes.end(), health.begin(), health.end());
  const std::vector<DrawerCase> cases = {
      {601, "", {}, {"LaunchFileTransferApp"}},
      {602, "", {0x0B, 0x0B, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, {"createChatWindow"}},
      {603, "", {0x71}, {}},
      {604, "", {}, {"showMonitors"}},
      {605, "", {}, {"quickExtendMonitor"}},
      {606, "", {0x51}, {}},
      // The blank-screen button is pressed under the pointer: it shows its hover picture.
      {607, "blank-host-screen-hover", {0x09, 0x09, 0x01, 0x00, 0x00}, {}},
      {608, "", {0x79, '1'}, {}},
      {610, "", healthBytes, {"openHealthCheckWindow"}},
      {611, "", {}, {"openWhiteboard"}},
      {609, "", {}, {}, true},
  };
  for (const bool enabled : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.tag) + (enabled ? " enabled" : " disabled"));
      freshLink();
      commands->calls.clear();
      CustomButton* button = drawer->button(c.tag);
      ASSERT_NE(button, nullptr);
      if (*c.image)
        button->setImage(c.image);
      button->setEnabled(enabled);
      if (c.ends && !enabled) {
        button->press();
        EXPECT_FALSE(exitStatus.has_value());
        continue;
      }
      if (c.ends) {
        button->press();
        EXPECT_EQ(exitStatus, std::optional<int>(0));
        continue;
      }
      button->press();
      EXPECT_EQ(sent(), enabled ? c.bytes : Bytes{});
      EXPECT_EQ(commands->calls, enabled ? c.calls : std::vector<std::string>{});
    }
  }
}

// A button wired to nothing but with neither a drawer tag nor a title of its own does
// nothing when clicked, even with a handler and a clicked() connection.
// The drawer lies on the session's blue: its background, the buttons' panel and each
// section, split without a visible divider.
TEST_F(ToolbarTest, TheDrawerIsPaintedInTheSessionBlue) {
  start();
  HLVToolbarDrawer* drawer = commands->drawer();
  ASSERT_NE(drawer, nullptr);
  auto* background = drawer->findChild<GradientView*>("drawerBackground");
  ASSERT_NE(background, nullptr);
  EXPECT_TRUE(background->isAncestorOf(drawer->scrollView()));
  EXPECT_NE(qobject_cast<HLVMainPanelColorView*>(drawer->documentView()), nullptr);
  auto* split = qobject_cast<HLVSplitCustomView*>(drawer->views());
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->handleWidth(), 0);
  for (int i = 0; i < split->count(); ++i)
    EXPECT_NE(qobject_cast<HLVMainPanelColorViewOne*>(split->widget(i)), nullptr) << i;
  // Below the buttons, where the drawer is taller than they are, the blue shows too.
  drawer->resize(drawer->width(), drawer->documentView()->height() + 200);
  const QImage image = drawer->grab().toImage();
  const QColor below = image.pixelColor(image.width() / 2, image.height() - 20);
  EXPECT_EQ(below.red(), 0);
  EXPECT_GE(below.green(), 95);
  EXPECT_LE(below.green(), 113);
  EXPECT_GE(below.blue(), 158);
  EXPECT_LE(below.blue(), 188);
}

TEST_F(ToolbarTest, AButtonWithoutTagOrTitleDoesNothing) {
  QWidget parent;
  CustomButton button(0, "plain", "Plain", &parent);
  int handled = 0;
  int clicked = 0;
  button.setPressHandler([&](CustomButton*) { ++handled; });
  QObject::connect(&button, &QToolButton::clicked, [&] { ++clicked; });
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&button, &press);
  QCoreApplication::sendEvent(&button, &release);
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(clicked, 0);
  EXPECT_FALSE(button.isDown());
}

TEST(DrawerHover, PicturesSwapByTagAndName) {
  struct Case {
    int tag;
    const char* current;
    const char* entered;  // after the pointer enters
    const char* left;     // after it leaves again
  };
  const Case cases[] = {
      {601, "filetransfer-icon", "filetransfer-icon-hover", "filetransfer-icon"},
      {602, "chat", "chat--hover", "chat"},
      {603, "sticknote", "sticknote-hover", "sticknote"},
      {604, "monitor2", "monitor2-hover", "monitor2"},
      {604, "arrow-monitor3", "arrow-monitor3-hover", "arrow-monitor3"},
      // Another name on the monitor button is a state of its own: left alone.
      {604, "Extended", "Extended", "Extended"},
      {605, "Extended", "Extended-hover", "Extended"},
      {606, "lock", "lock-hover", "lock"},
      {607, "blank-host-screen", "blank-host-screen-hover", "blank-host-screen"},
      {607, "blankhostscreen-select", "blankhostscreen-select-hover", "blankhostscreen-select"},
      {607, "restart", "restart", "restart"},
      {608, "restart", "restart-hover", "restart"},
      {609, "endsessionNew", "endsessionNew-hover", "endsessionNew"},
      {610, "systeminfo", "systeminfo-hover", "systeminfo"},
      // The health button's picture set by the session stays.
      {610, "systeminfo-running", "systeminfo-running", "systeminfo-running"},
      {611, "whiteboard-icon", "whiteboard-icon-hover", "whiteboard-icon"},
      // Outside the drawer's tags nothing changes.
      {612, "lock", "lock", "lock"},
      {0, "chat", "chat", "chat"},
  };
  QWidget parent;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tag) + " " + c.current);
    CustomButton button(c.tag, "b", "B", &parent);
    button.setImage(c.current);
    button.mouseEntered();
    EXPECT_EQ(button.image(), c.entered);
    button.mouseExited();
    EXPECT_EQ(button.image(), c.left);
    // A disabled button keeps its picture.
    button.setEnabled(false);
    button.mouseEntered();
    EXPECT_EQ(button.image(), c.current);
  }
}

TEST(DrawerHover, EveryPictureNameHasAnImage) {
  QWidget parent;
  for (int tag = HLVToolbarDrawer::kFirstTag; tag <= HLVToolbarDrawer::kLastTag; ++tag) {
    SCOPED_TRACE(tag);
    CustomButton button(tag, "b", "B", &parent);
    ASSERT_FALSE(button.image().empty());
    EXPECT_FALSE(sessionImage(button.image()).isNull()) << button.image();
    button.mouseEntered();
    EXPECT_FALSE(sessionImage(button.image()).isNull()) << button.image();
  }
  EXPECT_TRUE(sessionImage("no-such-picture").isNull());
}

// ---------------------------------------------------------------------------------------
// Toolbar

TEST_F(ToolbarTest, CtrlAltDelButtonFollowsTheHostOS) {
  struct Case {
    const char* os;
    const char* tip;
    bool hidden;
  };
  const Case cases[] = {
      {"1", "Ctrl+Alt+Del", false}, {"2", "Force Quit", false}, {"6", "Force Quit", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os);
    start(c.os);
    HLVToolBar* bar = commands->toolBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->ctlAltDelButton()->toolTip().toStdString(), c.tip);
    EXPECT_EQ(bar->ctlAltDelButton()->accessibleDescription().toStdString(), c.tip);
    EXPECT_EQ(bar->ctlAltDelButton()->isHidden(), c.hidden);
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    finishStartThread();
    delegate.reset();
    commands.reset();
    HLVConnectedHost::resetForTests();
  }
}

// Monitor windows carry toolbars of their own: a press in any of them changes the sound
// picture and tooltip in all, and the host hears one request per press.
TEST_F(ToolbarTest, SoundStateShowsInEverySessionWindow) {
  start();
  HLVToolBar* main = commands->toolBar();
  ASSERT_NE(main, nullptr);
  auto second = std::make_unique<HLVToolBar>([] {});
  auto third = std::make_unique<HLVToolBar>([] {});
  const std::vector<HLVToolBar*> bars = {main, second.get(), third.get()};
  auto expectAll = [&](const char* image, const char* tip) {
    for (HLVToolBar* bar : bars) {
      EXPECT_EQ(bar->soundButtonImage(), image);
      EXPECT_EQ(bar->soundButton()->toolTip().toStdString(), tip);
      EXPECT_EQ(bar->soundButton()->accessibleDescription().toStdString(), tip);
    }
  };
  expectAll("disable-sound", "Enable Sound");
  // Pressed in a monitor window: the session's sound starts.
  second->soundButton()->setEnabled(true);
  second->soundButtonAction();
  expectAll("enable-sound", "Disable Sound");
  EXPECT_TRUE(delegate->toolBarSoundButtonStatus());
  EXPECT_EQ(commands->calls, std::vector<std::string>{"enableSound"});
  EXPECT_EQ(sent(), (Bytes{0x42, '1'}));
  // Pressed in the main window: off everywhere.
  main->soundButtonAction();
  expectAll("disable-sound", "Enable Sound");
  EXPECT_FALSE(delegate->toolBarSoundButtonStatus());
  // A closed window's toolbar leaves the list.
  third.reset();
  EXPECT_EQ(HLVToolBar::liveToolBars(), (std::vector<HLVToolBar*>{main, second.get()}));
}

TEST_F(ToolbarTest, QuickSwitchButtonIsShownOnlyWhenAsked) {
  start();
  HLVToolBar* bar = commands->toolBar();
  EXPECT_TRUE(bar->quickSwitchButton()->isHidden());
  EXPECT_EQ(bar->quickSwitchButton()->accessibleName().toStdString(), "quickSwitchButton");
  bar->hideQuickSwitchButton(false);
  EXPECT_FALSE(bar->quickSwitchButton()->isHidden());
  int switched = 0;
  bar->setQuickSwitchAction([&] { ++switched; });
  bar->quickSwitchButton()->click();
  EXPECT_EQ(switched, 1);
}

// The link of the remote-update prompt asks every session of this user, this one too, to
// have its host updated.
TEST_F(ToolbarTest, HereLinkPostsUpdateVersionAndTheHostIsAsked) {
  start();
  QWidget parent;
  CustomButton here(0, "clickButton1", "here", &parent);
  center->clear();
  here.press();
  mainQueue->runPending();  // observers run on the main thread
  ASSERT_EQ(center->posted().size(), 1u);
  EXPECT_EQ(center->posted()[0].name, "UpdateVersion");
  const auto* info = center->posted()[0].userInfo.asDict();
  EXPECT_TRUE(!info || info->empty());
  EXPECT_EQ(sent(), Bytes{0x7D});
}

// ---------------------------------------------------------------------------------------
// The session's smaller buttons

TEST(WhiteboardToolButtons, PictureByTagStateAndEnabled) {
  struct Case {
    int tag;
    bool on;
    bool enabled;
    const char* image;
  };
  const Case cases[] = {
      {0, true, true, "cursor-selected"},
      {0, false, true, "cursor"},
      {1, true, true, "pen-selected"},
      {1, true, false, "pen"},
      {2, true, true, "eraser-selected"},
      {2, false, false, "eraser"},
      {3, true, true, "dropdown-selected"},
      {4, false, true, "dropdow-arrow"},
      {5, true, true, "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(HLVCustomWHToolBarButton::imageFor(c.tag, c.on, c.enabled, "kept"), c.image);
  }
  // Drawn: the button shows the picture of its state.
  HLVCustomWHToolBarButton pen(1);
  pen.resize(24, 24);
  pen.setChecked(true);
  pen.setEnabled(false);
  (void)pen.grab();
  EXPECT_EQ(buttonImage(pen), "pen");
  pen.setEnabled(true);
  (void)pen.grab();
  EXPECT_EQ(buttonImage(pen), "pen-selected");
}

class LinkFieldTest : public DelegateTest {};

TEST_F(LinkFieldTest, OpensOnlyTheServicePagesOfItsTagOnRelease) {
  halvane::test::ScopedEnv download("HALVANE_ORIGIN_DOWNLOAD", "https://dl.example.test");
  halvane::test::ScopedEnv site("HALVANE_ORIGIN_NEWJSP", "https://www.example.test");
  struct Case {
    int tag;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      {100,
       {"https://dl.example.test/downloads/hlv/HalvaneHost.pkg",
        "https://dl.example.test/downloads/hlv/HalvaneViewer.pkg"}},
      {101, {"https://www.example.test/hlvnew/signup"}},
      {7, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    workspace->openedURLs.clear();
    QWidget sheet;
    sheet.show();
    auto* field = new ClickableURLTextField(c.tag, &sheet);
    // Whatever it shows, the field opens the deployment's addresses only.
    field->setStringValue(QStringLiteral("<a href=\"https://elsewhere.test\">Download</a>"));
    EXPECT_EQ(field->textFormat(), Qt::PlainText);
    EXPECT_EQ(field->cursor().shape(), Qt::PointingHandCursor);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &press);
    EXPECT_TRUE(workspace->openedURLs.empty()) << "nothing on mouse-down";
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &release);
    EXPECT_EQ(workspace->openedURLs, c.pages);
    mainQueue->runPending();
    // The prompt ends after a link was followed; a plain field leaves it.
    EXPECT_EQ(sheet.isVisible(), c.pages.empty());
  }
}

TEST(ColorButtonCell, FramedInBlueOnlyWhileOn) {
  EXPECT_EQ(HLVColorButtonCell::frameColor(), QColor(32, 114, 178));
  EXPECT_EQ(HLVColorButtonCell::frameRect(QRect(0, 0, 80, 24)), QRect(0, 1, 80, 22));
  HLVColorButtonCell cell;
  cell.resize(80, 24);
  const auto edgeIsBlue = [&] {
    const QImage img = cell.grab().toImage();
    return img.pixelColor(img.width() / 2, 2) == HLVColorButtonCell::frameColor();
  };
  EXPECT_FALSE(edgeIsBlue());
  cell.setChecked(true);
  EXPECT_TRUE(edgeIsBlue());
}

}  // namespace
// ---------------------------------------------------------------------------------------
// Exit

namespace {
// Stands for an owner that lives until exit and keeps its windows' toolbars, the way the
// monitor controller does: made before the first toolbar, so torn down after anything the
// toolbars themselves made on first use.
struct LateOwner {
  std::unique_ptr<HLVToolBar> bar;
};
LateOwner& lateOwner() {
  static LateOwner owner;
  return owner;
}
}  // namespace

TEST(ToolBarAtExit, AToolBarDestroyedDuringExitLeavesTheProcessClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        lateOwner();
        lateOwner().bar = std::make_unique<HLVToolBar>(nullptr);
        ASSERT_EQ(HLVToolBar::liveToolBars().size(), 1u);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace session::test
