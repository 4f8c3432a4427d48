/*
 * Runs one client connection from URL check to close and moves WebSocket frames over TLS.
 * connect() works through its steps against a single deadline and then publishes the TLS socket in
 * tls_. The writers and the reader each take their own shared reference to it, so a close on
 * another thread cannot destroy it under them. Closing sets isCloseContext_, which nothing clears,
 * so a closed object is spent. A failed write or a framing error ends the link, while a read
 * time-out leaves it open for the next call.
 */
#include "session/engine/transport/WebSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "net/HttpConnectTunnel.h"
#include "net/HttpResponseHead.h"
#include "net/Socket.h"
#include "net/TlsSocket.h"
#include "net/WebSocketHandshake.h"
#include "net/WebSocketUrl.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/transport/HLVRelaySettings.h"
#include "session/engine/util/HLVLogger.h"

namespace session {
namespace {

using Clock = std::chrono::steady_clock;
using net::Millis;

constexpr int kSocketBuffer = 600000;
constexpr std::size_t kReadChunk = 16384;

using engine::hostLog;
using engine::viewerLog;

// Turns a shared deadline into the time-out for the next step. It stops at zero, so a step that
// starts late gets 0 and not a negative time-out; 4 s into a 10 s limit it gives about 6000 ms.
Millis left(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<Millis>(deadline - Clock::now());
  return ms.count() < 0 ? Millis(0) : ms;
}

// Close (8) is refused here because protocolError() builds that frame itself. Continuation (0) is
// refused too, so a message is sent as one frame.
bool validOpcode(int frameType) {
  return frameType == 1 || frameType == 2 || frameType == 9 || frameType == 10;
}

// The path of a URL runs up to white space, as the URL forms are read.
std::size_t pathLength(const std::string& path) {
  std::size_t n = 0;
  // For "/a?b c" the count stops at the space and gives 4.
  while (n < path.size() && path[n] != ' ' && path[n] != '\t' && path[n] != '\r' && path[n] != '\n')
    ++n;
  return n;
}

// Lets a read skip the observer mutex while no observer is set.
std::atomic<bool> observing{false};
std::mutex observerMutex;
WebSocket::ReadWaitObserver& readWaitObserver() {
  static WebSocket::ReadWaitObserver observer;
  return observer;
}

}  // namespace

// The flag and the function change under one lock. A reader that saw the flag just before an empty
// observer was set copies the empty function and skips the call.
void WebSocket::setReadWaitObserverForTests(ReadWaitObserver observer) {
  std::lock_guard<std::mutex> lock(observerMutex);
  observing = static_cast<bool>(observer);
  readWaitObserver() = std::move(observer);
}

WebSocket::WebSocket(int instanceOwener)
    : instanceOwener_(instanceOwener),
      decoder_(net::DecoderLimits{kMaxReadPayload, kMaxReadPayload}) {}

WebSocket::~WebSocket() {
  closeSecureSocket();
}

// May be null, before the link is up or after it was released. The lock covers only the copy;
// callers then do their I/O on their own reference without holding it.
std::shared_ptr<net::TlsSocket> WebSocket::tls() const {
  std::lock_guard<std::mutex> lock(tlsMutex_);
  return tls_;
}

bool WebSocket::setUPConnection(const std::string& url) {
  return connect(url, nullptr, 0, {});
}

bool WebSocket::setUPConnectionWithProxy(const std::string& url,
                                         const std::string& httpProxy,
                                         int httpPort,
                                         const std::string& httpCredential) {
  return connect(url, &httpProxy, httpPort, httpCredential);
}

// True only if the opening answer was accepted and no close came meanwhile. A refused URL also
// uses up the object's single attempt. Once tls_ is published, a failure has to release it through
// closeSecureSocket().
bool WebSocket::connect(const std::string& url,
                        const std::string* proxyHost,
                        int proxyPort,
                        const std::string& credential) {
  // One attempt per object: a closed link is never reconnected.
  if (used_.exchange(true) || isCloseContext_)
    return false;
  const std::string shownUrl = net::redactQuery(url);
  if (url.size() > kMaxUrl)
    return false;
  const auto parsed = net::parseWebSocketUrl(url);
  if (!parsed || parsed->host.size() > kMaxHost || pathLength(parsed->path) > kMaxPath)
    return false;
  if (!parsed->secure) {
    // Plain "ws" would carry the token and the session in the clear.
    std::fprintf(stderr, "Unable to connect to %s:%d\n", parsed->host.c_str(), parsed->port);
    return false;
  }
  const std::string path = parsed->path.substr(0, pathLength(parsed->path));
  const auto deadline = Clock::now() + kConnectLimit;

  // With a proxy only the TCP connection goes to the proxy; TLS verification and the opening
  // request still name the URL's host.
  const std::string& connectHost = proxyHost ? *proxyHost : parsed->host;
  const int connectPort = proxyHost ? proxyPort : parsed->port;
  net::ConnectResult tcp = net::tcpConnect(connectHost, connectPort, left(deadline));
  // One second try, for a failure other than name lookup and only if nobody has closed the link.
  // It gets just the time the first try left over.
  if (!tcp.socket.valid() && tcp.resolveError.empty() && !isCloseContext_)
    tcp = net::tcpConnect(connectHost, connectPort, left(deadline));
  if (!tcp.resolveError.empty())
    std::fprintf(stderr, "getaddrinfo: %s\n", tcp.resolveError.c_str());
  if (!tcp.socket.valid()) {
    hostLog("TCP: ERROR : Socket Creation : " + std::to_string(errno));
    hostLog("HOST : ws(HostNameConnect) : Failed");
    return false;
  }
  hostLog("HOST : ws(HostNameConnect) : Connected");
  net::Socket socket = std::move(tcp.socket);
  const int size = kSocketBuffer;
  setsockopt(socket.fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);

  // A duplicate of the descriptor lets closeConnection() interrupt the tunnel and the TLS
  // handshake from another thread without touching a number that may have been reused.
  {
    std::lock_guard<std::mutex> lock(tlsMutex_);
    // closeConnection() sets the flag under this same mutex. A close is therefore either seen here
    // or finds the guard in place and shuts it down.
    if (isCloseContext_)
      return false;
    // The duplicate refers to the same open socket, so shutting it down also wakes calls blocked
    // on the original descriptor.
    connectGuard_ = fcntl(socket.fd(), F_DUPFD_CLOEXEC, 0);
    if (connectGuard_ < 0)
      return false;
  }
  // Has to run once the tunnel fails or the handshake ends: an open duplicate would keep the TCP
  // connection alive after the TLS socket closed its own descriptor.
  auto dropGuard = [this] {
    std::lock_guard<std::mutex> lock(tlsMutex_);
    if (connectGuard_ >= 0) {
      ::close(connectGuard_);
      connectGuard_ = -1;
    }
  };

  if (proxyHost) {
    // The CONNECT request may carry the proxy credential: it is written to no log.
    const net::TunnelResult tunnel =
        net::openHttpConnectTunnel(socket, parsed->host, parsed->port, credential, left(deadline));
    if (tunnel == net::TunnelResult::InvalidStatusLine)
      std::fprintf(stderr, "ERROR: Got invalid status line connecting to: %s\n", shownUrl.c_str());
    if (tunnel != net::TunnelResult::Ok) {
      dropGuard();
      return false;
    }
  }

  // Nothing of ours (the Authorization line, the token in the path) is sent before the
  // peer's certificate chain and host name have been verified.
  net::TlsOptions options;
  options.handshakeTimeout = left(deadline);
  net::TlsError tlsError;
  std::unique_ptr<net::TlsSocket> handshaken =
      net::TlsSocket::handshake(std::move(socket), parsed->host, options, &tlsError);
  dropGuard();
  if (!handshaken) {
    if (!tlsError.detail.empty())
      std::fprintf(stderr, "%s\n", tlsError.detail.c_str());
    return false;
  }
  std::shared_ptr<net::TlsSocket> tls(std::move(handshaken));
  {
    std::lock_guard<std::mutex> lock(tlsMutex_);
    tls_ = tls;
  }
  // A close that came after the guard was dropped and before tls_ was set had nothing to shut
  // down. Only the flag tells of it, so it is read again here.
  if (isCloseContext_) {
    closeSecureSocket();
    return false;
  }

  net::OpeningRequest request;
  request.path = path;
  request.host = parsed->host;
  request.port = parsed->port;
  request.authorization = HLVRelaySettings::relayAuthorization();
  request.key = net::makeWebSocketKey();
  const std::string text = request.key.empty() ? std::string() : net::buildOpeningRequest(request);
  if (text.empty() || !tls->writeAll(text.data(), text.size(), left(deadline))) {
    closeSecureSocket();
    return false;
  }

  net::HttpResponseHead head(
      net::HttpResponseHead::Limits{kMaxResponseLine, kMaxResponseLine, 100});
  net::HandshakeCheck check = net::HandshakeCheck::Incomplete;
  char buffer[512];
  while (check == net::HandshakeCheck::Incomplete) {
    net::TlsSocket::Io io = tls->read(buffer, sizeof buffer, left(deadline));
    if (io.status != net::TlsSocket::Status::Ok || io.bytes == 0) {
      hostLog("TCP : SOCK : Failed to accept  : ERROR");
      closeSecureSocket();
      return false;
    }
    // feed() returns how many bytes belonged to the head. If 200 bytes arrive and the head ends
    // after 180, the last 20 are frame data and go to the decoder, or the first message would be
    // lost.
    const std::size_t used = head.feed(buffer, io.bytes);
    check = net::checkOpeningResponse(head, request.key);
    if (check == net::HandshakeCheck::Ok && used < io.bytes) {
      // The peer may send its first message in the same record as the answer.
      std::lock_guard<std::mutex> lock(readLock_);
      decoder_.append(reinterpret_cast<const std::uint8_t*>(buffer) + used, io.bytes - used);
    }
  }
  switch (check) {
    case net::HandshakeCheck::Ok:
      break;
    case net::HandshakeCheck::InvalidStatusLine:
      std::fprintf(stderr, "ERROR: Got invalid status line connecting to: %s\n", shownUrl.c_str());
      hostLog("ERROR: Got invalid status line connecting");
      closeSecureSocket();
      return false;
    case net::HandshakeCheck::BadStatus:
      std::fprintf(stderr, "ERROR: Got bad status connecting to %s: %s", shownUrl.c_str(),
                   head.statusLine().c_str());
      hostLog("RROR: Got bad status connecting ");
      closeSecureSocket();
      return false;
    default:
      hostLog("WebSocket : opening handshake refused");
      closeSecureSocket();
      return false;
  }
  // Turns off Nagle's algorithm, so small frames are not held back to be merged with later ones.
  tls->setNoDelay();
  return !isCloseContext_;
}

int WebSocket::sendOnePacket(int frameType, const std::uint8_t* payload, std::uint32_t size) {
  if (!validOpcode(frameType)) {
    hostLog("WebSocket : ConnectionBreakedFrameInvalid : TYPE");
    return -1;
  }
  const bool control = frameType >= 8;
  if (!control && payload == nullptr) {
    hostLog("WebSocket : ConnectionBreakedBufferAlloc : TYPE");
    return -1;
  }
  if (!control && size == 0) {
    hostLog("WebSocket : ConnectionBreakedframeSize : TYPE");
    return -1;
  }
  // A control frame may be empty, and then a null payload is fine; a size without bytes is not.
  if (control && (size > net::kMaxControlPayload || (size > 0 && payload == nullptr)))
    return -1;
  if (isCloseContext_)
    return -1;
  // Held for the whole frame, so that the bytes of two writers cannot mix on the stream.
  std::lock_guard<std::mutex> lock(writeLock_);
  return writeFrameLocked(static_cast<net::Opcode>(frameType), payload, size);
}

bool WebSocket::writeAllCounted(net::TlsSocket& tls, const std::uint8_t* data, std::size_t size) {
  // The limit covers the whole buffer and is not renewed when a piece gets through.
  const auto deadline = Clock::now() + kWriteLimit;
  while (size > 0) {
    const net::TlsSocket::Io r = tls.writeSome(data, size);
    if (r.status == net::TlsSocket::Status::Ok) {
      data += r.bytes;
      size -= r.bytes;
      bytesSent_.fetch_add(r.bytes, std::memory_order_relaxed);
      continue;
    }
    if (r.status != net::TlsSocket::Status::WouldBlock)
      return false;
    const Millis wait = left(deadline);
    // r.want carries the readiness TLS asked for, which can be reading even during a write.
    if (wait.count() <= 0 || tls.wait(r.want, wait) <= 0)
      return false;
  }
  return true;
}

// The caller must hold writeLock_. A successful empty control frame also returns 0, so a caller
// that sends one has to check isWebSocketAlive() to tell it from a failed write.
int WebSocket::writeFrameLocked(net::Opcode opcode,
                                const std::uint8_t* payload,
                                std::uint32_t size) {
  std::shared_ptr<net::TlsSocket> tls = this->tls();
  if (!tls)
    return -1;
  sendBuffer_.clear();
  if (!net::appendFrame(sendBuffer_, opcode, std::span<const std::uint8_t>(payload, size)))
    return -1;
  if (!writeAllCounted(*tls, sendBuffer_.data(), sendBuffer_.size())) {
    viewerLog("-----Write Failed-----");
    // A frame cut short leaves the stream unframeable: nothing may follow it.
    closeConnection();
    return 0;
  }
  // A close during the write is reported as 0 even though all the bytes were handed over.
  if (isCloseContext_) {
    closeSecureSocket();
    return 0;
  }
  return static_cast<int>(size);
}

bool WebSocket::readOnePacket(
    const std::function<void(int, std::span<const std::uint8_t>)>& visit) {
  std::lock_guard<std::mutex> lock(readLock_);
  for (;;) {
    // The decoder is asked before the network, since one read can bring several messages. Complete
    // ones already buffered are still delivered after a close, because the flag is tested further
    // down.
    net::FrameDecoder::Event e = decoder_.next();
    if (e.kind == net::FrameDecoder::Kind::Error) {
      if (e.error == net::FrameDecoder::Error::FrameTooBig ||
          e.error == net::FrameDecoder::Error::MessageTooBig)
        std::fprintf(stderr, "<<<<< Goes out of bound packet >>>\nNULL of WS\n");
      protocolError(net::FrameDecoder::describe(e.error), net::FrameDecoder::closeCodeFor(e.error));
      return false;
    }
    if (e.kind != net::FrameDecoder::Kind::None) {
      // Runs with readLock_ held, so the visitor must not read from this object again.
      visit(static_cast<int>(e.opcode), e.payload);
      return true;
    }
    if (isCloseContext_) {
      viewerLog("*****CloseContext*****");
      closeSecureSocket();
      return false;
    }
    std::shared_ptr<net::TlsSocket> tls = this->tls();
    if (!tls) {
      hostLog("*****Read Failed*****");
      return false;
    }
    // The mapped time-out bounds a message already under way; before its first byte the
    // peer may be quiet for as long as the idle wait.
    const bool started = decoder_.buffered() > 0 || decoder_.inFragmentedMessage();
    // Chosen anew for each wait: bytes that keep trickling in renew the limit, so it bounds a
    // stall and not the whole message.
    const std::chrono::seconds limit = started ? readTimeout() : firstByteWait();
    if (observing) {
      ReadWaitObserver observer;
      {
        std::lock_guard<std::mutex> observerLock(observerMutex);
        observer = readWaitObserver();
      }
      if (observer)
        observer(*this, limit, started);
    }
    // The read writes straight into the decoder's buffer. The commit must follow in every case,
    // with 0 when nothing arrived, so that the unused space is not taken for data.
    std::uint8_t* tail = decoder_.prepareAppend(kReadChunk);
    net::TlsSocket::Io io = tls->read(tail, kReadChunk, limit);
    decoder_.commitAppend(io.status == net::TlsSocket::Status::Ok ? io.bytes : 0);
    if (io.status == net::TlsSocket::Status::Ok)
      continue;
    if (isCloseContext_) {
      viewerLog("*****CloseContext*****");
      closeSecureSocket();
      return false;
    }
    // The link stays open and a partly received message stays in the decoder, so the next call
    // carries on from there.
    if (io.status == net::TlsSocket::Status::WouldBlock) {
      viewerLog("Read Timeout");
      return false;
    }
    viewerLog("Read Failed");
    closeConnection();
    return false;
  }
}

// Copies the payload, as the span is valid only inside the callback. Empty when the read failed.
std::optional<HLVWebPacket> WebSocket::readOnePacket() {
  std::optional<HLVWebPacket> packet;
  readOnePacket([&](int frameType, std::span<const std::uint8_t> payload) {
    packet.emplace();
    packet->frameType = frameType;
    packet->frameSize = static_cast<std::uint32_t>(payload.size());
    packet->buffer.assign(payload.begin(), payload.end());
  });
  return packet;
}

void WebSocket::protocolError(const std::string& what, std::uint16_t closeCode) {
  hostLog("WebSocket : protocol error : " + what);
  // Tell the peer why, when no writer is in the middle of a frame; then drop the link.
  if (writeLock_.try_lock()) {
    std::lock_guard<std::mutex> lock(writeLock_, std::adopt_lock);
    // The status goes high byte first: 1009 is 0x03F1 and becomes 03 F1.
    const std::uint8_t status[2] = {static_cast<std::uint8_t>(closeCode >> 8),
                                    static_cast<std::uint8_t>(closeCode & 0xFF)};
    // The outcome of this write does not matter, as the link is released either way; the
    // one-second limit keeps a stuck peer from delaying that.
    if (std::shared_ptr<net::TlsSocket> tls = this->tls()) {
      sendBuffer_.clear();
      if (net::appendFrame(sendBuffer_, net::Opcode::Close, status))
        tls->writeAll(sendBuffer_.data(), sendBuffer_.size(), Millis(1000));
    }
  }
  closeSecureSocket();
}

void WebSocket::closeWithProtocolError(const std::string& what, std::uint16_t closeCode) {
  protocolError(what, closeCode);
}

bool WebSocket::isWebSocketAlive() const {
  return !isCloseContext_ && tls() != nullptr;
}

bool WebSocket::setSocketTimeOut(int seconds) {
  // Only 30 selects the longer wait; a request for 60 gives 20.
  const int applied = seconds == 30 ? 60 : 20;
  readTimeout_ = applied;
  std::fprintf(stderr, "Socket timeout Set to %ld\n", static_cast<long>(applied));
  return true;
}

// Keeps tls_ in place, so threads using it fail on their own; closeSecureSocket() or the
// destructor releases it later.
void WebSocket::closeConnection() {
  std::lock_guard<std::mutex> lock(tlsMutex_);
  isCloseContext_ = true;
  if (connectGuard_ >= 0)
    ::shutdown(connectGuard_, SHUT_RDWR);
  if (tls_)
    tls_->shutdown();
}

void WebSocket::closeSecureSocket() {
  std::shared_ptr<net::TlsSocket> local;
  {
    std::lock_guard<std::mutex> lock(tlsMutex_);
    isCloseContext_ = true;
    if (connectGuard_ >= 0)
      ::shutdown(connectGuard_, SHUT_RDWR);
    // Moving the reference out under the lock means that one caller gets it. Later callers find
    // null and return below, and the shutdown itself runs without the mutex.
    local = std::move(tls_);
  }
  if (!local)
    return;
  // Idle: end TLS properly. In use by another thread: wake it; the last user's reference
  // then releases TLS and closes the descriptor, once.
  if (local.use_count() == 1)
    local->close();
  else
    local->shutdown();
}

}  // namespace session
