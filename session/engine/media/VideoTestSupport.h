#pragma once
// Test helpers of the video path: a session reader that serves scripted bytes the way the
// direct link (exact reads of a byte stream) or the relay (one message per read) does, and
// builders of frame messages.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "session/engine/media/HLVFrameHeader.h"
#include "session/engine/transport/HLVSocketReader.h"

namespace session::test {

using Bytes = std::vector<std::uint8_t>;

class ScriptedReader : public HLVSocketReader {
 public:
  using HLVSocketReader::writeExact;
  explicit ScriptedReader(bool relay) : relay_(relay) {}

  // Direct link: appended to the byte stream. Relay: one message.
  void add(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    if (relay_) {
      messages_.push_back(bytes);
    } else {
      stream_.insert(stream_.end(), bytes.begin(), bytes.end());
    }
  }
  // Called before every read with its index (counted from 0) and the count asked for.
  void setBeforeRead(std::function<void(std::size_t, std::int32_t)> hook) {
    beforeRead_ = std::move(hook);
  }

  std::int32_t readExact(std::uint8_t* buffer, std::int32_t count, bool) override {
    if (beforeRead_)
      beforeRead_(reads_, count);
    ++reads_;
    std::lock_guard lock(mutex_);
    if (count <= 0)
      return 0;
    if (relay_) {
      if (messages_.empty())
        return 0;
      Bytes message = std::move(messages_.front());
      messages_.pop_front();
      const std::size_t n = std::min<std::size_t>(message.size(), std::size_t(count));
      std::memcpy(buffer, message.data(), n);
      return static_cast<std::int32_t>(n);
    }
    if (stream_.size() < std::size_t(count))
      return 0;
    std::copy_n(stream_.begin(), count, buffer);
    stream_.erase(stream_.begin(), stream_.begin() + count);
    return count;
  }
  std::int32_t writeExact(const std::uint8_t*, std::int32_t count, bool) override { return count; }
  bool setSocketTimeOut(int) override { return true; }
  void closeSocket() override {}

  std::size_t left() const {
    std::lock_guard lock(mutex_);
    return relay_ ? messages_.size() : stream_.size();
  }
  std::size_t reads() const { return reads_; }

 private:
  const bool relay_;
  mutable std::mutex mutex_;
  std::deque<std::uint8_t> stream_;
  std::deque<Bytes> messages_;
  std::function<void(std::size_t, std::int32_t)> beforeRead_;
  std::size_t reads_ = 0;
};

inline void putLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void putBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

// The 48-byte header of a frame with these packet sizes (count and body length from
// them unless given).
inline Bytes frameHeader(std::uint8_t type,
                         const std::vector<std::uint32_t>& sizes,
                         std::optional<std::uint32_t> count = std::nullopt,
                         std::optional<std::uint32_t> bodyLength = std::nullopt) {
  Bytes h(video::kHeaderLength, 0);
  std::uint64_t sum = 0;
  for (auto s : sizes)
    sum += s;
  auto put = type == video::kTypeTimedFrame ? putBe32 : putLe32;
  putLe32(h.data(), count.value_or(static_cast<std::uint32_t>(sizes.size())));
  put(h.data() + 4, bodyLength.value_or(static_cast<std::uint32_t>(sum)));
  for (std::size_t i = 0; i < sizes.size() && i < video::kMaxPackets; ++i)
    put(h.data() + 8 + 4 * i, sizes[i]);
  return h;
}

// A type-63 packet: the 48-byte packet header with the time stamp, then the access unit.
inline Bytes timedPacket(std::int64_t stamp, const Bytes& accessUnit) {
  Bytes p(video::kPacketHeaderLength, 0x5a);
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(stamp) >> (8 * i));
  p.insert(p.end(), accessUnit.begin(), accessUnit.end());
  return p;
}

inline Bytes body(const std::vector<Bytes>& packets) {
  Bytes b;
  for (const auto& p : packets)
    b.insert(b.end(), p.begin(), p.end());
  return b;
}

inline std::vector<std::uint32_t> sizesOf(const std::vector<Bytes>& packets) {
  std::vector<std::uint32_t> sizes;
  for (const auto& p : packets)
    sizes.push_back(static_cast<std::uint32_t>(p.size()));
  return sizes;
}

// Header and body of one frame message (the type byte is the loop's).
inline Bytes frameMessage(std::uint8_t type, const std::vector<Bytes>& packets) {
  Bytes m = frameHeader(type, sizesOf(packets));
  const Bytes b = body(packets);
  m.insert(m.end(), b.begin(), b.end());
  return m;
}

}  // namespace session::test
