/*
 * Runs two modal dialogs, one that names a new or existing group and one that confirms a deletion.
 * The opener sets editGroup or toBeDeletedGroup before the first show, because viewWillAppear()
 * fills the texts from it just once. A confirmed action then follows the same path in both:
 * startLoadingIndicator(), the call through HLVGroupCalls, the answer brought to the main thread
 * by onMain(), and stopLoadingIndicator(). Success closes the dialog as accepted; failure leaves
 * it open with the error text, ready for another try.
 */
#include "viewer/groups/HLVGroupDialogs.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVFormatters.h"
#include "viewer/core/controls/HLVRoundedButton.h"
#include "viewer/groups/HLVGroupCalls.h"
#include "viewer/groups/HLVGroupDialogSupport.h"
#include "viewer/groups/HLVGroupNameRules.h"

namespace viewer::groups {

using platform::ui::named;

namespace {

namespace K = HLVConstants::Groups;

// Plain text format keeps a group name or error text that contains markup from being rendered as
// rich text.
QLabel* plainLabel(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

// Inline on the main thread, else queued there: the handlers arrive on the web client's
// thread, the missing-preferences failure at once on the caller's.
void onMain(const WeakLife& life, std::function<void()> fn) {
  // On the main thread the answer is handled inside the call that caused it, so a handler may have
  // finished before HLVGroupCalls returns to the dialog.
  if (platform::dispatch::MainQueue::shared().isMainThread()) {
    if (!life.expired())
      fn();
    return;
  }
  onMainWhileAlive(life, std::move(fn));
}

}  // namespace

// ---------------------------------------------------------------- group name dialog

HLVAddGroupViewController::HLVAddGroupViewController(QWidget* parent, DirectoryLists lists)
    : QDialog(parent), lists_(std::move(lists)) {
  setWindowModality(Qt::ApplicationModal);
  setObjectName(QStringLiteral("HLVAddGroupViewController"));
  headerField = plainLabel(this);
  QFont bold = headerField->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  headerField->setFont(bold);
  groupNameLabelField = plainLabel(this);
  groupNameTextField = new QLineEdit(this);
  progressIndicator = makeSpinner(this);
  errorLabel = plainLabel(this);
  saveButton = new HLVRoundedButton(this);
  cancelButton = new HLVBorderedButton(this);
  named(headerField, "headerField", "Title");
  named(groupNameLabelField, "groupNameLabelField", "Caption of the group name");
  named(groupNameTextField, "groupNameTextField", "The group's name");
  named(progressIndicator, "progressIndicator", "Working");
  named(errorLabel, "errorLabel", "Message");
  named(saveButton, "saveButton", "Saves the group name");
  named(cancelButton, "cancelButton", "Closes without saving");
  saveButton->setText(qs(HLVConstants::Alert::Button::save.text()));
  cancelButton->setText(qs(HLVConstants::Alert::Button::cancel.text()));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(headerField);
  layout->addWidget(groupNameLabelField);
  layout->addWidget(groupNameTextField);
  layout->addWidget(progressIndicator);
  layout->addWidget(errorLabel);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancelButton);
  buttons->addWidget(saveButton);
  layout->addLayout(buttons);
  setMinimumWidth(380);

