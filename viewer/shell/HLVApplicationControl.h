#pragma once
// Ending the program, replaceable by tests.
#include <functional>

namespace viewer {

class HLVApplicationControl {
 public:
  // Ends the main loop (after what is queued on the main queue so far).
  static void terminate();
  // Tests: record instead of ending; nullptr restores the real one.
  static void setTerminateHandler(std::function<void()> handler);
};

}  // namespace viewer
