// Stored window frames and Qt client rectangles meet in one place; saving a window and
// putting it back must leave it where it was, whatever decoration the window system adds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include "session/engine/connection/HLVConnectionManagerTestSupport.h"
#include "session/engine/media/HLVContainerWindowLink.h"
#include "session/engine/media/HLVDisplayLayer.h"
#include "session/engine/media/HLVDualWindowVC.h"
#include "session/engine/media/HLVWindowContent.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/window/HLVWindowSizer.h"

namespace session::test {
namespace {

using platform::store::PropertyList;

// Puts a decoration of the test's choosing around every window while it lives.
class FakeDecoration {
 public:
  explicit FakeDecoration(QMargins margins) {
    HLVWindowFrame::setDecorationSource([margins](const QWidget&) { return margins; });
  }
  ~FakeDecoration() { HLVWindowFrame::setDecorationSource(nullptr); }
};

TEST(WindowFrame, StoredFramesAreOuterAndCountUpwardsFromTheMainScreensBottom) {
  struct Case {
    QRect client;
    QMargins decoration;
    QRect mainScreen;
    HLVRect stored;
  };
  const std::vector<Case> cases = {
      // No decoration: only the direction of y changes.
      {QRect(0, 33, 1440, 848), {}, QRect(0, 0, 1440, 900), {0, 19, 1440, 848}},
      // A 30-pixel title bar and 4-pixel borders make the frame larger on every side.
      {QRect(100, 130, 800, 600),
       {4, 30, 4, 4},
       QRect(0, 0, 1920, 1080),
       {96, 1080 - 734, 808, 634}},
      // A main screen that does not start at the desktop's top.
      {QRect(10, 300, 200, 100),
       {1, 1, 1, 1},
       QRect(0, 200, 1280, 1024),
       {9, 1224 - 401, 202, 102}},
      // A window above the main screen's top has a y above its height.
      {QRect(0, -500, 300, 200), {}, QRect(0, 0, 1000, 800), {0, 1100, 300, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client.y());
    EXPECT_EQ(HLVWindowFrame::fromClient(c.client, c.decoration, c.mainScreen), c.stored);
    EXPECT_EQ(HLVWindowFrame::toClient(c.stored, c.decoration, c.mainScreen), c.client);
  }
  // A frame smaller than its decoration gives an empty client area, never a negative one.
  const QRect tiny = HLVWindowFrame::toClient({0, 0, 6, 20}, {4, 30, 4, 4}, QRect(0, 0, 800, 600));
  EXPECT_GE(tiny.width(), 0);
  EXPECT_GE(tiny.height(), 0);
}

class WindowFrameCycle : public ManagerFixture {};

TEST_F(WindowFrameCycle, SaveAndRestoreLeaveTheMainWindowWhereItWas) {
  struct Case {
    const char* name;
    std::optional<QMargins> decoration;  // nullopt: what the window system reports
  };
  const std::vector<Case> cases = {
      {"window system", std::nullopt},
      {"title bar", QMargins(4, 30, 4, 4)},
      {"lopsided", QMargins(0, 37, 11, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeDecoration> fake;
    if (c.decoration)
      fake.emplace(*c.decoration);
    HLVSessionWindow& window = *state().hlvWindow();
    window.setGeometry(150, 120, 900, 560);
    window.show();
    QApplication::processEvents();
    const QRect start = window.geometry();
    for (int cycle = 0; cycle < 5; ++cycle) {
      SCOPED_TRACE(cycle);
      // Closing stores the frame; the next session with this host puts it back.
      window.close();
      ASSERT_EQ(exitStatus, 0);
      const HLVRect saved = state().windowRect();
      HLVWindowFrame::setFrame(window, saved);
      QApplication::processEvents();
      EXPECT_EQ(window.geometry(), start);
      EXPECT_EQ(HLVWindowFrame::frameOf(window), saved);
    }
    if (c.decoration) {
      // The stored frame holds the decoration.
      const HLVRect saved = state().windowRect();
      EXPECT_EQ(saved.width, start.width() + c.decoration->left() + c.decoration->right());
      EXPECT_EQ(saved.height, start.height() + c.decoration->top() + c.decoration->bottom());
    }
    window.hide();
  }
}

TEST_F(WindowFrameCycle, MovingTheWindowStoresItsFrame) {
  FakeDecoration fake(QMargins(3, 25, 3, 3));
  HLVSessionWindow& window = *state().hlvWindow();
  window.setGeometry(200, 300, 640, 480);
  window.show();
  QApplication::processEvents();
  state().setWindowRect({});
  window.move(window.pos() + QPoint(50, 40));
  QApplication::processEvents();
  const QRect client = window.geometry();
  const QRect screen = HLVWindowFrame::mainScreenFrame();
  EXPECT_EQ(
      state().windowRect(),
      (HLVRect{double(client.x() - 3), double(screen.bottom() + 1 - (client.bottom() + 1 + 3)),
               double(client.width() + 6), double(client.height() + 28)}));
  window.hide();
}

class Monitor : public HLVContainerWindowLink {
 public:
  HLVScreenResols boundInfo() const override { return {1920, 0, 1280, 1024}; }
  int screenNumber() const override { return 2; }
  HLVDualWindowVC* windowUI() const override { return window; }
  HLVDualWindowVC* window = nullptr;
};

// The saved monitor coordinates as the session features keep them: what a closing monitor
// window stored is what the next one is placed at.
class SavedCoordinates : public RecordingFeatures {
 public:
  bool shouldReadSavedCoordinatesForMonitor(int monitor) const override {
    return saved && monitor == 2;
  }
  HLVRect getRectForMonitor(int) const override { return saved.value_or(HLVRect{}); }
  void saveWindowCoordinates() override {
    if (monitor.window)
      saved = monitor.window->windowRect();
  }
  std::optional<HLVRect> saved;
  Monitor monitor;
};

TEST_F(WindowFrameCycle, MonitorWindowsComeBackWhereTheyWereClosed) {
  for (const auto decoration : {QMargins(4, 30, 4, 4), QMargins(0, 0, 0, 0)}) {
    SCOPED_TRACE(decoration.top());
    FakeDecoration fake(decoration);
    auto coordinates = std::make_shared<SavedCoordinates>();
    HLVFeatureServices::setShared(coordinates);
    QRect placed;
    for (int session = 0; session < 4; ++session) {
      SCOPED_TRACE(session);
      HLVDualWindowVC window(QSize(1000, 700));
      coordinates->monitor.window = &window;
      window.setScreenDetails(&coordinates->monitor);
      window.configureViewer();
      window.setWindowOnScreen(QGuiApplication::primaryScreen());
      mainQueue->runPending();
      QApplication::processEvents();
      if (session == 0) {
        // The user moves it somewhere of their own.
        window.setGeometry(60, 80, 900, 650);
        placed = window.geometry();
      } else {
        EXPECT_EQ(window.geometry(), placed);
      }
      window.close();  // stores the frame and saves the coordinates
      ASSERT_TRUE(coordinates->saved);
      EXPECT_EQ(*coordinates->saved, HLVWindowFrame::frameOf(window));
      coordinates->monitor.window = nullptr;
    }
    HLVFeatureServices::setShared(features);
  }
}

// A 1440 x 900 main screen whose top 23 pixels hold the top panel.
const HLVWindowSizer::Screen kScreen{QRect(0, 0, 1440, 900), QRect(0, 23, 1440, 877)};

TEST(FullScreenOriginalSize, LayoutFollowsWhereTheRemoteScreenIsLarger) {
  struct Case {
    QSize remote;
    HLVRect window;  // bottom-up
    HLVRect view;
  };
  const std::vector<Case> cases = {
      // Fits: its own size, centred across, two thirds of the free height below it.
      {{1280, 720}, {80, 120, 1280, 720}, {80, 120, 1280, 720}},
      {{1439, 899}, {0, 0, 1439, 899}, {0, 0, 1439, 899}},
      // Larger both ways: the window is the screen, the view scrolls both ways.
      {{2560, 1440}, {0, 0, 1440, 900}, {0, 0, 2560, 1440}},
      // Exactly the screen's size does not count as fitting.
      {{1440, 900}, {0, 0, 1440, 900}, {0, 0, 1440, 900}},
      // Narrower but taller: the remote width, the screen's height, centred across.
      {{1280, 1600}, {80, 0, 1280, 900}, {80, 0, 1280, 1600}},
      // Wider but lower: the screen's width, the remote height, centred upright.
      {{2560, 720}, {0, 90, 1440, 720}, {0, 90, 2560, 720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.remote.width()) + "x" + std::to_string(c.remote.height()));
    const auto layout = HLVWindowSizer::fullScreenOriginalLayout(c.remote, kScreen);
    EXPECT_EQ(layout.windowFrame, c.window);
    EXPECT_EQ(layout.viewFrame, c.view);
  }
  // No screen: nothing of negative size.
  const auto none = HLVWindowSizer::fullScreenOriginalLayout(QSize(800, 600), std::nullopt);
  EXPECT_GE(none.windowFrame.width, 0);
  EXPECT_GE(none.windowFrame.height, 0);
}

PropertyList request(std::int64_t w, std::int64_t h) {
  auto r = PropertyList::dict();
  r.set("monitorwidth", PropertyList::integer(w));
  r.set("monitorheight", PropertyList::integer(h));
  return r;
}

TEST_F(ManagerFixture, FullScreenOriginalSizeShowsTheLayoutInTheWindow) {
  struct Case {
    QSize remote;
    QRect viewport;  // in the full-screen window
    bool scrollsAcross, scrollsDown;
  };
  const std::vector<Case> cases = {
      {{1280, 720}, QRect(80, 60, 1280, 720), false, false},
      {{2560, 1440}, QRect(0, 0, 1440, 900), true, true},
      {{1280, 1600}, QRect(80, 0, 1280, 900), false, true},
      {{2560, 720}, QRect(0, 90, 1440, 720), true, false},
  };
  HLVDisplayLayer layer;
  auto* content = new HLVWindowContent;
  auto* view = new QWidget;
  content->setScreenView(view, layer.surface());
  state().hlvWindow()->setContentWidget(content);
  HLVWindowSizer::Hooks hooks;
  hooks.mainScreen = [] { return kScreen; };
  HLVWindowSizer sizer(*manager, *content, hooks);
  state().hlvWindow()->setGeometry(kScreen.frame);  // what full screen gives the window
  state().hlvWindow()->show();
  QApplication::processEvents();
  const QRect windowGeometry = state().hlvWindow()->geometry();
  state().setIsFullScreen(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.remote.width()) + "x" + std::to_string(c.remote.height()));
    sizer.setOriginalWindowSize(request(c.remote.width(), c.remote.height()));
    ASSERT_TRUE(content->isOriginal());
    QScrollArea* scroll = content->scrollArea();
    EXPECT_EQ(scroll->geometry(), c.viewport);
    EXPECT_EQ(scroll->widget(), view);
    EXPECT_EQ(view->size(), c.remote);
    EXPECT_EQ(state().hlvWindow()->geometry(), windowGeometry);  // the window stays as it is
    // Scroll room only where the remote screen is larger than its part of the window.
    QApplication::processEvents();
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum() > 0, c.scrollsAcross);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, c.scrollsDown);
  }
  state().hlvWindow()->hide();
}

}  // namespace
}  // namespace session::test
