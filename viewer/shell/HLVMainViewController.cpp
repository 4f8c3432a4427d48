/*
 * Builds the main window's content and steers it: the top bar, two notice banners, and the
 * containers for panes and strips. The constructor creates the widgets in their signed-out look;
 * viewDidLoad then registers with the module loader, settles the stored sign-in, asks for the
 * first pane and starts the observers. Clicks and popover answers end mostly in a request to the
 * loader for a pane, while the sign-in state is read from the stored preferences whenever it is
 * needed. Changes of look after sign-in, sign-out or a network change are queued on the main queue
 * and guarded by a QPointer, since the widget may be gone when they run.
 */
#include "viewer/shell/HLVMainViewController.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Paths.h"
#include "platform/ui/Outlets.h"
#include "platform/ui/OutsideText.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVRecord.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVBGView.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVColors.h"
#include "viewer/core/controls/HLVImageView.h"
#include "viewer/core/controls/HLVSearchField.h"
#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/core/controls/HLVSuiteAlerts.h"
#include "viewer/groups/HLVGroupScenes.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/shell/HLVModuleLoader.h"
#include "viewer/shell/HLVPaneWiring.h"
#include "viewer/webservice/HLVInstantAccessRecords.h"
#include "viewer/webservice/HLVWebManager.h"

namespace viewer {

using platform::ui::named;

namespace {

// Asks the manager again on each call and keeps no copy, so a value set through the manager just
// before is not missed here. The result is empty when there are no preferences, and callers must
// allow for that.
std::optional<UserPreferences> readPrefs() {
  return HLVUserPrefManager::shared().getPreferences();
}
// Missing preferences and a missing state both count as signed out.
bool loggedIn() {
  const auto p = readPrefs();
  return p && p->LoggedInState.value_or(false);
}
// An empty result compares unequal to any role name, so a user without a stored type never passes
// a test such as type == "Super Admin", but does pass type != "User".
std::optional<std::string> userType() {
  const auto p = readPrefs();
  return p ? p->UserType : std::nullopt;
}

// The bar's titles are drawn as on a dark bar in both appearances: the bar is the palette's
// top colour, a deep blue in the light appearance and near-black in the dark one.
QColor tabTitleColor() {
  return HLVColors::inAppearance(true, HLVColors::suiteTabTitleColor);
}

// Fetches the colour from the palette at each paint instead of storing it, so a repaint after a
// change of appearance uses the new colour.
class TopBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), HLVColors::suiteTopViewStartColor());
  }
};

// Characters (code points), so that a name is never cut inside one.
std::u32string codePoints(const std::string& s) {
  return QString::fromStdString(s).toStdU32String();
}

}  // namespace

// The sign-in object comes from its member initializer, so it already exists here. The wiring
// receives this view before buildViews has run, while the outlets are still null, so it must not
// use them during the call itself.
HLVMainViewController::HLVMainViewController(QWidget* parent) : QWidget(parent) {
  wireAccountSignIn(*accountSignIn_, *this);
  buildViews();
}

// The two observers capture a bare this, so they have to be removed before the object goes. The
// timer's callback holds a QPointer and would do no harm, but the timer would go on ticking for
// nothing.
HLVMainViewController::~HLVMainViewController() {
  removeObservers();
  if (timer_)
    platform::dispatch::Clock::shared().cancel(timer_);
}

