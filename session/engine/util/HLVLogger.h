#pragma once
// The session program's three log writers (shared, host and viewer log). Each appends
// "<yyyy-MM-dd HH:mm:ss> : <message> " entries on its own serial queue and keeps the
// newest 102400 UTF-16 units of its file.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform::text {
class LogWriter;
}

namespace session {

// Where the installed session program lives; started from elsewhere (the web launcher), it
// keeps its log and preferences apart.
inline constexpr const char* kViewerBundlePath =
    "/Library/Application Support/HLVViewForMac/HalvaneView.app";

class HLVLogger {
 public:
  static HLVLogger& instance();        // shared log
  static HLVLogger& instanceHost();    // host log
  static HLVLogger& instanceViewer();  // viewer log

  // Creates an empty file at path when none exists (no folder is created).
  explicit HLVLogger(const std::string& path);  // initWithLogFile
  ~HLVLogger();

  // Queues one entry and returns at once; the time stamp is taken when the entry is
  // written. Never blocks on the file.
  void logString(const std::string& message);

  std::string logFilePath() const;
  void setLogFilePath(const std::string& path);

  // Waits until every queued entry has been written (tests, and the exit path).
  void flush();
  // Entries dropped because too many were waiting to be written.
  std::uint64_t droppedCount() const;
  static void flushAll();
  // Tests: forget the three writers so that the next call works out the paths again.
  static void resetForTests();

 private:
  mutable std::mutex mutex_;
  std::string logFilePath_;
  std::unique_ptr<platform::text::LogWriter> writer_;
};

// Keeps the newest maxUnits UTF-16 code units of a UTF-8 text, never cutting inside a
// character (a surrogate pair counts 2 and is kept or dropped whole).
std::string keepNewestUtf16Units(const std::string& utf8, std::size_t maxUnits);

}  // namespace session
