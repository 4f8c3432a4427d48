#include "session/engine/util/HLVLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/system/Paths.h"
#include "platform/text/LogFile.h"
#include "platform/text/Utf16Cut.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/util/HLVUtf8.h"

namespace session {

namespace {

constexpr std::size_t kMaxUtf16Units = 102400;
constexpr const char* kQueueLabel = "com.HLV.LoggerQueue";
constexpr const char* kWebLauncherBundleFormat = "/Library/HLVWebLauncher/HalvaneView.app";
// The "%@" of the file-name formats.
constexpr const char* kFileNumber = "7";

enum class Installation { Default, ViewerFolder, WebLauncher };

std::string webLauncherBundlePath() {
  return platform::Paths::home() + kWebLauncherBundleFormat;
}

Installation installation() {
  const std::string bundle = platform::Paths::bundlePath();
  if (bundle == kViewerBundlePath)
    return Installation::ViewerFolder;
  if (bundle == webLauncherBundlePath())
    return Installation::WebLauncher;
  return Installation::Default;
}

std::string sharedLogPath() {
  return platform::Paths::resolve("/Library/Application Support/HLVForMac/Halvane.log");
}

std::string hostLogPath() {
  const std::string name = std::string("HalvaneHost") + kFileNumber + ".log";
  if (installation() == Installation::ViewerFolder) {
    return platform::Paths::resolve("/Library/Application Support/HLVViewForMac/" + name);
  }
  return platform::Paths::resolve("/Library/Application Support/HLVForMac/" + name);
}

std::string viewerLogPath() {
  const std::string name = std::string("HalvaneView") + kFileNumber + ".log";
  switch (installation()) {
    case Installation::ViewerFolder:
      return platform::Paths::resolve("/Library/Application Support/HLVViewForMac/" + name);
    case Installation::WebLauncher:
      return platform::Paths::resolve(platform::Paths::home() + "/Library/HLVWebLauncher/" + name);
    case Installation::Default:
      break;
  }
  return platform::Paths::resolve("/Library/Application Support/HLVForMac/" + name);
}

std::string timeStamp() {
  const std::time_t t =
      std::chrono::system_clock::to_time_t(platform::dispatch::Clock::sharedHandle()->now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

struct Writers {
  std::mutex mutex;
  std::unique_ptr<HLVLogger> shared, host, viewer;
};

Writers& writers() {
  static Writers w;
  return w;
}

// The first call works out the path and makes the writer; onCreate runs only then.
HLVLogger& writerFor(std::unique_ptr<HLVLogger> Writers::*slot,
                     std::string (*pathFn)(),
                     void (*onCreate)(const HLVLogger&) = nullptr) {
  Writers& w = writers();
  std::lock_guard lock(w.mutex);
  std::unique_ptr<HLVLogger>& logger = w.*slot;
  if (!logger) {
    const std::string path = pathFn();
    logger = std::make_unique<HLVLogger>(path);
    logger->setLogFilePath(path);
    if (onCreate)
      onCreate(*logger);
  }
  return *logger;
}

// Console lines, not log entries: where the viewer log went is what one needs to know
// when it seems empty.
void reportViewerLogPath(const HLVLogger& logger) {
  std::fprintf(stderr, "Webfilepath:%s\npath:%s\n", webLauncherBundlePath().c_str(),
               logger.logFilePath().c_str());
}

}  // namespace

std::string keepNewestUtf16Units(const std::string& utf8, std::size_t maxUnits) {
  // Both programs cut their logs the same way; the rule lives with the platform.
  return platform::text::keepNewestUtf16Units(utf8, maxUnits);
}

HLVLogger::HLVLogger(const std::string& path) {
  // Only the file: a missing folder means the entries are dropped.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0)
    ::close(fd);
  platform::text::LogWriter::Options options;
  options.file.maxUnits = kMaxUtf16Units;
  options.file.keepUnitsOnCut = kMaxUtf16Units;
  options.file.newFileMode = 0644;
  // Both programs write the shared log; the advisory lock keeps one program's cut from
  // erasing the other's entry.
  options.file.lockFile = true;
  options.file.damagedStartsAfresh = true;
  options.file.separator = "\n";
  writer_ = std::make_unique<platform::text::LogWriter>(
      kQueueLabel, options, [this] { return logFilePath(); },
      [](const std::vector<std::string>& messages) {
        std::vector<std::string> entries;
        entries.reserve(messages.size());
        for (const auto& m : messages)
          entries.push_back(timeStamp() + " : " + m + " ");
        return entries;
      });
}

HLVLogger::~HLVLogger() {
  // Writes what is already queued; its jobs use this object.
  writer_.reset();
}

void HLVLogger::logString(const std::string& message) {
  // A host's text in a legacy code page must cost one garbled line, not the whole file:
  // an invalid file is started afresh by the next write.
  writer_->enqueue(replacingInvalidUtf8(message));
}

std::uint64_t HLVLogger::droppedCount() const {
  return writer_->droppedCount();
}

std::string HLVLogger::logFilePath() const {
  std::lock_guard lock(mutex_);
  return logFilePath_;
}

void HLVLogger::setLogFilePath(const std::string& path) {
  std::lock_guard lock(mutex_);
  logFilePath_ = path;
}

void HLVLogger::flush() {
  writer_->flush();
}

HLVLogger& HLVLogger::instance() {
  return writerFor(&Writers::shared, &sharedLogPath);
}

HLVLogger& HLVLogger::instanceHost() {
  return writerFor(&Writers::host, &hostLogPath);
}

HLVLogger& HLVLogger::instanceViewer() {
  return writerFor(&Writers::viewer, &viewerLogPath, &reportViewerLogPath);
}

void HLVLogger::flushAll() {
  Writers& w = writers();
  std::lock_guard lock(w.mutex);
  for (auto* slot : {&w.shared, &w.host, &w.viewer}) {
    if (*slot)
      (*slot)->flush();
  }
}

void HLVLogger::resetForTests() {
  Writers& w = writers();
  std::lock_guard lock(w.mutex);
  w.shared.reset();
  w.host.reset();
  w.viewer.reset();
}

void engine::viewerLog(const std::string& line) {
  HLVLogger::instanceViewer().logString(line);
}

void engine::hostLog(const std::string& line) {
  HLVLogger::instanceHost().logString(line);
}

}  // namespace session