// Runs once, from the constructor. The widgets get a Qt parent, which owns and deletes them, so
// the outlets are plain pointers that must not be deleted by hand. The order in which rows are
// added to the column is their order on screen: top bar, offline notice, trusted-device notice,
// main container, bottom container.
void HLVMainViewController::buildViews() {
  setObjectName("HLVMainViewController");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  topView = named(new TopBar(this), "topView", "Top bar");
  auto* bar = new QHBoxLayout(topView);
  alwaysOnRemoteAccessButton = named(new HLVButton(topView), "alwaysOnRemoteAccessButton",
                                     "Show the computers of the account");
  alwaysOnRemoteAccessButton->setText(
      QString::fromStdString(localizedString("ALWAYS_ON_REMOTE_ACCESS")));
  viewTypeDisclosureButton =
      named(new HLVButton(topView), "viewTypeDisclosureButton", "Choose which computers show");
  oneTimeAccessControlsView = named(new QWidget(topView), "oneTimeAccessControlsView", "");
  auto* oneTime = new QHBoxLayout(oneTimeAccessControlsView);
  provideOneTimeAccessView =
      named(new QWidget(oneTimeAccessControlsView), "provideOneTimeAccessView", "");
  connectOneTimeAccessView =
      named(new QWidget(oneTimeAccessControlsView), "connectOneTimeAccessView", "");
  provideOneTimeAccessButton =
      named(new HLVButton(provideOneTimeAccessView), "provideOneTimeAccessButton",
            "Let someone into this computer once");
  connectUsingOneTimeIDButton = named(new HLVButton(connectOneTimeAccessView),
                                      "connectUsingOneTimeIDButton", "Connect with a one-time ID");
  // Each tab's area is as large as its button, so that the bar gives the title its full
  // height and width.
  for (auto [area, tab] : {std::pair{provideOneTimeAccessView, provideOneTimeAccessButton},
                           std::pair{connectOneTimeAccessView, connectUsingOneTimeIDButton}}) {
    // Without a layout of its own the area would not pass on its button's size hint, and the outer
    // row could squeeze the title.
    auto* fit = new QHBoxLayout(area);
    fit->setContentsMargins(0, 0, 0, 0);
    fit->addWidget(tab);
  }
  oneTime->setContentsMargins(0, 0, 0, 0);
  oneTime->addWidget(provideOneTimeAccessView);
  oneTime->addWidget(connectOneTimeAccessView);
  // The tabs' titles are never cut; only the account's name gives way (it is elided).
  for (HLVButton* tab :
       {alwaysOnRemoteAccessButton, provideOneTimeAccessButton, connectUsingOneTimeIDButton})
    tab->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  alwaysOnArrowImageView = named(new QWidget(topView), "alwaysOnArrowImageView", "");
  provideOnTimeArrowImageView = named(new QWidget(topView), "provideOnTimeArrowImageView", "");
  connectOneTimeArrowImageView = named(new QWidget(topView), "connectOneTimeArrowImageView", "");
  searchField = named(new HLVSearchField(topView), "searchField", "Search the computers");
  addGroupButton = named(new HLVButton(topView), "addGroupButton", "Add a group");
  groupCollapseExpandButton =
      named(new HLVButton(topView), "groupCollapseExpandButton", "Expand or collapse all groups");
  groupCollapseExpandLineView = named(new QWidget(topView), "groupCollapseExpandLineView", "");
  helpButton = named(new HLVButton(topView), "helpButton", "Open the help pages");
  profileImageView = named(new HLVImageView(topView), "profileImageView", "Signed-in user");
  profileButton = named(new HLVButton(topView), "profileButton", "Signed-in user's menu");
  // Glyphs stand in for the bar's images, so that each button shows what it does.
  addGroupButton->setText(QStringLiteral("+"));
  addGroupButton->setToolTip(addGroupButton->accessibleDescription());
  groupCollapseExpandButton->setText(QStringLiteral("\u229E"));  // expand all, as the tag says
  helpButton->setText(QStringLiteral("?"));
  helpButton->setToolTip(helpButton->accessibleDescription());
  for (HLVButton* glyph : {addGroupButton, groupCollapseExpandButton, helpButton})
    glyph->setTitleColor(tabTitleColor());
  // A glyph button is as wide as its glyph, not as a text button (80 pixels and more), so
  // that the bar's width goes to the tabs' titles.
  for (HLVButton* glyph :
       {viewTypeDisclosureButton, addGroupButton, groupCollapseExpandButton, helpButton}) {
    const QFontMetrics metrics(glyph->getFont());
    // The width is the larger of the line height and the width of the expand glyph, plus 12. With
    // a line height of 16 and a glyph 13 wide, that is 16 + 12 = 28 pixels. Measuring one fixed
    // glyph gives buttons with the same font the same width, whatever text they show.
    glyph->setFixedWidth(std::max(metrics.height(), metrics.horizontalAdvance(QChar(0x229E))) + 12);
  }
  // The account's name gives way first, elided, down to a few letters.
  profileButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  // The floor is the width of four letters and an ellipsis in the button's own font plus 16, so 50
  // pixels of text give a minimum of 66.
  profileButton->setMinimumWidth(QFontMetrics(profileButton->getFont())
                                     .horizontalAdvance(QStringLiteral("Mmmm\u2026")) +
                                 16);
  searchField->setMinimumWidth(160);
  for (QWidget* w : std::initializer_list<QWidget*>{
           alwaysOnRemoteAccessButton, viewTypeDisclosureButton, oneTimeAccessControlsView,
           searchField, addGroupButton, groupCollapseExpandButton, groupCollapseExpandLineView,
           helpButton, profileImageView, profileButton})
    bar->addWidget(w);
  // The signed-out look that follows uses the bar's buttons, arrow line and search field without
  // null checks, so it can be applied only after they have all been created.
  column->addWidget(topView);
  // Until a sign-in the bar offers only what a signed-out user can use.
  applySignedOutLook();

  internetInfoLabelView = named(new QWidget(this), "internetInfoLabelView", "Offline notice");
  auto* offline = new QHBoxLayout(internetInfoLabelView);
  internetInfoLabel = named(new QLabel(internetInfoLabelView), "internetInfoLabel", "");
  internetInfoLabel->setTextFormat(Qt::PlainText);
  offline->addWidget(internetInfoLabel);
  internetInfoLabelView->hide();
  column->addWidget(internetInfoLabelView);

  deviceTrustedInfo = named(new HLVBGView(this), "deviceTrustedInfo", "Trusted device notice");
  auto* trusted = new QHBoxLayout(deviceTrustedInfo);
  trustedDevicesButton =
      named(new HLVButton(deviceTrustedInfo), "trustedDevicesButton", "About trusted devices");
  trusted->addWidget(trustedDevicesButton);
  deviceTrustedInfo->hide();
  column->addWidget(deviceTrustedInfo);

  mainContainerView = named(new QWidget(this), "mainContainerView", "");
  // The stretch of 1 gives this container the height left over by the other rows. The bottom
  // container starts at a fixed height of 0 and takes room only once setBottomContainerHeight is
  // called.
  column->addWidget(mainContainerView, 1);
  bottomContainerView = named(new QWidget(this), "bottomContainerView", "");
  bottomContainerView->setFixedHeight(0);
  column->addWidget(bottomContainerView);

  // Passing this as the context object makes Qt drop these connections when the view is destroyed.
  // The lambdas call the methods at click time, so an override of a virtual action in a subclass
  // is honoured.
  QObject::connect(alwaysOnRemoteAccessButton, &QPushButton::clicked, this,
                   [this] { alwaysOnRemoteAccessAction(); });
  QObject::connect(provideOneTimeAccessButton, &QPushButton::clicked, this,
                   [this] { provideOneTimeAccessAction(); });
  QObject::connect(connectUsingOneTimeIDButton, &QPushButton::clicked, this,
                   [this] { connectUsingOneTimeIDAction(); });
  QObject::connect(groupCollapseExpandButton, &QPushButton::clicked, this,
                   [this] { collapseExpandGroup(); });
  QObject::connect(helpButton, &QPushButton::clicked, this, [this] { helpAction(); });
  QObject::connect(profileButton, &QPushButton::clicked, this, [this] { profileButtonAction(); });
  QObject::connect(viewTypeDisclosureButton, &QPushButton::clicked, this,
                   [this] { alwaysOnRemoteAccessDisclosureAction(); });
  QObject::connect(addGroupButton, &QPushButton::clicked, this, [this] { addGroup(); });
  QObject::connect(trustedDevicesButton, &QPushButton::clicked, this,
                   [this] { trustedDeviceAction(); });
}

