/*
 * Lets this computer be offered for one connection: a container pane shows either the screen that
 * starts the offer or the one that shows its ID and key and ends it. Each screen runs its request
 * through the protocol class it inherits, and the callback finds the container by walking up the
 * parents and asks it to switch. A switch queues the removal of the old screen and then the
 * insertion of the new one on the main queue, while currentChild_ changes at once. Screens can go
 * away while a request runs, so callbacks hold a QPointer and check it.
 */
#include "viewer/instantaccess/HLVInstantAccessViewController.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/LocalCenter.h"
#include "platform/ui/Outlets.h"
#include "platform/ui/OutsideText.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVRoundedButton.h"
#include "viewer/core/controls/HLVSuiteAlerts.h"

namespace viewer {

using platform::ui::named;

namespace {

using platform::dispatch::MainQueue;

// The search starts at the parent, and a screen that was taken out of the container has none, so a
// late callback gets null here and must not switch anything.
HLVInstantAccessViewController* containerOf(QWidget* w) {
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto* c = dynamic_cast<HLVInstantAccessViewController*>(p))
      return c;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- enable screen

HLVEnableInstantAccessViewController::HLVEnableInstantAccessViewController(QWidget* parent)
    : QWidget(parent) {
  setObjectName("HLVEnableInstantAccessViewController");
  auto* column = new QVBoxLayout(this);
  auto* info = new QLabel(
      QStringLiteral("Let someone you trust connect to this computer once. Enable Now shows an "
                     "access ID and a key to read out to them."),
      this);
  info->setWordWrap(true);
  column->addWidget(info);
  enableNowButton = named(new HLVRoundedButton(this), "enableNowButton",
                          "Offer this computer with a one-time ID and key");
  enableNowButton->setText(QStringLiteral("Enable Now"));
  loadingIndicator = named(new QProgressBar(this), "loadingIndicator", "Busy");
  loadingIndicator->setRange(0, 0);
  loadingIndicator->setMaximumWidth(80);
  loadingIndicator->hide();
  column->addWidget(enableNowButton);
  column->addWidget(loadingIndicator);
  column->addStretch(1);
  QObject::connect(enableNowButton, &QPushButton::clicked, this, [this] { enableNowAction(); });
}

// The busy state is queued before the request starts, so even an immediate callback queues its
// reset behind it. On success the flag is set and the container switches; on failure this screen
// stays, with its button enabled again.
void HLVEnableInstantAccessViewController::enableNowAction() {
  HLVLogger::log("Enabling instant access");
  startLoadingIndicator();
  QPointer<HLVEnableInstantAccessViewController> self(this);
  enableInstantAccess([self](bool ok) {
    if (!self)
      return;
    self->stopLoadingIndicator();
    MainQueue::shared().async([self, ok] {
      // Checked a second time because the screen can be deleted between the callback and this
      // queued step.
      if (!self)
        return;
      if (!ok) {
        HLVSuiteAlerts::showAlert(kFailureMessage, kFailureInformative);
        return;
      }
      platform::notify::LocalCenter::shared().post(HLVNotificationNames::instantDetailsWindowOpen);
      HLVUserPrefManager::shared().setIsEnabledThroughtInstantAccess(true);
      // The new screen reads the ID and key in its constructor, so both have to be in the
      // preferences by now.
      if (auto* container = containerOf(self.data()))
        container->showDisableInstantAccess();
    });
  });
}

void HLVEnableInstantAccessViewController::startLoadingIndicator() {
  QPointer<HLVEnableInstantAccessViewController> self(this);
  MainQueue::shared().async([self] {
    if (!self)
      return;
    self->loadingIndicator->show();
    // The disabled button keeps a second click from starting another request meanwhile.
    self->enableNowButton->setEnabled(false);
  });
}

void HLVEnableInstantAccessViewController::stopLoadingIndicator() {
  QPointer<HLVEnableInstantAccessViewController> self(this);
  MainQueue::shared().async([self] {
    if (!self)
      return;
    self->loadingIndicator->hide();
    self->enableNowButton->setEnabled(true);
  });
}

// ---------------------------------------------------------------- disable screen

HLVDisableOneTimeAccessViewController::HLVDisableOneTimeAccessViewController(QWidget* parent)
    : QWidget(parent) {
  setObjectName("HLVDisableOneTimeAccessViewController");
  auto* column = new QVBoxLayout(this);
  // Each value sits in a tab-shaped frame: its caption on the tab, the value beside it.
  const auto framed = [this, column](const char* frameName, const QString& caption,
                                     const char* outlet) {
    auto* frame = new HLVInstantAccessCustomButton(this);
    named(frame, frameName, caption);
    frame->setFocusPolicy(Qt::NoFocus);
    frame->setMinimumHeight(56);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 4, 12, 4);
    row->addWidget(new QLabel(caption, frame), 1);
    auto* value = named(new QLabel(frame), outlet, "");
    row->addWidget(value, 1);
    column->addWidget(frame);
    return value;
  };
  accessIDLabel = framed("accessIDFrame", QStringLiteral("Your access ID"), "accessIDLabel");
  keyLabel = framed("keyFrame", QStringLiteral("Your key"), "keyLabel");
  for (QLabel* l : {accessIDLabel, keyLabel}) {
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont f = l->font();
    f.setPointSize(20);
    f.setBold(true);
    l->setFont(f);
  }
  disableNowButton =
      named(new HLVRoundedButton(this), "disableNowButton", "Stop offering this computer");
  disableNowButton->setText(QStringLiteral("Disable Now"));
  column->addWidget(disableNowButton);
  column->addStretch(1);
  QObject::connect(disableNowButton, &QPushButton::clicked, this, [this] { disableNowAction(); });
  // viewDidLoad
  const auto p = HLVUserPrefManager::shared().getPreferences();
  const QString id = QString::fromStdString(p ? p->InstantUsername.value_or("") : "");
  const QString key = QString::fromStdString(p ? p->InstantHostKey.value_or("") : "");
  platform::ui::setPlainText(accessIDLabel, id);
  accessIDLabel->setAccessibleDescription(id);
  platform::ui::setPlainText(keyLabel, key);
  keyLabel->setAccessibleDescription(key);
}

void HLVDisableOneTimeAccessViewController::disableNowAction() {
  HLVLogger::log("Disabling instant access");
  QPointer<HLVDisableOneTimeAccessViewController> self(this);
  disableInstantAccess([self] {
    // If the user has gone to another pane by now, neither the flag nor the screen is changed
    // here; showEvent picks the screen from the preferences when this pane is next shown.
    if (HLVShellServices::shared()->currentVisibleController() !=
        HLVController::provideOneTimeAccess)
      return;
    auto* container = self ? containerOf(self.data()) : nullptr;
    if (!container)
      return;
    HLVUserPrefManager::shared().setIsEnabledThroughtInstantAccess(false);
    container->showEnableInstantAccess();
  });
}

// ---------------------------------------------------------------- container

HLVInstantAccessViewController::HLVInstantAccessViewController(QWidget* parent) : QWidget(parent) {
  named(this, "HLVInstantAccessViewController");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(40, 20, 40, 20);
  headerContentLabel = named(new QLabel(this), "headerContentLabel", "Halvane");
  column->addWidget(headerContentLabel);
  contentView = new QWidget(this);
  named(contentView, "contentView", "");
  // place() later adds the screens through this layout, so it must exist before the first switch.
  auto* content = new QVBoxLayout(contentView);
  content->setContentsMargins(0, 0, 0, 0);
  column->addWidget(contentView, 1);
  setupViews();
}

void HLVInstantAccessViewController::setupViews() {
  // The name at 18 points with a raised, small "TM" after it.
  headerContentLabel->setTextFormat(Qt::RichText);
  headerContentLabel->setText(
      QStringLiteral("<span style=\"font-size:18pt\">Halvane</span>"
                     "<span style=\"font-size:10pt; vertical-align:super\">TM</span>"));
}

void HLVInstantAccessViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs at each showing, but the show methods return at once when their screen is already
  // current. Missing preferences count as not offered.
  const auto p = HLVUserPrefManager::shared().getPreferences();
  if (p && p->IsInstanstAccessEnabled.value_or(false))
    showDisableInstantAccess();
  else
    showEnableInstantAccess();
}

