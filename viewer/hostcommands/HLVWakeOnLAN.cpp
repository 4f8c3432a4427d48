/*
 * Wakes computers by running an external tool, each run on a thread of its own.
 * sendWakeOnLANToHost checks the description and the limits, then starts a thread that calls
 * runTool and hands the status to done. A run marks itself finished, and reapLocked removes it on
 * a later call. mutex_ guards the runs and start times, while a separate mutex guards the shared
 * instance.
 */
#include "viewer/hostcommands/HLVWakeOnLAN.h"

#include <cctype>
#include <system_error>

#include "platform/dispatch/Clock.h"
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
    // Blank lines are skipped: "a\n\nb" logs "a" and "b".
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
    // Only swapped out under the lock. The destructor joins threads, and one whose callback calls
    // shared() would otherwise wait for this mutex forever.
    old.swap(gWakeOnLAN);
  }
}

HLVWakeOnLAN::~HLVWakeOnLAN() {
  stopAll();
}

// Returns the tool's exit status, or nothing if the argument was refused or the tool did not start
// or had to be killed.
std::optional<int> HLVWakeOnLAN::runTool(const std::optional<std::string>& wolData,
                                         std::stop_token stop) {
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
  // Joins two reasons to give up, the caller's stop and the timeout, into the one token that
  // wait() takes.
  std::stop_source over;
  std::stop_callback onStop(stop, [over]() mutable { over.request_stop(); });
  const auto clock = platform::dispatch::Clock::sharedHandle();
  const auto timer = clock->schedule(kToolTimeout, false, [over]() mutable { over.request_stop(); });
  auto status = tool.wait(over.get_token());
  clock->cancel(timer);
  if (!status) {
    tool.terminate(9);
    // The second wait has no token, so it collects the killed process before its output is read.
    tool.wait();
    print(stop.stop_requested() ? "Error: the wake tool was stopped: the program ends"
                                : "Error: the wake tool did not end in time and was stopped");
  }
  logLines("output: ", tool.capturedStdout());
  if (status && *status != 0)
    print({"Error: the wake tool ended with status", std::to_string(*status)});
  return status;
}

// The caller holds mutex_. The join is short because setting finished is the last thing a thread
// does.
void HLVWakeOnLAN::reapLocked() {
  std::erase_if(runs_, [](const Run& r) { return r.finished->load(); });  // joins them
}

// True means a run was started; done then gets its result on that run's thread. After false, done
// is not called.
bool HLVWakeOnLAN::sendWakeOnLANToHost(const std::optional<std::string>& wolData,
                                       std::function<void(std::optional<int>)> done) {
  const HLVWolArgument argument = wolMacArgument(wolData);
  if (!argument.mac) {
    print({"sendWakeOnLANToHost some thing wromg in argument:", argument.refusal});
    return false;
  }
  // In lower case, so that the same address in other letter case counts as a repeat.
  std::string target = *argument.mac;
  for (char& c : target)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard lock(mutex_);
  reapLocked();
  if (stopped_)
    return false;
  const auto now = platform::dispatch::Clock::shared().elapsed();
  const auto last = lastStart_.find(target);
  if (last != lastStart_.end() && now - last->second < kRepeatWindow) {
    print("sendWakeOnLANToHost: the same computer was woken less than a second ago; not again");
    return false;
  }
  // Ended runs were reaped above, so only those still going count towards the limit.
  if (runs_.size() >= kMaxRuns) {
    print("sendWakeOnLANToHost: too many wake tools are running; this one is not started");
    return false;
  }
  // Drops entries too old to block anything, which keeps the map from growing with every computer
  // woken.
  std::erase_if(lastStart_, [&](const auto& e) { return now - e.second >= kRepeatWindow; });
  lastStart_[target] = now;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread thread([wolData, done = std::move(done), finished](std::stop_token stop) {
      const auto status = runTool(wolData, stop);
      if (done)
        done(status);
      // Set after done, so a callback that calls running() does not make its own thread be joined.
      finished->store(true);
    });
    runs_.push_back(Run{finished, std::move(thread)});
  } catch (const std::system_error& e) {
    print({"sendWakeOnLANToHost: no thread for the wake tool:", e.what()});
    return false;
  }
  return true;
}

std::size_t HLVWakeOnLAN::running() {
  std::lock_guard lock(mutex_);
  reapLocked();
  return runs_.size();
}

// Lets the runs end by themselves and waits outside the lock, so that they can still use this
// object.
void HLVWakeOnLAN::joinAll() {
  std::vector<Run> runs;
  {
    std::lock_guard lock(mutex_);
    runs.swap(runs_);
  }
  for (auto& r : runs) {
    if (r.thread.joinable())
      r.thread.join();
  }
}

void HLVWakeOnLAN::stopAll() {
  std::vector<Run> runs;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the swap, so no new run can slip in after the list is taken.
    stopped_ = true;
    runs.swap(runs_);
  }
  // All are asked to stop before the first join, so the tools end side by side and not one after
  // another.
  for (auto& r : runs)
    r.thread.request_stop();
  runs.clear();  // joins: each tool is stopped at once
}

}  // namespace viewer::hostcommands
