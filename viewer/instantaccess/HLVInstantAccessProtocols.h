#pragma once
// Offering this computer with a one-time ID and key, and withdrawing the offer. Every class
// that offers or withdraws derives from these; they all run the same code. A flow started
// by an object that is gone by the time an answer comes stops without calling back.
#include <functional>
#include <memory>

#include "viewer/settings/HLVRemoteAccessConfig.h"

namespace viewer {

class HLVEnableInstantAccessProtocol : public virtual HLVRemoteAccessConfigProtocol {
 public:
  // Registers this computer, has the back end make the connection, records the offer and
  // its new key in the shared preferences and tells the host service. The completion runs
  // once on the main queue: true when the offer is on.
  void enableInstantAccess(std::function<void(bool)> callback = nullptr);

 protected:
  std::weak_ptr<void> adopterAlive() const { return alive_; }

 private:
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class HLVDisableInstantAccessProtocol : public virtual HLVRemoteAccessConfigProtocol {
 public:
  // Withdraws the offer; asks first when the user switched it on with Enable Now.
  void disableInstantAccess(std::function<void()> callBack = nullptr);
  // Modal question; true for "Yes".
  bool getConfirmationBeforeClose();
  // Withdraws the offer without asking. The local part always runs, offline too, so that
  // nothing (a log-out least of all) leaves this computer offered.
  void closeConnection(std::function<void()> callBack = nullptr);
};

class HLVInstantAccessProtocol : public HLVEnableInstantAccessProtocol,
                                 public HLVDisableInstantAccessProtocol {
 public:
  // Starts or stops one-time access without the pane (the suite's session report).
  void startOrStopInstantConnection(bool shouldStart);
  // The stop while offline.
  void disbaleAccess();
};

}  // namespace viewer
