/*
 * Lets the user choose between no proxy, the system's proxy and one typed in, and stores the
 * choice. Showing the window loads the stored record into the fields and starts a password read on
 * a serial worker, whose answer comes back through the main queue. OK checks the fields, hands
 * copies to the same worker and closes the window when the save has ended. Widgets are touched on
 * the main thread only. Three members keep late answers in order: epoch_ for password reads,
 * showing_ for the current appearance of the window, and saving_ for a save under way.
 */
#include "viewer/settings/HLVProxySettingsViewController.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/store/PlistFile.h"
#include "platform/store/SecretStore.h"
#include "platform/system/ProxySettings.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVRoundedButton.h"

namespace viewer {

using platform::ui::named;

namespace {

namespace PS = HLVConstants::ProxySettings;
using platform::store::PropertyList;
using platform::system::ProxySettings;

// The session program's key: a list holding the dictionary.
constexpr const char* kSessionProxyKey = "ProxySettings";

// A missing key and an empty value look alike to the caller, which is what the loading code wants:
// both leave a field blank.
std::string valueOr(const prefs::TextDict& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() ? std::string() : it->second;
}

// A port as typed: decimal digits only, 1 to 65535.
bool validPort(const std::string& text) {
  // The length limit comes before std::stoi, which would throw on a number too large for an int.
  // "00080" passes as 80, "65536" fails the range below and "123456" fails here.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

// "proxySettings" through the preference manager (which keeps passwords out of the file),
// then the same dictionary, never with a password, as the session program's list. On the
// worker: a write may move a password into the secret store.
void storeSettings(const std::optional<prefs::TextDict>& settings) {
  auto& prefs = HLVUserPrefManager::shared();
  // Without a preferences record neither of the two copies is written.
  if (!prefs.getPreferences())
    return;
  prefs.setProxySettings(settings);
  const platform::store::PlistFile file(prefs.userPrefPlist(), 0600);
  file.update([&settings](PropertyList& root) {
    // No settings at all happens when the system's proxy could not be looked up on saving. The
    // session program's key is then removed, so that it does not go on using an older choice.
    if (!settings)
      return root.erase(kSessionProxyKey);
    PropertyList entry = PropertyList::dict();
    for (const auto& [key, value] : *settings) {
      // The password is left out here as well, since this copy goes into the file without passing
      // through the manager.
      if (key != PS::proxyPassword)
        entry.set(key, value);
    }
    root.set(kSessionProxyKey, PropertyList(PropertyList::Array{std::move(entry)}));
    return true;
  });
}

// A refused password is logged and nothing more: the settings are still saved and the window still
// closes.
void logPasswordStore(bool ok) {
  if (!ok)
    HLVLogger::log("HLVProxySettings: the secret store did not take the proxy password");
}

}  // namespace

// build() has to come before applyColors(), which reads the check box and colours the labels made
// there. The stored settings are not read yet; that waits for the first showing.
HLVProxySettingsViewController::HLVProxySettingsViewController(QWidget* parent)
    : QWidget(parent),
      worker_(std::make_unique<platform::dispatch::SerialQueue>("proxy settings")) {
  build();
  serverPortLabelColor_ = palette().color(QPalette::Disabled, QPalette::WindowText);
  usernamePasswordLabelColor_ = serverPortLabelColor_;
  applyColors();
}

// Its jobs hold the window only weakly: a keyring that keeps them past the bound is left
// to finish on its own, and the window (or quitting) does not wait for it.
HLVProxySettingsViewController::~HLVProxySettingsViewController() {
  // The queue is handed over and may outlive the window. worker_ is null from here on, so nothing
  // may be posted to it any more.
  platform::dispatch::SerialQueue::finishOrAbandon(std::move(worker_),
                                                   platform::store::SecretStore::kFinishBound);
}

// Makes and connects the widgets and leaves them empty. What they show comes later, with
// showEvent().
void HLVProxySettingsViewController::build() {
  setWindowTitle(QStringLiteral("Proxy Settings"));
  auto* outer = new QVBoxLayout(this);
  splitView_ = new QSplitter(Qt::Vertical, this);
  named(splitView_, "splitView");
  outer->addWidget(splitView_);

  auto* choices = new QWidget(splitView_);
  auto* choiceRow = new QHBoxLayout(choices);
  noProxyRadioBtn_ = new QRadioButton(QStringLiteral("No proxy"), choices);
  autoProxyRadioBtn_ = new QRadioButton(QStringLiteral("System proxy"), choices);
  manualProxyRadioBtn_ = new QRadioButton(QStringLiteral("Manual proxy"), choices);
  int tag = 0;
  // The place in this list becomes the tag: 0 no proxy, 1 system, 2 manual. proxySelectionAction()
  // switches on the same numbers, so a button added or moved here needs a change there too.
  for (auto [button, outlet, words] :
       {std::tuple{noProxyRadioBtn_, "noProxyRadioBtn", "Connect without a proxy"},
        std::tuple{autoProxyRadioBtn_, "autoProxyRadioBtn", "Use this computer's proxy"},
        std::tuple{manualProxyRadioBtn_, "manualProxyRadioBtn", "Use the proxy entered below"}}) {
    named(button, outlet, QString::fromLatin1(words));
    button->setProperty("tag", tag);
    choiceRow->addWidget(button);
    // The button that becomes chosen acts, whether a click, a key or an assistive
    // technology's toggle chose it; the window's own choosing is quiet (see below).
    connect(button, &QRadioButton::toggled, this, [this, tag](bool on) {
      // Choosing one button also switches the former one off, and that sends toggled as well.
      // Acting on "on" alone makes one choice run once.
      if (on)
        proxySelectionAction(tag);
    });
    ++tag;
  }
  choices->setFixedHeight(kDividerPosition);

  auto* entry = new QWidget(splitView_);
  auto* form = new QFormLayout(entry);
  serverLabel_ = new QLabel(QStringLiteral("Server"), entry);
  portLabel_ = new QLabel(QStringLiteral("Port"), entry);
  usernameLabel_ = new QLabel(QStringLiteral("User name"), entry);
  passwordLabel_ = new QLabel(QStringLiteral("Password"), entry);
  serverField_ = new QLineEdit(entry);
  portField_ = new QLineEdit(entry);
  usernameField_ = new QLineEdit(entry);
  passwordField_ = new QLineEdit(entry);
  passwordField_->setEchoMode(QLineEdit::Password);
  // A password the user types wins over one still being read.
  connect(passwordField_, &QLineEdit::textEdited, this, [this] { supersedeRead(); });
  named(serverField_, "serverFieldValue", QStringLiteral("Proxy server"));
  named(portField_, "portFieldValue", QStringLiteral("Proxy port"));
  named(usernameField_, "usernameFieldValue", QStringLiteral("Proxy user name"));
  named(passwordField_, "passwordFieldValue", QStringLiteral("Proxy password"));
  requiresPasswordBox_ = new QCheckBox(QStringLiteral("Proxy server requires password"), entry);
  named(requiresPasswordBox_, "proxyServerRequiresPassword",
        QStringLiteral("The proxy asks for a user name and password"));
  connect(requiresPasswordBox_, &QCheckBox::toggled, this, [this] { applyColors(); });
  form->addRow(serverLabel_, serverField_);
  form->addRow(portLabel_, portField_);
  form->addRow(requiresPasswordBox_);
  form->addRow(usernameLabel_, usernameField_);
  form->addRow(passwordLabel_, passwordField_);
  errorLabel_ = new QLabel(entry);
  // A message is shown letter for letter, so text that looks like markup is not interpreted.
  errorLabel_->setTextFormat(Qt::PlainText);
  errorLabel_->setStyleSheet(QStringLiteral("color: #d0021b"));
  named(errorLabel_, "errorFieldValue");
  form->addRow(errorLabel_);
  okButton_ = new HLVRoundedButton(entry);
  okButton_->setText(QStringLiteral("OK"));
  named(okButton_, "okAction", QStringLiteral("Save the proxy settings"));
  connect(okButton_, &QPushButton::clicked, this, [this] { okAction(); });
  form->addRow(okButton_);

  // The keyboard follows the rows as they are shown.
  setTabOrder(serverField_, portField_);
  setTabOrder(portField_, requiresPasswordBox_);
  setTabOrder(requiresPasswordBox_, usernameField_);
  setTabOrder(usernameField_, passwordField_);
  setTabOrder(passwordField_, okButton_);

  // The divider stays where it is.
  splitView_->setChildrenCollapsible(false);
  // Handle 0 lies before the first pane and is always hidden. Handle 1 is the one between the
  // choices and the entry form.
  splitView_->handle(1)->setEnabled(false);
  connect(splitView_, &QSplitter::splitterMoved, this, [this] {
    splitView_->setSizes({kDividerPosition, splitView_->height() - kDividerPosition});
  });
}

int HLVProxySettingsViewController::dividerPosition() const {
  // value(0) answers 0 on an empty list, where an index would be out of range.
  return splitView_->sizes().value(0);
}

void HLVProxySettingsViewController::drainWorkerForTests() {
  // Waits for the worker's part only. The jobs finish by posting to the main queue, and those
  // posts still have to run before the widgets show a result.
  worker_->drain();
}

void HLVProxySettingsViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Showing and hiding both count up, so a save can tell whether the window is still in the same
  // appearance. With 1 at the time of OK, hiding gives 2 and showing again gives 3; the save then
  // sees 3 instead of 1 and reloads rather than closing.
  ++showing_;
  supersedeRead();
  if (!loaded_) {
    // Set once and never cleared, so the first-time step runs for the first showing of this window
    // object and not again.
    loaded_ = true;
    viewDidLoad();
  }
  viewWillAppear();
}

void HLVProxySettingsViewController::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Ends this appearance: a save still running will not close a window shown again later, and a
  // password still being read is not put into a hidden field.
  ++showing_;
  supersedeRead();
}

