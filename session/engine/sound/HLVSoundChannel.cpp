/*
 * Opens the sound channel through the connection maker, reads it unit by unit and passes the
 * packets to the audio player. The reading thread puts packets into a bounded hand-over list, and
 * a serial queue moves them on, so a slow player does not stall the reads; without a player they
 * are dropped. mutex_ guards the reader, player, hooks and queue, and is released before hooks run
 * or queues are drained. Teardown goes through reset(), which releases the player but leaves the
 * relay thread to be joined later.
 */
#include "session/engine/sound/HLVSoundChannel.h"

#include <cstdio>
#include <utility>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/transport/HLVHopConnection.h"
#include "session/engine/transport/HLVSocketReader.h"
#include "session/engine/transport/HLVWSSoundConnectionMaker.h"
#include "session/engine/util/HLVLogger.h"

namespace session::sound {
namespace {

std::mutex& soundChannelMutex() {
  static std::mutex m;
  return m;
}
// Never destroyed at exit: the clock and the queues it would cancel and join may be gone
// by then. resetForTests() destroys it on purpose.
std::unique_ptr<HLVSoundChannel>& soundChannelSlot() {
  static auto* channel = new std::unique_ptr<HLVSoundChannel>();
  return *channel;
}

using engine::viewerLog;
void console(const std::string& text) {
  std::fprintf(stdout, "%s\n", text.c_str());
}

platform::dispatch::Clock& clock() {
  return platform::dispatch::Clock::shared();
}

std::uint32_t be32(const std::uint8_t* p) {
  // Most significant byte first: 00 00 04 00 gives 1024.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// One read of exactly n bytes (the channel's unit reads).
bool readUnit(HLVSocketReader& reader, std::uint8_t* buffer, std::size_t n, bool sec) {
  // An empty unit counts as read without touching the channel, so a body of length 0 is not taken
  // for a failure.
  if (n == 0)
    return true;
  return reader.readExact(buffer, static_cast<std::int32_t>(n), sec) ==
         static_cast<std::int32_t>(n);
}

}  // namespace

HLVSoundChannel& HLVSoundChannel::shared() {
  std::lock_guard lock(soundChannelMutex());
  auto& slot = soundChannelSlot();
  if (!slot)
    slot = std::make_unique<HLVSoundChannel>();
  return *slot;
}

void HLVSoundChannel::resetForTests() {
  std::unique_ptr<HLVSoundChannel> previous;
  {
    std::lock_guard lock(soundChannelMutex());
    // Only moved out under the lock; the destructor joins threads, which must not happen while
    // shared() is blocked.
    previous = std::move(soundChannelSlot());
  }
}

HLVSoundChannel::HLVSoundChannel(HLVWSSoundConnectionMaker* maker)
    : maker_(maker),
      faults_(&viewerLog),
      keepAliveQueue_(std::make_unique<platform::dispatch::SerialQueue>("soundKeepAlive")) {}

HLVSoundChannel::~HLVSoundChannel() {
  reset();
  platform::dispatch::Clock::TimerId timer = 0;
  {
    std::lock_guard lock(mutex_);
    // The timer is cancelled before keepAliveQueue_ goes, because its callback posts to that
    // queue.
    timer = std::exchange(soundTimer_, 0);
  }
  if (timer)
    clock().cancel(timer);
  {
    std::lock_guard lock(threadMutex_);
    if (relayThread_.joinable()) {
      relayThread_.request_stop();
      relayThread_.join();
    }
  }
  keepAliveQueue_.reset();
}

HLVWSSoundConnectionMaker& HLVSoundChannel::maker() const {
  return maker_ ? *maker_ : HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker();
}

void HLVSoundChannel::setEnvironment(Environment env) {
  std::lock_guard lock(mutex_);
  env_ = std::move(env);
}

std::shared_ptr<HLVSocketReader> HLVSoundChannel::soundReader() const {
  std::lock_guard lock(mutex_);
  return soundReader_;
}

std::shared_ptr<AudioPlayer> HLVSoundChannel::audioPlayer() const {
  // The caller gets its own reference, so the player stays valid during the call even if reset()
  // releases it meanwhile.
  std::lock_guard lock(mutex_);
  return audioPlayer_;
}

bool HLVSoundChannel::hasKeepAliveTimer() const {
  std::lock_guard lock(mutex_);
  return soundTimer_ != 0;
}

// Blocks its thread for as long as the channel lives: it polls for the connection at most
// kOpenWaits times, then receives until a stop, a close or a failed read. Without a reader it
// posts changeTitleBack and returns.
void HLVSoundChannel::startConnectionFromSoundForViewer(bool startPlayer, std::stop_token stop) {
  auto& m = maker();
  viewerLog("startConnectionFromSound--:StartPlayer(" + std::to_string(startPlayer ? 1 : 0) + ")");
  // Cleared before the listener starts: a mark left by the last channel would end the wait at its
  // first check, and clearing later could wipe out a new close.
  m.setIsConnectionClosed(false);
  m.startWebSocketListener(stop);
  std::shared_ptr<HLVSocketReader> reader;
  for (int i = 0; i < kOpenWaits; ++i) {
    if (m.isConnectionClosed() || stop.stop_requested())
      break;
    if (m.isWebConnected()) {
      if (auto connection = m.connectionForSound())
        reader = connection->getConnectionReader();
      if (reader) {
        {
          std::lock_guard lock(mutex_);
          // Published before the keep-alive starts, since each send fetches the reader from here.
          soundReader_ = reader;
        }
        startKeepAlive();
        isConnectionActive_ = true;
        break;
      }
    }
    if (!HLVWSSoundConnectionMaker::waitFor(kOpenWait, stop))
      break;
  }
  if (!reader) {
    std::function<void()> back;
    {
      std::lock_guard lock(mutex_);
      back = env_.changeTitleBack;
    }
    if (back)
      platform::dispatch::MainQueue::shared().async(back);
  }
  if (reader && startPlayer) {
    postEnableSoundButton(true);
    runAudioPlayer();
  }
  {
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("adding quque");
    // Holds the old queue until the lock below is released. Its jobs take mutex_ in audioPlayer(),
    // so tearing it down under that lock could hang.
    std::shared_ptr<platform::dispatch::SerialQueue> previous;
    {
      std::lock_guard lock(mutex_);
      previous = std::exchange(queue_, queue);
    }
  }
  if (!isConnectionActive_)
    return;
  // The hook asks the session; called outside the lock, like every other hook here, so
  // that a press on the GUI thread meanwhile does not wait for it.
  std::function<bool()> isMajor7;
  {
    std::lock_guard lock(mutex_);
    isMajor7 = env_.isMajor7;
  }
  const bool major7 = isMajor7 && isMajor7();
  // A stop (the session's teardown) wakes a read blocked on the channel.
  std::stop_callback wake(stop, [this] {
    isConnectionActive_ = false;
    if (auto connection = maker().connectionForSound())
      connection->stopConnectionProcess();
  });
  while (isConnectionActive_ && !stop.stop_requested()) {
    if (!receiveOne(*reader, major7))
      break;
  }
  isConnectionActive_ = false;
}

// Reads one type byte and what belongs to it. True means that the loop may go on, false that the
// channel was closed.
bool HLVSoundChannel::receiveOne(HLVSocketReader& reader, bool major7) {
  std::uint8_t type = 0;
  if (reader.readExact(&type, 1, true) != 1) {
    // A dead channel would otherwise be read in a busy loop; the session goes on.
    closeChannel("sound channel read failed");
    return false;
  }
  if (type == kTypeKeepAlive) {
    console("session Allive Meesege " + std::to_string(type));
    return true;
  }
  // Nothing but the type byte is consumed here, so the next byte is read as a type again.
  if (type != kTypeSound)
    return true;

  // In this form the length stands in bytes 4 to 7 of the header, and the body carries a time
  // stamp followed by a raw AAC frame, which the player completes with an ADTS header.
  if (major7) {
    std::uint8_t header[kPacketHeaderLength];
    if (!readUnit(reader, header, sizeof header, false)) {
      closeChannel("sound header read failed");
      return false;
    }
    const std::uint32_t bodyLength = be32(header + 4);
    // Checked before the buffer is allocated, so the announced length cannot ask for unlimited
    // memory. The refused body stays unread, and reading on would take its bytes for types; hence
    // the close.
    if (bodyLength > kMaxSoundBody) {
      closeChannel(("sound body of " + std::to_string(bodyLength) + " bytes refused").c_str());
      return false;
    }
    std::vector<std::uint8_t> body(bodyLength);
    const bool got = readUnit(reader, body.data(), bodyLength, false);
    if (got && bodyLength >= kPacketHeaderLength) {
      std::int64_t stamp = 0;
      // The stamp is little-endian, so the loop starts at its highest byte: 15 CD 5B 07 00 00 00
      // 00 is 123456789, which becomes packet time 1234. The shift is done unsigned to keep the
      // sign bit out of it.
      for (int i = 7; i >= 0; --i)
        stamp = static_cast<std::int64_t>(static_cast<std::uint64_t>(stamp) << 8 | body[i]);
      const std::uint32_t length = bodyLength - static_cast<std::uint32_t>(kPacketHeaderLength);
      std::vector<std::uint8_t> frame(body.begin() + kPacketHeaderLength, body.end());
      SoundHeader record{static_cast<std::uint32_t>(packetTimeForStamp(stamp)), length};
      appendDataInPlayer(std::move(frame), record, true);
    } else if (got) {
      faults_.note("sound body of " + std::to_string(bodyLength) +
                   " bytes shorter than its packet header dropped");
    }
    // A short body arms the flush, and the first body of at least kShortBody bytes after it
    // triggers it. The exchange clears the flag, so a run of short bodies leads to one flush.
    if (bodyLength < kShortBody) {
      isPlayerFFlushReqired_ = true;
    } else if (isPlayerFFlushReqired_.exchange(false)) {
      console("State of isFlushRequired :1");
      if (auto player = audioPlayer())
        player->FlushAudioQueue();
    }
    return true;
  }

  std::array<std::uint8_t, 8> wire{};
  if (!readUnit(reader, wire.data(), wire.size(), true)) {
    closeChannel("sound header read failed");
    return false;
  }
  // This form carries time and length in the 8 bytes themselves, and the data goes on as it is,
  // without an added ADTS header. The length is bounded before the allocation here too.
  const SoundHeader header = SoundHeader::fromWire(wire);
  if (header.length > kMaxSoundBody) {
    closeChannel(("sound data of " + std::to_string(header.length) + " bytes refused").c_str());
    return false;
  }
  std::vector<std::uint8_t> data(header.length);
  if (readUnit(reader, data.data(), data.size(), true))
    appendDataInPlayer(std::move(data), header, false);
  return true;
}

void HLVSoundChannel::closeChannel(const char* why) {
  viewerLog(std::string(why) + ": sound channel closed");
  // Ends the receive loop; stopping the connection also wakes other users blocked on it. The
  // player is left in place.
  isConnectionActive_ = false;
  if (auto connection = maker().connectionForSound())
    connection->stopConnectionProcess();
}

void HLVSoundChannel::startKeepAlive() {
  std::lock_guard lock(mutex_);
  // One timer serves every later channel: reset() leaves it running, and a reopened channel finds
  // it here.
  if (soundTimer_ != 0)
    return;
  soundTimer_ = clock().schedule(kKeepAliveInterval, true, [this] {
    // While a job is still waiting, further ticks are skipped, so a write that blocks does not
    // pile up jobs. The flag falls before the send, which allows at most one job to wait behind
    // the running one.
    if (keepAlivePending_.exchange(true))
      return;
    keepAliveQueue_->async([this] {
      keepAlivePending_ = false;
      sendKeepAlive();
    });
  });
}

void HLVSoundChannel::sendKeepAlive() {
  // The local reference keeps the reader alive through the write. After a reset there is none, and
  // the tick sends nothing.
  if (auto reader = soundReader()) {
    static constexpr std::uint8_t kKeepAlive[4] = {kTypeKeepAlive, 0, 0, 0};
    reader->writeExact(kKeepAlive, 4, false);
  }
}

void HLVSoundChannel::runAudioPlayer() {
  std::shared_ptr<AudioPlayer> player;
  AudioPlayer::Environment playerEnv;
  {
    std::lock_guard lock(mutex_);
    if (!audioPlayer_)
      audioPlayer_ = std::make_shared<AudioPlayer>(env_.player);
    // Checked and set under one lock, so two callers cannot both start the player. reset() clears
    // the flag, and the next call then builds a new player.
    if (isSoundPlayerStartedToRecvData_)
      return;
    player = audioPlayer_;
    isSoundPlayerStartedToRecvData_ = true;
  }
  console("<<<<<<< Started AudioPlayer and Queue >>>>>>>>");
  player->setConnectionType(maker().ConnectionType());
  player->startPlayerONPTS();
  // Weak, so the posted job does not keep a released player alive; if reset() comes first, the job
  // finds nothing and no timer starts.
  std::weak_ptr<AudioPlayer> weak = player;
  platform::dispatch::MainQueue::shared().async([weak] {
    if (auto p = weak.lock())
      p->runAudioTimer();
  });
}

// On the relay the press opens the channel on its own thread, with the button held until the
// reader is there. On the LAN it only starts the player. Other types do nothing.
void HLVSoundChannel::enableSound() {
  console("Enabled sound Player Started");
  const int type = maker().connectionType();
  if (type == HLVWSSoundConnectionMaker::kSessionRelay) {
    postEnableSoundButton(false);
    std::lock_guard lock(threadMutex_);
    // The button's press runs on the GUI thread, and the previous channel thread may sit in
    // a read or a connect for a while: the new thread waits for it instead.
    std::jthread previous = std::move(relayThread_);
    // Stopped here but joined on the new thread, so the caller returns at once and two threads do
    // not read the channel together.
    previous.request_stop();
    relayThread_ =
        std::jthread([this, previous = std::move(previous)](std::stop_token stop) mutable {
          if (previous.joinable())
            previous.join();
          // A reset may have come during the join; then no channel is opened.
          if (!stop.stop_requested())
            startConnectionFromSoundForViewer(true, stop);
        });
  } else if (type == HLVWSSoundConnectionMaker::kSessionLan) {
    runAudioPlayer();
  }
}

void HLVSoundChannel::postEnableSoundButton(bool enabled) {
  std::function<void(bool)> hook;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the main thread runs it without mutex_, and a hook may call back into the
    // channel.
    hook = env_.enableSoundButton;
  }
  if (hook)
    platform::dispatch::MainQueue::shared().async([hook, enabled] { hook(enabled); });
}

void HLVSoundChannel::flushAudioData() {
  std::lock_guard lock(mutex_);
  // A new call replaces the pending flush, so several quick ones give a single flush,
  // kUnmuteFlushDelay after the last.
  if (flushTimer_ != 0)
    clock().cancel(flushTimer_);
  flushTimer_ = clock().schedule(kUnmuteFlushDelay, false, [this] {
    {
      std::lock_guard lock(mutex_);
      flushTimer_ = 0;
    }
    console("flushAudioData--------");
    flushaudioData();
  });
}

void HLVSoundChannel::appendDataInPlayer(std::vector<std::uint8_t> data,
                                         SoundHeader header,
                                         bool rawFrame) {
  std::shared_ptr<platform::dispatch::SerialQueue> queue;
  {
    std::lock_guard lock(mutex_);
    queue = queue_;
  }
  if (!queue)
    return;  // the channel was never started
  bool schedule = false;
  bool dropped = false;
  {
    std::lock_guard lock(handOverMutex_);
    // When the list is full the oldest packet makes room, so the reading thread does not wait and
    // the newest sound is kept.
    if (handOver_.size() >= kMaxHandOver) {
      handOver_.pop_front();
      dropped = true;
    }
    handOver_.push_back({std::move(data), header, rawFrame});
    // Only the first packet since the last swap posts a job. If three arrive before it runs, the
    // first schedules it, the others just append, and the job takes all three.
    schedule = !handOverScheduled_;
    handOverScheduled_ = true;
  }
  if (dropped) {
    ++handOverDropped_;
    faults_.count();
  }
  // One job takes what has piled up by the time it runs.
  if (schedule)
    queue->async([this] { handOverPending(); });
}

void HLVSoundChannel::handOverPending() {
  std::deque<PendingPacket> packets;
  {
    std::lock_guard lock(handOverMutex_);
    // Swap and flag change share one lock: a packet added afterwards sees the flag down and posts
    // its own job, so none is left behind. The player is then fed without the lock, and new
    // packets can come in meanwhile.
    packets.swap(handOver_);
    handOverScheduled_ = false;
  }
  auto player = audioPlayer();
  if (!player)
    return;  // no player: packets are read and dropped
  for (auto& p : packets)
    player->addAudioData(std::move(p.data), p.header, p.rawFrame);
}

void HLVSoundChannel::playAudioForVideoPTS(std::int64_t time) {
  // Video times are ignored while the sound connection is down, so the player keeps the last one
  // it got.
  if (!maker().isWebConnected())
    return;
  if (auto player = audioPlayer())
    player->playAudioForVideoPTS(time);
}

void HLVSoundChannel::flushaudioData() {
  if (!maker().isWebConnected())
    return;
  if (auto player = audioPlayer())
    player->FlushAudioQueue();
}

// Releases the player and forgets the session's sound, while the channel object, its hooks and the
// keep-alive timer stay for the next session.
void HLVSoundChannel::reset() {
  isConnectionActive_ = false;
  {
    std::lock_guard lock(threadMutex_);
    relayThread_.request_stop();  // joined at the next start and at exit
  }
  std::shared_ptr<AudioPlayer> player;
  std::shared_ptr<platform::dispatch::SerialQueue> queue;
  platform::dispatch::Clock::TimerId flush = 0;
  {
    std::lock_guard lock(mutex_);
    soundReader_.reset();
    player = std::move(audioPlayer_);
    queue = queue_;
    flush = std::exchange(flushTimer_, 0);
    // Cleared together with the player, so the next runAudioPlayer() creates and starts a new one.
    isSoundPlayerStartedToRecvData_ = false;
  }
  if (flush)
    clock().cancel(flush);
  if (player)
    player->cancelTimer();
  // Packets still being handed over go nowhere now that the player is gone.
  {
    std::lock_guard lock(handOverMutex_);
    handOver_.clear();
  }
  // Waits for a hand-over job that may still hold the old player. Only after that is the packet
  // list cleared, or the job could refill it with old sound.
  if (queue)
    queue->drain();
  faults_.flush();
  AudioPlayer::flushFaultLog();
  AudioPlayerQueue::clearAll();
  player.reset();  // joins the player's queues (last reference)
}

void HLVSoundChannel::stopThreads() {
  reset();
  std::jthread relay;
  {
    std::lock_guard lock(threadMutex_);
    // Moved out so that the join runs without threadMutex_, which enableSound() and reset() need.
    relay = std::move(relayThread_);
  }
  if (relay.joinable()) {
    relay.request_stop();
    relay.join();
  }
}

void HLVSoundChannel::asyncOnHandOverForTests(std::function<void()> fn) {
  std::shared_ptr<platform::dispatch::SerialQueue> queue;
  {
    std::lock_guard lock(mutex_);
    queue = queue_;
  }
  if (queue)
    queue->async(std::move(fn));
}

void HLVSoundChannel::drainHandOver() {
  std::shared_ptr<platform::dispatch::SerialQueue> queue;
  {
    std::lock_guard lock(mutex_);
    queue = queue_;
  }
  // Drained on the copied pointer after mutex_ is released, because the waiting jobs lock it
  // themselves.
  if (queue)
    queue->drain();
}

}  // namespace session::sound
