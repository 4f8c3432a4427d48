/*
 * Asks for a computer's personal key or its login and hands one answer to the caller's completion.
 * The constructor builds both sections, then promptMode picks from two flags and the plan which to
 * show. OK runs validateFields, which copies the widgets' state into plain fields for
 * validatePromptFields; okAction then sends the login if user name and password are filled, and
 * the key otherwise. That choice needs the unused section to be empty, so advancedAction clears
 * one side when it turns to the other. OK, Cancel and Escape all end in finish.
 */
#include "viewer/hostlist/HLVKeyPrompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include "platform/text/Characters.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/hostlist/HLVHostConnector.h"
#include "viewer/webservice/HLVWebManager.h"

namespace viewer {

namespace {
// A missing flag and an empty one both count as "0", so promptMode has only plain strings to
// compare.
std::string zeroIfEmpty(const std::optional<std::string>& v) {
  return (v && !v->empty()) ? *v : std::string("0");
}
}  // namespace

using platform::ui::named;

// A flag value other than "0" and "1" ends in both: the pair "2" and "0" matches no test and
// reaches the last line. The plan name is matched exactly, case included, so flags "0" and "1"
// give loginOnly for "Ordane" but both for "ordane".
HLVPromptMode promptMode(const std::optional<std::string>& flag1,
                         const std::optional<std::string>& flag3,
                         const std::optional<std::string>& planDescription) {
  const std::string k = zeroIfEmpty(flag1), a = zeroIfEmpty(flag3);
  const bool organisation = planDescription == std::optional<std::string>("Ordane");
  if (k == "0" && a == "0")
    return organisation ? HLVPromptMode::unchanged : HLVPromptMode::personalKeyOnly;
  if (k == "1" && a == "0")
    return HLVPromptMode::personalKeyOnly;
  if (k == "0" && a == "1")
    return organisation ? HLVPromptMode::loginOnly : HLVPromptMode::both;
  return HLVPromptMode::both;
}

// The key is checked while the login section is closed or its button hidden, and also whenever a
// key was typed. Only login-only mode, or an open section with an empty key, moves the check to
// user name and password, in that order.
HLVPromptCheck validatePromptFields(const HLVPromptFields& f) {
  const bool checkKey =
      (f.advancedButtonHidden || f.advancedViewHidden || !f.personalKey.empty()) &&
      !f.isOnlyAuthModule;
  if (checkKey) {
    if (f.personalKey.empty())
      return HLVPromptCheck::enterValidKey;
    // The length counts graphemes, not bytes: three flag emoji take 24 bytes but count as 3 and
    // are refused, while four pass. Lengths 4 and 15 are themselves allowed.
    const std::size_t n = platform::text::graphemeCount(f.personalKey);
    if (n < 4 || n > 15)
      return HLVPromptCheck::keyLength;
    return HLVPromptCheck::accepted;
  }
  if (f.username.empty())
    return HLVPromptCheck::username;
  if (f.password.empty())
    return HLVPromptCheck::password;
  return HLVPromptCheck::accepted;
}

const char* promptCheckMessageKey(HLVPromptCheck check) {
  switch (check) {
    case HLVPromptCheck::enterValidKey:
      return "ENTER_VALID_PK";
    case HLVPromptCheck::keyLength:
      return "PK_LENGTH_ERROR";
    case HLVPromptCheck::username:
      return "VALID_USERNAME_ERROR";
    case HLVPromptCheck::password:
      return "VALID_PASSWORD_ERROR";
    case HLVPromptCheck::accepted:
      break;
  }
  return "";
}

// The system is matched as text; a missing value, or another one such as "6", gets the default
// caption.
const char* advancedCaptionKey(const std::optional<std::string>& hostOs) {
  if (hostOs == std::optional<std::string>("1"))
    return "WINDOWS_AUTH_CREDS";
  if (hostOs == std::optional<std::string>("2"))
    return "MAC_AUTH_CREDS";
  return "DEFAULT_AUTH_CREDS";
}

namespace {

// The section heights the prompt's layout keeps whatever the font; a hidden section takes
// no room.
constexpr int kPersonalKeyHeight = 56;
constexpr int kAdvancedHeight = 162;

// The advanced button's arrow: pointing right while the section is closed, down while open.
QIcon sectionIcon(bool open) {
  return QApplication::style()->standardIcon(open ? QStyle::SP_ArrowDown : QStyle::SP_ArrowRight);
}

}  // namespace

HLVHostKeyViewContoller::HLVHostKeyViewContoller(const HLVHost& host,
                                                 Known known,
                                                 QWidget* parent,
                                                 Completion done)
    : QDialog(parent), host_(host.copy()), known_(std::move(known)), done_(std::move(done)) {
  setObjectName("HLVHostKeyViewContoller");
  setWindowModality(Qt::ApplicationModal);
  // The dialog frees itself once closed, so it must be made with new, and a plain pointer kept
  // past the close goes stale.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString::fromStdString(connectionTypeRawValue(host_.connectionInProgressType)));

  auto* layout = new QVBoxLayout(this);
  const QString name = QString::fromStdString(host_.host_name.value_or(std::string()));
  hostNameLabel =
      named(new QLabel(name, this), "hostNameLabel", "The computer the key is asked for");
  // QLabel guesses the format unless told. A tool tip guesses too and has no such setting, so
  // there the name is escaped into markup that renders back to the same text.
  hostNameLabel->setTextFormat(Qt::PlainText);
  // The computer's name is outside text: shown as written, never as markup.
  hostNameLabel->setToolTip(Qt::convertFromPlainText(name, Qt::WhiteSpaceNormal));
  layout->addWidget(hostNameLabel);

  personalKeyView = named(new QFrame(this), "personalKeyView", "Personal key");
  auto* keyRow = new QHBoxLayout(personalKeyView);
  personalKeyTextField =
      named(new QLineEdit(personalKeyView), "personalKeyTextField", "The computer's personal key");
  personalKeyTextField->setEchoMode(QLineEdit::Password);
  personalKeyTextField->setPlaceholderText(QStringLiteral("Personal key"));
  helpButton = named(new QPushButton("?", personalKeyView), "helpButton", "Help on personal keys");
  keyRow->addWidget(personalKeyTextField);
  keyRow->addWidget(helpButton);
  personalKeyView->setFixedHeight(kPersonalKeyHeight);
  layout->addWidget(personalKeyView);

  advancedButton =
      named(new QPushButton(QString::fromStdString(localizedString("ADVANCED_BUTTON_TITLE")), this),
            "advancedButton", "Show or hide the computer login");
  advancedButton->setIcon(sectionIcon(false));
  layout->addWidget(advancedButton);

  advancedView = named(new QFrame(this), "advancedView", "Computer login");
  auto* adv = new QVBoxLayout(advancedView);
  advancedTitleField =
      named(new QLabel(QString::fromStdString(localizedString(advancedCaptionKey(host_.host_os))),
                       advancedView),
            "advancedTitleField", "Caption of the computer login");
  usernameTextField =
      named(new QLineEdit(advancedView), "usernameTextField", "User name of the computer login");
  passwordTextField =
      named(new QLineEdit(advancedView), "passwordTextField", "Password of the computer login");
  usernameTextField->setPlaceholderText(QStringLiteral("User name"));
  passwordTextField->setEchoMode(QLineEdit::Password);
  passwordTextField->setPlaceholderText(QStringLiteral("Password"));
  saveCredsCheckBox = named(new QCheckBox(QStringLiteral("Remember this login"), advancedView),
                            "saveCreds", "Remember this computer login");
  adv->addWidget(advancedTitleField);
  adv->addWidget(usernameTextField);
  adv->addWidget(passwordTextField);
  adv->addWidget(saveCredsCheckBox);
  advancedView->setFixedHeight(kAdvancedHeight);
  layout->addWidget(advancedView);

  multilineerroLabel = named(new QLabel(this), "multilineerroLabel", "Why the input was refused");
  multilineerroLabel->setTextFormat(Qt::PlainText);
  multilineerroLabel->setWordWrap(true);
  layout->addWidget(multilineerroLabel);

  auto* buttons = new QHBoxLayout;
  cancelButton =
      named(new QPushButton(QString::fromStdString(localizedString("CANCEL_BUTTON_TITLE")), this),
            "cancelButton", "Cancel the connection");
  okButton =
      named(new QPushButton(QString::fromStdString(localizedString("OK_BUTTON_TITLE")), this),
            "okButton", "Connect with this key or login");
  okButton->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(cancelButton);
  buttons->addWidget(okButton);
  layout->addLayout(buttons);

  connect(okButton, &QPushButton::clicked, this, [this] { okAction(); });
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancelAction(); });
  connect(advancedButton, &QPushButton::clicked, this, [this] { advancedAction(); });
  connect(helpButton, &QPushButton::clicked, this, [this] { helpAction(); });

  // The mode comes last because the functions called below use the widgets built above.
  mode_ = promptMode(host_.flag1, host_.flag3, known_.planDescription);
  switch (mode_) {
    case HLVPromptMode::personalKeyOnly:
      showOnlyPersonalKeyModule();
      break;
    case HLVPromptMode::loginOnly:
      // Login-only mode hides the advanced button, which would otherwise make validatePromptFields
      // demand a key; this flag turns that off.
      isOnlyAuthModule = true;
      showOnlyWindowsAuthenticationModule();
      break;
    case HLVPromptMode::both:
      showBothModules();
      break;
    case HLVPromptMode::unchanged:
      HLVLogger::log(
          "Ord account type: Key & auth module values not updated. This case should't be "
          "existing.");
      showBothModules();
      break;
  }
}

