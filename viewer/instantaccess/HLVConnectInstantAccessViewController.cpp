/*
 * Runs a pane that connects to a partner's computer by a one-time ID and key. connectAction()
 * starts an attempt, which registers this machine, fetches and checks the partner's details, waits
 * on a broker socket for a host list and then launches the session or file transfer program. Each
 * asynchronous answer returns through onMainForAttempt(), which drops it unless attempt_ still has
 * the number the step began with and phase_ is still connecting. Most widget changes are queued on
 * the main queue, so the order in which they are queued decides what the user sees last. Sockets
 * are stopped, joined and replaced on the serial queue in Flow.
 */
#include "viewer/instantaccess/HLVConnectInstantAccessViewController.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QStringListModel>
#include <QVBoxLayout>

#include <mutex>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/text/Characters.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVSuiteUtil.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVButtonExtensions.h"
#include "viewer/core/controls/HLVFormatters.h"
#include "viewer/hostdirectory/HLVInstantWebSocket.h"
#include "viewer/instantaccess/HLVInstantAccessFieldView.h"
#include "viewer/settings/HLVRemoteAccessConfig.h"
#include "viewer/webservice/HLVCGIManager.h"
#include "viewer/webservice/HLVHostConfigRecords.h"
#include "viewer/webservice/HLVInstantAccessRecords.h"
#include "viewer/webservice/HLVJSPManager.h"

namespace viewer {

using platform::ui::named;

namespace {

using platform::dispatch::MainQueue;
namespace N = HLVNotificationNames;

std::string text(const char* key) {
  return localizedString(key);
}

// Gives nullopt both for a missing key and for a value that is not a string, so a caller comparing
// the result with a code just sees no match.
std::optional<std::string> infoText(const platform::notify::Notification& n, const char* key) {
  const auto* value = n.userInfo.find(key);
  if (!value)
    return std::nullopt;
  const auto* s = value->asString();
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

}  // namespace

// The broker side of the pane: the socket of the current attempt, replaced and stopped on
// a queue of its own so that the window never waits for a socket to end.
struct HLVConnectInstantAccessViewController::Flow {
  // Passes the socket's reports on to two callbacks. Both must be set before the receiver goes to
  // a socket, since calling an empty std::function throws.
  class Receiver : public HLVWebSocketDelegate {
   public:
    std::function<void(const std::string&)> onMessage;
    std::function<void()> onGiveUp;
    void didReceiveSocketMessage(const std::string& message) override { onMessage(message); }
    void didGiveUp() override { onGiveUp(); }
  };

