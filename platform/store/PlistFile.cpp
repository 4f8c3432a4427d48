#include "platform/store/PlistFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/system/Paths.h"

namespace platform::store {

namespace {

// Larger than any preference file; a bigger file is not read into memory.
constexpr off_t kMaxFileBytes = 64 * 1024 * 1024;

// How long a write waits for another program's lock before it fails like any failed
// write, and how often it looks again. Writes run on the GUI thread too, so a program
// that hangs while holding the lock must not hang us.
constexpr platform::dispatch::Clock::Duration kLockPatience{2000};
constexpr platform::dispatch::Clock::Duration kLockRetry{5};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded (a late write error shows here).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// One mutex per file for the whole process, so that threads of this process queue here
// and only one of them at a time holds (and waits for) the file lock.
std::shared_ptr<std::mutex> mutexFor(const std::string& path) {
  static std::mutex tableMutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> table;
  std::error_code ec;
  auto key = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec)
    key = path;
  std::lock_guard lock(tableMutex);
  auto& slot = table[key];
  if (!slot)
    slot = std::make_shared<std::mutex>();
  return slot;
}

// Orders writers of one file: threads of this process through a mutex, other programs
// through an flock on "<file>.lock". The flock is tried without blocking and tried again
// for a bounded time (on the shared clock, so that tests drive the wait).
class WriteLock {
 public:
  WriteLock(const std::string& path, mode_t mode)
      : mutex_(mutexFor(path)), guard_(*mutex_), fd_(openLockFile(path, mode)) {
    if (!fd_.valid())
      return;
    platform::dispatch::Clock* clock = nullptr;  // looked up only when there is a wait
    platform::dispatch::Clock::Duration start{};
    for (;;) {
      if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0)
        return;
      if (errno == EINTR)
        continue;
      if (errno != EWOULDBLOCK)
        return;  // a file system without locks: go on unlocked
      if (!clock) {
        clock = &platform::dispatch::Clock::shared();
        start = clock->elapsed();
      }
      if (clock->elapsed() - start >= kLockPatience) {
        timedOut_ = true;
        return;
      }
      clock->sleepFor(kLockRetry);
    }
  }
  bool timedOut() const { return timedOut_; }

 private:
  // When the lock file cannot be made the folder is not writable, and the write fails on
  // its own.
  static int openLockFile(const std::string& path, mode_t mode) {
    if (!Paths::ensureDirectory(parentOf(path)))
      return -1;
    return ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  }

  std::shared_ptr<std::mutex> mutex_;
  std::lock_guard<std::mutex> guard_;
  Fd fd_;  // closing it releases the flock, before the mutex
  bool timedOut_ = false;
};

}  // namespace

PlistFile::PlistFile(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {}

bool PlistFile::exists() const {
  struct stat st {};
  return ::stat(path_.c_str(), &st) == 0;
}

PlistFile::ReadResult PlistFile::read() const {
  ReadResult result;
  result.root = PropertyList::dict();
  Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    // Anything but a missing file (no access, a loop of links) must not be mistaken for
    // an absent one, or the next write would replace a file we could not read.
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    result.status = missing ? ReadStatus::Missing : ReadStatus::Unparseable;
    return result;
  }
  result.status = ReadStatus::Unparseable;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
    return result;
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      // The file may have grown since fstat: read on, within the cap.
      if (bytes.size() >= static_cast<std::size_t>(kMaxFileBytes))
        return result;
      bytes.resize(std::min<std::size_t>(bytes.size() + 4096, kMaxFileBytes));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return result;
    }
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  auto parsed = parsePlist(bytes);
  if (!parsed || !parsed->isDict())
    return result;
  result.status = ReadStatus::Ok;
  result.root = std::move(*parsed);
  return result;
}

bool PlistFile::write(const PropertyList& root) const {
  const WriteLock lock(path_, mode_);
  return !lock.timedOut() && writeLocked(root);
}

bool PlistFile::writeLocked(const PropertyList& root) const {
  if (root.isNone())
    return false;
  const std::string xml = toXmlPlist(root);
  if (xml.empty())
    return false;
  const std::string dir = parentOf(path_);
  if (!Paths::ensureDirectory(dir))
    return false;

  // An existing file keeps its mode: neither widened nor quietly narrowed.
  mode_t mode = mode_;
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    mode = st.st_mode & 07777;

  std::string temp = dir + "/." + baseOf(path_) + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));  // made 0600, so never readable by others
  if (!fd.valid())
    return false;
  const bool ok = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), xml) &&
                  ::fsync(fd.get()) == 0 && fd.close() &&
                  ::rename(temp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.valid())
    ::fsync(dirFd.get());
  return true;
}

PlistFile::UpdateResult PlistFile::update(const std::function<bool(PropertyList& root)>& fn) const {
  const WriteLock lock(path_, mode_);
  if (lock.timedOut())
    return UpdateResult::WriteFailed;

  ReadResult current = read();
  if (current.status == ReadStatus::Unparseable)
    return UpdateResult::Unparseable;
  PropertyList root = std::move(current.root);
  if (!fn(root))
    return UpdateResult::Unchanged;
  if (!root.isDict())
    return UpdateResult::WriteFailed;
  return writeLocked(root) ? UpdateResult::Written : UpdateResult::WriteFailed;
}

}  // namespace platform::store
