#include "viewer/core/HLVShellServices.h"

#include <mutex>

namespace viewer {

namespace {
std::mutex gMutex;
std::shared_ptr<HLVShellServices> gShared;
}  // namespace

HLVShellServices& HLVShellServices::shared() {
  std::lock_guard lock(gMutex);
  if (!gShared)
    gShared = std::make_shared<HLVShellServices>();
  return *gShared;
}

void HLVShellServices::setShared(std::shared_ptr<HLVShellServices> services) {
  std::lock_guard lock(gMutex);
  gShared = std::move(services);
}

}  // namespace viewer
