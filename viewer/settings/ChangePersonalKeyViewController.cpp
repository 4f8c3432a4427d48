/*
 * Builds the personal key window and carries a key from its two fields into the user preferences.
 * Each showing runs viewWillAppear() and setUpUI(), which empty the form and pick the mode from
 * the stored record. Set and Change validate the fields, Remove asks for confirmation, and both
 * routes meet in setPersonalKey(), which ends a stored change through finish(). Closing reaches
 * windowWillClose(), which queues the report to the delegate: didChangeKey_ decides which call is
 * made, and closing_ keeps it to one per showing.
 */
#include "viewer/settings/ChangePersonalKeyViewController.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/LocalCenter.h"
#include "platform/text/Characters.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Outlets.h"
#include "platform/ui/OutsideText.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVRoundedButton.h"

namespace viewer {

using platform::ui::named;

namespace {

namespace PK = HLVConstants::ChangePersonalKey;

QString q(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

// Counts characters as a reader sees them, not bytes. A negative count is raised to 0 before the
// cast, as -1 would otherwise become the largest std::size_t and ask for the whole topic.
// "abcdefgh" with 4 gives "abcd".
std::string derivedPersonalKey(const std::string& topic, int characters) {
  return platform::text::firstGraphemes(topic, static_cast<std::size_t>(std::max(characters, 0)));
}

// Creates the widgets of all three modes at once; setUpUI() later chooses the captions and the
// buttons to show. The names given through named() are the ones button() and findChild() look up.
ChangePersonalKeyViewController::ChangePersonalKeyViewController(QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("ChangePersonalKeyViewController"));
  setWindowTitle(QStringLiteral("Personal Key"));
  auto* outer = new QVBoxLayout(this);
  windowTitleLabel_ = new QLabel(this);
  // The text comes from the preferences, and a QLabel left to detect the format would draw a
  // description containing tags as rich text.
  windowTitleLabel_->setTextFormat(Qt::PlainText);
  named(windowTitleLabel_, "windowTitleLabel");
  headingLabel_ = new QLabel(this);
  named(headingLabel_, "headingLabel");
  QFont bold = headingLabel_->font();
  bold.setBold(true);
  headingLabel_->setFont(bold);
  descriptionLabel_ = new QLabel(this);
  descriptionLabel_->setWordWrap(true);
  named(descriptionLabel_, "descriptionLabel");
  outer->addWidget(windowTitleLabel_);
  outer->addWidget(headingLabel_);
  outer->addWidget(descriptionLabel_);
  auto* form = new QFormLayout();
  personalKeyLabel_ = named(new QLabel(this), "personalKeyLabel");
  confirmPersonalKey_ = named(new QLabel(this), "confirmPersonalKey");
  personalKeyTextField_ = new QLineEdit(this);
  confirmPersonalKeyTextField_ = new QLineEdit(this);
  for (QLineEdit* field : {personalKeyTextField_, confirmPersonalKeyTextField_})
    field->setEchoMode(QLineEdit::Password);
  named(personalKeyTextField_, "personalKeyTextField",
        QStringLiteral("This computer's personal key"));
  named(confirmPersonalKeyTextField_, "confirmPersonalKeyTextField",
        QStringLiteral("The personal key again"));
  form->addRow(personalKeyLabel_, personalKeyTextField_);
  form->addRow(confirmPersonalKey_, confirmPersonalKeyTextField_);
  outer->addLayout(form);
  errorLabel_ = new QLabel(this);
  errorLabel_->setTextFormat(Qt::PlainText);
  errorLabel_->setStyleSheet(QStringLiteral("color: #d0021b"));
  named(errorLabel_, "errorLabel");
  outer->addWidget(errorLabel_);
  auto* row = new QHBoxLayout();
  cancelButton_ = new HLVSecondaryRoundedButton(this);
  cancelButton_->setText(q(HLVConstants::Alert::Button::cancel.text()));
  removeKeyButton_ = new HLVBorderedButton(this);
  removeKeyButton_->setText(QStringLiteral("Remove"));
  setButton_ = new HLVRoundedButton(this);
  setButton_->setText(QStringLiteral("Set"));
  changeButton_ = new HLVRoundedButton(this);
  changeButton_->setText(QStringLiteral("Change"));
  named(cancelButton_, "cancelButton", QStringLiteral("Close without a change"));
  named(removeKeyButton_, "removeKeyButton", QStringLiteral("Remove this computer's personal key"));
  named(setButton_, "setButton", QStringLiteral("Set the personal key"));
  named(changeButton_, "changeButton", QStringLiteral("Change the personal key"));
  row->addStretch();
  for (QPushButton* b : std::initializer_list<QPushButton*>{cancelButton_, removeKeyButton_,
                                                            setButton_, changeButton_}) {
    // Push buttons in a QDialog are auto-default, so Enter in a text field could otherwise click
    // one of them, Remove included.
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  outer->addLayout(row);
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelOrRemoveKeyAction(); });
  connect(removeKeyButton_, &QPushButton::clicked, this, [this] { removeKey(); });
  connect(setButton_, &QPushButton::clicked, this, [this] { setPersonalKeyButtonAction(); });
  connect(changeButton_, &QPushButton::clicked, this, [this] { changeKeyAction(); });
}

ChangePersonalKeyViewController::~ChangePersonalKeyViewController() = default;

QWidget* ChangePersonalKeyViewController::button(const char* outlet) const {
  return findChild<QWidget*>(QString::fromLatin1(outlet));
}

void ChangePersonalKeyViewController::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  viewWillAppear();
}

