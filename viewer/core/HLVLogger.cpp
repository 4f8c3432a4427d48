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
#include "platform/dispatch/SerialQueue.h"
#include "platform/system/Paths.h"
#include "platform/text/Utf16Cut.h"
#include "platform/text/WholeFile.h"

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
      std::chrono::system_clock::to_time_t(platform::dispatch::Clock::shared().now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::mutex gSharedMutex;
std::unique_ptr<HLVLogger> gShared;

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
  std::lock_guard lock(gSharedMutex);
  if (!gShared)
    gShared = std::make_unique<HLVLogger>();
  return *gShared;
}

void HLVLogger::log(std::string_view message) {
  shared().enqueue(std::string(message));
}

HLVLogger::HLVLogger() : queue_(std::make_unique<platform::dispatch::SerialQueue>(kQueueLabel)) {}

HLVLogger::~HLVLogger() {
  // The queue runs what is already queued before it joins; its jobs use this object.
  queue_.reset();
}

void HLVLogger::enqueue(std::string message) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(message));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  // One job takes every line queued by the time it runs: one rewrite per batch, and
  // the file ends as if each line had been written on its own.
  if (schedule)
    queue_->async([this] { writePending(); });
}

void HLVLogger::writePending() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    lines.swap(pending_);
    scheduled_ = false;
  }
  if (lines.empty())
    return;
  const std::string path = logFilePath();
  // Only the file: the folder belongs to the installation, which also holds the session
  // program. Created private, as the log may name accounts and hosts.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0)
    ::close(fd);
  std::optional<std::string> old = platform::text::readWholeFile(path);
  if (!old) {
    std::fprintf(stderr, "Error: Could not read log file\n");
    return;
  }
  // A file that is not valid UTF-8 (cut by another writer, or damaged) is read lossily
  // rather than dropping every later line.
  std::string content = platform::text::lossyUtf8(*old);
  const std::string stamp = timeStamp();
  for (const std::string& message : lines) {
    content += stamp;
    content += " : ";
    content += message;
    content += '\n';
  }
  content = platform::text::keepNewestUtf16Units(content, kMaxUtf16Units);
  if (!platform::text::replaceWholeFile(path, content, 0600))
    std::fprintf(stderr, "Error: Could not write to log file\n");
}

void HLVLogger::flush() {
  queue_->drain();
}

std::string HLVLogger::logFilePath() {
  return platform::Paths::resolve(kLogFile);
}

void HLVLogger::resetForTests() {
  std::unique_ptr<HLVLogger> old;
  {
    std::lock_guard lock(gSharedMutex);
    old = std::move(gShared);
  }
  old.reset();
}

}  // namespace viewer