void HLVMainViewController::viewDidLoad() {
  auto& loader = HLVModuleLoader::shared();
  // Set before any pane is requested below, so that the loader already knows this view when it has
  // to place one.
  loader.mainViewController = this;
  if (!HLVNetworkManager::isReachable())
    showNetworkInfoView(false);

  auto& pm = HLVUserPrefManager::shared();
  const std::string marker =
      platform::Paths::resolve(HLVConstants::MainwindowConstants::viewerInstallTextFilePath);
  std::error_code ec;
  // The marker file triggers a one-time settling of the stored sign-in. The error_code forms are
  // used so that a file system failure is reported through ec and does not throw.
  if (std::filesystem::exists(marker, ec)) {
    if (!std::filesystem::remove(marker, ec)) {
      HLVLogger::log("Error in removing file at " + marker + " with " + ec.message());
    } else {
      // Missing values are written back as defaults: 0 for autoInstall and 1 for RememberMe. With
      // neither stored, neither branch below runs and the sign-in is kept. With autoInstall 1 the
      // sign-in is also kept, whatever RememberMe says, and the flag is used up by setting it to
      // 0. With autoInstall 0 and RememberMe 0 the user is signed out and the list of signed-in
      // users emptied.
      const auto autoInstall = pm.autoInstall().value_or(0);
      pm.setAutoInstall(autoInstall);
      const auto p = pm.getPreferences();
      const auto remember = p && p->RememberMe ? *p->RememberMe : 1;
      pm.setRememberMe(remember);
      if (autoInstall == 1) {
        HLVLogger::log("Auto Installation");
        pm.setAutoInstall(0);
      } else if (remember == 0) {
        HLVLogger::log("Override Installtion");
        pm.setIsUserLoggedIn(false);
        pm.setLoggedInUsers(std::vector<std::string>{});
      }
    }
  }

  // Read again because the marker step above may just have changed the stored state.
  const auto first = pm.getPreferences();
  const bool signedIn = first && first->LoggedInState.value_or(false);
  const auto second = pm.getPreferences();
  const bool remembered = !second || !second->RememberMe || *second->RememberMe == 1;
  // A stored sign-in is resumed only if it is also remembered, and a missing RememberMe counts as
  // remembered. LoggedInState true with RememberMe 0 therefore leads to the login pane, and the
  // stored state is cleared to match.
  if (signedIn && remembered) {
    // Set before the host list is requested, so that the flag is already in place while that pane
    // loads.
    loader.shouldAutoLogin = true;
    showProfile();
    loader.loadViewController(HLVController::hostList);
  } else {
    loader.loadViewController(HLVController::login);
    pm.setIsUserLoggedIn(false);
  }
  // Comes after the branch above because it shows or hides the profile by the stored sign-in
  // state, which the login branch has just cleared.
  setupViews();
  if (auto* network = HLVNetworkManager::shared())
    network->startNotifier();
  // Both handlers use this directly and depend on removeObservers, which the destructor calls. The
  // ids are kept for that purpose, with 0 meaning that nothing is registered.
  networkObserver_ = platform::notify::LocalCenter::shared().addObserver(
      HLVNotificationNames::internetStatusChange,
      [this](const platform::notify::Notification& n) { monitorNetwork(n.objectValue); });
  sessionObserver_ = platform::notify::DistributedCenter::shared().addObserver(
      HLVNotificationNames::userSessionState,
      [this](const platform::notify::Notification& n) { userSessionState(n.userInfo); });
}

