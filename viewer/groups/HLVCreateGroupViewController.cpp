/*
 * Shows one group's computers beside the account's other groups, and creates, renames or deletes
 * that group and moves computers in and out of it. HLVGroupEditorState holds the groups, rows and
 * marks; the two table models and the header delegate read it by reference, and the window writes
 * to it from selection signals and finished calls. A user action starts a groups call and sets the
 * busy flag, and the answer changes the state on the main thread before the views are refreshed.
 * Without a group to edit, the window starts in name entry with the lists locked until the group
 * has been created.
 */
#include "viewer/groups/HLVCreateGroupViewController.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "platform/ui/Outlets.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVColors.h"
#include "viewer/core/controls/HLVFormatters.h"
#include "viewer/core/controls/HLVGradientView.h"
#include "viewer/core/controls/HLVRoundedButton.h"
#include "viewer/core/controls/HLVSuiteAlerts.h"
#include "viewer/groups/HLVGroupCalls.h"
#include "viewer/groups/HLVGroupDialogSupport.h"
#include "viewer/groups/HLVGroupNameRules.h"

namespace viewer::groups {

using platform::ui::named;

namespace {

namespace K = HLVConstants::Groups;
constexpr int kRowHeight = 30;
// Roles of this window's own, counted up from Qt::UserRole so they can't clash with Qt's roles.
// The header delegate tells group rows from computer rows by kIsGroupRole alone, so data() has to
// answer it before it looks at anything else.
constexpr int kIsGroupRole = Qt::UserRole + 1;
constexpr int kIconRole = Qt::UserRole + 2;

QColor accentColor() {
  return QColor(0, 122, 255);
}

}  // namespace

// ------------------------------------------------------------------- table models

class AvailableComputersModel : public QAbstractTableModel {
 public:
  // Keeps a reference to the editor state and stores no rows itself. A change to the state that
  // alters the rows therefore has to be followed by reset(), or the view goes on with a stale row
  // count.
  explicit AvailableComputersModel(HLVGroupEditorState& state, QObject* parent)
      : QAbstractTableModel(parent), state_(state) {}
  int rowCount(const QModelIndex& parent) const override {
    // A table has no child rows, so a valid parent gets 0, as Qt asks of flat models.
    return parent.isValid() ? 0 : state_.availableRowCount();
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1; }
  QVariant data(const QModelIndex& index, int role) const override {
    const auto item = state_.itemInGroup(index.row());
    if (!item)
      return {};
    if (role == kIsGroupRole)
      return item->isGroup();
    if (item->isGroup()) {
      // The group can come back null, so the text falls back to an empty string, as it also does
      // for a group without a name.
      const HLVHostGroup* g = state_.groupAt(*item);
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return qs(g ? g->team_name.value_or("") : "");
      return {};
    }
    const HLVHost* h = state_.hostAt(*item);
    if (!h)
      return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
      return qs(h->host_name.value_or(""));
    if (role == kIconRole)
      return qs(h->hostIcon());
    return {};
  }
  // The rows are rebuilt between the begin and end calls, so the view never asks for a row while
  // the count and the contents disagree. A model reset also empties the view's selection without a
  // selectionChanged signal, which is why callers choose the rows again afterwards.
  void reset() {
    beginResetModel();
    state_.rebuildRows();
    endResetModel();
  }

 private:
  HLVGroupEditorState& state_;
};

// The left list: the rows are the computers of the edited group in their stored order, so a row
// number is also an index into editGroup->hosts. Unlike the right list it has no row table to
// rebuild, and its reset() only tells the view that the hosts have changed.
class SelectedComputersModel : public QAbstractTableModel {
 public:
  explicit SelectedComputersModel(HLVGroupEditorState& state, QObject* parent)
      : QAbstractTableModel(parent), state_(state) {}
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : state_.selectedRowCount();
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1; }
  QVariant data(const QModelIndex& index, int role) const override {
    // This bound also guards the line below, which dereferences both editGroup and its hosts: it
    // relies on selectedRowCount() being 0 when either is absent.
    if (index.row() < 0 || index.row() >= state_.selectedRowCount())
      return {};
    const HLVHost& h = (*state_.editGroup->hosts)[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
      return qs(h.host_name.value_or(""));
    if (role == kIconRole)
      return qs(h.hostIcon());
    return {};
  }
  void reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  HLVGroupEditorState& state_;
};

// The available table remembers the row a press landed on, for the selection veto.
class AvailableComputersView : public QTableView {
 public:
  using QTableView::QTableView;
  // Set to -1 outside a press, so a selection made from the keyboard or by code carries no clicked
  // row.
  int clickedRow = -1;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Stored before the base class handles the press, because that handling already sends the
    // selection command the veto has to judge. A press below the last row gives an invalid index,
    // whose row is -1.
    clickedRow = indexAt(event->position().toPoint()).row();
    QTableView::mousePressEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    QTableView::mouseReleaseEvent(event);
    // Cleared only after the base class has run, as a release can change the selection too and the
    // veto still needs the row then.
    clickedRow = -1;
  }
};