void HLVProxySettingsViewController::viewDidLoad() {
  // Until this write has run, loading finds no choice and shows no proxy all the same.
  worker_->async([] {
    auto& prefs = HLVUserPrefManager::shared();
    // Only a record that holds no choice gets the default. An existing choice stays, and without a
    // record nothing is created. The queue is serial and this is its first job, so it cannot
    // overwrite a save made afterwards in this window.
    if (auto record = prefs.getPreferences(); record && !record->proxySettings)
      prefs.setProxySettings(prefs::TextDict{{PS::typeOfProxy, PS::noProxy}});
  });
}

void HLVProxySettingsViewController::viewWillAppear() {
  // A message from an earlier showing no longer fits the fields that are about to be loaded.
  setError({});
  // A save still under way loads what it stored when it ends.
  if (!saving_)
    loadProxySettings();
}

void HLVProxySettingsViewController::loadProxySettings() {
  // The record without its secrets: reading it never waits on the secret store.
  const auto record = HLVUserPrefManager::shared().getPreferences();
  const auto settings = record ? record->proxySettings : std::nullopt;
  // No record, no settings and no type all end as an empty text. That, like an unknown type, takes
  // the last branch, which redraws the type the window already has.
  const std::string type = settings ? valueOr(*settings, PS::typeOfProxy) : std::string();
  if (type == PS::noProxy) {
    updateUIBasedOnProxySelection(ProxyType::noProxy);
  } else if (type == PS::autoProxy || type == PS::manualProxy) {
    // The fields are filled after the switch of type, never before, because the switch clears
    // them.
    updateUIBasedOnProxySelection(type == PS::autoProxy ? ProxyType::autoProxy
                                                        : ProxyType::manualProxy);
    updateTextFieldvalues(*settings);
  } else {
    updateUIBasedOnProxySelection(selectedProxyType_);
  }
}