void HLVMainViewController::viewDidAppear() {
  // Until this view sits inside its window, window() would return the view itself, so the window
  // is recorded when the view appears and not while it loads.
  HLVModuleLoader::shared().mainWindow = window();
}

// Each id goes back to the centre that issued it: the network one to the local centre, the session
// one to the distributed centre. Zeroing both afterwards makes a second call harmless.
void HLVMainViewController::removeObservers() {
  if (networkObserver_)
    platform::notify::LocalCenter::shared().removeObserver(networkObserver_);
  if (sessionObserver_)
    platform::notify::DistributedCenter::shared().removeObserver(sessionObserver_);
  networkObserver_ = sessionObserver_ = 0;
}

// Brings the profile widgets in line with the stored sign-in and sets the group button to its
// collapsed state, tag 0, whose tooltip offers to expand.
void HLVMainViewController::setupViews() {
  oneTimeAccessControlsView->hide();
  const bool signedIn = loggedIn();
  profileButton->setVisible(signedIn);
  profileImageView->setVisible(signedIn);
  for (HLVButton* b : {profileButton, alwaysOnRemoteAccessButton, provideOneTimeAccessButton,
                       connectUsingOneTimeIDButton})
    b->setTitleColor(tabTitleColor());
  groupCollapseExpandButton->setProperty("tag", 0);
  groupCollapseExpandButton->setToolTip(QString::fromStdString(localizedString("EXPAND_ALL")));
}

void HLVMainViewController::showProfile() {
  profileButton->show();
  profileImageView->show();
  const auto p = readPrefs();
  const std::string name = p && p->LoggedInUsername ? *p->LoggedInUsername : std::string();
  // The length is counted in code points, and shortening starts only above 50. A name of 50
  // characters is shown whole, while one of 51 becomes its first 47 plus an ellipsis, 48 in all.
  // The tooltip carries the full name in either case.
  const auto chars = codePoints(name);
  QString title = QString::fromStdString(name);
  if (chars.size() > kMaxShownNameLength)
    title = QString::fromStdU32String(chars.substr(0, 47)) + QChar(0x2026);
  profileButton->setText(title);
  platform::ui::setPlainToolTip(profileButton, QString::fromStdString(name));
  profileButton->setTitleColor(tabTitleColor());
}

