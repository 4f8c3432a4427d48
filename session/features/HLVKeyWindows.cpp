/*
 * Builds and runs the windows that ask for a host's key, a prompt before connecting and a second
 * window that asks again, and drives a progress window for the launch. It takes no decision about
 * a key: buttons, Return, Escape and a close by hand end in calls to the delegate, and the typed
 * key is read back through getters. A close asked for through this class is marked as the
 * program's own, so it does not count as a cancel. The handlers use the delegate by reference, so
 * it has to outlive this object.
 */
#include "session/features/HLVKeyWindows.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTextDocument>
#include <QVBoxLayout>
#include <functional>

#include "platform/text/Characters.h"
#include "platform/ui/Outlets.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/features/panels/HLVSessionViews.h"
#include "session/features/toolbar/HLVSessionButtons.h"

namespace session {

using platform::ui::named;

// A key window that tells a close by hand from one the program asks for.
class HLVKeyWindowFrame : public CustomHostKeyWindow {
 public:
  explicit HLVKeyWindowFrame(std::function<void()> closedByHand)
      : CustomHostKeyWindow(nullptr), closedByHand_(std::move(closedByHand)) {}

  // close() delivers the close event before it returns, so the flag covers just this one close and
  // is down again for the next close by hand. Without it, closing the prompt after a good key
  // would reach the delegate as a cancel.
  void closeByProgram() {
    byProgram_ = true;
    close();
    byProgram_ = false;
  }

 protected:
  // The close is accepted either way; the flag only decides whether the callback runs. An empty
  // callback is skipped because calling an empty std::function throws. Should the callback itself
  // close the window by program, the flag keeps it from running a second time.
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (!byProgram_ && closedByHand_)
      closedByHand_();
  }

 private:
  std::function<void()> closedByHand_;
  bool byProgram_ = false;
};

namespace {
// The window is shown first, since raising and activating act on a visible window, and the focus
// is set last so that typing goes straight into the entry. focus may be null.
void bringToFront(QWidget* w, QWidget* focus) {
  w->show();
  w->raise();
  w->activateWindow();
  if (focus)
    focus->setFocus();
}

// Black is set outright rather than by clearing the style sheet, so the normal colour does not
// follow the palette.
void setRed(QLabel* label, bool red) {
  label->setStyleSheet(red ? QStringLiteral("color: red;") : QStringLiteral("color: black;"));
}
}  // namespace

// Both key windows are built once, hidden, and reused for each later question, so the show methods
// have to reset what the last question left.
HLVKeyWindows::HLVKeyWindows(HLVVAppDelegate& delegate) : delegate_(delegate) {
  buildPrompt();
  buildKeyWindow();
  progress_ =
      std::make_unique<HLVWebLaunchProgressWindow>([this] { delegate_.terminateApplication(); });
}

// Defined here because deleting the windows needs the complete HLVKeyWindowFrame, which only this
// source file has.
HLVKeyWindows::~HLVKeyWindows() = default;

QWidget* HLVKeyWindows::enterPersoanlKeyWindow() const {
  return prompt_.get();
}

QWidget* HLVKeyWindows::window() const {
  return window_.get();
}

// The window is the parent of its widgets and the context of the connections, so deleting it frees
// the widgets and ends the connections. The raw member pointers are valid for as long as prompt_
// holds the window.
void HLVKeyWindows::buildPrompt() {
  prompt_ = std::make_unique<HLVKeyWindowFrame>([this] { delegate_.cancelButtonAction(); });
  named(prompt_.get(), "enterPersoanlKeyWindow", "Asks for the host's personal key");
  personalKeyWindowTitleLabel_ =
      named(new QLabel(prompt_.get()), "personalKeyWindowTitleLabel", "The host's name");
  personalKeyWindowTitleLabel_->setTextFormat(Qt::PlainText);  // the host's name as written
  auto* caption = new QLabel(QStringLiteral("Personal Key"), prompt_.get());
  personalKeyTextField_ = named(new HLVCustomTextField(prompt_.get()), "personalKeyTextField",
                                "The host's personal key");
  personalKeyTextField_->setEchoMode(QLineEdit::Password);
  caption->setBuddy(personalKeyTextField_);
  personalKeyErrorLabel_ =
      named(new QLabel(prompt_.get()), "personalKeyErrorLabel", "Why the key was not taken");
  setRed(personalKeyErrorLabel_, true);
  auto* ok = named(new QPushButton(QStringLiteral("OK"), prompt_.get()), "okayButton",
                   "Connect with this key");
  ok->setDefault(true);
  auto* cancel = named(new QPushButton(QStringLiteral("Cancel"), prompt_.get()), "cancelButton",
                       "Do not connect");
  auto* help = named(new QPushButton(QStringLiteral("?"), prompt_.get()), "helpButton",
                     "Help about personal keys");
  // OK and Return make the same call without looking at the text, so the delegate is also called
  // for an empty entry.
  QObject::connect(ok, &QPushButton::clicked, prompt_.get(),
                   [this] { delegate_.okayButtonACtion(); });
  QObject::connect(personalKeyTextField_, &QLineEdit::returnPressed, prompt_.get(),
                   [this] { delegate_.okayButtonACtion(); });
  QObject::connect(cancel, &QPushButton::clicked, prompt_.get(),
                   [this] { delegate_.cancelButtonAction(); });
  QObject::connect(help, &QPushButton::clicked, prompt_.get(),
                   [this] { delegate_.helpButtonAction(); });
  // Escape answers as Cancel does.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), prompt_.get());
  QObject::connect(escape, &QShortcut::activated, prompt_.get(),
                   [this] { delegate_.cancelButtonAction(); });
  auto* layout = new QVBoxLayout(prompt_.get());
  layout->addWidget(personalKeyWindowTitleLabel_);
  layout->addWidget(caption);
  layout->addWidget(personalKeyTextField_);
  layout->addWidget(personalKeyErrorLabel_);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(help);
  buttons->addStretch();
  buttons->addWidget(cancel);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
}

