#pragma once
// The base of the host-side service classes: key handling and the remote resolutions.
// It has no state or behaviour of its own; the services share it as a common type.
namespace session {

class HLVEvent {
 public:
  virtual ~HLVEvent() = default;
};

}  // namespace session
