/*
 * Shows the error-report form, checks it and sends it without blocking the GUI thread. A click
 * copies the form there, the serial worker reads the preferences and logs and builds the request,
 * and the web client's answer is carried back to the main queue. A QPointer travels along that
 * path, so an answer that comes after the pane is gone is dropped. The Send button stays disabled
 * until the answer is handled. Success leaves the pane; failure keeps it with its fields and fills
 * the error line.
 */
#include "viewer/settings/HLVSendErrorReportViewController.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/system/Paths.h"
#include "platform/text/Characters.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVExtensions.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVSuiteUtil.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVRoundedButton.h"
#include "viewer/settings/HLVSendErrorReportBody.h"
#include "viewer/webservice/HLVCGIManager.h"

namespace viewer {

using platform::ui::named;

namespace {

namespace ER = HLVConstants::ErrorReport;

// Runs on the worker. A preference that is absent becomes an empty string or false; with no
// preferences at all only the macOS version is filled, so the report can still be built.
errorreport::ErrorReportFacts factsFromPreferences() {
  errorreport::ErrorReportFacts f;
  if (const auto prefs = HLVUserPrefManager::shared().getPreferences()) {
    f.version = prefs->HalvaneVersion.value_or("");
    f.releaseDate = prefs->HalvaneRelaseDate.value_or("");
    f.instantBroker = prefs->instantConnectionBroker.value_or("");
    f.broker = prefs->connectionBroker.value_or("");
    f.userType = prefs->UserType.value_or("");
    f.publicIp = prefs->externalIp.value_or("");
    f.hostDescription = prefs->HostDescription.value_or("");
    f.configured = prefs->ConfiguredState.value_or(false);
  }
  f.osVersion = HLVSuiteUtil::getMacOSVersionWithPatchNumber();
  return f;
}

// Missing preferences and a missing flag both count as signed out.
bool loggedIn() {
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  return prefs && prefs->LoggedInState.value_or(false);
}

}  // namespace

HLVSendErrorReportViewController::HLVSendErrorReportViewController(QWidget* parent)
    : QWidget(parent),
      worker_(std::make_unique<platform::dispatch::SerialQueue>("error report")) {
  named(this, "HLVSendErrorReportViewController");
  auto* outer = new QVBoxLayout(this);
  auto* heading = named(new QLabel(QStringLiteral("Send Error Report"), this),
                        "sendErrorReportLabel", QStringLiteral("Send Error Report"));
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  outer->addWidget(heading);
  auto* form = new QFormLayout();
  emailTextField_ = new QLineEdit(this);
  contactNoTextField_ = new QLineEdit(this);
  messageTextField_ = new QPlainTextEdit(this);
  messageTextField_->setTabChangesFocus(true);
  messageTextField_->installEventFilter(this);
  named(emailTextField_, "emailTextField", QStringLiteral("Your e-mail address"));
  named(contactNoTextField_, "contactNoTextField",
        QStringLiteral("A number to reach you at (optional)"));
  named(messageTextField_, "messageTextField",
        QStringLiteral("What went wrong (Shift+Return for a new line)"));
  form->addRow(QStringLiteral("E-mail"), emailTextField_);
  form->addRow(QStringLiteral("Contact number"), contactNoTextField_);
  form->addRow(QStringLiteral("Description"), messageTextField_);
  outer->addLayout(form);
  errorLabel_ = new QLabel(this);
  // The text can come from the back end's answer, so it is shown as written and not read as rich
  // text.
  errorLabel_->setTextFormat(Qt::PlainText);
  errorLabel_->setStyleSheet(QStringLiteral("color: #d0021b"));
  named(errorLabel_, "errorLabel");
  outer->addWidget(errorLabel_);
  loadingIndicator_ = new QProgressBar(this);
  // An empty range makes the bar a busy indicator with no percentage, since the send reports no
  // progress.
  loadingIndicator_->setRange(0, 0);
  loadingIndicator_->hide();
  named(loadingIndicator_, "loadingIndicator", QStringLiteral("Sending"));
  outer->addWidget(loadingIndicator_);
  fullSuiteBottomView_ = named(new QWidget(this), "fullSuiteBottomView");
  auto* buttons = new QHBoxLayout(fullSuiteBottomView_);
  closeButton_ = new HLVSecondaryRoundedButton(fullSuiteBottomView_);
  closeButton_->setText(QStringLiteral("Close"));
  named(closeButton_, "closeButton", QStringLiteral("Close without sending"));
  sendButton_ = new HLVRoundedButton(fullSuiteBottomView_);
  sendButton_->setText(QStringLiteral("Send"));
  named(sendButton_, "sendButton", QStringLiteral("Send the error report"));
  buttons->addStretch();
  buttons->addWidget(closeButton_);
  buttons->addWidget(sendButton_);
  outer->addWidget(fullSuiteBottomView_);
  hostBottomView_ = named(new QWidget(this), "hostBottomView");
  hostBottomView_->hide();
  outer->addWidget(hostBottomView_);
  outer->addStretch();
  connect(sendButton_, &QPushButton::clicked, this, [this] { sendAction(); });
  connect(closeButton_, &QPushButton::clicked, this, [this] { closeAction(); });
}

// Defined here because the header only forward-declares SerialQueue, and destroying the unique_ptr
// to it needs the full type.
HLVSendErrorReportViewController::~HLVSendErrorReportViewController() = default;

// Both steps run at each show, so a pane that is hidden and shown again starts with a fresh form:
// the address is read again and the other two fields are emptied.
void HLVSendErrorReportViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  viewWillAppear();
  viewDidAppear();
}

