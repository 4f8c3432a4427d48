/*
 * Supplies no delegate; given that, runApplication sets up and returns 0.
 */
#include "viewer/app/HLVApplicationDelegate.h"

namespace viewer {

std::unique_ptr<HLVApplicationDelegate> makeApplicationDelegate() {
  return nullptr;
}

}  // namespace viewer
