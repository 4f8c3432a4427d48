#include "session/engine/media/HLVVideoDecoder.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/dispatch/Clock.h"
#include "platform/media/DecoderLoad.h"
#include "platform/media/FrameTrace.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/media/HLVDisplayLayer.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/protocol/HLVSessionEvents.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/transport/HLVWSSViewerConnectionMaker.h"
#include "session/engine/transport/HLVThreadName.h"
#include "session/engine/transport/HLVWSocketReader.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

namespace {

std::atomic<int> gFrameDecoder{0};

constexpr int kSplitAllMonitors = 9999;
// Thresholds of the quality measurement.
constexpr double kSlowFrameSeconds = 1.0;
constexpr double kFastFrameSeconds = 0.15;
constexpr std::uint32_t kLargeFrameBytes = 4501;
constexpr int kMaxQualityChanges = 20;
// Frames faster than the clock can tell apart count as one millisecond.
constexpr double kShortestElapsed = 0.001;

using engine::launchState;

double secondsSince(platform::dispatch::Clock::Duration start) {
  const auto now = platform::dispatch::Clock::shared().elapsed();
  return std::chrono::duration<double>(now - start).count();
}

void fillDefaults(HLVVideoDecoder::Environment& env, HLVViewerConnectionManager& manager) {
  if (!env.isRelayLink) {
    env.isRelayLink = [](HLVSocketReader& reader) {
      return dynamic_cast<HLVWSocketReader*>(&reader) != nullptr;
    };
  }
  if (!env.isRelayConnected) {
    env.isRelayConnected = [&manager] {
      HLVWSSViewerConnectionMaker* maker = manager.wssConnectionmaker();
      return maker == nullptr || maker->isWebConnected();
    };
  }
  if (!env.isVTRequired)
    env.isVTRequired = [&manager] { return manager.isVTRequired(); };
  if (!env.isNeedToSendACK)
    env.isNeedToSendACK = [&manager] { return manager.isNeedToSendACK(); };
  if (!env.hostMajorVersion) {
    env.hostMajorVersion = [] {
      return HLVConnectedHost::sharedHLVConnectedHost().hostMajorVersion();
    };
  }
  if (!env.eventWriter)
    env.eventWriter = [&manager] { return manager.readNWriter(); };
  if (!env.enqueueEvent) {
    env.enqueueEvent = [](std::unique_ptr<HLVIOEvent> event) {
      HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(std::move(event));
    };
  }
  if (!env.displayQuality) {
    env.displayQuality = [] {
      return HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref().displayQuality();
    };
  }
  if (!env.splitScreenSelected) {
    env.splitScreenSelected = [] {
      HLVAppDelegateLink* delegate = launchState().viewerAppDelegate();
      return delegate ? delegate->splitScreenSelected() : 0;
    };
  }
  if (!env.isMonitorSwitchedFromMultipleMonitorSupport) {
    env.isMonitorSwitchedFromMultipleMonitorSupport = [] {
      return HLVFeatureServices::shared().isMonitorSwitchedFromMultipleMonitorSupport();
    };
  }
  if (!env.drawImageBufferOnWindows) {
    env.drawImageBufferOnWindows = [](platform::media::PicturePtr picture) {
      HLVFeatureServices::shared().drawImageBufferOnWindows(std::move(picture));
    };
  }
  if (!env.playAudioForVideoPTS)
    env.playAudioForVideoPTS = [](std::int64_t) {};
  if (!env.changeQualityForViewer)
    env.changeQualityForViewer = [](int) {};
  if (!env.updateViewerPreference)
    env.updateViewerPreference = [] {};
  if (!env.decoderIsBottleneck)
    env.decoderIsBottleneck = [] { return platform::media::DecoderLoad::process().isBusy(); };
  if (!env.readAheadOfDecoder)
    env.readAheadOfDecoder = [](bool ahead) { platform::media::readAheadOfDecoder(ahead); };
  if (!env.hostDesktopPixels) {
    // The size the set-up announced, replaced by each resolution change the host reports.
    // A stream of several monitors side by side can be larger: those keep the fixed cap.
    env.hostDesktopPixels = [&manager]() -> std::int64_t {
      if (manager.numberOfMonitors() > 1)
        return 0;
      const auto width = launchState().scaleFitWidth();
      const auto height = launchState().scaleFitHeight();
      if (!width || !height || *width <= 0 || *height <= 0)
        return 0;
      return *width * *height;
    };
  }
}

}  // namespace

