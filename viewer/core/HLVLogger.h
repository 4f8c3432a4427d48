#pragma once
// The main program's log: print() appends one time-stamped line to
// "/Library/Application Support/HLVViewForMac/Halvane.log" on the serial queue
// "com.HLV.LoggerQueue" and returns at once; debugPrint() writes nothing anywhere. The
// file keeps only its newest 102400 UTF-16 code units.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {
class LogWriter;
}

namespace viewer {

// Never waits for the disk and never fails towards the caller.
void print(std::string_view message);
// The items joined by the separator, as one message (the terminator of a console print
// has no meaning in the log: every entry ends in one line feed).
void print(std::initializer_list<std::string_view> items, std::string_view separator = " ");
// Accepted and dropped.
void debugPrint(std::string_view message);
void debugPrint(std::initializer_list<std::string_view> items, std::string_view separator = " ");

class HLVLogger {
 public:
  static constexpr std::size_t kMaxUtf16Units = 102400;
  static constexpr const char* kQueueLabel = "com.HLV.LoggerQueue";
  static constexpr const char* kLogFile = "/Library/Application Support/HLVViewForMac/Halvane.log";

  static HLVLogger& shared();
  // Queues one entry; the time stamp is taken when the entry is written.
  static void log(std::string_view message);

  HLVLogger();
  ~HLVLogger();  // writes what is queued first
  HLVLogger(const HLVLogger&) = delete;
  HLVLogger& operator=(const HLVLogger&) = delete;

  void enqueue(std::string message);
  // Waits until every entry queued before the call is in the file.
  void flush();
  // Entries dropped because too many were waiting to be written.
  std::uint64_t droppedCount() const;
  // Where the log lives now (the root may change between tests).
  static std::string logFilePath();
  // Tests: writes what is queued and starts afresh with a new writer.
  static void resetForTests();

 private:
  std::unique_ptr<platform::text::LogWriter> writer_;
};

}  // namespace viewer
