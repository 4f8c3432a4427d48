#pragma once
// Temporary stand-in until the main program's log lands: the two prints it offers.
#include <string_view>

namespace viewer {
void print(std::string_view message);
void debugPrint(std::string_view message);
}  // namespace viewer
