#include "platform/text/LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/dispatch/SerialQueue.h"
#include "platform/text/Utf16Cut.h"
#include "platform/text/WholeFile.h"

namespace platform::text {

namespace {

class FileLock {
 public:
  explicit FileLock(const std::string& path)
      : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0)
      ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// What this writer last left in the file. Another writer's change (or a deletion) shows
// in the file's identity, size or time, and the file is then read again.
struct CappedLogFile::Known {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  std::size_t units = 0;

  bool matches(const struct stat& st) const {
    return st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
           st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec;
  }
};

CappedLogFile::CappedLogFile(Options options) : options_(std::move(options)) {}

CappedLogFile::~CappedLogFile() = default;

void CappedLogFile::remember(const std::string& path, std::size_t units) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    known_.reset();
    return;
  }
  known_ = std::make_unique<Known>(Known{st.st_dev, st.st_ino, st.st_size, st.st_mtim, units});
}

bool CappedLogFile::rewrite(const std::string& path, std::string content) {
  if (utf16Length(content) > options_.maxUnits)
    content = keepNewestUtf16Units(content, options_.keepUnitsOnCut);
  if (!replaceWholeFile(path, content, options_.newFileMode)) {
    known_.reset();
    return false;
  }
  remember(path, utf16Length(content));
  return true;
}

bool CappedLogFile::append(const std::string& path, const std::vector<std::string>& entries) {
  if (entries.empty())
    return true;
  std::optional<FileLock> lock;
  if (options_.lockFile)
    lock.emplace(path);

  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  std::size_t units = 0;
  std::optional<std::string> old;  // read only when what we know of the file is stale
  if (exists && !(known_ && known_->matches(st))) {
    old = readWholeFile(path);
    if (!old) {
      known_.reset();
      return false;
    }
    if (!isValidUtf8(*old)) {
      if (options_.damagedStartsAfresh) {
        old = std::string();
        exists = false;  // the entries start the file without a separator
      } else {
        old = lossyUtf8(*old);
      }
      // The damaged file is replaced whole.
      std::string content = std::move(*old);
      for (const auto& e : entries) {
        if (exists || !content.empty())
          content += options_.separator;
        content += e;
        exists = true;
      }
      return rewrite(path, std::move(content));
    }
    units = utf16Length(*old);
  } else if (exists) {
    units = known_->units;
  }

  std::string addition;
  bool separate = exists;
  for (const auto& e : entries) {
    if (separate)
      addition += options_.separator;
    addition += e;
    separate = true;
  }
  const std::size_t added = utf16Length(addition);
  if (units + added > options_.maxUnits) {
    if (!old) {
      old = readWholeFile(path);
      if (!old)
        old = std::string();
    }
    return rewrite(path, *old + addition);
  }

  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, options_.newFileMode);
  if (fd < 0) {
    known_.reset();
    return false;
  }
  const bool ok = writeAll(fd, addition);
  struct stat after {};
  const bool statted = ::fstat(fd, &after) == 0;
  ::close(fd);
  if (!ok || !statted) {
    known_.reset();
    return false;
  }
  known_ = std::make_unique<Known>(
      Known{after.st_dev, after.st_ino, after.st_size, after.st_mtim, units + added});
  return true;
}

LogWriter::LogWriter(std::string queueLabel,
                     Options options,
                     std::function<std::string()> path,
                     Format format)
    : options_(std::move(options)),
      path_(std::move(path)),
      format_(std::move(format)),
      file_(options_.file),
      queue_(std::make_unique<platform::dispatch::SerialQueue>(std::move(queueLabel))) {}

LogWriter::~LogWriter() {
  // The queue runs what is already queued before it joins; its jobs use this object.
  queue_.reset();
}

void LogWriter::enqueue(std::string message) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (pending_.size() >= options_.maxPendingEntries ||
        pendingBytes_ + message.size() > options_.maxPendingBytes) {
      // The disk (or a lock another program holds) is slower than the messages: the
      // newest go, the entries that led up to them stay.
      ++droppedUnwritten_;
      ++dropped_;
      return;
    }
    pendingBytes_ += message.size();
    pending_.push_back(std::move(message));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  // One job takes every message queued by the time it runs.
  if (schedule)
    queue_->async([this] { writePending(); });
}

void LogWriter::writePending() {
  std::vector<std::string> messages;
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    messages.swap(pending_);
    pendingBytes_ = 0;
    scheduled_ = false;
    dropped = std::exchange(droppedUnwritten_, 0);
  }
  if (dropped > 0)
    messages.push_back(std::to_string(dropped) + " log entries dropped: too many at once");
  if (messages.empty())
    return;
  const std::string path = path_();
  if (path.empty())
    return;
  if (!file_.append(path, format_(messages)) && !options_.failureReport.empty())
    std::fprintf(stderr, "%s\n", options_.failureReport.c_str());
}

void LogWriter::flush() {
  // A message is pending before its job is queued, and the thread that queues that job may
  // still be on its way; waiting for the jobs already queued would miss it. The flush
  // writes whatever is pending itself, after the jobs before it.
  queue_->sync([this] { writePending(); });
}

std::uint64_t LogWriter::droppedCount() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace platform::text