void HLVKeyWindows::buildKeyWindow() {
  // Only shown while it asks for a key, so a close by hand always answers that question.
  window_ = std::make_unique<HLVKeyWindowFrame>([this] { delegate_.clickOnCancel(); });
  named(window_.get(), "window", "Asks for the host's key again");
  window_->setWindowTitle(QStringLiteral("Halvane"));
  hostNameLabel_ = named(new QLabel(window_.get()), "hostNameLabel", "The host's name");
  // Without this a QLabel guesses the format and would render a name that looks like markup.
  hostNameLabel_->setTextFormat(Qt::PlainText);
  textDisplay_ = named(new QLabel(window_.get()), "textDisplay", "Why a key is asked for");
  textDisplayToolTipBtn_ = named(new CustomCursorButton(QStringLiteral("i"), window_.get()),
                                 "textDisplayToolTipBtn", "About personal keys");
  textDisplayToolTipBtn_->setCursor(Qt::PointingHandCursor);
  label_ = named(new QLabel(QStringLiteral("Personal Key"), window_.get()), "label",
                 "Caption of the key entry");
  hostKeyField_ = named(new HLVCustomTextField(window_.get()), "hostKeyField", "The host's key");
  hostKeyField_->setEchoMode(QLineEdit::Password);
  // The entry stays hidden, and OK disabled, until showKeyWindow puts a question.
  hostKeyField_->setVisible(false);
  label_->setBuddy(hostKeyField_);
  validationLabel_ =
      named(new QLabel(window_.get()), "validationLabel", "Why the key was not taken");
  setRed(validationLabel_, true);
  connectionProgress_ = named(new QProgressBar(window_.get()), "connectionProgress", "Connecting");
  // A minimum and maximum of 0 make Qt show a busy bar without a percentage.
  connectionProgress_->setRange(0, 0);
  okBtn_ =
      named(new QPushButton(QStringLiteral("OK"), window_.get()), "okBtn", "Connect with this key");
  okBtn_->setEnabled(false);
  okBtn_->setFlat(true);
  cancelBtn_ = named(new QPushButton(QStringLiteral("Cancel"), window_.get()), "cancelBtn",
                     "End the session");
  QObject::connect(okBtn_, &QPushButton::clicked, window_.get(),
                   [this] { delegate_.connectToHostFromViewer(); });
  // A disabled button ignores clicks, but Return in the field still emits its signal, so the
  // handler checks the button itself. Escape does the same with Cancel.
  QObject::connect(hostKeyField_, &QLineEdit::returnPressed, window_.get(), [this] {
    if (okBtn_->isEnabled())
      delegate_.connectToHostFromViewer();
  });
  QObject::connect(cancelBtn_, &QPushButton::clicked, window_.get(),
                   [this] { delegate_.clickOnCancel(); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window_.get());
  QObject::connect(escape, &QShortcut::activated, window_.get(), [this] {
    if (cancelBtn_->isEnabled())
      delegate_.clickOnCancel();
  });
  QObject::connect(textDisplayToolTipBtn_, &QPushButton::clicked, window_.get(),
                   [this] { delegate_.keyHelpClicked(); });
  QObject::connect(hostKeyField_, &QLineEdit::textChanged, window_.get(),
                   [this] { controlTextDidChange(); });
  auto* layout = new QGridLayout(window_.get());
  layout->addWidget(hostNameLabel_, 0, 0, 1, 2);
  layout->addWidget(textDisplay_, 1, 0);
  layout->addWidget(textDisplayToolTipBtn_, 1, 1);
  layout->addWidget(label_, 2, 0, 1, 2);
  layout->addWidget(hostKeyField_, 3, 0, 1, 2);
  layout->addWidget(validationLabel_, 4, 0, 1, 2);
  layout->addWidget(connectionProgress_, 5, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancelBtn_);
  buttons->addWidget(okBtn_);
  layout->addLayout(buttons, 6, 0, 1, 2);
}

// Lets a repeated request for the same machine reuse the open prompt and keep what has been typed.
// False tells the caller that no prompt for this machine is up. Visibility has to be checked too,
// because promptIdentifier_ keeps its value after closePrompt.
bool HLVKeyWindows::raisePromptForMachineId(const std::string& machineId) {
  if (!prompt_->isVisible() || promptIdentifier_ != machineId)
    return false;
  bringToFront(prompt_.get(), personalKeyTextField_);
  return true;
}

// One window serves every machine, so the old key and error are cleared along with the change of
// identifier; otherwise a key typed for one host could be sent to another.
void HLVKeyWindows::showPrompt(const std::string& machineId, const std::string& title) {
  promptIdentifier_ = machineId;
  personalKeyWindowTitleLabel_->setText(QString::fromStdString(title));
  prompt_->setWindowTitle(QString::fromStdString(title));
  personalKeyTextField_->clear();
  personalKeyErrorLabel_->clear();
  bringToFront(prompt_.get(), personalKeyTextField_);
}

std::string HLVKeyWindows::promptKey() const {
  return personalKeyTextField_->text().toStdString();
}

std::string HLVKeyWindows::promptIdentifier() const {
  return promptIdentifier_;
}

void HLVKeyWindows::setPromptError(const std::string& text) {
  personalKeyErrorLabel_->setText(QString::fromStdString(text));
}

// Does not call cancelButtonAction. The typed key and the identifier stay readable until the next
// showPrompt.
void HLVKeyWindows::closePrompt() {
  prompt_->closeByProgram();
}

// Undoes the idle look buildKeyWindow gave the window and puts a new question. The validation line
// is not touched: it shows what setValidation was last given.
void HLVKeyWindows::showKeyWindow(const KeyWindowLook& look) {
  const QString host = QString::fromStdString(look.hostName);
  hostNameLabel_->setText(host);
  // A tool tip has no plain-text setting and guesses its format, so the name is escaped here to
  // appear as written.
  hostNameLabel_->setToolTip(Qt::convertFromPlainText(host, Qt::WhiteSpaceNormal));
  textDisplayToolTipBtn_->setVisible(!look.infoButtonHidden);
  okBtn_->setVisible(true);
  okBtn_->setEnabled(true);
  okBtn_->setFlat(false);
  okBtn_->setDefault(true);
  okBtn_->setAutoDefault(true);
  cancelBtn_->setVisible(true);
  cancelBtn_->setEnabled(true);
  connectionProgress_->setVisible(false);
  // Each question starts from an empty entry: a refused key left in it would be sent
  // again with the new one typed after it.
  hostKeyField_->clear();
  hostKeyField_->setVisible(true);
  label_->setEnabled(true);
  textDisplay_->setText(QString::fromStdString(look.message));
  setRed(textDisplay_, look.messageRed);
  bringToFront(window_.get(), hostKeyField_);
}

std::string HLVKeyWindows::keyWindowKey() const {
  return hostKeyField_->text().toStdString();
}

// An empty text hides the label, so the grid gives its row no room.
void HLVKeyWindows::setValidation(const std::string& text) {
  validationLabel_->setText(QString::fromStdString(text));
  validationLabel_->setVisible(!text.empty());
}

void HLVKeyWindows::setMessageRed(bool red) {
  setRed(textDisplay_, red);
}

// The enabled state of OK is the record of a question being put: false from construction, true
// once showKeyWindow has run. Whether the window is visible plays no part, so code that changes
// the button changes this answer too.
bool HLVKeyWindows::keyWindowAsking() const {
  return okBtn_->isEnabled();
}

void HLVKeyWindows::closeKeyWindow() {
  window_->closeByProgram();
}

void HLVKeyWindows::controlTextDidChange() {
  const QString text = hostKeyField_->text();
  // Counted in UTF-16 units, as the host counts the key; a character past the limit goes
  // whole rather than leaving half a surrogate pair in the field.
  if (text.size() > kMaxKeyLength) {
    // setText emits textChanged and so enters this method again; the shortened text is within the
    // limit, which ends it there. If a surrogate pair starts on the last allowed unit, both halves
    // go and the text ends one unit below the limit. The cursor moves to the end of the field.
    hostKeyField_->setText(
        QString::fromStdString(platform::text::firstUtf16Units(text.toStdString(), kMaxKeyLength)));
  }
}

// The identifier is set first, so the window does not come up still carrying the previous
// machine's.
void HLVKeyWindows::startShowingProgress(const std::string& machineId) {
  progress_->setIdentifier(machineId);
  progress_->startShowingWindow();
}

void HLVKeyWindows::setProgressContent(const std::string& text) {
  progress_->setContentString(text);
}

void HLVKeyWindows::closeProgress() {
  progress_->closeProgressWindow();
}

}  // namespace session
