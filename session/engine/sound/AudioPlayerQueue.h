#pragma once
// The packet list: the sound packets waiting to be played, in arrival order. One list for
// the process; every player instance reaches the same packets.
#include <cstdint>
#include <optional>
#include <vector>

namespace session::sound {

struct PlayablePacket {
  std::int64_t time = 0;
  std::vector<std::uint8_t> data;  // at most kMaxPacketData bytes
  std::uint32_t length = 0;
};

class AudioPlayerQueue {
 public:
  // About six seconds of AAC at 44.1 kHz (1024 samples a frame): a host that sends faster
  // than the output plays, or a player that stopped taking packets, cannot grow the list
  // without end. The oldest packet goes first; it would be dropped as lagging anyway.
  static constexpr std::size_t kMaxPackets = 256;

  // Appends one packet; data longer than a playable packet holds is refused (false). A
  // full list drops its oldest packet first (droppedOldest is then set).
  bool addAudioData(std::int64_t time,
                    std::vector<std::uint8_t> data,
                    bool* droppedOldest = nullptr);
  // The front packet's time, or -1 for an empty list.
  std::int64_t getCurrentPTSOfAudioOn() const;
  // Takes the front packet. Nothing when time is 0; a packet of length 0 when the list is
  // empty.
  std::optional<PlayablePacket> getAudioForCurrentTimeOn(std::int64_t time);
  // Drops front packets whose time + 45 is at most v. Returns the first packet kept (or,
  // when the list ran empty, the last one dropped); nothing when nothing was dropped.
  std::optional<PlayablePacket> seekToPTS(std::int64_t v);
  bool isPoped() const { return isPoped_; }
  void setIsPoped(bool v) { isPoped_ = v; }

  // The whole list (a reset: sound from before a lost link is not played after it).
  static void clearAll();
  static std::size_t size();
  // Packets dropped because the list was full, since the process started.
  static std::uint64_t droppedCount();

 private:
  bool isPoped_ = false;
};

}  // namespace session::sound
