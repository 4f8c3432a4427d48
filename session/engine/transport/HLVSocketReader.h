#pragma once
// The one reader/writer every byte of a session passes through, whatever the transport:
// the direct TCP link (HLVSecSocketReader) or the relayed WebSocket (HLVWSocketReader).
// Over the relay each write call is one binary message and each read call consumes one.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace session {

class HLVSocketReader {
 public:
  virtual ~HLVSocketReader() = default;

  // Reads up to count bytes into buffer: the LAN reader returns count or 0; the relay
  // reader returns the bytes of one message (at most count), 0 on failure, -1 when the
  // message is the relay's error text.
  virtual std::int32_t readExact(std::uint8_t* buffer, std::int32_t count, bool secApplied) = 0;
  // Writes count bytes; returns count, or 0 (or -1 on the relay) on failure.
  virtual std::int32_t writeExact(const std::uint8_t* bytes,
                                  std::int32_t count,
                                  bool secApplied) = 0;
  std::int32_t writeExactForData(const std::uint8_t* bytes, std::int32_t count, bool secApplied) {
    return writeExact(bytes, count, secApplied);
  }
  // One type byte, then count bytes of data; returns the second write's result. Holds
  // messageLock() across both writes.
  std::int32_t writeExact(const std::uint8_t* data,
                          const std::uint8_t* type,
                          std::int32_t count,
                          bool secApplied);
  virtual bool setSocketTimeOut(int seconds) = 0;
  virtual void closeSocket() = 0;
  // Gives the link up without releasing it: every call blocked on it returns and later
  // reads and writes fail, so the session's reader sees the link as lost. Any thread;
  // never waits on the peer. The link's owner still closes it.
  virtual void shutdownLink() { closeSocket(); }
  void setSocketToHandleEAGain() { isEAGaingHandler_ = true; }
  bool isEAGaingHandler() const { return isEAGaingHandler_; }
  int socketFD() const { return socketFD_; }
  void setSocketFD(int fd) { socketFD_ = fd; }

  // Held for the whole of one message by every writer, so that a message written in
  // several calls (typed write, header then body) never interleaves with another
  // thread's message. Each single write call takes it too.
  using MessageLock = std::recursive_mutex;
  MessageLock& messageLock() { return messageLock_; }

  // Bytes every writer of this link has handed to the system so far. A writer waiting
  // behind another one's long message tells a slow link from a dead one by this moving.
  virtual std::uint64_t bytesMoved() const { return bytesMoved_.load(std::memory_order_relaxed); }

 protected:
  void noteMoved(std::size_t count) { bytesMoved_.fetch_add(count, std::memory_order_relaxed); }

  // Atomic: the handshake, the message loop and teardown touch them from different threads.
  std::atomic<int> socketFD_{-1};
  std::atomic<bool> isEAGaingHandler_{false};
  std::atomic<std::uint64_t> bytesMoved_{0};

 private:
  MessageLock messageLock_;
};

}  // namespace session
