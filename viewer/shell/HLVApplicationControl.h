#pragma once
// Ending the program, replaceable by tests.
#include <functional>

namespace viewer {

class HLVApplicationControl {
 public:
  // Ends the main loop (after what is queued on the main queue so far).
  static void terminate();
  // Marks the program as quitting. False when a quit had begun already: a second Quit is
  // ignored rather than starting a second switch-off.
  static bool beginQuit();
  static bool isQuitting();
  // Tests: record instead of ending; nullptr restores the real one (and forgets a quit
  // that had begun).
  static void setTerminateHandler(std::function<void()> handler);
};

}  // namespace viewer