void ChangePersonalKeyViewController::viewWillAppear() {
  // Reset for each showing: still true from the last close, it would make windowWillClose() return
  // at once and the delegate would hear nothing.
  closing_ = false;
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  const QString name = q(prefs ? prefs->HostDescription.value_or("") : "");
  windowTitleLabel_->setText(name);
  platform::ui::setPlainToolTip(windowTitleLabel_, name);
  windowTitleLabel_->setAccessibleDescription(name);
  setUpUI();
}

// The account type is tested before the key flag, so a "User" gets mode A even with a key set.
// Another type, such as "Super Admin", gets B when the flag is true and C when it is false or
// absent; with no record the mode is C.
void ChangePersonalKeyViewController::setUpUI() {
  personalKeyTextField_->clear();
  confirmPersonalKeyTextField_->clear();
  personalKeyTextField_->setFocus();
  errorLabel_->clear();
  didChangeKey_ = false;
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  if (prefs && prefs->UserType == std::string("User"))
    mode_ = Mode::A;
  else if (prefs && prefs->isPersonalKeySet.value_or(false))
    mode_ = Mode::B;
  else
    mode_ = Mode::C;
  const bool change = mode_ != Mode::C;
  headingLabel_->setText(q((change ? PK::changePersonalKey : PK::setPersonalKey).text()));
  descriptionLabel_->setText(
      q((change ? PK::setNewPersonalKey : PK::personalKeyDescription).text()));
  personalKeyLabel_->setText(q((change ? PK::enterNewPersonalKey : PK::enterPersonalKey).text()));
  confirmPersonalKey_->setText(
      q((change ? PK::confirmNewPersonalKey : PK::confirmPersonalKey).text()));
  // The captions carry their outlet names; their words stay readable as descriptions.
  for (QLabel* caption : {personalKeyLabel_, confirmPersonalKey_})
    caption->setAccessibleDescription(caption->text());
  // Mode A shows Change and Cancel, B shows Change and Remove, and C shows Set alone. B and C have
  // no Cancel button, so the user leaves them through the close box or Escape.
  changeButton_->setVisible(change);
  removeKeyButton_->setVisible(mode_ == Mode::B);
  cancelButton_->setVisible(mode_ == Mode::A);
  setButton_->setVisible(mode_ == Mode::C);
  if (mode_ == Mode::A) {
    cancelButton_->setText(q(HLVConstants::Alert::Button::cancel.text()));
    cancelButton_->setTitleColor(QColor(Qt::black));
  }
}

