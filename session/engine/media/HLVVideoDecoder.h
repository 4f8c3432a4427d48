#pragma once
// The video side of the session: reads each frame message (types 63 and 64) from the
// session link, cuts the body into access units, keeps one H.264 decoder that matches the
// stream's parameter sets, and hands every decoded picture to the main window's display
// layer or, when every host monitor has a window of its own, to the multi-monitor
// controller. On the relay it also measures how fast frames arrive and asks the host for
// another picture quality.
//
// Frames are read on the reader thread ("startDecodeThread"). While the decoder keeps up
// with the link, the reader decodes each frame itself as soon as it is read. Once the
// decoder is the bottleneck (DecoderLoad), frames go to a thread of their own
// ("videoDecode") instead, so that reading the next frame off the link (over the relay, its
// TLS and WebSocket framing too) no longer delays the decoding of this one. One frame read
// whole waits at most; the reader waits for room behind it, which holds the link back as
// decoding on the reader thread would. Before the loop acts on any other message the frames
// read so far are decoded (finishFrames()), so every message still acts where the host put
// it in the stream. The flag setters may be called from any thread.
//
// The end of the loop must not wait on a paint: a teardown joins the reader from the GUI
// thread, and a picture may be waiting for that thread's paint (VideoSurface's holds). So
// the reader's waits end when the loop is asked to stop, and a stop releases every
// surface's holds, drops the frames still waiting, and has the decoding thread leave the
// frame in hand at its next packet, before the decoding thread is joined.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/media/H264Decoder.h"
#include "platform/media/Picture.h"
#include "session/engine/media/ANNEXBParser.h"
#include "session/engine/media/HLVFrameHeader.h"
#include "session/engine/protocol/HLVVideoFrameReader.h"

namespace session {

class HLVDisplayLayer;
class HLVIOEvent;
class HLVSocketReader;
class HLVViewerConnectionManager;

class HLVVideoDecoder : public HLVVideoFrameReader {
 public:
  // What the decoder asks of the rest of the session. A member left empty takes the
  // default, which reaches the real object; tests replace members.
  struct Environment {
    // The relay transport is in use / still connected.
    std::function<bool(HLVSocketReader&)> isRelayLink;
    std::function<bool()> isRelayConnected;
    // Frame formats the viewer accepts, learnt in the set-up.
    std::function<bool()> isVTRequired;
    std::function<bool()> isNeedToSendACK;
    std::function<int()> hostMajorVersion;
    // Outgoing messages: the link they are written to, and the send queue.
    std::function<std::shared_ptr<HLVSocketReader>()> eventWriter;
    std::function<void(std::unique_ptr<HLVIOEvent>)> enqueueEvent;
    // The viewer preference "Automatic", "Optimize Quality" or "Optimize Speed".
    std::function<std::string()> displayQuality;
    std::function<int()> splitScreenSelected;
    std::function<bool()> isMonitorSwitchedFromMultipleMonitorSupport;
    std::function<void(platform::media::PicturePtr)> drawImageBufferOnWindows;
    // The video time that keeps the sound in step.
    std::function<void(std::int64_t)> playAudioForVideoPTS;
    // The session timers' senders: the first quality level (after its delay), and the
    // saved viewer preferences.
    std::function<void(int)> changeQualityForViewer;
    std::function<void()> updateViewerPreference;
    // The most pixels a picture of this host may have (its announced desktop); 0 when
    // unknown or when a stream may show several monitors at once. Read at each key frame.
    std::function<std::int64_t()> hostDesktopPixels;
    // Whether the decoder is the bottleneck (DecoderLoad): frames then go to the decoding
    // thread rather than being decoded on the reader thread.
    std::function<bool()> decoderIsBottleneck;
    // The reader thread starts reading ahead of the decoding thread (true) or decodes
    // itself again (false); called on the reader thread.
    std::function<void(bool)> readAheadOfDecoder;
  };

  HLVVideoDecoder(HLVViewerConnectionManager& manager,
                  HLVDisplayLayer& displayLayer,
                  Environment environment = {});
  ~HLVVideoDecoder() override;
  HLVVideoDecoder(const HLVVideoDecoder&) = delete;
  HLVVideoDecoder& operator=(const HLVVideoDecoder&) = delete;

  // Chooses the reading operation by frame type and the host's protocol; a frame that no
  // decoding operation takes is read whole and dropped. False: the stream is out of step
  // (or the direct link announced a frame without packets) and the loop must end.
  bool readVideoFrame(HLVSocketReader& reader, std::uint8_t type) override;

