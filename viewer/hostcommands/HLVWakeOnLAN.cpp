#include "viewer/hostcommands/HLVWakeOnLAN.h"

#include "platform/system/Paths.h"
#include "platform/system/Process.h"
#include "viewer/core/HLVLogger.h"

namespace viewer::hostcommands {

namespace {

std::mutex gWakeOnLANMutex;
std::unique_ptr<HLVWakeOnLAN> gWakeOnLAN;

void logLines(const char* prefix, const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      print({prefix, std::string_view(text).substr(start, end - start)}, "");
    start = end + 1;
  }
}

}  // namespace

nlohmann::json wakeDetails(const HLVHost& host) {
  nlohmann::json j = nlohmann::json::object();
  j["type"] = "WolDetails";
  if (host.wol)
    j["wolData"] = *host.wol;
  return j;
}

nlohmann::json wakeBroadcastMessage(const nlohmann::json& details) {
  return {{"message_type", "MESSAGE_BROADCAST"}, {"message_details", details}};
}

std::string wolToolPath() {
  return platform::Paths::executableFor(
      "/Applications/HalvaneSuite/HalvaneSuite.app/Contents/Resources/wol");
}

HLVWakeOnLAN& HLVWakeOnLAN::shared() {
  std::lock_guard lock(gWakeOnLANMutex);
  if (!gWakeOnLAN)
    gWakeOnLAN = std::make_unique<HLVWakeOnLAN>();
  return *gWakeOnLAN;
}

void HLVWakeOnLAN::resetSharedForTests() {
  std::unique_ptr<HLVWakeOnLAN> old;
  {
    std::lock_guard lock(gWakeOnLANMutex);
    old.swap(gWakeOnLAN);
  }
}

HLVWakeOnLAN::~HLVWakeOnLAN() {
  joinAll();
}

std::optional<int> HLVWakeOnLAN::runTool(const std::optional<std::string>& wolData) {
  const HLVWolArgument argument = wolMacArgument(wolData);
  if (!argument.mac) {
    // The description came from the broker or another program: its text is not logged
    // beyond what says why it was refused.
    print({"sendWakeOnLANToHost some thing wromg in argument:", argument.refusal});
    return std::nullopt;
  }
  print({"sendWakeOnLANToHost arguments: [", *argument.mac, "]"}, "");
  platform::system::Process tool;
  platform::system::Process::Options options;
  options.captureStdout = true;
  if (!tool.start({wolToolPath(), *argument.mac}, options)) {
    print({"Error: the wake tool cannot be started:", wolToolPath()});
    return std::nullopt;
  }
  auto status = tool.wait(kToolTimeout);
  if (!status) {
    tool.terminate(9);
    tool.wait();
    print("Error: the wake tool did not end in time and was stopped");
  }
  logLines("output: ", tool.capturedStdout());
  if (status && *status != 0)
    print({"Error: the wake tool ended with status", std::to_string(*status)});
  return status;
}

void HLVWakeOnLAN::sendWakeOnLANToHost(const std::optional<std::string>& wolData,
                                       std::function<void(std::optional<int>)> done) {
  std::lock_guard lock(mutex_);
  runs_.emplace_back([wolData, done = std::move(done)] {
    const auto status = runTool(wolData);
    if (done)
      done(status);
  });
}

void HLVWakeOnLAN::joinAll() {
  std::vector<std::jthread> runs;
  {
    std::lock_guard lock(mutex_);
    runs.swap(runs_);
  }
  runs.clear();  // joins
}

}  // namespace viewer::hostcommands
