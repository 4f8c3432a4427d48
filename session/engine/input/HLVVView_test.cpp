// The screen view driven by ordinary Qt events (offscreen), with the bytes the send queue
// writes for them read back and decoded.
#include "session/engine/input/HLVVView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>
#include <filesystem>
#include <future>

#include "platform/notify/LocalCenter.h"
#include "platform/system/Process.h"
#include "platform/system/Workspace.h"
#include "session/engine/connection/HLVConnectionManagerTestSupport.h"
#include "session/engine/input/HLVDragAndDropByteEvent.h"
#include "session/engine/media/HLVDualWindowVC.h"
#include "session/engine/media/HLVWindowContent.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/protocol/ProtocolTestSupport.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session::test {
namespace {

using session::testing::Bytes;
using session::testing::RecordingSocketReader;
namespace fs = std::filesystem;

// The wire bytes as a list of readable messages.
std::vector<std::string> decode(const Bytes& b) {
  // Walks the buffer by message length and moves on by at least one byte each round, so it ends on
  // malformed input too. A byte that starts no known message, or a known one cut short at the end,
  // comes out as "byte XX", which makes a misaligned stream show up as a failed comparison.
  std::vector<std::string> out;
  std::size_t i = 0;
  auto hex = [](unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%02X", v);
    return std::string(s);
  };
  while (i < b.size()) {
    const std::uint8_t type = b[i];
    // A pointer message takes seven bytes: type, a byte that is skipped here, the button mask,
    // then x and y with the high byte first. For example 03 C0 gives 3 * 256 + 192 = 960. The
    // length test keeps the reads inside the buffer.
    if (type == 0x05 && i + 7 <= b.size()) {
      const int x = b[i + 3] << 8 | b[i + 4];
      const int y = b[i + 5] << 8 | b[i + 6];
      out.push_back("pointer " + std::to_string(b[i + 2]) + " " + std::to_string(x) + "," +
                    std::to_string(y));
      i += 7;
    } else if (type == 0x04 && i + 9 <= b.size()) {
      // The eight bytes after the type stay in hex and uninterpreted, so a test compares the whole
      // key message, padding included.
      std::string key = "key";
      for (std::size_t k = 1; k < 9; ++k)
        key += " " + hex(b[i + k]);
      out.push_back(key);
      i += 9;
    } else if (type == 0x75 && i + 2 <= b.size()) {
      // The second byte is the drag counter the view's environment supplied, which lets a test
      // check which value went out.
      out.push_back("drag several " + std::to_string(b[i + 1]));
      i += 2;
    } else {
      // One-byte signals such as C0, C1, 72 and 74 arrive here by design, as they have no payload
      // to decode.
      out.push_back("byte " + hex(type));
      i += 1;
    }
  }
  return out;
}

using Messages = std::vector<std::string>;

// Stands in for the real notices so that alerts can be compared as "title|message" strings. The
// lock allows an alert to be raised on a different thread from the one reading the list.
class AlertRecorder : public HLVNoticePresenter {
 public:
  void runAlert(const std::string& title, const std::string& message) override {
    std::lock_guard lock(mutex);
    alerts.push_back(title + "|" + message);
  }
  void removeDeliveredBanner() override {}
  void deliverBanner(const std::string&, const std::string&) override {}
  // Returns a copy made under the lock, so the caller can compare it while further alerts come in.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return alerts;
  }
  std::mutex mutex;
  std::vector<std::string> alerts;
};

// A drop or key request seen by the application delegate's observers.
struct Posted {
  std::string name;
  // Left as a default PropertyList when the notification carried no "TransferFile" entry, so a
  // missing file fails the comparison instead of crashing.
  platform::store::PropertyList transferFile;
};

