#pragma once
// The session program's notices on the desktop: alerts become modal message boxes of the
// shared alert service; banners keep going to the viewer log (the session has no user
// notifications of its own yet).
#include "session/engine/util/HLVHelper.h"

namespace session {

class HLVAlertNoticePresenter : public HLVNoticePresenter {
 public:
  // Main thread (HLVHelper::showAlert queues it there): waits for the one button.
  void runAlert(const std::string& title, const std::string& message) override;
  void removeDeliveredBanner() override {}
  void deliverBanner(const std::string& title, const std::string& informativeText) override;
};

}  // namespace session