HLVVideoDecoder::HLVVideoDecoder(HLVViewerConnectionManager& manager,
                                 HLVDisplayLayer& displayLayer,
                                 Environment environment)
    : manager_(manager), displayLayer_(displayLayer), env_(std::move(environment)) {
  fillDefaults(env_, manager_);
}

HLVVideoDecoder::~HLVVideoDecoder() {
  endDecodingThread(true);
}

// ---------------------------------------------------------------------------------------
// From the reader thread to the decoding thread

platform::media::PacketBody HLVVideoDecoder::spareBody() {
  std::lock_guard lock(framesMutex_);
  if (spares_.empty())
    return {};
  platform::media::PacketBody body = std::move(spares_.back());
  spares_.pop_back();
  return body;
}

void HLVVideoDecoder::handOver(ReadFrame frame) {
  std::unique_lock lock(framesMutex_);
  // While the decoder keeps up with the link the frame is decoded here, at once: handed to
  // a thread that has to be woken for it, a frame that comes at the stream's pace took
  // half a millisecond longer at 1080p, added to every frame's latency. Once the decoder
  // is the bottleneck the reader reads on while the decoding thread decodes.
  if (waiting_.empty() && !decoding_ && !env_.decoderIsBottleneck()) {
    decoding_ = true;
    lock.unlock();
    setReadingAhead(false);
    decodeFrame(frame);
    lock.lock();
    decoding_ = false;
    keepSpare(std::move(frame.body));
    return;
  }
  if (!decodingThread_.joinable()) {
    endDecoding_ = false;
    decodingThread_ = std::thread([this] { decodeLoop(); });
    static std::once_flag said;
    std::call_once(said, [] {
      qInfo("video: while the decoder holds frames up, they are decoded on a thread of their "
            "own as the next is read");
    });
  }
  // After the thread is made: it inherits the policy of the thread that makes it.
  setReadingAhead(true);
  framesChanged_.wait(lock, [this] { return waiting_.size() < kFramesWaiting; });
  waiting_.push_back(std::move(frame));
  lock.unlock();
  // Without a waiter this costs no system call.
  framesChanged_.notify_all();
}

void HLVVideoDecoder::setReadingAhead(bool ahead) {
  if (readingAhead_ == ahead)
    return;
  readingAhead_ = ahead;
  // Woken whenever the decoding thread takes the frame it read, the reader took the
  // decoder's processor about every other frame, for as long as reading the next frame
  // takes (70 us at 1080p): time off every decode while the decoder is the bottleneck.
  env_.readAheadOfDecoder(ahead);
}

void HLVVideoDecoder::keepSpare(platform::media::PacketBody body) {
  if (spares_.size() <= kFramesWaiting)
    spares_.push_back(std::move(body));
}

void HLVVideoDecoder::decodeLoop() {
  nameCurrentThread("videoDecode");
  std::unique_lock lock(framesMutex_);
  for (;;) {
    framesChanged_.wait(lock, [this] { return endDecoding_ || !waiting_.empty(); });
    // Frames still waiting at the end are decoded first, unless they were dropped.
    if (waiting_.empty())
      return;
    ReadFrame frame = std::move(waiting_.front());
    waiting_.pop_front();
    decoding_ = true;
    lock.unlock();
    framesChanged_.notify_all();
    decodeFrame(frame);
    lock.lock();
    decoding_ = false;
    keepSpare(std::move(frame.body));
    // With a frame waiting, nobody's wait is over yet: taking it wakes the reader, once.
    if (waiting_.empty())
      framesChanged_.notify_all();
  }
}

