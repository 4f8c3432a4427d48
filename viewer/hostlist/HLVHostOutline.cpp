/*
 * Presents a list of computer groups as a two-level tree, draws its rows and reports pointer, menu
 * and drag activity as visible row numbers. The model reads the list through a pointer it does not
 * own, and its indexes hold positions, so replacing the list calls for a model reset. Row numbers
 * are counted from each group's isExpanded flag while the tree view keeps its own expansion state,
 * so the two have to agree for a number to match the screen. The view turns a point into an index,
 * then an item, then a row, and leaves the decisions to its callbacks.
 */
#include "viewer/hostlist/HLVHostOutline.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>

#include "platform/ui/Outlets.h"
#include "viewer/core/controls/HLVButtonExtensions.h"
#include "viewer/core/controls/HLVColors.h"
#include "viewer/core/controls/HLVTextField.h"

namespace viewer::hostlist {

std::vector<OutlineItem> outlineRows(const std::vector<HLVHostGroup>& groups) {
  std::vector<OutlineItem> rows;
  for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
    rows.push_back({g, -1});
    const auto& group = groups[static_cast<std::size_t>(g)];
    // A collapsed group, or one without a host list, still has its own row. rowOf and itemAtRow
    // apply the same test, and the three must stay in step or rows and items drift apart.
    if (!group.isExpanded || !group.hosts)
      continue;
    for (int h = 0; h < static_cast<int>(group.hosts->size()); ++h)
      rows.push_back({g, h});
  }
  return rows;
}

// Adds up the rows of the groups before the item, then the item's place in its own group. With
// group 0 expanded and holding 2 hosts, and group 1 expanded, item {1, 0} gives 1 + 2 = 3 for the
// rows before, then 3 + 1 + 0 = row 4.
int rowOf(const std::vector<HLVHostGroup>& groups, const OutlineItem& item) {
  if (item.group < 0 || item.group >= static_cast<int>(groups.size()))
    return -1;
  int row = 0;
  for (int g = 0; g < item.group; ++g) {
    const auto& group = groups[static_cast<std::size_t>(g)];
    row += 1 + ((group.isExpanded && group.hosts) ? static_cast<int>(group.hosts->size()) : 0);
  }
  if (item.isGroup())
    return row;
  const auto& group = groups[static_cast<std::size_t>(item.group)];
  if (!group.isExpanded || !group.hosts || item.host >= static_cast<int>(group.hosts->size()))
    return -1;
  return row + 1 + item.host;
}

// The inverse of rowOf: walks the groups with `at` as the next uncounted row. With group 0
// expanded and holding 2 hosts, row 2 passes the group row (at = 1), and 2 < 1 + 2 gives {0, 1}.
// Row 3 moves on to at = 3 and gives {1, -1}. A row past the end gives an invalid item.
OutlineItem HLVHostOutlineModel::itemAtRow(int row) const {
  if (row < 0)
    return {};
  int at = 0;
  for (int g = 0; g < static_cast<int>(groups_->size()); ++g) {
    if (at == row)
      return {g, -1};
    ++at;
    const auto& group = (*groups_)[static_cast<std::size_t>(g)];
    const int n = (group.isExpanded && group.hosts) ? static_cast<int>(group.hosts->size()) : 0;
    if (row < at + n)
      return {g, row - at};
    at += n;
  }
  return {};
}

// internalId 0: a group; g + 1: a computer of group g.
OutlineItem HLVHostOutlineModel::itemFor(const QModelIndex& index) const {
  if (!index.isValid())
    return {};
  if (index.internalId() == 0)
    return {index.row(), -1};
  return {static_cast<int>(index.internalId()) - 1, index.row()};
}

// Host 3 of group 1 becomes an index with row 3 and internalId 2, which itemFor turns back into
// {1, 3}. The + 1 keeps the hosts of group 0 apart from group rows, whose id is 0. Upper bounds
// are not checked here, so the item has to exist in the current list.
QModelIndex HLVHostOutlineModel::indexFor(const OutlineItem& item, int column) const {
  if (item.group < 0)
    return {};
  if (item.isGroup())
    return createIndex(item.group, column, quintptr{0});
  return createIndex(item.host, column, static_cast<quintptr>(item.group + 1));
}

const HLVHostGroup* HLVHostOutlineModel::groupAt(const OutlineItem& item) const {
  if (item.group < 0 || item.group >= static_cast<int>(groups_->size()))
    return nullptr;
  return &(*groups_)[static_cast<std::size_t>(item.group)];
}

