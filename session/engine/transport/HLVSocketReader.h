#pragma once
// The one reader/writer every byte of a session passes through, whatever the transport:
// the direct TCP link (HLVSecSocketReader) or the relayed WebSocket (HLVWSocketReader).
// Over the relay each write call is one binary message and each read call consumes one.
#include <atomic>
#include <chrono>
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
  // Writes a session's last message from a thread that should not wait on the link (the
  // GUI thread ending a session): waits at most `wait` for a message being written to
  // finish, then writes once more. On the direct link that write does not block, and when
  // the link cannot take the bytes at once (another message is stuck in it, or the peer
  // stopped reading) it is shut down instead, which also frees the writer that is stuck.
  // The relay link has no write that does not block, nor a shutdown of its own (its
  // connection maker closes it): there the write may wait as long as the relay's send
  // does, and a failed one shuts nothing down. True when the bytes went out.
  bool writeLast(const std::uint8_t* bytes, std::int32_t count, std::chrono::milliseconds wait);
  virtual bool setSocketTimeOut(int seconds) = 0;
  virtual void closeSocket() = 0;
  void setSocketToHandleEAGain() { isEAGaingHandler_ = true; }
  bool isEAGaingHandler() const { return isEAGaingHandler_; }
  int socketFD() const { return socketFD_; }
  void setSocketFD(int fd) { socketFD_ = fd; }

  // Held for the whole of one message by every writer, so that a message written in
  // several calls (typed write, header then body) never interleaves with another
  // thread's message. Each single write call takes it too.
  using MessageLock = std::recursive_timed_mutex;
  MessageLock& messageLock() { return messageLock_; }

 protected:
  // writeLast's parts: a write that does not block (count, or less when the link could
  // not take it all at once), and ending a stuck link.
  virtual std::int32_t writeWithoutBlocking(const std::uint8_t* bytes, std::int32_t count) {
    return writeExact(bytes, count, false);
  }
  virtual void abortLink() { closeSocket(); }

  // Atomic: the handshake, the message loop and teardown touch them from different threads.
  std::atomic<int> socketFD_{-1};
  std::atomic<bool> isEAGaingHandler_{false};

 private:
  MessageLock messageLock_;
};

}  // namespace session
