#include "session/engine/state/HLVSessionReports.h"

#include <cstdlib>
#include <mutex>

#include "platform/notify/DistributedCenter.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

namespace {
std::mutex gHookMutex;
std::function<void(int)> gExitHook;
// Held from the start of the first end to the process's exit.
std::mutex gEndMutex;
// Set while this thread runs the end step: an end asked for from inside it leaves at once.
thread_local bool tEnding = false;
}  // namespace

std::string stopProgressName(const std::string& sessionType, bool isOrdane) {
  if (sessionType == "1")
    return names::kStopProgressForInstantAccess;
  return isOrdane ? names::kStopProgressViewer : names::kStopProgress;
}

static platform::store::PropertyList stopProgressInfo(const std::string& hostName,
                                                      const std::string& id,
                                                      const std::string& sessionType) {
  platform::store::PropertyList info = platform::store::PropertyList::dict();
  info.set("hostName", hostName);
  info.set("id", id);
  info.set("sessionType", sessionType);
  // Two computers may share a name: the main program finds the row by this id.
  const std::string machineId =
      HLVViewerAppInitializer::sharedHLVViewerAppInitializer().connectedHostMachineId();
  if (!machineId.empty())
    info.set(names::kMachineIdKey, machineId);
  return info;
}

void postStopProgress(const std::string& hostName,
                      const std::string& id,
                      const std::string& sessionType) {
  const bool ordane = HLVViewerAppInitializer::sharedHLVViewerAppInitializer().isOrdane();
  platform::notify::DistributedCenter::shared().post(stopProgressName(sessionType, ordane), {},
                                                     stopProgressInfo(hostName, id, sessionType));
}

void postStopProgressViewerOrPlain(const std::string& hostName,
                                   const std::string& id,
                                   const std::string& sessionType) {
  const bool ordane = HLVViewerAppInitializer::sharedHLVViewerAppInitializer().isOrdane();
  platform::notify::DistributedCenter::shared().post(
      ordane ? names::kStopProgressViewer : names::kStopProgress, {},
      stopProgressInfo(hostName, id, sessionType));
}

void setExitHookForTests(std::function<void(int)> hook) {
  std::lock_guard lock(gHookMutex);
  gExitHook = std::move(hook);
}

void exitProcess(int status) {
  std::unique_lock<std::mutex> ending;
  if (!tEnding) {
    ending = std::unique_lock(gEndMutex);
    tEnding = true;
    const auto deadline = std::chrono::steady_clock::now() + kSessionEndBound;
    if (auto features = HLVFeatureServices::current())
      features->sessionWillEnd(deadline);
    tEnding = false;
  }
  std::function<void(int)> hook;
  {
    std::lock_guard lock(gHookMutex);
    hook = gExitHook;
  }
  if (hook) {
    hook(status);
    return;
  }
  platform::notify::DistributedCenter::shared().flush();
  HLVLogger::flushAll();
  // Skip static destructors: session threads may still be running, and every report has
  // already been flushed above.
  std::_Exit(status);
}

}  // namespace session
