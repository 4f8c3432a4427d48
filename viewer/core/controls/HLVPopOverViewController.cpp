/*
 * Shows a short list of choices in a popup and passes the chosen one to the opener or the shell.
 * viewDidLoad() picks texts, size and colours from the popover type, so the type has to be in
 * place before loading. Pointer calls from the table change rowBackgrounds_, which the cell
 * painter reads back through viewFor(). A new selection runs tableViewSelectionDidChange(), which
 * reports the choice and then asks the opener to close. HLVPopover is the window that holds the
 * controller and places it next to a button.
 */
#include "viewer/core/controls/HLVPopOverViewController.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QScreen>
#include <QStringListModel>
#include <QVBoxLayout>

#include "platform/ui/Outlets.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVColors.h"

namespace viewer {

using HLVPopOver::popOverAction;
using HLVPopOver::PopOverType;

namespace {

constexpr int kLeadingInset = 20;
// The filter menu is as wide as the filter texts need; the other two kinds are fixed.
constexpr int kListTableWidth = 160;
// Compared exactly with the stored user type; a different value, or none at all, gets the choices
// with groups.
constexpr const char* kPlainUserType = "User";

QColor gridColor() {
  return HLVColors::isDarkAppearance() ? QColor(70, 70, 70) : QColor(204, 204, 204);
}

}  // namespace

// ---- cell painting

HLVPopOverTableCellView::HLVPopOverTableCellView(HLVPopOverViewController* controller)
    : QStyledItemDelegate(controller), controller_(controller) {}

// Text and colours come from viewFor() rather than from the index, so a hover needs just a changed
// background and a repaint. The background goes first, then the grid line, then the text on top of
// both.
void HLVPopOverTableCellView::paint(QPainter* painter,
                                    const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  const HLVPopOverViewController::RowLook look = controller_->viewFor(index.row());
  // The view's painter is shared between cells, so the pen and font set here must not leak into
  // the next one.
  painter->save();
  painter->fillRect(option.rect, look.background);
  if (controller_->horizontalGrid()) {
    // bottom() is the last pixel row inside the rectangle: for a cell at y 20 with height 20 the
    // line is drawn at y 39, within the cell.
    painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                      gridColor());
  }
  // The inset moves the left edge alone: a cell 160 wide with an inset of 20 leaves 140 for the
  // text. A cell narrower than the inset would give a negative width, which the max() below turns
  // into 0.
  QRect textRect = option.rect.adjusted(look.labelLeadingConstraint, 0, 0, 0);
  painter->setPen(look.text);
  painter->setFont(option.font);
  // Plain text, cut with an ellipsis when it is longer than the row.
  const QString shown =
      option.fontMetrics.elidedText(look.title, Qt::ElideRight, std::max(0, textRect.width()));
  painter->drawText(
      textRect, static_cast<int>(look.alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
  painter->restore();
}

QSize HLVPopOverTableCellView::sizeHint(const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  // The same height as the vertical header's sections, so the hint and the real rows agree.
  size.setHeight(controller_->heightOfRow(index.row()));
  return size;
}

// ---- controller

HLVPopOverViewController::HLVPopOverViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HLVPopOverViewController"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  popoverTable_ = new HLVMouseEventsTableView(this);
  platform::ui::named(popoverTable_.data(), "popoverTable", tr("Menu choices"));
  model_ = new QStringListModel(this);
  popoverTable_->setModel(model_);
  popoverTable_->setItemDelegate(new HLVPopOverTableCellView(this));
  popoverTable_->horizontalHeader()->hide();
  popoverTable_->verticalHeader()->hide();
  popoverTable_->horizontalHeader()->setStretchLastSection(true);
  popoverTable_->verticalHeader()->setMinimumSectionSize(1);
  popoverTable_->verticalHeader()->setDefaultSectionSize(kRowHeight);
  popoverTable_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  popoverTable_->setShowGrid(false);
  popoverTable_->setFrameShape(QFrame::NoFrame);
  popoverTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  popoverTable_->setSelectionMode(QAbstractItemView::SingleSelection);
  popoverTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
  popoverTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  popoverTable_->setFocusPolicy(Qt::NoFocus);
  // Rows paint their own backgrounds; where they are clear the controller's shows.
  popoverTable_->viewport()->setAutoFillBackground(false);
  popoverTable_->setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
  // Not the item delegate set above: that one paints the cells, this one hears about the pointer.
  popoverTable_->setDelegate(this);
  layout->addWidget(popoverTable_);
  // Must follow setModel(), which gives the view a new selection model; a connection to an earlier
  // one would miss the selections.
  connect(popoverTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { tableViewSelectionDidChange(); });
}

// Null when no opener is set or it does not implement the protocol, so callers check the result at
// each use.
HLVPopOverProtocol* HLVPopOverViewController::delegate() const {
  return dynamic_cast<HLVPopOverProtocol*>(popDelegate_.data());
}

void HLVPopOverViewController::loadViewIfNeeded() {
  if (loaded_) {
    return;
  }
  // Set before the loading, so a nested call made during viewDidLoad() returns at once.
  loaded_ = true;
  viewDidLoad();
}

void HLVPopOverViewController::viewDidLoad() {
  switch (typeOfPopover_) {
    case PopOverType::list: {
      const std::optional<std::string> userType = HLVUserPrefManager::shared().userType();
      dataSourceArray_ = (userType && *userType == kPlainUserType)
                             ? HLVConstants::PopOver::withoutGroupsDataSource()
                             : HLVConstants::PopOver::groupsDataSource();
      tableHeight_ = 125;
      tableWidth_ = kListTableWidth;
      viewBackground_ = listBackgroundColor();
      break;
    }
    case PopOverType::upgradeList:
      dataSourceArray_ = HLVConstants::PopOver::upgradeDataSource();
      horizontalGrid_ = true;
      tableHeight_ = 222;
      tableWidth_ = 80;
      viewBackground_ = QColor(Qt::transparent);
      break;
    case PopOverType::logout:
      dataSourceArray_ = HLVConstants::PopOver::logoutDataSource();
      horizontalGrid_ = true;
      tableHeight_ = 60;
      tableWidth_ = 150;
      break;
  }
  QStringList rows;
  // The cases above each assign dataSourceArray_, so it holds a value here. Model, row colours and
  // texts follow the same order and share one row index.
  for (const std::string& text : *dataSourceArray_) {
    rows << QString::fromStdString(text);
  }
  model_->setStringList(rows);
  const QColor rowBackground =
      typeOfPopover_ == PopOverType::list ? listBackgroundColor() : QColor(Qt::transparent);
  // One entry per row, because the pointer recolours single rows of the list.
  rowBackgrounds_.assign(rows.size(), rowBackground);
  popoverTable_->setFixedSize(tableWidth_, tableHeight_);
  adjustSize();
}

int HLVPopOverViewController::numberOfRows() const {
  return dataSourceArray_ ? static_cast<int>(dataSourceArray_->size()) : 0;
}

int HLVPopOverViewController::heightOfRow(int /*row*/) const {
  return kRowHeight;
}

// A row outside the data gets a clear background and an empty title instead of a read past the
// end. The test for row >= 0 comes before the cast, which would turn -1 into a huge index.
HLVPopOverViewController::RowLook HLVPopOverViewController::viewFor(int row) const {
  RowLook look;
  if (typeOfPopover_ == PopOverType::list) {
    look.text = QColor(Qt::white);
    look.alignment = Qt::AlignLeft;
    look.labelLeadingConstraint = kLeadingInset;
  } else {
    look.text = HLVColors::isDarkAppearance() ? QColor(Qt::white) : QColor(Qt::black);
    look.alignment = typeOfPopover_ == PopOverType::upgradeList ? Qt::AlignHCenter : Qt::AlignLeft;
    // An inset would push centred text off the middle: taking 20 from the left of a cell 80 wide
    // moves the centre from 40 to 50.
    look.labelLeadingConstraint = typeOfPopover_ == PopOverType::upgradeList ? 0 : kLeadingInset;
  }
  look.background = (row >= 0 && static_cast<std::size_t>(row) < rowBackgrounds_.size())
                        ? rowBackgrounds_[static_cast<std::size_t>(row)]
                        : QColor(Qt::transparent);
  if (dataSourceArray_ && row >= 0 && static_cast<std::size_t>(row) < dataSourceArray_->size()) {
    look.title = QString::fromStdString((*dataSourceArray_)[static_cast<std::size_t>(row)]);
  }
  return look;
}

void HLVPopOverViewController::tableViewSelectionDidChange() {
  if (!dataSourceArray_) {
    return;
  }
  const QModelIndexList selected = popoverTable_->selectionModel()->selectedRows();
  // The signal also fires when a selection is cleared, which is no choice.
  if (selected.isEmpty()) {
    return;
  }
  const int row = selected.first().row();
  if (row < 0 || static_cast<std::size_t>(row) >= dataSourceArray_->size()) {
    return;
  }
  // A copy, so the text passed on does not depend on the array while the opener's code runs.
  const std::string title = (*dataSourceArray_)[static_cast<std::size_t>(row)];
  switch (typeOfPopover_) {
    case PopOverType::list:
      if (auto* d = delegate()) {
        d->computerlistSelectionChanged(title);
      }
      break;
    // The shell receives the zero-based row, not the text shown.
    case PopOverType::upgradeList:
      // The reminder is the shell's, whether or not the opener is still there.
      HLVShellServices::shared()->setSelectedDayForUpdate(row);
      break;
    case PopOverType::logout:
      // By the row: the rows are the error report, then log out, whatever their texts say.
      if (auto* d = delegate()) {
        if (row == 0) {
          d->actionSelected(popOverAction::sendErrorReport);
        } else if (row == 1) {
          d->actionSelected(popOverAction::logout);
        }
      }
      break;
  }
  // Looked up again, since the call above may have led to the opener's end.
  if (auto* d = delegate()) {
    d->closePopover();
  }
}

// Nothing to do on a press: the table has already updated its selection by then, and that change
// carries the choice.
void HLVPopOverViewController::tableViewMouseDown(HLVMouseEventsTableView*, int) {}

void HLVPopOverViewController::tableViewMouseEnterRow(HLVMouseEventsTableView* tableView, int row) {
  if (typeOfPopover_ != PopOverType::list || row < 0 ||
      static_cast<std::size_t>(row) >= rowBackgrounds_.size()) {
    return;
  }
  rowBackgrounds_[static_cast<std::size_t>(row)] = systemBlueColor();
  tableView->viewport()->update();
}

void HLVPopOverViewController::tableViewMouseExitRow(HLVMouseEventsTableView* tableView, int row) {
  if (typeOfPopover_ != PopOverType::list || row < 0 ||
      static_cast<std::size_t>(row) >= rowBackgrounds_.size()) {
    return;
  }
  // The same colour viewDidLoad() gave the row, so no trace of the hover remains.
  rowBackgrounds_[static_cast<std::size_t>(row)] = listBackgroundColor();
  tableView->viewport()->update();
}

QMenu* HLVPopOverViewController::tableViewMenuFor(HLVMouseEventsTableView*,
                                                  int,
                                                  QContextMenuEvent*) {
  // With no menu the table stops there and keeps the row tracked, so it stays highlighted.
  return nullptr;
}

QColor HLVPopOverViewController::listBackgroundColor() {
  return QColor(14, 30, 50);
}

QColor HLVPopOverViewController::systemBlueColor() {
  return HLVColors::isDarkAppearance() ? QColor(10, 132, 255) : QColor(0, 122, 255);
}

void HLVPopOverViewController::showEvent(QShowEvent* event) {
  // Covers a controller shown without HLVPopover; after showRelativeTo() the view is already
  // loaded and this does nothing.
  loadViewIfNeeded();
  QWidget::showEvent(event);
}

void HLVPopOverViewController::paintEvent(QPaintEvent* /*event*/) {
  // Without a background colour nothing is drawn here, and the widget behind shows through the
  // clear rows.
  if (viewBackground_) {
    QPainter painter(this);
    painter.fillRect(rect(), *viewBackground_);
  }
}

// ---- popover window

HLVPopover::HLVPopover(QWidget* parent) : QWidget(parent, Qt::Popup) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // As large as its content, no larger.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void HLVPopover::setContentViewController(HLVPopOverViewController* controller) {
  if (content_) {
    // Deletion waits for the event loop, so content replaced from one of its own handlers is not
    // destroyed in the middle of the call.
    content_->deleteLater();
  }
  content_ = controller;
  if (controller != nullptr) {
    // The popover becomes the parent and so deletes the controller along with itself. setParent()
    // also hides a widget, which is why it is made visible again below.
    controller->setParent(this);
    layout()->addWidget(controller);
    controller->setVisible(true);
  }
}

void HLVPopover::showRelativeTo(QWidget* button) {
  if (content_) {
    // Loading fixes the table's size, and the placement below needs the final width() and
    // height().
    content_->loadViewIfNeeded();
  }
  adjustSize();
  // Starts at the button's lower left corner; without a button it starts at the origin and is then
  // moved into the primary screen's area.
  QPoint at = button != nullptr ? button->mapToGlobal(QPoint(0, button->height())) : QPoint();
  const QScreen* screen = button != nullptr ? button->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    const QRect area = screen->availableGeometry();
    // Above the button when there is no room below; never beyond the screen's sides.
    if (button != nullptr && at.y() + height() > area.bottom() + 1) {
      // bottom() is the last pixel row, hence the + 1. On an area from y 0 to 999, a popup 222
      // high below a button at y 760 with height 30 would end at 1012, past 1000, so it goes to
      // 760 - 222 = 538.
      at.setY(button->mapToGlobal(QPoint(0, 0)).y() - height());
    }
    // The inner max() keeps the upper bound from dropping below the lower one, which std::clamp
    // does not allow. A popup wider than the area then starts at its left edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
  }
  move(at);
  show();
}

}  // namespace viewer
