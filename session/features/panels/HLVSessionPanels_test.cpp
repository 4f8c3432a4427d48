// The update prompts from the host's version to the popover or the main program's notice,
// through the real window sizing; the blurred overlay on the virtual clock; the small
// panels where they decide something.
#include <QApplication>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QSignalSpy>

#include "platform/dispatch/SerialQueue.h"
#include "session/engine/connection/HLVBufferSocketReader.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/connection/HLVSetupParser.h"
#include "session/engine/launch/HLVVAppDelegateTestSupport.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/window/HLVSessionVideo.h"
#include "session/engine/window/HLVWindowSizer.h"
#include "session/features/HLVSessionCommands.h"
#include "session/features/panels/HLVSessionPanels.h"
#include "session/features/panels/HLVSessionViews.h"
#include "session/features/toolbar/HLVSessionButtons.h"

namespace session::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Launches a real application delegate with a recording connection manager. The connected host's
// state is shared by the whole process, so it is reset both before and after each test.
class UpdatePromptTest : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    HLVConnectedHost::resetForTests();
  }
  void TearDown() override {
    // Lets queued messages finish before the teardown, so that no write from this test runs on
    // into the next one.
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    DelegateTest::TearDown();
    commands.reset();
    HLVConnectedHost::resetForTests();
  }

  // Brings the delegate up to a live session. The manager factory and the shared command object
  // have to be in place before the launch call, since the launch is what makes use of them.
  void start() {
    delegate = std::make_unique<HLVVAppDelegate>(encode(record()));
    delegate->setConnectionManagerFactory([] { return std::make_unique<RecordingManager>(); });
    commands = std::make_shared<HLVSessionCommands>(*delegate);
    HLVFeatureServices::setShared(commands);
    delegate->applicationDidFinishLaunching();
    ASSERT_FALSE(exitStatus.has_value());
    // The start thread has to be asleep on the virtual clock before time moves. If the clock
    // advanced first, a sleep begun afterwards would still be waiting when the thread is joined.
    ASSERT_TRUE(clock->waitForSleepers(1, 60000));
    clock->advance(std::chrono::seconds(1));
    delegate->joinStartThread();
    // A reader with no input to deliver. It stands in for the connection and keeps the bytes sent
    // to it, which a test can read back through written().
    link = std::make_shared<HLVBufferSocketReader>(Bytes{});
    manager().setReadNWriter(link);
    manager().setIsNeedSessionAlive(true);
  }

  HLVViewerConnectionManager& manager() { return *delegate->connectionManager(); }

  // The session window sized to the host's screen, as after the set-up.
  void sizeWindow() {
    auto request = PropertyList::dict();
    request.set("monitorwidth", PropertyList::integer(1280));
    request.set("monitorheight", PropertyList::integer(720));
    // Showing the prompt is a side effect of this sizing, so a test has to set the update state
    // before it calls sizeWindow().
    delegate->sessionVideo()->sizer().setDisplaySize(request);
  }

  // The prompts on screen.
  static std::vector<HLVPopover*> shownPopovers() {
    std::vector<HLVPopover*> shown;
    // A Qt::Popup is a top-level widget even when it has an owner, so this list contains it. The
    // visibility test leaves out popovers that are closed but not yet deleted.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* p = qobject_cast<HLVPopover*>(w); p && p->isVisible())
        shown.push_back(p);
    }
    return shown;
  }

  std::size_t localUpgrades() const {
    std::size_t n = 0;
    for (const auto& note : center->posted())
      n += note.name == "localUpgrade";
    return n;
  }

  std::shared_ptr<HLVSessionCommands> commands;
  std::shared_ptr<HLVBufferSocketReader> link;
};

