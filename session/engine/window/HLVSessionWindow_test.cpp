// The main session window's delegate behaviour on activation and screen changes, called
// directly and driven by the window system (offscreen, two screens).
#include "session/engine/state/HLVSessionWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QWindow>

#include "session/engine/connection/HLVConnectionManagerTestSupport.h"

namespace session::test {
namespace {

// A screen view as the session's own has it: it releases the modifier keys the host still
// holds down, and knows the monitor it shows.
class ModifierView : public QWidget {
  Q_OBJECT
 public:
  Q_INVOKABLE void updatePendingKeyModifiers() { ++refreshes; }
  int refreshes = 0;
};

// Lets the window system's queued events through until `done` holds; counts rounds, not
// time.
bool processUntil(const std::function<bool()>& done) {
  for (int round = 0; round < 1000 && !done(); ++round)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

class SessionWindowEvents : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    state().setConnectionManagerRef(manager.get());
    view.setProperty("screenNumber", 1);
    state().setHlvView(&view);
  }
  void TearDown() override {
    state().hlvWindow()->hide();
    state().setHlvView(nullptr);
    state().setConnectionManagerRef(nullptr);
    ManagerFixture::TearDown();
  }
  HLVSessionWindow& window() { return *state().hlvWindow(); }
  ModifierView view;
};

TEST_F(SessionWindowEvents, KeyAndMainChangesReleaseModifiersAndPickTheMonitor) {
  manager->setCurrentMonitor(2);
  window().windowDidBecomeKey();  // one monitor shown: the current one stays
  EXPECT_EQ(view.refreshes, 1);
  EXPECT_EQ(manager->currentMonitor(), 2);

  manager->setIsSplitScreenEnabled(true);
  window().windowDidBecomeKey();
  EXPECT_EQ(view.refreshes, 2);
  EXPECT_EQ(manager->currentMonitor(), 1);

  manager->setCurrentMonitor(3);
  window().windowDidBecomeMain();
  window().windowDidResignKey();
  window().windowDidResignMain();
  EXPECT_EQ(view.refreshes, 5);
  EXPECT_EQ(manager->currentMonitor(), 3);  // only becoming key picks the monitor

  // A screen view without the property shows monitor 1.
  view.setProperty("screenNumber", QVariant());
  window().windowDidBecomeKey();
  EXPECT_EQ(manager->currentMonitor(), 1);

  // A plain view has no modifiers to release; nothing else happens.
  QWidget plain;
  state().setHlvView(&plain);
  window().windowDidResignKey();
  EXPECT_EQ(view.refreshes, 6);
}

TEST_F(SessionWindowEvents, ScreenChangeStoresTheFrameAndLeavesFullScreen) {
  state().setIsFullScreen(true);
  window().setGeometry(100, 100, 640, 480);
  window().windowDidChangeScreenProfile();
  EXPECT_FALSE(state().isFullScreen());
  EXPECT_EQ(state().windowRect(), HLVWindowFrame::frameOf(window()));
}

TEST_F(SessionWindowEvents, WindowSystemActivationReachesTheHandlers) {
  manager->setIsSplitScreenEnabled(true);
  manager->setCurrentMonitor(2);
  QWidget other;
  other.setGeometry(700, 100, 200, 200);
  other.show();
  window().setGeometry(100, 100, 400, 300);
  window().show();

  window().activateWindow();
  ASSERT_TRUE(processUntil([&] { return QApplication::activeWindow() == &window(); }));
  processUntil([&] { return view.refreshes >= 2; });
  EXPECT_EQ(view.refreshes, 2);  // became key and main
  EXPECT_EQ(manager->currentMonitor(), 1);

  manager->setCurrentMonitor(2);
  other.activateWindow();
  ASSERT_TRUE(processUntil([&] { return QApplication::activeWindow() == &other; }));
  processUntil([&] { return view.refreshes >= 4; });
  EXPECT_EQ(view.refreshes, 4);  // resigned key and main
  EXPECT_EQ(manager->currentMonitor(), 2);
}

TEST_F(SessionWindowEvents, MovingToAnotherScreenReachesTheHandler) {
  const auto screens = QGuiApplication::screens();
  ASSERT_GE(screens.size(), 2) << "the test runs with two offscreen screens";
  window().setGeometry(100, 100, 400, 300);
  window().show();
  ASSERT_TRUE(processUntil([&] { return window().windowHandle() != nullptr; }));
  state().setIsFullScreen(true);
  state().setWindowRect({});

  QScreen* target = window().screen() == screens[0] ? screens[1] : screens[0];
  window().windowHandle()->setScreen(target);
  ASSERT_TRUE(processUntil([&] { return !state().isFullScreen(); }));
  EXPECT_EQ(window().screen(), target);
  EXPECT_EQ(state().windowRect(), HLVWindowFrame::frameOf(window()));
  EXPECT_NE(state().windowRect(), HLVRect{});
}

}  // namespace
}  // namespace session::test

#include "HLVSessionWindow_test.moc"