// The sign-in is checked at the time of the call; the widgets change later, when the main queue
// runs the block. Code that follows a call must not expect the new look to be there yet.
void HLVMainViewController::updateViewsForLogin() {
  if (!loggedIn())
    return;
  QPointer<HLVMainViewController> self(this);
  platform::dispatch::MainQueue::shared().async([self] {
    if (!self)
      return;
    if (!HLVNetworkManager::isReachable())
      self->showNetworkInfoView(false);
    self->showProfile();
    const auto type = userType();
    const bool admin = type == "Super Admin" || type == "Admin Sub User";
    if (admin)
      self->addGroupButton->show();
    self->viewTypeDisclosureButton->show();
    self->searchField->show();
    // An absent type passes this test too, so the expand button is hidden only from plain users.
    // The line beside it is for the two administrator roles.
    if (type != "User") {
      self->groupCollapseExpandButton->show();
      if (admin)
        self->groupCollapseExpandLineView->show();
      self->groupCollapseExpandLineViewLeftConstraint = admin ? 48 : 10;
    }
    // The host list may not exist yet. The search field then gets a null delegate and no Return
    // connection, and the steps that need the pane are skipped.
    auto hostList = HLVModuleLoader::shared().hostList;
    self->searchField->setSearchDelegate(hostList.data());
    // Each sign-in makes a new connection, so the previous one is dropped first; otherwise one
    // press of Return would run the search several times.
    QObject::disconnect(self->searchAction_);
    if (hostList) {
      HLVHostListViewController* pane = hostList.data();
      // The pane is the context object, so the connection ends with the pane and the captured
      // pointer is not used after its deletion.
      self->searchAction_ = QObject::connect(self->searchField, &QLineEdit::returnPressed, pane,
                                             [pane] { pane->searchDidEnter(); });
      hostList->setViewType(HLVConstants::HostList::ViewType::groups);
    }
    // Showing the container and then hiding its first half leaves only the tab for connecting with
    // a one-time ID in view.
    self->oneTimeAccessControlsView->show();
    self->provideOneTimeAccessView->hide();
    if (hostList)
      hostList->registerForNotifications();
  });
}

// The widget changes wait for the main queue, as at sign-in, so a sign-in update and a sign-out
// update queued one after the other keep their order.
void HLVMainViewController::updateViewsForLogout() {
  QPointer<HLVMainViewController> self(this);
  platform::dispatch::MainQueue::shared().async([self] {
    if (!self)
      return;
    self->applySignedOutLook();
    HLVStatusBarWindowController::shared().changeMenuIcon();
  });
}

void HLVMainViewController::applySignedOutLook() {
  for (QWidget* w : std::initializer_list<QWidget*>{
           profileButton, profileImageView, viewTypeDisclosureButton, addGroupButton,
           groupCollapseExpandButton, groupCollapseExpandLineView, searchField})
    w->hide();
  // Delegate and Return connection are removed together, so that the hidden search field keeps no
  // link to a host list from the ended sign-in.
  searchField->setSearchDelegate(nullptr);
  QObject::disconnect(searchAction_);
  alwaysOnRemoteAccessButton->setText(
      QString::fromStdString(localizedString("ALWAYS_ON_REMOTE_ACCESS")));
  alwaysOnRemoteAccessButton->setTitleColor(tabTitleColor());
  // This also runs during construction, where the virtual call reaches this class's own version
  // and not an override in a subclass.
  changeGroupCollapseStatus(0);
  oneTimeAccessControlsView->hide();
}

// Without a set ConfiguredState the sign-out happens at once and the personal key settings are
// left alone. Otherwise a sheet asks first, and the method returns before the answer is known.
void HLVMainViewController::logout() {
  HLVLogger::log("Logout");
  const auto p = readPrefs();
  if (!(p && p->ConfiguredState.value_or(false))) {
    HLVModuleLoader::shared().logoutOfApplication();
    return;
  }
  HLVSuiteAlerts::showAlertAsSheet(
      window(), localizedString("HALVANE"), localizedString("LOG_OUT_WARNING_MSG"), 0,
      {localizedString("YES_BUTTON_TITLE"), localizedString("NO_BUTTON_TITLE")}, [](int response) {
        // Any response other than 1000 leaves the sign-in and the key as they were. The handler
        // captures nothing from this view, so it does not depend on the view still existing when
        // the answer comes.
        if (response != 1000)
          return;
        HLVModuleLoader::shared().logoutOfApplication();
        // This computer's personal key is forgotten with the sign-in.
        auto& pm = HLVUserPrefManager::shared();
        // The key, its confirmation and the flag that says a key is set are reset together, so
        // that the stored settings do not contradict each other.
        pm.setHostKey(std::string());
        pm.setConfirmHostKey(std::string());
        pm.setIsPersonalKeySet(false);
      });
}

