/*
 * Turns the login manager's PrepareForSleep signal into calls to registered handlers. The first
 * observer added opens a named bus connection and creates the receiver; a signal then passes from
 * the receiver's slot through its lambda to SleepObservers::post, which picks the handlers by a
 * waking flag. One mutex guards the connecting, another the observer table, and a third the
 * process-wide watcher. ManualSleepWatcher feeds the same kind of table without a bus.
 */
#include "platform/system/SleepWatcher.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdio>
#include <vector>

namespace platform::system {

namespace {

std::mutex gSleepWatcherMutex;
std::shared_ptr<SleepWatcher> gSleepWatcher;

constexpr const char* kLoginService = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginInterface = "org.freedesktop.login1.Manager";

}  // namespace

// Receives the login manager's signal in the event loop of the thread that made it.
class SleepSignalReceiver : public QObject {
  Q_OBJECT
 public:
  explicit SleepSignalReceiver(std::function<void(bool)> announce)
      : announce_(std::move(announce)) {}

 public Q_SLOTS:
  // true: going to sleep; false: awake again.
  void prepareForSleep(bool start) { announce_(start); }

 private:
  std::function<void(bool)> announce_;
};

namespace {

class LogindSleepWatcher : public SleepWatcher {
 public:
  explicit LogindSleepWatcher(std::string busAddress) : busAddress_(std::move(busAddress)) {}

  // An empty name means no connection was kept, so there is nothing to undo. The signal is
  // unhooked while receiver_ still exists, as members are destroyed only after this body.
  ~LogindSleepWatcher() override {
    if (!connectionName_.isEmpty()) {
      QDBusConnection(connectionName_)
          .disconnect(QLatin1String(kLoginService), QLatin1String(kLoginPath),
                      QLatin1String(kLoginInterface), QStringLiteral("PrepareForSleep"),
                      receiver_.get(), SLOT(prepareForSleep(bool)));
      QDBusConnection::disconnectFromBus(connectionName_);
    }
  }

  ObserverId addWillSleepObserver(std::function<void()> handler) override {
    return add(false, std::move(handler));
  }
  ObserverId addDidWakeObserver(std::function<void()> handler) override {
    return add(true, std::move(handler));
  }
  void removeObserver(ObserverId id) override { observers_.remove(id); }

 private:
  bool connect() {
    // Qt returns the existing connection when a name is reused, so the counter gives each attempt
    // its own: halvane-sleep-1, halvane-sleep-2.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("halvane-sleep-%1").arg(++counter);
    QDBusConnection connection =
        busAddress_.empty()
            ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
            : QDBusConnection::connectToBus(QString::fromStdString(busAddress_), name);
    if (!connection.isConnected()) {
      std::fprintf(stderr, "Sleep announcements are not watched: no system bus\n");
      // Qt keeps even a failed connection under its name until it is dropped.
      QDBusConnection::disconnectFromBus(name);
      return false;
    }
    // The signal's true (going to sleep) becomes waking = false, the flag addWillSleepObserver
    // stores.
    auto receiver = std::make_unique<SleepSignalReceiver>(
        [this](bool goingToSleep) { observers_.post(!goingToSleep); });
    if (!connection.connect(QLatin1String(kLoginService), QLatin1String(kLoginPath),
                            QLatin1String(kLoginInterface), QStringLiteral("PrepareForSleep"),
                            receiver.get(), SLOT(prepareForSleep(bool)))) {
      QDBusConnection::disconnectFromBus(name);
      return false;
    }
    // Set only after everything succeeded, so a failed attempt leaves receiver_ null and the next
    // add tries again.
    connectionName_ = name;
    receiver_ = std::move(receiver);
    return true;
  }

  ObserverId add(bool waking, std::function<void()> handler) {
    {
      // Held across connect() so that two threads adding at once cannot open two connections.
      std::lock_guard lock(connectMutex_);
      if (!receiver_ && !connect())
        return 0;
    }
    return observers_.add(waking, std::move(handler));
  }

  std::string busAddress_;
  std::mutex connectMutex_;
  QString connectionName_;
  std::unique_ptr<SleepSignalReceiver> receiver_;
  SleepObservers observers_;
};

}  // namespace

std::shared_ptr<SleepWatcher> makeLogindSleepWatcher(const std::string& busAddress) {
  return std::make_shared<LogindSleepWatcher>(busAddress);
}

SleepWatcher& SleepWatcher::shared() {
  std::lock_guard lock(gSleepWatcherMutex);
  if (!gSleepWatcher)
    gSleepWatcher = makeLogindSleepWatcher();
  return *gSleepWatcher;
}

void SleepWatcher::setShared(std::shared_ptr<SleepWatcher> watcher) {
  std::lock_guard lock(gSleepWatcherMutex);
  // After a null watcher, the next shared() creates the login manager's again.
  gSleepWatcher = std::move(watcher);
}

SleepWatcher::ObserverId SleepObservers::add(bool waking, std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and grow, which keeps 0 free for failure and makes the map's order the order of
  // adding.
  const SleepWatcher::ObserverId id = next_++;
  observers_.emplace(id, std::make_pair(waking, std::move(handler)));
  return id;
}

void SleepObservers::remove(SleepWatcher::ObserverId id) {
  std::lock_guard lock(mutex_);
  observers_.erase(id);
}

void SleepObservers::post(bool waking) {
  // Handlers are copied under the lock and run after it, since calling add or remove from one
  // would otherwise lock mutex_ twice. One removed during the round still runs if its copy was
  // taken.
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : observers_)
      if (entry.first == waking)
        handlers.push_back(entry.second);
  }
  for (const auto& handler : handlers)
    handler();
}

std::size_t SleepObservers::size() const {
  std::lock_guard lock(mutex_);
  return observers_.size();
}

SleepWatcher::ObserverId ManualSleepWatcher::addWillSleepObserver(std::function<void()> handler) {
  return observers_.add(false, std::move(handler));
}

SleepWatcher::ObserverId ManualSleepWatcher::addDidWakeObserver(std::function<void()> handler) {
  return observers_.add(true, std::move(handler));
}

void ManualSleepWatcher::removeObserver(ObserverId id) {
  observers_.remove(id);
}

}  // namespace platform::system

#include "SleepWatcher.moc"