class ViewFixture : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    HLVMessageQueue::resetForTests();
    HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(reader);
    // Major version 8 is the default here. Tests that compare it with major 7 set the protocol
    // again for each case, because the two send different messages once a drag leaves the view.
    HLVConnectedHost::sharedHLVConnectedHost().setHostProtocol(8, 25);
    HLVPointerState::shared().reset();
    HLVVView::setEnvironment({});
    // The state gets a plain pointer to the manager, which is why TearDown clears it before the
    // base class tears down.
    state().setConnectionManagerRef(manager.get());
    state().setOsOfHost("2");
    state().setVersionOfHost("7.6.25");
    workspace = std::make_shared<platform::system::RecordingWorkspace>();
    platform::system::Workspace::setShared(workspace);
    HLVHelper::setNoticePresenter(presenter);
    for (const char* name : {"StartDragAndDropVtoH", "StartDragAndDropHtoV",
                             "MultpleDragNDropViewerTohost", "MultpleDragNDropHostToViewer"}) {
      // The callback captures this, so the ids are kept and the observers must be removed before
      // the fixture goes away. It takes the lock because the view does part of its drag-and-drop
      // work in the background and a notification may be posted from there.
      observers.push_back(platform::notify::LocalCenter::shared().addObserver(
          name, [this](const platform::notify::Notification& n) {
            std::lock_guard lock(postedMutex);
            const auto* files = n.userInfo.find("TransferFile");
            posted.push_back({n.name, files ? *files : platform::store::PropertyList()});
          }));
    }
  }

  void TearDown() override {
    // Observers go first: a notification arriving later would otherwise call into a fixture that
    // is being destroyed.
    for (auto id : observers)
      platform::notify::LocalCenter::shared().removeObserver(id);
    HLVHelper::setNoticePresenter(nullptr);
    platform::system::Workspace::setShared(nullptr);
    HLVVView::setEnvironment({});
    HLVMessageQueue::resetForTests();
    // Clears the factory so that an extra-monitor window made by a later test doesn't pick up one
    // left over from this test.
    HLVDualWindowVC::setContentViewFactory(nullptr);
    state().setConnectionManagerRef(nullptr);
    ManagerFixture::TearDown();
  }

  // Everything the view queued so far, as the host receives it.
  Messages sent(HLVVView* view = nullptr) {
    // The order of the two waits matters. Background drag work can still add messages to the
    // queue, so it has to finish before the queue is drained; the other way round, its last
    // message could be missed. Tests that start no drag-and-drop work may leave the view out.
    if (view)
      view->waitForDragAndDropWork();
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    // Reading doesn't empty the reader. Each call returns all messages since the current reader
    // was installed, so a second call in one test contains the first call's messages again.
    return decode(reader->bytes());
  }

 public:
  static void press(QWidget* w,
                    QPointF pos,
                    Qt::MouseButton button,
                    QEvent::Type type = QEvent::MouseButtonPress) {
    // Follows Qt's convention for buttons(): a press already counts its own button as held, while
    // a release no longer does.
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, held, Qt::NoModifier);
    // sendEvent delivers synchronously and straight to the widget, so a position outside it still
    // arrives there, much as a grabbed mouse would behave during a drag.
    QApplication::sendEvent(w, &e);
  }
  static void release(QWidget* w, QPointF pos, Qt::MouseButton button) {
    press(w, pos, button, QEvent::MouseButtonRelease);
  }
  static void move(QWidget* w, QPointF pos, Qt::MouseButtons held) {
    // A Qt move event names no button of its own; whether it is a drag shows in the held buttons
    // alone.
    QMouseEvent e(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  static void wheel(QWidget* w, QPointF pos, QPoint angle) {
    // Just the angle delta is filled in and the pixel delta stays null. In Qt's units 120 is one
    // notch of an ordinary wheel, positive when turned away from the user.
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  }
  // A point given as the host's protocol counts it (y up from the bottom edge).
  static QPointF yUp(const QWidget* w, double x, double y) { return {x, w->height() - y}; }

 protected:
  std::vector<Posted> postedSoFar() {
    std::lock_guard lock(postedMutex);
    return posted;
  }

  // Loops over several cases put a fresh reader here and hand it to the connected host, so that
  // each case sees its own bytes.
  std::shared_ptr<RecordingSocketReader> reader = std::make_shared<RecordingSocketReader>();
  std::shared_ptr<platform::system::RecordingWorkspace> workspace;
  std::shared_ptr<AlertRecorder> presenter = std::make_shared<AlertRecorder>();
  std::mutex postedMutex;
  std::vector<Posted> posted;
  std::vector<platform::notify::ObserverId> observers;
};

// ---------------------------------------------------------------------------------------
// Pointer

// One view of each kind a session has: 960 x 540 points scaled to fit, the host's own
// size unscaled, and an extra-monitor window (which is never smaller than 820 x 590) at
// the monitor's own size.
enum class Kind { Fit, Original, ExtraMonitor };

struct Shown {
  // Owns the widget tree. The view pointer beside it refers into that tree, so it is valid only as
  // long as the Shown lives.
  std::unique_ptr<QWidget> owner;
  HLVVView* view = nullptr;
};

Shown showView(Kind kind, QSizeF remote, HLVPoint origin) {
  Shown shown;
  if (kind == Kind::ExtraMonitor) {
    // Has to come before the window is configured, so that the window's content view is an
    // HLVVView. If it were another type, the cast below would give null and the caller's check
    // would report it.
    HLVVView::installScreenViews();
    auto window = std::make_unique<HLVDualWindowVC>(remote.toSize());
    window->configureViewer();
    shown.view = dynamic_cast<HLVVView*>(window->contentView());
    shown.owner = std::move(window);
  } else {
    auto content = std::make_unique<HLVWindowContent>();
    // Exactly half of 1920 x 1080 in both directions, so in the fitted view each point stands for
    // two host pixels and the expected values are easy to work out.
    content->resize(960, 540);
    auto* view = new HLVVView;
    content->setScreenView(view, std::make_shared<platform::media::VideoSurface>());
    if (kind == Kind::Fit)
      content->showFit();
    else
      content->showOriginal(remote.toSize(), true, true);
    shown.view = view;
    shown.owner = std::move(content);
  }
  // The null check keeps a failed cast from crashing here, leaving the test to report it.
  if (shown.view) {
    shown.view->setOriginalSize(remote);
    shown.view->setBaseOrigin(origin);
  }
  shown.owner->show();
  return shown;
}

TEST_F(ViewFixture, ClicksLandOnTheHostPixelUnderThePointer) {
  struct Case {
    const char* name;
    Kind kind;
    // Where the monitor starts on the host's desktop. It is added after scaling: x 480 * 2 = 960
    // becomes 1920 + 960 = 2880 on the second monitor.
    HLVPoint origin;
    QPointF yUpPoint;  // as the protocol counts it, from the view's bottom left
    Messages expected;
  };
  // In the fitted view, y 135 from the bottom is 405 from the top and doubles to 810. The
  // original-size point (960, 270) meets the same pixel, as 1080 - 270 = 810. The two edge cases
  // differ: x 961 is outside and sends nothing, whereas x -1 still counts as inside and is clamped
  // to 0.
  const Case cases[] = {
      {"fit", Kind::Fit, {0, 0}, {480, 135}, {"pointer 1 960,810", "pointer 0 960,810"}},
      {"fit, second monitor's origin",
       Kind::Fit,
       {1920, 0},
       {480, 135},
       {"pointer 1 2880,810", "pointer 0 2880,810"}},
      // Unscaled the view is as large as the host's screen.
      {"original size",
       Kind::Original,
       {0, 0},
       {960, 270},
       {"pointer 1 960,810", "pointer 0 960,810"}},
      {"extra-monitor window",
       Kind::ExtraMonitor,
       {1920, 0},
       {960, 270},
       {"pointer 1 2880,810", "pointer 0 2880,810"}},
      {"just outside the right edge", Kind::Fit, {0, 0}, {961, 135}, {}},
      {"one point left of the view",
       Kind::Fit,
       {0, 0},
       {-1, 135},
       {"pointer 1 0,810", "pointer 0 0,810"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the queue before the reader is exchanged keeps messages left from the previous case
    // out of the new recording.
    HLVMessageQueue::resetForTests();
    reader = std::make_shared<RecordingSocketReader>();
    HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(reader);
    Shown shown = showView(c.kind, QSizeF(1920, 1080), c.origin);
    ASSERT_NE(shown.view, nullptr);
    HLVVView* view = shown.view;
    if (c.kind != Kind::Fit)
      EXPECT_EQ(view->size(), QSize(1920, 1080));
    else
      EXPECT_EQ(view->size(), QSize(960, 540));
    const QPointF at = yUp(view, c.yUpPoint.x(), c.yUpPoint.y());
    press(view, at, Qt::LeftButton);
    release(view, at, Qt::LeftButton);
    EXPECT_EQ(sent(), c.expected);
    // The inside flag has to agree with what was sent: it is false just for the click beyond the
    // right edge, where the message list is empty.
    EXPECT_EQ(state().isMouseIsInside(), !c.expected.empty());
  }
}

// The masks seen here are 2 for the middle button, 4 for the right one, 8 for a wheel notch up and
// 16 for a notch down. Buttons are followed by a message with mask 0, wheel notches are not.
TEST_F(ViewFixture, ButtonsAndWheelSendTheirMasks) {
  Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
  HLVVView* view = shown.view;
  const QPointF at = yUp(view, 480, 135);
  press(view, at, Qt::MiddleButton);
  release(view, at, Qt::MiddleButton);
  press(view, at, Qt::BackButton);  // button number 3: nothing
  release(view, at, Qt::BackButton);
  press(view, at, Qt::RightButton);
  release(view, at, Qt::RightButton);
  wheel(view, at, QPoint(0, 120));
  wheel(view, at, QPoint(0, -120));
  wheel(view, at, QPoint(120, 0));  // sideways: nothing
  EXPECT_EQ(sent(), (Messages{"pointer 2 960,810", "pointer 0 960,810", "pointer 4 960,810",
                              "pointer 0 960,810", "pointer 8 960,810", "pointer 16 960,810"}));
}

// Touchpads and fine wheels report fractions of a notch, so angles are summed and a message goes
// out for each full 120, with the rest carried over. For {90, 90, 60} the sum reaches 180, sends
// one and keeps 60; adding 60 makes 120 and sends the second. For {180, -180} the first event
// leaves 60, then 60 - 180 = -120 sends one notch down.
TEST_F(ViewFixture, WheelEventsAddUpToWholeNotches) {
  struct Case {
    const char* name;
    std::vector<int> angles;  // vertical angle deltas of the events, in order
    std::vector<int> masks;   // the wheel messages the host gets
  };
  const Case cases[] = {
      {"one notch", {120}, {8}},
      {"two notches in one event", {240}, {8, 8}},
      {"halves", {60, 60}, {8}},
      {"eighths of a notch", {15, 15, 15, 15, 15, 15, 15, 15, 15}, {8}},
      {"down in thirds", {-40, -40, -40, -40}, {16}},
      {"the remainder is kept", {90, 90, 60}, {8, 8}},
      {"back and forth cancels out", {60, -60, 60, -60}, {}},
      {"a notch and a half, then back", {180, -180}, {8, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HLVMessageQueue::resetForTests();
    reader = std::make_shared<RecordingSocketReader>();
    HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(reader);
    Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
    const QPointF at = yUp(shown.view, 480, 135);
    for (int angle : c.angles)
      wheel(shown.view, at, QPoint(0, angle));
    Messages expected;
    for (int mask : c.masks)
      expected.push_back("pointer " + std::to_string(mask) + " 960,810");
    EXPECT_EQ(sent(), expected);
  }
}

TEST_F(ViewFixture, MovementSendsReleasedPointerAndRestartsTheInactivityCount) {
  Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
  state().setInactivityTimeCounter(42);
  // Protocol y 540 in a view 540 high is the top left corner, hence host pixel 0,0.
  move(shown.view, yUp(shown.view, 0, 540), Qt::NoButton);
  EXPECT_EQ(sent(), Messages{"pointer 0 0,0"});
  EXPECT_EQ(state().inactivityTimeCounter(), 0);
  EXPECT_TRUE(state().isMouseIsInside());
}

// The host's offer lives in the user defaults under "DragFilePath". Clearing it on a press keeps a
// path from an earlier drag from being transferred when a later drag leaves the view.
TEST_F(ViewFixture, PressForgetsTheHostsDragOffer) {
  Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
  auto& defaults = platform::store::UserDefaults::standard();
  defaults.setObject("DragFilePath", platform::store::PropertyList("C:\\a.txt"));
  press(shown.view, QPointF(10, 10), Qt::LeftButton);
  EXPECT_TRUE(defaults.stringForKey("DragFilePath").empty());
}

TEST_F(ViewFixture, WheelNearTheEdgesAlsoScrollsTheEnclosingView) {
  // Unscaled 1920 x 1080 inside a 960 x 540 scroll view.
  Shown shown = showView(Kind::Original, QSizeF(1920, 1080), {0, 0});
  HLVVView* view = shown.view;
  struct Case {
    QPointF yUpPoint;
    // How many of the two edge rules the point meets, which scrollWheel returns: right edge and
    // bottom edge count separately, so the corner point (950, 10) gives 2. Both comparisons are
    // strict, which the point (930, 30) with 0 pins down.
    int forwards;
  };
  // The enclosing view is 960 wide: beyond x 930 and below y 30 (from the bottom) count.
  const Case cases[] = {
      {{100, 500}, 0}, {{931, 500}, 1}, {{100, 29}, 1}, {{950, 10}, 2}, {{930, 30}, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(view->scrollWheel(yUp(view, c.yUpPoint.x(), c.yUpPoint.y()), -120), c.forwards)
        << c.yUpPoint.x() << "," << c.yUpPoint.y();
  }
  // A QScrollArea keeps its widget inside a viewport, so the scroll area is the grandparent of the
  // view.
  auto* scroll = qobject_cast<QScrollArea*>(view->parentWidget()->parentWidget());
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // The direct calls above may already have moved the bar, so it goes back to the top before the
  // two real wheel events are compared.
  bar->setValue(0);
  wheel(view, yUp(view, 100, 500), QPoint(0, -120));
  EXPECT_EQ(bar->value(), 0) << "away from the edges only the host scrolls";
  wheel(view, yUp(view, 940, 500), QPoint(0, -120));
  EXPECT_GT(bar->value(), 0);
  // Five messages come from the direct scrollWheel calls and two from the wheel events. The view
  // is 1080 high and unscaled, so y 500 from the bottom is host y 580 and y 29 is 1051. The host
  // gets its message whether or not the enclosing view scrolls.
  EXPECT_EQ(sent(), (Messages{"pointer 16 100,580", "pointer 16 931,580", "pointer 16 100,1051",
                              "pointer 16 950,1070", "pointer 16 930,1050", "pointer 16 100,580",
                              "pointer 16 940,580"}))
      << "one message per wheel event, no release";
}

// Once the pointer is outside, major 8 still gets the drag position and major 7 does not, but both
// get the release, since the host would otherwise keep the button held. The outside point isn't
// clamped: x 1000 in a 960 wide view goes out as 2000.
TEST_F(ViewFixture, DragOutsideTheViewFollowsThePointerOnlyForMajorVersion8) {
  for (int major : {8, 7}) {
    SCOPED_TRACE(major);
    HLVMessageQueue::resetForTests();
    reader = std::make_shared<RecordingSocketReader>();
    HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(reader);
    HLVConnectedHost::sharedHLVConnectedHost().setHostProtocol(major, 25);
    Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
    HLVVView* view = shown.view;
    press(view, QPointF(100, 100), Qt::LeftButton);
    move(view, QPointF(200, 100), Qt::LeftButton);
    EXPECT_TRUE(HLVPointerState::shared().isDragEventHolding());
    move(view, QPointF(1000, 100), Qt::LeftButton);  // 40 points right of the view
    EXPECT_TRUE(view->exited());
    EXPECT_TRUE(view->dragged());
    release(view, QPointF(1000, 100), Qt::LeftButton);
    EXPECT_FALSE(HLVPointerState::shared().isDragEventHolding());
    EXPECT_FALSE(view->exited());
    EXPECT_FALSE(view->dragged());
    Messages expected{"pointer 1 200,200", "pointer 1 400,200"};
    if (major == 8)
      expected.push_back("pointer 1 2000,200");
    expected.push_back("pointer 0 2000,200");  // a release outside still goes out
    EXPECT_EQ(sent(view), expected);
  }
}

TEST_F(ViewFixture, LeavingDuringASplitScreenDragKeepsThePointAndSendsNothing) {
  manager->setIsSplitScreenEnabled(true);
  Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
  HLVVView* view = shown.view;
  // Called directly, since no real pointer crosses the offscreen window. The move after it then
  // falls into the split-screen path, which records the point and queues nothing.
  view->mouseExited();
  move(view, QPointF(100, 500), Qt::NoButton);
  EXPECT_EQ(sent(), Messages{});
  // The recorded point is in view points with y counted from the bottom and isn't scaled to the
  // host: 540 - 500 = 40.
  EXPECT_EQ(HLVPointerState::shared().cursorLastPostion(), (HLVPoint{100, 40}));
}

// Two monitors' windows side by side in split-screen mode, a drag pressed in the first.
class SplitScreenDrag : public ViewFixture {
 protected:
  void SetUp() override {
    ViewFixture::SetUp();
    manager->setIsSplitScreenEnabled(true);
    manager->setCurrentMonitor(1);
    first = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
    second = showView(Kind::ExtraMonitor, QSizeF(1920, 1080), {1920, 0});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests below can use
    // both views without checking them.
    ASSERT_NE(second.view, nullptr);
    second.view->setScreenNumber(2);
    from = first.view;
    to = second.view;
    // The order builds up the state the tests start from: the press begins the drag, the move
    // inside makes it a held drag, and the move to y 600 in a 540 high view leaves it at 540 - 600
    // = -60.
    press(from, QPointF(100, 100), Qt::LeftButton);
    move(from, QPointF(150, 100), Qt::LeftButton);
    move(from, QPointF(100, 600), Qt::LeftButton);  // below the view: left at (100, -60)
  }

  // The host pixel of a global point in the second window.
  std::string inSecond(const char* mask, QPoint global) const {
    // The expected pixel is computed from the view's own mapping instead of being written out,
    // because where the windows end up on the global screen depends on the platform. The fraction
    // is cut off, not rounded.
    const HLVPoint host = to->hostPointFor(to->mapFromGlobal(QPointF(global)));
    return std::string("pointer ") + mask + " " + std::to_string(int(host.x)) + "," +
           std::to_string(int(host.y));
  }
  // Moves and releases arrive where the window system sends them: at the first view.
  void moveTo(QPoint global) {
    // The local position is worked out against the first view even when the global point lies over
    // the second window, as it is for a widget that holds the mouse grab.
    QMouseEvent e(QEvent::MouseMove, from->mapFromGlobal(QPointF(global)), QPointF(global),
                  Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(from, &e);
  }
  void releaseAt(QPoint global) {
    QMouseEvent e(QEvent::MouseButtonRelease, from->mapFromGlobal(QPointF(global)), QPointF(global),
                  Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(from, &e);
  }

  Shown first, second;
  HLVVView* from = nullptr;
  HLVVView* to = nullptr;
};

TEST_F(SplitScreenDrag, ADragCarriedIntoAnotherMonitorsWindowIsReleasedThere) {
  EXPECT_TRUE(from->exited());
  EXPECT_TRUE(from->dragged());
  EXPECT_EQ(HLVPointerState::shared().cursorLastPostion(), (HLVPoint{100, -60}));
  HLVPointerState::shared().setCursorLastPostion({100, 40});

  const QPoint cursor = to->mapToGlobal(QPoint(400, 300));
  // mouseEntered gets no position, so the cursor must be in place before the call for the
  // carried-in press to land near it.
  QCursor::setPos(cursor);
  to->mouseEntered();
  EXPECT_TRUE(HLVPointerState::shared().isMultipleDragEventOff());
  // The press in the second window is deferred to the main queue, so it isn't sent until the
  // pending work runs.
  mainQueue->runPending();
  // Moved by (+10, -70) from where the pointer is: the press lands in the second window.
  const Messages afterEnter = sent();
  ASSERT_FALSE(afterEnter.empty());
  EXPECT_EQ(afterEnter.back(), inSecond("1", cursor + QPoint(10, -70)));

  // The rest of the drag still comes to the first window; the second one sends it.
  const QPoint dragged = to->mapToGlobal(QPoint(500, 350));
  moveTo(dragged);
  releaseAt(dragged);
  // sent() returns the whole recording, so the new expectation is built on the earlier list with
  // one drag and one release added.
  Messages expected = afterEnter;
  expected.push_back(inSecond("1", dragged));
  expected.push_back(inSecond("0", dragged));
  EXPECT_EQ(sent(), expected);
  EXPECT_FALSE(from->exited());
  EXPECT_FALSE(from->dragged());
  EXPECT_FALSE(HLVPointerState::shared().isDragEventHolding());
  // No view may remain recorded as having taken the drag, or the next drag's events would be
  // passed on to the wrong window.
  EXPECT_EQ(HLVPointerState::shared().dragTakenBy(), nullptr);
}

TEST_F(SplitScreenDrag, AReleaseBeforeTheCarriedInPressEndsTheDragWhereItBegan) {
  QCursor::setPos(to->mapToGlobal(QPoint(400, 300)));
  to->mouseEntered();
  const QPoint at = to->mapToGlobal(QPoint(420, 310));
  // Falls between entering the second window and running the main queue, while the deferred press
  // is still waiting.
  releaseAt(at);
  mainQueue->runPending();  // the press comes too late and is called off
  // The point lies over the second window but is converted by the first view, because the drag was
  // not yet handed over when the button came up.
  const HLVPoint host = from->hostPointFor(from->mapFromGlobal(QPointF(at)));
  const Messages messages = sent();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(),
            "pointer 0 " + std::to_string(int(host.x)) + "," + std::to_string(int(host.y)));
  // The trailing space in the prefix keeps mask 16 from matching. The two counted messages are the
  // press at (100, 100) and the move to (150, 100); the move below the view sent nothing, and a
  // press that wasn't called off would make it three.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) { return m.rfind("pointer 1 ", 0) == 0; }),
            2)
      << "only the first window's press and drag";
}

TEST_F(SplitScreenDrag, ADragReleasedOutsideEveryWindowStillReleases) {
  releaseAt(from->mapToGlobal(QPoint(100, 600)));
  const Messages messages = sent();
  ASSERT_FALSE(messages.empty());
  // (100, 600) doubles to 200,1200. The y goes beyond the host's 1080 rows unclamped, so the
  // release still reports where the pointer really was.
  EXPECT_EQ(messages.back(), "pointer 0 200,1200");  // 60 points below the view
}

// ---------------------------------------------------------------------------------------
// Files dropped on the view

struct Host {
  const char* name;
  const char* os;
  const char* version;
  bool several;  // takes several files at once
};
// The entries straddle the version from which several files are accepted, 7.6.8 on a Mac and
// 7.6.13 on Windows. The 40-digit version is too long for a built-in integer and must still
// compare as newer, and an empty version counts as too old. Later tests pick entries 0, 1 and 3 by
// index, so the order must stay.
const Host kHosts[] = {
    {"Mac 7.6.8", "2", "7.6.8", true},
    {"Mac 7.6.7", "2", "7.6.7", false},
    {"Windows 7.6.13", "1", "7.6.13", true},
    {"Windows 7.6.12", "1", "7.6.12", false},
    {"Mac with a 40-digit version", "2", "1234567890123456789012345678901234567890", true},
    {"Mac without a version", "2", "", false},
};

// Sends enter before drop, as Qt does, because the enter event has its own message to some hosts.
// Both must be accepted even when the transfer is barred, since the restricted cases use this
// helper too. The mime data can live on the stack because sendEvent returns after the handler has
// run.
void dropFiles(QWidget* view, QPointF at, const QStringList& files) {
  QMimeData data;
  QList<QUrl> urls;
  for (const auto& f : files)
    urls.push_back(QUrl::fromLocalFile(f));
  data.setUrls(urls);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &drop);
  EXPECT_TRUE(drop.isAccepted());
}

TEST_F(ViewFixture, DroppedFilesGoToTheHost) {
  for (const auto& host : kHosts) {
    for (int major : {8, 7}) {
      SCOPED_TRACE(std::string(host.name) + " major " + std::to_string(major));
      HLVMessageQueue::resetForTests();
      reader = std::make_shared<RecordingSocketReader>();
      HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(reader);
      HLVConnectedHost::sharedHLVConnectedHost().setHostProtocol(major, 25);
      state().setOsOfHost(host.os);
      state().setVersionOfHost(host.version);
      {
        std::lock_guard lock(postedMutex);
        posted.clear();
      }
      // Starts at 4 so that the expected "drag several 5" proves the counter is raised before it
      // is read. The lambdas hold a reference to this local, and sent() waits for the background
      // work while it is still in scope.
      std::int32_t counter = 4;
      HLVVView::Environment env;
      env.updateDragCounter = [&counter] { ++counter; };
      env.dragCounter = [&counter] { return counter; };
      HLVVView::setEnvironment(env);
      EXPECT_EQ(HLVVView::isMultipleDragDropSupported(), host.several);

      Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
      dropFiles(shown.view, yUp(shown.view, 480, 135), {"/tmp/a b.txt", "/tmp/c.pdf"});

      // The order is part of the check: the enter signal, then for major 7 a pointer message that
      // puts the host's cursor at the drop point, and last the drop message itself.
      Messages expected;
      if (host.several)
        expected.push_back("byte C0");
      if (major == 7)
        expected.push_back("pointer 0 960,810");  // the drop point in host pixels
      expected.push_back(host.several ? "drag several 5" : "byte 72");
      EXPECT_EQ(sent(shown.view), expected);
      const auto notes = postedSoFar();
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0].name,
                host.several ? "MultpleDragNDropViewerTohost" : "StartDragAndDropVtoH");
      // Both paths travel in one notification even to a host that takes one file at a time, and as
      // plain paths, with the space not percent-encoded.
      auto files = platform::store::PropertyList::array();
      files.asArray()->push_back(platform::store::PropertyList("/tmp/a b.txt"));
      files.asArray()->push_back(platform::store::PropertyList("/tmp/c.pdf"));
      EXPECT_EQ(notes[0].transferFile, files);
    }
  }
}

TEST_F(ViewFixture, ADragThatLeavesAgainTellsAHostOfSeveralFiles) {
  for (const auto& host : kHosts) {
    SCOPED_TRACE(host.name);
    HLVMessageQueue::resetForTests();
    reader = std::make_shared<RecordingSocketReader>();
    HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(reader);
    state().setOsOfHost(host.os);
    state().setVersionOfHost(host.version);
    Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/x")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(shown.view, &enter);
    QDragLeaveEvent leave;
    QApplication::sendEvent(shown.view, &leave);
    // C1 takes back the C0 sent on entering. A host that takes one file at a time was told nothing
    // on entry, so it gets nothing on leaving either.
    EXPECT_EQ(sent(shown.view), host.several ? (Messages{"byte C0", "byte C1"}) : Messages{});
  }
}

TEST_F(ViewFixture, RestrictedDropsSendNothing) {
  struct Case {
    const char* name;
    const char* os;
    bool web;
    bool webFTDisabled;
    const char* userType;
    const char* ftAllowed;
    const char* logLine;  // nullptr: nothing logged
    bool sends;
  };
  // Two separate rules apply after the host type. A web launch asks just the launcher's setting
  // and ignores the user's own permission; otherwise a "Sub User" needs the permission to be
  // "true", while an "Admin" may transfer even with "false". The Linux host is refused without a
  // log line.
  const Case cases[] = {
      {"Linux host", "6", false, false, "Sub User", "false", nullptr, false},
      {"web launch, transfers barred", "2", true, true, "Admin", "true",
       "Drag and Drop not allowed from weblauncher", false},
      {"web launch, sub-user (the launcher decides)", "2", true, false, "Sub User", "false",
       nullptr, true},
      {"sub-user without transfers", "2", false, false, "Sub User", "false",
       "Drag and Drop not allowed", false},
      {"sub-user with transfers", "2", false, false, "Sub User", "true", nullptr, true},
      {"account owner", "2", false, false, "Admin", "false", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes out log lines still pending from the previous case, so they are in the count taken
    // below and don't look like lines of this case.
    HLVLogger::flushAll();
    HLVMessageQueue::resetForTests();
    reader = std::make_shared<RecordingSocketReader>();
    HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(reader);
    state().setOsOfHost(c.os);
    // A Mac version below the several-files threshold, so a permitted drop shows as the single
    // byte 72 and no enter signal mixes in.
    state().setVersionOfHost("7.6.7");
    state().setIsViewerLaunchedFromWeb(c.web);
    HLVVView::Environment env;
    env.appLauncherFTDisabled = [&c] { return c.webFTDisabled; };
    HLVVView::setEnvironment(env);
    const auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
    prefs.setUserType(c.userType);
    prefs.setIsFTAllowed(c.ftAllowed);
    {
      std::lock_guard lock(postedMutex);
      posted.clear();
    }
    const auto linesBefore = viewerLogMessages().size();
    Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
    dropFiles(shown.view, QPointF(10, 10), {"/tmp/f"});
    EXPECT_EQ(sent(shown.view), c.sends ? Messages{"byte 72"} : Messages{});
    EXPECT_EQ(postedSoFar().size(), c.sends ? 1u : 0u);
    const auto lines = viewerLogMessages();
    // The log grows across cases, so just the part added since linesBefore is compared.
    const std::vector<std::string> added(lines.begin() + linesBefore, lines.end());
    if (c.logLine)
      EXPECT_EQ(added, std::vector<std::string>{c.logLine});
    else
      EXPECT_EQ(added, std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------------------
// Drag out of the view

std::string readPython(const std::string& path) {
  // Reads the file with Python's decoder, so the check doesn't rest on the encoder being tested.
  // The "utf-16" codec takes the byte order from the mark at the start and drops the mark. The
  // path goes in single quotes, which copes with the space in "Application Support" but not with a
  // quote in the path.
  const std::string command = std::string(halvane::test::kPython) +
                              " -c \"import sys; sys.stdout.buffer.write(open(sys.argv[1], "
                              "encoding='utf-16').read().encode('utf-8'))\" '" +
                              path + "'";
  std::string out;
  // If the command can't be started the result is empty, and the caller's comparison with the
  // expected path fails.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
      out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// Presses inside the view, drags out of it and lets go there.
void dragOut(HLVVView* view) {
  ViewFixture::press(view, QPointF(100, 100), Qt::LeftButton);
  ViewFixture::move(view, QPointF(2000, 100), Qt::LeftButton);
  ViewFixture::release(view, QPointF(2000, 100), Qt::LeftButton);
}

TEST_F(ViewFixture, ReleasingAHostDragOutsideWritesTheDragFileAndStartsTheTransfer) {
  // Mixes accented letters with a character outside the basic plane, which needs two UTF-16 units,
  // so a conversion that handles one unit per character would be caught.
  const std::string hostPath =
      "C:\\Users\\Zo\xC3\xAB\\Desktop\\r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\x84.txt";
  struct Case {
    const char* name;
    int major;
    Host host;
    bool web;
    bool ordane;
    std::string file;  // under the root
    // The last entry must be the drag-and-drop message, because the test looks it up with back()
    // and treats it apart from the rest. The list can therefore not be empty.
    Messages tail;     // after the press and the release
    const char* notification;
  };
  // The three cases also cover the three places for the drag file: a web launch uses the
  // HLVWebLauncher folder, the ordane flag the HLVViewForMac one, and neither of them HLVForMac.
  const Case cases[] = {
      {"major 8, several files",
       8,
       kHosts[0],
       false,
       false,
       "/Library/Application Support/HLVForMac/DragFile.txt",
       {"byte CA", "drag several 1"},
       "MultpleDragNDropHostToViewer"},
      {"major 8, one file",
       8,
       kHosts[3],
       false,
       true,
       "/Library/Application Support/HLVViewForMac/DragFile.txt",
       {"byte 72"},
       "StartDragAndDropHtoV"},
      {"major 7: Escape, then a drag from a Windows-protocol host",
       7,
       kHosts[1],
       true,
       false,
       "~/Library/HLVWebLauncher/DragFile.txt",
       {"key 01 00 00 00 00 00 FF 1B", "key 00 00 00 00 00 00 FF 1B", "byte 74"},
       "StartDragAndDropHtoV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HLVMessageQueue::resetForTests();
    reader = std::make_shared<RecordingSocketReader>();
    HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(reader);
    HLVConnectedHost::sharedHLVConnectedHost().setHostProtocol(c.major, 25);
    state().setOsOfHost(c.host.os);
    state().setVersionOfHost(c.host.version);
    state().setIsViewerLaunchedFromWeb(c.web);
    state().setIsOrdane(c.ordane);
    {
      std::lock_guard lock(postedMutex);
      posted.clear();
    }
    std::int32_t counter = 0;
    HLVVView::Environment env;
    env.updateDragCounter = [&counter] { ++counter; };
    env.dragCounter = [&counter] { return counter; };
    // The view gets its key events from this hook, so the test can supply its own. It is called
    // once with pressed 1 and once with 0, giving the two "key" lines expected for major 7.
    env.makeKeyEvent = [](std::uint16_t character, std::uint8_t pressed, std::uint16_t,
                          std::shared_ptr<HLVSocketReader> r) {
      // A stand-in key message: type, state, then the keysym of Escape.
      struct Key : HLVIOEvent {
        Key(std::uint8_t s, std::shared_ptr<HLVSocketReader> r) : HLVIOEvent(std::move(r)), s(s) {}
        void sendEvent() override {
          const std::uint8_t m[9] = {4, s, 0, 0, 0, 0, 0, 0xFF, 0x1B};
          writeMessage([&](HLVSocketReader& w) { w.writeExact(m, 9, false); });
        }
        std::uint8_t s;
      };
      EXPECT_EQ(character, 27);
      return std::unique_ptr<HLVIOEvent>(new Key(pressed, std::move(r)));
    };
    HLVVView::setEnvironment(env);
    auto& defaults = platform::store::UserDefaults::standard();
    defaults.setObject("DragFilePath", platform::store::PropertyList(hostPath));

    Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
    // The press itself forgets an older offer; the host makes its offer while the button
    // is down.
    press(shown.view, QPointF(100, 100), Qt::LeftButton);
    defaults.setObject("DragFilePath", platform::store::PropertyList(hostPath));
    move(shown.view, QPointF(2000, 100), Qt::LeftButton);
    release(shown.view, QPointF(2000, 100), Qt::LeftButton);

    const std::string file = platform::Paths::resolve(c.file);
    EXPECT_EQ(HLVVView::dragFilePath(), file);
    EXPECT_EQ(readPython(file), hostPath);
    const std::string raw = halvane::test::readFile(file);
    ASSERT_GE(raw.size(), 2u);
    // FF FE is the little-endian byte order mark. It is checked on the raw bytes because the
    // Python reader above strips it.
    EXPECT_EQ(raw.substr(0, 2), std::string("\xFF\xFE", 2));
    // The offer is used up by the release, so the same file isn't transferred again by the next
    // drag out.
    EXPECT_TRUE(defaults.stringForKey("DragFilePath").empty());

    // The drag-and-drop message comes from the background tail, so the release may come
    // before or after it; everything else keeps the order it was made in.
    Messages actual = sent(shown.view);
    // Takes the one message without a fixed place out of the list after checking that it is there;
    // what remains can be compared in exact order.
    const auto drag = std::find(actual.begin(), actual.end(), c.tail.back());
    ASSERT_NE(drag, actual.end());
    actual.erase(drag);
    Messages expected{"pointer 1 200,200"};
    if (c.major == 8)
      expected.push_back("pointer 1 4000,200");
    expected.insert(expected.end(), c.tail.begin(), c.tail.end() - 1);
    expected.push_back("pointer 0 4000,200");
    EXPECT_EQ(actual, expected);
    // The counter goes up once per drag out, also for hosts whose message doesn't carry it.
    EXPECT_EQ(counter, 1);
    const auto notes = postedSoFar();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].name, c.notification);
    EXPECT_EQ(notes[0].transferFile, platform::store::PropertyList(hostPath));
    fs::remove(file);
  }
}

TEST_F(ViewFixture, DragOutWithoutAHostOfferOnlyReleases) {
  Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
  dragOut(shown.view);
  EXPECT_EQ(sent(shown.view),
            (Messages{"pointer 1 200,200", "pointer 1 4000,200", "pointer 0 4000,200"}));
  EXPECT_TRUE(postedSoFar().empty());
  // Without an offer no drag file may be written, though the pointer messages go out as in an
  // ordinary drag.
  EXPECT_FALSE(fs::exists(HLVVView::dragFilePath()));
}

// ---------------------------------------------------------------------------------------
// The file-transfer helper already running

TEST_F(ViewFixture, ABusyHelperStopsOneFileHostsWithAnAlert) {
  // A stand-in helper: a copy of sleep named like it, found the way the session finds
  // programs (the real process list).
  platform::system::Workspace::setShared(nullptr);
  halvane::test::TempDir dir;
  const fs::path helper = fs::path(dir.path()) / "Morvenal";
  fs::copy_file("/bin/sleep", helper);
  fs::permissions(helper, fs::perms::owner_all);
  platform::system::Process running;
  ASSERT_TRUE(running.start({helper.string(), "600"}));
  // Kills and reaps the helper on each way out, including a failed ASSERT, which returns early. It
  // is declared after the process and so destroyed before it, while the reference is still valid.
  struct Stop {
    platform::system::Process& p;
    ~Stop() {
      p.terminate(9);
      p.wait();
    }
  } stop{running};
  // The new process may take a moment to appear in the process list under its name, so the check
  // is repeated. The query uses "Morvenal.app" although the program file is called just
  // "Morvenal".
  ASSERT_TRUE(eventually([] { return HLVVView::CheckIfGivenAppIsRunning("Morvenal.app"); }));

  for (const auto& host : {kHosts[1], kHosts[0]}) {
    SCOPED_TRACE(host.name);
    HLVMessageQueue::resetForTests();
    reader = std::make_shared<RecordingSocketReader>();
    HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(reader);
    state().setOsOfHost(host.os);
    state().setVersionOfHost(host.version);
    presenter->alerts.clear();
    {
      std::lock_guard lock(postedMutex);
      posted.clear();
    }
    Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
    dropFiles(shown.view, QPointF(10, 10), {"/tmp/f"});
    auto& defaults = platform::store::UserDefaults::standard();
    press(shown.view, QPointF(100, 100), Qt::LeftButton);
    defaults.setObject("DragFilePath", platform::store::PropertyList("C:\\f.txt"));
    move(shown.view, QPointF(2000, 100), Qt::LeftButton);
    release(shown.view, QPointF(2000, 100), Qt::LeftButton);
    const Messages all = sent(shown.view);
    // Alerts are shown through the main queue, so they don't exist until its pending work has run.
    mainQueue->runPending();
    if (host.several) {
      EXPECT_TRUE(presenter->all().empty());
      // One for the drop and one for the drag out. The same two attempts give the other host two
      // alerts and no notification.
      EXPECT_EQ(postedSoFar().size(), 2u);
    } else {
      EXPECT_EQ(presenter->all(),
                (std::vector<std::string>{"Halvane|Morvenal is already active. Try again later.",
                                          "Halvane|Morvenal is already active. Try again later."}));
      EXPECT_TRUE(postedSoFar().empty());
      EXPECT_EQ(all, (Messages{"pointer 1 200,200", "pointer 1 4000,200", "pointer 0 4000,200"}))
          << "no drag-and-drop message";
    }
  }
}

// ---------------------------------------------------------------------------------------
// The one-byte signals keep their place in the queue

TEST_F(ViewFixture, DragSignalsNeitherOvertakeQueuedMessagesNorWaitOnAStalledLink) {
  // From this version on a Mac host takes several files, so entering and leaving send C0 and C1,
  // the signals whose place in the queue is tested.
  state().setVersionOfHost("7.6.8");
  std::promise<void> unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  std::atomic<bool> stalled{false};
  // Blocks inside the first write alone; later writes pass straight through once the promise is
  // fulfilled. The flag is set before waiting, so the test can tell that the link is really stuck.
  reader->setAfterWrite([&](std::size_t index) {
    if (index == 0) {
      stalled = true;
      unblocked.wait();  // the link takes nothing more for now
    }
  });
  Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
  HLVVView* view = shown.view;
  press(view, QPointF(0, 0), Qt::LeftButton);
  // Without this wait the following calls could run before the writer is blocked, and the test
  // would no longer show that they don't depend on the link.
  ASSERT_TRUE(eventually([&] { return stalled.load(); }));
  // On the main thread while the link is stalled: these return at once.
  view->draggingEntered();
  move(view, QPointF(0, 0), Qt::LeftButton);
  view->draggingExited();
  release(view, QPointF(0, 0), Qt::LeftButton);
  // Reached only if the four calls above returned while the link was stalled. Had one of them
  // waited for the link, the main thread would hang here instead of failing a comparison.
  unblock.set_value();
  EXPECT_EQ(sent(view),
            (Messages{"pointer 1 0,0", "byte C0", "pointer 1 0,0", "byte C1", "pointer 0 0,0"}))
      << "the order they were made in";
}

}  // namespace
}  // namespace session::test