// Makes the whole window fit one type. The fields are cleared even when the type stays the same,
// so a caller with values to show sets them afterwards.
void HLVProxySettingsViewController::updateUIBasedOnProxySelection(ProxyType type) {
  selectedProxyType_ = type;
  QRadioButton* on = type == ProxyType::noProxy     ? noProxyRadioBtn_
                     : type == ProxyType::autoProxy ? autoProxyRadioBtn_
                                                    : manualProxyRadioBtn_;
  {
    // Without this the button would report itself as chosen and start proxySelectionAction()
    // again, which for the system's proxy means a second lookup. The button that goes off may
    // still signal, but its handler ignores that.
    const QSignalBlocker quiet(on);
    on->setChecked(true);
  }
  clearTextFieldValues();
  // Typing is possible for the manual proxy only. For the system's proxy the fields show the
  // address that was found but cannot be changed.
  shouldBlockUI_ = type != ProxyType::manualProxy;
  for (QWidget* w : std::initializer_list<QWidget*>{serverField_, portField_, usernameField_,
                                                    passwordField_, requiresPasswordBox_}) {
    w->setEnabled(!shouldBlockUI_);
  }
  // Needed once more although clearing the fields has coloured the labels too: that happened with
  // the old value of shouldBlockUI_.
  applyColors();
}

