/*
 * Keeps one LAN descriptor and the reader built over it on first request. Starting stores the
 * descriptor, and stopping closes it. The mutex guards both pointers, which stay set after a stop.
 */
#include "session/engine/transport/HLVLanConnection.h"

#include <cstdio>

namespace session {

HLVLanConnection::HLVLanConnection() = default;
HLVLanConnection::~HLVLanConnection() = default;

void HLVLanConnection::startConnectionProcess(const HLVLanConnectionInfo& info) {
  doConnectionProccess(info.socket);
}

void HLVLanConnection::doConnectionProccess(std::shared_ptr<HLVDescriptor> socket) {
  // A null descriptor changes nothing: an earlier link and the success flag stay as they were.
  if (!socket)
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    socket_ = std::move(socket);
    connectionReader_.reset();
  }
  // Must stay outside the block above: connectedSocket() locks mutex_ itself, and std::mutex is
  // not recursive.
  std::fprintf(stderr, "connectedSocket is %ld\n", static_cast<long>(connectedSocket()));
  isLanConnectionSuccess_ = true;
}

std::shared_ptr<HLVSocketReader> HLVLanConnection::getConnectionReader() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!connectionReader_ && socket_)
    connectionReader_ = std::make_shared<HLVSecSocketReader>(socket_);
  return connectionReader_;
}

void HLVLanConnection::stopConnectionProcess() {
  std::fprintf(stderr, "LAN : CLOSE : START\n");
  std::shared_ptr<HLVDescriptor> socket;
  std::shared_ptr<HLVSecSocketReader> reader;
  {
    // Only the pointers are copied under the lock, so closing never holds up other callers.
    std::lock_guard<std::mutex> lock(mutex_);
    socket = socket_;
    reader = connectionReader_;
  }
  if (socket)
    socket->close();
  if (reader)
    reader->setSocketFD(-1);
  std::fprintf(stderr, "LAN : CLOSE : END\n");
}

std::int64_t HLVLanConnection::connectedSocket() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return socket_ ? socket_->fd() : -1;
}

}  // namespace session
