#pragma once
// The blocking façade over one relay WebSocket: chooses a direct or proxied connection
// from the user's proxy settings and turns messages into exact-length reads and writes.
// Each read call consumes one message, each write call sends one. Pings are answered
// inside reads, with the ping's own payload.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "session/engine/transport/HLVWaitCondition.h"
#include "session/engine/transport/WebSocket.h"

namespace session {

class WebSocketInterface {
 public:
  static constexpr int kStatusConnected = 0;
  static constexpr int kStatusNoConnection = 7;
  // The relay's error report: a final text message this short that holds "error_code".
  static constexpr std::size_t kMaxErrorText = 99;

  WebSocketInterface();
  ~WebSocketInterface();
  WebSocketInterface(const WebSocketInterface&) = delete;
  WebSocketInterface& operator=(const WebSocketInterface&) = delete;

  // One blocking connection attempt; signals waitCondition() when it has finished, whether
  // or not it succeeded. Closes the previous connection first. A stop requested through
  // `stop` at any time, also before the attempt has begun, ends it at once.
  void startWSSConnection(const std::string& url, std::stop_token stop = {});

  // Reads one message of the opcode into buffer (zeroed first): the bytes copied, 0 on
  // failure, -1 for the relay's error text (copied when it fits). A message longer than
  // length is a protocol error that closes the link (status 1009): handing on part of it
  // would leave the caller reading the wrong bytes as the next unit.
  std::int32_t readExact(std::uint8_t* buffer, std::int32_t length, int opCodeType);
  std::int32_t readExactBinary(std::uint8_t* buffer, std::int32_t length) {
    return readExact(buffer, length, 2);
  }
  std::int32_t readExactText(std::uint8_t* buffer, std::int32_t length) {
    return readExact(buffer, length, 1);
  }
  // Sends the bytes as one message: the result of WebSocket::sendOnePacket, 0 without a
  // connection.
  std::int32_t writeExact(const std::uint8_t* bytes, std::int32_t length, int opCodeType);
  std::int32_t writeExactBinary(const std::uint8_t* bytes, std::int32_t length) {
    return writeExact(bytes, length, 2);
  }
  std::int32_t writeExactText(const std::uint8_t* bytes, std::int32_t length) {
    return writeExact(bytes, length, 1);
  }

  bool setSocketTimeOut(int seconds);
  // WebSocket::bytesSent of the current connection, 0 without one.
  std::uint64_t bytesSent() const;
  // The wait for the first byte of a message on the current connection (WebSocket::kIdleWait
  // unless set); false without a connection.
  bool setFirstByteWait(std::chrono::seconds wait);
  // Marks the current connection closing and shuts it down (wakes a blocked reader).
  void stopWSSConnection();
  // Releases the current connection.
  void closeSecureSocket();
  bool isWebSocketAlive() const;

  int socketStatus() const { return socketStatus_; }
  void setSocketStatus(int status) { socketStatus_ = status; }
  int instanceOwener() const { return instanceOwener_; }
  void setInstanceOwener(int owner) { instanceOwener_ = owner; }
  std::shared_ptr<HLVWaitCondition> waitCondition() const;
  void setWaitCondition(std::shared_ptr<HLVWaitCondition> condition);

  // Base64 of the text's bytes, no line breaks.
  static std::string encodeStringTo64(const std::string& text);

 private:
  std::shared_ptr<WebSocket> current() const;

  mutable std::mutex mutex_;
  std::shared_ptr<WebSocket> webSocketItf_;
  std::shared_ptr<HLVWaitCondition> waitCondition_;
  std::atomic<int> socketStatus_{kStatusNoConnection};
  std::atomic<int> instanceOwener_{1};
};

}  // namespace session
