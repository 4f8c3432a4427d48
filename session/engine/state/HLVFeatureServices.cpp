/*
 * Holds the process-wide feature services behind a mutex. shared() makes the default instance on
 * first use, while current() makes none and may return null. After setShared(nullptr) the next
 * shared() builds a new default.
 */
#include "session/engine/state/HLVFeatureServices.h"

#include <mutex>

#include "session/engine/EngineInternal.h"

namespace session {
namespace {
std::mutex gFeatureServicesMutex;
std::shared_ptr<HLVFeatureServices> gFeatureServices;
}  // namespace

HLVFeatureServices& HLVFeatureServices::shared() {
  std::lock_guard lock(gFeatureServicesMutex);
  if (!gFeatureServices) gFeatureServices = std::make_shared<HLVFeatureServices>();
  return *gFeatureServices;
}

HLVFeatureServices& engine::features() {
  return HLVFeatureServices::shared();
}

std::shared_ptr<HLVFeatureServices> HLVFeatureServices::current() {
  std::lock_guard lock(gFeatureServicesMutex);
  return gFeatureServices;
}

void HLVFeatureServices::setShared(std::shared_ptr<HLVFeatureServices> services) {
  std::lock_guard lock(gFeatureServicesMutex);
  gFeatureServices = std::move(services);
}

}  // namespace session
