#include "platform/system/SleepWatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

#include <chrono>
#include <thread>

namespace platform::system {
namespace {

// A private message bus (dbus-daemon with the session policy) standing in for the system
// bus, with a sender that owns the login manager's name and one that does not.
class SleepWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon_.waitForStarted(60000));
    while (address_.isEmpty() && daemon_.waitForReadyRead(60000)) {
      address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ASSERT_FALSE(address_.isEmpty());
  }

  void TearDown() override {
    for (const auto& name : connections_)
      QDBusConnection::disconnectFromBus(name);
    daemon_.kill();
    daemon_.waitForFinished(10000);
  }

  QDBusConnection connect(const QString& name) {
    connections_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }

  static QDBusMessage prepareForSleep(bool start) {
    QDBusMessage signal = QDBusMessage::createSignal(
        "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << start;
    return signal;
  }

  // Runs the event loop until done() holds (the bus delivers at once; the bound only
  // guards against a delivery that never comes).
  static bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
  }

  QProcess daemon_;
  QString address_;
  std::vector<QString> connections_;
};

TEST_F(SleepWatcherTest, OnlyTheLoginManagersAnnouncementCounts) {
  QDBusConnection login = connect("test-login-manager");
  ASSERT_TRUE(login.isConnected());
  ASSERT_TRUE(login.registerService("org.freedesktop.login1"));
  QDBusConnection impostor = connect("test-impostor");
  ASSERT_TRUE(impostor.isConnected());

  auto watcher = makeLogindSleepWatcher(address_.toStdString());
  int sleeps = 0, staying = 0, wakes = 0;
  const auto id = watcher->addWillSleepObserver([&] { ++sleeps; });
  ASSERT_NE(id, 0u);
  watcher->addWillSleepObserver([&] { ++staying; });
  ASSERT_NE(watcher->addDidWakeObserver([&] { ++wakes; }), 0u);

  // The impostor's signals reach the bus before anything the login manager sends: a call
  // on the same connection is answered only after them.
  ASSERT_TRUE(impostor.send(prepareForSleep(true)));
  ASSERT_TRUE(impostor.send(prepareForSleep(false)));
  impostor.interface()->serviceOwner("org.freedesktop.DBus");
  ASSERT_TRUE(login.send(prepareForSleep(false)));  // the wake-up
  ASSERT_TRUE(login.send(prepareForSleep(true)));
  ASSERT_TRUE(pumpUntil([&] { return sleeps > 0; }));
  // Had the impostor been heard, a second call would follow right behind the first.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(staying, 1);
  EXPECT_EQ(wakes, 1);

  // A removed observer hears no more announcements.
  watcher->removeObserver(id);
  ASSERT_TRUE(login.send(prepareForSleep(true)));
  ASSERT_TRUE(pumpUntil([&] { return staying == 2; }));
  EXPECT_EQ(sleeps, 1);
}

TEST_F(SleepWatcherTest, WithoutABusNothingIsWatched) {
  auto watcher = makeLogindSleepWatcher("unix:path=/nonexistent/halvane-test-bus");
  EXPECT_EQ(watcher->addWillSleepObserver([] {}), 0u);
}

TEST(ManualSleepWatcherTest, CallsEachAnnouncementsObserversInOrderUntilRemoved) {
  ManualSleepWatcher watcher;
  std::vector<int> calls;
  const auto first = watcher.addWillSleepObserver([&] { calls.push_back(1); });
  watcher.addWillSleepObserver([&] { calls.push_back(2); });
  const auto wake = watcher.addDidWakeObserver([&] { calls.push_back(3); });
  watcher.postWillSleep();
  watcher.postDidWake();
  watcher.removeObserver(first);
  watcher.removeObserver(wake);
  watcher.postWillSleep();
  watcher.postDidWake();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 2}));
  EXPECT_EQ(watcher.observerCount(), 1u);
}

}  // namespace
}  // namespace platform::system
