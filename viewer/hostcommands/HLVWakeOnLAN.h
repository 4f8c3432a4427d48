#pragma once
// Waking a sleeping computer: the broadcast that asks the computer's mediators to wake it,
// and the run of the wake tool when this computer is one of them. The tool runs on a thread
// of its own, never on the main thread, and is given at most kToolTimeout; what it writes
// goes to the log. Broker messages and other programs ask for runs: a flood of them must
// not exhaust the threads or the process table.
#include <chrono>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "viewer/hostcommands/HLVWolData.h"
#include "viewer/hostdirectory/HLVHost.h"

namespace viewer::hostcommands {

inline constexpr std::chrono::milliseconds kToolTimeout{10000};

// {"type": "WolDetails", "wolData": the computer's description}.
nlohmann::json wakeDetails(const HLVHost& host);
// The socket route's wrapping: {"message_type": "MESSAGE_BROADCAST", "message_details": ...}.
nlohmann::json wakeBroadcastMessage(const nlohmann::json& details);

// The suite's tool, resolved among the programs.
std::string wolToolPath();

// Every run of the tool goes through here: finished runs are reaped as new ones come, at
// most kMaxRuns run at once, a target (its hardware address) asked for again within
// kRepeatWindow is not run again, and stopAll() ends them all when the program ends.
class HLVWakeOnLAN {
 public:
  static constexpr std::size_t kMaxRuns = 4;
  static constexpr std::chrono::milliseconds kRepeatWindow{1000};

  static HLVWakeOnLAN& shared();
  // Tests: stop every run and start afresh.
  static void resetSharedForTests();
  ~HLVWakeOnLAN();

  // Runs the tool for the description on the calling thread and waits for it, at most
  // kToolTimeout on the program's clock or until stop is requested (the tool is then
  // stopped). The tool's exit status, or nothing when the description was refused or the
  // tool did not start or end in time.
  static std::optional<int> runTool(const std::optional<std::string>& wolData,
                                    std::stop_token stop = {});
  // The same on a thread of its own; returns at once. done (optional) runs on that thread,
  // when one was started. False when nothing was started: a refused description, a repeat, too many runs, after
  // stopAll(), or no thread to be had.
  bool sendWakeOnLANToHost(const std::optional<std::string>& wolData,
                           std::function<void(std::optional<int>)> done = {});
  // Waits for every run started so far.
  void joinAll();
  // The termination step: stops the runs under way, waits for them, and starts no more.
  void stopAll();
  // Runs that have not finished yet.
  std::size_t running();

 private:
  struct Run {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };
  void reapLocked();

  std::mutex mutex_;
  std::vector<Run> runs_;
  // When each target was last started, on the program's clock.
  std::map<std::string, std::chrono::milliseconds> lastStart_;
  bool stopped_ = false;
};

}  // namespace viewer::hostcommands