  // The message loop's other calls (reader thread).
  bool readsLegacyFrames() const override { return true; }
  // False: the stream is out of step (the loop goes on regardless; its next type byte
  // will not be known).
  bool readLegacyVideoFrame(HLVSocketReader& reader) override {
    return recievedPacketForAcceleration(reader);
  }
  // The reader's waits end, and the decoding thread stops, once `stop` is requested.
  void messageLoopStarted(std::stop_token stop = {}) override;
  // Waits until the frames read so far have been decoded and handed to the display (or the
  // loop is asked to stop).
  void finishFrames() override;
  // Decodes the frames still waiting and ends the decoding thread; the next frame read
  // starts it again. When `stopped`, first releases every surface's holds and drops the
  // waiting frames, so that it never waits on a paint.
  void messageLoopEnded(bool stopped) override;
  // Pictures are converted straight into the surface: there is no frame buffer to free.
  void freeConvertedFrameBuffer() override {}
  void resolutionChanged() override { setIsResolutionChanged(true); }
  void flushAndRemoveImage() override;

  // One frame with the 48-byte header.
  bool recievedPacketForDecodeWithHW(HLVSocketReader& reader, std::uint8_t type);
  // One frame with the 144-byte header of older hosts (length-prefixed packets).
  bool recievedPacketForAcceleration(HLVSocketReader& reader);

  // The host reported a resolution or monitor change: the next key frame builds a new
  // decoder even when its parameter sets are unchanged. Any thread.
  void setIsResolutionChanged(bool changed) { isResolutionChanged_ = changed; }
  bool isResolutionChanged() const { return isResolutionChanged_; }
  // Automatic quality change (the quality menu switches it). Any thread.
  bool isAutoQualityChangeIsOn() const { return isAutoQualityChangeIsOn_; }
  void setIsAutoQualityChangeIsOn(bool on) { isAutoQualityChangeIsOn_ = on; }
  std::uint8_t msgTypeOfVideo() const { return decoding_.msgTypeOfVideo; }
  int isQualityChangeRequired() const { return reader_.isQualityChangeRequired; }
  int numberOFQualityChangeRequested() const { return reader_.numberOFQualityChangeRequested; }
  // Each start of the message loop.
  void resetQualityCounters();
  // Decoders built so far (tests).
  int decoderSessionsCreated() const { return decoding_.decoder.sessionsCreated(); }

  // Frames read whole and waiting for the decoding thread (tests).
  std::size_t framesWaiting() const;
  // Bytes of the bodies kept for later frames, as large as the largest frame each held
  // (tests).
  std::size_t spareBytes() const;

  // Decode calls made in this process; 0 until the first frame has been decoded.
  static int frameDecoder();
  static void resetFrameDecoderForTests();

  // The closing message of the host-key prompt's cancel: "EXIT" and twelve zero bytes.
  static std::vector<std::uint8_t> exitMessage();
  static bool stopDecoding(HLVSocketReader& writer);
  static int ClampIntToByte(int value);

 private:
  struct ReadResult {
    bool whole = false;      // the declared length arrived
    std::uint32_t read = 0;  // bytes read
  };
  struct Body;
  // Reads the body into `into`, where the decoder then decodes it without a copy.
  ReadResult readBody(HLVSocketReader& reader, std::uint32_t length, bool relay, Body& into);

