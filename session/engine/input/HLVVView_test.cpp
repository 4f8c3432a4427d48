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
  std::vector<std::string> out;
  std::size_t i = 0;
  auto hex = [](unsigned v) {
    char s[8];
    std::snprintf(s, sizeof s, "%02X", v);
    return std::string(s);
  };
  while (i < b.size()) {
    const std::uint8_t type = b[i];
    if (type == 0x05 && i + 7 <= b.size()) {
      const int x = b[i + 3] << 8 | b[i + 4];
      const int y = b[i + 5] << 8 | b[i + 6];
      out.push_back("pointer " + std::to_string(b[i + 2]) + " " + std::to_string(x) + "," +
                    std::to_string(y));
      i += 7;
    } else if (type == 0x04 && i + 9 <= b.size()) {
      std::string key = "key";
      for (std::size_t k = 1; k < 9; ++k)
        key += " " + hex(b[i + k]);
      out.push_back(key);
      i += 9;
    } else if (type == 0x75 && i + 2 <= b.size()) {
      out.push_back("drag several " + std::to_string(b[i + 1]));
      i += 2;
    } else {
      out.push_back("byte " + hex(type));
      i += 1;
    }
  }
  return out;
}

using Messages = std::vector<std::string>;

class AlertRecorder : public HLVNoticePresenter {
 public:
  void runAlert(const std::string& title, const std::string& message) override {
    std::lock_guard lock(mutex);
    alerts.push_back(title + "|" + message);
  }
  void removeDeliveredBanner() override {}
  void deliverBanner(const std::string&, const std::string&) override {}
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
  platform::store::PropertyList transferFile;
};