void HLVVideoDecoder::decodeFrame(ReadFrame& frame) {
  platform::media::frame_trace::adopt(frame.traceSequence);
  if (const auto* header = std::get_if<video::FrameHeader>(&frame.header)) {
    decodePackets(frame.type, *header, frame.body, frame.bytes());
  } else {
    decodeLegacyPackets(std::get<video::LegacyFrameHeader>(frame.header), frame.relay,
                        frame.body, frame.bytes());
  }
}

std::size_t HLVVideoDecoder::framesWaiting() const {
  std::lock_guard lock(framesMutex_);
  return waiting_.size();
}

void HLVVideoDecoder::finishFrames() {
  std::unique_lock lock(framesMutex_);
  framesChanged_.wait(lock, [this] { return waiting_.empty() && !decoding_; });
}

void HLVVideoDecoder::messageLoopEnded(bool stopped) {
  endDecodingThread(stopped);
  setReadingAhead(false);
}

void HLVVideoDecoder::endDecodingThread(bool dropWaiting) {
  std::thread thread;
  {
    std::lock_guard lock(framesMutex_);
    if (dropWaiting)
      waiting_.clear();
    endDecoding_ = true;
    thread = std::move(decodingThread_);
  }
  framesChanged_.notify_all();
  // At most the frame in hand and those waiting: each decode and hand-over is bounded.
  if (thread.joinable())
    thread.join();
}

int HLVVideoDecoder::frameDecoder() {
  return gFrameDecoder;
}

void HLVVideoDecoder::resetFrameDecoderForTests() {
  gFrameDecoder = 0;
}

int HLVVideoDecoder::ClampIntToByte(int value) {
  return std::clamp(value, 0, 255);
}

std::vector<std::uint8_t> HLVVideoDecoder::exitMessage() {
  std::vector<std::uint8_t> message(16, 0);
  std::copy_n("EXIT", 4, message.begin());
  return message;
}

bool HLVVideoDecoder::stopDecoding(HLVSocketReader& writer) {
  const std::vector<std::uint8_t> message = exitMessage();
  return writer.writeExactForData(message.data(), static_cast<std::int32_t>(message.size()),
                                  true) > 0;
}

void HLVVideoDecoder::logViewer(const std::string& what) const {
  HLVLogger::instanceViewer().logString("HLVViewer(" + launchState().hostNameForViewerLog() +
                                        ") : " + what);
}

void HLVVideoDecoder::flushAndRemoveImage() {
  displayLayer_.flushAndRemoveImage();
}

void HLVVideoDecoder::resetQualityCounters() {
  isQualityChangeRequired_ = 0;
  numberOFQualityChangeRequested_ = 0;
}

bool HLVVideoDecoder::readVideoFrame(HLVSocketReader& reader, std::uint8_t type) {
  const bool vt = env_.isVTRequired();
  const int major = env_.hostMajorVersion();
  if (type == video::kTypeTimedFrame) {
    if (vt && major == 7)
      return recievedPacketForDecodeWithHW(reader, type);
  } else if (type == video::kTypeFrame) {
    if (vt) {
      if (major == 7 || major == 4 || major == 6)
        return recievedPacketForDecodeWithHW(reader, type);
      return recievedPacketForAcceleration(reader);
    }
    if (major == 6)
      return recievedPacketForDecodeWithHW(reader, type);
  } else {
    return false;
  }
  // No decoding path takes this combination: keep the stream in step.
  logViewer("video frame of type " + std::to_string(type) + " for host protocol " +
            std::to_string(major) + " dropped");
  return dropFrame(reader, type);
}

