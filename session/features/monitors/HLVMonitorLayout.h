#pragma once
// The host's monitor texts read into records, and the pure rules the monitor windows and
// menus follow: the resolution lists, the screen layout with its origin shift, the monitor
// titles, the fit rule of a new monitor window and the monitor button's image. Nothing here
// touches a window; any text of any shape gives bounded records or none.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/engine/state/HLVFeatureServices.h"  // HLVScreenResols, HLVRect

namespace session::monitors {

// One resolution the host offers for one of its monitors.
struct HLVResolution {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t modeNum = 0;
  std::int32_t displayId = 0;
  std::string menuRepresentation;  // "%ld X %ld"

  // What the change request carries: "%ld*%ld*%ld*%d" of width, height, mode and monitor.
  std::string stringOfResolution() const;
  bool operator==(const HLVResolution&) const = default;
};

// The longest request text the host takes.
constexpr std::size_t kMaxResolutionText = 19;
// Bounds of what one text may yield: a host with more monitors or resolutions than this is
// not one we can show.
constexpr std::size_t kMaxResolutionsPerList = 256;
constexpr int kMaxMonitors = 64;

// Titles of the Monitors menu.
inline constexpr const char* kAllMonitorsOneWindow = "All Monitors (One Window)";
inline constexpr const char* kAllMonitorsMultipleWindows = "All Monitors (Multiple Windows)";

// A number as the host's texts carry it: leading blanks, one sign, the digits that follow
// (anything else ends it); 0 when there are none. Held within 32-bit range.
std::int64_t integerValue(const std::string& text);
// Splits at every occurrence of `separator` (empty pieces kept).
std::vector<std::string> split(const std::string& text, const std::string& separator);

// One entry "width*height*mode*monitor"; nullopt with fewer than four fields.
std::optional<HLVResolution> getResolObjectForString(const std::string& entry);
// Entries separated by ","; those that do not parse are left out; at most
// kMaxResolutionsPerList are kept.
std::vector<HLVResolution> parsedResolutionString(const std::string& text);

// The titles of the Monitors menu for a host with `count` monitors (none below 2).
std::vector<std::string> monitorTitles(int count, bool extended, bool splitView);
// The monitor a title addresses: the number after "Monitor" ("Monitor10" is 10), 0 for
// every other title (the all-monitors choices).
int monitorNumberOfTitle(const std::string& title);

// One monitor of a screen layout, as the record of its window is made from it.
struct MonitorSpec {
  int screenNumber = 0;     // 1-based
  HLVScreenResols bounds;   // inside the whole-desktop picture (origin shift applied)
  std::vector<HLVResolution> resolutions;
  std::string deviceName;
};

// A rectangle item "x*y*width*height"; nullopt with fewer than four fields or a size that
// is not positive.
std::optional<HLVScreenResols> parseRect(const std::string& item);
// The smallest x and y of the first `count` rectangle items, never above 0.
std::pair<std::int64_t, std::int64_t> getMinOfXandYOrigin(const std::vector<std::string>& items,
                                                          int count);
// The records of a layout (message 20 items) for `count` monitors, with the resolution
// lists of the last monitor/resolution text (message 18 items; item 3 + i is monitor
// i + 1's). Each rectangle is moved by the origin shift so that the desktop starts at
// (0, 0), then clamped to `desktop` when its width and height are known (> 0). Items that
// are missing or unreadable give no record.
std::vector<MonitorSpec> buildLayout(const std::vector<std::string>& layout,
                                     const std::vector<std::string>& resolutionItems,
                                     int count,
                                     std::int64_t desktopWidth = 0,
                                     std::int64_t desktopHeight = 0);
// A rectangle cut to a picture of width x height; nullopt when nothing of it is inside.
std::optional<HLVScreenResols> clampToPicture(const HLVScreenResols& r,
                                              std::int64_t width,
                                              std::int64_t height);

// The monitor window's title: "<host> - Monitor <n> - <name>", or without the name.
std::string monitorWindowTitle(const std::string& host, int monitor, const std::string& name);

// The fit rule of a new monitor window for a W x H monitor on a screen whose frame and
// visible frame are given (y up). Never larger than the monitor; 38 points are kept for
// the title bar and toolbar when not full screen.
HLVRect getScaledSizeOfView(std::int64_t width,
                            std::int64_t height,
                            bool fullScreen,
                            const HLVRect& screenFrame,
                            const HLVRect& visibleFrame);

// The monitor button's image for n monitors with monitor c shown; nullopt leaves it.
std::optional<std::string> monitorIconFor(int monitors, int current);

}  // namespace session::monitors