class ViewFixture : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    HLVMessageQueue::resetForTests();
    HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(reader);
    HLVConnectedHost::sharedHLVConnectedHost().setHostProtocol(8, 25);
    HLVPointerState::shared().reset();
    HLVVView::setEnvironment({});
    state().setConnectionManagerRef(manager.get());
    state().setOsOfHost("2");
    state().setVersionOfHost("7.6.25");
    workspace = std::make_shared<platform::system::RecordingWorkspace>();
    platform::system::Workspace::setShared(workspace);
    HLVHelper::setNoticePresenter(presenter);
    for (const char* name : {"StartDragAndDropVtoH", "StartDragAndDropHtoV",
                             "MultpleDragNDropViewerTohost", "MultpleDragNDropHostToViewer"}) {
      observers.push_back(platform::notify::LocalCenter::shared().addObserver(
          name, [this](const platform::notify::Notification& n) {
            std::lock_guard lock(postedMutex);
            const auto* files = n.userInfo.find("TransferFile");
            posted.push_back({n.name, files ? *files : platform::store::PropertyList()});
          }));
    }
  }

  void TearDown() override {
    for (auto id : observers)
      platform::notify::LocalCenter::shared().removeObserver(id);
    HLVHelper::setNoticePresenter(nullptr);
    platform::system::Workspace::setShared(nullptr);
    HLVVView::setEnvironment({});
    HLVMessageQueue::resetForTests();
    HLVDualWindowVC::setContentViewFactory(nullptr);
    state().setConnectionManagerRef(nullptr);
    ManagerFixture::TearDown();
  }

  // Everything the view queued so far, as the host receives it.
  Messages sent(HLVVView* view = nullptr) {
    if (view)
      view->waitForDragAndDropWork();
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    return decode(reader->bytes());
  }

  static void press(QWidget* w, QPointF pos, Qt::MouseButton button,
                    QEvent::Type type = QEvent::MouseButtonPress) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  static void release(QWidget* w, QPointF pos, Qt::MouseButton button) {
    press(w, pos, button, QEvent::MouseButtonRelease);
  }
  static void move(QWidget* w, QPointF pos, Qt::MouseButtons held) {
    QMouseEvent e(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, held,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  static void wheel(QWidget* w, QPointF pos, QPoint angle) {
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  }
  // A point given as the host's protocol counts it (y up from the bottom edge).
  static QPointF yUp(const QWidget* w, double x, double y) { return {x, w->height() - y}; }

  std::vector<Posted> postedSoFar() {
    std::lock_guard lock(postedMutex);
    return posted;
  }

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
  std::unique_ptr<QWidget> owner;
  HLVVView* view = nullptr;
};

Shown showView(Kind kind, QSizeF remote, HLVPoint origin) {
  Shown shown;
  if (kind == Kind::ExtraMonitor) {
    HLVVView::installScreenViews();
    auto window = std::make_unique<HLVDualWindowVC>(remote.toSize());
    window->configureViewer();
    shown.view = dynamic_cast<HLVVView*>(window->contentView());
    shown.owner = std::move(window);
  } else {
    auto content = std::make_unique<HLVWindowContent>();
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
    HLVPoint origin;
    QPointF yUpPoint;  // as the protocol counts it, from the view's bottom left
    Messages expected;
  };
  const Case cases[] = {
      {"fit", Kind::Fit, {0, 0}, {480, 135}, {"pointer 1 960,810", "pointer 0 960,810"}},
      {"fit, second monitor's origin", Kind::Fit, {1920, 0}, {480, 135},
       {"pointer 1 2880,810", "pointer 0 2880,810"}},
      // Unscaled the view is as large as the host's screen.
      {"original size", Kind::Original, {0, 0}, {960, 270},
       {"pointer 1 960,810", "pointer 0 960,810"}},
      {"extra-monitor window", Kind::ExtraMonitor, {1920, 0}, {960, 270},
       {"pointer 1 2880,810", "pointer 0 2880,810"}},
      {"just outside the right edge", Kind::Fit, {0, 0}, {961, 135}, {}},
      {"one point left of the view", Kind::Fit, {0, 0}, {-1, 135},
       {"pointer 1 0,810", "pointer 0 0,810"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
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
    EXPECT_EQ(state().isMouseIsInside(), !c.expected.empty());
  }
}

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

TEST_F(ViewFixture, MovementSendsReleasedPointerAndRestartsTheInactivityCount) {
  Shown shown = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
  state().setInactivityTimeCounter(42);
  move(shown.view, yUp(shown.view, 0, 540), Qt::NoButton);
  EXPECT_EQ(sent(), Messages{"pointer 0 0,0"});
  EXPECT_EQ(state().inactivityTimeCounter(), 0);
  EXPECT_TRUE(state().isMouseIsInside());
}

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
    int forwards;
  };
  // The enclosing view is 960 wide: beyond x 930 and below y 30 (from the bottom) count.
  const Case cases[] = {{{100, 500}, 0}, {{931, 500}, 1}, {{100, 29}, 1}, {{950, 10}, 2},
                        {{930, 30}, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(view->scrollWheel(yUp(view, c.yUpPoint.x(), c.yUpPoint.y()), -120), c.forwards)
        << c.yUpPoint.x() << "," << c.yUpPoint.y();
  }
  auto* scroll = qobject_cast<QScrollArea*>(view->parentWidget()->parentWidget());
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(0);
  wheel(view, yUp(view, 100, 500), QPoint(0, -120));
  EXPECT_EQ(bar->value(), 0) << "away from the edges only the host scrolls";
  wheel(view, yUp(view, 940, 500), QPoint(0, -120));
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(sent(), (Messages{"pointer 16 100,580", "pointer 16 940,580"})) << "no release";
}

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
  view->mouseExited();
  move(view, QPointF(100, 500), Qt::NoButton);
  EXPECT_EQ(sent(), Messages{});
  EXPECT_EQ(HLVPointerState::shared().cursorLastPostion(), (HLVPoint{100, 40}));
}

TEST_F(ViewFixture, DragCarriedIntoAnotherMonitorsWindowPressesThereAndReleasesNothing) {
  manager->setIsSplitScreenEnabled(true);
  manager->setCurrentMonitor(1);
  Shown first = showView(Kind::Fit, QSizeF(1920, 1080), {0, 0});
  Shown second = showView(Kind::ExtraMonitor, QSizeF(1920, 1080), {1920, 0});
  second.view->setScreenNumber(2);
  HLVVView* from = first.view;
  HLVVView* to = second.view;
  ASSERT_NE(to, nullptr);

  press(from, QPointF(100, 100), Qt::LeftButton);
  move(from, QPointF(150, 100), Qt::LeftButton);
  move(from, QPointF(100, 600), Qt::LeftButton);  // below the view: left at (100, -60)
  EXPECT_TRUE(from->exited());
  EXPECT_TRUE(from->dragged());
  EXPECT_EQ(HLVPointerState::shared().cursorLastPostion(), (HLVPoint{100, -60}));
  HLVPointerState::shared().setCursorLastPostion({100, 40});

  const QPoint cursor = to->mapToGlobal(QPoint(400, 300));
  QCursor::setPos(cursor);
  to->mouseEntered();
  EXPECT_TRUE(HLVPointerState::shared().isMultipleDragEventOff());
  mainQueue->runPending();
  QCoreApplication::sendPostedEvents(to, QEvent::MouseButtonPress);
  // Moved by (+10, -70) from where the pointer is: the press lands in the second window.
  const HLVPoint host = to->hostPointFor(to->mapFromGlobal(QPointF(cursor + QPoint(10, -70))));
  const std::string pressed = "pointer 1 " + std::to_string(int(host.x)) + "," +
                              std::to_string(int(host.y));
  const Messages afterEnter = sent();
  ASSERT_FALSE(afterEnter.empty());
  EXPECT_EQ(afterEnter.back(), pressed);

  // The first window's release is the end of a drag the other window took over.
  release(from, QPointF(100, 600), Qt::LeftButton);
  EXPECT_EQ(sent(), afterEnter);
}

}  // namespace
}  // namespace session::test
