#pragma once
// A session reader over bytes in memory: reads are served from a buffer with the LAN
// reader's rules (the whole count or nothing) and writes are kept. The set-up parser's
// fuzz target and the parser tests run on it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "session/engine/transport/HLVSocketReader.h"

namespace session {

class HLVBufferSocketReader : public HLVSocketReader {
 public:
  explicit HLVBufferSocketReader(std::vector<std::uint8_t> input) : input_(std::move(input)) {}

  std::int32_t readExact(std::uint8_t* buffer, std::int32_t count, bool /*secApplied*/) override {
    if (count <= 0 || closed_)
      return 0;
    const auto wanted = static_cast<std::size_t>(count);
    if (input_.size() - position_ < wanted) {
      position_ = input_.size();
      return 0;
    }
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(position_), wanted, buffer);
    position_ += wanted;
    return count;
  }
  std::int32_t writeExact(const std::uint8_t* bytes,
                          std::int32_t count,
                          bool /*secApplied*/) override {
    if (count <= 0 || closed_)
      return 0;
    std::lock_guard lock(writtenMutex_);
    written_.insert(written_.end(), bytes, bytes + count);
    return count;
  }
  using HLVSocketReader::writeExact;
  bool setSocketTimeOut(int /*seconds*/) override { return !closed_; }
  void closeSocket() override { closed_ = true; }

  // A copy: the send queue's thread may be writing meanwhile.
  std::vector<std::uint8_t> written() const {
    std::lock_guard lock(writtenMutex_);
    return written_;
  }
  std::size_t remaining() const { return input_.size() - position_; }

 private:
  std::vector<std::uint8_t> input_;
  std::size_t position_ = 0;
  mutable std::mutex writtenMutex_;
  std::vector<std::uint8_t> written_;
  std::atomic<bool> closed_ = false;
};

}  // namespace session
