/*
 * Opens a WebSocket over TLS and then runs it from buffers. from_url() passes through size checks,
 * URL, TCP connect, TLS handshake, request and answer, and gives up with null at the first step
 * that fails. After that poll() moves received bytes into the decoder and queued bytes out of
 * txbuf_, while _dispatch() turns decoded frames into callbacks and replies. Sending, closing and
 * answering a ping just append a frame to txbuf_, so nothing leaves before a poll().
 */
#include "net/wsclient/WebSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "net/HttpResponseHead.h"
#include "net/Socket.h"
#include "net/TlsSocket.h"
#include "net/WebSocketFrame.h"
#include "net/WebSocketHandshake.h"
#include "net/WebSocketUrl.h"
#include "platform/dispatch/Clock.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Settings.h"

namespace easywsclient {
namespace {

using net::Millis;

// The connect and the opening handshake block the caller; these bound them.
constexpr Millis kConnectTimeout{10000};
// Applied separately to the TLS handshake, to sending the request and to waiting for the answer,
// so these three together are allowed 45 seconds.
constexpr Millis kHandshakeTimeout{15000};
// This limit and the one for the origin are exclusive: 1023 characters pass and 1024 are refused.
constexpr std::size_t kMaxUrl = 1024;
constexpr std::size_t kMaxOrigin = 200;
constexpr std::size_t kMaxStatusLine = 255;
constexpr std::size_t kReadStep = 1500;
constexpr int kVerifyDepth = 4;

// The returned pointer refers to storage and holds until that string is next changed. Two calls in
// one printf therefore need two separate strings.
const char* redacted(const std::string& text, std::string& storage) {
  storage = net::redactQuery(text);
  return storage.c_str();
}

// The tests compare the notification name and the "Error" key literally, so both must stay exactly
// as written.
void reportRejectedCertificate(const std::string& notificationText) {
  platform::store::PropertyList info = platform::store::PropertyList::dict();
  info.set("Error", notificationText);
  platform::notify::DistributedCenter::shared().post("SSL_INAVALID", {}, std::move(info));
}

// Writes the reason a TLS connect failed; certificate rejections are also announced.
void reportTlsFailure(const net::TlsError& error, const std::string& host) {
  using net::TlsFailure;
  if (!error.detail.empty())
    std::fprintf(stderr, "%s\n", error.detail.c_str());
  switch (error.kind) {
    case TlsFailure::HostMismatch:
      if (!error.leafHasCommonName) {
        std::fputs("ERROR: Couldn't find CN in the peer cert. Cert is rejected.\n", stderr);
        reportRejectedCertificate("ERROR: Couldn't find CN in the peer cert. Cert is rejected");
      } else if (error.leafCommonName.find('\0') != std::string::npos) {
        // Printed with %s, a name with a NUL inside would be cut short: "a.example", NUL, "b"
        // would show as "a.example". It gets its own message without the name.
        std::fputs("ERROR: Cert's CN is malformed. Cert is rejected.\n", stderr);
        reportRejectedCertificate("ERROR: Cert's CN is malformed. Cert is rejected.");
      } else {
        const char* cn = error.leafCommonName.c_str();
        std::fprintf(stderr, "ERROR: Host(%s) and CN(%s) do not match. Cert is rejected.\n",
                     host.c_str(), cn);
        std::fprintf(stdout, "ERROR: Host(%s) and CN(%s) do not match. Cert is rejected.\n",
                     host.c_str(), cn);
        // Standard output is usually buffered when it is not a terminal; flushing puts the line
        // out at once.
        std::fflush(stdout);
        reportRejectedCertificate("ERROR: Host(" + host + ") and CN(" + error.leafCommonName +
                                  ") do not match. Cert is rejected");
      }
      break;
    case TlsFailure::Expired:
      std::fputs("ERROR: Cert has expired.\n", stderr);
      reportRejectedCertificate("ERROR: Cert has expired.");
      break;
    default:
      // The chain did not verify or the handshake failed: there is no verified peer
      // certificate to judge, and nothing is announced.
      std::fputs("ERROR: Could not get peer cert.\n", stderr);
      break;
  }
}

// Failure shows as an invalid socket, which the caller must test. A name that does not resolve
// prints the resolver's reason first and then the general line.
net::Socket hostname_connect(const std::string& hostname,
                             int port,
                             std::shared_ptr<const net::Interrupt> interrupt) {
  net::ConnectResult result =
      net::tcpConnect(hostname, port, kConnectTimeout, std::move(interrupt));
  if (!result.resolveError.empty()) {
    std::fprintf(stderr, "getaddrinfo: %s\n", result.resolveError.c_str());
  }
  if (!result.socket.valid()) {
    std::fprintf(stderr, "Unable to connect to %s:%d\n", hostname.c_str(), port);
  }
  // A member of a local object is not moved implicitly on return, so the move is spelled out.
  return std::move(result.socket);
}

// Built after the opening handshake, so it starts as OPEN. The state runs one way: to CLOSING once
// a close frame is queued and to CLOSED once the socket is closed, or straight from OPEN to CLOSED
// when reading or writing fails.
class _RealWebSocket : public WebSocket {
 public:
  // The 14 extra bytes are the longest frame header: 2 fixed, 8 for a 64-bit length and 4 for a
  // mask key. With a cap of 65536, reading pauses once 65550 bytes are buffered.
  _RealWebSocket(std::unique_ptr<net::TlsSocket> socket, bool useMask, std::size_t maxMessageSize)
      : rx_(net::DecoderLimits{maxMessageSize, maxMessageSize}),
        socket_(std::move(socket)),
        useMask_(useMask),
        rxCap_(maxMessageSize + 14) {}

