#include "platform/ui/Banner.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

namespace platform::ui {
namespace {

std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Banner>& sharedSlot() {
  static std::shared_ptr<Banner> slot;
  return slot;
}

class DBusBanner : public Banner {
 public:
  DBusBanner(std::string appName, std::string busAddress)
      : appName_(QString::fromStdString(appName)) {
    static std::atomic<int> counter{0};
    connectionName_ = QStringLiteral("halvane-banner-%1").arg(counter.fetch_add(1));
    if (busAddress.empty())
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    else
      QDBusConnection::connectToBus(QString::fromStdString(busAddress), connectionName_);
  }
  ~DBusBanner() override { QDBusConnection::disconnectFromBus(connectionName_); }

  void deliver(const BannerContent& content) override {
    QDBusConnection bus(connectionName_);
    if (!bus.isConnected())
      return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << appName_ << 0u << QString() << QString::fromStdString(escapeMarkup(content.title))
         << QString::fromStdString(bannerBody(content)) << QStringList() << QVariantMap() << -1;
    // The answer (the banner's id) is of no use to us; nothing waits for it.
    bus.send(call);
  }

 private:
  QString appName_;
  QString connectionName_;
};

}  // namespace

Banner& Banner::shared() {
  std::lock_guard<std::mutex> lock(sharedMutex());
  if (!sharedSlot())
    sharedSlot() = makeDBusBanner("HalvaneViewer");
  return *sharedSlot();
}

void Banner::setShared(std::shared_ptr<Banner> banner) {
  std::lock_guard<std::mutex> lock(sharedMutex());
  sharedSlot() = std::move(banner);
}

std::shared_ptr<Banner> makeDBusBanner(std::string appName, std::string busAddress) {
  return std::make_shared<DBusBanner>(std::move(appName), std::move(busAddress));
}

std::string escapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string bannerBody(const BannerContent& content) {
  std::string body;
  for (const std::string* part : {&content.subtitle, &content.informativeText}) {
    if (part->empty())
      continue;
    if (!body.empty())
      body += '\n';
    body += escapeMarkup(*part);
  }
  return body;
}

void RecordingBanner::deliver(const BannerContent& content) {
  std::lock_guard<std::mutex> lock(mutex_);
  delivered_.push_back(content);
}

std::vector<BannerContent> RecordingBanner::delivered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_;
}

}  // namespace platform::ui
