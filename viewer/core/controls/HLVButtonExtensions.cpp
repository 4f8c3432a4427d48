/*
 * Supplies three separate helpers for buttons and trees. The proxy style swaps a disabled title's
 * palette entries for the active ones, both where a button label is drawn and where plain text is.
 * Decorations are ordinary child widgets marked by a property, so their order is the order of the
 * button's child list. The cursor helper filters the events of a tree's viewport, runs a hit test
 * on the pointer position and changes the cursor only when the result differs from the last one.
 */
#include "viewer/core/controls/HLVButtonExtensions.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QTreeView>

namespace viewer {

// ---- title colours of disabled buttons

HLVButtonCell::HLVButtonCell() = default;
// The proxy takes ownership of `base`, so the caller must not delete it.
HLVButtonCell::HLVButtonCell(QStyle* base) : QProxyStyle(base) {}

namespace {
// The palette with the disabled text roles taken from the active ones.
QPalette withOwnTitleColours(QPalette palette) {
  // Only the Disabled group is overwritten. A disabled grey (128, 128, 128) beside an active (230,
  // 20, 40) becomes (230, 20, 40); three roles are copied because styles differ in the one they
  // draw text with.
  for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
    palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
  }
  return palette;
}
}  // namespace

void HLVButtonCell::drawControl(ControlElement element,
                                const QStyleOption* option,
                                QPainter* painter,
                                const QWidget* widget) const {
  // The option belongs to the caller and is const, so the palette is changed in a copy.
  // State_Enabled stays off in it, and the base style still sees a disabled button.
  if (element == CE_PushButtonLabel && option != nullptr && !(option->state & State_Enabled)) {
    if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
      QStyleOptionButton own(*button);
      own.palette = withOwnTitleColours(own.palette);
      QProxyStyle::drawControl(element, &own, painter, widget);
      return;
    }
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

// Base styles draw text through their proxy, so a label from drawControl can arrive here with its
// palette already changed; copying the colours again alters nothing. Passing true also keeps
// QStyle from etching or dithering the text.
void HLVButtonCell::drawItemText(QPainter* painter,
                                 const QRect& rect,
                                 int flags,
                                 const QPalette& palette,
                                 bool enabled,
                                 const QString& text,
                                 QPalette::ColorRole textRole) const {
  if (!enabled) {
    // Drawn "enabled" with the colours the title has when enabled.
    QProxyStyle::drawItemText(painter, rect, flags, withOwnTitleColours(palette), true, text,
                              textRole);
    return;
  }
  QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
}

// ---- decorations

void addSublayer(QWidget* button, QWidget* decoration) {
  if (button == nullptr || decoration == nullptr) {
    return;
  }
  // setParent hides the widget, hence the show at the end. raise moves it to the end of the child
  // list, also when it was already a decoration of this button, and the mouse attribute lets
  // clicks through to the button.
  decoration->setParent(button);
  decoration->setProperty(kSublayerProperty, true);
  decoration->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  decoration->raise();
  decoration->show();
}

std::vector<QWidget*> sublayers(const QWidget* button) {
  std::vector<QWidget*> result;
  if (button == nullptr) {
    return result;
  }
  // Only direct children count. A widget without the mark returns an invalid variant, which reads
  // as false.
  for (QObject* child : button->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget != nullptr && widget->property(kSublayerProperty).toBool()) {
      result.push_back(widget);
    }
  }
  return result;
}

// A null button yields an empty list and stops at the check. Deleting a widget also removes it
// from its parent's children and clears every QPointer to it; raw pointers to it must not be used
// afterwards.
void removeBorder(QWidget* button) {
  const std::vector<QWidget*> layers = sublayers(button);
  if (layers.empty()) {
    return;
  }
  // The button owns its decorations; the first one goes with its removal.
  delete layers.front();
}

// ---- disclosure arrows

HLVDisclosureCursor::HLVDisclosureCursor(QTreeView* tree)
    : QObject(tree), tree_(tree), viewport_(tree->viewport()) {
  // Without tracking, moves would arrive only while a mouse button is held.
  tree->viewport()->setMouseTracking(true);
  tree->viewport()->installEventFilter(this);
}

HLVDisclosureCursor* HLVDisclosureCursor::install(QTreeView* tree) {
  if (tree == nullptr) {
    return nullptr;
  }
  return new HLVDisclosureCursor(tree);
}

bool HLVDisclosureCursor::isOverDisclosureArrow(const QTreeView* tree, const QPoint& viewportPos) {
  if (tree == nullptr || tree->model() == nullptr || !tree->itemsExpandable()) {
    return false;
  }
  const QModelIndex index = tree->indexAt(viewportPos);
  if (!index.isValid()) {
    return false;
  }
  // The arrow sits in the indentation just before the first column's item.
  const QModelIndex first = index.siblingAtColumn(tree->header()->logicalIndex(0));
  if (!first.isValid() || !tree->model()->hasChildren(first)) {
    return false;
  }
  // Top-level rows have no arrow when the root is undecorated, even if they have children.
  if (first.parent().isValid() == false && !tree->rootIsDecorated()) {
    return false;
  }
  // With an indentation of 20, an item starting at x 20 gives an arrow area from 0 to 19; x 20
  // already belongs to the item.
  const QRect item = tree->visualRect(first);
  const QRect arrow(item.left() - tree->indentation(), item.top(), tree->indentation(),
                    item.height());
  return arrow.contains(viewportPos);
}

void HLVDisclosureCursor::follow(const QPoint& viewportPos) {
  const bool over = isOverDisclosureArrow(tree_, viewportPos);
  if (over == handShown_) {
    return;
  }
  handShown_ = over;
  if (over) {
    viewport_->setCursor(Qt::PointingHandCursor);
  } else {
    viewport_->unsetCursor();
  }
}

bool HLVDisclosureCursor::eventFilter(QObject* watched, QEvent* event) {
  if (viewport_ != nullptr && watched == viewport_.data()) {
    switch (event->type()) {
      case QEvent::MouseMove:
        follow(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
      case QEvent::Leave:
        // A leave event carries no position, so a point outside the viewport stands in for it.
        follow(QPoint(-1, -1));
        break;
      default:
        break;
    }
  }
  // The event is passed on, so the tree still handles its own moves and leaves.
  return QObject::eventFilter(watched, event);
}

}  // namespace viewer
