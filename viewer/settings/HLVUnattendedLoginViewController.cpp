/*
 * Builds the pane that sets this computer up as an always-on host and handles its input up to the
 * registration itself. Show and hide events drive the life cycle: the first show fits the rows to
 * the account type, each show empties the key fields and watches for host list updates, and hiding
 * or destroying the pane ends the watch. validateFields first copies the controls into members
 * through fillIvars and then checks those members. Errors go to one label, and the busy state
 * changes in tasks on the main queue, which check that the pane still exists.
 */
#include "viewer/settings/HLVUnattendedLoginViewController.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "platform/dispatch/MainQueue.h"
#include "platform/text/Characters.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVSuiteUtil.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVFormatters.h"
#include "viewer/core/controls/HLVRoundedButton.h"
#include "viewer/hostdirectory/HLVHostListManager.h"

namespace viewer {

using platform::ui::named;

namespace {

namespace UL = HLVConstants::UnattendedLogin;

constexpr const char* kAllowedNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLKMNOPQRSTUVWXYZ0123456789_-'";

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

// Read from the stored preferences at each call, so a changed account type is seen at the next
// check. The result is empty when there is no record.
std::optional<std::string> userType() {
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  return prefs ? prefs->UserType : std::nullopt;
}

// An empty type equals neither text, so an unknown account counts as no administrator.
bool isAdmin(const std::optional<std::string>& type) {
  return type == std::string("Super Admin") || type == std::string("Admin Sub User");
}

// A character outside the allowed ones; a second look without the spaces decides.
bool hasDisallowedCharacter(const std::string& name) {
  const QString allowed = QString::fromLatin1(kAllowedNameCharacters);
  auto outside = [&allowed](const QString& text) {
    // This walks UTF-16 units. A character stored as a surrogate pair is two units, neither of
    // them in the list, so it is refused.
    for (const QChar c : text) {
      if (!allowed.contains(c))
        return true;
    }
    return false;
  };
  const QString text = q(name);
  if (!outside(text))
    return false;
  // Spaces are accepted although the list has none: "Lab's PC" fails the first look on its space
  // and passes this one, while "Büro" fails both on its ü.
  QString withoutSpaces = text;
  withoutSpaces.remove(QLatin1Char(' '));
  return outside(withoutSpaces);
}

}  // namespace

HLVUnattendedLoginViewController::HLVUnattendedLoginViewController(QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("HLVUnattendedLoginViewController"));
  auto* outer = new QVBoxLayout(this);
  backButton_ = new HLVButton(this);
  backButton_->setText(QStringLiteral("Back"));
  named(backButton_, "backButton", QStringLiteral("Back to the computers"));
  connect(backButton_, &QPushButton::clicked, this, [this] { backAction(); });
  outer->addWidget(backButton_, 0, Qt::AlignLeft);

  // Puts a caption and a field side by side in a widget of their own. The field is created without
  // a parent and gets this widget as its parent, so hiding the returned widget hides caption and
  // field together.
  auto row = [this, outer](const char* caption, const char* labelOutlet, QWidget* field,
                           const char* view) {
    auto* w = named(new QWidget(this), view);
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = named(new QLabel(QString::fromLatin1(caption), w), labelOutlet,
                        QString::fromLatin1(caption));
    label->setMinimumWidth(140);
    field->setParent(w);
    layout->addWidget(label);
    layout->addWidget(field, 1);
    outer->addWidget(w);
    return w;
  };
  computerNameTextField_ = new QLineEdit();
  named(computerNameTextField_, "computerNameTextField",
        QStringLiteral("This computer's name in your list"));
  row("Computer name", "computerNameLabel", computerNameTextField_, "computerNameView");
  assignGroupPopupButton_ = new QComboBox();
  named(assignGroupPopupButton_, "assignGroupPopupButton",
        QStringLiteral("The group this computer joins"));
  assignGroupView_ =
      row("Assign to group", "assignGroupLabel", assignGroupPopupButton_, "assignGroupView");
  personalKeyTextField_ = new QLineEdit();
  personalKeyTextField_->setEchoMode(QLineEdit::Password);
  named(personalKeyTextField_, "personalKeyTextField",
        QStringLiteral("The personal key asked before a session"));
  personalKeyView_ =
      row("Personal key", "personalKeyLabel", personalKeyTextField_, "personalKeyView");
  confirmKeyTextField_ = new QLineEdit();
  confirmKeyTextField_->setEchoMode(QLineEdit::Password);
  named(confirmKeyTextField_, "confirmKeyTextField", QStringLiteral("The personal key again"));
  confirmKeyView_ = row("Confirm key", "confirmKeyLabel", confirmKeyTextField_, "confirmKeyView");
  // The name's and keys' upper limits hold while typing; a refused keystroke says nothing
  // here (the rules' messages come when the computer is registered).
  const auto limit = [](QLineEdit* field, qint64 maxLength) {
    auto* formatter = new HLVCharLimitFormatter(field);
    formatter->setMaxLength(maxLength);
    field->setValidator(formatter);
  };
  limit(computerNameTextField_, 50);
  limit(personalKeyTextField_, 15);
  limit(confirmKeyTextField_, 15);
  errorLabel_ = new QLabel(this);
  errorLabel_->setTextFormat(Qt::PlainText);
  errorLabel_->setStyleSheet(QStringLiteral("color: #d0021b"));
  named(errorLabel_, "errorLabel");
  outer->addWidget(errorLabel_);
  loadingIndicator_ = new QProgressBar(this);
  // Equal limits of 0 make Qt show a busy bar without a percentage, as the length of the set-up is
  // not known.
  loadingIndicator_->setRange(0, 0);
  loadingIndicator_->hide();
  named(loadingIndicator_, "loadingIndicator", QStringLiteral("Setting up"));
  outer->addWidget(loadingIndicator_);
  enableNowButton_ = new HLVRoundedButton(this);
  enableNowButton_->setText(QStringLiteral("Enable Now"));
  named(enableNowButton_, "enableNowButton",
        QStringLiteral("Set this computer up for always-on access"));
  connect(enableNowButton_, &QPushButton::clicked, this, [this] { enableNowAction(); });
  outer->addWidget(enableNowButton_, 0, Qt::AlignRight);
  outer->addStretch();
  // Return in a text field does the same as the button, so both go through the guard in
  // enableNowAction against a second start.
  for (QLineEdit* field : {computerNameTextField_, personalKeyTextField_, confirmKeyTextField_}) {
    connect(field, &QLineEdit::returnPressed, this, [this] { enableNowAction(); });
  }
}

