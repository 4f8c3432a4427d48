#pragma once
// Force-stops helper programs by executable name: only processes of our own user whose
// executable's file name equals the name exactly, each pinned before it is signalled.
#include <string>

namespace viewer {

// Returns how many processes got the signal. A name with a "/" or an empty one matches
// nothing.
int killOwnProcessesNamed(const std::string& executableName, int signal);

}  // namespace viewer
