#pragma once
// A connected TCP descriptor shared by the LAN connection that owns it and the reader that
// uses it. Either may close it, from any thread, while other threads are blocked in calls
// on it: close() shuts the link down at once, which wakes them, and the descriptor itself
// is closed exactly once, when the last call using it has returned. A closed descriptor's
// number can therefore never be reused under a thread that still works on it.
#include <mutex>

namespace session {

class HLVDescriptor {
 public:
  explicit HLVDescriptor(int fd);
  ~HLVDescriptor();
  HLVDescriptor(const HLVDescriptor&) = delete;
  HLVDescriptor& operator=(const HLVDescriptor&) = delete;

  // The descriptor number; -1 once close() has been called.
  int fd() const;
  bool isClosed() const;
  // Shuts both directions down and closes the descriptor once no Use holds it. Later calls
  // do nothing.
  void close();

  // Pins the descriptor for one system call (or a short run of them). False when closed.
  class Use {
   public:
    explicit Use(HLVDescriptor& descriptor);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }

   private:
    HLVDescriptor& descriptor_;
    int fd_ = -1;
  };

 private:
  void release();

  mutable std::mutex mutex_;
  int fd_ = -1;
  int users_ = 0;
  bool closing_ = false;
};

}  // namespace session
