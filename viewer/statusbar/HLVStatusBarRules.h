#pragma once
// The status item's decisions as plain functions: which menu entries show, whether a
// version is newer, and when the update reminder falls.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace viewer::statusbar {

// The menu entries the validation looks at, and what it makes of them.
struct MenuInputs {
  bool mainWindowVisible = false;
  bool configured = false;  // ConfiguredState is true
  bool loggedIn = false;    // LoggedInState is true
  std::optional<std::string> userType;
};
struct EntryState {
  bool hidden = false;
  bool enabled = true;
};
struct MenuState {
  EntryState launch, enable, disable;
};
MenuState validateMenu(const MenuInputs& in);

// Version texts compared component by component as whole numbers (missing components
// count as 0), never by deleting the dots: 2.0 is newer than 1.9.9. A text with an empty
// or non-digit component (signs, letters, "1..2", non-ASCII digits) has no number.
enum class VersionOrder { older, sameOrNewer, noNumber };
VersionOrder compareVersions(const std::string& own, const std::string& latest);

// The reminder delay, in seconds, for the chosen text (the localised day choices); any
// other text gives one day.
double reminderDelay(const std::string& choice);

// The reminder moment's calendar fields in the local time zone.
struct ReminderMoment {
  int date = 0, month = 0, year = 0, hour = 0, min = 0, sec = 0;
};
std::optional<ReminderMoment> reminderMoment(std::chrono::system_clock::time_point now,
                                             double delaySeconds);

}  // namespace viewer::statusbar