TEST_F(UpdatePromptTest, HostVersionDecidesThePromptOrTheMainProgramsNotice) {
  start();
  struct Case {
    int major;
    int minor;
    QSize popover;  // empty: none
    std::size_t localUpgrade;
    const char* controller;
  };
  // Around 8.25 and 7.24 the minor number decides: one below brings the remote-update prompt, the
  // exact number brings nothing, and one above brings only the notice. For major 6 the step lies
  // between 10, which shows the upgrade prompt, and 11, which shows nothing.
  const Case cases[] = {
      {8, 24, {446, 80}, 0, "HLVRemoteUpdateViewController"},
      {8, 25, {}, 0, ""},
      {8, 26, {}, 1, ""},
      {7, 23, {446, 80}, 0, "HLVRemoteUpdateViewController"},
      {7, 24, {}, 0, ""},
      {7, 25, {}, 1, ""},
      // The later rule wins over minor 9.
      {8, 9, {446, 80}, 0, "HLVRemoteUpdateViewController"},
      {6, 10, {380, 80}, 0, "HLVUpgradeViewController"},
      {6, 11, {}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    for (HLVPopover* p : shownPopovers())
      p->close();
    // A closed popover is deleted through a deferred event, and no event loop runs here to handle
    // it. Sending these events by hand, then clearing the recorded posts, lets each row start from
    // nothing.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    center->clear();
    // The state comes from the real version rule, so each row covers the whole path from version
    // number to prompt.
    manager().setUpdateRequired(setup::updateRequiredFor({c.major, c.minor}));
    sizeWindow();
    const auto shown = shownPopovers();
    if (c.popover.isEmpty()) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0]->size(), c.popover);
      EXPECT_TRUE(shown[0]->windowFlags() & Qt::Popup);
      EXPECT_EQ(shown[0]->content()->objectName().toStdString(), c.controller);
      // The prompt lies on the popover's light panel.
      EXPECT_NE(qobject_cast<HLVPushStyleView*>(shown[0]->panel()), nullptr);
      // Being a child of the panel is what puts the prompt on the light background and has it
      // deleted along with the popover.
      EXPECT_EQ(shown[0]->content()->parentWidget(), shown[0]->panel());
    }
    EXPECT_EQ(localUpgrades(), c.localUpgrade);
  }
  state().hlvWindow()->hide();
}

// Every sizing of the window shows the prompt again, but never two at once.
TEST_F(UpdatePromptTest, PromptIsShownAgainButNeverTwice) {
  start();
  manager().setUpdateRequired(2);
  sizeWindow();
  const auto first = shownPopovers();
  ASSERT_EQ(first.size(), 1u);
  first[0]->close();
  // Deletes the closed popover now, so the pointer in `first` must not be used after this line.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  sizeWindow();
  ASSERT_EQ(shownPopovers().size(), 1u);
  // This time the prompt is still open when the window is sized, so the count of one below shows
  // that it was replaced and not joined by a second.
  sizeWindow();
  EXPECT_EQ(shownPopovers().size(), 1u);
  state().hlvWindow()->hide();
}

// The prompt's link: "UpdateVersion" for every session of this user, and this session's
// host is asked to update (message 125).
TEST_F(UpdatePromptTest, HereAsksTheHostToUpdate) {
  start();
  manager().setUpdateRequired(2);
  sizeWindow();
  const auto shown = shownPopovers();
  ASSERT_EQ(shown.size(), 1u);
  auto* prompt = qobject_cast<HLVRemoteUpdateViewController*>(shown[0]->content());
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->clickButton1()->text().toStdString(), "here");
  EXPECT_EQ(prompt->clickButton1()->cursor().shape(), Qt::PointingHandCursor);
  // Drops the posts made during launch and sizing, so the count below covers the press alone.
  center->clear();
  prompt->clickButton1()->press();
  // The manual main queue runs nothing by itself. Work queued by the press, including the delivery
  // of its notification, has to be run here before the results are checked.
  mainQueue->runPending();
  std::size_t posts = 0;
  for (const auto& note : center->posted())
    posts += note.name == "UpdateVersion";
  EXPECT_EQ(posts, 1u);
  HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
  // 0x7D is 125. The comparison covers everything written to the link, so a second message or an
  // extra byte would fail it too.
  EXPECT_EQ(link->written(), Bytes{0x7D});
  state().hlvWindow()->hide();
}