// The pointer leads into the group's own host list and holds only until that list changes. Null
// covers group items as well as positions out of range, so callers can use it to tell a computer
// row from the rest.
const HLVHost* HLVHostOutlineModel::hostAt(const OutlineItem& item) const {
  const auto* group = groupAt(item);
  if (!group || item.isGroup() || !group->hosts ||
      item.host >= static_cast<int>(group->hosts->size()))
    return nullptr;
  return &(*group->hosts)[static_cast<std::size_t>(item.host)];
}

QModelIndex HLVHostOutlineModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= columnCount_)
    return {};
  if (!parent.isValid())
    return row < static_cast<int>(groups_->size()) ? createIndex(row, column, quintptr{0})
                                                   : QModelIndex();
  const auto item = itemFor(parent);
  const auto* group = groupAt(item);
  // The tree has two levels: a parent that is itself a computer has no children, so it gets an
  // invalid index.
  if (!item.isGroup() || !group || !group->hosts || row >= static_cast<int>(group->hosts->size()))
    return {};
  return createIndex(row, column, static_cast<quintptr>(item.group + 1));
}

QModelIndex HLVHostOutlineModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0)
    return {};
  // The parent sits in column 0, as Qt's tree models expect; rowCount reports children for that
  // column alone.
  return createIndex(static_cast<int>(child.internalId()) - 1, 0, quintptr{0});
}

int HLVHostOutlineModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid())
    return static_cast<int>(groups_->size());
  if (parent.column() != 0)
    return 0;
  const auto item = itemFor(parent);
  const auto* group = groupAt(item);
  if (!item.isGroup() || !group || !group->hosts)
    return 0;
  // Counts the hosts whether or not the group is expanded, because hiding the children of a
  // collapsed group is the view's work. Row numbers from visualRow do leave them out.
  return static_cast<int>(group->hosts->size());
}

int HLVHostOutlineModel::columnCount(const QModelIndex&) const {
  return columnCount_;
}

QVariant HLVHostOutlineModel::data(const QModelIndex& index, int role) const {
  const auto item = itemFor(index);
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
    return {};
  // The other columns have no text to display, since the delegate paints their buttons. The
  // accessible text is still given for them, so a cell in any column can be tied to its computer
  // or group.
  if (index.column() != nameColumn && role != Qt::AccessibleTextRole)
    return {};
  QString name;
  if (const auto* host = hostAt(item))
    name = QString::fromStdString(host->host_name.value_or(""));
  else if (const auto* group = groupAt(item))
    name = QString::fromStdString(group->team_name.value_or(""));
  else
    return {};
  // Names come from the account's computers and groups; a tool tip would take markup in
  // them for rich text.
  if (role == Qt::ToolTipRole)
    return Qt::convertFromPlainText(name, Qt::WhiteSpaceNormal);
  return name;
}

QVariant HLVHostOutlineModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole)
    return {};
  switch (section) {
    case nameColumn:
      return QStringLiteral("Name");
    case operationColumn:
      return QStringLiteral("Actions");
    case statusColumn:
      return QStringLiteral("Status");
    default:
      return {};
  }
}

// Group rows can be neither selected nor dragged. For a computer both need a callback that agrees:
// while isSelectable or isDraggable is unset, the answer is no.
Qt::ItemFlags HLVHostOutlineModel::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled;
  const auto item = itemFor(index);
  if (!item.isGroup() && isSelectable && isSelectable(item))
    f |= Qt::ItemIsSelectable;
  if (!item.isGroup() && isDraggable && isDraggable(item))
    f |= Qt::ItemIsDragEnabled;
  return f;
}

namespace {
// One string for both measuring in nameLayout and drawing in paint, so the width set aside matches
// the text drawn.
const QString& thisComputerText() {
  static const QString text = QStringLiteral("(this computer)");
  return text;
}
}  // namespace

HLVHostCellDelegate::HLVHostCellDelegate(const HLVHostOutlineModel* model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), nameTextField_(std::make_unique<HLVTextField>()) {
  HLVTextField& field = *nameTextField_;
  field.setObjectName(QStringLiteral("nameTextField"));
  field.setReadOnly(true);
  field.setFrame(false);
  // The field serves as a drawing tool and has no place in a window; paint renders it into the
  // cells.
  field.setAttribute(Qt::WA_DontShowOnScreen);
  // Drawn over the row's own background, selected or not.
  QPalette p = field.palette();
  p.setColor(QPalette::Base, Qt::transparent);
  field.setPalette(p);
  field.awakeFromNib();
}

