#include "session/engine/transport/HLVSecSocketReader.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

namespace session {
namespace {

ssize_t receive(int fd, std::uint8_t* at, std::size_t size) {
  ssize_t n;
  do {
    n = ::recv(fd, at, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Waits up to `limit` for the descriptor to become readable (or to report end of stream).
void waitReadable(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR)
      continue;
    return;
  }
}

}  // namespace

HLVSecSocketReader::HLVSecSocketReader(int fd)
    : HLVSecSocketReader(std::make_shared<HLVDescriptor>(fd)) {}

HLVSecSocketReader::HLVSecSocketReader(std::shared_ptr<HLVDescriptor> descriptor)
    : descriptor_(std::move(descriptor)) {
  socketFD_ = descriptor_ ? descriptor_->fd() : -1;
  setSendTimeOut(sendTimeOut);
}

HLVSecSocketReader::~HLVSecSocketReader() = default;

std::int32_t HLVSecSocketReader::readExact(std::uint8_t* buffer, std::int32_t count, bool) {
  if (count <= 0 || buffer == nullptr || !descriptor_)
    return 0;
  HLVDescriptor::Use use(*descriptor_);
  if (!use)
    return 0;
  std::int32_t total = 0;
  while (total < count) {
    ssize_t n = receive(use.fd(), buffer + total, static_cast<std::size_t>(count - total));
    if (n <= 0) {
      // End of stream, an error or the receive time-out: only the EAGAIN handler gets a
      // second chance, after one wait for the link to become readable.
      if (!isEAGaingHandler_)
        return 0;
      waitReadable(use.fd(), waitAfterEmptyRead);
      n = receive(use.fd(), buffer + total, static_cast<std::size_t>(count - total));
      if (n <= 0)
        return 0;
    }
    total += static_cast<std::int32_t>(n);
  }
  return total;
}

std::int32_t HLVSecSocketReader::writeExact(const std::uint8_t* bytes, std::int32_t count, bool) {
  if (count <= 0 || bytes == nullptr || !descriptor_)
    return 0;
  std::lock_guard message(messageLock());
  HLVDescriptor::Use use(*descriptor_);
  if (!use)
    return 0;
  std::int32_t sent = 0;
  while (sent < count) {
    // In pieces, so that the progress of a long message on a slow link shows while it
    // is still being written: a blocking send reports nothing until all of it is taken.
    const std::size_t piece = std::min(static_cast<std::size_t>(count - sent), kSendPiece);
    ssize_t n = ::send(use.fd(), bytes + sent, piece, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return 0;
    sent += static_cast<std::int32_t>(n);
    noteMoved(static_cast<std::size_t>(n));
  }
  return sent;
}

bool HLVSecSocketReader::setSocketTimeOut(int seconds) {
  return setTimeOut(SO_RCVTIMEO, std::chrono::seconds(seconds));
}

bool HLVSecSocketReader::setSendTimeOut(std::chrono::milliseconds limit) {
  return setTimeOut(SO_SNDTIMEO, limit);
}

bool HLVSecSocketReader::setTimeOut(int option, std::chrono::milliseconds limit) {
  if (!descriptor_)
    return false;
  HLVDescriptor::Use use(*descriptor_);
  if (!use)
    return false;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return ::setsockopt(use.fd(), SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

void HLVSecSocketReader::shutdownLink() {
  if (!descriptor_)
    return;
  HLVDescriptor::Use use(*descriptor_);
  if (use)
    ::shutdown(use.fd(), SHUT_RDWR);
}

void HLVSecSocketReader::closeSocket() {
  if (descriptor_)
    descriptor_->close();
  socketFD_ = -1;
}

}  // namespace session
