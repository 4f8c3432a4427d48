#pragma once
// The host outline: one item <-> row mapping over the shown groups, the model the tree view
// reads, the painting delegate, and the tree view that reports the row under the pointer.
#include <QAbstractItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>

class QMimeData;

#include <functional>
#include <memory>
#include <vector>

#include "viewer/hostlist/HLVHostCells.h"
#include "viewer/hostlist/HLVHover.h"

namespace viewer {
class HLVTextField;
}

namespace viewer::hostlist {

// One visible row: a group (host == -1) or a computer of an expanded group.
struct OutlineItem {
  int group = -1;
  int host = -1;
  bool isGroup() const { return host < 0; }
  bool operator==(const OutlineItem&) const = default;
};

// Rows in display order; the computers of a collapsed group have no row.
std::vector<OutlineItem> outlineRows(const std::vector<HLVHostGroup>& groups);
// The row of an item, -1 when it has none (its group collapsed, or out of range).
int rowOf(const std::vector<HLVHostGroup>& groups, const OutlineItem& item);

class HLVHostOutlineModel : public QAbstractItemModel {
 public:
  enum Column { nameColumn = 0, operationColumn = 1, statusColumn = 2, columnCount_ = 3 };
  explicit HLVHostOutlineModel(const std::vector<HLVHostGroup>* groups, QObject* parent = nullptr)
      : QAbstractItemModel(parent), groups_(groups) {}

  // The list was replaced wholesale.
  void reset() {
    beginResetModel();
    endResetModel();
  }
  OutlineItem itemFor(const QModelIndex& index) const;
  QModelIndex indexFor(const OutlineItem& item, int column = 0) const;
  const HLVHost* hostAt(const OutlineItem& item) const;
  const HLVHostGroup* groupAt(const OutlineItem& item) const;
  int visualRow(const OutlineItem& item) const { return rowOf(*groups_, item); }
  // The item of a visible row, or an invalid item.
  OutlineItem itemAtRow(int row) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Asked per row; may be replaced by the pane.
  std::function<bool(const OutlineItem&)> isSelectable;
  // Whether a row may start a drag (computers, for the roles that may move them).
  std::function<bool(const OutlineItem&)> isDraggable;

 private:
  const std::vector<HLVHostGroup>* groups_;
};

// Paints the name cell and the group row; buttons are real widgets placed by the pane.
class HLVHostCellDelegate : public QStyledItemDelegate {
 public:
  HLVHostCellDelegate(const HLVHostOutlineModel* model, QObject* parent);
  ~HLVHostCellDelegate() override;
  void paint(QPainter* painter,
             const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Over a computer's name that its cell cuts: the whole name as a tool tip.
  bool helpEvent(QHelpEvent* event,
                 QAbstractItemView* view,
                 const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // The name field of a computer row, as the cell at `cellRect` draws it: the name, its
  // colour, the room it is given.
  struct NameLayout {
    QRect icon, field, thisComputerLabel;
  };
  NameLayout nameLayout(const NameCell& cell, const QRect& cellRect, const QFontMetrics& fm) const;
  HLVTextField& nameTextField(const NameCell& cell, const QRect& field) const;

  std::function<CellPrefs()> prefs;
  std::function<std::string(const HLVHostGroup&)> groupCount;
  int hoveredRow = -1;
  std::function<int(const QModelIndex&)> rowOfIndex;

 private:
  const HLVHostOutlineModel* model_;
  // One field, set up for each name it draws (a cell's text field, shared by the rows).
  std::unique_ptr<HLVTextField> nameTextField_;
};

// The tree view that follows the pointer row by row.
class HLVMouseEventsOutlineView : public QTreeView {
 public:
  explicit HLVMouseEventsOutlineView(QWidget* parent = nullptr);
  std::function<void(int row)> mouseEnterRow;
  std::function<void(int row)> mouseExitRow;
  std::function<void(int row, const QPoint& globalPos)> menuForRow;
  // The visible row under a point of the viewport, -1 for none.
  int rowAt(const QPoint& viewportPos) const;
  HLVHoverTracker& tracker() { return tracker_; }
  void report(const std::vector<HoverEvent>& events);

  // Drag and drop of computers onto groups, decided by the pane. dragData makes the
  // payload of the rows being dragged (none: no drag); dropTarget names the group row a
  // drop at a row would go to (-1: refused), fromOwnView telling whether the drag started
  // in this view; dropAt carries the drop out.
  std::function<QMimeData*(const std::vector<int>& rows)> dragData;
  std::function<int(int row, const QMimeData* data, bool fromOwnView)> dropTarget;
  std::function<void(int row, const QMimeData* data, bool fromOwnView)> dropAt;
  // The drag has left the view or ended.
  std::function<void()> dragEnded;

 protected:
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  HLVHoverTracker tracker_;
};

}  // namespace viewer::hostlist
