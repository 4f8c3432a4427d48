/*
 * Wraps a QSystemTrayIcon and turns its signals, and those of the caller's menu, into two optional
 * callbacks. The callbacks are looked up when a signal arrives, so they may be set or replaced
 * after construction. Availability is a process-wide question whose answer tests can replace.
 */
#include "platform/ui/StatusItem.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include <mutex>

namespace platform::ui {

namespace {
std::mutex gStatusItemMutex;
std::function<bool()> gAvailability;
}  // namespace

StatusItem::StatusItem(QObject* parent)
    : QObject(parent), tray_(std::make_unique<QSystemTrayIcon>()) {
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Context && aboutToShow)
                       aboutToShow();
                     else if (reason == QSystemTrayIcon::Trigger && activated)
                       activated();
                   });
}

StatusItem::~StatusItem() {
  if (tray_)
    tray_->hide();
}

bool StatusItem::isAvailable() {
  std::function<bool()> answer;
  {
    // Only the copy is made under the lock; the function runs after its release, so it may itself
    // call setAvailabilityForTests without deadlocking.
    std::lock_guard lock(gStatusItemMutex);
    answer = gAvailability;
  }
  return answer ? answer() : QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::setAvailabilityForTests(std::function<bool()> answer) {
  std::lock_guard lock(gStatusItemMutex);
  gAvailability = std::move(answer);
}

void StatusItem::setVisible(bool visible) {
  // Keeps what was asked for, not the outcome: after setVisible(true) without a tray, isVisible()
  // still gives true.
  visible_ = visible;
  // Without a tray there is nowhere to show it.
  tray_->setVisible(visible && QSystemTrayIcon::isSystemTrayAvailable());
}

bool StatusItem::isVisible() const {
  return visible_;
}

void StatusItem::setIcon(const QIcon& icon) {
  tray_->setIcon(icon);
}

void StatusItem::setToolTip(const QString& text) {
  tray_->setToolTip(text);
}

QString StatusItem::toolTip() const {
  return tray_->toolTip();
}

void StatusItem::setMenu(QMenu* menu) {
  // Connecting the same menu twice would call aboutToShow twice per opening.
  if (menu_ == menu)
    return;
  // The previous menu must still exist here; once disconnected, its openings no longer reach
  // aboutToShow.
  if (menu_)
    QObject::disconnect(menu_, &QMenu::aboutToShow, this, nullptr);
  menu_ = menu;
  if (menu_)
    QObject::connect(menu_, &QMenu::aboutToShow, this, [this] {
      if (aboutToShow)
        aboutToShow();
    });
  tray_->setContextMenu(menu_);
}

}  // namespace platform::ui
