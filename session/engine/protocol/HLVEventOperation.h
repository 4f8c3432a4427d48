#pragma once
// One queued send: owns its event and sends it unless cancelled before its turn.
#include <atomic>
#include <memory>

#include "session/engine/protocol/HLVIOEvent.h"

namespace session {

class HLVEventOperation {
 public:
  explicit HLVEventOperation(std::unique_ptr<HLVIOEvent> event);  // initWithIOEvent:
  ~HLVEventOperation();
  HLVEventOperation(const HLVEventOperation&) = delete;
  HLVEventOperation& operator=(const HLVEventOperation&) = delete;

  // Sends the event unless the operation was cancelled first. Once sending has begun a
  // cancel no longer stops it: a message is never cut short.
  void main();
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }
  HLVIOEvent* eventToPerform() const { return eventToPerform_.get(); }

 private:
  std::unique_ptr<HLVIOEvent> eventToPerform_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace session