void HLVInstantAccessViewController::removeChildViewControllers() {
  QPointer<HLVInstantAccessViewController> self(this);
  MainQueue::shared().async([self] {
    if (!self)
      return;
    for (QWidget* child :
         self->contentView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      child->hide();
      // The switch may have been started by the child itself, so deletion waits for the event
      // loop. Detaching it right away keeps currentChildView() from counting the old screen beside
      // the new one.
      child->deleteLater();
      child->setParent(nullptr);
    }
  });
}

namespace {
template <class T>
void place(HLVInstantAccessViewController* container, std::unique_ptr<T> child) {
  QPointer<QWidget> content(container->contentView);
  // Queued after the removal, so the new screen survives it.
  MainQueue::shared().async([content, raw = child.release()] {
    // The closure carries a raw pointer whose ownership is taken back first, so the screen is
    // deleted when contentView is already gone. release() comes after setParent has made Qt its
    // owner.
    std::unique_ptr<T> owned(raw);
    if (!content)
      return;
    owned->setParent(content);
    content->layout()->addWidget(owned.get());
    owned.release()->show();
  });
}
}  // namespace

void HLVInstantAccessViewController::showEnableInstantAccess() {
  if (currentChild_ == childController::instantAccess)
    return;
  removeChildViewControllers();
  place(this, std::make_unique<HLVEnableInstantAccessViewController>());
  // Set at once, though the widgets change later. Showing enable and then disable before the queue
  // runs leaves remove, add, remove, add in the queue, and only the disable screen remains.
  currentChild_ = childController::instantAccess;
}

void HLVInstantAccessViewController::showDisableInstantAccess() {
  if (currentChild_ == childController::disableInstantAccess)
    return;
  removeChildViewControllers();
  place(this, std::make_unique<HLVDisableOneTimeAccessViewController>());
  currentChild_ = childController::disableInstantAccess;
}

QWidget* HLVInstantAccessViewController::currentChildView() const {
  const auto children = contentView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  // Null while no screen, or more than one, is in place, as before the first queued insertion.
  return children.size() == 1 ? children.front() : nullptr;
}

}  // namespace viewer