  // Lets from_url() hand over bytes that arrived with the answer, before a caller has the object.
  net::FrameDecoder& decoder() { return rx_; }

  void poll(int timeout) override {
    if (readyState_ == CLOSED) {
      // Sleeping for the timeout keeps a caller that polls in a loop from spinning on a closed
      // connection.
      if (timeout > 0)
        platform::dispatch::Clock::shared().sleepFor(Millis(timeout));
      return;
    }
    // Bytes that TLS has already taken from the socket no longer make it readable, so waiting on
    // the socket could last the full timeout with data at hand.
    if (timeout > 0 && !socket_->hasPending()) {
      short events = POLLIN;
      {
        // The lock is released before the wait; otherwise send() on another thread would block for
        // up to the timeout. A frame queued during the wait does not end it, but goes out in the
        // write loop below.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!txbuf_.empty())
          events |= POLLOUT;
      }
      socket_->wait(events, Millis(timeout));
    }

    // Reads until TLS would block, so that no decrypted byte waits behind the next wait;
    // stops early only when a whole frame of the largest allowed size is buffered.
    while (rx_.buffered() < rxCap_) {
      std::uint8_t* tail = rx_.prepareAppend(kReadStep);
      net::TlsSocket::Io r = socket_->readSome(tail, kReadStep);
      // Commits what really arrived, and 0 when nothing did, so the unused rest of the 1500 bytes
      // does not count as received.
      rx_.commitAppend(r.status == net::TlsSocket::Status::Ok ? r.bytes : 0);
      if (r.status == net::TlsSocket::Status::Ok)
        continue;
      if (r.status == net::TlsSocket::Status::WouldBlock)
        break;
      std::fputs(r.status == net::TlsSocket::Status::Closed ? "Connection closed!\n"
                                                            : "Connection error!\n",
                 stderr);
      // Reading ran without the lock, as other threads do not touch the decoder; the state change
      // needs it. Whole messages already buffered can still be fetched with dispatch() after this.
      std::lock_guard<std::mutex> lock(mutex_);
      closeSocketLocked();
      return;
    }

    // Held while writing, because an append from send() could move the storage that writeSome() is
    // reading.
    std::lock_guard<std::mutex> lock(mutex_);
    while (!txbuf_.empty()) {
      net::TlsSocket::Io w = socket_->writeSome(txbuf_.data(), txbuf_.size());
      if (w.status == net::TlsSocket::Status::Ok) {
        // A write may take just a part: if 30 of 100 bytes go out, the other 70 move to the front
        // and are tried next.
        txbuf_.erase(txbuf_.begin(), txbuf_.begin() + static_cast<std::ptrdiff_t>(w.bytes));
        continue;
      }
      // What is left stays queued, and the next poll() that waits will also ask for POLLOUT.
      if (w.status == net::TlsSocket::Status::WouldBlock)
        break;
      std::fputs(w.status == net::TlsSocket::Status::Closed ? "Connection closed!\n"
                                                            : "Connection error!\n",
                 stderr);
      closeSocketLocked();
      return;
    }
    // Nothing can be queued behind the close frame, so an empty buffer in CLOSING means that frame
    // has been written.
    if (txbuf_.empty() && readyState_ == CLOSING)
      closeSocketLocked();
  }

