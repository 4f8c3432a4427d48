#pragma once
// The desktop's screens as the session's window placement reasons about them: each
// screen's frame and visible frame (without the desktop's panels), with y growing upwards
// from the bottom edge of the main screen, the main screen first. Rectangles in this form
// become Qt's y-down window geometry only where one meets a window (HLVWindowFrame).
// Tests put a screen list of their own in place of the desktop's.
#include <optional>
#include <vector>

namespace platform::ui {

struct ScreenRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
  bool isEmpty() const { return width <= 0 || height <= 0; }
  bool contains(double px, double py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  bool intersects(const ScreenRect& o) const {
    return !isEmpty() && !o.isEmpty() && x < o.x + o.width && o.x < x + width &&
           y < o.y + o.height && o.y < y + height;
  }
};

struct ScreenInfo {
  ScreenRect frame;
  ScreenRect visibleFrame;
  bool operator==(const ScreenInfo&) const = default;
};

class Screens {
 public:
  // Every screen, the main one first; empty without a screen. Main thread.
  static std::vector<ScreenInfo> screens();
  static std::optional<ScreenInfo> mainScreen();
  // Tests: this list instead of the desktop's (nullopt: the desktop's again).
  static void setScreensForTests(std::optional<std::vector<ScreenInfo>> screens);
};

}  // namespace platform::ui
