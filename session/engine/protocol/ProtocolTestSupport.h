#pragma once
// Test helpers of the outgoing-message tests: a reader that records each write call as
// one unit (what the relay sends as one WebSocket message), and a LAN reader on a
// socketpair whose far end collects every byte.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session/engine/transport/HLVSecSocketReader.h"
#include "session/engine/transport/HLVSocketReader.h"

namespace session::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

inline Bytes concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Records every write call as one unit. Like the real readers it holds messageLock() for
// each call; the hook runs after the call has let the lock go.
class RecordingSocketReader : public HLVSocketReader {
 public:
  using HLVSocketReader::writeExact;

  std::int32_t readExact(std::uint8_t*, std::int32_t, bool) override { return 0; }
  std::int32_t writeExact(const std::uint8_t* bytes, std::int32_t count, bool) override {
    std::size_t index;
    bool fail;
    {
      std::lock_guard message(messageLock());
      std::lock_guard lock(mutex_);
      index = calls_++;
      fail = failingCalls_.count(index) > 0 || count <= 0;
      if (!fail)
        units_.emplace_back(bytes, bytes + count);
    }
    if (afterWrite_)
      afterWrite_(index);
    if (yieldAfterWrite_)
      std::this_thread::yield();
    return fail ? failureResult_ : count;
  }
  bool setSocketTimeOut(int) override { return true; }
  void closeSocket() override {}

  std::vector<Bytes> units() const {
    std::lock_guard lock(mutex_);
    return units_;
  }
  Bytes bytes() const { return concat(units()); }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Set before use: the write calls (counted from 0) that fail, and what they return.
  void failCalls(std::set<std::size_t> calls, std::int32_t result = 0) {
    failingCalls_ = std::move(calls);
    failureResult_ = result;
  }
  void setAfterWrite(std::function<void(std::size_t)> hook) { afterWrite_ = std::move(hook); }
  void setYieldAfterWrite(bool on) { yieldAfterWrite_ = on; }

 private:
  mutable std::mutex mutex_;
  std::vector<Bytes> units_;
  std::size_t calls_ = 0;
  std::set<std::size_t> failingCalls_;
  std::int32_t failureResult_ = 0;
  std::function<void(std::size_t)> afterWrite_;
  bool yieldAfterWrite_ = false;
};

// A LAN reader on one end of a socketpair; a thread on the other end keeps reading, so
// that large messages never block, until finish() closes our end.
class LanPeer {
 public:
  LanPeer() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      return;
    reader_ = std::make_shared<HLVSecSocketReader>(fds[0]);
    peer_ = fds[1];
    collector_ = std::thread([this] {
      std::uint8_t buffer[65536];
      for (;;) {
        const ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
        if (n <= 0)
          return;
        received_.insert(received_.end(), buffer, buffer + n);
      }
    });
  }
  ~LanPeer() { finish(); }
  LanPeer(const LanPeer&) = delete;
  LanPeer& operator=(const LanPeer&) = delete;

  const std::shared_ptr<HLVSecSocketReader>& reader() const { return reader_; }

  // Closes our end and returns every byte the peer received.
  const Bytes& finish() {
    if (collector_.joinable()) {
      reader_->closeSocket();
      collector_.join();
      ::close(peer_);
    }
    return received_;
  }

 private:
  std::shared_ptr<HLVSecSocketReader> reader_;
  int peer_ = -1;
  Bytes received_;
  std::thread collector_;
};

}  // namespace session::testing
