#pragma once
// What the session message loop hands a video message to: after the loop has read the
// type byte (63 or 64), the video side reads the frame header and body from the same
// reader and decodes it, on the loop's thread or on one of its own while the loop reads
// on. Returning false ends the loop with a protocol error (the stream can no longer be
// trusted to be in step); a frame that is bad but was read whole is dropped and true is
// returned.
#include <cstdint>
#include <stop_token>

namespace session {

class HLVSocketReader;

class HLVVideoFrameReader {
 public:
  virtual ~HLVVideoFrameReader() = default;
  virtual bool readVideoFrame(HLVSocketReader& reader, std::uint8_t type) = 0;

  // Added for the message loop; the defaults do nothing.
  // Frames of the older 144-byte header form (type 64 from hosts whose protocol major is
  // not 4, 6 or 7). A reader that decodes them says so; otherwise the loop reads each such
  // frame whole and drops it. The loop goes on whatever readLegacyVideoFrame returns.
  virtual bool readsLegacyFrames() const { return false; }
  virtual bool readLegacyVideoFrame(HLVSocketReader& /*reader*/) { return true; }
  // On the reader thread, each time the loop starts on a new connection: the automatic
  // quality state of the connection starts over. `stop` is the loop's: once it is
  // requested, no wait of the reader's may go on (a teardown is joining the loop).
  virtual void messageLoopStarted(std::stop_token /*stop*/ = {}) {}
  // On the reader thread, before the loop handles a message of any other kind: the frames
  // read so far are decoded and handed to the display first, so that the message acts
  // where the host put it in the stream.
  virtual void finishFrames() {}
  // On the reader thread, once the loop has ended: frames read and not yet decoded are
  // decoded first, unless `stopped` (a teardown or a reconnection, which drop them).
  virtual void messageLoopEnded(bool /*stopped*/) {}
  // Monitor-layout messages, on the reader thread: forget the converted-frame buffer; the
  // remote size changed (the display layer lays itself out again); empty the display
  // layer and remove its picture (another monitor is shown next).
  virtual void freeConvertedFrameBuffer() {}
  virtual void resolutionChanged() {}
  virtual void flushAndRemoveImage() {}
};

}  // namespace session