// Colours the labels and leaves the fields alone. With a manual proxy and the password box off,
// the user name and password labels look disabled while their fields still accept text.
void HLVProxySettingsViewController::applyColors() {
  const QColor enabled = palette().color(QPalette::Active, QPalette::WindowText);
  const QColor disabled = palette().color(QPalette::Disabled, QPalette::WindowText);
  serverPortLabelColor_ = shouldBlockUI_ ? disabled : enabled;
  usernamePasswordLabelColor_ =
      !shouldBlockUI_ && proxyServerRequiresPassword() ? enabled : disabled;
  for (auto [label, color] : {std::pair{serverLabel_, serverPortLabelColor_},
                              std::pair{portLabel_, serverPortLabelColor_},
                              std::pair{usernameLabel_, usernamePasswordLabelColor_},
                              std::pair{passwordLabel_, usernamePasswordLabelColor_}}) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
  }
}

void HLVProxySettingsViewController::clearTextFieldValues() {
  // Done first, so that a password still being read cannot refill the field after it was emptied.
  // Clearing from code does not send textEdited, so the connection made in build() would not do
  // this.
  supersedeRead();
  serverField_->clear();
  portField_->clear();
  usernameField_->clear();
  passwordField_->clear();
  setProxyServerRequiresPassword(false);
}

// Expects fields that were just cleared: when no password is required it returns early and leaves
// the user name, the password and the box untouched.
void HLVProxySettingsViewController::updateTextFieldvalues(const prefs::TextDict& settings) {
  serverField_->setText(QString::fromStdString(valueOr(settings, PS::proxyAddress)));
  portField_->setText(QString::fromStdString(valueOr(settings, PS::proxyPort)));
  const auto auth = settings.find(PS::proxyAuthEnable);
  // The flag counts as set when it consists of digits and at least one is not 0. "1" and "01" ask
  // for a password; "0", "00", an empty text and "yes" do not.
  if (auth == settings.end() || auth->second.empty() ||
      auth->second.find_first_not_of("0123456789") != std::string::npos ||
      auth->second.find_first_not_of('0') == std::string::npos) {
    return;
  }
  setProxyServerRequiresPassword(true);
  const std::string user = valueOr(settings, PS::proxyUsername);
  usernameField_->setText(QString::fromStdString(user));
  // What the dictionary carries shows until the secret store answers.
  const auto carried = settings.find(PS::proxyPassword);
  passwordField_->setText(carried == settings.end() ? QString()
                                                    : QString::fromStdString(carried->second));
  // Moves to a new epoch and then marks that epoch as awaited. If epoch_ was 4, the read carries 5
  // and readEpoch_ holds 5. When the user types meanwhile, epoch_ becomes 6 and readEpoch_ is
  // emptied, so the answer for 5 is dropped.
  supersedeRead();
  readEpoch_ = epoch_;
  // supersedeRead() has just updated the button with no read pending, so it is updated again now
  // that one is.
  updateOkButton();
  // Address, port and user together name the password. okAction() stores it under the same three,
  // so this must be built from the same values to find it again.
  const ProxySettings::Key key{valueOr(settings, PS::proxyAddress),
                               valueOr(settings, PS::proxyPort), user};
  QPointer<HLVProxySettingsViewController> self(this);
  // The job gets copies, since this method and its dictionary are gone by the time it runs. The
  // window is captured weakly and tested only on the main queue.
  worker_->async([self, key, epoch = epoch_, carried = carried != settings.end()] {
    // Stays unset when the store has no answer and the dictionary already carried a password. The
    // field then keeps the text it shows.
    std::optional<std::string> password;
    if (auto stored = ProxySettings::passwords().get(key);
        stored.status == ProxySettings::Status::Ok) {
      password = std::move(stored.password);
    } else if (!carried) {
      // Settings saved before the secret store was used may still carry the password.
      if (const auto withSecrets = HLVUserPrefManager::shared().proxySettings())
        password = valueOr(*withSecrets, PS::proxyPassword);
    }
    // Back to the main queue, because widgets may not be touched from the worker.
    platform::dispatch::MainQueue::shared().async([self, epoch, password = std::move(password)] {
      // An emptied readEpoch_ also differs from any number, so this drops answers that were
      // superseded as well as those replaced by a newer read.
      if (!self || self->readEpoch_ != epoch)
        return;
      // The read is over even when it found nothing, otherwise OK would stay disabled.
      self->readEpoch_.reset();
      if (password)
        self->passwordField_->setText(QString::fromStdString(*password));
      self->updateOkButton();
    });
  });
}