void HLVSendErrorReportViewController::viewWillAppear() {
  errorLabel_->clear();
}

void HLVSendErrorReportViewController::viewDidAppear() {
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  const bool signedIn = prefs && prefs->LoggedInState.value_or(false);
  emailTextField_->setText(signedIn ? QString::fromStdString(prefs->LoggedInUsername.value_or(""))
                                    : QString());
  hostBottomView_->hide();
  fullSuiteBottomView_->show();
  contactNoTextField_->clear();
  messageTextField_->clear();
  // Comes last because it chooses by what the fields now hold: with the contact number just
  // cleared, the focus goes to the address when that is empty and otherwise to the contact number.
  focusField();
}

void HLVSendErrorReportViewController::focusField() {
  QWidget* target = messageTextField_;
  if (emailTextField_->text().isEmpty())
    target = emailTextField_;
  else if (contactNoTextField_->text().isEmpty())
    target = contactNoTextField_;
  target->setFocus(Qt::OtherFocusReason);
}

QWidget* HLVSendErrorReportViewController::focusedField() const {
  for (QWidget* w :
       std::initializer_list<QWidget*>{emailTextField_, contactNoTextField_, messageTextField_}) {
    // hasFocus() is true only while the window is active; focusWidget() also names the child that
    // would get the focus once it is, so the answer holds for an inactive window too.
    if (w->hasFocus() || focusWidget() == w)
      return w;
  }
  return nullptr;
}