// Stops at the first check that fails, so one message is shown at a time; the caller then stores
// nothing and the window stays open.
bool ChangePersonalKeyViewController::validatePersonalKey() {
  const QString key = personalKeyTextField_->text();
  const QString confirmation = confirmPersonalKeyTextField_->text();
  auto fail = [this](const HLVLocalizedKey& message, QLineEdit* focus) {
    errorLabel_->setText(q(message.text()));
    errorLabel_->setAccessibleDescription(errorLabel_->text());
    if (focus)
      focus->setFocus();
    return false;
  };
  if (key.isEmpty())
    return fail(PK::enterValidPersonalKey, personalKeyTextField_);
  // Counted in visible characters: "café" is 4 and passes, though it takes 5 bytes in UTF-8. Both
  // limits are inclusive, so 4 and 15 pass while 3 and 16 fail.
  const std::size_t length = platform::text::graphemeCount(key);
  if (length < 4 || length > 15)
    return fail(PK::personalKeyLengthError, nullptr);
  // The plain space is refused at the two ends alone: "ab cd" passes, and so does a key that
  // starts with a tab.
  if (key.startsWith(QLatin1Char(' ')) || key.endsWith(QLatin1Char(' ')))
    return fail(PK::spaceNotAllowedError, nullptr);
  // An é may arrive as one code point or as e with a combining accent, so both sides are brought
  // to one Unicode form before they are compared. The key is still stored as it stands in the
  // first field.
  if (confirmation.isEmpty() || confirmation.normalized(QString::NormalizationForm_C) !=
                                    key.normalized(QString::NormalizationForm_C)) {
    return fail(PK::personalKeyMisMatchError, confirmPersonalKeyTextField_);
  }
  errorLabel_->clear();
  return true;
}

void ChangePersonalKeyViewController::checkAndSetPersonalKey() {
  if (validatePersonalKey())
    setPersonalKey(personalKeyTextField_->text().toStdString());
}

void ChangePersonalKeyViewController::setPersonalKeyButtonAction() {
  HLVLogger::log("Clicked Set Personal key option");
  checkAndSetPersonalKey();
}

void ChangePersonalKeyViewController::changeKeyAction() {
  HLVLogger::log("Clicked Change Personal key option");
  checkAndSetPersonalKey();
}

void ChangePersonalKeyViewController::cancelOrRemoveKeyAction() {
  HLVLogger::log("Clicked Cancel Personal key option");
  close();
}

void ChangePersonalKeyViewController::removeKey() {
  HLVLogger::log("Clicked Remove Personal key option");
  if (!dialogOKCancel(HLVConstants::StatusBar::halvaneConfirmationTitle.text(),
                      PK::removePersonalKeyWarning.text())) {
    return;
  }
  didChangeKey_ = true;
  setPersonalKey(std::nullopt);
}

bool ChangePersonalKeyViewController::dialogOKCancel(const std::string& question,
                                                     const std::string& text) {
  platform::ui::Alert alert;
  alert.messageText = question;
  alert.informativeText = text;
  alert.style = 0;
  // OK has to come first, because the answer is compared with kFirstButton; with the two swapped,
  // Cancel would remove the key.
  alert.buttons = {HLVConstants::Alert::Button::ok.text(),
                   HLVConstants::Alert::Button::cancel.text()};
  return platform::ui::Alerts::shared().runModalSheet(alert, this) ==
         platform::ui::Alerts::kFirstButton;
}

// A given key is stored without a check: the length and space rules live in validatePersonalKey(),
// so a direct caller must pass a key that already meets them.
void ChangePersonalKeyViewController::setPersonalKey(
    const std::optional<std::string>& personalKey) {
  auto& prefs = HLVUserPrefManager::shared();
  // Each step is one change of the file, as the host-side suite may read it in between.
  auto change = [&prefs](auto&& set) {
    if (auto record = prefs.getPreferences()) {
      set(*record);
      prefs.writeUserPreference(record);
    }
  };
  if (personalKey) {
    change([&](UserPreferences& r) { r.hostKey = *personalKey; });
    change([&](UserPreferences& r) { r.confirmhostKey = *personalKey; });
    const auto record = prefs.getPreferences();
    const bool user = record && record->UserType == std::string("User");
    // Written after both key fields, so a first key is marked as set only once it is in place. A
    // "User" gets false although the key was stored; setUpUI() ignores the flag for that type.
    change([&](UserPreferences& r) { r.isPersonalKeySet = !user; });
    finish();
    return;
  }
  // The outcome is decided before anything is written: an administrator's computer
  // without a topic has no key to fall back on, so its key stays as it is.
  const auto record = prefs.getPreferences();
  if (!record)
    return;
  const bool admin = record->UserType == std::string("Super Admin");
  if (admin && !record->ProxyTopicHost) {
    HLVLogger::log("Personal key not removed: this computer has no host topic");
    // removeKey() raised this flag before the call; it is lowered again so that a later close is
    // reported as a cancel.
    didChangeKey_ = false;
    errorLabel_->setText(q(PK::removeNeedsHostSetUp.text()));
    errorLabel_->setAccessibleDescription(errorLabel_->text());
    return;
  }
  // The flag falls before the key fields change, so a reader between two steps does not find an
  // emptied key still marked as set. It stays false beside an administrator's derived key, and the
  // next showing then starts in mode C.
  change([](UserPreferences& r) { r.isPersonalKeySet = false; });
  if (!admin) {
    // A key removed is no longer asked for: the stored one goes too.
    change([](UserPreferences& r) { r.hostKey = std::string(); });
    change([](UserPreferences& r) { r.confirmhostKey = std::string(); });
    finish();
    return;
  }
  // An administrator's computer always has a key: the one derived from its topic.
  const std::string derived = derivedPersonalKey(*record->ProxyTopicHost, 4);
  // The topic "abcdefgh" puts "abcd" in both fields. A topic of "xyz" is stored whole, although a
  // typed key of 3 characters would be refused.
  change([&](UserPreferences& r) { r.hostKey = derived; });
  change([&](UserPreferences& r) { r.confirmhostKey = derived; });
  finish();
}

