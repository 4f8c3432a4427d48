#pragma once
// The relay links' WebSocket client (client role of RFC 6455, over TLS only): URL check,
// TCP connect, optional HTTP proxy tunnel, verified TLS, the opening handshake, and frame
// reads and writes. A thin layer on net/: the TLS socket, the tunnel, the frame encoder
// and decoder and the handshake checks come from there.
//
// One reader thread and any number of writer threads may share a connection: frame reads
// are serialised by the read lock, frame writes by the write lock. closeConnection() and
// closeSecureSocket() may be called from any thread, also while a connect, read or write
// is blocked; that call then fails promptly. A closed WebSocket never connects again.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/WebSocketFrame.h"

namespace net {
class TlsSocket;
}

namespace session {

// One received message or control frame (fragments already joined).
struct HLVWebPacket {
  std::uint8_t isFinished = 1;
  std::uint32_t frameSize = 0;
  std::vector<std::uint8_t> buffer;
  int frameType = 0;  // opcode: 1 text, 2 binary, 8 close, 9 ping, 10 pong
};

class WebSocket {
 public:
  // The largest payload accepted from the peer; a larger frame or message is a protocol
  // error that closes the link (the rest of the stream could not be framed any more).
  static constexpr std::uint32_t kMaxReadPayload = 1700000;
  static constexpr std::size_t kMaxUrl = 499;
  static constexpr std::size_t kMaxHost = 127;
  static constexpr std::size_t kMaxPath = 511;
  // Each line of the opening handshake's answer.
  static constexpr std::size_t kMaxResponseLine = 512;
  // Connect, proxy tunnel, TLS and opening handshake together.
  static constexpr std::chrono::milliseconds kConnectLimit{10000};
  static constexpr std::chrono::milliseconds kWriteLimit{60000};

  explicit WebSocket(int instanceOwener = 1);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Connects directly; true when the link is ready for frames. Only "wss" URLs connect.
  bool setUPConnection(const std::string& url);
  // The same through an HTTP proxy (CONNECT tunnel); httpCredential is the Base64 of
  // "user:password", or empty for none.
  bool setUPConnectionWithProxy(const std::string& url,
                                const std::string& httpProxy,
                                int httpPort,
                                const std::string& httpCredential);

  // One final, masked frame (fresh key each time; the caller's bytes are left unchanged).
  // Returns the payload size, -1 when refused (bad opcode, no payload, closing) and 0 when
  // the write failed. Text and binary frames need a payload; control frames may be empty.
  int sendOnePacket(int frameType, const std::uint8_t* payload, std::uint32_t size);

  // Reads the next message or control frame and hands it to `visit` (the bytes are valid
  // only during the call). False on a time-out, a closed or broken link or a protocol
  // error; a protocol error closes the link.
  bool readOnePacket(
      const std::function<void(int frameType, std::span<const std::uint8_t>)>& visit);
  std::optional<HLVWebPacket> readOnePacket();

  bool isWebSocketAlive() const;
  // A message under way (part of a frame or of a fragmented message received) waits for
  // its next bytes 60 seconds when asked for 30, else 20 seconds (60 until set).
  bool setSocketTimeOut(int seconds);
  std::chrono::seconds readTimeout() const { return std::chrono::seconds(readTimeout_.load()); }
  // How long a read waits for the first byte of the next message (kIdleWait unless set):
  // a quiet peer between messages is not a stalled one.
  static constexpr std::chrono::seconds kIdleWait{60};
  void setFirstByteWait(std::chrono::seconds wait) {
    firstByteWait_ = static_cast<int>(wait.count());
  }
  std::chrono::seconds firstByteWait() const { return std::chrono::seconds(firstByteWait_.load()); }

  // Tests: called before every wait for data with the limit applied and whether a message
  // was under way; the observer may close the link to end the wait at once.
  using ReadWaitObserver =
      std::function<void(WebSocket&, std::chrono::seconds limit, bool messageStarted)>;
  static void setReadWaitObserverForTests(ReadWaitObserver observer);

  // Ends the link for a protocol error found above the framing: sends a close frame with
  // the status (when no write is under way) and releases the link.
  void closeWithProtocolError(const std::string& what, std::uint16_t closeCode);

  // Marks the link closing and shuts it down, waking a blocked connect or read. Any thread.
  void closeConnection();
  // The same, and releases TLS and the descriptor (once no other call is using them).
  void closeSecureSocket();

  int instanceOwener() const { return instanceOwener_; }
  // Frame bytes handed to TLS so far, counted as they go, so that a long message on a
  // slow link shows its progress while it is being written.
  std::uint64_t bytesSent() const { return bytesSent_.load(std::memory_order_relaxed); }

 private:
  bool connect(const std::string& url,
               const std::string* proxyHost,
               int proxyPort,
               const std::string& credential);
  std::shared_ptr<net::TlsSocket> tls() const;
  void protocolError(const std::string& what, std::uint16_t closeCode);
  int writeFrameLocked(net::Opcode opcode, const std::uint8_t* payload, std::uint32_t size);
  // Sends everything within kWriteLimit, counting each piece in bytesSent_.
  bool writeAllCounted(net::TlsSocket& tls, const std::uint8_t* data, std::size_t size);

  const int instanceOwener_;
  std::atomic<bool> isCloseContext_{false};
  std::atomic<bool> used_{false};
  std::atomic<int> readTimeout_{60};
  std::atomic<std::uint64_t> bytesSent_{0};
  std::atomic<int> firstByteWait_{static_cast<int>(kIdleWait.count())};

  mutable std::mutex tlsMutex_;  // guards tls_ and connectGuard_
  std::shared_ptr<net::TlsSocket> tls_;
  int connectGuard_ = -1;  // a duplicate of the socket while connecting, to interrupt it

  std::mutex readLock_;   // one frame read at a time; guards decoder_
  std::mutex writeLock_;  // one frame write at a time; guards sendBuffer_
  net::FrameDecoder decoder_;
  std::vector<std::uint8_t> sendBuffer_;
};

}  // namespace session