// Defined here, where HLVTextField is a complete type. The header only declares that class, and
// the unique_ptr could not delete the field from there.
HLVHostCellDelegate::~HLVHostCellDelegate() = default;

// Places icon, name and label from left to right. For a cell 200 wide and 30 high at 0, 0, the
// inner rect spans x 4 to 195, the icon is 20 wide and the name starts at 30, leaving 166. With a
// text advance of 100 for the name and 80 for the label, the name wants 108 but gets 166 - 88 =
// 78, so the label keeps its room and the name is cut. paint and helpEvent both use this, which
// keeps the tool tip's area on the drawn name.
HLVHostCellDelegate::NameLayout HLVHostCellDelegate::nameLayout(const NameCell& cell,
                                                                const QRect& cellRect,
                                                                const QFontMetrics& fm) const {
  NameLayout out;
  QRect r = cellRect.adjusted(4, 2, -4, -2);
  const int side = std::min(r.height(), 20);
  out.icon = QRect(r.left(), r.center().y() - side / 2, side, side);
  r.setLeft(r.left() + side + 6);
  const int labelWidth =
      cell.thisComputerLabel ? fm.horizontalAdvance(thisComputerText()) + 8 : 0;
  // The field is as wide as its name when there is room, so the label follows the name.
  const int nameWidth = fm.horizontalAdvance(QString::fromStdString(cell.name)) + 8;
  // In a very narrow cell the remaining room can be negative; the field then has width 0, and
  // paint skips it.
  out.field = QRect(r.left(), r.top(), std::max(0, std::min(nameWidth, r.width() - labelWidth)),
                    r.height());
  if (cell.thisComputerLabel)
    out.thisComputerLabel =
        QRect(out.field.right() + 5, r.top(), std::max(0, r.right() - out.field.right()),
              r.height());
  return out;
}

// Returns the one shared field, set up for this cell. The next call changes it for another row, so
// use the result at once and do not keep it.
HLVTextField& HLVHostCellDelegate::nameTextField(const NameCell& cell, const QRect& field) const {
  HLVTextField& f = *nameTextField_;
  const QString name = QString::fromStdString(cell.name);
  if (f.text() != name)
    f.setText(name);
  // The name's start shows, never the end the cursor would scroll to.
  f.setCursorPosition(0);
  f.setCustomTextColor(cell.greyName ? QColor(119, 119, 119) : HLVColors::hlvLabelColor());
  // The size has to be the cell's before the field is drawn or asked for its expansion tool tip,
  // as the last row to use it may have left another width.
  f.resize(field.size());
  return f;
}

bool HLVHostCellDelegate::helpEvent(QHelpEvent* event,
                                    QAbstractItemView* view,
                                    const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
  const auto* host = model_->hostAt(model_->itemFor(index));
  if (!event || event->type() != QEvent::ToolTip || !host ||
      index.column() != HLVHostOutlineModel::nameColumn)
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  const NameCell cell = nameCell(*host, prefs ? prefs() : CellPrefs{});
  const NameLayout layout = nameLayout(cell, option.rect, option.fontMetrics);
  QString tip;
  if (layout.field.contains(event->pos()))
    tip = nameTextField(cell, layout.field).expansionToolTipText();
  // A name that fits keeps the row's own tool tip.
  if (tip.isEmpty())
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  QToolTip::showText(event->globalPos(), tip, view ? view->viewport() : nullptr, layout.field);
  return true;
}

