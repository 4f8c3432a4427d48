#pragma once
// A connected TCP socket: one owner, closed exactly once. The descriptor is non-blocking;
// the blocking helpers wait with poll() up to a deadline, so that no call can hang for
// ever and shutdown() from another thread wakes a waiting reader.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace net {

using Millis = std::chrono::milliseconds;

// A stop request for a connect and for every wait on the sockets that watch it: once
// triggered (from any thread, for good) those waits end at once as failures, so that a
// connect or a handshake to a peer that never answers can be given up without waiting
// for its time limit.
class Interrupt {
 public:
  Interrupt();
  ~Interrupt();
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;
  void trigger();
  bool triggered() const;
  // Readable once triggered.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const;
  int fd() const;

  // Shuts both directions down so that a thread waiting on the socket wakes up; the
  // descriptor stays allocated until close(), so it cannot be reused under that thread.
  // Safe from any thread while the object lives.
  void shutdown();
  // Closes the descriptor once; later calls do nothing. Only when no other thread uses it.
  void close();

  // Plain (not TLS) I/O, used before TLS starts (proxy tunnel).
  // Writes everything or fails (false) on error, end of stream or when the time is up.
  bool sendAll(const void* data, std::size_t size, Millis timeout);
  // Reads at least one byte: > 0 bytes read, 0 end of stream, -1 error or time up.
  ssize_t receiveSome(void* data, std::size_t size, Millis timeout);

  // Waits until the socket is readable (events POLLIN) or writable (POLLOUT). Returns the
  // ready events, 0 when the time is up, -1 on error. A negative timeout waits for ever.
  int wait(short events, Millis timeout) const;

  // No Nagle delay: small frames leave at once.
  bool setNoDelay();
  // Every later wait also ends (as a failure) when `interrupt` is triggered.
  void setInterrupt(std::shared_ptr<const Interrupt> interrupt);
  bool interrupted() const;

 private:
  mutable std::mutex mutex_;  // guards fd_ against shutdown() racing close()
  int fd_ = -1;
  std::shared_ptr<const Interrupt> interrupt_;
};

struct ConnectResult {
  Socket socket;             // valid on success
  std::string resolveError;  // the resolver's text when the name could not be resolved
};

// Resolves host (any address family, stream sockets, the port as decimal text) and
// connects to the first address that accepts, giving each address up to timeout.
// With `interrupt`, a trigger ends the connect at once and the socket watches it afterwards.
ConnectResult tcpConnect(const std::string& host,
                         int port,
                         Millis timeout,
                         std::shared_ptr<const Interrupt> interrupt = nullptr);

}  // namespace net
