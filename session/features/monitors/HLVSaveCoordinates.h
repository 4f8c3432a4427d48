#pragma once
// Where the user left the monitor windows, per host: SplitWindow_Coordinates.plist holds,
// for each host's machine id, one rectangle {X, Y, Width, Height} per window (entry 0 the
// session window, which shows monitor 1; entry k the window of monitor k + 1), in the y-up
// form the session keeps frames in. Every read and write goes through the file's lock; a
// file that cannot be read is left as it is and nothing is saved over it.
#include <optional>
#include <string>
#include <vector>

#include "session/engine/state/HLVViewerAppInitializer.h"  // HLVRect

namespace session::monitors {

class HLVSaveCoordinates {
 public:
  static std::string filePath();

  // The rectangles saved for a host (nullopt: none saved, or the file is unreadable).
  static std::optional<std::vector<HLVRect>> previousCoordinatesForMachine(
      const std::string& machineId);
  // Stores the rectangles for a host, replacing what it had; other hosts stay. False when
  // nothing was written (an unreadable file, a failed write or an empty machine id).
  static bool setPreviousCoordinatesForMachine(const std::string& machineId,
                                               const std::vector<HLVRect>& rects);

  // Entry n - 1 of the connected host's saved rectangles; nullopt when there is none.
  static std::optional<HLVRect> getRectForMonitor(int monitor);
  // Whether a rectangle has a part on some screen: its top-left corner inside a screen's
  // visible frame, or an overlap with it.
  static bool isWindowRectIsInScreentRect(const HLVRect& rect);
  // Split mode on, a rectangle saved for this monitor of the connected host, and on a screen.
  static bool shouldReadSavedCoordinatesForMonitor(int monitor, bool splitMode);
};

}  // namespace session::monitors