// The caller does not own the returned prompt, which lasts only until it is closed and deleted; a
// QPointer notices that.
HLVHostKeyViewContoller* HLVHostKeyViewContoller::run(const HLVHost& host,
                                                      Known known,
                                                      QWidget* parent,
                                                      Completion done) {
  auto* prompt = new HLVHostKeyViewContoller(host, std::move(known), parent, std::move(done));
  prompt->show();  // open() would make it window-modal only
  return prompt;
}

bool HLVHostKeyViewContoller::saveCreds() const {
  return saveCredsCheckBox->isChecked();
}
void HLVHostKeyViewContoller::setSaveCreds(bool on) {
  saveCredsCheckBox->setChecked(on);
}

// Without a remembered login the fields and the check box stay as they are. With one the box is
// ticked too, so pressing OK straight away asks to remember the login, not to forget it.
void HLVHostKeyViewContoller::fillFromRememberedLogin() {
  if (!known_.rememberedLogin)
    return;
  const auto& [user, password] = *known_.rememberedLogin;
  usernameTextField->setText(QString::fromStdString(user));
  passwordTextField->setText(QString::fromStdString(password));
  setSaveCreds(true);
}

void HLVHostKeyViewContoller::showOnlyPersonalKeyModule() {
  personalKeyView->setVisible(true);
  advancedView->setVisible(false);
  advancedButton->setVisible(false);
  personalKeyTextField->setFocus();
}