HLVUnattendedLoginViewController::~HLVUnattendedLoginViewController() {
  // A pane destroyed without a hide event would otherwise leave its observer registered in the
  // notification centre.
  viewDidDisappear();
}

std::vector<HLVHostGroup> HLVUnattendedLoginViewController::groups() const {
  // A function set by the shell wins even when it returns an empty list; the host directory is
  // asked only when none is set. allComputers follows the same rule.
  return shell_.groups ? shell_.groups() : HLVHostListManager::shared().groups();
}

std::vector<HLVHost> HLVUnattendedLoginViewController::allComputers() const {
  return shell_.allComputers ? shell_.allComputers() : HLVHostListManager::shared().allComputers();
}

void HLVUnattendedLoginViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The loading step must run once only, and before the other two: it fills in the name, so
  // repeating it at every show would overwrite what the user had typed.
  if (!loaded_) {
    loaded_ = true;
    viewDidLoad();
  }
  viewWillAppear();
  viewDidAppear();
}

void HLVUnattendedLoginViewController::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  viewDidDisappear();
}

void HLVUnattendedLoginViewController::viewDidLoad() {
  setupFields();
}

void HLVUnattendedLoginViewController::setupFields() {
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  const std::optional<std::string> type = prefs ? prefs->UserType : std::nullopt;
  // This account type has no key rows, and fillIvars accordingly takes its key from the
  // preferences instead of the fields.
  if (type == std::string("Super Admin")) {
    personalKeyView_->hide();
    confirmKeyView_->hide();
  }
  if (!isAdmin(type))
    assignGroupView_->hide();
  const std::string stored = prefs ? prefs->HostDescription.value_or("") : "";
  // An empty stored name counts as none, and the computer's own name is offered instead. With
  // neither, the field starts empty and validateFields refuses it until something is typed.
  computerNameTextField_->setText(
      q(!stored.empty() ? stored : HLVSuiteUtil::getMacName().value_or("")));
  backButton_->setToolTip(q(HLVConstants::Alert::ToolTip::backToRemoteAccessToolTip.text()));
}

void HLVUnattendedLoginViewController::viewWillAppear() {
  const std::string title =
      shell_.alwaysOnRemoteAccessButtonTitle ? shell_.alwaysOnRemoteAccessButtonTitle() : "";
  backButton_->setToolTip(q(HLVConstants::Alert::ToolTip::backTo.text() + " " + title));
}

void HLVUnattendedLoginViewController::viewDidAppear() {
  updateFields();
  // The focus is set in a later task, after the show event has been handled, and the pane may be
  // gone by then, hence the QPointer. The name field gets the focus where the key rows are hidden.
  QPointer<HLVUnattendedLoginViewController> self(this);
  platform::dispatch::MainQueue::shared().async([self] {
    if (!self)
      return;
    if (userType() == std::string("Super Admin"))
      self->computerNameTextField_->setFocus();
    else
      self->personalKeyTextField_->setFocus();
  });
  // Only one observer id is kept. Adding another observer on a second show without a hide between
  // them would lose the first id, and that observer could no longer be removed.
  if (!hostListObserver_) {
    hostListObserver_ = platform::notify::LocalCenter::shared().addObserver(
        HLVNotificationNames::hostListUpdate, [self](const platform::notify::Notification&) {
          if (self)
            self->didUpdateHostList();
        });
  }
}