HLVVideoDecoder::ReadResult HLVVideoDecoder::readBody(HLVSocketReader& reader,
                                                      std::uint32_t length,
                                                      bool relay,
                                                      platform::media::PacketBody& into) {
  ReadResult result;
  if (length == 0) {
    result.whole = true;
    return result;
  }
  // Never above the header limit; a body grows to the largest frame it was used for.
  std::uint8_t* body = into.reserve(length);
  if (!body)
    return result;
  if (!relay) {
    const std::int32_t n = reader.readExact(body, static_cast<std::int32_t>(length), false);
    result.read = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  } else {
    // One relay message per read, possibly shorter than what is left.
    while (result.read < length) {
      const std::int32_t n = reader.readExact(
          body + result.read, static_cast<std::int32_t>(length - result.read), false);
      if (n <= 0)
        break;
      result.read += std::min(static_cast<std::uint32_t>(n), length - result.read);
    }
  }
  result.whole = result.read == length;
  return result;
}

bool HLVVideoDecoder::dropFrame(HLVSocketReader& reader, std::uint8_t type) {
  std::uint8_t raw[video::kHeaderLength];
  if (reader.readExact(raw, sizeof raw, true) != static_cast<std::int32_t>(sizeof raw))
    return false;
  return dropBodyUnread(reader, video::parseFrameHeader(raw, type).bodyLength);
}

bool HLVVideoDecoder::dropBodyUnread(HLVSocketReader& reader, std::uint32_t length) {
  if (length > limits::kMaxAnnouncedLength) {
    logViewer("video frame declares " + std::to_string(length) + " bytes: stream out of step");
    return false;
  }
  if (!limits::dropBody(reader, length)) {
    logViewer("video frame body of " + std::to_string(length) + " bytes not read");
    return false;
  }
  return true;
}

bool HLVVideoDecoder::dropOversizedFrame(HLVSocketReader& reader, std::uint32_t length) {
  if (!dropBodyUnread(reader, length))
    return false;
  logViewer(
      "video frame dropped: " + std::string(video::frameFaultName(video::FrameFault::BodyTooLong)) +
      " (" + std::to_string(length) + ")");
  return true;
}

bool HLVVideoDecoder::recievedPacketForDecodeWithHW(HLVSocketReader& reader, std::uint8_t type) {
  manager_.setFrameDecoderCount(manager_.frameDecoderCount() + 1);
  const auto start = platform::dispatch::Clock::shared().elapsed();
  const bool relay = env_.isRelayLink(reader);

  if (!relay && manager_.updateQualityToHost()) {
    manager_.setUpdateQualityToHost(false);
    env_.updateViewerPreference();
    logViewer("Viewer pref sent in HW case");
  }

  std::uint8_t raw[video::kHeaderLength];
  if (reader.readExact(raw, sizeof raw, true) != static_cast<std::int32_t>(sizeof raw)) {
    logViewer("video frame header not read");
    return false;
  }
  const video::FrameHeader header = video::parseFrameHeader(raw, type);
  const video::FrameFault fault = video::checkFrameHeader(header, type);
  if (fault == video::FrameFault::BodyTooLong)
    return dropOversizedFrame(reader, header.bodyLength);

  platform::media::PacketBody body = spareBody();
  if (!relay) {
    if (header.packetCount == 0) {
      std::printf("NO FRame-------------->>>>>>>\n");
      return false;
    }
    const ReadResult got = readBody(reader, header.bodyLength, false, body);
    if (!got.whole) {
      logViewer("video frame body not read");
      return false;
    }
  } else {
    ReadResult got;
    if (env_.isRelayConnected())
      got = readBody(reader, header.bodyLength, true, body);
    if (static_cast<int>(manager_.lastQualityState()) <= 3 && manager_.frameDecoderCount() >= 2 &&
        env_.isNeedToSendACK()) {
      queueFrameAcknowledgement();
    }
    measureQuality(header.bodyLength, secondsSince(start));
    if (!got.whole) {
      if (got.read == 0) {
        logViewer("total read is  fail " + std::to_string(got.read));
      } else {
        logViewer("video frame body cut short: " + std::to_string(got.read) + " of " +
                  std::to_string(header.bodyLength));
      }
      return false;
    }
  }

  if (fault != video::FrameFault::None) {
    // Read whole, so the stream stays in step; nothing of it is decoded.
    logViewer("video frame dropped: " + std::string(video::frameFaultName(fault)));
    return true;
  }
  const std::uint64_t sequence = platform::media::frame_trace::received();
  handOver({type, header, false, std::move(body), header.bodyLength, sequence});
  return true;
}

