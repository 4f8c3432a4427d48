/*
 * Builds a small strip and decides from two stored flags whether its red label gets the removal
 * notice. Each show event runs viewWillAppear, which reads the flags and hides the stack view but
 * writes nothing. Pressing the button runs configureNowAction, which resets the flags and then
 * hands over to the callbacks given through setShell.
 */
#include "viewer/settings/HLVConfigureViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/store/UserDefaults.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/core/controls/HLVRoundedButton.h"

namespace viewer {

using platform::ui::named;

namespace {

using platform::store::PropertyList;
// Both flags must be stored as true for the notice. configureNowAction leaves this one false and
// the next one true, so storing true here alone is then enough to meet the condition again.
constexpr const char* kHostRemovedKey = "hostRemovedError";
constexpr const char* kShouldShowHostRemovedKey = "shouldShowHostRemovedKey";

}  // namespace

HLVConfigureViewController::HLVConfigureViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HLVConfigureViewController"));
  auto* outer = new QVBoxLayout(this);
  stackView_ = new QWidget(this);
  named(stackView_, "stackView");
  outer->addWidget(stackView_);
  auto* row = new QHBoxLayout();
  configureNowLabel_ = new QLabel(QStringLiteral("Access this computer from anywhere."), this);
  named(configureNowLabel_, "configureNowLabel");
  configureNowButton_ = new HLVRoundedButton(this);
  configureNowButton_->setText(QStringLiteral("Configure Now"));
  named(configureNowButton_, "configureNowButton",
        QStringLiteral("Set this computer up for always-on access"));
  connect(configureNowButton_, &QPushButton::clicked, this, [this] { configureNowAction(); });
  row->addWidget(configureNowLabel_, 1);
  row->addWidget(configureNowButton_);
  outer->addLayout(row);
  netWorkErrorLabel_ = new QLabel(this);
  // Plain text keeps Qt from reading any markup in the message as rich text.
  netWorkErrorLabel_->setTextFormat(Qt::PlainText);
  netWorkErrorLabel_->setStyleSheet(QStringLiteral("color: #d0021b"));
  named(netWorkErrorLabel_, "netWorkErrorLabel");
  outer->addWidget(netWorkErrorLabel_);
}

HLVConfigureViewController::~HLVConfigureViewController() = default;

void HLVConfigureViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  viewWillAppear();
}

void HLVConfigureViewController::viewWillAppear() {
  auto& defaults = platform::store::UserDefaults::standard();
  const PropertyList removed = defaults.objectForKey(kHostRemovedKey);
  // asBoolean is empty for a missing value or one of another kind, so the text "yes" or the
  // integer 1 does not count as true.
  if (removed.asBoolean() && *removed.asBoolean()) {
    const PropertyList show = defaults.objectForKey(kShouldShowHostRemovedKey);
    if (show.asBoolean() && *show.asBoolean()) {
      netWorkErrorLabel_->setText(
          QString::fromStdString(HLVConstants::ConfigureView::computerRemovedfromList.text()));
      netWorkErrorLabel_->setAccessibleDescription(netWorkErrorLabel_->text());
    }
  }
  stackView_->hide();
}

void HLVConfigureViewController::configureNowAction() {
  HLVLogger::log("Clicked on Configure now");
  // Leaving before anything changes keeps the notice and both flags as they were, so the button
  // can be pressed again later.
  if (!HLVNetworkManager::isReachable())
    return;
  netWorkErrorLabel_->hide();
  auto& defaults = platform::store::UserDefaults::standard();
  // The flags are stored before the callbacks run, so code reached through them already reads the
  // new state.
  defaults.setObject(kHostRemovedKey, PropertyList(false));
  defaults.setObject(kShouldShowHostRemovedKey, PropertyList(true));
  // Either callback may be unset, and calling an empty std::function would throw.
  if (shell_.hideBottomView)
    shell_.hideBottomView();
  if (shell_.loadViewController)
    shell_.loadViewController(HLVController::unattendedLogin);
}

}  // namespace viewer
