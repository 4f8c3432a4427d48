#pragma once
// The base of the session's connections: a link made by a connection maker and the reader
// that goes with it. A connection that was never started hands out no reader.
#include <memory>

#include "session/engine/transport/HLVSocketReader.h"

namespace session {

class HLVHopConnection {
 public:
  virtual ~HLVHopConnection() = default;
  virtual void stopConnectionProcess() {}
  // The reader of the link, created once; null when there is none.
  virtual std::shared_ptr<HLVSocketReader> getConnectionReader() { return nullptr; }
};

}  // namespace session