// At most one popover is tracked at a time: one that is still open is closed before the next is
// made. If the storyboard yields no controller, nothing is shown and the popover pointer stays
// null.
void HLVMainViewController::showPopover(HLVPopOver::PopOverType type, QWidget* button) {
  if (popover)
    closePopover();
  auto controller = HLVStoryboards::popOverSB().instantiate<HLVPopOverViewController>(
      HLVPopOverViewController::kIdentifier);
  if (!controller)
    return;
  controller->setPopDelegate(this);
  controller->setTypeOfPopover(type);
  // A pop-up window of its own, so that a click anywhere else closes it; owned by this view.
  popover = new HLVPopover(this);
  // A popover closed by a click elsewhere deletes itself, and the QPointer then turns null on its
  // own, so the next call does not meet a dangling pointer.
  popover->setAttribute(Qt::WA_DeleteOnClose);
  // release() ends this function's ownership of the controller; from here on the popover holds it.
  popover->setContentViewController(controller.release());
  popover->showRelativeTo(button);
}

void HLVMainViewController::profileButtonAction() {
  showPopover(HLVPopOver::PopOverType::logout, profileButton);
}

void HLVMainViewController::alwaysOnRemoteAccessDisclosureAction() {
  showPopover(HLVPopOver::PopOverType::list, viewTypeDisclosureButton);
}

void HLVMainViewController::actionSelected(HLVPopOver::popOverAction action) {
  switch (action) {
    case HLVPopOver::popOverAction::sendErrorReport:
      sendErrorReportAction();
      break;
    case HLVPopOver::popOverAction::logout:
      logout();
      break;
  }
}

void HLVMainViewController::computerlistSelectionChanged(const std::string& title) {
  viewTypeChange(title);
}

void HLVMainViewController::closePopover() {
  // hide() does not set off delete-on-close, which is why deleteLater is called as well. Clearing
  // the pointer at once lets showPopover open a new popover before the old one is really deleted.
  if (popover) {
    // Called from inside the popover's own table: hide now, delete later.
    popover->hide();
    popover->deleteLater();
    popover = nullptr;
  }
  // Runs even when no popover was open, so closing also takes the keyboard focus away from
  // whichever widget in the window had it.
  if (QWidget* focused = window()->focusWidget())
    focused->clearFocus();
}

void HLVMainViewController::halvaneTitleAction() {
  alwaysOnRemoteAccessAction();
}

void HLVMainViewController::alwaysOnRemoteAccessAction() {
  HLVModuleLoader::shared().loadViewController(loggedIn() ? HLVController::hostList
                                                          : HLVController::login);
}

// The title both labels the tab and selects the filter. The two "All Computers" titles restore the
// standard label; another one, such as "Online", becomes "Online" followed by the localized word
// for computers. The filter is applied before the pane is requested, and without a host list
// nothing changes.
void HLVMainViewController::viewTypeChange(const std::string& title) {
  auto& loader = HLVModuleLoader::shared();
  if (!loader.hostList)
    return;
  if (title == "All Computers / Groups" || title == "All Computers")
    alwaysOnRemoteAccessButton->setText(
        QString::fromStdString(localizedString("ALWAYS_ON_REMOTE_ACCESS")));
  else
    alwaysOnRemoteAccessButton->setText(
        QString::fromStdString(title + " " + localizedString("COMPUTERS")));
  alwaysOnRemoteAccessButton->setTitleColor(tabTitleColor());
  loader.hostList->viewTypeChanged(title);
  loader.loadViewController(HLVController::hostList);
}

void HLVMainViewController::provideOneTimeAccessAction() {
  HLVModuleLoader::shared().loadViewController(HLVController::provideOneTimeAccess);
}