  // A name past its length is refused as it is typed, with the dialog's own message.
  auto* formatter = new HLVCharLimitFormatter(groupNameTextField);
  // The field owns the formatter as its parent; setValidator() itself takes no ownership.
  formatter->setMaxLength(static_cast<qint64>(kMaxGroupNameLength));
  groupNameTextField->setValidator(formatter);
  connect(formatter, &HLVFormatterBase::partialStringRejected, this,
          [this](const QString&, const QString& error) { didFailToValidatePartialString(error); });
  // textEdited comes from the user's edits and not from setText(), so filling in the old name in
  // viewWillAppear() neither validates it nor enables Save.
  connect(groupNameTextField, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
  // Return counts only while Save is enabled, which keeps it from sending a refused name or a
  // second call while one is running.
  connect(groupNameTextField, &QLineEdit::returnPressed, this, [this] {
    if (saveButton->isEnabled())
      okAction();
  });
  connect(saveButton, &QPushButton::clicked, this, [this] { okAction(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
}

HLVAddGroupViewController::~HLVAddGroupViewController() = default;

// A dialog can be shown more than once; the flag keeps a later show from overwriting what the user
// has typed.
void HLVAddGroupViewController::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!appeared_) {
    appeared_ = true;
    viewWillAppear();
  }
}

// Save starts disabled in both modes, so a rename needs an edit of the old name first. The groups
// are copied at this point and validate() compares against these copies, not against later changes
// in the directory.
void HLVAddGroupViewController::viewWillAppear() {
  groupNameTextField->setFocus();
  if (editGroup) {
    headerField->setText(qs(K::renameGroupTitle.text()));
    groupNameLabelField->setText(qs(K::renameGroupLabelTitle.text()));
    groupNameTextField->setText(qs(editGroup->team_name.value_or("")));
  } else {
    headerField->setText(qs(K::createGroupTitle.text()));
    groupNameLabelField->setText(qs(K::createGroupLabelTitle.text()));
  }
  setWindowTitle(headerField->text());
  groups.clear();
  if (lists_.groups)
    for (const auto& g : lists_.groups())
      groups.push_back(g.copy());
  saveButton->setTitleColor(QColor(Qt::white));
  saveButton->setEnabled(false);
}

// check.valid alone decides the result; the key only picks the text. An empty key becomes an empty
// message. The text is shown through stopLoadingIndicator(), so each check also hides the spinner,
// enables Cancel and makes the field writable.
bool HLVAddGroupViewController::validate(const std::string& groupName) {
  errorLabel->clear();
  const NameCheck check = checkDialogGroupName(
      groupName, editGroup.has_value(), editGroup ? editGroup->team_name : std::nullopt, groups);
  stopLoadingIndicator(check.messageKey.empty() ? "" : localizedString(check.messageKey), true);
  return check.valid;
}

// The formatter's text only tells whether there is something to report; the dialog shows its own
// length message in its place.
void HLVAddGroupViewController::didFailToValidatePartialString(const QString& error) {
  if (!error.isEmpty())
    stopLoadingIndicator(K::groupNameLengthExceedsError.text(), true);
}

// Checks the text as typed, spaces included; okAction() checks again with the trimmed name, which
// is the one that is sent.
void HLVAddGroupViewController::controlTextDidChange() {
  saveButton->setEnabled(validate(groupNameTextField->text().toStdString()));
}

std::string HLVAddGroupViewController::fieldName() const {
  return trimmed(groupNameTextField->text().toStdString());
}

void HLVAddGroupViewController::okAction() {
  if (!validate(fieldName()))
    return;
  // Has to come after validate(), which unlocks the field through stopLoadingIndicator().
  groupNameTextField->setReadOnly(true);
  if (editGroup)
    renameGroup();
  else
    createGroup();
}

void HLVAddGroupViewController::createGroup() {
  // The controls are locked before the call because a failure can arrive within it. Locked
  // afterwards, they would undo the failure handler's unlocking and the dialog would stay busy.
  startLoadingIndicator();
  saveButton->setEnabled(false);
  const WeakLife life = life_;
  // The empty second argument creates the group without naming any computers. Both handlers hold a
  // bare this, which is used only after onMain() has found the life token still valid.
  HLVGroupCalls::createGroup(
      fieldName(), "",
      [this, life](const std::optional<HLVHostGroup>&) {
        onMain(life, [this] {
          stopLoadingIndicator(std::nullopt, false);
          done(QDialog::Accepted);
        });
      },
      [this, life](const std::string& text) {
        onMain(life, [this, text] {
          stopLoadingIndicator(text, true);
          // stopLoadingIndicator() leaves Save disabled, so it is enabled here to let the user
          // send the same name again.
          saveButton->setEnabled(true);
        });
      });
}

void HLVAddGroupViewController::renameGroup() {
  startLoadingIndicator();
  saveButton->setEnabled(false);
  const WeakLife life = life_;
  // The old name comes from editGroup and not from the field, which by now holds the new one. The
  // answer's group is ignored; the opener learns of success from the Accepted result.
  HLVGroupCalls::renameGroup(
      editGroup ? editGroup->team_name : std::nullopt, fieldName(),
      [this, life](const std::optional<HLVHostGroup>&) {
        onMain(life, [this] {
          stopLoadingIndicator(std::nullopt, false);
          done(QDialog::Accepted);
        });
      },
      [this, life](const std::string& text) {
        onMain(life, [this, text] {
          stopLoadingIndicator(text, true);
          saveButton->setEnabled(true);
        });
      });
}

void HLVAddGroupViewController::startLoadingIndicator() {
  startBusy(progressIndicator, errorLabel, {saveButton, cancelButton});
  groupNameTextField->setReadOnly(true);
}

// validate() also ends here when no call is running. Enabling Save at this point would offer a
// name that okAction() has just refused.
void HLVAddGroupViewController::stopLoadingIndicator(const std::optional<std::string>& message,
                                                     bool isError) {
  // Save comes back with the next accepted change of the name.
  endBusy(progressIndicator, errorLabel, {cancelButton}, message, isError);
  groupNameTextField->setReadOnly(false);
}

void HLVAddGroupViewController::cancel() {
  reject();
}

// ---------------------------------------------------------------- delete confirmation

HLVDeleteGroupViewController::HLVDeleteGroupViewController(QWidget* parent) : QDialog(parent) {
  setWindowModality(Qt::ApplicationModal);
  setObjectName(QStringLiteral("HLVDeleteGroupViewController"));
  headerField = plainLabel(this);
  QFont bold = headerField->font();
  bold.setBold(true);
  headerField->setFont(bold);
  // This title without a name stays when the group to delete is absent or has no name.
  headerField->setText(qs(K::deleteGroupMsgTitle.text()));
  infoLabel = plainLabel(this);
  progressIndicator = makeSpinner(this);
  errorLabel = plainLabel(this);
  okButton = new HLVRoundedButton(this);
  cancelButton = new HLVBorderedButton(this);
  okButton->setText(qs(HLVConstants::Alert::Button::ok.text()));
  cancelButton->setText(qs(HLVConstants::Alert::Button::cancel.text()));
  named(headerField, "headerField", "Title");
  named(infoLabel, "infoLabel", "Question");
  named(progressIndicator, "progressIndicator", "Working");
  named(errorLabel, "errorLabel", "Message");
  named(okButton, "okButton", "Deletes the group");
  named(cancelButton, "cancelButton", "Keeps the group");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(headerField);
  layout->addWidget(infoLabel);
  layout->addWidget(progressIndicator);
  layout->addWidget(errorLabel);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancelButton);
  buttons->addWidget(okButton);
  layout->addLayout(buttons);
  setMinimumWidth(380);
  connect(okButton, &QPushButton::clicked, this, [this] { deleteGroup(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
}

HLVDeleteGroupViewController::~HLVDeleteGroupViewController() = default;

void HLVDeleteGroupViewController::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!appeared_) {
    appeared_ = true;
    viewWillAppear();
  }
}

// With a name such as "Sales" the title becomes the localised text followed by " - Sales", and the
// window title takes the same text.
void HLVDeleteGroupViewController::viewWillAppear() {
  infoLabel->setText(qs(K::deleteGroupMsgBody.text()));
  if (toBeDeletedGroup && toBeDeletedGroup->team_name)
    headerField->setText(qs(K::deleteGroupMsgTitle.text() + " - " + *toBeDeletedGroup->team_name));
  headerField->setAccessibleDescription(headerField->text());
  setWindowTitle(headerField->text());
}

// Without a group or a name it returns before the busy state is entered, so no call is made and
// the buttons stay usable.
void HLVDeleteGroupViewController::deleteGroup() {
  if (!toBeDeletedGroup || !toBeDeletedGroup->team_name)
    return;
  startLoadingIndicator();
  const WeakLife life = life_;
  HLVGroupCalls::deleteGroup(
      *toBeDeletedGroup->team_name,
      [this, life](const std::optional<HLVHostGroup>&) {
        onMain(life, [this] {
          // Clears actionInProgress before the dialog finishes. With no message given, the error
          // flag has no effect.
          stopLoadingIndicator(std::nullopt, true);
          QDialog::done(QDialog::Accepted);
        });
      },
      [this, life](const std::string& text) {
        onMain(life, [this, text] { stopLoadingIndicator(text, true); });
      });
}

// Disables both buttons, so OK cannot send the deletion twice, and raises actionInProgress for as
// long as the call runs.
void HLVDeleteGroupViewController::startLoadingIndicator() {
  startBusy(progressIndicator, errorLabel, {okButton, cancelButton});
  actionInProgress = true;
}

void HLVDeleteGroupViewController::stopLoadingIndicator(const std::optional<std::string>& message,
                                                        bool isError) {
  // Unlike the name dialog, the confirming button comes back at once, as there is no input to
  // check before a retry.
  endBusy(progressIndicator, errorLabel, {okButton, cancelButton}, message, isError);
  actionInProgress = false;
}

// Calls the base class directly and so skips the windowShouldClose() question in the override
// below. The Cancel button that leads here is disabled while a call runs.
void HLVDeleteGroupViewController::cancel() {
  QDialog::reject();
}

// QDialog sends the Escape key here, so windowShouldClose() can refuse it just as it can refuse
// the window's close button.
void HLVDeleteGroupViewController::reject() {
  if (windowShouldClose())
    QDialog::reject();
}

// ignore() keeps the window open when closing is refused. Otherwise QDialog::closeEvent() calls
// reject() on a visible dialog, so windowShouldClose() is asked a second time and has to give the
// same answer for the window to close.
void HLVDeleteGroupViewController::closeEvent(QCloseEvent* event) {
  if (!windowShouldClose()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace viewer::groups