void HLVUnattendedLoginViewController::viewDidDisappear() {
  if (hostListObserver_) {
    platform::notify::LocalCenter::shared().removeObserver(*hostListObserver_);
    hostListObserver_.reset();
  }
}

void HLVUnattendedLoginViewController::updateFields() {
  personalKeyTextField_->clear();
  confirmKeyTextField_->clear();
  // The personal key in force stays as it is: an administrator's chosen key is not to be
  // replaced by the derived one just because this pane was shown.
  assignGroupPopupButton_->clear();
  // While no groups are known, the indicator keeps the controls disabled; didUpdateHostList then
  // fills the list and releases them.
  if (userType() == std::string("Super Admin")) {
    if (!groups().empty())
      refreshAssignGroupDropDown();
    else
      startLoadingIndicator();
  }
}

void HLVUnattendedLoginViewController::didUpdateHostList() {
  stopLoadingIndicator();
  refreshAssignGroupDropDown();
}

void HLVUnattendedLoginViewController::refreshAssignGroupDropDown() {
  // The choice must be noted before the list is cleared, because clearing drops it.
  const QString remembered = assignGroupPopupButton_->currentIndex() >= 0
                                 ? assignGroupPopupButton_->currentText()
                                 : QString();
  const bool hadSelection = assignGroupPopupButton_->currentIndex() >= 0;
  const std::string recent = HLVConstants::HostList::recentlyAccessed.text();
  const std::string standard = HLVConstants::HostList::defaultGroup.text();
  std::vector<std::string> names;
  for (const auto& group : groups()) {
    std::string name = group.team_name.value_or("");
    if (name != recent)
      names.push_back(std::move(name));
  }
  // Moves the default group to the front and keeps the order of the others. Groups that arrive as
  // recent, B, default, A have lost the recent one above and end up as default, B, A. Repeated
  // default entries shrink to one, as the loop skips each of them.
  const auto first = std::find(names.begin(), names.end(), standard);
  if (first != names.end()) {
    std::vector<std::string> ordered{standard};
    for (auto& name : names) {
      if (name != standard)
        ordered.push_back(std::move(name));
    }
    names = std::move(ordered);
  }
  assignGroupPopupButton_->clear();
  for (const auto& name : names)
    assignGroupPopupButton_->addItem(q(name));
  // The earlier choice is found by its text, since its position may have changed. If that group is
  // gone, the combo box stays on its first entry, which it selects by itself when filled.
  if (hadSelection) {
    const int at = assignGroupPopupButton_->findText(remembered, Qt::MatchExactly);
    if (at >= 0)
      assignGroupPopupButton_->setCurrentIndex(at);
  }
}

void HLVUnattendedLoginViewController::backAction() {
  if (shell_.loadViewController)
    shell_.loadViewController(HLVController::hostList);
}

void HLVUnattendedLoginViewController::fillIvars() {
  const auto type = userType();
  // For other accounts selectedGroupName_ is left alone, so it stays empty unless an
  // administrator's choice was taken earlier in this pane.
  if (isAdmin(type)) {
    selectedGroupName_ = assignGroupPopupButton_->currentIndex() >= 0
                             ? std::optional(assignGroupPopupButton_->currentText().toStdString())
                             : std::nullopt;
  }
  // Only the name is trimmed. The keys are taken exactly as typed, because validateKey has to see
  // a space at either end.
  newHostDescription_ = computerNameTextField_->text().trimmed().toStdString();
  // An organisation administrator sees no key rows: the key is derived or stored. Every
  // other account, an administrator's sub-user included, registers the keys it typed.
  if (type == std::string("Super Admin")) {
    const auto prefs = HLVUserPrefManager::shared().getPreferences();
    personalKey_ = prefs ? prefs->hostKey : std::nullopt;
    confirmPersonalKey_ = prefs ? prefs->confirmhostKey : std::nullopt;
  } else {
    personalKey_ = personalKeyTextField_->text().toStdString();
    confirmPersonalKey_ = confirmKeyTextField_->text().toStdString();
  }
}

bool HLVUnattendedLoginViewController::nameInUse(const std::string& name) const {
  // Compares without regard to case, and trims the listed name; the name passed in was already
  // trimmed by fillIvars. "Office" thus matches a listed " OFFICE ". Entries without a name or
  // with a status other than "1" do not block it.
  const QString lower = q(name).toLower();
  for (const auto& host : allComputers()) {
    if (host.host_status != std::string("1") || !host.host_name)
      continue;
    if (q(*host.host_name).trimmed().toLower() == lower)
      return true;
  }
  return false;
}