void HLVMainViewController::connectUsingOneTimeIDAction() {
  HLVModuleLoader::shared().loadViewController(HLVController::connectUsingOneTimeID);
}

void HLVMainViewController::settingsAction() {
  auto& loader = HLVModuleLoader::shared();
  // The host list controller is created first if there is none, so that it exists by the time the
  // preferences pane loads.
  if (!loader.hostList)
    loader.setHostlistController();
  loader.loadViewController(HLVController::preferences);
}

void HLVMainViewController::sendErrorReportAction() {
  HLVModuleLoader::shared().loadViewController(HLVController::sendErrorReport);
}

void HLVMainViewController::helpAction() {
  HLVWebManager::openHalvaneHelp();
}

void HLVMainViewController::onlineHelpAction() {
  HLVWebManager::openHalvaneHelp();
}

void HLVMainViewController::trustedDeviceAction() {
  HLVWebManager::openTrustedDeviceInfo();
}

void HLVMainViewController::addGroup() {
  groups::showGroupWindow(
      HLVStoryboards::addusersBoardSB().instantiateInitialController().release(), this);
}

bool HLVMainViewController::groupsOffered() {
  const auto type = userType();
  return loggedIn() && (type == std::string("Super Admin") || type == std::string("Admin Sub User"));
}

void HLVMainViewController::editGroups() {
  // Checked here as well as by whoever offers the command, so a call from elsewhere does not open
  // the editor for a signed-out user or another role.
  if (!groupsOffered())
    return;
  groups::showGroupWindow(
      HLVStoryboards::addusersBoardSB().instantiateController("HLVCreateGroupViewController")
          .release(),
      this);
}

void HLVMainViewController::enableArrow(SelectionType type) {
  alwaysOnArrowImageView->setVisible(type == SelectionType::alwaysOnRemoteAccess);
  provideOnTimeArrowImageView->setVisible(type == SelectionType::provideOneTimeAccess);
  connectOneTimeArrowImageView->setVisible(type == SelectionType::connectUsingOneTimeID);
  // The disclosure button is touched only when the always-on tab is selected; for the other tabs
  // its visibility stays as it was.
  if (type == SelectionType::alwaysOnRemoteAccess)
    viewTypeDisclosureButton->setVisible(loggedIn());
}

// The button's tag holds the current state, and the new one is its opposite. From tag 0 the status
// is 1: the button is switched to its collapse look and the list is told to expand. The next click
// finds tag 1 and sends 0. The host list pane is requested first, so the effect can be seen.
void HLVMainViewController::collapseExpandGroup() {
  HLVModuleLoader::shared().loadViewController(HLVController::hostList);
  const int status = groupCollapseExpandButton->property("tag").toInt() != 0 ? 0 : 1;
  changeGroupCollapseStatus(status);
  if (auto hostList = HLVModuleLoader::shared().hostList)
    hostList->collapseOrExpandGroup(status);
}

// Only 1 means expanded; any other status is treated as collapsed. The tooltip, image name and
// glyph describe what the next click will do, so the expanded state shows the collapse sign. This
// changes the button alone; collapseExpandGroup is what tells the list.
void HLVMainViewController::changeGroupCollapseStatus(int status) {
  const bool expanded = status == 1;
  groupCollapseExpandButton->setProperty("tag", expanded ? 1 : 0);
  groupCollapseExpandButton->setToolTip(
      QString::fromStdString(localizedString(expanded ? "COLLAPSE_ALL" : "EXPAND_ALL")));
  groupCollapseExpandButton->setProperty("imageName", expanded ? "group_collapse" : "group_expand");
  groupCollapseExpandButton->setText(expanded ? QStringLiteral("\u229F")
                                              : QStringLiteral("\u229E"));
}

void HLVMainViewController::showDeviceTrustedInfo() {
  auto& clock = platform::dispatch::Clock::shared();
  // A timer still running is cancelled first, since two of them would both lower the same count
  // and close the banner too early.
  if (timer_)
    clock.cancel(timer_);
  QPointer<HLVMainViewController> self(this);
  timer_ = clock.schedule(std::chrono::seconds(1), true, [self] {
    if (self)
      self->updateTrustedInfo();
  });
  deviceTrustedInfo->show();
  trustedDevicesButton->setTitleColor(HLVColors::labelButtonColor());
}

void HLVMainViewController::updateTrustedInfo() {
  // The count starts at 10 and drops by one per second. Nine ticks return here with 9 down to 1
  // left, and the tenth reaches 0 and closes the banner.
  if (--timeoutCount_ > 0)
    return;
  closeTrsutedInfo();
}