  platform::dispatch::SerialQueue sockets{"instant broker"};
  // Guards socket and receiver, which tasks on the socket queue replace while current() may be
  // reading from another thread.
  mutable std::mutex mutex;
  std::shared_ptr<HLVInstantWebSocket> socket;
  std::shared_ptr<Receiver> receiver;
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  // Returns a counted reference, so the caller's socket stays alive even if the queue replaces it
  // meanwhile. It is null before the first start and after a stop.
  std::shared_ptr<HLVInstantWebSocket> current() const {
    std::lock_guard lock(mutex);
    return socket;
  }
  // Stops the current socket and waits for its loop on the socket queue.
  void stopCurrent() {
    // The task holds a plain this, so the Flow must outlive its queued work. The controller's
    // destructor drains the queue for that reason.
    sockets.async([this] {
      std::shared_ptr<HLVInstantWebSocket> old;
      {
        std::lock_guard lock(mutex);
        old = std::move(socket);
        receiver.reset();
      }
      // Stopped and joined after the lock is released: the join can take a while, and current()
      // would block the window if the mutex were still held.
      if (old) {
        old->stopConnection();
        old->join();
      }
    });
  }
  // Queues the change of sockets. The old socket is joined before the new one is made, so two
  // sockets of one Flow do not run side by side, and a stop queued earlier is finished before this
  // start begins.
  void start(const std::string& url, std::shared_ptr<Receiver> next) {
    sockets.async([this, url, next] {
      std::shared_ptr<HLVInstantWebSocket> old;
      {
        std::lock_guard lock(mutex);
        old = std::move(socket);
      }
      if (old) {
        old->stopConnection();
        old->join();
      }
      auto fresh = std::make_shared<HLVInstantWebSocket>();
      fresh->setDelegate(next);
      {
        // Published before startConnection(), so that current() already finds the socket when its
        // first message arrives.
        std::lock_guard lock(mutex);
        socket = fresh;
        receiver = next;
      }
      fresh->startConnection(url);
    });
  }
};

HLVAccessIdComboBox::HLVAccessIdComboBox(QWidget* parent) : QComboBox(parent) {}

void HLVAccessIdComboBox::showPopup() {
  // Runs before the base class opens the list, so that whatever the callback fills in is what the
  // popup shows.
  if (willPopUp)
    willPopUp();
  QComboBox::showPopup();
}

HLVConnectInstantAccessViewController::HLVConnectInstantAccessViewController(QWidget* parent)
    : QWidget(parent), flow_(std::make_shared<Flow>()) {
  named(this, "HLVConnectInstantAccessViewController");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(40, 30, 40, 20);

  fieldView = new HLVInstantAccessFieldView(this);
  fieldView->setMinimumHeight(120);
  auto* fields = new QVBoxLayout(fieldView);
  fields->setContentsMargins(16, 12, 16, 12);
  auto* idLabel = new QLabel(QStringLiteral("Partner ID"), fieldView);
  accessIdComboBox = named(new HLVAccessIdComboBox(fieldView), "accessIdComboBox",
                           "The partner's one-time access ID");
  accessIdComboBox->setEditable(true);
  // An editable combo box would by default add the typed text to its list on Return. NoInsert
  // leaves the list to comboBoxWillPopUp().
  accessIdComboBox->setInsertPolicy(QComboBox::NoInsert);
  accessIdComboBox->lineEdit()->setAccessibleName("accessIdComboBox");
  auto* keyLabel = new QLabel(QStringLiteral("Access key"), fieldView);
  keyTextField =
      named(new QLineEdit(fieldView), "keyTextField", "The key the partner's computer shows");
  for (QLabel* l : {idLabel, keyLabel})
    l->setStyleSheet("color: white;");
  // The fields' limits: an ID of at most 12 characters, a key of at most 15 (any character:
  // the key travels encoded). A refused keystroke never reaches the field.
  auto* idFormatter = new HLVCharLimitFormatter(accessIdComboBox);
  idFormatter->setMaxLength(static_cast<qint64>(instant::kMaxAccessIdLength));
  accessIdComboBox->setValidator(idFormatter);
  auto* keyFormatter = new HLVCharLimitFormatter(keyTextField);
  keyFormatter->setMaxLength(static_cast<qint64>(instant::kMaxKeyLength));
  keyTextField->setValidator(keyFormatter);
  QObject::connect(idFormatter, &HLVFormatterBase::partialStringRejected, this,
                   [this](const QString&, const QString& error) {
                     didFailToValidatePartialString(accessIdComboBox->lineEdit(), error);
                   });
  QObject::connect(keyFormatter, &HLVFormatterBase::partialStringRejected, this,
                   [this](const QString&, const QString& error) {
                     didFailToValidatePartialString(keyTextField, error);
                   });
  fields->addWidget(idLabel);
  fields->addWidget(accessIdComboBox);
  fields->addWidget(keyLabel);
  fields->addWidget(keyTextField);
  column->addWidget(fieldView);

  radioButtonMatrix =
      named(new QWidget(this), "radioButtonMatrix", "Remote control or file transfer");
  auto* cells = new QHBoxLayout(radioButtonMatrix);
  connectionTypeMatrix = new QButtonGroup(this);
  auto* remote = named(new QRadioButton(QStringLiteral("Remote control"), radioButtonMatrix),
                       "remoteControlCell", "Control the partner's computer");
  auto* transfer = named(new QRadioButton(QStringLiteral("File transfer"), radioButtonMatrix),
                         "fileTransferCell", "Exchange files with the partner's computer");
  // A cell a sub-user may not pick stays readable: its title keeps its own colours.
  auto* cell = new HLVButtonCell;
  cell->setParent(radioButtonMatrix);
  for (QRadioButton* b : {remote, transfer})
    b->setStyle(cell);
  // The ids 0 and 1 are a contract: connectAction() turns them into the connection type, and
  // applySubUserRights() and resetViews() look the buttons up by them.
  connectionTypeMatrix->addButton(remote, 0);
  connectionTypeMatrix->addButton(transfer, 1);
  remote->setChecked(true);
  cells->addWidget(remote);
  cells->addWidget(transfer);
  column->addWidget(radioButtonMatrix);

  connectingStackView = new QWidget(this);
  named(connectingStackView, "connectingStackView", "");
  auto* progress = new QHBoxLayout(connectingStackView);
  loadingIndicator = named(new QProgressBar(connectingStackView), "loadingIndicator", "Busy");
  // An empty range makes Qt draw a moving busy bar instead of a percentage; the attempt has no
  // measurable progress.
  loadingIndicator->setRange(0, 0);
  loadingIndicator->setMaximumWidth(80);
  connectingLabel = named(new QLabel(QStringLiteral("Connecting..."), connectingStackView),
                          "connectingLabel", "Connecting");
  closeButton = named(new QPushButton(QStringLiteral("Close"), connectingStackView), "closeButton",
                      "Stop connecting");
  progress->addWidget(loadingIndicator);
  progress->addWidget(connectingLabel);
  progress->addWidget(closeButton);
  column->addWidget(connectingStackView);

  errorLabel = named(new QLabel(this), "errorLabel", "");
  errorLabel->setStyleSheet("color: #d0021b;");
  errorLabel->setWordWrap(true);
  column->addWidget(errorLabel);
  connectButton = named(new QPushButton(QStringLiteral("Connect"), this), "connectButton",
                        "Connect to the partner's computer");
  column->addWidget(connectButton);
  column->addStretch(1);

  completions_ = new QStringListModel(this);
  completer_ = new QCompleter(completions_, this);
  // controlTextDidChange() has already chosen the matches, so the completer must show its whole
  // model and not filter it a second time.
  completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  accessIdComboBox->setCompleter(completer_);

  QObject::connect(connectButton, &QPushButton::clicked, this, [this] { connectAction(); });
  QObject::connect(closeButton, &QPushButton::clicked, this, [this] { closeAction(); });
  // textEdited is emitted for the user's typing but not for text set by code, so resetViews() and
  // the refill in comboBoxWillPopUp() do not open the completer.
  QObject::connect(accessIdComboBox->lineEdit(), &QLineEdit::textEdited, this,
                   [this](const QString& t) { controlTextDidChange(t); });
  QObject::connect(accessIdComboBox->lineEdit(), &QLineEdit::returnPressed, this,
                   [this] { returnInAccessId(); });
  QObject::connect(keyTextField, &QLineEdit::returnPressed, this, [this] { returnInKey(); });
  // activated reports a choice made by the user, not a change of index by code. Refilling the list
  // therefore does not empty the key field.
  QObject::connect(accessIdComboBox, qOverload<int>(&QComboBox::activated), this,
                   [this](int) { makeKeyTextFieldFirstResponder(); });
  accessIdComboBox->willPopUp = [this] { comboBoxWillPopUp(); };

  // viewDidLoad
  accessIdComboBox->clear();
  connectingStackView->hide();
  auto& center = platform::notify::DistributedCenter::shared();
  QPointer<HLVConnectInstantAccessViewController> self(this);
  const auto add = [&](const char* name,
                       std::function<void(const platform::notify::Notification&)> fn) {
    // The stored observer copies self and fn, because this constructor's locals are gone when a
    // notice arrives. fn holds a plain this, so the QPointer must be tested before it is called.
    distributedObservers_.push_back(center.addObserver(name, [self, fn](const auto& n) {
      if (self)
        fn(n);
    }));
  };
  add(N::closedSessionInstant, [this](const auto&) { sessionClosedByPartner(); });
  add(N::stopProgressForInstantAccess, [this](const auto& n) { stopProgressForInstantAccess(n); });
  add(N::closeInstantConnection, [this](const auto&) { closedSessionAsHostIsOffline(); });
  localObserver_ = platform::notify::LocalCenter::shared().addObserver(
      N::computerSettingsUpdate, [self](const auto&) {
        if (self)
          self->computerSettingsUpdate();
      });
  add(N::sslFailNew, [this](const auto&) { sslValidationFail(); });
}

// The order matters: observers go first so that no further notice reaches the pane, then the stop
// is queued, and the drain waits until it is done. Without the drain a socket task could still be
// using the Flow while it is destroyed.
HLVConnectInstantAccessViewController::~HLVConnectInstantAccessViewController() {
  auto& center = platform::notify::DistributedCenter::shared();
  for (auto id : distributedObservers_)
    center.removeObserver(id);
  platform::notify::LocalCenter::shared().removeObserver(localObserver_);
  flow_->stopCurrent();
  flow_->sockets.drain();
}

std::shared_ptr<HLVInstantWebSocket> HLVConnectInstantAccessViewController::webSocketHandler()
    const {
  return flow_->current();
}

void HLVConnectInstantAccessViewController::drainSocketWork() {
  flow_->sockets.drain();
}

// Runs on every show of the pane, not just the first, so coming back to it starts with empty
// fields and no error text.
void HLVConnectInstantAccessViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  viewWillAppear();
  viewDidAppear();
}

void HLVConnectInstantAccessViewController::viewWillAppear() {
  errorLabel->clear();
  resetViews();
}

void HLVConnectInstantAccessViewController::viewDidAppear() {
  // The focus and the rights are set at once, while the reset queued by viewWillAppear() runs
  // later. Passing false is enough here, because that reset checks remote control anyway.
  accessIdComboBox->setFocus();
  radioButtonMatrix->setEnabled(true);
  applySubUserRights(false);
}

// Acts for sub-users alone; with other users, or without preferences, the buttons stay as they
// are. File transfer is enabled for the value "1" and disabled for anything else. With
// selectRemoteControl the choice goes back to remote control even when file transfer remains
// allowed.
void HLVConnectInstantAccessViewController::applySubUserRights(bool selectRemoteControl) {
  const auto p = HLVUserPrefManager::shared().getPreferences();
  if (!p || p->UserType != "Sub User")
    return;
  connectionTypeMatrix->button(1)->setEnabled(p->isFTAllowed == "1");
  if (selectRemoteControl)
    connectionTypeMatrix->button(0)->setChecked(true);
}

// ---------------------------------------------------------------- checks and keyboard

bool HLVConnectInstantAccessViewController::validateFields() {
  const auto p = HLVUserPrefManager::shared().getPreferences();
  const auto problem = instant::validateFields(accessIdComboBox->currentText().toStdString(),
                                               keyTextField->text().toStdString(),
                                               p ? p->HostDescriptionInstant : std::nullopt);
  if (!problem)
    return true;
  // A problem tied to neither field leaves the focus where it is and just shows its message.
  if (problem->focus == instant::Focus::accessId)
    accessIdComboBox->setFocus();
  else if (problem->focus == instant::Focus::key)
    keyTextField->setFocus();
  // show() also makes the pane idle and would end a running attempt, so callers test
  // isConnectionInProgress() before they come here.
  show(text(problem->messageKey.c_str()));
  return false;
}

void HLVConnectInstantAccessViewController::controlTextDidChange(const QString& typed) {
  // The field's formatter keeps typed text within the ID's length.
  const std::string t = typed.toStdString();
  const auto p = HLVUserPrefManager::shared().getPreferences();
  accessIds_ = instant::completionItems(t, p ? p->loggedInSessionIds : std::nullopt);
  QStringList matches;
  // The first entry is left out of the completer's list but stays in accessIds_ for
  // comboBoxWillPopUp(). Entries {a, b, c} give the matches {b, c}; a list of one entry, or none,
  // gives no matches and closes an open popup.
  for (std::size_t i = 1; i < accessIds_.size(); ++i)
    matches << QString::fromStdString(accessIds_[i]);
  completions_->setStringList(matches);
  if (!t.empty() && !matches.isEmpty())
    completer_->complete();
  else if (completer_->popup()->isVisible())
    completer_->popup()->hide();
}

// The message says which field's length the refused keystroke would have passed. The
// attempt's busy state is left as it is.
void HLVConnectInstantAccessViewController::didFailToValidatePartialString(QLineEdit* field,
                                                                           const QString& error) {
  // An empty error carries nothing to report, so a message already on the label stays.
  if (error.isEmpty())
    return;
  const QString message = QString::fromStdString(
      text(field == keyTextField ? "INSTANT_ACCESS_INVALID_KEY" : "PARTNER_ID_IS_TOO_LONG"));
  errorLabel->setText(message);
  errorLabel->setAccessibleDescription(message);
}

void HLVConnectInstantAccessViewController::comboBoxWillPopUp() {
  const std::string t = accessIdComboBox->currentText().toStdString();
  QStringList items;
  // One typed character offers the entries worked out by controlTextDidChange(). An empty field or
  // a longer text offers all remembered IDs instead: "7" lists accessIds_, while "" and "71" list
  // loggedInSessionIds. Counting graphemes makes a letter with a combining mark count as one.
  if (platform::text::graphemeCount(t) == 1) {
    for (const auto& id : accessIds_)
      items << QString::fromStdString(id);
  } else {
    const auto p = HLVUserPrefManager::shared().getPreferences();
    for (const auto& id :
         p && p->loggedInSessionIds ? *p->loggedInSessionIds : std::vector<std::string>{})
      items << QString::fromStdString(id);
  }
  // clear() empties the edit field along with the list, so the typed text is saved here and put
  // back once the items are in.
  const QString keep = accessIdComboBox->currentText();
  accessIdComboBox->clear();
  accessIdComboBox->addItems(items);
  accessIdComboBox->setEditText(keep);
}

// Empties the key as well as moving the focus, so that a key typed for one ID is not sent with
// another.
void HLVConnectInstantAccessViewController::makeKeyTextFieldFirstResponder() {
  keyTextField->setFocus();
  keyTextField->home(false);
  keyTextField->clear();
}

void HLVConnectInstantAccessViewController::returnInAccessId() {
  // While the pane is busy Return changes nothing: moving on would empty the key field and
  // the check of the emptied field would show the pane idle.
  if (isConnectionInProgress())
    return;
  // The key is emptied before connectAction() reads it, so Return after an ID checks the fields
  // with an empty key. With no ID the key field is left untouched.
  if (!accessIdComboBox->currentText().isEmpty())
    makeKeyTextFieldFirstResponder();
  connectAction();
}

void HLVConnectInstantAccessViewController::returnInKey() {
  // Return in the key field connects with what was typed there.
  connectAction();
}

// ---------------------------------------------------------------- busy and idle

void HLVConnectInstantAccessViewController::show(const std::string& error) {
  // Idle comes first and the text second. Both are queued in that order, and
  // stopLoadingIndicator() leaves the label alone, so the message stays visible.
  becomeIdle();
  setMessage(error);
}

// Queued because a clear from startLoadingIndicator() may still be waiting and would wipe a text
// set directly. If an attempt fails straight after connectAction(), the queue runs the clear, then
// the hiding of the busy row, then this message.
void HLVConnectInstantAccessViewController::setMessage(const std::string& error) {
  QPointer<HLVConnectInstantAccessViewController> self(this);
  MainQueue::shared().async([self, error] {
    if (self) {
      self->errorLabel->setText(QString::fromStdString(error));
      self->errorLabel->setAccessibleDescription(QString::fromStdString(error));
    }
  });
}

// The key field and the Connect button are locked while busy, but the ID field stays editable.
// Later steps therefore read the ID from current_, and returnInAccessId() has to check for a
// running attempt itself.
void HLVConnectInstantAccessViewController::startLoadingIndicator() {
  QPointer<HLVConnectInstantAccessViewController> self(this);
  MainQueue::shared().async([self] {
    if (!self)
      return;
    self->connectingStackView->show();
    self->connectButton->setEnabled(false);
    self->errorLabel->clear();
    self->errorLabel->setAccessibleDescription(QString());
    self->keyTextField->setEnabled(false);
  });
}

void HLVConnectInstantAccessViewController::stopLoadingIndicator() {
  QPointer<HLVConnectInstantAccessViewController> self(this);
  MainQueue::shared().async([self] {
    if (!self)
      return;
    self->connectingStackView->hide();
    self->connectButton->setEnabled(true);
    self->keyTextField->setEnabled(true);
  });
}

// Touches the widgets alone: phase_ and the Connect button stay as they are, so a caller that
// wants the pane idle must also call becomeIdle().
void HLVConnectInstantAccessViewController::resetViews() {
  QPointer<HLVConnectInstantAccessViewController> self(this);
  MainQueue::shared().async([self] {
    if (!self)
      return;
    self->accessIdComboBox->setEditText(QString());
    self->keyTextField->clear();
    self->connectionTypeMatrix->button(0)->setChecked(true);
    self->connectingStackView->hide();
  });
}

// ---------------------------------------------------------------- reports

void HLVConnectInstantAccessViewController::report(const std::string& message) {
  // These notices name no attempt, so while one is connecting they may change the text but not end
  // it. In the other phases show() also brings the pane back to idle, which is how a launched
  // session's busy state ends.
  if (phase_.load() == Phase::connecting)
    return setMessage(message);
  show(message);
}

void HLVConnectInstantAccessViewController::sessionClosedByPartner() {
  report(text("PARTNER_CLOSED_THE_SESSION"));
}

void HLVConnectInstantAccessViewController::closedSessionAsHostIsOffline() {
  report(text("THE_REMOTE_COMPUTER_IS_OFFLINE"));
}

void HLVConnectInstantAccessViewController::stopProgressForInstantAccess(
    const platform::notify::Notification& n) {
  // Notices whose session type is missing or other than "1" are not for this pane and change
  // nothing.
  if (infoText(n, HLVConstants::InstantAccess::sessionTypeKey) != "1")
    return;
  const auto id = infoText(n, HLVConstants::InstantAccess::idKey);
  if (id == "1")
    return report(text("UNABLE_TO_CONNECT_TO_COMPUTER"));
  if (id == "2")
    return report(text("INSTANT_ACCESS_INVALID_KEY"));
  // The other codes empty the fields, which would take what the running attempt was
  // started with from under it: only a pane that is not connecting follows them.
  if (phase_.load() == Phase::connecting)
    return;
  // Reached when the phase is idle or launched, so becomeIdle() below has no attempt to end. The
  // ID and key are cleared from current_ too, so a later abort does not report them; the remaining
  // fields are replaced by the next connectAction().
  resetViews();
  current_.accessId.clear();
  current_.key.clear();
  becomeIdle();
}

void HLVConnectInstantAccessViewController::computerSettingsUpdate() {
  QPointer<HLVConnectInstantAccessViewController> self(this);
  MainQueue::shared().async([self] {
    if (!self)
      return;
    self->radioButtonMatrix->setEnabled(true);
    // The rights may have just been withdrawn while file transfer was chosen, hence true: the
    // choice goes back to remote control.
    self->applySubUserRights(true);
  });
}

void HLVConnectInstantAccessViewController::sslValidationFail() {
  // Any program's socket may announce this; the attempt's own socket reports its give-up
  // in-process (see getHostList), so only that report ends an attempt.
  HLVLogger::log("SSL Certificate validation failed for broker connection");
}

// ---------------------------------------------------------------- the attempt

void HLVConnectInstantAccessViewController::connectAction() {
  if (isConnectionInProgress())
    return;
  HLVLogger::log("Connect using one time access");
  errorLabel->clear();
  // These are the ids given in the constructor. With no button checked Qt returns -1, and
  // selected_ keeps its earlier value.
  const int column = connectionTypeMatrix->checkedId();
  if (column == 0)
    selected_ = ConnectionType::remoteAcces;
  else if (column == 1)
    selected_ = ConnectionType::fileTransfer;
  // Both checks come before phase_ and attempt_ change, so a refusal leaves no half-started
  // attempt behind.
  if (!validateFields())
    return;
  if (!HLVNetworkManager::isReachable())
    return;
  phase_ = Phase::connecting;
  startLoadingIndicator();
  // Answers to earlier attempts carry a smaller number and are dropped from now on.
  ++attempt_;
  // A new attempt starts from nothing: no partner of an earlier one can be launched.
  current_ = instant::Attempt{};
  // The attempt works on these copies, because the ID field can still be edited while it runs.
  current_.accessId = accessIdComboBox->currentText().toStdString();
  current_.key = keyTextField->text().toStdString();
  intiateConnection();
}

void HLVConnectInstantAccessViewController::intiateConnection() {
  setupInstantConnetionFromViewer();
}

// The test is made when the task runs, not when it is queued, so a Close that ran in between wins.
// Example: attempt 1 is closed; abortConnection() raises attempt_ to 2, becomeIdle() to 3, and the
// next Connect to 4, so a late answer for 1 matches nothing. Because self is tested first, fn may
// use a plain this.
void HLVConnectInstantAccessViewController::onMainForAttempt(
    QPointer<HLVConnectInstantAccessViewController> self,
    std::uint64_t attempt,
    std::function<void()> fn) {
  MainQueue::shared().async([self, attempt, fn = std::move(fn)] {
    if (self && self->attempt_ == attempt && self->phase_.load() == Phase::connecting)
      fn();
  });
}

// The common end for steps that fail without pointing to a wrong ID or key. It aborts fully, so
// the key field is emptied and the abort is posted.
void HLVConnectInstantAccessViewController::deadEnd() {
  abortConnection(text("INSTANT_ACCESS_UNABLE_TO_CONNECT_TO_REMOTE_SERVER_INTERNET_ISSUE"));
}

void HLVConnectInstantAccessViewController::setupInstantConnetionFromViewer() {
  const auto random = instant::randomUInt32();
  if (!random)
    return deadEnd();
  current_.userName = instant::provisionalId(*random);
  current_.description = current_.userName;
  const auto p = HLVUserPrefManager::shared().getPreferences();
  HLVRegisterMachineRequest request;
  // Without preferences the request still goes out, carrying just the system version.
  if (p) {
    request.id = p->uniqueId;
    request.version = p->HalvaneVersion;
    request.token = p->viewerToken;
    request.proxy_topic = p->proxyTopic;
  }
  request.os = HLVSuiteUtil::getMacOSVersion();
  // Copied now, because the member may have moved on by the time the answer comes.
  const auto attempt = attempt_;
  HLVJSPManager::makeServiceCall<HLVRegisterMachineRequest, std::string>(
      HLVHostType::jspApi, APIEndPoints::JSP::register_machine, std::nullopt, request, std::nullopt,
      HLVHTTPMethod::post, false, false, HLVNilValue,
      [this, self = QPointer<HLVConnectInstantAccessViewController>(this), attempt](
          bool success, const std::optional<HLVResponse>& response,
          const std::optional<HLVErrorList>&) {
        // Copied out of the response, since the work below runs later on the main queue and must
        // not depend on a reference passed to this callback.
        const auto message = response ? response->message : std::nullopt;
        onMainForAttempt(self, attempt, [this, success, message] {
          if (!success)
            return deadEnd();
          // A missing message and an unreadable one end the same way: without both the client ID
          // and the nonce the next step has nothing to sign.
          const auto answer = message ? instant::readRegisterAnswer(*message) : std::nullopt;
          if (!answer)
            return deadEnd();
          getViewerAccessToken(answer->clientId, answer->nonce);
        });
      },
      nullptr, nullptr);
}

// Answers the nonce from the registration with a signature made from it and the machine ID, and
// asks for the details of the partner whose ID was typed.
void HLVConnectInstantAccessViewController::getViewerAccessToken(const std::string& clientId,
                                                                 const std::string& nonce) {
  const auto uniqueId = HLVUserPrefManager::shared().machineId();
  HLVInstantAccessDetailsRequest request;
  request.client_id = clientId;
  // Plain values: the form coder escapes each once.
  request.client_signature = clientSignature(uniqueId.value_or(""), nonce);
  request.host_client_id = current_.accessId;
  const auto attempt = attempt_;
  HLVJSPManager::makeServiceCall<HLVInstantAccessDetailsRequest, std::string>(
      HLVHostType::jspApi, APIEndPoints::JSP::instant_access_details, std::nullopt, request,
      std::nullopt, HLVHTTPMethod::post, false, false, HLVNilValue,
      [this, self = QPointer<HLVConnectInstantAccessViewController>(this), attempt](
          bool success, const std::optional<HLVResponse>& response,
          const std::optional<HLVErrorList>&) {
        const auto message = response ? response->message : std::nullopt;
        onMainForAttempt(self, attempt, [this, success, message] {
          if (!success)
            return abortConnection(text("INSTANT_ACCESS_INVALID_ACCESS_ID_OR_KEY"));
          if (!message)
            return deadEnd();
          const auto details = instant::readDetailsAnswer(*message);
          // show() ends the attempt but, unlike abortConnection() above, keeps the typed key in
          // its field and posts no abort notice.
          if (!details)
            return show(text("INSTANT_ACCESS_INVALID_ACCESS_ID_OR_KEY"));
          createInstantConnection(*details);
        });
      },
      nullptr, nullptr);
}

// Has the back end check the token and description it is given. The content of a successful answer
// is not read; the attempt goes on with the details already held, which are captured by value for
// that.
void HLVConnectInstantAccessViewController::createInstantConnection(
    const instant::DetailsAnswer& details) {
  const auto attempt = attempt_;
  HLVCGIManager::findHostDetails(
      HLVHostInfoRequest::findHostDetails(details.token, details.description),
      [this, self = QPointer<HLVConnectInstantAccessViewController>(this), attempt, details](
          bool success, const std::optional<std::string>& answer,
          const std::optional<HLVErrorList>&) {
        onMainForAttempt(self, attempt, [this, success, answer, details] {
          if (success)
            return handleViewerTokenResponse(details);
          // The back end refused ("Error: ..."): the ID or key is wrong. No answer at all
          // is the network's fault, not the user's.
          if (answer)
            return show(text("INSTANT_ACCESS_INVALID_ACCESS_ID_OR_KEY"));
          deadEnd();
        });
      });
}

void HLVConnectInstantAccessViewController::handleViewerTokenResponse(
    const instant::DetailsAnswer& details) {
  // The typed access ID now takes the place of the provisional name. getHostList() puts it in the
  // broker address and uses its encoded form to find the partner in the host list.
  current_.userName = current_.accessId;
  current_.description = details.description;
  current_.token = details.token;
  // The password keeps the token in the form it was received, while token above holds the other
  // form for the broker address.
  current_.password = details.tokenAsReceived;
  // Details that name no broker fall back on the default one.
  current_.broker = details.broker.value_or(HLVConstants::broker1());
  current_.partner.host_ip = std::string();
  getHostList();
}

void HLVConnectInstantAccessViewController::getHostList() {
  const auto url = instant::brokerAddress(current_.broker, current_.userName, current_.token, false,
                                          std::nullopt);
  if (!url)
    return deadEnd();
  const auto attempt = attempt_;
  const std::string key = reservedCharacterEncoded(current_.userName);
  auto receiver = std::make_shared<Flow::Receiver>();
  // Shared through a pointer because std::function may copy the callback, and all copies must see
  // the same flag.
  auto used = std::make_shared<std::atomic<bool>>(false);
  QPointer<HLVConnectInstantAccessViewController> self(this);
  receiver->onMessage = [self, attempt, key, used](const std::string& message) {
    // The first host list of the attempt is used; later messages are dropped.
    if (used->load())
      return;
    // A message that is no host list leaves the flag unset, so the next one is tried. Of a status
    // message, list A and list B, the first is ignored, A is used and B is dropped. The exchange
    // lets a single message through even if two arrive together.
    auto list = instant::readHostListMessage(message, key);
    if (!list || used->exchange(true))
      return;
    onMainForAttempt(self, attempt,
                     [self, partner = std::move(list->partner)] { self->process(partner); });
  };
  // Once the session program is launched the phase is no longer connecting, so a late give-up does
  // not disturb it.
  receiver->onGiveUp = [self, attempt] {
    onMainForAttempt(self, attempt,
                     [self] { self->abortConnection(instant::kBrokerGaveUpText); });
  };
  flow_->start(*url, receiver);
}

void HLVConnectInstantAccessViewController::process(const std::optional<HLVHost>& partner) {
  // A list without the partner does not stop the attempt: it goes on with the partner record
  // prepared by handleViewerTokenResponse().
  if (partner)
    current_.partner = *partner;
  if (selected_ == ConnectionType::fileTransfer) {
    // Queued like the session's launch, so that a Close already waiting wins.
    return onMainForAttempt(QPointer<HLVConnectInstantAccessViewController>(this), attempt_,
                            [this] {
                              // The helper reports nothing back to this pane: the pane is
                              // idle once it starts.
                              becomeIdle();
                              // becomeIdle() has raised attempt_ but left current_ intact, which
                              // the launch still reads. Launching after it also means that a
                              // failure message is queued last and stays on the label.
                              launchFileTransfer();
                            });
  }
  // Status "2" stops a remote control session only; the file transfer branch above has already
  // returned.
  if (current_.partner.host_status == "2")
    return show(text("PARTNER_IS_IN_SESSION"));
  launchViewerForInstantConnection();
}

void HLVConnectInstantAccessViewController::launchViewerForInstantConnection() {
  QPointer<HLVConnectInstantAccessViewController> self(this);
  const auto attempt = attempt_;
  // A snapshot, so the session starts with the values that were current when the launch was
  // queued.
  const instant::Attempt scheduled = current_;
  MainQueue::shared().async([self, attempt, scheduled] {
    // An abort meanwhile stops the launch.
    if (!self || self->attempt_ != attempt || self->phase_.load() != Phase::connecting)
      return;
    // The broker socket has done its part: from here the session program owns the
    // connection, and nothing of this attempt may end it any more. The pane stays busy
    // until the session program reports.
    self->endAttempt();
    // Set after endAttempt() and before the launch. In this phase becomeIdle() does not call
    // endAttempt(), and answers still queued for the attempt fail the test in onMainForAttempt().
    self->phase_ = Phase::launched;
    if (!HLVRemoteAccess::connectToHost(instant::sessionRecord(scheduled)))
      return self->show(text("INSTANT_ACCESS_UNABLE_TO_CONNECT_TO_REMOTE_SERVER_INTERNET_ISSUE"));
    // Reached once the session program has started, so an ID whose launch failed is not
    // remembered.
    self->storeSessionID();
  });
}

void HLVConnectInstantAccessViewController::launchFileTransfer() {
  const auto p = HLVUserPrefManager::shared().getPreferences();
  const auto outcome = HLVRemoteAccess::fileTransfer(
      std::nullopt,
      instant::fileTransferArguments(current_, p ? p->enablingLANCheckBoxState : std::nullopt),
      nullptr);
  // Just the outcome failed is reported as an error; any other one counts as a start and the ID is
  // remembered.
  if (outcome == HLVRemoteAccess::FileTransferOutcome::failed)
    return show(text("INSTANT_ACCESS_UNABLE_TO_CONNECT_TO_REMOTE_SERVER_INTERNET_ISSUE"));
  storeSessionID();
}

void HLVConnectInstantAccessViewController::storeSessionID() {
  auto& pm = HLVUserPrefManager::shared();
  const auto p = pm.getPreferences();
  if (!p)
    return;
  // Without a new list from rememberedAfter() nothing is written to the preferences.
  if (auto list = instant::rememberedAfter(p->loggedInSessionIds, current_.accessId))
    pm.setLoggedinSessionIds(*list);
}

// Raising the number voids answers still under way at once. The socket is stopped on its own
// queue, so this returns without waiting for it.
void HLVConnectInstantAccessViewController::endAttempt() {
  ++attempt_;
  flow_->stopCurrent();
}

void HLVConnectInstantAccessViewController::becomeIdle() {
  // Only a connecting attempt is ended here. From launched the pane just goes idle, because the
  // session program owns the connection by then.
  if (phase_.load() == Phase::connecting)
    endAttempt();
  phase_ = Phase::idle;
  stopLoadingIndicator();
}

// Ends the attempt whatever the phase, shows the message, then empties the key and posts the
// abort. The ID stays in its field, so the user can try again by typing just the key.
void HLVConnectInstantAccessViewController::abortConnection(const std::string& message) {
  endAttempt();
  show(message);
  QPointer<HLVConnectInstantAccessViewController> self(this);
  // Captured now because current_ may be cleared or replaced before the queued task runs.
  const std::string captured = current_.accessId;
  MainQueue::shared().async([self, captured] {
    if (!self)
      return;
    // If the attempt's ID is blank, for instance after stopProgressForInstantAccess() cleared it,
    // the notice carries what the ID field holds at that moment.
    const std::string id = instant::lowerTrimmed(captured).empty()
                               ? trimmedField(self->accessIdComboBox->currentText().toStdString())
                               : trimmedField(captured);
    self->keyTextField->clear();
    viewer::post(HLVNotificationPayloads::halvaneConnectionAborted(id, std::nullopt));
  });
}

void HLVConnectInstantAccessViewController::closeAction() {
  // Takes the same path as a failure, but the empty text leaves the error label blank: the user
  // chose to stop.
  abortConnection(std::string());
}

}  // namespace viewer