// The newer-viewer prompt's link opens both installers' download pages and ends the prompt.
TEST_F(UpdatePromptTest, UpgradeLinkOpensTheDownloadPagesAndEndsThePrompt) {
  // Set before start(), so the replacement origin is already in place whenever the program reads
  // it. Both expected addresses below are built on it.
  halvane::test::ScopedEnv download("HALVANE_ORIGIN_DOWNLOAD", "https://dl.example.test");
  start();
  manager().setUpdateRequired(1);
  sizeWindow();
  const auto shown = shownPopovers();
  ASSERT_EQ(shown.size(), 1u);
  auto* prompt = qobject_cast<HLVUpgradeViewController*>(shown[0]->content());
  ASSERT_NE(prompt, nullptr);
  ASSERT_NE(prompt->downloadLink(), nullptr);
  EXPECT_EQ(prompt->downloadLink()->tag(), 100);
  workspace->openedURLs.clear();
  // The release is sent straight to the link without a press before it, and that alone has to
  // trigger it. The point (1, 1) lies just inside the label.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(prompt->downloadLink(), &release);
  EXPECT_EQ(workspace->openedURLs,
            (std::vector<std::string>{"https://dl.example.test/downloads/hlv/HalvaneHost.pkg",
                                      "https://dl.example.test/downloads/hlv/HalvaneViewer.pkg"}));
  // The check for open prompts waits until the main queue has run, so a close that was put on that
  // queue counts as well.
  mainQueue->runPending();
  EXPECT_TRUE(shownPopovers().empty());
  state().hlvWindow()->hide();
}

TEST(Popover, PlacedUnderTheTopOfTheViewNearItsRightEdge) {
  // The rectangle (w - 300, h - 1, 100, 100) of a 1280 x 720 view: its lower edge is 1 point
  // below the view's top, centred 250 points from the right.
  const QSize size(446, 80);
  // Across: 980 + 50 - 223 = 807. Down: 720 - 719 = 1.
  EXPECT_EQ(HLVPopover::placement(QRectF(980, 719, 100, 100), 720, size), QPoint(807, 1));
  // The rectangle that results when there is no view, with width and height 0: -300 + 50 - 223 =
  // -473 across and 0 + 1 = 1 down.
  EXPECT_EQ(HLVPopover::placement(QRectF(-300, -1, 100, 100), 0, size), QPoint(-473, 1));
}

TEST(Popover, ContentLiesOnALightPanel) {
  HLVPopover popover(new QWidget, QSize(120, 40), nullptr);
  ASSERT_NE(qobject_cast<HLVPushStyleView*>(popover.panel()), nullptr);
  // (60, 20) is the middle of the 120 x 40 popover. The plain content widget paints no background
  // of its own there, so the panel's colour shows through.
  EXPECT_EQ(popover.grab().toImage().pixelColor(60, 20), HLVPushStyleView::fillColor());
}

TEST(UpgradePrompt, ClosesThePopoverItSitsIn) {
  // Created on the heap because the popover becomes its parent and deletes it.
  auto* prompt = new HLVUpgradeViewController;
  HLVPopover popover(prompt, HLVUpgradeViewController::kSize, nullptr);
  // This popover lives on the stack, so closing it must not delete it.
  popover.setAttribute(Qt::WA_DeleteOnClose, false);
  popover.show();
  prompt->setStr(QStringLiteral("A newer viewer is out."));
  EXPECT_EQ(prompt->urlError()->text().toStdString(), "A newer viewer is out.");
  prompt->closePopup();
  EXPECT_FALSE(popover.isVisible());
}

// ---------------------------------------------------------------------------------------
// Blurred overlay

class BlurTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::dispatch::MainQueue::setShared(mainQueue);
    platform::dispatch::Clock::setShared(clock);
  }
  std::shared_ptr<platform::dispatch::ManualMainQueue> mainQueue =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::dispatch::VirtualClock> clock =
      std::make_shared<platform::dispatch::VirtualClock>();
};