  void send(const std::string& message) override {
    sendData(net::Opcode::Text,
             {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
  }

  // The empty payload makes a close frame without a status code.
  void close() override { closeWith({}); }

  // Reads the atomic without the mutex, so it does not wait for a poll() that is writing.
  readyStateValues getReadyState() const override { return readyState_; }

 protected:
  // Handles events until the decoder has no complete one left. No lock is held here, which is what
  // allows the callback to call send() and close(): both take mutex_, and it is not recursive.
  void _dispatch(Callback& callable) override {
    for (;;) {
      net::FrameDecoder::Event e = rx_.next();
      switch (e.kind) {
        case net::FrameDecoder::Kind::None:
          return;
        case net::FrameDecoder::Kind::Message:
          callable(std::string(reinterpret_cast<const char*>(e.payload.data()), e.payload.size()));
          break;
        case net::FrameDecoder::Kind::Ping:
          // RFC 6455: the pong carries the ping's payload.
          sendData(net::Opcode::Pong, e.payload);
          break;
        case net::FrameDecoder::Kind::Pong:
          break;
        case net::FrameDecoder::Kind::Close:
          // Answers the peer's close frame. If this side closed first, the state is already
          // CLOSING and no second frame is queued.
          close();
          break;
        case net::FrameDecoder::Kind::Error:
          // A later dispatch() that meets an error again returns without another message.
          if (!protocolErrorSeen_) {
            protocolErrorSeen_ = true;
            if (e.error == net::FrameDecoder::Error::ReservedOpcode) {
              std::fputs("ERROR: Got unexpected WebSocket message.\n", stderr);
            } else {
              std::fprintf(stderr, "ERROR: WebSocket protocol error: %s\n",
                           net::FrameDecoder::describe(e.error));
            }
            std::uint16_t code = net::FrameDecoder::closeCodeFor(e.error);
            // The status goes out high byte first: 1002 is 0x03EA, so the bytes are 0x03 and 0xEA.
            const std::uint8_t status[2] = {static_cast<std::uint8_t>(code >> 8),
                                            static_cast<std::uint8_t>(code & 0xFF)};
            closeWith(status);
          }
          return;
      }
    }
  }

 private:
  bool sendable() const { return readyState_ == CONNECTING || readyState_ == OPEN; }

  void sendData(net::Opcode opcode, std::span<const std::uint8_t> payload) {
    // The state check and the append share one lock; otherwise a close() in between could leave a
    // data frame behind the close frame.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sendable())
      return;
    net::appendFrame(txbuf_, opcode, payload, true, useMask_);
  }

  void closeWith(std::span<const std::uint8_t> payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Makes closing repeatable: the first call decides the status code, and later ones do nothing.
    if (!sendable())
      return;
    readyState_ = CLOSING;
    net::appendFrame(txbuf_, net::Opcode::Close, payload, true, useMask_);
  }

  // The caller must hold mutex_; locking it again here would deadlock.
  void closeSocketLocked() {
    socket_->close();
    readyState_ = CLOSED;
  }

  net::FrameDecoder rx_;
  // Encoded frames in sending order; the front may be the rest of a frame already partly written.
  std::vector<std::uint8_t> txbuf_;
  std::unique_ptr<net::TlsSocket> socket_;
  // Atomic because getReadyState() and the start of poll() read it without the lock; changes are
  // made under it.
  std::atomic<readyStateValues> readyState_{OPEN};
  const bool useMask_;
  const std::size_t rxCap_;
  bool protocolErrorSeen_ = false;
  std::mutex mutex_;  // txbuf_ and state changes: send() and close() come from other threads
};

// Concurrent first callers wait until the one initialisation is done.
void initOpenSsl() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  });
}

std::unique_ptr<WebSocket> from_url(const std::string& url,
                                    bool useMask,
                                    const std::string& origin,
                                    std::size_t maxMessageSize,
                                    std::shared_ptr<const net::Interrupt> interrupt) {
  initOpenSsl();
  // Storage for redacted(), reused by each log line in turn.
  std::string safe;
  if (url.size() >= kMaxUrl) {
    std::fprintf(stderr, "ERROR: url size limit exceeded: %s\n", redacted(url, safe));
    return nullptr;
  }
  if (origin.size() >= kMaxOrigin) {
    std::fprintf(stderr, "ERROR: origin size limit exceeded: %s\n", origin.c_str());
    return nullptr;
  }
  std::optional<net::WebSocketUrl> parsed = net::parseWebSocketUrl(url);
  if (!parsed) {
    std::fprintf(stderr, "ERROR: Could not parse WebSocket url: %s\n", redacted(url, safe));
    return nullptr;
  }
  std::fprintf(stderr, "easywsclient: connecting: host=%s port=%d path=/%s\n", parsed->host.c_str(),
               parsed->port, redacted(parsed->path, safe));
  // Plain "ws" URLs parse but are turned away before a socket is opened, with the same text as a
  // failed connect.
  if (!parsed->secure) {
    std::fprintf(stderr, "Unable to connect to %s:%d\n", parsed->host.c_str(), parsed->port);
    return nullptr;
  }

  net::Socket tcp = hostname_connect(parsed->host, parsed->port, std::move(interrupt));
  if (!tcp.valid())
    return nullptr;

  net::TlsOptions tlsOptions;
  tlsOptions.handshakeTimeout = kHandshakeTimeout;
  tlsOptions.verifyDepth = kVerifyDepth;
  net::TlsError tlsError;
  std::unique_ptr<net::TlsSocket> tls =
      net::TlsSocket::handshake(std::move(tcp), parsed->host, tlsOptions, &tlsError);
  if (!tls) {
    reportTlsFailure(tlsError, parsed->host);
    return nullptr;
  }
  std::fprintf(stderr, "easy SSL handshake success with: %s\n", redacted(url, safe));

  net::OpeningRequest request;
  request.path = parsed->path;
  request.host = parsed->host;
  request.port = parsed->port;
  request.authorization = platform::Settings::brokerAuthorization();
  request.origin = origin;
  // A fresh key for each connection; the server's accept value is checked against this one below.
  request.key = net::makeWebSocketKey();
  const std::string text = net::buildOpeningRequest(request);
  // The builder returns an empty text when a field holds a line break or a NUL byte, for instance
  // in the caller's origin.
  if (request.key.empty() || text.empty()) {
    std::fprintf(stderr, "ERROR: Could not build the opening handshake for: %s\n",
                 redacted(url, safe));
    return nullptr;
  }
  if (!tls->writeAll(text.data(), text.size(), kHandshakeTimeout)) {
    std::fputs("Connection error!\n", stderr);
    return nullptr;
  }

  net::HttpResponseHead head(net::openingResponseLimits(kMaxStatusLine));
  // One deadline covers the whole answer, so a server that sends it byte by byte does not get a
  // new 15 seconds with each read.
  const auto deadline = std::chrono::steady_clock::now() + kHandshakeTimeout;
  char buf[1024];
  std::vector<std::uint8_t> early;  // frames the server sent right behind its answer
  for (;;) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    net::TlsSocket::Io r = tls->read(buf, sizeof buf, left);
    if (r.status == net::TlsSocket::Status::Closed)
      return nullptr;  // ends silently
    if (r.status != net::TlsSocket::Status::Ok) {
      std::fprintf(stderr, "ERROR: Got no answer connecting to: %s\n", redacted(url, safe));
      return nullptr;
    }
    std::size_t used = head.feed(buf, r.bytes);
    switch (net::checkOpeningResponse(head, request.key)) {
      case net::HandshakeCheck::Incomplete:
        // Goes on with the surrounding loop, to read more of the head.
        continue;
      case net::HandshakeCheck::InvalidStatusLine:
        std::fprintf(stderr, "ERROR: Got invalid status line connecting to: %s\n",
                     redacted(url, safe));
        return nullptr;
      case net::HandshakeCheck::BadStatus:
        std::fprintf(stderr, "ERROR: Got bad status connecting to %s: %s\r\n", redacted(url, safe),
                     head.statusLine().c_str());
        return nullptr;
      case net::HandshakeCheck::BadHeaders:
        std::fprintf(stderr, "ERROR: Got invalid header lines connecting to: %s\n",
                     redacted(url, safe));
        return nullptr;
      case net::HandshakeCheck::BadAccept:
        std::fprintf(stderr, "ERROR: Got bad Sec-WebSocket-Accept connecting to: %s\n",
                     redacted(url, safe));
        return nullptr;
      case net::HandshakeCheck::Ok:
        // If 200 bytes were read and the head took 150 of them, the last 50 belong to frames and
        // are kept.
        early.assign(buf + used, buf + r.bytes);
        break;
    }
    // The break in the Ok case leaves just the switch; this one ends the loop.
    break;
  }
  tls->setNoDelay();
  auto ws = std::make_unique<_RealWebSocket>(std::move(tls), useMask, maxMessageSize);
  // These bytes are already off the socket, so a later poll() could not fetch them. Adding them
  // first also keeps them ahead of anything read later.
  ws->decoder().append(early.data(), early.size());
  std::fprintf(stderr, "Connected to: %s\n", redacted(url, safe));
  return ws;
}

}  // namespace

std::unique_ptr<WebSocket> WebSocket::from_url(const std::string& url,
                                               const std::string& origin,
                                               std::size_t maxMessageSize,
                                               std::shared_ptr<const net::Interrupt> interrupt) {
  // Clients must mask their frames, hence the fixed true. The namespace prefix selects the free
  // function; the bare name would find this member.
  return easywsclient::from_url(url, true, origin, maxMessageSize, std::move(interrupt));
}

}  // namespace easywsclient
