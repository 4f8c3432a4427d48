#pragma once
// The view of a menu item (inside a QWidgetAction): shows its highlight while the item is
// the menu's active one and performs the item's action on a click.
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "platform/ui/Storyboards.h"

class QMenu;
class QWidgetAction;

namespace viewer {

class HLVHostMenuItemView : public QWidget, public platform::ui::NibAwakable {
  Q_OBJECT

 public:
  explicit HLVHostMenuItemView(QWidget* parent = nullptr);

  QLabel* titleLabel() const { return titleLabel_; }
  // Not owned; the highlight is kept below it.
  void setTitleLabel(QLabel* label);
  QWidget* effectView() const { return effectView_; }

  // The menu item this view is the widget of, and its menu; nullptr outside a menu.
  QWidgetAction* enclosingMenuItem() const;
  QMenu* enclosingMenu() const;
  bool isHighlighted() const;

  void awakeFromNib() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void initViews();
  void placeEffectView();

  QPointer<QLabel> titleLabel_;
  QWidget* effectView_ = nullptr;
  QPointer<QMenu> watchedMenu_;
  // A click is a press and a release on the item: the release of the click that opened the
  // menu under the pointer is not one.
  bool pressed_ = false;
};

}  // namespace viewer