void HLVVideoDecoder::decodePackets(std::uint8_t type,
                                    const video::FrameHeader& header,
                                    const platform::media::PacketBody& body,
                                    std::span<const std::uint8_t> bytes) {
  video::forEachPacket(header.packetCount, header.packetSizes, type, bytes,
                       [&](const video::FramePacket& packet) {
                         if (type == video::kTypeTimedFrame)
                           env_.playAudioForVideoPTS(video::packetVideoTime(packet.packetHeader));
                         anexBParser_.parseANNEXB(packet.accessUnit);
                         const bool keyFrame = anexBParser_.isKeyFrame() != 0;
                         if (keyFrame) {
                           if (msgTypeOfVideo_ != type)
                             resetDecodeCompression_ = true;
                           msgTypeOfVideo_ = type;
                           displayLayer_.flushAtKeyFrame();
                           gotSpsPps();
                         }
                         decodeAnnexB(packet.accessUnit, keyFrame, body);
                       });
}

void HLVVideoDecoder::gotSpsPps() {
  std::printf("gotSpsPps %d %d RES:%d\n", anexBParser_.spsSize(), anexBParser_.ppsSize(),
              isResolutionChanged_ ? 1 : 0);
  // Unchanged parameter sets keep the decoder (compared byte for byte as the unit is
  // decoded); a reported change or a switch of frame type replaces it regardless.
  if ((isResolutionChanged_ || resetDecodeCompression_) && decoder_.hasSession()) {
    logViewer("sps pps changed");
    decoder_.invalidate();
  }
  isResolutionChanged_ = false;
  resetDecodeCompression_ = false;
}

void HLVVideoDecoder::capPictures() {
  const std::int64_t pixels =
      env_.splitScreenSelected() == kSplitAllMonitors ? 0 : env_.hostDesktopPixels();
  decoder_.setMaxPixels(pixels);
}

void HLVVideoDecoder::logRefusal() {
  const auto refused = decoder_.refusedSize();
  if (refused.width == 0)
    return;
  logViewer("video stream of " + std::to_string(refused.width) + "x" +
            std::to_string(refused.height) + " refused: larger than the host's desktop (" +
            std::to_string(decoder_.maxPixels()) + " pixels)");
}

void HLVVideoDecoder::decodeAnnexB(std::span<const std::uint8_t> accessUnit,
                                   bool keyFrame,
                                   const platform::media::PacketBody& body) {
  const bool hadSession = decoder_.hasSession();
  const int sessionsBefore = decoder_.sessionsCreated();
  if (keyFrame)
    capPictures();
  platform::media::PicturePtr picture = decoder_.decodeAnnexB(accessUnit, &body);
  ++gFrameDecoder;
  if (keyFrame) {
    if (hadSession && decoder_.sessionsCreated() != sessionsBefore)
      logViewer("sps pps changed");
    logRefusal();
    if (!decoder_.hasSession())
      logViewer("IOS8VT: reset decoder session failed status=-1");
  }
  didDecompress(std::move(picture));
}

