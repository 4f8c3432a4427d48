// The session-bus distributed centre. Signals are received by an object living on a
// thread of its own, so that asking the bus for a sender's user never holds up the main
// thread; accepted notifications are handed to the observers on the main queue.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QThread>

#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DBusPayload.h"
#include "platform/notify/DistributedCenter.h"

namespace platform::notify {

namespace {

struct State {
  LocalCenter observers;
};

class Receiver : public QObject {
  Q_OBJECT
 public:
  Receiver(QString connectionName, QString ownName, std::weak_ptr<State> state)
      : connectionName_(std::move(connectionName)),
        ownName_(std::move(ownName)),
        state_(std::move(state)) {}

 public Q_SLOTS:
  void onPosted(const QDBusMessage& message) {
    if (message.type() != QDBusMessage::SignalMessage ||
        message.signature() != QLatin1String(kPostedSignature)) {
      return;
    }
    if (!shouldAcceptSender(senderUid(message.service()), static_cast<std::uint32_t>(::getuid()))) {
      return;
    }
    const QList<QVariant> args = message.arguments();
    if (args.size() != 3)
      return;
    std::string name = args[0].toString().toStdString();
    std::string object = args[1].toString().toStdString();
    store::PropertyList userInfo = fromDBusValue(args[2]);
    if (!userInfo.isDict())
      userInfo = store::PropertyList::dict();
    dispatch::MainQueue::shared().async([state = state_, name = std::move(name),
                                         object = std::move(object),
                                         userInfo = std::move(userInfo)]() mutable {
      if (auto s = state.lock())
        s->observers.post(name, object, std::move(userInfo));
    });
  }

 private:
  // The Unix user of a connection, asked of the bus once per sender.
  std::optional<std::uint32_t> senderUid(const QString& sender) {
    if (sender.isEmpty())
      return std::nullopt;
    if (sender == ownName_)
      return static_cast<std::uint32_t>(::getuid());
    if (auto it = uids_.constFind(sender); it != uids_.constEnd())
      return it.value();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
    call << sender;
    const QDBusMessage reply = QDBusConnection(connectionName_).call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
      return std::nullopt;
    }
    bool ok = false;
    const uint uid = reply.arguments()[0].toUInt(&ok);
    if (!ok)
      return std::nullopt;
    // Unique names are never reused; a bound keeps the cache small in a long session.
    if (uids_.size() >= 256)
      uids_.clear();
    uids_.insert(sender, uid);
    return uid;
  }

  QString connectionName_;
  QString ownName_;
  std::weak_ptr<State> state_;
  QHash<QString, std::uint32_t> uids_;
};

class DBusDistributedCenter;

// Live centres, shut down before the application object goes (Qt's D-Bus machinery does
// not outlive it).
struct Registry {
  std::mutex mutex;
  std::set<DBusDistributedCenter*> live;
  bool routineAdded = false;
};
Registry& registry() {
  // Never destroyed: a centre kept in a static may die after it at exit.
  union Immortal {
    Registry value;
    Immortal() : value() {}
    ~Immortal() {}
  };
  static Immortal r;
  return r.value;
}
void shutdownAllCenters();

class DBusDistributedCenter : public DistributedCenter {
 public:
  DBusDistributedCenter() : state_(std::make_shared<State>()) {
    if (!QCoreApplication::instance())
      return;
    static std::atomic<int> counter{0};
    connectionName_ = QStringLiteral("halvane-notify-%1").arg(++counter);
    QDBusConnection conn =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    if (!conn.isConnected()) {
      QDBusConnection::disconnectFromBus(connectionName_);
      return;
    }
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("halvane-notify"));
    receiver_ = new Receiver(connectionName_, conn.baseService(), state_);
    receiver_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, receiver_, &QObject::deleteLater);
    thread_->start();
    if (!conn.connect(QString(), QLatin1String(kNotificationsPath),
                      QLatin1String(kNotificationsInterface), QLatin1String(kPostedSignal),
                      receiver_, SLOT(onPosted(QDBusMessage)))) {
      stopThread();
      QDBusConnection::disconnectFromBus(connectionName_);
      return;
    }
    // The bus answers in order: once this returns, our match rule is in place and even
    // the first post (ours or another's) reaches us.
    conn.call(QDBusMessage::createMethodCall(
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
              QDBus::Block, 5000);
    {
      std::lock_guard lock(mutex_);
      conn_ = conn;
      running_ = true;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.live.insert(this);
    if (!r.routineAdded) {
      qAddPostRoutine(shutdownAllCenters);
      r.routineAdded = true;
    }
  }

  ~DBusDistributedCenter() override {
    {
      Registry& r = registry();
      std::lock_guard lock(r.mutex);
      r.live.erase(this);
    }
    shutdown();
  }

  void post(const std::string& name,
            const std::string& object,
            store::PropertyList userInfo) override {
    std::lock_guard lock(mutex_);
    if (!running_) {
      if (!warned_ && !stopped_) {
        std::fprintf(stderr,
                     "halvane: no D-Bus session bus; distributed notifications are dropped\n");
        warned_ = true;
      }
      return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kNotificationsPath),
                                                     QLatin1String(kNotificationsInterface),
                                                     QLatin1String(kPostedSignal));
    signal << QString::fromStdString(name) << QString::fromStdString(object)
           << QVariant(toDBusUserInfo(userInfo));
    conn_.send(signal);  // queued; never waits for the bus
  }

  // Messages leave a connection in order: once the bus answers this ping, every signal
  // posted before it has been handed to the bus.
  void flush() override {
    QDBusConnection conn{QString()};
    {
      std::lock_guard lock(mutex_);
      if (!running_) return;
      conn = conn_;
    }
    conn.call(QDBusMessage::createMethodCall(
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
              QDBus::Block, 5000);
  }

  ObserverId addObserver(const std::string& name, Handler handler) override {
    return state_->observers.addObserver(name, std::move(handler));
  }

  void removeObserver(ObserverId id) override { state_->observers.removeObserver(id); }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      if (!running_)
        return;
      running_ = false;
      stopped_ = true;
      conn_.disconnect(QString(), QLatin1String(kNotificationsPath),
                       QLatin1String(kNotificationsInterface), QLatin1String(kPostedSignal),
                       receiver_, SLOT(onPosted(QDBusMessage)));
      conn_ = QDBusConnection(QString());
    }
    stopThread();
    QDBusConnection::disconnectFromBus(connectionName_);
  }

 private:
  void stopThread() {
    if (!thread_)
      return;
    thread_->quit();
    thread_->wait();  // the receiver is deleted as the thread finishes
    receiver_ = nullptr;
    thread_.reset();
  }

  std::shared_ptr<State> state_;
  QString connectionName_;
  std::unique_ptr<QThread> thread_;
  Receiver* receiver_ = nullptr;  // lives on thread_, deleted when it finishes
  std::mutex mutex_;
  QDBusConnection conn_{QString()};
  bool running_ = false;
  bool stopped_ = false;  // shut down on purpose: no warning
  bool warned_ = false;
};

void shutdownAllCenters() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.routineAdded = false;
  for (DBusDistributedCenter* c : r.live)
    c->shutdown();
}

}  // namespace

std::shared_ptr<DistributedCenter> makeDBusDistributedCenter() {
  return std::make_shared<DBusDistributedCenter>();
}

}  // namespace platform::notify

#include "DBusDistributedCenter.moc"
