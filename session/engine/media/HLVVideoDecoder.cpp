/*
 * Takes H.264 video frames off a viewer connection, decodes them and passes the pictures to the
 * display layer or to the monitor windows. The reader thread enters through readVideoFrame, which
 * picks one of two frame formats, reads header and body, and gives the result to handOver. There
 * the frame is decoded on the spot, or queued for a decoding thread while the decoder is the
 * bottleneck; both ways meet in decodeFrame. The queue, the spare buffers and the frame-in-hand
 * flag are shared under framesMutex_, and one thread at a time uses the decoder.
 * messageLoopStarted has to come before the frames of a loop and messageLoopEnded after them,
 * since they arm and clear the stop handling. On relay links the time a frame took to arrive also
 * drives the picture quality asked of the host.
 */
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

// Counts decode calls across all decoder objects of the process, including calls that gave no
// picture. It is atomic because either the reader or the decoding thread may do the decoding.
std::atomic<int> gFrameDecoder{0};

// The splitScreenSelected value that sends pictures to the monitor windows instead of the display
// layer and lifts the cap taken from the desktop size.
constexpr int kSplitAllMonitors = 9999;
// Thresholds of the quality measurement.
constexpr double kSlowFrameSeconds = 1.0;
// A frame counts as fast only below this time and with at least kLargeFrameBytes of body. Frames
// between the two time limits, and small quick ones, leave the quality counter as it is.
constexpr double kFastFrameSeconds = 0.15;
constexpr std::uint32_t kLargeFrameBytes = 4501;
// Once this many requests have been made since the counters were last reset, measureQuality still
// counts but asks for no further change.
constexpr int kMaxQualityChanges = 20;
// Frames faster than the clock can tell apart count as one millisecond.
constexpr double kShortestElapsed = 0.001;

using engine::launchState;

// The start value must come from elapsed() of the same shared clock, as the two readings are
// subtracted.
double secondsSince(platform::dispatch::Clock::Duration start) {
  const auto now = platform::dispatch::Clock::shared().elapsed();
  return std::chrono::duration<double>(now - start).count();
}

