/*
 * Counts the calls in progress under one mutex, so that whichever comes last, close() or the final
 * release(), performs the single ::close.
 */
#include "session/engine/transport/HLVDescriptor.h"

#include <sys/socket.h>
#include <unistd.h>

namespace session {

HLVDescriptor::HLVDescriptor(int fd) : fd_(fd) {}

HLVDescriptor::~HLVDescriptor() {
  close();
}

int HLVDescriptor::fd() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closing_ ? -1 : fd_;
}

bool HLVDescriptor::isClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closing_ || fd_ < 0;
}

void HLVDescriptor::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closing_)
    return;
  closing_ = true;
  if (fd_ < 0)
    return;
  ::shutdown(fd_, SHUT_RDWR);
  if (users_ == 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void HLVDescriptor::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  --users_;
  if (closing_ && users_ == 0 && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

HLVDescriptor::Use::Use(HLVDescriptor& descriptor) : descriptor_(descriptor) {
  std::lock_guard<std::mutex> lock(descriptor_.mutex_);
  // Checked and counted under one lock, so close() cannot slip in between and see no users.
  if (!descriptor_.closing_ && descriptor_.fd_ >= 0) {
    ++descriptor_.users_;
    fd_ = descriptor_.fd_;
  }
}

HLVDescriptor::Use::~Use() {
  // A Use that found the descriptor closed was never counted; releasing it would push users_ below
  // zero.
  if (fd_ >= 0)
    descriptor_.release();
}

}  // namespace session
