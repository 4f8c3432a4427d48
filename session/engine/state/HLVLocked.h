#pragma once
// A value that several session threads read and write whole: each access takes a short
// lock, so a reader never sees a half-written text.
#include <mutex>
#include <utility>

namespace session {

template <typename T>
class HLVLocked {
 public:
  HLVLocked() = default;
  explicit HLVLocked(T v) : value_(std::move(v)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mutex_);
    value_ = std::move(v);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace session