void HLVUnattendedLoginViewController::showError(const std::string& text,
                                                 QWidget* focus,
                                                 bool moveFocus) {
  errorLabel_->setText(q(text));
  errorLabel_->setAccessibleDescription(errorLabel_->text());
  if (moveFocus && focus)
    focus->setFocus();
}

bool HLVUnattendedLoginViewController::validateFields() {
  fillIvars();
  const std::string name = newHostDescription_.value_or("");
  if (name.empty()) {
    // An empty name gets no message: the empty text wipes any earlier error, and the focus shows
    // which field is wanted.
    showError("", computerNameTextField_, true);
    return false;
  }
  // The limit counts graphemes, so a letter with a separate combining accent counts once. A name
  // of 50 passes and one of 51 is refused. The check is needed besides the field's own limit
  // because setupFields fills the name in from code.
  if (platform::text::graphemeCount(name) > 50) {
    showError(UL::computerNameInvalidLengthError.text(), computerNameTextField_, true);
    return false;
  }
  // A super administrator registers without a personal key of the computer's own; everyone
  // else's key comes before the name's remaining checks, so a bad key is what they hear of.
  if (userType() != std::string("Super Admin") && !validateKey())
    return false;
  if (nameInUse(name)) {
    showError(UL::computerNameAlreadyInUseError.text(), computerNameTextField_, true);
    return false;
  }
  if (hasDisallowedCharacter(name)) {
    showError(UL::comupterNameInvalidCharterError.text(), nullptr, false);
    return false;
  }
  // Everything passed, so an error left from an earlier try is wiped.
  showError("", nullptr, false);
  return true;
}

bool HLVUnattendedLoginViewController::validateKey() {
  const std::string key = personalKey_.value_or("");
  if (key.empty()) {
    showError(UL::enterValidKeyError.text(), personalKeyTextField_, true);
    return false;
  }
  const std::size_t length = platform::text::graphemeCount(key);
  // Between 4 and 15 graphemes are accepted, both ends included: "abc" is too short, "abcd" is
  // long enough.
  if (length < 4 || length > 15) {
    showError(UL::invalidKeyLengthError.text(), personalKeyTextField_, true);
    return false;
  }
  // The confirmation must equal the key exactly, with case and spaces counted.
  if (!confirmPersonalKey_ || confirmPersonalKey_->empty() || *confirmPersonalKey_ != key) {
    showError(UL::keyDoesNotMatchError.text(), confirmKeyTextField_, true);
    return false;
  }
  // The key is known not to be empty here, which front and back require. Spaces inside the key are
  // allowed; "my key" passes and " mykey" does not.
  if (key.front() == ' ' || key.back() == ' ') {
    showError(UL::keyShouldNotStartOrEndWithSpaceError.text(), nullptr, false);
    return false;
  }
  return true;
}

void HLVUnattendedLoginViewController::setControlsEnabled(bool enabled) {
  // The back button is included, so the pane cannot be left through it while the controls are
  // locked.
  for (QWidget* w : std::initializer_list<QWidget*>{enableNowButton_, computerNameTextField_,
                                                    assignGroupPopupButton_, personalKeyTextField_,
                                                    confirmKeyTextField_, backButton_}) {
    w->setEnabled(enabled);
  }
}

void HLVUnattendedLoginViewController::startLoadingIndicator() {
  QPointer<HLVUnattendedLoginViewController> self(this);
  // Put on the main queue like the matching stop, so starts and stops take effect in the order
  // they were asked for. The controls are therefore still enabled when this method returns.
  platform::dispatch::MainQueue::shared().async([self] {
    if (!self)
      return;
    self->errorLabel_->clear();
    self->loadingIndicator_->show();
    self->setControlsEnabled(false);
  });
}

void HLVUnattendedLoginViewController::stopLoadingIndicator(
    const std::optional<std::string>& message) {
  QPointer<HLVUnattendedLoginViewController> self(this);
  std::optional<std::string> shown = message;
  // The text is put together now, not in the queued task, so a later change of the flag does not
  // alter it. Without a message there is nothing to add the notice to, and it is left out.
  if (shown && earlierRegistrationEnded_)
    shown = HLVConstants::UnattendedLogin::earlierSetUpEnded.text() + " " + *shown;
  platform::dispatch::MainQueue::shared().async([self, message = shown] {
    if (!self)
      return;
    self->loadingIndicator_->hide();
    // A stop without a message leaves the label as it is, so an error shown by a failed step
    // survives the plain stop in setUpCompleted.
    if (message) {
      self->errorLabel_->setText(q(*message));
      self->errorLabel_->setAccessibleDescription(self->errorLabel_->text());
    }
    self->setControlsEnabled(true);
  });
}

}  // namespace viewer