void HLVHostKeyViewContoller::showOnlyWindowsAuthenticationModule() {
  personalKeyView->setVisible(false);
  advancedButton->setVisible(false);
  advancedView->setVisible(true);
  fillFromRememberedLogin();
  usernameTextField->setFocus();
}

// The remembered login waits until advancedAction opens the section: filled in now, it would make
// okAction send the login although the user typed a key.
void HLVHostKeyViewContoller::showBothModules() {
  personalKeyView->setVisible(true);
  advancedButton->setVisible(true);
  advancedView->setVisible(false);
  advancedButton->setIcon(sectionIcon(false));
}

void HLVHostKeyViewContoller::advancedAction() {
  const bool show = advancedView->isHidden();
  advancedView->setVisible(show);
  multilineerroLabel->clear();
  if (!show) {
    advancedButton->setIcon(sectionIcon(false));
    personalKeyTextField->setEnabled(true);
    personalKeyTextField->setFocus();
    // okAction prefers a filled login to the key, so a closed section must not keep one.
    usernameTextField->clear();
    passwordTextField->clear();
    setSaveCreds(false);
  } else {
    advancedButton->setIcon(sectionIcon(true));
    usernameTextField->setFocus();
    fillFromRememberedLogin();
    // A key left here would be checked in place of the login, since validatePromptFields turns to
    // the key as soon as one is typed.
    personalKeyTextField->clear();
    personalKeyTextField->setEnabled(false);
  }
}