TEST_F(BlurTest, FadesInForASecondAndLeavesAfterFour) {
  QWidget content;
  content.resize(200, 100);
  // The guarded pointer turns null when the view is deleted, which both the completion and the
  // last check rely on.
  QPointer<HLVBlurredView> view = new HLVBlurredView(&content);
  int completions = 0;
  bool goneAtCompletion = false;
  view->fadeInfadeOutAnimationWithCompletion([&] {
    ++completions;
    // By the time of the completion the view may be deleted already, or be detached and hidden
    // while its deletion is pending. Either counts as gone.
    goneAtCompletion = !view || (view->parentWidget() == nullptr && view->isHidden());
  });
  ASSERT_NE(view->animation(), nullptr);
  // The fade is checked through its settings, not by watching it run: one second, from transparent
  // to opaque.
  EXPECT_EQ(view->animation()->duration(), 1000);
  EXPECT_EQ(view->animation()->startValue().toDouble(), 0.0);
  EXPECT_EQ(view->animation()->endValue().toDouble(), 1.0);
  // One millisecond short of four seconds the view must still be in place. The single millisecond
  // added below reaches 4000 and sets off the removal.
  clock->advance(std::chrono::milliseconds(3999));
  mainQueue->runPending();
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(view->parentWidget(), &content);
  clock->advance(std::chrono::milliseconds(1));
  mainQueue->runPending();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(goneAtCompletion);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(view.isNull());
}

TEST_F(BlurTest, DefaultsTintAndFilters) {
  HLVBlurredView view;
  EXPECT_EQ(view.blurRadius(), 20.0f);
  EXPECT_EQ(view.saturationFactor(), 2.0f);
  // QColor stores alpha as an integer, so 0.7 does not come back exactly and needs a tolerance.
  EXPECT_NEAR(view.tintColor().alphaF(), 0.7, 0.01);
  view.setBlurRadiusNumber(30);
  view.setSaturationFactorNumber(3);
  view.setUp();  // set up again, as on awaking: the same defaults
  EXPECT_EQ(view.blurRadius(), 20.0f);
  EXPECT_EQ(view.saturationFactor(), 2.0f);
  const QColor red(200, 0, 0, 100);
  view.setTintColor(red);
  view.setTintColor(QColor());  // none keeps the tint
  EXPECT_EQ(view.tintColor(), red);

  // Saturation leaves greys alone and pushes colours apart; the blur spreads an edge and
  // keeps a flat picture flat.
  QImage grey(4, 4, QImage::Format_ARGB32);
  grey.fill(QColor(120, 120, 120));
  EXPECT_EQ(HLVBlurredView::saturate(grey, 2).pixelColor(1, 1), QColor(120, 120, 120));
  QImage tint(1, 1, QImage::Format_ARGB32);
  tint.fill(QColor(150, 100, 100));
  const QColor more = HLVBlurredView::saturate(tint, 2).pixelColor(0, 0);
  // The source colour has a gap of 150 - 100 = 50 between red and green. Only a result whose gap
  // is larger shows that the saturation worked.
  EXPECT_GT(more.red() - more.green(), 50);
  EXPECT_EQ(HLVBlurredView::blur(grey, 20).pixelColor(2, 2), QColor(120, 120, 120));
  QImage edge(40, 1, QImage::Format_ARGB32);
  edge.fill(Qt::black);
  // Columns 0 to 19 stay black and 20 to 39 become white. After the blur, column 18 must have
  // gained some white and column 21 must have lost some.
  for (int x = 20; x < 40; ++x)
    edge.setPixelColor(x, 0, Qt::white);
  const QImage blurred = HLVBlurredView::blur(edge, 8);
  EXPECT_GT(blurred.pixelColor(18, 0).red(), 0);
  EXPECT_LT(blurred.pixelColor(21, 0).red(), 255);

  // The view shows the filtered picture it is given.
  view.setBackdrop(edge);
  EXPECT_EQ(view.filtered().size(), edge.size());
}