void HLVMainViewController::hideTrustedBanner() {
  deviceTrustedInfo->hide();
  if (timer_)
    platform::dispatch::Clock::shared().cancel(timer_);
  // Zero marks that no timer is running, and the refilled count gives the next showing its full
  // ten ticks.
  timer_ = 0;
  timeoutCount_ = kTrustedInfoTicks;
}

// The timer is stopped and the banner hidden before the loader is told, so no further tick can
// start a second closing while the loader does its part.
void HLVMainViewController::closeTrsutedInfo() {
  hideTrustedBanner();
  HLVModuleLoader::shared().hideDeviceTrustedInfo();
}

// The argument is the state of the network, not of the notice: true hides the notice and false
// shows it.
void HLVMainViewController::showNetworkInfoView(bool status) {
  internetInfoLabel->setVisible(!status);
  internetInfoLabelView->setVisible(!status);
}

void HLVMainViewController::monitorNetwork(const platform::store::PropertyList& objectValue) {
  const auto value = objectValue.asBoolean();
  if (!value)
    return;
  const bool online = *value;
  HLVLogger::log(std::string("suite : handleNetworkChange vailable  ") +
                 (online ? "true" : "false"));
  auto& manager = HLVHostListManager::shared();
  if (online) {
    // What happens on return to the network depends on how far the sign-in had got. With the user
    // details already fetched, only the connection is started again; without them, the host list
    // runs its automatic sign-in. A signed-out user gets neither.
    if (loggedIn()) {
      if (isUserDetailsFetched.load())
        manager.initiateConnection();
      else if (auto hostList = HLVModuleLoader::shared().hostList)
        hostList->autoLogin();
    }
  } else {
    manager.isConnectionON = false;
    HLVLogger::log("ws closed---------");
  }
  QPointer<HLVMainViewController> self(this);
  // The banner is changed through the main queue because Qt widgets may be used only on the main
  // thread, and this handler does not rely on being called there.
  platform::dispatch::MainQueue::shared().async([self, online] {
    if (self)
      self->showNetworkInfoView(online);
  });
}

void HLVMainViewController::userSessionState(const platform::store::PropertyList& userInfo) {
  if (!userInfo.isDict())
    return;
  auto decoded = record::readPlist<HLVSessionState>(userInfo);
  // One key that cannot be decoded discards the whole message, so the stored session state is
  // never changed from a half-read record.
  if (!decoded.badKeys.empty()) {
    HLVLogger::log(
        "Dictionary:instance - Unable to parse dictionary to instance type HLVSessionState");
    return;
  }
  const auto& state = decoded.record;
  auto& pm = HLVUserPrefManager::shared();
  // A missing isSessionActive is stored as false, the same as a session that has ended.
  pm.setIsInstantAccessInSession(state.isSessionActive == true);
  const auto p = readPrefs();
  // Instant access is switched off only when all the conditions hold: the message asks for it, the
  // session is not active, access is enabled, the connection type is "Instant" and the negotiation
  // succeeded. Flags missing from the message fail their == true tests, so an incomplete message
  // leaves access as it is.
  if (state.disableinstantAccess == true && state.isSessionActive != true && p &&
      p->IsInstanstAccessEnabled.value_or(false) && p->ConnectionType == "Instant" &&
      state.NegotiationSuccess == true) {
    // Stored before the call below, so that the decision to start or stop is taken with the new
    // setting in place.
    pm.setEnableThroughInst(false);
    instantaccess::startOrStopInstantConnection();
  }
}

// The height is kept in a member next to the widget's own, so that bottomContainerHeight returns
// the requested value without depending on layout.
void HLVMainViewController::setBottomContainerHeight(int height) {
  bottomHeight_ = height;
  bottomContainerView->setFixedHeight(height);
}

// The counter goes up on each call, even if the hand cursor is already set, so it counts requests
// and not changes of cursor.
void HLVMainViewController::resetAlwaysOnCursorRects() {
  ++cursorResets_;
  cursorRectsOn_ = true;
  alwaysOnRemoteAccessButton->setCursor(Qt::PointingHandCursor);
}

void HLVMainViewController::discardAlwaysOnCursorRects() {
  cursorRectsOn_ = false;
  alwaysOnRemoteAccessButton->unsetCursor();
}

}  // namespace viewer