// Fills in just the hooks the caller left empty, so a single one can be replaced while the rest
// keep their defaults. Several defaults capture the manager by reference, so it has to outlive the
// decoder.
void fillDefaults(HLVVideoDecoder::Environment& env, HLVViewerConnectionManager& manager) {
  if (!env.isRelayLink) {
    env.isRelayLink = [](HLVSocketReader& reader) {
      return dynamic_cast<HLVWSocketReader*>(&reader) != nullptr;
    };
  }
  if (!env.isRelayConnected) {
    // With no web socket maker there is no connection state to ask, so the relay counts as
    // connected and the body is read.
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
      // Zero stands for an unknown desktop size, so missing or non-positive dimensions set no cap
      // of their own. A desktop of 1920 by 1080 gives 2073600 pixels.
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

// The order matters: the thread is joined while the members it uses still exist, then the stop
// callback goes, and the holds are restored last because that callback could release them again.
HLVVideoDecoder::~HLVVideoDecoder() {
  endDecodingThread(true);
  reader_.onStop.reset();
  restoreHolds();
}

// ---------------------------------------------------------------------------------------
// From the reader thread to the decoding thread

HLVVideoDecoder::Body HLVVideoDecoder::spareBody(std::uint32_t length) {
  // Remembers the last kRecentBodies lengths in a ring. The limit for spare buffers follows the
  // largest of them, so one huge frame stops counting once its length has been overwritten.
  ReaderState& reader = onReaderThread();
  reader.recentLengths[reader.nextRecent] = length;
  reader.nextRecent = (reader.nextRecent + 1) % kRecentBodies;
  const std::uint32_t recent =
      *std::max_element(reader.recentLengths.begin(), reader.recentLengths.end());
  // Twice the largest recent length, but at least kSpareFloor: with 300000 bytes as the largest,
  // spares up to 600000 are kept, or up to the floor if that is higher. Above half the 32-bit
  // range the doubling would wrap, turning 3000000000 into 1705032704, so the limit stops at
  // UINT32_MAX.
  const std::uint32_t limit =
      std::max(kSpareFloor, recent > UINT32_MAX / 2 ? UINT32_MAX : 2 * recent);
  std::vector<Body> letGo;  // freed after unlocking
  std::lock_guard lock(framesMutex_);
  spareLimit_ = limit;
  // Buffers that once held a frame above the limit are given up here, so memory grown for a burst
  // of large frames does not stay for the rest of the session.
  for (auto it = spares_.begin(); it != spares_.end();) {
    if (it->peak > limit) {
      letGo.push_back(std::move(*it));
      it = spares_.erase(it);
    } else {
      ++it;
    }
  }
  // An empty body is returned when no spare is left; readBody then reserves its storage.
  if (spares_.empty())
    return {};
  Body body = std::move(spares_.back());
  spares_.pop_back();
  return body;
}

// Passes one complete frame to the decoder, in order. The reader may decode it itself only when
// nothing is queued and no frame is in hand; otherwise it would overtake earlier frames and use
// the decoder from two threads at once.
void HLVVideoDecoder::handOver(ReadFrame frame) {
  ReaderState& reader = onReaderThread();
  std::unique_lock lock(framesMutex_);
  // While the decoder keeps up with the link the frame is decoded here, at once: handed to
  // a thread that has to be woken for it, a frame that comes at the stream's pace took
  // half a millisecond longer at 1080p, added to every frame's latency. Once the decoder
  // is the bottleneck the reader reads on while the decoding thread decodes.
  if (waiting_.empty() && !frameInHand_ && !env_.decoderIsBottleneck()) {
    // Set before the lock is let go, so the flag covers the whole time the decoder is in use
    // without the mutex being held.
    frameInHand_ = true;
    lock.unlock();
    setReadingAhead(false);
    decodeFrame(frame);
    lock.lock();
    frameInHand_ = false;
    keepSpare(std::move(frame.body));
    return;
  }
  // The thread is started at the first frame that needs it, and anew after endDecodingThread has
  // taken the old one away. The end flag left by that call must be cleared first, or the new loop
  // would quit as soon as its queue ran empty.
  if (!decodingThread_.joinable()) {
    endDecoding_ = false;
    decodingThread_ = std::thread([this] { decodeLoop(); });
    static std::once_flag said;
    std::call_once(said, [] {
      qInfo("video: while the decoder holds frames up, they are decoded on a thread of their "
            "own as the next is read");
    });
  }
  setReadingAhead(true);
  // Waits for room in the queue, which holds at most kFramesWaiting frames and so slows the reader
  // down to the decoder's pace. The wait gives false only when a stop was asked for and the queue
  // is still full.
  if (!framesChanged_.wait(lock, reader.stop,
                           [this] { return waiting_.size() < kFramesWaiting; })) {
    // The loop is asked to stop: the frame is dropped, as the loop's end drops those waiting.
    keepSpare(std::move(frame.body));
    return;
  }
  waiting_.push_back(std::move(frame));
  lock.unlock();
  // Without a waiter this costs no system call.
  framesChanged_.notify_all();
}

// Calls the hook only when the mode changes, so handOver can call this for each frame at no cost
// beyond a comparison.
void HLVVideoDecoder::setReadingAhead(bool ahead) {
  ReaderState& reader = onReaderThread();
  if (reader.readingAhead == ahead)
    return;
  reader.readingAhead = ahead;
  // Woken whenever the decoding thread takes the frame it read, the reader took the
  // decoder's processor about every other frame, for as long as reading the next frame
  // takes (70 us at 1080p): time off every decode while the decoder is the bottleneck.
  env_.readAheadOfDecoder(ahead);
}

// The caller holds framesMutex_. At most kFramesWaiting + 1 buffers are kept; a body beyond that
// number, or one grown past the current limit, is freed as this returns.
void HLVVideoDecoder::keepSpare(Body body) {
  if (spares_.size() <= kFramesWaiting && body.peak <= spareLimit_)
    spares_.push_back(std::move(body));
}

std::size_t HLVVideoDecoder::spareBytes() const {
  std::lock_guard lock(framesMutex_);
  std::size_t bytes = 0;
  for (const Body& body : spares_)
    bytes += body.peak;
  return bytes;
}

// Body of the decoding thread: takes frames from the front of the queue, decodes them without the
// lock and returns their buffers to the spares. It ends when the end flag is set and the queue is
// empty.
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
    // Set under the same lock that emptied the queue. Otherwise finishFrames could find nothing
    // waiting and nothing in hand while this frame was still to be decoded.
    frameInHand_ = true;
    lock.unlock();
    // A place in the queue has become free, which a reader blocked in handOver may be waiting for.
    framesChanged_.notify_all();
    decodeFrame(frame);
    lock.lock();
    frameInHand_ = false;
    keepSpare(std::move(frame.body));
    // With a frame waiting, nobody's wait is over yet: taking it wakes the reader, once.
    if (waiting_.empty())
      framesChanged_.notify_all();
  }
}