// The flag must be set before close(), because windowWillClose() copies it on the way. The
// notification is posted from here directly, while the delegate is called later from the main
// queue.
void ChangePersonalKeyViewController::finish() {
  didChangeKey_ = true;
  platform::notify::LocalCenter::shared().post(HLVNotificationNames::personalKeyUpdate);
  close();
}

void ChangePersonalKeyViewController::closeEvent(QCloseEvent* event) {
  // QDialog's own handler calls reject() on a visible dialog, so this path enters
  // windowWillClose() twice; closing_ lets only the first entry through.
  windowWillClose();
  QDialog::closeEvent(event);
}

// Escape ends the window here, without a close event: it takes the same close path.
void ChangePersonalKeyViewController::reject() {
  windowWillClose();
  QDialog::reject();
}

void ChangePersonalKeyViewController::windowWillClose() {
  if (closing_)
    return;
  closing_ = true;
  // The opener hears of it after the window (and a modal run of it) has ended.
  QPointer<ChangePersonalKeyViewController> self(this);
  // Copied now, since showing the window again before the queue runs resets the member and would
  // turn a change into a cancel.
  const bool changed = didChangeKey_;
  // The window may be deleted before the queue runs; the QPointer is then null and the report is
  // dropped.
  platform::dispatch::MainQueue::shared().async([self, changed] {
    if (!self || !self->delegate_)
      return;
    if (changed)
      self->delegate_->broadCastSetPersonalKey();
    else
      self->delegate_->cancelSetPersonalKey();
  });
  if (isModal())
    done(QDialog::Rejected);
}

namespace {

// Lives as long as its window, whose delegate it is.
class CallbackDelegate final : public QObject, public HLVChangePersonalKeyVCProtocol {
 public:
  // With the window as its QObject parent, this object is deleted along with it; setDelegate()
  // keeps a plain pointer and owns nothing.
  CallbackDelegate(QObject* window, std::function<void()> changed, std::function<void()> cancelled)
      : QObject(window), changed_(std::move(changed)), cancelled_(std::move(cancelled)) {}
  // An empty callback means the opener does not care about that outcome; calling an empty
  // std::function would throw.
  void broadCastSetPersonalKey() override {
    if (changed_)
      changed_();
  }
  void cancelSetPersonalKey() override {
    if (cancelled_)
      cancelled_();
  }

 private:
  std::function<void()> changed_;
  std::function<void()> cancelled_;
};

}  // namespace

// Closing does not delete the window, as no delete-on-close attribute is set here. It goes with
// its parent, or, when the parent is null, the caller has to delete it.
ChangePersonalKeyViewController* makeChangePersonalKeyWindow(QWidget* parent,
                                                             std::function<void()> keyChanged,
                                                             std::function<void()> cancelled) {
  auto* window = new ChangePersonalKeyViewController(parent);
  window->setDelegate(new CallbackDelegate(window, std::move(keyChanged), std::move(cancelled)));
  return window;
}

}  // namespace viewer
