/*
 * Draws a menu row's highlight and turns a click on the row into its action's trigger. Whether the
 * view sits in a menu, and whether its item is active, is not stored but looked up from the parent
 * QMenu when needed. Painting brings the highlight and the title colour up to date, so showEvent()
 * ties the menu's signals to repaints. A press sets pressed_, and the release uses it up.
 */
#include "viewer/core/controls/HLVHostMenuItemView.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QWidgetAction>

#include <utility>

namespace viewer {

HLVHostMenuItemView::HLVHostMenuItemView(QWidget* parent) : QWidget(parent) {
  initViews();
}

void HLVHostMenuItemView::initViews() {
  effectView_ = new QWidget(this);
  effectView_->setObjectName(QStringLiteral("effectView"));
  effectView_->setAutoFillBackground(true);
  // Without this the highlight child, which covers the view, would receive the presses meant for
  // the view.
  effectView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPalette p = effectView_->palette();
  p.setColor(QPalette::Window,
             QApplication::palette().color(QPalette::Active, QPalette::Highlight));
  effectView_->setPalette(p);
  effectView_->hide();
  placeEffectView();
}

void HLVHostMenuItemView::setTitleLabel(QLabel* label) {
  titleLabel_ = label;
  if (label)
    label->setTextFormat(Qt::PlainText);  // host names are shown as written
  placeEffectView();
}

void HLVHostMenuItemView::placeEffectView() {
  effectView_->setGeometry(rect());
  // stackUnder() needs siblings, so with a label nested in another child the highlight goes
  // beneath all children instead.
  if (titleLabel_ && titleLabel_->parentWidget() == this)
    effectView_->stackUnder(titleLabel_);
  else
    effectView_->lower();
}

void HLVHostMenuItemView::awakeFromNib() {
  placeEffectView();
}

QWidgetAction* HLVHostMenuItemView::enclosingMenuItem() const {
  auto* menu = qobject_cast<QMenu*>(parentWidget());
  if (!menu)
    return nullptr;
  for (QAction* action : menu->actions()) {
    auto* item = qobject_cast<QWidgetAction*>(action);
    if (item && item->defaultWidget() == this)
      return item;
  }
  return nullptr;
}

QMenu* HLVHostMenuItemView::enclosingMenu() const {
  return enclosingMenuItem() ? qobject_cast<QMenu*>(parentWidget()) : nullptr;
}

bool HLVHostMenuItemView::isHighlighted() const {
  QWidgetAction* item = enclosingMenuItem();
  return item && enclosingMenu()->activeAction() == item;
}

void HLVHostMenuItemView::paintEvent(QPaintEvent*) {
  const bool highlighted = isHighlighted();
  // Changed on a difference alone: showing, hiding or recolouring a child schedules more painting,
  // which would otherwise repeat itself.
  if (effectView_->isVisible() != highlighted)
    effectView_->setVisible(highlighted);
  // The title stays readable on the highlight.
  const auto role = highlighted ? QPalette::HighlightedText : QPalette::WindowText;
  if (titleLabel_ && titleLabel_->foregroundRole() != role)
    titleLabel_->setForegroundRole(role);
}

void HLVHostMenuItemView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  effectView_->setGeometry(rect());
}

void HLVHostMenuItemView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The menu repaints the item's area when the active item moves; ask for our own paint
  // then too, so the highlight follows keyboard and pointer alike.
  QMenu* menu = enclosingMenu();
  // One set of connections per menu; showing the view again in the same menu adds no duplicates.
  if (menu && menu != watchedMenu_) {
    watchedMenu_ = menu;
    connect(menu, &QMenu::hovered, this, [this] { update(); });
    connect(menu, &QMenu::aboutToHide, this, [this] { update(); });
  }
}

void HLVHostMenuItemView::mousePressEvent(QMouseEvent* event) {
  pressed_ = enclosingMenuItem() != nullptr;
  if (!pressed_) {
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
}

void HLVHostMenuItemView::mouseReleaseEvent(QMouseEvent* event) {
  QWidgetAction* item = enclosingMenuItem();
  QMenu* menu = enclosingMenu();
  const bool pressedHere = std::exchange(pressed_, false);
  if (!item || !menu || !pressedHere) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  event->accept();
  // End the menu's tracking first (every open level), then perform the item's action.
  QPointer<QWidgetAction> guard(item);
  // Closing popups can run code that deletes the item, hence the guard. The loop ends when no
  // popup is left, or when one stays active after close(), which would otherwise repeat forever.
  while (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    if (popup == QApplication::activePopupWidget())
      break;
  }
  menu->hide();
  // The menu hears its action's trigger and reports it as its own.
  if (guard)
    guard->activate(QAction::Trigger);
}

}  // namespace viewer