// Draws a computer row, or failing that a group row, one cell per call. The pen and font set on
// the way are undone by the closing restore, so they do not leak into the next cell.
void HLVHostCellDelegate::paint(QPainter* painter,
                                const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const auto item = model_->itemFor(index);
  const CellPrefs p = prefs ? prefs() : CellPrefs{};
  painter->save();
  // Hovering needs rowOfIndex, which must number rows the way hoveredRow does. A hoveredRow of -1
  // matches nothing, even an index that has no row.
  const bool hovered = rowOfIndex && hoveredRow >= 0 && rowOfIndex(index) == hoveredRow;
  if (const auto* host = model_->hostAt(item)) {
    // Selection wins over hover, so a selected row keeps its colour under the pointer.
    if (option.state & QStyle::State_Selected)
      painter->fillRect(option.rect, QColor(200, 220, 245));
    else if (hovered)
      painter->fillRect(option.rect, QColor(235, 240, 248));
    if (index.column() == HLVHostOutlineModel::nameColumn) {
      const NameCell cell = nameCell(*host, p);
      const NameLayout layout = nameLayout(cell, option.rect, option.fontMetrics);
      hostIconImage(cell.icon).paint(painter, layout.icon);
      if (!layout.field.isEmpty()) {
        // DrawWindowBackground is left out of the render flags, so the selection or hover colour
        // filled above stays visible behind the name.
        nameTextField(cell, layout.field)
            .render(painter, painter->deviceTransform().map(layout.field.topLeft()), QRegion(),
                    QWidget::DrawChildren);
      }
      if (cell.thisComputerLabel) {
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(layout.thisComputerLabel, Qt::AlignVCenter | Qt::AlignLeft,
                          option.fontMetrics.elidedText(thisComputerText(), Qt::ElideRight,
                                                        layout.thisComputerLabel.width()));
      }
    } else {
      // Controls that show without the pointer are painted; under the pointer the pane
      // puts real buttons in their place.
      std::vector<QString> labels;
      if (index.column() == HLVHostOutlineModel::operationColumn) {
        if (operationCell(*host, p, false).endSessionButton)
          labels.push_back(QStringLiteral("End session"));
      } else {
        const auto st = statusCell(*host, p, false, false);
        if (st.wakeOnLANButton)
          labels.push_back(QStringLiteral("Wake"));
        if (st.personalKeyButton)
          labels.push_back(QStringLiteral("Key"));
      }
      // Buttons run from the left with 4 pixels between them. In a cell starting at 100, a label
      // 30 wide gives a button at 102 that is 50 wide, and the next one starts at 156.
      int x = option.rect.left() + 2;
      for (const auto& label : labels) {
        QStyleOptionButton b;
        const int w = option.fontMetrics.horizontalAdvance(label) + 20;
        b.rect = QRect(x, option.rect.top() + 3, w, option.rect.height() - 6);
        b.text = label;
        b.state = QStyle::State_Enabled | QStyle::State_Raised;
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &b, painter, option.widget);
        x += w + 4;
      }
    }
  } else if (const auto* group = model_->groupAt(item)) {
    // Each column fills its own part of the group row, so the band runs across all of them; the
    // title is drawn in the name column alone.
    painter->fillRect(option.rect, hovered ? QColor(225, 232, 242) : QColor(248, 248, 248));
    if (index.column() == HLVHostOutlineModel::nameColumn) {
      const QString text = QString::fromStdString(group->team_name.value_or("")) + "  " +
                           QString::fromStdString(groupCount ? groupCount(*group) : "");
      QFont bold = option.font;
      bold.setBold(true);
      painter->setFont(bold);
      painter->setPen(option.palette.color(QPalette::Text));
      painter->drawText(option.rect.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
  }
  painter->restore();
}

QSize HLVHostCellDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  // The minimum of 30 applies to groups and computers alike. The view uses uniform row heights, so
  // one row's height stands for all of them.
  s.setHeight(std::max(s.height(), 30));
  return s;
}

HLVMouseEventsOutlineView::HLVMouseEventsOutlineView(QWidget* parent) : QTreeView(parent) {
  // Without tracking, move events arrive only while a button is held, and the hovered row would
  // not follow the pointer.
  setMouseTracking(true);
  platform::ui::named(this, "outlineView", "The account's computers by group");
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setExpandsOnDoubleClick(false);
  setSortingEnabled(false);
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(-1, Qt::AscendingOrder);  // the directory's order until a click
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(false);  // the target group's row lights up instead
  setDragDropMode(QAbstractItemView::DragDrop);
  // The group rows' arrows show the pointing hand, as every clickable thing here does.
  HLVDisclosureCursor::install(this);
}

