#include "platform/ui/Appearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

#include <utility>

namespace platform::ui {
namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
// Asked once, when the first colour is read; a portal that takes longer is not there.
constexpr int kPortalTimeoutMs = 1000;

// The portal's Read wraps the value in a variant once more than ReadOne does; take off
// every layer.
QVariant unwrap(QVariant value) {
  for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() &&
                      value.metaType() == QMetaType::fromType<QDBusVariant>();
       ++depth) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

std::optional<unsigned> schemeFrom(const QVariant& wrapped) {
  const QVariant value = unwrap(wrapped);
  bool ok = false;
  const unsigned scheme = value.toUInt(&ok);
  if (!ok || scheme > 2) {
    return std::nullopt;
  }
  return scheme;
}

}  // namespace

Appearance::Appearance() {
  // The slot's argument type is looked up by name when the signal is hooked up.
  qRegisterMetaType<QDBusVariant>();
}

namespace {
// Main thread only. Made on first use and ended while the application object exists (at the
// program's termination, or with the application at the latest): it watches the
// application and the session bus, neither of which outlives the application.
Appearance* gAppearance = nullptr;
bool gEndWithApplication = false;
}  // namespace

Appearance& Appearance::shared() {
  if (!gAppearance)
    gAppearance = new Appearance();
  Appearance& instance = *gAppearance;
  if (!instance.filterInstalled_ && QCoreApplication::instance() != nullptr) {
    instance.filterInstalled_ = true;
    QCoreApplication::instance()->installEventFilter(&instance);
    instance.connectPortal(QString::fromLatin1(kPortalService));
    instance.lastAnswer_ = instance.dark();
    if (!gEndWithApplication) {
      gEndWithApplication = true;
      qAddPostRoutine([] {
        gEndWithApplication = false;
        endShared();
      });
    }
  }
  return instance;
}

void Appearance::endShared() {
  delete std::exchange(gAppearance, nullptr);
}

Appearance::~Appearance() {
  disconnectPortal();
  if (filterInstalled_ && QCoreApplication::instance() != nullptr)
    QCoreApplication::instance()->removeEventFilter(this);
}

bool Appearance::isDark() {
  // Without an application nothing is watched and nothing is made: the answer is light
  // unless a test forced it.
  if (gAppearance == nullptr && QCoreApplication::instance() == nullptr)
    return false;
  return shared().dark();
}

bool Appearance::dark() {
  if (forced_) {
    return *forced_;
  }
  if (portalScheme_ == 1u) {
    return true;
  }
  if (portalScheme_ == 2u) {
    return false;
  }
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return false;
  }
  const QPalette palette = QGuiApplication::palette();
  // Dark when the windows are darker than their text, as a dark theme's palette is.
  return palette.color(QPalette::Window).lightness() <
         palette.color(QPalette::WindowText).lightness();
}

void Appearance::setDarkForTests(std::optional<bool> dark) {
  Appearance& appearance = shared();
  appearance.forced_ = dark;
  appearance.notifyIfMoved();
}

void Appearance::usePortalServiceForTests(const QString& service) {
  Appearance& appearance = shared();
  appearance.connectPortal(service.isEmpty() ? QString::fromLatin1(kPortalService) : service);
  appearance.notifyIfMoved();
}

void Appearance::connectPortal(const QString& service) {
  disconnectPortal();
  service_ = service;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return;
  }
  bus.connect(service_, QString::fromLatin1(kPortalPath), QString::fromLatin1(kSettingsInterface),
              QStringLiteral("SettingChanged"), this,
              SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
  readPortal();
}

void Appearance::disconnectPortal() {
  portalScheme_.reset();
  if (service_.isEmpty()) {
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    bus.disconnect(service_, QString::fromLatin1(kPortalPath),
                   QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                   SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
  }
  service_.clear();
}

void Appearance::readPortal() {
  QDBusMessage call = QDBusMessage::createMethodCall(service_, QString::fromLatin1(kPortalPath),
                                                     QString::fromLatin1(kSettingsInterface),
                                                     QStringLiteral("Read"));
  call << QString::fromLatin1(kAppearanceNamespace) << QString::fromLatin1(kColorSchemeKey);
  const QDBusMessage reply =
      QDBusConnection::sessionBus().call(call, QDBus::Block, kPortalTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    portalScheme_.reset();
    return;
  }
  portalScheme_ = schemeFrom(reply.arguments().first());
}

void Appearance::portalSettingChanged(const QString& nameSpace,
                                      const QString& key,
                                      const QDBusVariant& value) {
  if (nameSpace != QLatin1String(kAppearanceNamespace) || key != QLatin1String(kColorSchemeKey)) {
    return;
  }
  portalScheme_ = schemeFrom(value.variant());
  notifyIfMoved();
}

bool Appearance::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() &&
      (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange)) {
    notifyIfMoved();
  }
  return QObject::eventFilter(watched, event);
}

void Appearance::notifyIfMoved() {
  const bool now = dark();
  if (lastAnswer_ == now) {
    return;
  }
  lastAnswer_ = now;
  // As the desktop does on a switch: every window redraws, taking the other colours.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      window->update();
    }
  }
  emit changed();
}

}  // namespace platform::ui
