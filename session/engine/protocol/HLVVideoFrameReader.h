#pragma once
// What the session message loop hands a video message to: after the loop has read the
// type byte (63 or 64), the video side reads the frame header and body from the same
// reader and decodes it. Returning false ends the loop with a protocol error (the stream
// can no longer be trusted to be in step); a frame that is bad but was read whole is
// dropped and true is returned.
#include <cstdint>

namespace session {

class HLVSocketReader;

class HLVVideoFrameReader {
 public:
  virtual ~HLVVideoFrameReader() = default;
  virtual bool readVideoFrame(HLVSocketReader& reader, std::uint8_t type) = 0;
};

}  // namespace session
