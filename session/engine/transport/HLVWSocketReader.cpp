/*
 * Adapts the relay's WebSocket interface to the socket reader interface by forwarding calls to it;
 * without an interface, transfers and the byte count give 0 and setting the time-out gives false.
 */
#include "session/engine/transport/HLVWSocketReader.h"

namespace session {

HLVWSocketReader::HLVWSocketReader(std::shared_ptr<WebSocketInterface> wsInterface)
    : wsInterface_(std::move(wsInterface)) {
  socketFD_ = 0;  // the relay reader has no descriptor of its own
}

HLVWSocketReader::~HLVWSocketReader() = default;

std::int32_t HLVWSocketReader::readExact(std::uint8_t* buffer, std::int32_t count, bool) {
  return wsInterface_ ? wsInterface_->readExactBinary(buffer, count) : 0;
}

std::int32_t HLVWSocketReader::writeExact(const std::uint8_t* bytes, std::int32_t count, bool) {
  if (!wsInterface_)
    return 0;
  // Held until the whole message is written, so a second writer on this reader waits instead of
  // mixing its bytes in.
  std::lock_guard message(messageLock());
  return wsInterface_->writeExactBinary(bytes, count);
}

bool HLVWSocketReader::setSocketTimeOut(int seconds) {
  return wsInterface_ && wsInterface_->setSocketTimeOut(seconds);
}

void HLVWSocketReader::shutdownLink() {
  if (wsInterface_)
    wsInterface_->stopWSSConnection();
}

std::uint64_t HLVWSocketReader::bytesMoved() const {
  return wsInterface_ ? wsInterface_->bytesSent() : 0;
}

}  // namespace session
