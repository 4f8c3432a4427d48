#include "viewer/core/HLVLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/system/Paths.h"
#include "platform/text/LogFile.h"
#include "platform/text/Utf16Cut.h"

namespace viewer {

namespace {

std::string join(std::initializer_list<std::string_view> items, std::string_view separator) {
  std::string out;
  bool first = true;
  for (std::string_view item : items) {
    if (!first)
      out.append(separator);
    out.append(item);
    first = false;
  }
  return out;
}

// Always the Gregorian calendar and the 24-hour clock, whatever the user's locale says:
// the error report and people reading the file expect one form.
std::string timeStamp() {
  const std::time_t t =
      std::chrono::system_clock::to_time_t(platform::dispatch::Clock::sharedHandle()->now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::mutex gLoggerMutex;
// Shared, so that a thread still writing keeps the logger it took alive while another
// replaces it (tests) or the process ends: its entry is written when it lets go.
std::shared_ptr<HLVLogger> gLogger;

std::shared_ptr<HLVLogger> sharedLogger() {
  std::lock_guard lock(gLoggerMutex);
  if (!gLogger)
    gLogger = std::make_shared<HLVLogger>();
  return gLogger;
}

}  // namespace

void print(std::string_view message) {
  HLVLogger::log(message);
}

void print(std::initializer_list<std::string_view> items, std::string_view separator) {
  HLVLogger::log(join(items, separator));
}

void debugPrint(std::string_view) {}

void debugPrint(std::initializer_list<std::string_view>, std::string_view) {}

HLVLogger& HLVLogger::shared() {
  return *sharedLogger();
}

void HLVLogger::log(std::string_view message) {
  sharedLogger()->enqueue(std::string(message));
}

HLVLogger::HLVLogger() {
  platform::text::LogWriter::Options options;
  options.file.maxUnits = kMaxUtf16Units;
  options.file.keepUnitsOnCut = kMaxUtf16Units;
  // Created private, as the log may name accounts and hosts.
  options.file.newFileMode = 0600;
  // A file that is not valid UTF-8 (cut by another writer, or damaged) is read lossily
  // rather than dropping every later line.
  options.file.damagedStartsAfresh = false;
  options.failureReport = "Error: Could not write to log file";
  writer_ = std::make_unique<platform::text::LogWriter>(
      kQueueLabel, options, [] { return logFilePath(); },
      [](const std::vector<std::string>& messages) {
        // One stamp for what is written together.
        const std::string stamp = timeStamp();
        std::vector<std::string> entries;
        entries.reserve(messages.size());
        for (const auto& m : messages)
          entries.push_back(stamp + " : " + m + "\n");
        return entries;
      });
}

HLVLogger::~HLVLogger() {
  // Writes what is already queued; its jobs use this object.
  writer_.reset();
}

void HLVLogger::enqueue(std::string message) {
  writer_->enqueue(std::move(message));
}

void HLVLogger::flush() {
  writer_->flush();
}

std::uint64_t HLVLogger::droppedCount() const {
  return writer_->droppedCount();
}

std::string HLVLogger::logFilePath() {
  return platform::Paths::resolve(kLogFile);
}

void HLVLogger::resetForTests() {
  std::shared_ptr<HLVLogger> old;
  {
    std::lock_guard lock(gLoggerMutex);
    old = std::move(gLogger);
  }
  old.reset();
}

}  // namespace viewer
