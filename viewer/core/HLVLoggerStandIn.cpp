/*
 * Discards single-string print() and debugPrint() messages, so nothing is logged.
 */
#include "viewer/core/HLVLogger.h"

namespace viewer {
void print(std::string_view) {}
void debugPrint(std::string_view) {}
}  // namespace viewer
