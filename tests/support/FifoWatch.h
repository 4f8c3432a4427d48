#pragma once
// A named pipe that tells whether anyone opened it for reading. Code that should never read a
// file a peer names is given this pipe's path: should it open the pipe anyway, the watcher's
// open for writing returns, the pipe is closed at once (the reader sees its end and goes on,
// so a test fails instead of hanging), and opened() says so.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/TestSupport.h"

namespace halvane::test {

class FifoWatch {
 public:
  explicit FifoWatch(const std::string& name = "pipe") : path_(dir_.path() + "/" + name) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (made_) {
      thread_ = std::thread([this] {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (!releasing_.load())
          opened_.store(true);
        if (fd >= 0)
          ::close(fd);
      });
    }
  }
  ~FifoWatch() {
    if (!made_)
      return;
    // Our own reader releases the watcher's open; it counts for nobody.
    releasing_.store(true);
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (fd >= 0)
      ::close(fd);
  }
  FifoWatch(const FifoWatch&) = delete;
  FifoWatch& operator=(const FifoWatch&) = delete;

  bool made() const { return made_; }
  const std::string& path() const { return path_; }
  // Whether anyone has opened the pipe for reading so far.
  bool opened() const { return opened_.load(); }

 private:
  TempDir dir_;
  std::string path_;
  bool made_ = false;
  std::atomic<bool> releasing_{false};
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

}  // namespace halvane::test
