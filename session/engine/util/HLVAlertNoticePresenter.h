#pragma once
// The session program's notices on the desktop: alerts become modal message boxes of the
// shared alert service; banners go to the desktop's notification service (and the viewer
// log), each in the place of the one before, as one reused notification.
#include <cstdint>
#include <functional>
#include <mutex>

#include "session/engine/util/HLVHelper.h"

namespace session {

class HLVAlertNoticePresenter : public HLVNoticePresenter {
 public:
  // Main thread (HLVHelper::showAlert queues it there): waits for the one button.
  void runAlert(const std::string& title, const std::string& message) override;
  // The next banner replaces the one on screen: nothing to take away first.
  void removeDeliveredBanner() override {}
  void deliverBanner(const std::string& title, const std::string& informativeText) override;

 private:
  std::mutex mutex_;
  std::function<std::uint32_t()> lastBanner_;
};

}  // namespace session