// Runs on whichever thread decodes, so the trace number the reader took for the frame is adopted
// here first. The header variant tells which of the two packet formats the body has.
void HLVVideoDecoder::decodeFrame(ReadFrame& frame) {
  platform::media::frame_trace::adopt(frame.traceSequence);
  if (const auto* header = std::get_if<video::FrameHeader>(&frame.header)) {
    decodePackets(frame.type, *header, frame.body.storage, frame.bytes());
  } else {
    decodeLegacyPackets(std::get<video::LegacyFrameHeader>(frame.header), frame.relay,
                        frame.body.storage, frame.bytes());
  }
}

// Counts the queue alone; a frame being decoded at the moment is not included.
std::size_t HLVVideoDecoder::framesWaiting() const {
  std::lock_guard lock(framesMutex_);
  return waiting_.size();
}

// Called on the reader thread before the first frame of a message loop. The stop flag has to be
// cleared before the callback is registered: the callback may run during registration, and
// clearing afterwards would lose that stop.
void HLVVideoDecoder::messageLoopStarted(std::stop_token stop) {
  ReaderState& reader = onReaderThread();
  resetQualityCounters();
  stopping_ = false;
  reader.onStop.reset();
  // Kept as a copy because the token itself is moved into the callback below, while the waits in
  // handOver and finishFrames need one too.
  reader.stop = stop;
  // Runs here at once when the stop was asked for already.
  reader.onStop.emplace(std::move(stop), [this] { stopNow(); });
}

// Blocks the reader until the queue is empty and no frame is in hand, so that what follows sees
// all earlier frames decoded. A stop request ends the wait early.
void HLVVideoDecoder::finishFrames() {
  {
    std::unique_lock lock(framesMutex_);
    framesChanged_.wait(lock, onReaderThread().stop,
                        [this] { return waiting_.empty() && !frameInHand_; });
  }
  // The loop handles a message of another kind next, whose handler may start a thread or
  // a program: it would inherit the batch policy of reading ahead. The next frame handed
  // to the decoding thread reads ahead again.
  setReadingAhead(false);
}

// With stopped false the waiting frames are still decoded before the join; with true they are
// dropped. The stop flag is cleared after the callback is gone, since the callback could set it
// again.
void HLVVideoDecoder::messageLoopEnded(bool stopped) {
  endDecodingThread(stopped);
  // Once the thread that decodes is through, nothing releases the holds again.
  onReaderThread().onStop.reset();
  restoreHolds();
  stopping_ = false;
  setReadingAhead(false);
}

// Runs on the thread that asks for the stop, so it neither takes framesMutex_ nor joins. The flag
// makes the packet callbacks skip what is left of a frame, and releasing the holds frees a decoder
// that is waiting for a paint.
void HLVVideoDecoder::stopNow() {
  stopping_ = true;
  releaseHolds();
  // The reader's own waits end by its stop token.
}

// The holds belong to all video surfaces, not to this object. The flag records that this decoder
// released them, so that restoreHolds knows there is something to undo.
void HLVVideoDecoder::releaseHolds() {
  holdsReleased_ = true;
  platform::media::VideoSurface::releaseAllHolds();
}

// The exchange lets one release be undone once, even when messageLoopEnded and the destructor both
// come through here.
void HLVVideoDecoder::restoreHolds() {
  if (holdsReleased_.exchange(false))
    platform::media::VideoSurface::restoreAllHolds();
}

