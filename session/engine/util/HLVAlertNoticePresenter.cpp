/*
 * Turns notices into calls on the shared alert and banner services, keeping only what is needed to
 * replace the last banner.
 */
#include "session/engine/util/HLVAlertNoticePresenter.h"

#include "platform/ui/Alerts.h"
#include "platform/ui/Banner.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

void HLVAlertNoticePresenter::runAlert(const std::string& title, const std::string& message) {
  platform::ui::Alert alert;
  alert.messageText = title;
  alert.informativeText = message;
  alert.buttons = {"OK"};
  alert.style = 0;
  platform::ui::Alerts::shared().runModal(std::move(alert));
}

void HLVAlertNoticePresenter::deliverBanner(const std::string& title,
                                            const std::string& informativeText) {
  HLVLogger::instanceViewer().logString(title + " : " + informativeText);
  // Held from reading lastBanner_ until the new function is stored, so two threads cannot both
  // replace the same old banner.
  std::lock_guard lock(mutex_);
  platform::ui::BannerContent content{title, "", informativeText};
  // lastBanner_ is empty before the first delivery, which therefore passes 0 as the id to replace.
  content.replacesId = lastBanner_ ? lastBanner_() : 0;
  lastBanner_ = platform::ui::Banner::shared().deliverTracked(content);
}

}  // namespace session