// OK has to wait for the read: saving with the field still empty would count as "no password" and
// remove the stored one.
bool HLVProxySettingsViewController::passwordReadPending() const {
  return readEpoch_.has_value();
}

void HLVProxySettingsViewController::supersedeRead() {
  // The running job is not stopped; its answer just no longer matches. The count only goes up, so
  // a later read never shares a number with an old one.
  ++epoch_;
  readEpoch_.reset();
  updateOkButton();
}

// The button does not follow its two conditions by itself, so this must be called after each
// change to readEpoch_ or saving_. okAction() tests the same conditions again for callers that do
// not go through the button.
void HLVProxySettingsViewController::updateOkButton() {
  okButton_->setEnabled(!passwordReadPending() && !saving_);
}

// Runs after the button has changed its look but before selectedProxyType_ follows, so in here
// that member still names the former choice.
void HLVProxySettingsViewController::proxySelectionAction(int tag) {
  setError({});
  switch (tag) {
    case 0:
      updateUIBasedOnProxySelection(ProxyType::noProxy);
      break;
    case 2:
      updateUIBasedOnProxySelection(ProxyType::manualProxy);
      break;
    case 1: {
      // Three outcomes: no answer at all, an answer that says "no proxy", or one to show as the
      // system's proxy. A proxy that lacks a host or port comes back as an empty dictionary and is
      // shown with blank fields.
      const auto answer = getMACProxy();
      if (!answer) {
        // The radio button keeps showing what was chosen before.
        updateUIBasedOnProxySelection(selectedProxyType_);
        break;
      }
      if (valueOr(*answer, PS::typeOfProxy) == PS::noProxy) {
        showDisabledProxySettingsAlert();
        break;
      }
      updateUIBasedOnProxySelection(ProxyType::autoProxy);
      // The answer has an address and a port but no password flag, so this fills those two fields
      // and starts no password read.
      updateTextFieldvalues(*answer);
      break;
    }
    default:
      break;
  }
}

