#pragma once
// The log files both programs write: entries are appended to a file that keeps its newest
// part, measured in UTF-16 code units and cut at a character boundary. A file under its
// cap is only ever appended to; when an entry takes it over, the file is rewritten with
// its newest keepUnitsOnCut units. Both programs keep exactly the cap, so that a reader of
// the log (the error report) always gets the newest 102400 units; a full file then costs
// one bounded rewrite per batch of entries, off the caller's thread.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::dispatch {
class SerialQueue;
}

namespace platform::text {

class CappedLogFile {
 public:
  struct Options {
    std::size_t maxUnits = 102400;
    std::size_t keepUnitsOnCut = 102400;
    mode_t newFileMode = 0600;
    // An advisory lock on "<path>.lock" around each write, for a file that another
    // program writes too.
    bool lockFile = false;
    // A file that is not valid UTF-8: true starts it afresh with the new entries, false
    // keeps it with each ill-formed part replaced by U+FFFD.
    bool damagedStartsAfresh = false;
    // Written before each entry when the file already exists (even empty).
    std::string separator;
  };

  explicit CappedLogFile(Options options);
  ~CappedLogFile();
  CappedLogFile(const CappedLogFile&) = delete;
  CappedLogFile& operator=(const CappedLogFile&) = delete;

  // Appends the entries in order; false (entries dropped) when the file cannot be written,
  // e.g. its folder is missing: no folder is ever created.
  bool append(const std::string& path, const std::vector<std::string>& entries);

 private:
  struct Known;
  bool rewrite(const std::string& path, std::string content);
  void remember(const std::string& path, std::size_t units);

  Options options_;
  std::unique_ptr<Known> known_;
};

// A log writer: messages are queued and written on a serial queue of their own, the caller
// never waits for the disk. The queue is bounded: past its bound messages are dropped and
// counted, and the count is written as an entry of its own once there is room again.
class LogWriter {
 public:
  struct Options {
    CappedLogFile::Options file;
    std::size_t maxPendingEntries = 4096;
    std::size_t maxPendingBytes = 512 * 1024;
    // Printed on standard error when a write fails (the entries are lost); empty: nothing.
    std::string failureReport;
  };
  // path: where the log is now (empty: entries are dropped). format: the queued messages
  // as file entries, called when they are written (time stamps are taken then).
  using Format = std::function<std::vector<std::string>(const std::vector<std::string>&)>;

  LogWriter(std::string queueLabel,
            Options options,
            std::function<std::string()> path,
            Format format);
  // Writes what is queued first.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  void enqueue(std::string message);
  // Waits until every message queued before the call has been written.
  void flush();
  std::uint64_t droppedCount() const;

 private:
  void writePending();

  Options options_;
  std::function<std::string()> path_;
  Format format_;
  CappedLogFile file_;
  mutable std::mutex mutex_;
  std::vector<std::string> pending_;
  std::size_t pendingBytes_ = 0;
  bool scheduled_ = false;
  std::uint64_t droppedUnwritten_ = 0;
  std::uint64_t dropped_ = 0;
  std::unique_ptr<platform::dispatch::SerialQueue> queue_;  // last: joined first
};

}  // namespace platform::text
