#pragma once
// Waking a sleeping computer: the broadcast that asks the computer's mediators to wake it,
// and the run of the wake tool when this computer is one of them. The tool runs on a thread
// of its own, never on the main thread, and is given at most kToolTimeout; what it writes
// goes to the log.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

class HLVWakeOnLAN {
 public:
  static HLVWakeOnLAN& shared();
  // Tests: join every run and start afresh.
  static void resetSharedForTests();
  ~HLVWakeOnLAN();

  // Runs the tool for the description on the calling thread and waits for it (the host
  // directory calls this on a thread of its own). The tool's exit status, or nothing when
  // the description was refused or the tool did not start or end in time.
  static std::optional<int> runTool(const std::optional<std::string>& wolData);
  // The same on a thread of its own; returns at once. done (optional) runs on that thread.
  void sendWakeOnLANToHost(const std::optional<std::string>& wolData,
                           std::function<void(std::optional<int>)> done = {});
  // Waits for every run started so far.
  void joinAll();

 private:
  std::mutex mutex_;
  std::vector<std::jthread> runs_;
};

}  // namespace viewer::hostcommands