  // Storage for a frame's body, and the largest body it has held (its storage is at least
  // that large).
  struct Body {
    platform::media::PacketBody storage;
    std::uint32_t peak = 0;
  };
  // A frame read whole, on its way to the decoding thread.
  struct ReadFrame {
    std::uint8_t type = 0;
    std::variant<video::FrameHeader, video::LegacyFrameHeader> header;
    bool relay = false;
    Body body;
    std::uint32_t bodyLength = 0;
    std::uint64_t traceSequence = 0;  // the frame trace's sequence of it
    std::span<const std::uint8_t> bytes() const { return {body.storage.data(), bodyLength}; }
  };
  static constexpr std::size_t kFramesWaiting = 1;
  // A body kept for later frames is let go once it is more than twice the largest of the
  // latest kRecentBodies frames (and above kSpareFloor): a burst of large frames does not
  // hold its memory until the session ends.
  static constexpr std::size_t kRecentBodies = 32;
  static constexpr std::uint32_t kSpareFloor = 1u << 20;
  // Reader thread: storage for the next body of `length` bytes (one the decoder is done
  // with, when there is one); then hands the frame read into it over, waiting for room
  // when kFramesWaiting frames wait already.
  Body spareBody(std::uint32_t length);
  void handOver(ReadFrame frame);
  // Keeps a body the decoder is done with for a later frame. Call with framesMutex_ held.
  void keepSpare(Body body);
  void decodeLoop();
  void decodeFrame(ReadFrame& frame);
  // Ends the decoding thread once the frames waiting are decoded; when `stop`, drops them
  // and releases every surface's holds first.
  void endDecodingThread(bool stop);
  // A stop asked for: the decoding thread leaves its frame at the next packet, and no
  // picture waits for a paint. Any thread.
  void stopNow();
  void releaseHolds();
  void restoreHolds();
  // Reader thread: tells the environment when it starts or stops reading ahead.
  void setReadingAhead(bool ahead);
  // Reads a frame nobody decodes, header and body, and throws it away.
  bool dropFrame(HLVSocketReader& reader, std::uint8_t type);
  // Reads a body in chunks and throws it away, never allocating its length. False when the
  // length is one no host can mean, or the read failed: the stream is out of step.
  bool dropBodyUnread(HLVSocketReader& reader, std::uint32_t length);
  // A frame above the frame limit: dropped with a log line, the stream stays in step.
  bool dropOversizedFrame(HLVSocketReader& reader, std::uint32_t length);
  // Decoding thread.
  void decodePackets(std::uint8_t type,
                     const video::FrameHeader& header,
                     const platform::media::PacketBody& body,
                     std::span<const std::uint8_t> bytes);
  void decodeLegacyPackets(const video::LegacyFrameHeader& header,
                           bool relay,
                           const platform::media::PacketBody& body,
                           std::span<const std::uint8_t> bytes);
  void gotSpsPps();
  void decodeAnnexB(std::span<const std::uint8_t> accessUnit,
                    bool keyFrame,
                    const platform::media::PacketBody& body);
  void didDecompress(platform::media::PicturePtr picture);
  void measureQuality(std::uint32_t bodyLength, double elapsed);
  void askForQuality(int level, const char* logLine);
  void queueFrameAcknowledgement();
  // Before a key frame: caps the pictures of the decoders it may build; after it, logs
  // parameter sets refused for declaring pictures above that cap.
  void capPictures();
  void logRefusal();
  void logViewer(const std::string& what) const;

  HLVViewerConnectionManager& manager_;
  HLVDisplayLayer& displayLayer_;
  Environment env_;

  // What only the reader thread (the message loop's) touches, besides the connection
  // manager's frameDecoderCount.
  struct ReaderState {
    bool readingAhead = false;  // frames go to the decoding thread
    // The loop's: its waits end when a teardown asks the loop to stop.
    std::stop_token stop;
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    // The lengths of the latest bodies read, oldest overwritten first.
    std::array<std::uint32_t, kRecentBodies> recentLengths{};
    std::size_t nextRecent = 0;
    // The quality measurement: the signed streak counter and the changes asked for on this
    // connection. Atomic only for readers elsewhere (the menus, tests).
    std::atomic<int> isQualityChangeRequired{0};
    std::atomic<int> numberOFQualityChangeRequested{0};
  };
  // What only the thread that decodes touches: the decoding thread while the reader reads
  // ahead of it, else the reader itself, never both at once (frameInHand_, under
  // framesMutex_, hands it from one to the other).
  struct DecodingState {
    platform::media::H264Decoder decoder;
    ANNEXBParser anexBParser;
    // A key frame came in the other frame type: the next decoder is built anew.
    bool resetDecodeCompression = false;
    // The frame type of the last key frame. Atomic only for readers elsewhere.
    std::atomic<std::uint8_t> msgTypeOfVideo{video::kTypeFrame};
  };
  ReaderState& onReaderThread() { return reader_; }
  DecodingState& onDecodingThread() { return decoding_; }
  ReaderState reader_;
  DecodingState decoding_;

  // Between the reader and the decoding thread.
  mutable std::mutex framesMutex_;
  std::condition_variable_any framesChanged_;
  std::deque<ReadFrame> waiting_;
  std::vector<Body> spares_;
  std::uint32_t spareLimit_ = kSpareFloor;  // spares above it are let go
  bool frameInHand_ = false;                // the thread that decodes has a frame in hand
  bool endDecoding_ = false;
  std::thread decodingThread_;
  // Set by a stop until the loop has ended; read between packets. Any thread.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> holdsReleased_{false};

  // Set by the reader (a reported change), read and cleared by the thread that decodes at
  // the next key frame. That no frame read before the change is decoded after it holds
  // only because the loop calls finishFrames() before every message that is not video.
  std::atomic<bool> isResolutionChanged_{false};
  // Switched by the quality menu on the GUI thread, read by the reader.
  std::atomic<bool> isAutoQualityChangeIsOn_{true};
};

}  // namespace session