// Asks which proxy the system would use for one known host, as the answer can depend on the
// destination. Nothing is stored or shown here; proxySelectionAction() uses it for display and
// okAction() for saving.
std::optional<prefs::TextDict> HLVProxySettingsViewController::getMACProxy() const {
  const QString test = QString::fromStdString(HLVConstants::ProxySettings::google.text());
  QUrl url(test, QUrl::StrictMode);
  // A bare host name parses as a path and leaves the host empty. Putting a scheme in front turns
  // the same text into a usable address.
  if (url.host().isEmpty())
    url = QUrl(QStringLiteral("https://") + test, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty())
    return std::nullopt;
  const auto proxy = ProxySettings::systemProxyFor(url.host().toStdString());
  // Types other than Http and Https, including none, are reported as "no proxy".
  if (proxy.type != ProxySettings::Type::Http && proxy.type != ProxySettings::Type::Https)
    return prefs::TextDict{{PS::typeOfProxy, PS::noProxy}};
  // An empty dictionary, unlike nullopt, means that the lookup worked but gave no complete
  // address.
  if (proxy.host.empty() || !proxy.port)
    return prefs::TextDict{};
  return prefs::TextDict{{PS::typeOfProxy, PS::autoProxy},
                         {PS::proxyAddress, proxy.host},
                         {PS::proxyPort, std::to_string(*proxy.port)}};
}

// Until the alert is answered selectedProxyType_ keeps the former choice, although the button for
// the system's proxy looks chosen. The answer then switches the window to no proxy.
void HLVProxySettingsViewController::showDisabledProxySettingsAlert() {
  platform::ui::Alert alert;
  alert.messageText = HLVConstants::Alert::Title::halvane.text();
  alert.informativeText = HLVConstants::ProxySettings::internetProxyDisabled.text();
  alert.buttons = {HLVConstants::Alert::Button::ok.text()};
  alert.style = 2;
  QPointer<HLVProxySettingsViewController> self(this);
  platform::ui::Alerts::shared().showSheet(alert, window(), [self](int response) {
    if (response != platform::ui::Alerts::kFirstButton)
      return;
    // The switch is queued, so it runs apart from the alert's own callback. The window may be gone
    // by then, hence the weak pointer and the test.
    platform::dispatch::MainQueue::shared().async([self] {
      if (self)
        self->updateUIBasedOnProxySelection(ProxyType::noProxy);
    });
  });
}

// False means that nothing was queued: a read or save is under way, or a field was refused and its
// message is shown. True means that the save has been handed to the worker, not that it has ended.
bool HLVProxySettingsViewController::okAction() {
  if (passwordReadPending() || saving_)
    return false;
  // What the worker stores: the choice, and the password to keep (none: remove it).
  std::optional<prefs::TextDict> choice;
  std::optional<std::pair<ProxySettings::Key, std::string>> keep;
  bool passwordFirst = false;
  switch (selectedProxyType_) {
    case ProxyType::autoProxy:
      // Looked up again at the time of saving instead of being read from the fields, so a change
      // in the system since the choice was made is taken in.
      choice = getMACProxy();
      break;
    case ProxyType::manualProxy: {
      prefs::TextDict settings{{PS::typeOfProxy, PS::manualProxy}};
      const std::string server = serverFieldValue();
      // Server and port are checked in this order and the first problem ends the method. saving_
      // is not set yet at that point, so OK stays usable for another try.
      if (server.empty()) {
        setError(HLVConstants::ProxySettings::serverCantBeBlank.text());
        return false;
      }
      const std::string port = portFieldValue();
      if (!validPort(port)) {
        setError(HLVConstants::ProxySettings::portCantBeBlank.text());
        return false;
      }
      settings[PS::proxyAddress] = server;
      settings[PS::proxyPort] = port;
      const std::string user = usernameFieldValue();
      if (!user.empty()) {
        setError({});
        settings[PS::proxyUsername] = user;
      }
      // The user name is kept even when no password is required, so it may be stored beside a flag
      // that says no. The password is taken only together with the flag.
      const bool auth = proxyServerRequiresPassword();
      settings[PS::proxyAuthEnable] =
          auth ? PS::proxyServerRequiresPasswordYes : PS::proxyServerRequiresPasswordNo;
      const std::string password = passwordFieldValue();
      // A required password left empty does not reach keep, and an empty keep makes the worker
      // remove the stored password.
      if (auth && !password.empty()) {
        setError({});
        keep.emplace(ProxySettings::Key{server, port, user}, password);
      }
      choice = std::move(settings);
      // A password to keep goes into the store before the settings that need it. For the other
      // types the settings change first and the password is removed afterwards, so stored settings
      // do not lose their password while still in force.
      passwordFirst = true;
      break;
    }
    case ProxyType::noProxy:
      choice = prefs::TextDict{{PS::typeOfProxy, PS::noProxy}};
      break;
  }
  // Set before the job is queued. It refuses a second OK and makes a window shown again in the
  // meantime wait for this save instead of loading half-changed settings.
  saving_ = true;
  updateOkButton();
  QPointer<HLVProxySettingsViewController> self(this);
  // showing_ is copied now, so the end of the save can be compared with the appearance in which OK
  // was pressed.
  worker_->async([self, choice = std::move(choice), keep = std::move(keep), passwordFirst,
                  showing = showing_] {
    auto& passwords = ProxySettings::passwords();
    const auto storePassword = [&] {
      // The references stay valid because the lambda is called only within this job. Exactly one
      // of the two calls below runs it.
      logPasswordStore(keep ? passwords.set(keep->first, keep->second) : passwords.clear());
    };
    if (passwordFirst)
      storePassword();
    storeSettings(choice);
    if (!passwordFirst)
      storePassword();
    platform::dispatch::MainQueue::shared().async([self, showing] {
      if (!self)
        return;
      // Cleared before anything else, as closing or reloading may start work that looks at
      // saving_.
      self->saving_ = false;
      self->updateOkButton();
      // The same appearance closes. A window hidden in the meantime needs nothing, and one shown
      // again loads what was just stored.
      if (self->showing_ == showing)
        self->closeWindow();
      else if (self->isVisible())  // shown again meanwhile: it waited for this save
        self->loadProxySettings();
    });
  });
  return true;
}

