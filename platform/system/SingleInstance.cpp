/*
 * Keeps one running copy per bus by owning a D-Bus service name. The constructor opens a
 * connection of its own, and claim() then tries to take the name; if another copy holds it,
 * claim() calls Activate on that copy, whose onActivate_ function runs in response. The destructor
 * gives up the name and closes the connection.
 */
#include "platform/system/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <atomic>

namespace platform::system {
namespace {

// Qt hands back the existing connection when a name is reused, so the counter gives each object
// its own: the first ends in 0, the next in 1.
QString nextConnectionName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("halvane-single-instance-%1").arg(counter.fetch_add(1));
}

}  // namespace

SingleInstance::SingleInstance(std::function<void()> onActivate,
                               std::string serviceName,
                               std::string busAddress)
    : onActivate_(std::move(onActivate)),
      serviceName_(QString::fromStdString(serviceName)),
      connectionName_(nextConnectionName()) {
  if (busAddress.empty())
    QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
  else
    QDBusConnection::connectToBus(QString::fromStdString(busAddress), connectionName_);
}

SingleInstance::~SingleInstance() {
  QDBusConnection bus(connectionName_);
  // Only an object that won the name has anything to withdraw, and it must do so while the
  // connection is still open.
  if (registered_) {
    bus.unregisterObject(kObjectPath);
    bus.unregisterService(serviceName_);
  }
  QDBusConnection::disconnectFromBus(connectionName_);
}

SingleInstance::Outcome SingleInstance::claim() {
  QDBusConnection bus(connectionName_);
  if (!bus.isConnected() || !bus.interface())
    return Outcome::noBus;
  // Claiming again after success must not reach the code below, which would treat a name this
  // object already owns as taken.
  if (registered_)
    return Outcome::first;
  // Without replacement and without a queue: the name is ours now or it is someone else's.
  const auto reply =
      bus.interface()->registerService(serviceName_, QDBusConnectionInterface::DontQueueService,
                                       QDBusConnectionInterface::DontAllowReplacement);
  if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
    // This option exports only slots marked scriptable, so Activate must carry that mark in the
    // class declaration to be callable.
    bus.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots);
    registered_ = true;
    return Outcome::first;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      serviceName_, kObjectPath, QStringLiteral("com.halvane.Viewer"), QStringLiteral("Activate"));
  // Blocks the calling thread until the owner answers, for at most 10000 ms, that is ten seconds.
  const QDBusMessage answer = bus.call(call, QDBus::Block, 10000);
  if (answer.type() == QDBusMessage::ErrorMessage) {
    // The owner went away between the two steps, or does not answer: try once more to
    // become the one copy rather than start no window at all.
    const auto retry =
        bus.interface()->registerService(serviceName_, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (retry.isValid() && retry.value() == QDBusConnectionInterface::ServiceRegistered) {
      bus.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots);
      registered_ = true;
      return Outcome::first;
    }
  }
  return Outcome::otherActivated;
}

void SingleInstance::Activate() {
  if (onActivate_)
    onActivate_();
}

}  // namespace platform::system
