/*
 * Forwards each relay setting to platform::Settings at every call and keeps no copy, so callers
 * get whatever that class returns then.
 */
#include "session/engine/transport/HLVRelaySettings.h"

#include "platform/system/Settings.h"

namespace session {

std::string HLVRelaySettings::relayAuthorization() {
  return platform::Settings::relayAuthorization();
}

std::string HLVRelaySettings::pingFallbackHost() {
  return platform::Settings::pingFallbackHost();
}

std::string HLVRelaySettings::pingFallbackUserName() {
  return platform::Settings::pingFallbackUser();
}

}  // namespace session
