/*
 * Starts dbus-daemon and a Python peer as child processes and waits on their standard output until
 * each can be used. A test builds the bus first and passes its address() to the notification peer,
 * which receives it through its environment. A failed start does not throw, so ok() and ready()
 * have to be checked. Banners travel through a file, which banners() reads again from the start on
 * each call.
 */
#pragma once
// A private message bus (dbus-daemon with the session policy) for tests that own
// well-known names, and the desktop notification service on it that records banners.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/TestSupport.h"

namespace halvane::test {

class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(60000))
      return;
    // Descriptor 1 is standard output, so the first non-empty line is the address. The loop gives
    // up, leaving ok() false, when a wait brings no output.
    while (address_.isEmpty() && daemon_.waitForReadyRead(60000))
      address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    daemon_.kill();
    daemon_.waitForFinished(10000);
  }
  bool ok() const { return !address_.isEmpty(); }
  std::string address() const { return address_.toStdString(); }

 private:
  QProcess daemon_;
  QString address_;
};

// Runs the event loop until done() holds; the bound only stops a broken test.
inline bool pumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The bound is tested between rounds of events; done() is asked once more after the loop, so a
  // result from the last round still counts.
  while (!done() && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// tests/peers/fake_notification_daemon.py on a bus; banners() reads what it recorded.
class FakeNotificationDaemon {
 public:
  FakeNotificationDaemon(const std::string& busAddress, const std::string& recordPath)
      : record_(recordPath) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(busAddress));
    process_.setProcessEnvironment(env);
    process_.start(
        kPython, {QString::fromStdString(sourceDir() + "/tests/peers/fake_notification_daemon.py"),
                  QString::fromStdString(recordPath)});
    if (!process_.waitForStarted(60000))
      return;
    QString line;
    while (!line.startsWith("READY") && process_.waitForReadyRead(60000))
      line = QString::fromUtf8(process_.readLine()).trimmed();
    ready_ = line.startsWith("READY");
  }
  ~FakeNotificationDaemon() {
    // Closes the child's standard input and gives it 10 seconds to end by itself before kill().
    process_.closeWriteChannel();
    if (!process_.waitForFinished(10000))
      process_.kill();
    process_.waitForFinished(10000);
  }
  bool ready() const { return ready_; }
  std::vector<nlohmann::json> banners() const {
    std::vector<nlohmann::json> out;
    std::string text;
    try {
      text = readFile(record_);
    } catch (...) {
      return out;
    }
    std::size_t start = 0;
    while (start < text.size()) {
      const auto end = text.find('\n', start);
      // A last line without its newline may still be half written, and parsing it would throw, so
      // it is left for a later call.
      if (end == std::string::npos)
        break;
      out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  }

 private:
  std::string record_;
  QProcess process_;
  bool ready_ = false;
};

}  // namespace halvane::test
