/*
 * Sends desktop notifications over D-Bus and keeps the process-wide banner object. Each
 * BannerContent becomes one Notify call with its texts escaped, sent on a connection that belongs
 * to the sending object. The tracked form keeps the pending call, so the id in the reply can be
 * fetched later and passed as the next banner's replacesId. The shared object sits in a slot
 * behind a mutex, made on first use and replaceable. A second implementation only stores the
 * contents in memory.
 */
#include "platform/ui/Banner.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform::ui {
namespace {

std::mutex& bannerMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Banner>& bannerSlot() {
  static std::shared_ptr<Banner> slot;
  return slot;
}

class DBusBanner : public Banner {
 public:
  DBusBanner(std::string appName, std::string busAddress)
      : appName_(QString::fromStdString(appName)) {
    static std::atomic<int> counter{0};
    // Qt looks connections up by name, so each object needs its own: the first two get
    // "halvane-banner-0" and "halvane-banner-1". With a shared name, destroying one object would
    // disconnect the other.
    connectionName_ = QStringLiteral("halvane-banner-%1").arg(counter.fetch_add(1));
    if (busAddress.empty())
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    else
      QDBusConnection::connectToBus(QString::fromStdString(busAddress), connectionName_);
  }
  ~DBusBanner() override { QDBusConnection::disconnectFromBus(connectionName_); }

  void deliver(const BannerContent& content) override {
    // Finds the connection opened in the constructor by its name. If connecting failed, the banner
    // is dropped without an error.
    QDBusConnection bus(connectionName_);
    if (!bus.isConnected())
      return;
    // The answer (the banner's id) is of no use here; nothing waits for it.
    bus.send(notifyCall(content));
  }

  std::function<std::uint32_t()> deliverTracked(const BannerContent& content) override {
    QDBusConnection bus(connectionName_);
    if (!bus.isConnected())
      return [] { return 0u; };
    // The bus's own thread completes the call; asking for the answer never waits.
    auto pending = std::make_shared<QDBusPendingCall>(bus.asyncCall(notifyCall(content)));
    // The function shares ownership of the pending call, so it may be called repeatedly and after
    // the banner object is gone. The wait is at most 100 rounds of 10 ms; once the answer is in,
    // it returns without sleeping.
    return [pending]() -> std::uint32_t {
      // The service answers at once; a banner that follows its predecessor closely waits
      // a moment for that answer rather than stand beside it.
      for (int i = 0; i < 100 && !pending->isFinished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!pending->isFinished() || pending->isError())
        return 0;
      const QDBusPendingReply<uint> reply(*pending);
      return reply.isValid() ? reply.value() : 0;
    };
  }

 private:
  QDBusMessage notifyCall(const BannerContent& content) const {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The order and the C++ types of these arguments form the D-Bus signature, hence the cast to
    // uint. The final -1 leaves the display time to the service.
    call << appName_ << static_cast<uint>(content.replacesId) << QString()
         << QString::fromStdString(escapeMarkup(content.title))
         << QString::fromStdString(bannerBody(content)) << QStringList() << QVariantMap() << -1;
    return call;
  }

  QString appName_;
  QString connectionName_;
};

}  // namespace

std::function<std::uint32_t()> Banner::deliverTracked(const BannerContent& content) {
  deliver(content);
  return [] { return 0u; };
}

// The lock covers lookup and creation only. The slot keeps the returned object alive until
// setShared replaces it; after setShared(nullptr) the next call here makes a new one.
Banner& Banner::shared() {
  std::lock_guard<std::mutex> lock(bannerMutex());
  if (!bannerSlot())
    bannerSlot() = makeDBusBanner("HalvaneViewer");
  return *bannerSlot();
}

void Banner::setShared(std::shared_ptr<Banner> banner) {
  std::lock_guard<std::mutex> lock(bannerMutex());
  bannerSlot() = std::move(banner);
}

std::shared_ptr<Banner> makeDBusBanner(std::string appName, std::string busAddress) {
  return std::make_shared<DBusBanner>(std::move(appName), std::move(busAddress));
}

// Works in a single pass, so the ampersand of an inserted entity is not escaped again: "R&D"
// becomes "R&amp;D". UTF-8 sequences pass through unchanged, as the five characters are ASCII.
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
    // The separator goes in only between two non-empty parts, so a missing subtitle leaves no
    // blank first line.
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

std::function<std::uint32_t()> RecordingBanner::deliverTracked(const BannerContent& content) {
  std::lock_guard<std::mutex> lock(mutex_);
  delivered_.push_back(content);
  // Numbered by the count after the push, so plain deliveries use up numbers too: one deliver
  // followed by one deliverTracked answers 2.
  const auto id = static_cast<std::uint32_t>(delivered_.size());
  return [id] { return id; };
}

std::vector<BannerContent> RecordingBanner::delivered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_;
}

}  // namespace platform::ui
