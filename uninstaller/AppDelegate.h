#pragma once
// The whole uninstaller: one question, then the removal that fits where it was started
// from, and the end of the program once the commands are done.
#include <string>

namespace uninstaller {

class AppDelegate {
 public:
  // Asks, runs what the answer calls for, and returns the program's exit status: 0 after
  // Cancel or a removal that ran, 1 when a command could not run or failed.
  int applicationDidFinishLaunching();
  void applicationWillTerminate() {}

 private:
  int unloadSuite();
  int runViewerUninstaller();
};

}  // namespace uninstaller