bool HLVVideoDecoder::recievedPacketForAcceleration(HLVSocketReader& reader) {
  manager_.setFrameDecoderCount(manager_.frameDecoderCount() + 1);
  const auto start = platform::dispatch::Clock::shared().elapsed();
  const bool relay = env_.isRelayLink(reader);

  if (!relay && manager_.updateQualityToHost()) {
    manager_.setUpdateQualityToHost(false);
    env_.updateViewerPreference();
    logViewer("Viewer pref sent");
  }

  std::uint8_t raw[video::kLegacyHeaderLength];
  if (reader.readExact(raw, sizeof raw, true) != static_cast<std::int32_t>(sizeof raw)) {
    logViewer("video frame header not read");
    return false;
  }
  const video::LegacyFrameHeader header = video::parseLegacyFrameHeader(raw);
  const video::FrameFault fault = video::checkLegacyFrameHeader(header);
  if (fault == video::FrameFault::BodyTooLong)
    return dropOversizedFrame(reader, header.bodyLength);
  if (relay)
    env_.playAudioForVideoPTS(header.videoTime);

  platform::media::PacketBody body = spareBody();
  ReadResult read;
  if (!relay) {
    // A frame without packets still carries its declared body: read it, so that the
    // next type byte is read where it is.
    if (header.packetCount == 0)
      std::printf("NO FRame-------------->>>>>>>\n");
    read = readBody(reader, header.bodyLength, false, body);
    if (read.whole)
      env_.playAudioForVideoPTS(header.videoTime);
  } else {
    if (env_.isRelayConnected())
      read = readBody(reader, header.bodyLength, true, body);
    if (static_cast<int>(manager_.lastQualityState()) <= 3 && manager_.frameDecoderCount() >= 2 &&
        env_.isNeedToSendACK()) {
      queueFrameAcknowledgement();
    }
    measureQuality(header.bodyLength, secondsSince(start));
  }
  if (!read.whole) {
    logViewer("total read is  fail " + std::to_string(read.read));
    return false;
  }
  if (fault != video::FrameFault::None) {
    if (fault != video::FrameFault::NoPackets)
      logViewer("video frame dropped: " + std::string(video::frameFaultName(fault)));
    return true;
  }
  const std::uint64_t sequence = platform::media::frame_trace::received();
  handOver({video::kTypeFrame, header, relay, std::move(body), header.bodyLength, sequence});
  return true;
}

void HLVVideoDecoder::decodeLegacyPackets(const video::LegacyFrameHeader& header,
                                          bool relay,
                                          const platform::media::PacketBody& body,
                                          std::span<const std::uint8_t> bytes) {
  video::forEachPacket(
      header.packetCount, header.packetSizes, video::kTypeFrame, bytes,
      [&](const video::FramePacket& p) {
        const std::span<const std::uint8_t> packet = p.accessUnit;
        const bool keyFrame = header.keyFrame != 0;
        if (keyFrame) {
          if (relay)
            displayLayer_.flushAtKeyFrame();
          std::printf("gotSpsPps %u %u RES:%d\n", header.spsLength, header.ppsLength,
                      isResolutionChanged_ ? 1 : 0);
          const bool force = isResolutionChanged_ || resetDecodeCompression_;
          const bool hadSession = decoder_.hasSession();
          capPictures();
          const auto result =
              decoder_.setParameterSets(header.spsBytes(), header.ppsBytes(), force);
          if (hadSession && result != platform::media::H264Decoder::SessionResult::Kept)
            logViewer("sps pps changed");
          logRefusal();
          if (result == platform::media::H264Decoder::SessionResult::Failed ||
              result == platform::media::H264Decoder::SessionResult::Refused)
            logViewer("IOS8VT: reset decoder session failed status=-1");
          isResolutionChanged_ = false;
          resetDecodeCompression_ = false;
        }
        platform::media::PicturePtr picture = decoder_.decodeLengthPrefixed(packet, &body);
        ++gFrameDecoder;
        didDecompress(std::move(picture));
      });
}

