/*
 * Checks how the dark or light answer is chosen, from a forced value first, then the portal's
 * colour scheme, then the palette, and how a change of it is announced. The object under test is
 * shared by the whole program, so the fixture clears the forced value, restores the palette and
 * points it at a bus name where no portal answers. One test puts a fake portal on the session bus.
 * Signals and palette changes may need the event loop to turn, hence waitFor() before checks that
 * depend on them.
 */
#include "platform/ui/Appearance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QPalette>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <functional>

namespace platform::ui {
namespace {

// Stands for the desktop portal's settings interface, on a name of this test's own.
// It lives on a thread and a connection of its own, so that the blocking read of the code
// under test is answered the way a real portal answers it.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  // Atomic because the test uses these on the main thread while Read() runs on the portal's
  // thread.
  std::atomic<unsigned> scheme{0};
  std::atomic<int> reads{0};

 public slots:
  QDBusVariant Read(const QString& nameSpace, const QString& key) {
    ++reads;
    if (nameSpace != QLatin1String("org.freedesktop.appearance") ||
        key != QLatin1String("color-scheme")) {
      return QDBusVariant(QString());
    }
    // The portal wraps the value twice in Read.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme.load())));
  }
};

// Counts changed() signals for its life.
class ChangeCounter {
 public:
  ChangeCounter() {
    connection_ =
        QObject::connect(&Appearance::shared(), &Appearance::changed, [this] { ++count_; });
  }
  // The connection has no receiver object to end it, and its lambda holds this; without the
  // disconnect a later change would reach a dead counter.
  ~ChangeCounter() { QObject::disconnect(connection_); }
  int count() const { return count_; }
  bool isEmpty() const { return count_ == 0; }
  void clear() { count_ = 0; }

 private:
  QMetaObject::Connection connection_;
  int count_ = 0;
};

// Gives up silently after the deadline; the expectation that follows a call is what reports the
// failure.
void waitFor(const std::function<bool()>& done) {
  // A safety net only: the condition decides.
  QDeadlineTimer net(60000);
  while (!done() && !net.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

// Changes only the two roles whose lightness Appearance compares: a Window darker than WindowText
// means dark.
QPalette paletteOf(QColor window, QColor text) {
  QPalette palette = QGuiApplication::palette();
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  return palette;
}

class AppearanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = QGuiApplication::palette();
    Appearance::setDarkForTests(std::nullopt);
    // No portal answers on this name: the palette decides.
    Appearance::usePortalServiceForTests(
        QStringLiteral("com.halvane.test.NoPortal.p%1").arg(QCoreApplication::applicationPid()));
  }
  void TearDown() override {
    Appearance::setDarkForTests(std::nullopt);
    QApplication::setPalette(saved_);
  }
  QPalette saved_;
};

TEST_F(AppearanceTest, ForcedAnswerWinsAndReportsEachChangeOnce) {
  ChangeCounter spy;
  QApplication::setPalette(paletteOf(Qt::white, Qt::black));
  // Setting the palette may itself have moved the answer, so counting starts after it.
  spy.clear();
  Appearance::setDarkForTests(true);
  EXPECT_TRUE(Appearance::isDark());
  EXPECT_EQ(spy.count(), 1);
  Appearance::setDarkForTests(true);
  EXPECT_EQ(spy.count(), 1);
  Appearance::setDarkForTests(false);
  EXPECT_FALSE(Appearance::isDark());
  EXPECT_EQ(spy.count(), 2);
}

TEST_F(AppearanceTest, WithoutPortalThePaletteLightnessDecidesAndIsReadAnew) {
  ChangeCounter spy;
  QApplication::setPalette(paletteOf(Qt::white, Qt::black));
  EXPECT_FALSE(Appearance::isDark());
  spy.clear();
  // Window lightness 30 is below the text's 240, so dark; 250 against 20 further down is light
  // again.
  QApplication::setPalette(paletteOf(QColor(30, 30, 30), QColor(240, 240, 240)));
  EXPECT_TRUE(Appearance::isDark());
  waitFor([&] { return spy.count() >= 1; });
  EXPECT_EQ(spy.count(), 1);
  QApplication::setPalette(paletteOf(QColor(250, 250, 250), QColor(20, 20, 20)));
  EXPECT_FALSE(Appearance::isDark());
  waitFor([&] { return spy.count() >= 2; });
  EXPECT_EQ(spy.count(), 2);
}

TEST_F(AppearanceTest, PortalColourSchemeDecidesAndItsChangeSignalIsFollowed) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  const QString service =
      QStringLiteral("com.halvane.test.Portal.p%1").arg(QCoreApplication::applicationPid());
  // A named connection, separate from the sessionBus() that Appearance uses, so the read really
  // crosses the bus.
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, service);
  ASSERT_TRUE(bus.isConnected());
  QThread thread;
  thread.start();
  FakePortal portal;
  portal.scheme = 1;
  portal.moveToThread(&thread);
  ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                 QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(bus.registerService(service));

  QApplication::setPalette(paletteOf(Qt::white, Qt::black));
  ChangeCounter spy;
  // The read blocks and the change is reported within this call, so one read and one signal are
  // expected without any waiting.
  Appearance::usePortalServiceForTests(service);
  EXPECT_EQ(portal.reads, 1);
  EXPECT_TRUE(Appearance::isDark()) << "prefers dark, whatever the palette";
  EXPECT_EQ(spy.count(), 1);

  // Switches are announced by the portal; nothing is asked again per colour.
  const auto announce = [&](unsigned scheme) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(scheme));
    ASSERT_TRUE(bus.send(signal));
  };
  // The fake's own scheme stays 1 throughout, so a light answer here can come only from the value
  // carried by the signal.
  announce(2);
  waitFor([&] { return spy.count() >= 2; });
  EXPECT_FALSE(Appearance::isDark());

  // "No preference": the palette decides again.
  QApplication::setPalette(paletteOf(QColor(20, 20, 20), Qt::white));
  announce(0);
  waitFor([&] { return spy.count() >= 3; });
  EXPECT_TRUE(Appearance::isDark());
  EXPECT_EQ(portal.reads, 1);

  // Appearance lets go of the fake before it leaves the bus. The thread is then stopped and waited
  // for, since destroying a QThread that still runs aborts the program.
  Appearance::usePortalServiceForTests(QString());
  bus.unregisterService(service);
  bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
  QDBusConnection::disconnectFromBus(service);
  thread.quit();
  thread.wait();
}

