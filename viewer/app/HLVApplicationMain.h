#pragma once
// The main program's start: the application object, the main queue bound to this thread,
// the program's name, the log as the storyboards' log, then the delegate.
#include <memory>

#include "viewer/app/HLVApplicationDelegate.h"

class QApplication;

namespace viewer {

// Makes the QApplication and runs; returns 0 once the main loop ends, after the delegate's
// termination and endProcessWideObjects(), while the application object still exists.
int HLVApplicationMain(int argc, char** argv, std::unique_ptr<HLVApplicationDelegate> delegate);

// The part after the application object exists (tests run it on theirs). Without a
// delegate nothing is shown and it returns 0 at once.
int runApplication(QApplication& app, std::unique_ptr<HLVApplicationDelegate> delegate);

// Ends the program's shared objects that hold Qt objects or sockets (the network watch, the
// bus connections of the banner, the notification centre and the sleep watch, the
// appearance), in that order.
void endProcessWideObjects();

}  // namespace viewer
