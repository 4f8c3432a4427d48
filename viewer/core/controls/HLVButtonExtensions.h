#pragma once
// What every button of the main program may use besides its own class: a title that keeps
// its colours when the button is disabled, decorations stacked over a button (a bordered
// button's border is one) and the pointing hand over the disclosure arrows of trees.
#include <QObject>
#include <QPointer>
#include <QProxyStyle>
#include <QWidget>
#include <vector>

class QTreeView;

namespace viewer {

// Set as a button's style: a disabled button draws its title in the colours the title has
// when enabled, not in the desktop's dimmed ones. Everything else is the base style's.
class HLVButtonCell : public QProxyStyle {
  Q_OBJECT

 public:
  HLVButtonCell();
  explicit HLVButtonCell(QStyle* base);
  void drawControl(ControlElement element,
                   const QStyleOption* option,
                   QPainter* painter,
                   const QWidget* widget) const override;
  void drawItemText(QPainter* painter,
                    const QRect& rect,
                    int flags,
                    const QPalette& palette,
                    bool enabled,
                    const QString& text,
                    QPalette::ColorRole textRole) const override;
};

// Decorations over a button, drawn in the order they were added: child widgets marked as
// such (the mark is a property, so a layout can set it too).
inline constexpr const char* kSublayerProperty = "hlvSublayer";
// Makes `decoration` a child of `button` and the last of its decorations.
void addSublayer(QWidget* button, QWidget* decoration);
std::vector<QWidget*> sublayers(const QWidget* button);
// Takes off the first decoration (the border a bordered button added) and keeps the others
// in their order; a button without decorations is left as it is.
void removeBorder(QWidget* button);

// Shows the pointing hand while the pointer is over the expand/collapse arrow of a row that
// has children (a group row of the host list), and the tree's own cursor elsewhere.
class HLVDisclosureCursor : public QObject {
  Q_OBJECT

 public:
  // Watches the tree's viewport; owned by the tree.
  static HLVDisclosureCursor* install(QTreeView* tree);
  // Whether a viewport point lies on an expand/collapse arrow.
  static bool isOverDisclosureArrow(const QTreeView* tree, const QPoint& viewportPos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit HLVDisclosureCursor(QTreeView* tree);
  void follow(const QPoint& viewportPos);

  QTreeView* tree_;
  // Compared without asking the tree, which may be part way through its destruction.
  QPointer<QWidget> viewport_;
  bool handShown_ = false;
};

}  // namespace viewer