// Ends and joins the decoding thread if there is one. Without a stop the loop works off its queue
// first; with a stop the queue is emptied here and the frame in hand is cut short.
void HLVVideoDecoder::endDecodingThread(bool stop) {
  std::thread thread;
  std::deque<ReadFrame> dropped;  // freed after unlocking
  {
    std::lock_guard lock(framesMutex_);
    if (stop) {
      // Taken by nobody from now on; the frame in hand ends at its next packet.
      stopping_ = true;
      dropped.swap(waiting_);
    }
    endDecoding_ = true;
    // Moved out so that the join happens without the mutex, which the loop needs to finish;
    // joining under the lock would deadlock. It also leaves decodingThread_ empty, so a second
    // call joins nothing and handOver can start a new thread.
    thread = std::move(decodingThread_);
  }
  framesChanged_.notify_all();
  // A picture of the frame in hand waiting for a paint (of the main window or, in split
  // mode, of any monitor window) goes at once: the GUI thread may be the one joining.
  if (stop)
    releaseHolds();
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

// Limits a value to the range of a byte: -5 becomes 0 and 300 becomes 255.
int HLVVideoDecoder::ClampIntToByte(int value) {
  return std::clamp(value, 0, 255);
}

// The message has a fixed length of 16 bytes: the four letters followed by twelve zeros.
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

// Starts the quality measurement afresh, both when a message loop starts and at the first measured
// frame of a connection.
void HLVVideoDecoder::resetQualityCounters() {
  ReaderState& reader = onReaderThread();
  reader.isQualityChangeRequired = 0;
  reader.numberOFQualityChangeRequested = 0;
}

// Chooses the reading path from frame type, VT setting and host protocol. Timed frames need VT and
// protocol 7. Plain frames with VT take the HW path for protocols 4, 6 and 7 and the legacy path
// for others; without VT only protocol 6 is decoded. An unknown type returns false with nothing
// read, and so does a failed read.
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

// Reads a body into the given buffer and reports how much arrived and whether that was all of it.
// A length of zero is whole without touching the socket, and a buffer that cannot be reserved
// leaves the result not whole.
HLVVideoDecoder::ReadResult HLVVideoDecoder::readBody(HLVSocketReader& reader,
                                                      std::uint32_t length,
                                                      bool relay,
                                                      Body& into) {
  ReadResult result;
  if (length == 0) {
    result.whole = true;
    return result;
  }
  // Never above the header limit; a body grows to the largest frame it was used for.
  std::uint8_t* body = into.storage.reserve(length);
  if (!body)
    return result;
  into.peak = std::max(into.peak, length);
  if (!relay) {
    const std::int32_t n = reader.readExact(body, static_cast<std::int32_t>(length), false);
    result.read = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  } else {
    // One relay message per read, possibly shorter than what is left.
    while (result.read < length) {
      // Each pass asks for what is left and appends it. A body of 10000 bytes sent as 4000, 4000
      // and 2000 takes three passes; a result of zero or less ends the loop with the body
      // incomplete.
      const std::int32_t n = reader.readExact(
          body + result.read, static_cast<std::int32_t>(length - result.read), false);
      if (n <= 0)
        break;
      // The sum is kept from passing the length, because the offset and the remaining count of the
      // next pass are computed from it.
      result.read += std::min(static_cast<std::uint32_t>(n), length - result.read);
    }
  }
  result.whole = result.read == length;
  return result;
}

// The header is read only for the body length, which tells how many bytes to skip to reach the
// next message.
bool HLVVideoDecoder::dropFrame(HLVSocketReader& reader, std::uint8_t type) {
  std::uint8_t raw[video::kHeaderLength];
  if (reader.readExact(raw, sizeof raw, true) != static_cast<std::int32_t>(sizeof raw))
    return false;
  return dropBodyUnread(reader, video::parseFrameHeader(raw, type).bodyLength);
}

bool HLVVideoDecoder::dropBodyUnread(HLVSocketReader& reader, std::uint32_t length) {
  // A length this large is taken as a sign that the bytes are not a frame header at all, so
  // nothing is skipped and the caller gets false.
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

// Returns true once the body has been skipped: the frame is lost, but the stream stands at the
// next message and reading can go on.
bool HLVVideoDecoder::dropOversizedFrame(HLVSocketReader& reader, std::uint32_t length) {
  if (!dropBodyUnread(reader, length))
    return false;
  logViewer(
      "video frame dropped: " + std::string(video::frameFaultName(video::FrameFault::BodyTooLong)) +
      " (" + std::to_string(length) + ")");
  return true;
}

// Reads one frame with the 48-byte header and hands it over. True means that the stream is still
// in step, even if the frame was dropped; false means that the frame could not be read.
bool HLVVideoDecoder::recievedPacketForDecodeWithHW(HLVSocketReader& reader, std::uint8_t type) {
  manager_.setFrameDecoderCount(manager_.frameDecoderCount() + 1);
  // Taken before the header is read, so the time given to measureQuality covers header and body
  // together.
  const auto start = platform::dispatch::Clock::shared().elapsed();
  const bool relay = env_.isRelayLink(reader);

  // On a direct link the pending preference is sent here. On a relay link the flag stays set,
  // because measureQuality uses it to recognise the first frame.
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
  // Handled before a buffer is asked for, so a length over the limit neither reserves memory nor
  // enters the ring of recent lengths. Other faults wait until the body has been read.
  if (fault == video::FrameFault::BodyTooLong)
    return dropOversizedFrame(reader, header.bodyLength);

  Body body = spareBody(header.bodyLength);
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
    // Decided before measureQuality runs, which may change the last quality state.
    // Acknowledgements are queued for states up to 3, from the second counted frame on, and only
    // if the manager asks for them.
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
  // The third value is the relay flag, which decodeFrame passes on for legacy headers only, so it
  // can be false here on a relay link too.
  handOver({type, header, false, std::move(body), header.bodyLength, sequence});
  return true;
}

// Decodes the packets of a 48-byte-header frame one after another. Whether a packet is a key frame
// is found by parsing its Annex B data, not from the header.
void HLVVideoDecoder::decodePackets(std::uint8_t type,
                                    const video::FrameHeader& header,
                                    const platform::media::PacketBody& body,
                                    std::span<const std::uint8_t> bytes) {
  DecodingState& decoding = onDecodingThread();
  video::forEachPacket(header.packetCount, header.packetSizes, type, bytes,
                       [&](const video::FramePacket& packet) {
                         // A stop leaves the frame here: its pictures would wait for a
                         // paint nobody gives, or outlive the session.
                         if (stopping_)
                           return;
                         if (type == video::kTypeTimedFrame)
                           env_.playAudioForVideoPTS(video::packetVideoTime(packet.packetHeader));
                         decoding.anexBParser.parseANNEXB(packet.accessUnit);
                         const bool keyFrame = decoding.anexBParser.isKeyFrame() != 0;
                         if (keyFrame) {
                           // A key frame of another type than the last one marks the decoder for
                           // replacement. gotSpsPps acts on the mark before this packet is
                           // decoded, so the new session starts with a key frame.
                           if (decoding.msgTypeOfVideo != type)
                             decoding.resetDecodeCompression = true;
                           decoding.msgTypeOfVideo = type;
                           displayLayer_.flushAtKeyFrame();
                           gotSpsPps();
                         }
                         decodeAnnexB(packet.accessUnit, keyFrame, body);
                       });
}

void HLVVideoDecoder::gotSpsPps() {
  DecodingState& decoding = onDecodingThread();
  std::printf("gotSpsPps %d %d RES:%d\n", decoding.anexBParser.spsSize(),
              decoding.anexBParser.ppsSize(), isResolutionChanged_ ? 1 : 0);
  // Unchanged parameter sets keep the decoder (compared byte for byte as the unit is
  // decoded); a reported change or a switch of frame type replaces it regardless.
  if ((isResolutionChanged_ || decoding.resetDecodeCompression) && decoding.decoder.hasSession()) {
    logViewer("sps pps changed");
    decoding.decoder.invalidate();
  }
  // Both marks are used up here even if there was no session to invalidate; left set, they would
  // throw away the session at the next key frame as well.
  isResolutionChanged_ = false;
  decoding.resetDecodeCompression = false;
}

// Called at key frames before the parameter sets reach the decoder, so that a new session is
// checked against the current desktop size. In split mode zero is passed, as the picture may span
// several monitors.
void HLVVideoDecoder::capPictures() {
  DecodingState& decoding = onDecodingThread();
  const std::int64_t pixels =
      env_.splitScreenSelected() == kSplitAllMonitors ? 0 : env_.hostDesktopPixels();
  decoding.decoder.setMaxPixels(pixels);
}

void HLVVideoDecoder::logRefusal() {
  DecodingState& decoding = onDecodingThread();
  // A width of zero means that no stream was refused and there is nothing to log.
  const auto refused = decoding.decoder.refusedSize();
  if (refused.width == 0)
    return;
  logViewer("video stream of " + std::to_string(refused.width) + "x" +
            std::to_string(refused.height) + " refused: larger than the host's desktop (" +
            std::to_string(decoding.decoder.maxPixels()) + " pixels)");
}

void HLVVideoDecoder::decodeAnnexB(std::span<const std::uint8_t> accessUnit,
                                   bool keyFrame,
                                   const platform::media::PacketBody& body) {
  DecodingState& decoding = onDecodingThread();
  // Both values are taken before decoding, which may replace the session. If gotSpsPps has just
  // invalidated it, hadSession is false and the change is not logged a second time.
  const bool hadSession = decoding.decoder.hasSession();
  const int sessionsBefore = decoding.decoder.sessionsCreated();
  if (keyFrame)
    capPictures();
  // The access unit is a view into the body, which must therefore stay alive during the call; the
  // caller returns the buffer to the spares only after the whole frame is decoded.
  platform::media::PicturePtr picture = decoding.decoder.decodeAnnexB(accessUnit, &body);
  ++gFrameDecoder;
  if (keyFrame) {
    if (hadSession && decoding.decoder.sessionsCreated() != sessionsBefore)
      logViewer("sps pps changed");
    logRefusal();
    if (!decoding.decoder.hasSession())
      logViewer("IOS8VT: reset decoder session failed status=-1");
  }
  didDecompress(std::move(picture));
}

// Reads one frame with the legacy header, which carries the key frame flag and the parameter sets
// itself. The return value means the same as in recievedPacketForDecodeWithHW.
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
  // On a relay link the audio time goes out before the body is read; on a direct link it waits
  // until the body has arrived whole.
  if (relay)
    env_.playAudioForVideoPTS(header.videoTime);

  Body body = spareBody(header.bodyLength);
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
    // A frame without packets is passed over without an entry in the viewer log; other faults are
    // named there.
    if (fault != video::FrameFault::NoPackets)
      logViewer("video frame dropped: " + std::string(video::frameFaultName(fault)));
    return true;
  }
  const std::uint64_t sequence = platform::media::frame_trace::received();
  handOver({video::kTypeFrame, header, relay, std::move(body), header.bodyLength, sequence});
  return true;
}