// Return keeps its usual meaning (it does not add a line); the line-break command,
// Shift+Return, adds one.
bool HLVSendErrorReportViewController::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses of the description field are looked at. Returning true keeps the key from the
  // editor, so for Shift+Return the line break has to be inserted here.
  if (watched == messageTextField_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (key->modifiers() & Qt::ShiftModifier)
        messageTextField_->insertPlainText(QStringLiteral("\n"));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Stops at the first rule that fails, focuses its field and queues one message. The contact number
// is optional and not checked.
bool HLVSendErrorReportViewController::validateFields() {
  const std::string email = emailTextField_->text().toStdString();
  if (email.empty()) {
    emailTextField_->setFocus();
    show(ER::pleaseEnterMail.text());
    return false;
  }
  if (!isEmail(email)) {
    emailTextField_->setFocus();
    show(ER::incorrectMail.text());
    return false;
  }
  // Trimming is for the checks alone; sendAction() passes on the text as typed. Blanks and line
  // breaks by themselves therefore count as no description.
  const QString description = messageTextField_->toPlainText().trimmed();
  if (description.isEmpty()) {
    messageTextField_->setFocus();
    show(ER::enterFeedback.text());
    return false;
  }
  // Counts what a reader sees as characters, so a letter with a combining accent is one. Exactly
  // 1000 pass, 1001 do not.
  if (platform::text::graphemeCount(description) > 1000) {
    messageTextField_->setFocus();
    show(ER::feedbackLengthLimit.text());
    return false;
  }
  return true;
}

void HLVSendErrorReportViewController::sendAction() {
  HLVLogger::log("Clicked Send Error Report Action");
  if (!validateFields())
    return;
  if (!HLVNetworkManager::isReachable())
    return;
  // Copied to plain strings here because widgets may only be read on the GUI thread; edits made
  // after the click do not change the report.
  errorreport::ErrorReportForm form{emailTextField_->text().toStdString(),
                                    contactNoTextField_->text().toStdString(),
                                    messageTextField_->toPlainText().toStdString()};
  std::vector<std::string> logs;
  for (const auto& path : errorreport::logFiles())
    logs.push_back(platform::Paths::resolve(path));
  startLoadingIndicator();
  QPointer<HLVSendErrorReportViewController> self(this);
  // The logs and the preferences are read off the GUI thread; the pane is only touched
  // back on the main queue.
  worker_->async([self, form = std::move(form), logs = std::move(logs)] {
    const std::string body = errorreport::constructBody(form, factsFromPreferences(), logs);
    send(self, errorreport::requestText(form, body));
  });
}

void HLVSendErrorReportViewController::send(QPointer<HLVSendErrorReportViewController> self,
                                            const std::string& request) {
  HLVCGIManager::sendErrorReport(request, [self](bool success, const std::optional<std::string>&,
                                                 const std::optional<HLVErrorList>& errors) {
    // On the web client's thread: the pane is touched on the main queue only.
    platform::dispatch::MainQueue::shared().async([self, success, errors] {
      if (!self)
        return;
      self->stopLoadingIndicator();
      if (!success) {
        if (errors && !errors->empty() && errors->front().description)
          self->show(*errors->front().description);
        else
          self->show(ER::somethingWentWrong.text());
        return;
      }
      HLVLogger::log("Error report sent successfully");
      self->leavePane();
      HLVShellServices::shared()->showNotification(HLVConstants::Alert::Title::halvane.text(),
                                                  ER::errorReportSendSuccess.text(), true);
    });
  });
}

void HLVSendErrorReportViewController::closeAction() {
  HLVLogger::log("Clicked Close send error report action");
  leavePane();
}

// Asks for the sign-in state at the moment of leaving, so a sign-in or sign-out while the pane was
// open decides the target. With no switcher set it does nothing.
void HLVSendErrorReportViewController::leavePane() {
  if (load_)
    load_(loggedIn() ? HLVController::hostList : HLVController::login);
}

// The text is queued even when the caller is already on the main thread, so the label changes only
// when the main queue next runs.
void HLVSendErrorReportViewController::show(const std::string& error) {
  QPointer<HLVSendErrorReportViewController> self(this);
  platform::dispatch::MainQueue::shared().async([self, error] {
    if (!self)
      return;
    self->errorLabel_->setText(QString::fromStdString(error));
    self->errorLabel_->setAccessibleDescription(self->errorLabel_->text());
  });
}

// Clears the last message at once, not through the queue, and disables the button so that a second
// click cannot start another report before the answer.
void HLVSendErrorReportViewController::startLoadingIndicator() {
  loadingIndicator_->show();
  errorLabel_->clear();
  sendButton_->setEnabled(false);
}

void HLVSendErrorReportViewController::stopLoadingIndicator() {
  loadingIndicator_->hide();
  sendButton_->setEnabled(true);
}

}  // namespace viewer
