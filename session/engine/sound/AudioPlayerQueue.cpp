/*
 * Keeps the waiting sound packets in one process-wide deque, first in, first out. Packets enter at
 * the back, while taking and seeking work on the front, so times are compared but the list is not
 * sorted by them. List access goes through the one mutex, so a packet added through one instance
 * can be taken through another; only the popped flag belongs to the instance.
 */
#include "session/engine/sound/AudioPlayerQueue.h"

#include <deque>
#include <mutex>

#include "session/engine/sound/HLVSoundPacket.h"

namespace session::sound {
namespace {

// One lock for the one list: every instance shares it.
struct SharedList {
  std::mutex mutex;
  std::deque<PlayablePacket> packets;
  std::uint64_t dropped = 0;
};
SharedList& list() {
  static SharedList shared;
  return shared;
}

// At v = 1151 a packet of time 1100 is dropped (1145) and one of 1200 stays (1245).
constexpr std::int64_t kSeekMargin = 45;

}  // namespace

bool AudioPlayerQueue::addAudioData(std::int64_t time,
                                    std::vector<std::uint8_t> data,
                                    bool* droppedOldest) {
  if (droppedOldest)
    *droppedOldest = false;
  if (data.size() > kMaxPacketData)
    return false;
  PlayablePacket packet{time, std::move(data), 0};
  // Read from the packet, because data has been moved from by now.
  packet.length = static_cast<std::uint32_t>(packet.data.size());
  auto& l = list();
  std::lock_guard lock(l.mutex);
  if (l.packets.size() >= kMaxPackets) {
    l.packets.pop_front();
    ++l.dropped;
    if (droppedOldest)
      *droppedOldest = true;
  }
  l.packets.push_back(std::move(packet));
  return true;
}

std::int64_t AudioPlayerQueue::getCurrentPTSOfAudioOn() const {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  return l.packets.empty() ? -1 : l.packets.front().time;
}

std::optional<PlayablePacket> AudioPlayerQueue::getAudioForCurrentTimeOn(std::int64_t time) {
  if (time == 0)
    return std::nullopt;
  auto& l = list();
  std::lock_guard lock(l.mutex);
  if (l.packets.empty())
    return PlayablePacket{};
  PlayablePacket packet = std::move(l.packets.front());
  l.packets.pop_front();
  return packet;
}

std::optional<PlayablePacket> AudioPlayerQueue::seekToPTS(std::int64_t v) {
  if (v == 0)
    return std::nullopt;
  auto& l = list();
  std::lock_guard lock(l.mutex);
  isPoped_ = false;
  std::optional<PlayablePacket> lastDropped;
  while (!l.packets.empty() && l.packets.front().time + kSeekMargin <= v) {
    lastDropped = std::move(l.packets.front());
    l.packets.pop_front();
    isPoped_ = true;
  }
  if (!isPoped_)
    return std::nullopt;
  // A copy: the kept packet stays in the list and the next take still returns it.
  if (!l.packets.empty())
    return l.packets.front();
  return lastDropped;
}

void AudioPlayerQueue::clearAll() {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  // The dropped count survives, since it covers the whole process.
  l.packets.clear();
}

std::uint64_t AudioPlayerQueue::droppedCount() {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  return l.dropped;
}

std::size_t AudioPlayerQueue::size() {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  return l.packets.size();
}

}  // namespace session::sound