// Over the screen view it shows what that view draws beneath it, blurred and saturated.
TEST_F(BlurTest, TakesItsBackdropFromTheViewBehind) {
  QWidget content;
  content.resize(200, 100);
  auto* screenView = new QWidget(&content);
  screenView->setGeometry(0, 0, 200, 100);
  // Without this a plain child widget would not paint its palette colour, and the overlay would
  // have nothing of that colour to pick up.
  screenView->setAutoFillBackground(true);
  QPalette palette = screenView->palette();
  palette.setColor(QPalette::Window, QColor(150, 100, 100));
  screenView->setPalette(palette);
  // Made after the screen view under the same parent, so it is stacked above it.
  auto* overlay = new HLVBlurredView(&content);
  overlay->setGeometry(50, 20, 60, 40);
  overlay->setBackdropFrom(screenView);
  // The backdrop has the size of the overlay, 60 x 40, and not that of the 200 x 100 view it is
  // taken from.
  ASSERT_EQ(overlay->filtered().size(), QSize(60, 40));
  const QColor shown = overlay->filtered().pixelColor(30, 20);
  EXPECT_GT(shown.red() - shown.green(), 50);  // saturated: further apart than 150/100
}

// ---------------------------------------------------------------------------------------
// Small panels

TEST(Panels, PushStyleFillIsClampedToWhite) {
  EXPECT_EQ(HLVPushStyleView::fillColor(), QColor(255, 255, 255));
  HLVPushStyleView view;
  view.resize(10, 10);
  EXPECT_EQ(view.grab().toImage().pixelColor(5, 5), QColor(255, 255, 255));
}

TEST(Panels, SplitViewHasNoDivider) {
  HLVSplitCustomView split(Qt::Horizontal);
  EXPECT_EQ(split.handleWidth(), 0);
}

TEST_F(BlurTest, SecureFieldRedrawsItsPlaceholderWhenLeftEmpty) {
  HLVCustomTextField empty;
  EXPECT_EQ(empty.echoMode(), QLineEdit::Password);
  QSignalSpy emptyChanges(&empty, &QLineEdit::textChanged);
  EXPECT_TRUE(empty.resignFirstResponder());
  EXPECT_EQ(emptyChanges.count(), 0);  // right after the event, not within it
  mainQueue->runPending();
  // The redraw is forced by putting in a single space and taking it out again, which gives exactly
  // two change signals and leaves the field empty.
  ASSERT_EQ(emptyChanges.count(), 2);
  EXPECT_EQ(emptyChanges[0][0].toString(), QStringLiteral(" "));
  EXPECT_EQ(emptyChanges[1][0].toString(), QString());

  HLVCustomTextField filled;
  filled.setText(QStringLiteral("key"));
  QSignalSpy filledChanges(&filled, &QLineEdit::textChanged);
  filled.resignFirstResponder();
  mainQueue->runPending();
  // A field with text in it must be left alone: even a brief change would send signals to its
  // listeners and could lose what was typed.
  EXPECT_EQ(filledChanges.count(), 0);
  EXPECT_EQ(filled.text(), QStringLiteral("key"));
}

TEST(ImageResize, ToWholePixelsOrNothing) {
  EXPECT_TRUE(resizedImagetoPixelDimensions(QImage(), QSizeF(10, 10)).isNull());
  QImage source(40, 20, QImage::Format_ARGB32);
  source.fill(QColor(10, 200, 30));
  // Both sides are cut down, not rounded: 10.7 becomes 10 where rounding would give 11, and 5.2
  // becomes 5.
  const QImage out = resizedImagetoPixelDimensions(source, QSizeF(10.7, 5.2));
  ASSERT_FALSE(out.isNull());
  EXPECT_EQ(out.size(), QSize(10, 5));
  // Equal to the pixel size only because the result has a device pixel ratio of 1.
  EXPECT_EQ(out.deviceIndependentSize(), QSizeF(10, 5));
  EXPECT_TRUE(out.hasAlphaChannel());
  EXPECT_EQ(out.pixelColor(5, 2), QColor(10, 200, 30));
  // A width of 0.5 is cut to 0, so there is no picture to make although the source is valid.
  EXPECT_TRUE(resizedImagetoPixelDimensions(source, QSizeF(0.5, 4)).isNull());
}

}  // namespace
}  // namespace session::test