void HLVProxySettingsViewController::closeWindow() {
  // window() is the top-level widget that holds this one, so when this widget is embedded the
  // whole surrounding window closes.
  if (QWidget* w = window())
    w->close();
}

// An empty text removes the message. The accessible description is kept in step, so a screen
// reader does not go on reading an old error.
void HLVProxySettingsViewController::setError(const std::string& text) {
  errorLabel_->setText(QString::fromStdString(text));
  errorLabel_->setAccessibleDescription(errorLabel_->text());
}

bool HLVProxySettingsViewController::proxyServerRequiresPassword() const {
  return requiresPasswordBox_->isChecked();
}
void HLVProxySettingsViewController::setProxyServerRequiresPassword(bool on) {
  requiresPasswordBox_->setChecked(on);
  // setChecked() signals only on a change. Calling this directly keeps the colours right when the
  // box already had the wanted state.
  applyColors();
}
std::string HLVProxySettingsViewController::serverFieldValue() const {
  // The text is given exactly as it stands in the field, untrimmed, and okAction() stores it that
  // way. The other getters below do the same.
  return serverField_->text().toStdString();
}
std::string HLVProxySettingsViewController::portFieldValue() const {
  return portField_->text().toStdString();
}
std::string HLVProxySettingsViewController::usernameFieldValue() const {
  return usernameField_->text().toStdString();
}
std::string HLVProxySettingsViewController::passwordFieldValue() const {
  return passwordField_->text().toStdString();
}
std::string HLVProxySettingsViewController::errorFieldValue() const {
  return errorLabel_->text().toStdString();
}
void HLVProxySettingsViewController::setServerFieldValue(const std::string& v) {
  serverField_->setText(QString::fromStdString(v));
}
void HLVProxySettingsViewController::setPortFieldValue(const std::string& v) {
  portField_->setText(QString::fromStdString(v));
}
void HLVProxySettingsViewController::setUsernameFieldValue(const std::string& v) {
  usernameField_->setText(QString::fromStdString(v));
}
void HLVProxySettingsViewController::setPasswordFieldValue(const std::string& v) {
  // Setting text from code does not count as an edit by the user, so the pending read has to be
  // superseded by hand. Otherwise its answer would replace the value given here.
  supersedeRead();
  passwordField_->setText(QString::fromStdString(v));
}

}  // namespace viewer
