// The loop itself: its start, each pass, its end and the reconnection it starts, the
// video dispatch, and the small session matters (session alive, sound, host information,
// blank screen, root user, host disabled).
#include "session/engine/protocol/HLVMessageLoop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/notify/LocalCenter.h"
#include "platform/store/UserDefaults.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/connection/HLVConnectionDelegateLink.h"
#include "session/engine/connection/HLVSetupParser.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/protocol/HLVSessionEvents.h"
#include "session/engine/protocol/HLVVideoFrameReader.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/transport/HLVSocketReader.h"
#include "session/engine/transport/HLVWSSViewerConnectionMaker.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

namespace {
using namespace std::chrono_literals;

// Guards gMessageLoop, which installMessageLoop writes and shared() reads, possibly on different
// threads.
std::mutex gMessageLoopMutex;
// Weak, so this global never keeps a loop alive. The listener closure made in installMessageLoop
// is what holds it.
std::weak_ptr<HLVMessageLoop> gMessageLoop;

using engine::features;
using engine::launchState;

// Merges several lambdas into one callable, so that std::visit picks the handler by the type of
// the message. A message type without a handler here fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduction guide: lets the lambdas be listed in braces without naming their types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

HLVMessageLoop::HLVMessageLoop(HLVViewerConnectionManager& manager, HLVMessageLoopHooks hooks)
    : manager_(manager),
      hooks_(std::move(hooks)),
      cursorSlot_(std::make_shared<CursorSlot>()),
      cursorQueue_(std::make_unique<platform::dispatch::SerialQueue>("com.halvane.cursorimage")) {}

HLVMessageLoop::~HLVMessageLoop() {
  // Reset by hand so that the queue goes first, while the other members still exist, whatever
  // order they are declared in.
  cursorQueue_.reset();
}

// Gives an empty pointer before the first install and after the last owner has let go, so callers
// must test the result.
std::shared_ptr<HLVMessageLoop> HLVMessageLoop::shared() {
  std::lock_guard lock(gMessageLoopMutex);
  return gMessageLoop.lock();
}

std::shared_ptr<HLVMessageLoop> installMessageLoop(HLVViewerConnectionManager& manager,
                                                   HLVSessionThreadBodies& bodies,
                                                   HLVMessageLoopHooks hooks) {
  auto loop = std::make_shared<HLVMessageLoop>(manager, std::move(hooks));
  {
    std::lock_guard lock(gMessageLoopMutex);
    // A later install replaces the earlier loop here, and shared() then gives only the newest one.
    gMessageLoop = loop;
  }
  // The closure holds a shared pointer, so the loop lives at least as long as bodies keeps this
  // function, even if the caller drops the returned pointer.
  bodies.messageListener = [loop](std::stop_token stop) { loop->messageListener(stop); };
  return loop;
}

// ---------------------------------------------------------------------------------------
// The loop

void HLVMessageLoop::messageListener(std::stop_token stop) {
  loopStart(stop);
  // Taken once for the whole run: the loop stays on this reader to its end, and a new link needs a
  // new run.
  const auto reader = manager_.readNWriter();
  for (;;) {
    // Looked at only between messages, so a message already begun is handled to its end first.
    if (didFTDisconnect_)
      break;
    if (stop.stop_requested())
      break;
    std::uint8_t type = 0;
    // A failed read is type 0, which no message has: the link is gone.
    if (!reader || reader->readExact(&type, 1, false) != 1)
      type = 0;
    // A teardown wakes a waiting read by closing the link; that is no loss of the link.
    if (stop.stop_requested())
      break;
    // handleMessage dereferences the reader, so a null one has to leave here. The pause matches
    // the one for an unknown type and holds back the reconnection in loopEnd, unless a stop cuts
    // it short.
    if (!reader) {
      logViewer("Unknown Message Type : Exit is 0");
      platform::dispatch::Clock::shared().sleepUnlessStopped(1s, stop);
      break;
    }
    if (!handleMessage(reader, type, stop))
      break;
  }
  // Every break above arrives here. The frame reader is told before loopEnd starts a reconnection,
  // and the flag tells a teardown from a lost link.
  if (hooks_.videoFrameReader)
    hooks_.videoFrameReader->messageLoopEnded(stop.stop_requested());
  loopEnd(stop);
}

// Clears what an earlier run left behind. It must come before the first read, since the loop tests
// didFTDisconnect_ at the top of its first pass.
void HLVMessageLoop::loopStart(std::stop_token stop) {
  auto& state = launchState();
  didFTDisconnect_ = false;
  manager_.setFtConnection(false);
  // loopEnd sets this flag and a fresh start clears it, but while the relay is connected it is
  // left as it was.
  if (!relayConnected())
    state.setIsReconnectionStart(false);
  state.setFtConnection(false);
  manager_.setUpdateQualityToHost(true);
  if (hooks_.videoFrameReader)
    hooks_.videoFrameReader->messageLoopStarted(stop);
}

void HLVMessageLoop::loopEnd(std::stop_token stop) {
  // A requested stop is a teardown, so nothing is posted, counted or reconnected. Only an end
  // without a stop goes further.
  if (stop.stop_requested())
    return;
  platform::notify::DistributedCenter::shared().post("ViewerDisConnected");
  if (HLVWSSViewerConnectionMaker* maker = manager_.wssConnectionmaker()) {
    // Run on the main queue and waited for, so that the reset comes before the reconnection queued
    // below.
    onMainAndWait(stop, [maker] { maker->resetConnectionMakerOfWebSock(); });
  }
  auto& state = launchState();
  state.setIsReconnectionStart(true);
  const int count = HLVViewerConnectionManager::reconnectCount() + 1;
  HLVViewerConnectionManager::setReconnectCount(count);
  // Reports every second attempt: starting from 0, counts 1, 3 and 5 are reported, while 2 and 4
  // are not.
  if (count % 2 == 1)
    HLVHelper::updateErrorCode("9", "Reconnection for unknown reason", state.bestProxy());
  HLVViewerConnectionManager* manager = &manager_;
  platform::dispatch::MainQueue::shared().async([manager] {
    // The manager may have gone with the session while this waited.
    if (HLVViewerConnectionManager::SharedController() == manager)
      manager->reconnectionView();
  });
}

// Returns true to go on with the next message and false to end the loop. Bodies are read in full
// before the handler runs, except for a video frame, whose data is still on the link and is read
// by handleVideo.
bool HLVMessageLoop::handleMessage(const std::shared_ptr<HLVSocketReader>& reader,
                                   std::uint8_t type,
                                   std::stop_token stop) {
  using namespace incoming;
  Message message = readMessageBody(*reader, type, hostContext());
  // Anything other than a frame ends a run of frames, so the frame reader finishes what it holds
  // before that message takes effect.
  if (hooks_.videoFrameReader && !std::holds_alternative<VideoFrame>(message))
    hooks_.videoFrameReader->finishFrames();
  return std::visit(
      Overloaded{
          [&](const Unknown& m) {
            // A failed read in messageListener also ends up here, as type 0.
            logViewer("Unknown Message Type : Exit is " + std::to_string(unsigned{m.type}));
            // A teardown joins this thread; it must not wait out the second.
            platform::dispatch::Clock::shared().sleepUnlessStopped(1s, stop);
            return false;
          },
          [&](const ProtocolError& m) {
            logViewer("protocol error in message " + std::to_string(unsigned{type}) + ": " + m.why);
            return false;
          },
          [&](const Dropped& m) {
            // Unlike a protocol error, this leaves the stream at the start of the next message, so
            // the loop can go on.
            logViewer("message " + std::to_string(unsigned{type}) + " dropped: " + m.why);
            return true;
          },
          [&](const Chat& m) {
            handleChat(m);
            return true;
          },
          [&](const ResolutionChange& m) {
            handleResolutionChange(m, stop);
            return true;
          },
          [&](const MonitorText& m) {
            // Three message types share this one form, and the type number tells them apart.
            // Whatever is neither of the first two is taken as a screen crop.
            if (m.type == kMonitorSwitch) {
              handleMonitorSwitch(m, stop);
            } else if (m.type == kMonitorsChanged) {
              handleMonitorsChanged(m);
            } else {
              handleScreenCrop(m, stop);
            }
            return true;
          },
          [&](const CopiedFiles& m) {
            handleCopiedFiles(m);
            return true;
          },
          [&](CursorImage& m) {
            // Taken by non-const reference so that the image can be moved out rather than copied;
            // the message is not used afterwards.
            handleCursor(std::move(m));
            return true;
          },
          [&](const SessionAlive& m) {
            logViewer(m.received ? "HLVViewer : session alive message got"
                                 : "DP session alive message didn't get");
            return true;
          },
          [&](const AudioFormat& m) {
            auto& log = HLVLogger::instanceViewer();
            log.logString("Audio msg nnnnngot");
            std::string values;
            // Joins the values with dashes and puts none in front of the first: 1, 2 and 3 give
            // "1-2-3".
            for (std::size_t i = 0; i < m.values.size(); ++i)
              values += (i ? "-" : "") + std::to_string(m.values[i]);
            log.logString(values);
            return true;
          },
          [&](const VideoFrame& m) { return handleVideo(reader, m.type) == Next::Continue; },
          [&](SoundData& m) {
            handleSound(std::move(m));
            return true;
          },
          [&](const PrintGivenFile&) {
            printGivenFile();
            return true;
          },
          [&](const HostDisabled&) {
            // The loop keeps reading after this. The application is ended from the main queue, not
            // by leaving the loop.
            hostDisabled();
            return true;
          },
          [&](const ClipboardText& m) {
            handleClipboard(m);
            return true;
          },
          [&](const BlankScreen& m) {
            if (hooks_.setBlankHostScreen) {
              hooks_.setBlankHostScreen(m.on ? 1 : 0);
            } else {
              logMissingHook("blank-host-screen control");
            }
            return true;
          },
          [&](const DragFilePath& m) {
            auto& defaults = platform::store::UserDefaults::standard();
            defaults.setObject("DragFilePath", platform::store::PropertyList(m.text));
            defaults.synchronize();
            return true;
          },
          [&](const WebImageId& m) {
            // Stored before the notification is posted, so that an observer asking the manager
            // finds the new id.
            manager_.setUniquieIDForWeb(m.text);
            platform::notify::LocalCenter::shared().post(names::kGotUniquedIDForWeb);
            return true;
          },
          [&](const PasteIntiated&) {
            features().launchFileTransferCopyPaste();
            return true;
          },
          [&](const HostSystemInfo& m) {
            handleHostSystemInfo(m);
            return true;
          },
          [&](const RootUserAnswer& m) {
            features().rootUserCallback(m.isRootUser);
            return true;
          },
      },
      message);
}

// ---------------------------------------------------------------------------------------
// Video

HLVMessageLoop::Next HLVMessageLoop::handleVideo(const std::shared_ptr<HLVSocketReader>& reader,
                                                 std::uint8_t type) {
  using incoming::FrameRead;
  // Acknowledged before anything of the frame is read. Over the relay the video side
  // acknowledges later, once the quality is low.
  const bool relay = relayConnected();
  // All three conditions must hold. Over the relay with one decoder, quality 3 defers the
  // acknowledgement, while quality 4 sends it now; without a decoder it is also sent now.
  const bool deferred =
      relay && manager_.frameDecoderCount() > 0 && manager_.lastQualityState() < 4;
  if (!deferred && manager_.isNeedToSendACK())
    HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(
        std::make_unique<HLVFrameRcvAckEvent>(reader));

  const bool vt = manager_.isVTRequired();
  const int major = HLVConnectedHost::sharedHLVConnectedHost().hostMajorVersion();
  const auto& video = hooks_.videoFrameReader;
  enum class Path { Decode, Legacy, None } path = Path::None;
  // This form has a single way through: VT required and a host of major version 7. Any other
  // combination stays at Path::None and the frame is dropped.
  if (type == incoming::kVideoFrame63) {
    if (vt && major == 7)
      path = Path::Decode;
  } else if (vt) {
    // With VT, hosts 4, 6 and 7 use the decoding path and all others the older form. Host 5, for
    // example, goes to Legacy.
    path = major == 7 || major == 4 || major == 6 ? Path::Decode : Path::Legacy;
  } else if (major == 6) {
    // Without VT only host 6 is decoded; host 7 stays at None.
    path = Path::Decode;
  }

  // Stays Ok unless a drop function below reports otherwise, so only dropped frames reach the
  // check after the switch with a result of their own.
  FrameRead dropped = FrameRead::Ok;
  switch (path) {
    case Path::Decode:
      // The frame reader decides whether the loop goes on: false from it ends the loop.
      if (video)
        return video->readVideoFrame(*reader, type) ? Next::Continue : Next::Leave;
      logMissingHook("video frame reader");
      // Even with nobody to show it, the frame must be taken off the link; otherwise its bytes
      // would be read as the next message type.
      dropped = incoming::dropVideoFrame(*reader, type);
      break;
    case Path::Legacy:
      if (video && video->readsLegacyFrames()) {
        // No result is taken from this call, so the loop goes on regardless. A lost link shows at
        // the next read of a type byte.
        video->readLegacyVideoFrame(*reader);
        return Next::Continue;
      }
      logMissingHook("reader of the older video frame form");
      // The older form has its own drop function, because the frame must be read in the same form
      // the host sent it.
      dropped = incoming::dropLegacyVideoFrame(*reader);
      break;
    case Path::None:
      // No decoder takes this form from this host; the frame is read so that the next
      // message is found.
      logMissingHook("decoding path for this video form");
      dropped = incoming::dropVideoFrame(*reader, type);
      break;
  }
  // With an impossible length the start of the next message cannot be found, so the loop has to
  // end.
  if (dropped == FrameRead::ProtocolError) {
    logViewer("protocol error in message " + std::to_string(unsigned{type}) +
              ": frame length no host can mean");
    return Next::Leave;
  }
  return Next::Continue;
}

// ---------------------------------------------------------------------------------------
// Small session matters

void HLVMessageLoop::handleSound(incoming::SoundData sound) {
  if (!hooks_.appendDataInPlayer) {
    logMissingHook("sound player");
    return;
  }
  hooks_.appendDataInPlayer(std::move(sound.data), sound.header);
}

void HLVMessageLoop::handleHostSystemInfo(const incoming::HostSystemInfo& info) {
  using Kind = incoming::HostSystemInfo::Kind;
  // The same mutex covers both texts here, their getters and the list in logMissingHook.
  std::lock_guard lock(mutex_);
  if (info.kind == Kind::Static) {
    staticJson_ = info.json;
  } else if (info.kind == Kind::Dynamic) {
    dynamicJson_ = info.json;
    // Set by the dynamic part only; a static message alone does not count as host information
    // received. Each message replaces the earlier text of its kind.
    isHostInfoGot_ = true;
  }
}

// Returns a copy made under the lock, so a later message cannot change the text in the caller's
// hands.
std::string HLVMessageLoop::hostBasicInfoDictionary() const {
  std::lock_guard lock(mutex_);
  return staticJson_;
}

std::string HLVMessageLoop::hostCPUInfoDictionary() const {
  std::lock_guard lock(mutex_);
  return dynamicJson_;
}

void HLVMessageLoop::updateViewerCurrentQuality(const std::string& level) {
  // A digit text; anything else counts as level 0, as an absent level does.
  const std::int64_t value = setup::intValue(level);
  // Keeps 0 to 6 and turns the rest into 0: "5" gives 5, "7" gives 0. The result feeds the choice
  // in handleVideo, where levels below 4 can defer the acknowledgement.
  manager_.setLastQualityState(value >= 0 && value <= 6 ? static_cast<int>(value) : 0);
}

// Runs on the loop's thread: the notices and the report go out first, and the steps that end the
// application are queued last.
void HLVMessageLoop::hostDisabled() {
  auto& state = launchState();
  auto& center = platform::notify::DistributedCenter::shared();
  logViewer("Got host disabled");
  if (state.ftConnection())
    center.post(names::kViewerCloseAfterReconnection);
  const bool instant = state.isInstantAccess();
  postStopProgressViewerOrPlain(state.sessionReportName(), "4", instant ? "1" : "2");
  center.post(names::kSoundPlayerQuit);
  if (instant) {
    center.post(names::kInstantAccessOnce);
    center.post("closedSessionInstant");
  }
  // closeSystemInfoWindow: the health-check window, the custom pasteboard data, the end.
  platform::dispatch::MainQueue::shared().async([] {
    features().closeHealthCheckWindow();
    features().ClearCustomDataFromPasteBoard();
    // The cast gives null when there is no delegate or it is of another type; the process is then
    // ended directly.
    if (auto* delegate =
            dynamic_cast<HLVConnectionDelegateLink*>(launchState().viewerAppDelegate())) {
      delegate->terminateApplication();
    } else {
      exitProcess(0);
    }
  });
}

// ---------------------------------------------------------------------------------------
// Helpers

incoming::HostContext HLVMessageLoop::hostContext() const {
  const auto& state = launchState();
  // Built anew for each message, so a changed host system or version counts from the next body
  // read.
  return {state.osOfHost(), HLVUserPrefManager::integerFormatOfVersion(state.versionOfHost())};
}

bool HLVMessageLoop::relayConnected() const {
  const HLVWSSViewerConnectionMaker* maker = manager_.wssConnectionmaker();
  // No maker counts as not connected, so callers need no null test.
  return maker && maker->isWebConnected();
}

void HLVMessageLoop::logViewer(const std::string& what) const {
  HLVLogger::instanceViewer().logString("HLVViewer(" + launchState().hostNameForViewerLog() +
                                        ") : " + what);
}

// Logs each missing hook once. Without the list, a missing frame reader would write a line for
// every frame.
void HLVMessageLoop::logMissingHook(const char* what) {
  {
    // The inner block releases the mutex before logViewer is called, so no log is written under
    // the lock.
    std::lock_guard lock(mutex_);
    if (std::find(missingHooksLogged_.begin(), missingHooksLogged_.end(), what) !=
        missingHooksLogged_.end()) {
      return;
    }
    missingHooksLogged_.emplace_back(what);
  }
  logViewer(std::string("no ") + what + ": such messages are read and dropped");
}

// Runs fn on the main queue and returns when it has finished or a stop is requested. After a stop,
// fn may still run later. Calling this on the main thread would block the very queue it waits for.
void HLVMessageLoop::onMainAndWait(std::stop_token stop, std::function<void()> fn) {
  struct Done {
    std::mutex mutex;
    // The _any form is needed because only it can wait with a stop token.
    std::condition_variable_any changed;
    bool done = false;
  };
  // Shared with the queued closure, so the mutex and flag still exist if the wait ends early and
  // the closure runs afterwards.
  auto done = std::make_shared<Done>();
  platform::dispatch::MainQueue::shared().async([done, fn = std::move(fn)] {
    fn();
    {
      // Set under the mutex, so the change cannot slip in between the waiter's test and its sleep
      // and be missed.
      std::lock_guard lock(done->mutex);
      done->done = true;
    }
    done->changed.notify_all();
  });
  // A teardown that joins this thread from the main thread must not wait for it here.
  std::unique_lock lock(done->mutex);
  // The test of done covers both a closure that finished before the wait began and a wake-up
  // without cause.
  done->changed.wait(lock, stop, [&] { return done->done; });
}

}  // namespace session
