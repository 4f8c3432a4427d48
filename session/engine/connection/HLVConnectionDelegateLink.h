#pragma once
// What the connection manager asks of the application delegate. The delegate is made
// before the manager and lives as long as the process; the manager finds it through the
// launch state, so either side can be replaced in tests.
#include <cstdint>
#include <string>

#include "platform/store/PropertyList.h"
#include "session/engine/state/HLVViewerAppInitializer.h"

namespace session {

class HLVConnectionDelegateLink : public HLVAppDelegateLink {
 public:
  // The link of the running session: 100 the direct LAN link, 102 the relay.
  virtual std::int32_t ConnectionType() const = 0;
  virtual void SetConnectionType(std::int32_t type) = 0;
  // Failed attempts of the connection paths over the life of the process.
  virtual std::int32_t retryCount() const = 0;
  virtual void setRetryCount(std::int32_t count) = 0;
  virtual void setPort(std::int64_t port) = 0;
  virtual void setIpAddress(std::string address) = 0;
  virtual void setConnectionInfoValue(const std::string& key,
                                      platform::store::PropertyList value) = 0;
  virtual bool isEnabledSound() const = 0;
  virtual void setSplitScreenSelected(int value) = 0;
  // Starts the connection again with the same manager (a reconnection).
  virtual void reconnectionStart() = 0;
  // Ends the application: the termination report, then the end of the process. Returns
  // only when a test replaced the exit.
  virtual void terminateApplication() = 0;

  // ---- connection paths ----
  // This computer's public address as found for a web launch; empty otherwise.
  virtual std::string externalIpForWeb() const { return {}; }
};

}  // namespace session