// Counts its paints.
class PaintCounter : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST_F(AppearanceTest, ASwitchRedrawsEveryWindow) {
  QWidget window;
  window.resize(50, 50);
  auto* child = new PaintCounter;
  child->setParent(&window);
  child->resize(20, 20);
  window.show();
  // The first paint is awaited so that the later one can be told from it. Appearance updates only
  // top-level windows; the child is painted along with its parent.
  waitFor([&] { return child->paints > 0; });
  const int before = child->paints;
  Appearance::setDarkForTests(true);
  waitFor([&] { return child->paints > before; });
  EXPECT_GT(child->paints, before);
}

TEST_F(AppearanceTest, EndsWhileTheApplicationLivesAndANewUseWatchesAfresh) {
  QApplication::setPalette(paletteOf(Qt::white, Qt::black));
  Appearance::setDarkForTests(true);
  QPointer<Appearance> ended = &Appearance::shared();
  Appearance::endShared();
  EXPECT_TRUE(ended.isNull());
  // A palette change with nothing made reaches no ended watcher.
  QApplication::setPalette(paletteOf(QColor(250, 250, 250), QColor(20, 20, 20)));

  // Constructing the counter calls shared(), which makes the fresh object, and listens to that
  // one; a counter made before endShared() would have lost its connection.
  ChangeCounter spy;
  Appearance::usePortalServiceForTests(
      QStringLiteral("com.halvane.test.NoPortal.p%1").arg(QCoreApplication::applicationPid()));
  EXPECT_FALSE(Appearance::isDark()) << "what a test forced went with the ended one";
  QApplication::setPalette(paletteOf(QColor(30, 30, 30), QColor(240, 240, 240)));
  waitFor([&] { return !spy.isEmpty(); });
  EXPECT_EQ(spy.count(), 1);
  EXPECT_TRUE(Appearance::isDark());
}

}  // namespace
}  // namespace platform::ui

#include "Appearance_test.moc"
