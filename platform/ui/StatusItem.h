#pragma once
// The program's item in the desktop's status area (the tray): an icon, a tooltip and a
// menu. On Linux desktops Qt exports it over D-Bus to the StatusNotifierWatcher; where no
// tray exists the item is never shown, and callers ask isAvailable() to choose what
// closing the main window does.
#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace platform::ui {

class StatusItem : public QObject {
 public:
  explicit StatusItem(QObject* parent = nullptr);
  ~StatusItem() override;

  // A tray to show the item in exists on this desktop now.
  static bool isAvailable();
  // Tests: answer isAvailable() with this; nullptr asks the desktop again.
  static void setAvailabilityForTests(std::function<bool()> answer);

  void setVisible(bool visible);
  bool isVisible() const;
  void setIcon(const QIcon& icon);
  void setToolTip(const QString& text);
  QString toolTip() const;
  // The menu stays the caller's; it is asked to validate its entries before it opens.
  void setMenu(QMenu* menu);
  QMenu* menu() const { return menu_; }
  // Called each time the menu is about to open (the entries' validation).
  std::function<void()> aboutToShow;
  // Called when the item itself is activated (clicked) rather than its menu opened.
  std::function<void()> activated;

 private:
  std::unique_ptr<QSystemTrayIcon> tray_;
  QMenu* menu_ = nullptr;
  bool visible_ = false;
};

}  // namespace platform::ui
