#include "viewer/hostlist/HLVPersonalKeyFlow.h"

#include <utility>

#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/hostlist/HLVHostListViewController.h"

namespace viewer {

void HLVPersonalKeyFlow::personalKey(int row) {
  const auto* host = pane_.hostAtRow(row);
  if (!host)
    return;
  if (personalKeyTarget_ && personalKeyWindow_ && personalKeyWindow_->isVisible()) {
    // One window for this computer: it comes to the front as it is.
    personalKeyWindow_->raise();
    personalKeyWindow_->activateWindow();
    return;
  }
  // The window acts on this computer whatever other rows are used meanwhile.
  personalKeyTarget_ = host->copy();
  pane_.setActionInProgress(personalKeyTarget_->machine_id, true);
  if (!personalKeyWindow_ && hooks.makePersonalKeyWindow)
    personalKeyWindow_ = hooks.makePersonalKeyWindow(&pane_);
  if (!personalKeyWindow_) {
    HLVLogger::log("hostList: the personal-key window cannot open");
    endPersonalKeyChange();
    return;
  }
  personalKeyWindow_->show();
  personalKeyWindow_->raise();
  personalKeyWindow_->activateWindow();
}

void HLVPersonalKeyFlow::broadCastSetPersonalKey() {
  // A window whose flow has already ended (a log-out closed it) acts no more.
  if (!personalKeyTarget_)
    return;
  const auto record = pane_.preferencesRecord();
  if (!record || record->UserType != std::string("User")) {
    sendBroadcastToSetPersonalKey();
  } else {
    HLVShellServices::shared()->showNotification(
        localizedString(HLVConstants::Alert::Title::halvane.key),
        localizedString(HLVConstants::ChangePersonalKey::personalKeyChanged.key), false);
  }
  endPersonalKeyChange();
}

void HLVPersonalKeyFlow::cancelSetPersonalKey() {
  if (!personalKeyTarget_)
    return;
  endPersonalKeyChange();
}

void HLVPersonalKeyFlow::reset() {
  personalKeyTarget_.reset();
  if (personalKeyWindow_) {
    QPointer<QWidget> window = std::exchange(personalKeyWindow_, nullptr);
    window->close();
    window->deleteLater();
  }
}

void HLVPersonalKeyFlow::endPersonalKeyChange() {
  const auto target = std::exchange(personalKeyTarget_, std::nullopt);
  if (target)
    pane_.setActionInProgress(target->machine_id, false);
}

// The stored key goes to the computer the window was opened for.
void HLVPersonalKeyFlow::sendBroadcastToSetPersonalKey() {
  HLVLogger::log("sendBroadcastToSetPersonalKey called");
  if (!personalKeyTarget_ || !hooks.sendPersonalKey)
    return;
  hooks.sendPersonalKey(*personalKeyTarget_, pane_.preferencesRecord());
}

}  // namespace viewer
