/*
 * Runs one queued send: main checks the cancel flag once, then calls the owned event's sendEvent.
 */
#include "session/engine/protocol/HLVEventOperation.h"

namespace session {

HLVEventOperation::HLVEventOperation(std::unique_ptr<HLVIOEvent> event)
    : eventToPerform_(std::move(event)) {}

HLVEventOperation::~HLVEventOperation() = default;

void HLVEventOperation::main() {
  if (cancelled_ || !eventToPerform_)
    return;
  eventToPerform_->sendEvent();
}

}  // namespace session
