#pragma once
// Fixtures of the sound tests: a scripted sound reader, waiting on a condition, a player
// environment on the null sink of the virtual clock.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/media/AudioOutput.h"
#include "session/engine/sound/AudioPlayer.h"
#include "session/engine/transport/HLVSocketReader.h"
#include "tests/support/TestSupport.h"

namespace session::sound::test {

// Reads come from a script of bytes; a read that the script cannot fill fails (0). Writes
// are recorded.
class ScriptedReader : public HLVSocketReader {
 public:
  void push(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    script_.insert(script_.end(), bytes.begin(), bytes.end());
  }
  std::int32_t readExact(std::uint8_t* buffer, std::int32_t count, bool sec) override {
    std::lock_guard lock(mutex_);
    reads.push_back({count, sec});
    if (count < 0 || script_.size() < static_cast<std::size_t>(count)) {
      script_.clear();
      return 0;
    }
    for (std::int32_t i = 0; i < count; ++i) {
      buffer[i] = script_.front();
      script_.pop_front();
    }
    return count;
  }
  std::int32_t writeExact(const std::uint8_t* bytes, std::int32_t count, bool sec) override {
    std::lock_guard lock(mutex_);
    written.emplace_back(bytes, bytes + count);
    writeSec.push_back(sec);
    return count;
  }
  bool setSocketTimeOut(int) override { return true; }
  void closeSocket() override {}
  std::size_t left() const {
    std::lock_guard lock(mutex_);
    return script_.size();
  }
  std::vector<std::pair<std::int32_t, bool>> reads;
  std::vector<std::vector<std::uint8_t>> written;
  std::vector<bool> writeSec;

 private:
  mutable std::mutex mutex_;
  std::deque<std::uint8_t> script_;
};

// Waits for real, for another thread.
inline bool eventually(const std::function<bool()>& condition) {
  return halvane::test::waitFor(condition);
}

inline void appendBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    out.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void appendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 0; s <= 24; s += 8)
    out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Type 65 in a major-7 host's form: 48-byte header (body length at offset 4), then the
// body: time stamp (little-endian) and 40 bytes, then the raw frame.
inline std::vector<std::uint8_t> major7Packet(std::int64_t stamp,
                                              const std::vector<std::uint8_t>& frame,
                                              std::uint32_t declared = UINT32_MAX) {
  std::vector<std::uint8_t> out = {65};
  std::vector<std::uint8_t> header(48, 0);
  const std::uint32_t body =
      declared != UINT32_MAX ? declared : static_cast<std::uint32_t>(48 + frame.size());
  std::vector<std::uint8_t> length;
  appendBe32(length, body);
  std::copy(length.begin(), length.end(), header.begin() + 4);
  out.insert(out.end(), header.begin(), header.end());
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(stamp) >> (8 * i)));
  out.insert(out.end(), 40, 0);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// Type 65 in the 8-byte form: u32 time, u32 length (little-endian), then the ADTS data.
inline std::vector<std::uint8_t> legacyPacket(std::uint32_t time,
                                              const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out = {65};
  appendLe32(out, time);
  appendLe32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace session::sound::test
