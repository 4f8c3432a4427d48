#pragma once
// What the main program's entry hands over to: the application shell implements this
// interface and makeApplicationDelegate() returns it. Without one the program starts,
// sets itself up and ends at once.
#include <memory>

class QApplication;

namespace viewer {

class HLVApplicationDelegate {
 public:
  virtual ~HLVApplicationDelegate() = default;
  // Runs on the main thread once the main loop is turning.
  virtual void applicationDidFinishLaunching() = 0;
  // Runs when the main loop has ended, before the program returns.
  virtual void applicationWillTerminate() {}
};

// The shell's delegate; nullptr until the shell provides one.
std::unique_ptr<HLVApplicationDelegate> makeApplicationDelegate();

}  // namespace viewer
