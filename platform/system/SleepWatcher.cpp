#include "platform/system/SleepWatcher.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdio>
#include <vector>

namespace platform::system {

namespace {

std::mutex gSharedMutex;
std::shared_ptr<SleepWatcher> gShared;

constexpr const char* kLoginService = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginInterface = "org.freedesktop.login1.Manager";

}  // namespace

// Receives the login manager's signal in the event loop of the thread that made it.
class SleepSignalReceiver : public QObject {
  Q_OBJECT
 public:
  explicit SleepSignalReceiver(std::function<void()> willSleep)
      : willSleep_(std::move(willSleep)) {}

 public Q_SLOTS:
  void prepareForSleep(bool start) {
    // The same signal with false announces the wake-up.
    if (start)
      willSleep_();
  }

 private:
  std::function<void()> willSleep_;
};

namespace {

class LogindSleepWatcher : public SleepWatcher {
 public:
  explicit LogindSleepWatcher(std::string busAddress) : busAddress_(std::move(busAddress)) {}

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
    std::lock_guard lock(mutex_);
    if (!receiver_ && !connect())
      return 0;
    const ObserverId id = next_++;
    observers_.emplace(id, std::move(handler));
    return id;
  }

  void removeObserver(ObserverId id) override {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
  }

 private:
  bool connect() {
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("halvane-sleep-%1").arg(++counter);
    QDBusConnection connection =
        busAddress_.empty()
            ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
            : QDBusConnection::connectToBus(QString::fromStdString(busAddress_), name);
    if (!connection.isConnected()) {
      std::fprintf(stderr, "Sleep announcements are not watched: no system bus\n");
      QDBusConnection::disconnectFromBus(name);
      return false;
    }
    auto receiver = std::make_unique<SleepSignalReceiver>([this] { willSleep(); });
    if (!connection.connect(QLatin1String(kLoginService), QLatin1String(kLoginPath),
                            QLatin1String(kLoginInterface), QStringLiteral("PrepareForSleep"),
                            receiver.get(), SLOT(prepareForSleep(bool)))) {
      QDBusConnection::disconnectFromBus(name);
      return false;
    }
    connectionName_ = name;
    receiver_ = std::move(receiver);
    return true;
  }

  void willSleep() {
    std::vector<std::function<void()>> handlers;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, handler] : observers_)
        handlers.push_back(handler);
    }
    for (const auto& handler : handlers)
      handler();
  }

  std::string busAddress_;
  std::mutex mutex_;
  QString connectionName_;
  std::unique_ptr<SleepSignalReceiver> receiver_;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId next_ = 1;
};

}  // namespace

std::shared_ptr<SleepWatcher> makeLogindSleepWatcher(const std::string& busAddress) {
  return std::make_shared<LogindSleepWatcher>(busAddress);
}

SleepWatcher& SleepWatcher::shared() {
  std::lock_guard lock(gSharedMutex);
  if (!gShared)
    gShared = makeLogindSleepWatcher();
  return *gShared;
}

void SleepWatcher::setShared(std::shared_ptr<SleepWatcher> watcher) {
  std::lock_guard lock(gSharedMutex);
  gShared = std::move(watcher);
}

SleepWatcher::ObserverId ManualSleepWatcher::addWillSleepObserver(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  const ObserverId id = next_++;
  observers_.emplace(id, std::move(handler));
  return id;
}

void ManualSleepWatcher::removeObserver(ObserverId id) {
  std::lock_guard lock(mutex_);
  observers_.erase(id);
}

void ManualSleepWatcher::postWillSleep() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, handler] : observers_)
      handlers.push_back(handler);
  }
  for (const auto& handler : handlers)
    handler();
}

std::size_t ManualSleepWatcher::observerCount() const {
  std::lock_guard lock(mutex_);
  return observers_.size();
}

}  // namespace platform::system

#include "SleepWatcher.moc"