// Decodes the length-prefixed packets of a legacy frame. The key frame flag belongs to the frame,
// so the parameter sets are offered again for each of its packets.
void HLVVideoDecoder::decodeLegacyPackets(const video::LegacyFrameHeader& header,
                                          bool relay,
                                          const platform::media::PacketBody& body,
                                          std::span<const std::uint8_t> bytes) {
  DecodingState& decoding = onDecodingThread();
  video::forEachPacket(
      header.packetCount, header.packetSizes, video::kTypeFrame, bytes,
      [&](const video::FramePacket& p) {
        if (stopping_)
          return;  // as for the frames of the 48-byte header
        const std::span<const std::uint8_t> packet = p.accessUnit;
        const bool keyFrame = header.keyFrame != 0;
        if (keyFrame) {
          if (relay)
            displayLayer_.flushAtKeyFrame();
          std::printf("gotSpsPps %u %u RES:%d\n", header.spsLength, header.ppsLength,
                      isResolutionChanged_ ? 1 : 0);
          // Forces a new session after a reported resolution change or a pending reset. The marks
          // are cleared below, so in a key frame of three packets only the first can force it and
          // the other two may keep the session.
          const bool force = isResolutionChanged_ || decoding.resetDecodeCompression;
          const bool hadSession = decoding.decoder.hasSession();
          capPictures();
          const auto result =
              decoding.decoder.setParameterSets(header.spsBytes(), header.ppsBytes(), force);
          if (hadSession && result != platform::media::H264Decoder::SessionResult::Kept)
            logViewer("sps pps changed");
          logRefusal();
          if (result == platform::media::H264Decoder::SessionResult::Failed ||
              result == platform::media::H264Decoder::SessionResult::Refused)
            logViewer("IOS8VT: reset decoder session failed status=-1");
          isResolutionChanged_ = false;
          decoding.resetDecodeCompression = false;
        }
        platform::media::PicturePtr picture = decoding.decoder.decodeLengthPrefixed(packet, &body);
        ++gFrameDecoder;
        didDecompress(std::move(picture));
      });
}

