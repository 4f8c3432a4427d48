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
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
  void messageLoopStarted() override { resetQualityCounters(); }
  // Waits until the frames read so far have been decoded and handed to the display.
  void finishFrames() override;
  // Decodes the frames still waiting (drops them when `stopped`) and ends the decoding
  // thread; the next frame read starts it again.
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
  std::uint8_t msgTypeOfVideo() const { return msgTypeOfVideo_; }
  int isQualityChangeRequired() const { return isQualityChangeRequired_; }
  int numberOFQualityChangeRequested() const { return numberOFQualityChangeRequested_; }
  // Each start of the message loop.
  void resetQualityCounters();
  // Decoders built so far (tests).
  int decoderSessionsCreated() const { return decoder_.sessionsCreated(); }

  // Frames read whole and waiting for the decoding thread (tests).
  std::size_t framesWaiting() const;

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
  // Reads the body into `into`, where the decoder then decodes it without a copy.
  ReadResult readBody(HLVSocketReader& reader,
                      std::uint32_t length,
                      bool relay,
                      platform::media::PacketBody& into);

  // A frame read whole, on its way to the decoding thread.
  struct ReadFrame {
    std::uint8_t type = 0;
    std::variant<video::FrameHeader, video::LegacyFrameHeader> header;
    bool relay = false;
    platform::media::PacketBody body;
    std::uint32_t bodyLength = 0;
    std::uint64_t traceSequence = 0;  // the frame trace's sequence of it
    std::span<const std::uint8_t> bytes() const { return {body.data(), bodyLength}; }
  };
  static constexpr std::size_t kFramesWaiting = 1;
  // Reader thread: storage for the next body (one the decoder is done with, when there
  // is one); then hands the frame read into it over, waiting for room when
  // kFramesWaiting frames wait already.
  platform::media::PacketBody spareBody();
  void handOver(ReadFrame frame);
  // Keeps a body the decoder is done with for a later frame. Call with framesMutex_ held.
  void keepSpare(platform::media::PacketBody body);
  void decodeLoop();
  void decodeFrame(ReadFrame& frame);
  void endDecodingThread(bool dropWaiting);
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
  // Decoding thread.
  platform::media::H264Decoder decoder_;
  ANNEXBParser anexBParser_;

  // Between the reader and the decoding thread.
  mutable std::mutex framesMutex_;
  std::condition_variable framesChanged_;
  std::deque<ReadFrame> waiting_;
  std::vector<platform::media::PacketBody> spares_;
  bool decoding_ = false;  // the decoding thread has a frame in hand
  bool endDecoding_ = false;
  std::thread decodingThread_;
  bool readingAhead_ = false;  // reader thread: frames go to the decoding thread

  std::atomic<bool> isResolutionChanged_{false};
  std::atomic<bool> isAutoQualityChangeIsOn_{true};
  bool resetDecodeCompression_ = false;
  std::atomic<std::uint8_t> msgTypeOfVideo_{video::kTypeFrame};
  std::atomic<int> isQualityChangeRequired_{0};
  std::atomic<int> numberOFQualityChangeRequested_{0};
};

}  // namespace session