// The selected rows go, as the platform's list views drag their selection.
void HLVMouseEventsOutlineView::startDrag(Qt::DropActions) {
  // The base version is not called: after a completed move it would try to remove the dragged rows
  // from the model itself. Here the move is left to dropAt.
  if (!dragData)
    return;
  const auto* m = dynamic_cast<const HLVHostOutlineModel*>(model());
  if (!m)
    return;
  std::vector<int> rows;
  for (const auto& index : selectionModel()->selectedRows())
    rows.push_back(m->visualRow(m->itemFor(index)));
  // The selection lists its rows in no promised order; sorting hands dragData the rows from top to
  // bottom.
  std::sort(rows.begin(), rows.end());
  QMimeData* data = dragData(rows);
  if (!data)
    return;
  auto* drag = new QDrag(this);
  // The drag object takes ownership of the payload, so dragData must return a new one each time.
  drag->setMimeData(data);
  // Blocks until the drop or the cancel, so dragEnded follows the dropAt of a drop in this view.
  drag->exec(Qt::MoveAction, Qt::MoveAction);
  if (dragEnded)
    dragEnded();
}

void HLVMouseEventsOutlineView::dragEnterEvent(QDragEnterEvent* event) {
  // Only our own drags come in; whether a row takes them is asked as the pointer moves.
  if (event->source() == this && dropTarget)
    event->acceptProposedAction();
  else
    event->ignore();
}

void HLVMouseEventsOutlineView::dragMoveEvent(QDragMoveEvent* event) {
  const int row = rowAt(event->position().toPoint());
  // The row is -1 over empty space and is still passed on, so dropTarget has to cope with it. A
  // refusal holds for this position; the next move asks again.
  if (dropTarget && dropTarget(row, event->mimeData(), event->source() == this) >= 0) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void HLVMouseEventsOutlineView::dragLeaveEvent(QDragLeaveEvent* event) {
  event->accept();
  // The pointer may come back while the drag is still running, and startDrag calls dragEnded again
  // at the end. The callback therefore has to bear several calls for one drag and should just
  // clear what the drag displayed.
  if (dragEnded)
    dragEnded();
}

void HLVMouseEventsOutlineView::dropEvent(QDropEvent* event) {
  const int row = rowAt(event->position().toPoint());
  const bool own = event->source() == this;
  if (!own || !dropAt) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::MoveAction);
  event->accept();
  // dropTarget is not asked again, so dropAt gets the row under the pointer, possibly -1 or a
  // computer's row, and not the group row that dropTarget named.
  dropAt(row, event->mimeData(), own);
}

// The model has to be the outline model itself. With a proxy in between the cast fails, and every
// point reports -1.
int HLVMouseEventsOutlineView::rowAt(const QPoint& viewportPos) const {
  const auto* m = dynamic_cast<const HLVHostOutlineModel*>(model());
  const QModelIndex index = indexAt(viewportPos);
  if (!m || !index.isValid())
    return -1;
  return m->visualRow(m->itemFor(index));
}

// Passes the events on in the order given; a kind whose callback is unset is skipped.
void HLVMouseEventsOutlineView::report(const std::vector<HoverEvent>& events) {
  for (const auto& e : events) {
    if (e.kind == HoverEvent::exit && mouseExitRow)
      mouseExitRow(e.row);
    if (e.kind == HoverEvent::enter && mouseEnterRow)
      mouseEnterRow(e.row);
  }
}

void HLVMouseEventsOutlineView::mouseMoveEvent(QMouseEvent* event) {
  QTreeView::mouseMoveEvent(event);
  report(tracker_.moved(rowAt(event->position().toPoint())));
}

void HLVMouseEventsOutlineView::leaveEvent(QEvent* event) {
  QTreeView::leaveEvent(event);
  report(tracker_.left());
  // Comes after the report, so the repaint shows the state the exit callback leaves behind.
  viewport()->update();
}

void HLVMouseEventsOutlineView::wheelEvent(QWheelEvent* event) {
  QTreeView::wheelEvent(event);
  // Scrolling moves another row under a still pointer without a move event. Dropping the hover
  // keeps it off the wrong row, and the next move picks up the new one.
  report(tracker_.left());
}

void HLVMouseEventsOutlineView::contextMenuEvent(QContextMenuEvent* event) {
  // The scroll area hands the viewport's event on: its position is in the viewport.
  const int row = rowAt(event->pos());
  // The tracker hears of the menu before it opens, since the pointer's moves go to the menu from
  // then on.
  report(tracker_.menu(row));
  if (row != -1 && menuForRow)
    menuForRow(row, event->globalPos());
  // The menu has closed when this returns.
  report(tracker_.left());
}

}  // namespace viewer::hostlist
