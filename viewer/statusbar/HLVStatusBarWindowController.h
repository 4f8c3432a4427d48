#pragma once
#include <atomic>
#include <string>

namespace viewer {

// The menu-bar status item.
class HLVStatusBarWindowController {
 public:
  static HLVStatusBarWindowController& shared();
  // A session runs on this computer; the icon shows it.
  std::atomic<bool> isInSession{false};
  void setSelectedDayForUpdate(const std::string& day);
  void changeMenuIcon();
  void loadStatusItem();
  void checkForUpdate();
};

}  // namespace viewer
