#pragma once
// Deployment settings of the relay links: build values (CMake cache variables of this
// folder), so that no service value is written into the sources.
#include <string>

namespace session {

struct HLVRelaySettings {
  // The Authorization value of every relay opening handshake (HALVANE_RELAY_AUTHORIZATION).
  static std::string relayAuthorization();
  // Host (and optional ":port") of the ping link's fallback URL
  // (HALVANE_PING_FALLBACK_HOST; the environment variable of that name overrides it, for
  // tests and the demo).
  static std::string pingFallbackHost();
  // The fixed user name of that URL (HALVANE_PING_FALLBACK_USER).
  static std::string pingFallbackUserName();
};

}  // namespace session