// Only a login refusal moves the focus. An earlier message is not cleared here; okAction does that
// after acceptance.
bool HLVHostKeyViewContoller::validateFields() {
  HLVPromptFields f;
  f.advancedButtonHidden = advancedButton->isHidden();
  f.advancedViewHidden = advancedView->isHidden();
  f.isOnlyAuthModule = isOnlyAuthModule;
  f.personalKey = personalKeyTextField->text().toStdString();
  f.username = usernameTextField->text().toStdString();
  f.password = passwordTextField->text().toStdString();
  const HLVPromptCheck check = validatePromptFields(f);
  if (check == HLVPromptCheck::username)
    usernameTextField->setFocus();
  if (check == HLVPromptCheck::password)
    passwordTextField->setFocus();
  if (check != HLVPromptCheck::accepted)
    multilineerroLabel->setText(
        QString::fromStdString(localizedString(promptCheckMessageKey(check))));
  return check == HLVPromptCheck::accepted;
}

void HLVHostKeyViewContoller::okAction() {
  if (!validateFields())
    return;
  multilineerroLabel->clear();
  const std::string user = usernameTextField->text().toStdString();
  const std::string password = passwordTextField->text().toStdString();
  // In key-only mode and with the section closed these fields are empty, so the typed key goes out
  // at the end instead.
  if (!user.empty() && !password.empty()) {
    // The computer login; the key is the automatic one (empty without an owner topic). A
    // computer without a machine id has nothing to remember it by.
    LoginMemory memory = LoginMemory::forget;
    // An unticked box asks to forget, even if no login was remembered. A ticked one asks to
    // remember if there is a machine id, and otherwise to leave things alone.
    if (saveCreds())
      memory = host_.machine_id ? LoginMemory::remember : LoginMemory::leave;
    finish(Answer{automaticPersonalKey(host_.username), user, password, memory});
    return;
  }
  // loginMemory keeps its default, leave, so answering with a key asks for no change to a
  // remembered login.
  finish(Answer{personalKeyTextField->text().toStdString(), std::nullopt, std::nullopt});
}

void HLVHostKeyViewContoller::cancelAction() {
  finish(std::nullopt);
}

void HLVHostKeyViewContoller::reject() {
  finish(std::nullopt);
}

void HLVHostKeyViewContoller::helpAction() {
  HLVWebManager::openHostKeyHelp();
}

// The completion is taken out before anything closes, so a second call, such as reject() run
// twice, finds none and answers nothing.
void HLVHostKeyViewContoller::finish(std::optional<Answer> answer) {
  Completion done = std::move(done_);
  // A moved-from std::function may still hold a target, so the member is emptied explicitly.
  done_ = nullptr;
  // Hidden first, because QDialog answers a close event on a visible dialog with reject(), which
  // would lead back here.
  hide();
  // Qualified because the local variable done hides the QDialog function of that name.
  QDialog::done(answer ? Accepted : Rejected);
  close();
  // Called last, with the prompt already off the screen and its members no longer needed, so the
  // completion can open another dialog.
  if (done)
    done(std::move(answer));
}

}  // namespace viewer