// Sends a picture to one destination. A decode without a picture ends here; split mode draws on
// the monitor windows, normal mode on the display layer, and in either mode nothing is drawn while
// the monitor switch is reported.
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

// Queues the request and records the new level at once, without waiting for an answer, so later
// frames are compared with the level last asked for. Each call uses up one of the
// kMaxQualityChanges.
void HLVVideoDecoder::askForQuality(int level, const char* logLine) {
  ReaderState& reader = onReaderThread();
  const int last = manager_.lastQualityState();
  const double rate = manager_.dataRate();
  const int n = reader.numberOFQualityChangeRequested;
  logViewer(std::string(logLine) + std::to_string(level) + " lastquality :" + std::to_string(last) +
            " datarate : " + std::to_string(rate));
  logViewer("Dynamic Change :(" + std::to_string(n) + ") " + std::to_string(level) + " from  " +
            std::to_string(rate));
  auto event = std::make_unique<HLVChangeQualityEvent>(env_.eventWriter());
  event->setChangeState(level);
  env_.enqueueEvent(std::move(event));
  manager_.setLastQualityState(level);
  ++reader.numberOFQualityChangeRequested;
}

// Turns the arrival time of relay frames into quality requests. The first frame settles the
// starting level; later ones move a counter, down for slow frames and up for fast large ones, so
// that a single odd frame changes nothing.
void HLVVideoDecoder::measureQuality(std::uint32_t bodyLength, double elapsed) {
  ReaderState& reader = onReaderThread();
  // Keeps the divisions below away from zero: 5000 bytes in no measurable time count as 5000000
  // bytes per second.
  elapsed = std::max(elapsed, kShortestElapsed);
  if (manager_.updateQualityToHost()) {
    // First frame of this connection.
    resetQualityCounters();
    const std::string quality = env_.displayQuality();
    HLVLogger::instanceViewer().logString(
        "first frame for [kVIEWER_PREFMANAGER displayQuality] is " + quality);
    if (quality == "Automatic") {
      isAutoQualityChangeIsOn_ = true;
      // In bytes per second: a body of 500000 bytes that took 0.25 seconds gives 2000000.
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
    // Cleared so that the next frame goes on to the counter below instead of being treated as the
    // first one again.
    manager_.setUpdateQualityToHost(false);
    env_.updateViewerPreference();
    return;
  }

  // The rate of what really arrived, not of a fixed amount.
  const double rate = bodyLength / elapsed;
  manager_.setDataRate(rate);
  if (!isAutoQualityChangeIsOn_)
    return;

  int c = reader.isQualityChangeRequired;
  const int n = reader.numberOFQualityChangeRequested;
  const int last = manager_.lastQualityState();
  if (elapsed > kSlowFrameSeconds) {
    // Starting from 0, two slow frames bring the counter to -2 and the third asks for a lower
    // level. The count starts over even if the computed level is not below the last one and no
    // request is sent.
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
      // A slow frame after at least two fast ones cancels the upward count instead of merely
      // lowering it by one.
      c = 0;
    } else {
      --c;
    }
  } else if (elapsed < kFastFrameSeconds && bodyLength >= kLargeFrameBytes) {
    // Going up takes longer than going down: six fast large frames bring the counter from 0 to 6,
    // and the seventh asks for a higher level. With the requests used up the counter stays where
    // it is.
    if (c >= 6) {
      if (n < kMaxQualityChanges) {
        const int level = HLVHelper::getQualityOnDataRate(static_cast<float>(rate));
        if (level > last)
          askForQuality(level, "newQualityDecided >=12 ----");
        c = 0;
      }
    } else if (c <= -3) {
      // Values of -3 and below arise only after the requests are used up, when slow frames go on
      // counting down; one fast large frame then clears them.
      c = 0;
    } else {
      ++c;
    }
  }
  reader.isQualityChangeRequired = c;
}

}  // namespace session
