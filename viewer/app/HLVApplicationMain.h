#pragma once
// The main program's start: the application object, the main queue bound to this thread,
// the program's name, the log as the storyboards' log, then the delegate.
#include <memory>

#include "viewer/app/HLVApplicationDelegate.h"

class QApplication;

namespace viewer {

// Makes the QApplication and runs; returns 0 once the main loop ends.
int HLVApplicationMain(int argc, char** argv, std::unique_ptr<HLVApplicationDelegate> delegate);

// The part after the application object exists (tests run it on theirs). Without a
// delegate nothing is shown and it returns 0 at once.
int runApplication(QApplication& app, std::unique_ptr<HLVApplicationDelegate> delegate);

}  // namespace viewer
