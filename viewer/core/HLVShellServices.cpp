/*
 * Holds one process-wide services object behind a mutex: shared() creates the do-nothing base
 * version when the slot is empty, and setShared() replaces or clears it.
 */
#include "viewer/core/HLVShellServices.h"

#include <mutex>

namespace viewer {

namespace {
std::mutex gShellServicesMutex;
std::shared_ptr<HLVShellServices> gShellServices;
}  // namespace

std::shared_ptr<HLVShellServices> HLVShellServices::shared() {
  std::lock_guard lock(gShellServicesMutex);
  if (!gShellServices)
    gShellServices = std::make_shared<HLVShellServices>();
  return gShellServices;
}

void HLVShellServices::setShared(std::shared_ptr<HLVShellServices> services) {
  std::lock_guard lock(gShellServicesMutex);
  gShellServices = std::move(services);
}

}  // namespace viewer
