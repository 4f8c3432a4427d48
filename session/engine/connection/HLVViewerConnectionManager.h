#pragma once
// The session's one connection manager. It owns the link to the host and the state of
// the running session; everything else reaches it through SharedController().
#include <atomic>
#include <string>

#include "session/engine/state/HLVLocked.h"
#include "session/engine/state/HLVViewerAppInitializer.h"

namespace session {

class HLVViewerConnectionManager : public HLVConnectionManagerLink {
 public:
  // The newest manager made is the shared one.
  HLVViewerConnectionManager();
  ~HLVViewerConnectionManager() override;
  static HLVViewerConnectionManager* SharedController();

  void setLoggedInUseName(const std::string& name) override { loggedInUseName_.set(name); }
  std::string loggedInUseName() const { return loggedInUseName_.get(); }
  void setPassword(const std::string& password) override { password_.set(password); }
  std::string password() const { return password_.get(); }
  void setConnectedHostDesc(const std::string& desc) override { connectedHostDesc_.set(desc); }
  std::string connectedHostDesc() const { return connectedHostDesc_.get(); }
  void setHostPublicIP(const std::string& address) override { hostPublicIP_.set(address); }
  std::string hostPublicIP() const { return hostPublicIP_.get(); }

  void startConnection() override;
  void startConnectionFirstTime() override;

  std::string uniquieIDForWeb() const { return uniquieIDForWeb_.get(); }
  void setUniquieIDForWeb(std::string v) { uniquieIDForWeb_.set(std::move(v)); }
  bool isNeedSessionAlive() const { return isNeedSessionAlive_; }
  void setIsNeedSessionAlive(bool v) { isNeedSessionAlive_ = v; }
  int currentMonitor() const override { return currentMonitor_; }
  void setCurrentMonitor(int m) override { currentMonitor_ = m; }

 private:
  HLVLocked<std::string> loggedInUseName_, password_, connectedHostDesc_, hostPublicIP_,
      uniquieIDForWeb_;
  std::atomic<bool> isNeedSessionAlive_{false};
  std::atomic<int> currentMonitor_{1};
};

}  // namespace session