void HLVVideoDecoder::didDecompress(platform::media::PicturePtr picture) {
  if (!picture)
    return;
  const bool switched = env_.isMonitorSwitchedFromMultipleMonitorSupport();
  if (env_.splitScreenSelected() == kSplitAllMonitors) {
    if (!switched)
      env_.drawImageBufferOnWindows(std::move(picture));
    return;
  }
  if (switched) {
    std::printf("%hhd - NOT doing normal draw\n", static_cast<signed char>(switched));
    return;
  }
  displayLayer_.imageFromSampleBuffer(std::move(picture));
}

void HLVVideoDecoder::queueFrameAcknowledgement() {
  env_.enqueueEvent(std::make_unique<HLVFrameRcvAckEvent>(env_.eventWriter()));
}

void HLVVideoDecoder::askForQuality(int level, const char* logLine) {
  const int last = manager_.lastQualityState();
  const double rate = manager_.dataRate();
  const int n = numberOFQualityChangeRequested_;
  logViewer(std::string(logLine) + std::to_string(level) + " lastquality :" + std::to_string(last) +
            " datarate : " + std::to_string(rate));
  logViewer("Dynamic Change :(" + std::to_string(n) + ") " + std::to_string(level) + " from  " +
            std::to_string(rate));
  auto event = std::make_unique<HLVChangeQualityEvent>(env_.eventWriter());
  event->setChangeState(level);
  env_.enqueueEvent(std::move(event));
  manager_.setLastQualityState(level);
  ++numberOFQualityChangeRequested_;
}

void HLVVideoDecoder::measureQuality(std::uint32_t bodyLength, double elapsed) {
  elapsed = std::max(elapsed, kShortestElapsed);
  if (manager_.updateQualityToHost()) {
    // First frame of this connection.
    resetQualityCounters();
    const std::string quality = env_.displayQuality();
    HLVLogger::instanceViewer().logString(
        "first frame for [kVIEWER_PREFMANAGER displayQuality] is " + quality);
    if (quality == "Automatic") {
      isAutoQualityChangeIsOn_ = true;
      const double rate = bodyLength / elapsed;
      manager_.setDataRate(rate);
      HLVLogger::instanceViewer().logString("Datarate for first frame:" + std::to_string(rate));
      const int level = HLVHelper::getQualityOnDataRate(static_cast<float>(rate));
      manager_.setLastQualityState(level);
      env_.changeQualityForViewer(level);
    } else if (quality == "Optimize Quality") {
      isAutoQualityChangeIsOn_ = false;
      env_.changeQualityForViewer(6);
    } else if (quality == "Optimize Speed") {
      isAutoQualityChangeIsOn_ = false;
      env_.changeQualityForViewer(1);
    }
    manager_.setUpdateQualityToHost(false);
    env_.updateViewerPreference();
    return;
  }

  // The rate of what really arrived, not of a fixed amount.
  const double rate = bodyLength / elapsed;
  manager_.setDataRate(rate);
  if (!isAutoQualityChangeIsOn_)
    return;

  int c = isQualityChangeRequired_;
  const int n = numberOFQualityChangeRequested_;
  const int last = manager_.lastQualityState();
  if (elapsed > kSlowFrameSeconds) {
    if (c <= -2) {
      if (n < kMaxQualityChanges) {
        const int level = HLVHelper::getQualityOnDataRate(static_cast<float>(rate));
        if (level < last)
          askForQuality(level, "newQualityDecided <=4 ----");
        c = 0;
      } else {
        --c;
      }
    } else if (c >= 2) {
      c = 0;
    } else {
      --c;
    }
  } else if (elapsed < kFastFrameSeconds && bodyLength >= kLargeFrameBytes) {
    if (c >= 6) {
      if (n < kMaxQualityChanges) {
        const int level = HLVHelper::getQualityOnDataRate(static_cast<float>(rate));
        if (level > last)
          askForQuality(level, "newQualityDecided >=12 ----");
        c = 0;
      }
    } else if (c <= -3) {
      c = 0;
    } else {
      ++c;
    }
  }
  isQualityChangeRequired_ = c;
}

}  // namespace session