// Keeps group rows out of the available table's selection as the editor's rules say: a
// group row is selected alone, and a selection of computers takes no group row.
class VetoSelectionModel : public QItemSelectionModel {
 public:
  VetoSelectionModel(QAbstractItemModel* model,
                     const HLVGroupEditorState& state,
                     const AvailableComputersView* view)
      : QItemSelectionModel(model), state_(state), view_(view) {}

  void select(const QModelIndex& index, SelectionFlags command) override {
    // Single-index selections are turned into a range, so the filter lives in one place.
    select(QItemSelection(index, index), command);
  }
  void select(const QItemSelection& selection, SelectionFlags command) override {
    // Commands that only clear or deselect pass unfiltered: the veto limits what is added, never
    // what is let go.
    if (!(command & (Select | Toggle))) {
      QItemSelectionModel::select(selection, command);
      return;
    }
    // Read once before anything changes. With ClearAndSelect it still reports the selection that
    // is about to be replaced, and each row of one command is judged against the same answer.
    const bool anySelected = hasSelection();
    const int clicked = view_->clickedRow;
    QItemSelection allowed;
    const int lastColumn = model()->columnCount() - 1;
    for (const QItemSelectionRange& range : selection) {
      for (int row = range.top(); row <= range.bottom(); ++row) {
        // Toggle on a row already selected removes it, so the veto is not asked. If rows 2 and 3
        // are toggled while 2 is selected, only row 3 has to pass shouldSelectRow.
        const bool adding = !(command & Toggle) || !isRowSelected(row, QModelIndex());
        if (adding && !state_.shouldSelectRow(row, clicked, anySelected))
          continue;
        allowed.select(model()->index(row, 0), model()->index(row, lastColumn));
      }
    }
    // The original flags go along even when no row was allowed, so a ClearAndSelect whose rows
    // were all refused still clears the old selection.
    QItemSelectionModel::select(allowed, command);
  }

 private:
  const HLVGroupEditorState& state_;
  const AvailableComputersView* view_;
};

// ------------------------------------------------------------------- header row

HeaderLook headerLook(const HLVHostGroup* group) {
  HeaderLook look;
  if (!group)
    return look;
  look.text = group->team_name.value_or("");
  look.buttonShown = group->hosts && !group->hosts->empty();
  look.image = group->isExpanded ? "group_open_icon" : "group_closed_icon";
  return look;
}

HLVCreateGroupHeaderCellView::HLVCreateGroupHeaderCellView(HLVCreateGroupViewController* delegate)
    : QStyledItemDelegate(delegate), delegate_(delegate) {}

QRect HLVCreateGroupHeaderCellView::buttonRect(const QRect& rect) {
  // An 18 by 18 square near the right edge, centred vertically. For a row at 0,0 that is 200 wide
  // and 30 high, right() is 199, so the square starts at x 173 and y 6. Painting and hit testing
  // both use it, so the clickable area follows the drawn one.
  return QRect(rect.right() - 26, rect.top() + (rect.height() - 18) / 2, 18, 18);
}

void HLVCreateGroupHeaderCellView::paint(QPainter* painter,
                                         const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
  // Computer rows keep the standard look; only group rows are drawn by hand below.
  if (!index.data(kIsGroupRole).toBool()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const auto item = delegate_->state.itemInGroup(index.row());
  const HLVHostGroup* group = item ? delegate_->state.groupAt(*item) : nullptr;
  const HeaderLook look = headerLook(group);
  // The highlight comes from the move target in the state, not from the view's selection. That is
  // why availableSelectionDidChange() has to ask for a repaint when the target changes.
  const bool marked = item && delegate_->state.moveGroup == item->group;
  painter->save();
  painter->fillRect(option.rect, marked ? accentColor() : HLVColors::suiteGroupNameBgColor());
  // Leaves room for the button: in a row 200 wide the text ends at x 165 while the button starts
  // at 173. Longer names are cut with an ellipsis to this width.
  QRect textRect = option.rect.adjusted(8, 0, -34, 0);
  painter->setPen(marked ? QColor(Qt::white) : option.palette.color(QPalette::Text));
  QFont bold = option.font;
  bold.setBold(true);
  painter->setFont(bold);
  painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                    painter->fontMetrics().elidedText(qs(look.text), Qt::ElideRight,
                                                      textRect.width()));
  if (look.buttonShown) {
    // The open and closed images: a triangle pointing down or right.
    const QRectF b = buttonRect(option.rect).adjusted(4, 4, -4, -4);
    QPolygonF tri;
    if (look.image == "group_open_icon")
      tri << b.topLeft() << b.topRight() << QPointF(b.center().x(), b.bottom());
    else
      tri << b.topLeft() << QPointF(b.right(), b.center().y()) << b.bottomLeft();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(marked ? QColor(Qt::white) : option.palette.color(QPalette::Text));
    painter->drawPolygon(tri);
  }
  painter->restore();
}

