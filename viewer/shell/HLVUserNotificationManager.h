#pragma once
// Desktop banners of the main program, honouring the user's choice unless overridden.
#include <string>

namespace viewer {

class HLVUserNotificationManager {
 public:
  // From any thread. Without override, nothing is delivered unless the preference
  // UserLevelNotificationIsActive is true.
  static void showNotification(const std::string& title,
                               const std::string& message,
                               bool shouldOverride);
};

}  // namespace viewer
