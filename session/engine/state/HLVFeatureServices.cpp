#include "session/engine/state/HLVFeatureServices.h"

#include <mutex>

namespace session {
namespace {
std::mutex gMutex;
std::shared_ptr<HLVFeatureServices> gShared;
}  // namespace

HLVFeatureServices& HLVFeatureServices::shared() {
  std::lock_guard lock(gMutex);
  if (!gShared) gShared = std::make_shared<HLVFeatureServices>();
  return *gShared;
}

void HLVFeatureServices::setShared(std::shared_ptr<HLVFeatureServices> services) {
  std::lock_guard lock(gMutex);
  gShared = std::move(services);
}

}  // namespace session
