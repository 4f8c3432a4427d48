#pragma once
// Whether the desktop shows the dark appearance. The desktop portal's colour scheme decides
// when a portal answers; otherwise the lightness of the application palette does. Every call
// of isDark() answers for this moment, so colours made from it follow a switch at the next
// paint. When the answer moves, every window is redrawn and changed() is emitted.
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <optional>

namespace platform::ui {

class Appearance : public QObject {
  Q_OBJECT

 public:
  // Main thread; needs the application object (without one the answer is light). Made on
  // first use; a use after endShared() makes a fresh one.
  static Appearance& shared();
  // Ends the shared object (the program's termination does, before the application object
  // goes; the application's end does it at the latest). Its connections to changed() go too.
  static void endShared();
  static bool isDark();

  // Tests: force the answer (nullopt: ask the desktop again). Emits changed() when the
  // answer moves.
  static void setDarkForTests(std::optional<bool> dark);
  // Tests: ask this D-Bus service instead of the desktop portal (empty: the real portal).
  // It must offer org.freedesktop.portal.Settings at /org/freedesktop/portal/desktop.
  static void usePortalServiceForTests(const QString& service);

 signals:
  // The answer of isDark() may have changed.
  void changed();

 private slots:
  void portalSettingChanged(const QString& nameSpace,
                            const QString& key,
                            const QDBusVariant& value);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Appearance();
  ~Appearance() override;
  bool dark();
  void connectPortal(const QString& service);
  void disconnectPortal();
  void readPortal();
  void notifyIfMoved();

  QString service_;
  // 1: prefers dark, 2: prefers light, 0 or none: no preference (the palette decides).
  std::optional<unsigned> portalScheme_;
  std::optional<bool> forced_;
  std::optional<bool> lastAnswer_;
  bool filterInstalled_ = false;
};

}  // namespace platform::ui