bool HLVCreateGroupHeaderCellView::editorEvent(QEvent* event,
                                               QAbstractItemModel* model,
                                               const QStyleOptionViewItem& option,
                                               const QModelIndex& index) {
  // Acts on the release and only inside the button; a click elsewhere on the header goes on to the
  // default handling and selects the row as usual.
  if (event->type() == QEvent::MouseButtonRelease && index.data(kIsGroupRole).toBool()) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    const auto item = delegate_->state.itemInGroup(index.row());
    const HeaderLook look = headerLook(item ? delegate_->state.groupAt(*item) : nullptr);
    if (look.buttonShown && buttonRect(option.rect).contains(mouse->position().toPoint())) {
      delegate_->expandGroup(index.row());
      // Returns straight away because expandGroup() has reset the model, after which this index no
      // longer stands for a row. True also tells the view that the event has been dealt with.
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ------------------------------------------------------------------- the window

HLVCreateGroupViewController::HLVCreateGroupViewController(QWidget* parent, DirectoryLists lists)
    : QDialog(parent), lists_(std::move(lists)) {
  setWindowModality(Qt::ApplicationModal);
  setObjectName(QStringLiteral("HLVCreateGroupViewController"));
  headerField = new QLabel(this);
  headerField->setTextFormat(Qt::PlainText);
  QFont bold = headerField->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  headerField->setFont(bold);
  inforLabel = new QLabel(this);
  inforLabel->setTextFormat(Qt::PlainText);
  inforLabel->setWordWrap(true);
  groupNameTextField = new QLineEdit(this);
  editGroupNameButton = new HLVButton(this);
  editGroupNameButton->setText(QStringLiteral("\u270E"));
  deleteButton = new QPushButton(qs(K::deleteGroupMsgTitle.text()), this);
  saveButton = new HLVRoundedButton(this);
  listGradientView = new HLVGradientView(this);
  selectedComputersTableView = new QTableView(listGradientView);
  auto* available = new AvailableComputersView(listGradientView);
  availableComputersTableView = available;
  groupsPopupButton = new QComboBox(listGradientView);
  moveLeftButton = new QPushButton(QStringLiteral("\u2190"), listGradientView);
  moveRightButton = new QPushButton(QStringLiteral("\u2192"), listGradientView);
  progressIndicator = makeSpinner(this);
  errorLabel = new QLabel(this);
  // Plain text because the messages hold group names and texts handed over by failed calls;
  // QLabel's default mode would look for rich text in them.
  errorLabel->setTextFormat(Qt::PlainText);
  errorLabel->setWordWrap(true);
  closeButton = new HLVBorderedButton(this);
  closeButton->setText(QStringLiteral("Close"));

  named(headerField, "headerField", "Title");
  named(inforLabel, "inforLabel", "What this window does");
  named(groupNameTextField, "groupNameTextField", "The group's name");
  named(editGroupNameButton, "editGroupNameButton", "Renames the group");
  named(deleteButton, "deleteButton", "Deletes the group");
  named(saveButton, "saveButton", "Saves the group name");
  named(listGradientView, "listGradientView", "The computer lists");
  named(selectedComputersTableView, "selectedComputersTableView", "The computers of this group");
  named(availableComputersTableView, "availableComputersTableView",
        "The other groups and their computers");
  named(groupsPopupButton, "groupsPopupButton", "Which groups the right list shows");
  named(moveLeftButton, "moveLeftButton", "Moves the chosen computers into this group");
  named(moveRightButton, "moveRightButton", "Moves the chosen computers out of this group");
  named(progressIndicator, "progressIndicator", "Working");
  named(errorLabel, "errorLabel", "Message");
  named(closeButton, "closeAction", "Closes the window");

  // Both models point at the window's own state member, so a change made by either list or by a
  // finished call is seen by both after reloadTables().
  availableModel_ = new AvailableComputersModel(state, this);
  selectedModel_ = new SelectedComputersModel(state, this);
  for (QTableView* t : {selectedComputersTableView, availableComputersTableView}) {
    t->horizontalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    t->verticalHeader()->hide();
    // Every row is 30 high: the view never measures rows, whatever their number.
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->verticalHeader()->setDefaultSectionSize(kRowHeight);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::ExtendedSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setShowGrid(false);
    t->setWordWrap(false);
  }
  selectedComputersTableView->setModel(selectedModel_);
  availableComputersTableView->setModel(availableModel_);
  // The veto model must be installed after setModel(), which gives the view a fresh standard
  // selection model and would drop this one.
  auto* veto = new VetoSelectionModel(availableModel_, state, available);
  QItemSelectionModel* old = availableComputersTableView->selectionModel();
  availableComputersTableView->setSelectionModel(veto);
  // setSelectionModel() leaves the previous selection model to the caller, so it is deleted here,
  // once the view has stopped using it.
  delete old;
  availableComputersTableView->setItemDelegate(new HLVCreateGroupHeaderCellView(this));
  // Connected only now that the veto model is in place; a connection to the earlier selection
  // model would have gone with it.
  connect(veto, &QItemSelectionModel::selectionChanged, this,
          [this] { availableSelectionDidChange(); });
  connect(selectedComputersTableView->selectionModel(), &QItemSelectionModel::selectionChanged,
          this, [this] { selectedSelectionDidChange(); });

  auto* top = new QHBoxLayout;
  top->addWidget(groupNameTextField, 1);
  top->addWidget(editGroupNameButton);
  top->addWidget(saveButton);
  top->addWidget(deleteButton);
  auto* arrows = new QVBoxLayout;
  arrows->addStretch();
  arrows->addWidget(moveLeftButton);
  arrows->addWidget(moveRightButton);
  arrows->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(groupsPopupButton);
  right->addWidget(availableComputersTableView);
  auto* listsRow = new QHBoxLayout(listGradientView);
  listsRow->addWidget(selectedComputersTableView, 1);
  listsRow->addLayout(arrows);
  listsRow->addLayout(right, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(headerField);
  layout->addWidget(inforLabel);
  layout->addLayout(top);
  layout->addWidget(listGradientView, 1);
  layout->addWidget(progressIndicator);
  layout->addWidget(errorLabel);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(closeButton);
  layout->addLayout(bottom);
  resize(640, 480);

  // A name past its length is refused as it is typed, with the dialog's own message.
  auto* formatter = new HLVCharLimitFormatter(groupNameTextField);
  formatter->setMaxLength(static_cast<qint64>(kMaxGroupNameLength));
  groupNameTextField->setValidator(formatter);
  connect(formatter, &HLVFormatterBase::partialStringRejected, this,
          [this](const QString&, const QString& error) { didFailToValidatePartialString(error); });
  // textEdited fires for the user's typing only, so the setText() calls in setupViews() and
  // backgroundClicked() don't start a check or replace the message shown.
  connect(groupNameTextField, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
  connect(groupNameTextField, &QLineEdit::returnPressed, this, [this] {
    // The save button is hidden outside name entry and disabled while a save is running, so Return
    // can neither save a read-only name nor send the same name twice.
    if (saveButton->isVisible() && saveButton->isEnabled())
      saveAction();
  });
  connect(saveButton, &QPushButton::clicked, this, [this] { saveAction(); });
  connect(editGroupNameButton, &QPushButton::clicked, this, [this] { editGroupNameAction(); });
  connect(deleteButton, &QPushButton::clicked, this, [this] { deleteAction(); });
  connect(closeButton, &QPushButton::clicked, this, [this] { closeAction(); });
  connect(moveLeftButton, &QPushButton::clicked, this, [this] { moveHostToLeft(); });
  connect(moveRightButton, &QPushButton::clicked, this, [this] { moveHostToRight(); });
  connect(groupsPopupButton, &QComboBox::currentIndexChanged, this,
          [this](int index) { groupSelection(index); });
}

HLVCreateGroupViewController::~HLVCreateGroupViewController() = default;

void HLVCreateGroupViewController::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The set-up runs at the first show rather than in the constructor, so state.editGroup can be
  // filled in between. Later shows keep the lists and the name as they are.
  if (!appeared_) {
    appeared_ = true;
    setupViews();
  }
}

// Fills the window for one of two modes, chosen by state.editGroup. With a group, its name is
// read-only and the lists are usable; without one, name entry is open, the lists are locked and
// delete is hidden. The groups have to be loaded first, because both the popup and the rows are
// built from state.groups.
void HLVCreateGroupViewController::setupViews() {
  errorLabel->clear();
  state.groups = HLVGroupEditorState::workingCopies(
      lists_.groups ? lists_.groups() : std::vector<HLVHostGroup>{}, state.editGroup);
  {
    // Filling the combo box changes its current index, and each change would run groupSelection()
    // on a half-built list. The blocker ends with this scope, so later picks get through.
    QSignalBlocker block(groupsPopupButton);
    groupsPopupButton->clear();
    // Entry 0 stands for all groups, so the group at index i sits at entry i + 1; groupSelection()
    // takes the 1 off again.
    groupsPopupButton->addItem(qs(K::allGroups.text()));
    for (const auto& g : state.groups)
      groupsPopupButton->addItem(qs(g.team_name.value_or("")));
    groupsPopupButton->setCurrentIndex(0);
  }
  state.selectedGroup.reset();
  groupNameTextField->setFocus();
  if (state.editGroup) {
    headerField->setText(qs(K::editGroupTitle.text()));
    inforLabel->setText(qs(K::editGroupInfoLabel.text()));
    groupNameTextField->setText(qs(state.editGroup->team_name.value_or("")));
    disableGroupNameEdit();
    deleteButton->show();
    refreshView();
  } else {
    headerField->setText(qs(K::createGroupTitle.text()));
    inforLabel->setText(qs(K::createGroupInfoLabel.text()));
    deleteButton->hide();
    QColor dim = HLVColors::hlvBGColor();
    // A half-transparent background dims the list area while there is no group to move computers
    // into. createGroup() makes it transparent once the group exists.
    dim.setAlphaF(0.5f);
    listGradientView->setTopColor(dim);
    listGradientView->setBottomColor(dim);
    listGradientView->update();
    enableGroupNameEdit();
    refreshView();
  }
  setWindowTitle(headerField->text());
  refreshViewForSelectionChange();
}

void HLVCreateGroupViewController::setTablesEnabled(bool enabled) {
  selectedComputersTableView->setEnabled(enabled);
  availableComputersTableView->setEnabled(enabled);
  groupsPopupButton->setEnabled(enabled);
}

// Opens name entry and locks all that depends on a settled name: the lists, the popup, both arrows
// and the delete button. nameEditing_ keeps the arrows off even when a later refresh finds a valid
// selection. It also serves as the way back after a failed create or rename, since it makes the
// field writable and the save button usable again.
void HLVCreateGroupViewController::enableGroupNameEdit() {
  nameEditing_ = true;
  saveButton->setText(qs(state.editGroup ? HLVConstants::Alert::Button::save.text()
                                         : HLVConstants::Alert::Button::add.text()));
  saveButton->setTitleColor(QColor(Qt::white));
  saveButton->setEnabled(true);
  saveButton->show();
  editGroupNameButton->hide();
  deleteButton->hide();
  groupNameTextField->setReadOnly(false);
  groupNameTextField->setFocus();
  setTablesEnabled(false);
  moveLeftButton->setEnabled(false);
  moveRightButton->setEnabled(false);
}

// Leaves name entry and unlocks the lists. The flag has to be cleared before the refresh at the
// end, which would otherwise leave both arrows disabled. The field's text is not touched, so a
// caller that drops an edit puts the old name back first.
void HLVCreateGroupViewController::disableGroupNameEdit() {
  nameEditing_ = false;
  saveButton->hide();
  editGroupNameButton->show();
  deleteButton->show();
  groupNameTextField->setReadOnly(true);
  groupNameTextField->clearFocus();
  setTablesEnabled(true);
  refreshViewForSelectionChange();
}

void HLVCreateGroupViewController::editGroupNameAction() {
  if (!isActionInProgress)
    enableGroupNameEdit();
}

std::string HLVCreateGroupViewController::fieldName() const {
  return trimmed(groupNameTextField->text().toStdString());
}

// Checks the name against the rules and the other groups and shows the result in the message
// label. An empty message key means there is nothing to show.
bool HLVCreateGroupViewController::validate(const std::string& groupName) {
  errorLabel->clear();
  const NameCheck check =
      checkEditorGroupName(groupName, state.editGroup.has_value(),
                           state.editGroup ? state.editGroup->team_name : std::nullopt,
                           state.groups);
  // Used here for its message, but it also clears the busy flag, so validate() must not run while
  // a call is pending. saveAction() keeps to this by validating before the call and making the
  // field read-only.
  stopLoadingIndicator(
      check.messageKey.empty() ? std::nullopt
                               : std::optional<std::string>(localizedString(check.messageKey)),
      true);
  return check.valid;
}

void HLVCreateGroupViewController::didFailToValidatePartialString(const QString& error) {
  // The formatter's text only decides whether to show something; the message itself is the
  // dialog's own length error.
  if (!error.isEmpty())
    stopLoadingIndicator(K::groupNameLengthExceedsError.text(), true);
}

void HLVCreateGroupViewController::controlTextDidChange() {
  validate(groupNameTextField->text().toStdString());
}

void HLVCreateGroupViewController::saveAction() {
  // The trimmed name is checked here, the same one that createGroup() and renameGroup() send: "
  // Office " is checked and sent as "Office".
  if (!validate(fieldName()))
    return;
  // The field and the button stay locked until the answer arrives. On success name entry closes;
  // on failure enableGroupNameEdit() opens both again with the typed text still there.
  saveButton->setEnabled(false);
  groupNameTextField->setReadOnly(true);
  if (state.editGroup)
    renameGroup();
  else
    createGroup();
}

void HLVCreateGroupViewController::createGroup() {
  startLoadingIndicator();
  const std::string name = fieldName();
  // The callbacks carry a weak token of the window's life, and the window is touched only inside
  // onMainWhileAlive(), because the answer may arrive after the dialog has been destroyed.
  const WeakLife life = life_;
  HLVGroupCalls::createGroup(
      name, "",
      [this, life, name](const std::optional<HLVHostGroup>& created) {
        onMainWhileAlive(life, [this, name, created] {
          stopLoadingIndicator(formatted(K::groupNameCreatedSuccessMsg.text(), {name}), false);
          HLVHostGroup group;
          group.team_name = name;
          // The id the back end gave the group: moves into it name the right group, and
          // the group stays out of its own destination list.
          if (created)
            group.team_id = created->team_id;
          // From here on the window edits the new group: the next save renames instead of
          // creating, and the left arrow has a target. This must come before
          // disableGroupNameEdit(), which works out the arrows from the state.
          state.editGroup = std::move(group);
          headerField->setText(qs(K::editGroupTitle.text()));
          listGradientView->setTopColor(Qt::transparent);
          listGradientView->setBottomColor(Qt::transparent);
          listGradientView->update();
          disableGroupNameEdit();
        });
      },
      [this, life](const std::string& text) {
        onMainWhileAlive(life, [this, text] {
          enableGroupNameEdit();
          stopLoadingIndicator(text, true);
        });
      });
}

void HLVCreateGroupViewController::renameGroup() {
  startLoadingIndicator();
  // Reads editGroup without a check, which holds because saveAction() comes here only when there
  // is one. The old name is copied now, since the call names the group by it and the success
  // message shows both names.
  const std::string oldName = state.editGroup->team_name.value_or("");
  const std::string newName = fieldName();
  const WeakLife life = life_;
  HLVGroupCalls::renameGroup(
      oldName, newName,
      [this, life, oldName, newName](const std::optional<HLVHostGroup>&) {
        onMainWhileAlive(life, [this, oldName, newName] {
          stopLoadingIndicator(
              formatted(K::groupNameUpdatedSuccessMsg.text(), {oldName, newName}), false);
          // The stored name changes only once the call has succeeded, so backgroundClicked() can
          // always return to the last name that was accepted.
          if (state.editGroup)
            state.editGroup->team_name = newName;
          disableGroupNameEdit();
        });
      },
      [this, life](const std::string& text) {
        onMainWhileAlive(life, [this, text] {
          enableGroupNameEdit();
          stopLoadingIndicator(text, true);
        });
      });
}

void HLVCreateGroupViewController::deleteAction() {
  if (isActionInProgress)
    return;
  const std::string name = state.editGroup ? state.editGroup->team_name.value_or("") : "";
  const WeakLife life = life_;
  HLVSuiteAlerts::showAlertAsSheet(
      this, K::deleteGroupMsgTitle.text() + " " + name, K::deleteGroupMsgBody.text(), 2,
      {HLVConstants::Alert::Button::ok.text(), HLVConstants::Alert::Button::cancel.text()},
      [this, life](int response) {
        // The answer comes later, so the life token is tested before anything of the window is
        // used. A different response leaves the group as it is.
        if (life.expired() || response != 1000)
          return;
        deleteGroup();
      });
}

void HLVCreateGroupViewController::deleteGroup() {
  startLoadingIndicator();
  const WeakLife life = life_;
  HLVGroupCalls::deleteGroup(
      fieldName(),
      [this, life](const std::optional<HLVHostGroup>&) {
        onMainWhileAlive(life, [this] {
          stopLoadingIndicator(std::nullopt, false);
          // This is the one place that ends the dialog with Accepted; the close button ends it
          // with Rejected, so an opener can tell a deletion from a plain close.
          done(QDialog::Accepted);
        });
      },
      [this, life](const std::string& text) {
        onMainWhileAlive(life, [this, text] { stopLoadingIndicator(text, true); });
      });
}

void HLVCreateGroupViewController::closeAction() {
  done(QDialog::Rejected);
}

void HLVCreateGroupViewController::startLoadingIndicator() {
  // Its controls follow the busy flag in the refresh below.
  startBusy(progressIndicator, errorLabel, {});
  // Set before the refresh, because canMoveLeft() and canMoveRight() are given this flag and both
  // arrows are worked out from it.
  isActionInProgress = true;
  refreshViewForSelectionChange();
}

void HLVCreateGroupViewController::stopLoadingIndicator(const std::optional<std::string>& message,
                                                        bool isError) {
  endBusy(progressIndicator, errorLabel, {}, message, isError);
  isActionInProgress = false;
  refreshViewForSelectionChange();
}

void HLVCreateGroupViewController::mousePressEvent(QMouseEvent* event) {
  QDialog::mousePressEvent(event);
  backgroundClicked();
}

// A click on the window's background drops an unfinished rename: the stored name returns and the
// field locks. A group still being created keeps its typed text, and while a call is running the
// name is left alone. The message is cleared in each case.
void HLVCreateGroupViewController::backgroundClicked() {
  if (state.editGroup && !isActionInProgress) {
    groupNameTextField->setText(qs(state.editGroup->team_name.value_or("")));
    disableGroupNameEdit();
  }
  errorLabel->clear();
}

// ------------------------------------------------------------------- the lists

void HLVCreateGroupViewController::reloadTables() {
  // While this is set, both selection handlers return at once, so the rebuilding of the models
  // can't overwrite the chosen computers in the state. Those marks are what
  // restoreAvailableSelection() reads next.
  syncing_ = true;
  availableModel_->reset();
  selectedModel_->reset();
  syncing_ = false;
}

void HLVCreateGroupViewController::restoreAvailableSelection() {
  // The rows are taken as a copy before selecting, because the select() below can run
  // availableSelectionDidChange(), which writes to the state.
  const std::vector<int> rows = state.selectedHostRows();
  QItemSelection selection;
  for (const int row : rows)
    selection.select(availableModel_->index(row, 0), availableModel_->index(row, 0));
  availableComputersTableView->selectionModel()->select(
      selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void HLVCreateGroupViewController::refreshView() {
  // Both marks belong to the rows as they were. If rows 1 and 2 of five left the group, row 2
  // would now be the former row 4, and a kept index would move the wrong computer next time.
  state.moveGroup.reset();
  state.unSelectRowIndexes.clear();
  reloadTables();
  // A reload keeps the computers chosen on the right chosen, as their marks say.
  restoreAvailableSelection();
}

void HLVCreateGroupViewController::refreshViewForSelectionChange() {
  // Name entry wins over the selection: without this early return, a message shown while typing
  // would enable the arrows again through stopLoadingIndicator().
  if (nameEditing_) {
    moveLeftButton->setEnabled(false);
    moveRightButton->setEnabled(false);
    return;
  }
  moveRightButton->setEnabled(state.canMoveRight(isActionInProgress));
  moveLeftButton->setEnabled(state.canMoveLeft(isActionInProgress));
}

void HLVCreateGroupViewController::availableSelectionDidChange() {
  if (syncing_)
    return;
  std::vector<int> rows;
  for (const QModelIndex& i : availableComputersTableView->selectionModel()->selectedRows())
    rows.push_back(i.row());
  // selectedRows() promises no order, so the rows are sorted before the state gets them.
  std::sort(rows.begin(), rows.end());
  const auto before = state.moveGroup;
  state.availableSelectionChanged(rows);
  // The view repaints only the rows whose selection changed, yet a header's highlight can change
  // along with its computers. The whole viewport is therefore redrawn, but only when the move
  // target differs.
  if (before != state.moveGroup)
    availableComputersTableView->viewport()->update();
  refreshViewForSelectionChange();
}

void HLVCreateGroupViewController::selectedSelectionDidChange() {
  if (syncing_)
    return;
  // The set is rebuilt from the full selection each time, so rows no longer selected drop out by
  // themselves.
  state.unSelectRowIndexes.clear();
  for (const QModelIndex& i : selectedComputersTableView->selectionModel()->selectedRows())
    state.unSelectRowIndexes.insert(i.row());
  refreshViewForSelectionChange();
}

void HLVCreateGroupViewController::selectAvailableRows(const std::vector<int>& rows,
                                                       int clickedRow,
                                                       bool extend) {
  auto* view = static_cast<AvailableComputersView*>(availableComputersTableView);
  // Stands in for a mouse press, so the veto judges this selection as it would a click on that
  // row; it is set back to -1 below. With extend the rows join the current selection, otherwise
  // they replace it.
  view->clickedRow = clickedRow;
  QItemSelection selection;
  for (const int row : rows)
    selection.select(availableModel_->index(row, 0), availableModel_->index(row, 0));
  availableComputersTableView->selectionModel()->select(
      selection, (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                     QItemSelectionModel::Rows);
  view->clickedRow = -1;
}

void HLVCreateGroupViewController::groupSelection(int index) {
  // Entry 0 and an index outside the list, such as the -1 of a combo box with no current entry,
  // mean all groups. Entry 3 means state.groups[2].
  if (index <= 0 || index > static_cast<int>(state.groups.size()))
    state.selectedGroup.reset();
  else
    state.selectedGroup = index - 1;
  refreshView();
  refreshViewForSelectionChange();
}

void HLVCreateGroupViewController::expandGroup(int row) {
  const auto item = state.itemInGroup(row);
  if (!item)
    return;
  if (item->isGroup()) {
    auto& g = state.groups[static_cast<std::size_t>(item->group)];
    // Flipped on the group itself and before the reload, so the rebuilt rows already follow the
    // new open or closed state.
    g.isExpanded = !g.isExpanded;
    // The move target is kept across the reload, so opening or closing a group doesn't depend on
    // what the rebuild does to it.
    const auto mark = state.moveGroup;
    reloadTables();
    state.moveGroup = mark;
  }
  // The computers still chosen in open groups are chosen again; those of a group that
  // closed are let go.
  restoreAvailableSelection();
  // Called directly because the reset emptied the selection without a signal. If no row was chosen
  // again, nothing else would tell the state that the computers of the closed group are gone.
  availableSelectionDidChange();
}

// The shared path for both directions. It sends the ids and names joined into text, with an empty
// name when there is no destination or source. The lists are left to the done callback, which runs
// on the main thread after the busy state has ended and is told whether the move succeeded. Inside
// this method, done is that callback and not QDialog::done().
void HLVCreateGroupViewController::moveComputers(const std::vector<HLVHost>& computers,
                                                 const std::optional<HLVHostGroup>& toGroup,
                                                 const std::optional<std::string>& fromGroup,
                                                 std::function<void(bool)> done) {
  startLoadingIndicator();
  const WeakLife life = life_;
  HLVGroupCalls::move(
      HLVGroupCalls::joinedIds(computers), HLVGroupCalls::joinedNames(computers),
      toGroup ? toGroup->team_name.value_or("") : "", fromGroup.value_or(""),
      [this, life, done](const std::optional<HLVHostGroup>&) {
        onMainWhileAlive(life, [this, done] {
          stopLoadingIndicator(std::nullopt, false);
          done(true);
        });
      },
      [this, life, done](const std::string& text) {
        onMainWhileAlive(life, [this, text, done] {
          stopLoadingIndicator(text, true);
          done(false);
        });
      });
}

void HLVCreateGroupViewController::moveHostToLeft() {
  if (!state.editGroup) {
    showMessage(errorLabel, K::createGroupsError.text(), true);
    return;
  }
  // The same copy goes into the call and the callback, so the computers moved in the lists are the
  // ones that were sent, even if the selection has changed in the meantime.
  const std::vector<HLVHost> computers = state.selectedAvailableHosts();
  // The alert names the group the computer left, not its id.
  std::optional<std::string> from;
  // One source group can be named only for a single computer; several may come from different
  // groups, so the name then stays empty.
  if (computers.size() == 1)
    from = state.groupNameOf(computers.front());
  moveComputers(computers, state.editGroup, from, [this, computers](bool ok) {
    // The lists change only after the call has succeeded. After a failure the computers stay where
    // they were, still chosen, and the move can be tried again.
    if (ok) {
      state.applyMoveLeft(computers);
      refreshView();
    }
    refreshViewForSelectionChange();
  });
  refreshViewForSelectionChange();
}

void HLVCreateGroupViewController::moveHostToRight() {
  if (state.unSelectRowIndexes.empty() || !state.editGroup || !state.editGroup->hosts ||
      state.editGroup->hosts->empty())
    return;
  // Worked out before the call and handed to the callback, so a different pick in the popup while
  // the call runs can't send the computers to another group in the lists than the one named in the
  // call.
  const std::optional<int> destination = state.rightDestination();
  std::optional<HLVHostGroup> toGroup;
  if (destination && *destination >= 0 && *destination < static_cast<int>(state.groups.size()))
    toGroup = state.groups[static_cast<std::size_t>(*destination)].withoutHosts();
  const std::vector<HLVHost> computers = state.selectedEditHosts();
  moveComputers(computers, toGroup, state.editGroup->team_name,
                [this, computers, destination](bool ok) {
                  if (ok) {
                    state.applyMoveRight(computers, destination);
                    refreshView();
                  }
                  refreshViewForSelectionChange();
                });
  refreshViewForSelectionChange();
}

}  // namespace viewer::groups
