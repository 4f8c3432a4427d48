#pragma once
// The host directory's WebSocket client for the broker: one TLS connection, opened by a
// blocking factory and then driven by its owner, who calls poll() to move bytes between
// the socket and the buffers and dispatch() to hand whole received messages to a
// callback. Only "wss" URLs connect; the server's certificate chain and host name are
// verified before the opening handshake (which carries the broker authorisation line)
// is sent, and a rejected certificate is reported to every process of the user by the
// distributed notification "SSL_INAVALID".
//
// send() and close() may be called from any thread, also while the owner's thread is in
// poll(); poll() and dispatch() belong to the owner's thread. The callback runs inside
// dispatch() and may call send() and close().
#include <cstddef>
#include <memory>
#include <string>

namespace net {
class Interrupt;
}

namespace easywsclient {

class WebSocket {
 public:
  enum readyStateValues { CLOSING = 0, CLOSED = 1, CONNECTING = 2, OPEN = 3 };

  struct Callback {
    virtual ~Callback() = default;
    virtual void operator()(const std::string& message) = 0;
  };

  // The largest message (and frame) accepted from the server unless the caller sets
  // another cap; a larger one is a protocol error that closes the connection.
  static constexpr std::size_t kDefaultMaxMessageSize = 16 * 1024 * 1024;

  // Connects, verifies the server, runs the opening handshake and returns an open
  // connection; null on any failure (the reason goes to standard error). Blocking until
  // `interrupt` (when given) is triggered.
  static std::unique_ptr<WebSocket> from_url(
      const std::string& url,
      const std::string& origin = std::string(),
      std::size_t maxMessageSize = kDefaultMaxMessageSize,
      std::shared_ptr<const net::Interrupt> interrupt = nullptr);

  virtual ~WebSocket() = default;
  // Waits up to timeout milliseconds for the socket (not at all when 0 or less), then
  // reads what is available and writes what the socket takes.
  virtual void poll(int timeout = 0) = 0;
  // Queues the message as one text frame; dropped unless the connection is open.
  virtual void send(const std::string& message) = 0;
  // Starts the closing handshake from this side.
  virtual void close() = 0;
  virtual readyStateValues getReadyState() const = 0;

  // Calls callable(message) once for each complete message received, in order.
  template <class Callable>
  void dispatch(Callable callable) {
    struct Adapter : Callback {
      explicit Adapter(Callable& c) : callable(c) {}
      void operator()(const std::string& message) override { callable(message); }
      Callable& callable;
    };
    Adapter adapter(callable);
    _dispatch(adapter);
  }

 protected:
  virtual void _dispatch(Callback& callable) = 0;
};

}  // namespace easywsclient
