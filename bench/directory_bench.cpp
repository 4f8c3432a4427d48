// The host directory at 10 000 hosts in 500 groups: a full broker host list through the
// dispatcher (decode, sort, merge, publish) against a plain nlohmann parse of the same
// bytes, one changed host, one group update, the main thread's share of an update, and the
// directory's memory. Prints each goal as met or missed; never registered with CTest.
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostdirectory/HLVHostListManager.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Host i joins group i % kGroups, so the run holds 20 hosts per group. The completeness check in
// main compares against these same constants.
constexpr int kHosts = 10000;
constexpr int kGroups = 500;
// Odd, so that median() returns a true middle sample: with nine values, index 4 has four on either
// side.
constexpr int kRounds = 9;

// The group id has to match the ids main gives its groups, 1000 to 1499: host 1234 gets 1000 +
// 1234 % 500, which is "1234", the id of "Group 234". The machine id ends in i and is therefore
// unique.
json hostRecord(int i, const std::string& status) {
  const std::string n = std::to_string(i);
  return {{"host_register_time", "2024-01-02 03:04:05"},
          {"group_info", std::to_string(1000 + i % kGroups)},
          {"flag5", "0"},
          {"flag4", "0"},
          {"flag3", "1"},
          {"flag2", "0"},
          {"flag1", "1"},
          {"viewer_last_session_time", "2024-03-04 05:06:07"},
          {"host_type", "1"},
          {"viewer_session_close_time", "2024-03-04 06:" + std::to_string(10 + i % 50) + ":08"},
          {"reconnect_flag", "0"},
          {"wol", "1"},
          {"host_os_version", "MACOSX14.2"},
          {"remotedata_status", "0"},
          {"block", "0"},
          {"host_ip", "203.0.113." + std::to_string(i % 250)},
          {"comments", "Rack " + n},
          {"viewer_ip", "198.51.100.7"},
          {"host_os", "2"},
          {"machine_id", "a4:83:e7:" + n},
          {"host_status", status},
          {"version", "7.4.1"},
          {"proxy", "relay-" + std::to_string(i % 8)},
          {"host_name", "Host " + n},
          {"viewer_username", "ann@example.invalid"},
          {"username", "ann@example.invalid"}};
}

// Shifts every status by one from round to round, so that no list repeats the one before for any
// host. Host 4 has status "1" in round 0, "2" in round 1 and "0" in round 2.
std::string fullList(int round) {
  json hosts = json::array();
  for (int i = 0; i < kHosts; ++i)
    hosts.push_back(hostRecord(i, std::to_string((i + round) % 3)));
  return json{{"type", "host_details"}, {"host_details", hosts}}.dump();
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy to sort, so the caller's samples keep their order; main still prints mainShare in
// the order measured. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Skips the six characters of "VmRSS:"; stol then passes over the blanks and stops before the
// unit. Gives 0 when the line is not found.
long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return 0;
}

// The caller decides met, and goal is only printed, so a changed limit has to be changed in both
// arguments.
void report(const char* what, double value, const char* unit, bool met, const char* goal) {
  std::printf("%-44s %10.2f %-3s goal %-22s %s\n", what, value, unit, goal, met ? "MET" : "MISSED");
}

}  // namespace

int main() {
  // A writable array, because mkdtemp replaces the X's in place.
  char dir[] = "/tmp/halvane-directory-bench-XXXXXX";
  if (!mkdtemp(dir))
    return 1;
  // Set before the first call to a shared manager below.
  setenv("HALVANE_ROOT", dir, 1);
  // With a manual queue, work posted to the main thread waits until runPending() is called. That
  // is what lets the loops below time it apart from the receiving side.
  auto main = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::dispatch::MainQueue::setShared(main);
  platform::notify::DistributedCenter::setShared(
      std::make_shared<platform::notify::InProcessDistributedCenter>());
  auto& prefs = viewer::HLVUserPrefManager::shared();
  std::filesystem::create_directories(std::filesystem::path(prefs.userPrefPlist()).parent_path());
  prefs.setUserType(std::string("Super Admin"));
  // The same machine id as host 5 of the lists, so this machine is itself one of the listed hosts.
  prefs.setMachineId(std::string("a4:83:e7:5"));

  // Built ahead of the timing and of the first memory reading, so neither includes the cost of
  // making the test data.
  std::vector<std::string> lists;
  for (int r = 0; r < kRounds; ++r)
    lists.push_back(fullList(r));
  std::vector<viewer::HLVHostGroup> groups;
  for (int g = 0; g < kGroups; ++g) {
    viewer::HLVHostGroup group;
    group.team_name = "Group " + std::to_string(g);
    group.team_id = std::to_string(1000 + g);
    groups.push_back(group);
  }

  // Hands back the pages freed after building the lists. Otherwise the directory could reuse them
  // without raising the resident size, and its growth would read too low.
  malloc_trim(0);
  // Read before the manager is first asked for, so that whatever it allocates counts as growth.
  const long rssBefore = rssKiB();
  auto& manager = viewer::HLVHostListManager::shared();
  manager.receiveGroupsForTesting(groups);
  main->runPending();

  // Full lists, each differing in every host's status.
  std::vector<double> bare, full, mainShare;
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = Clock::now();
    auto parsed = json::parse(lists[r]);
    bare.push_back(ms(Clock::now() - t0));
    // A list has two top-level keys, type and host_details. The check also makes use of the parsed
    // value.
    if (parsed.size() != 2)
      return 1;
    t0 = Clock::now();
    // Only the work done during the call is counted here; what it leaves on the main queue is
    // timed separately below.
    manager.receiveForTesting(lists[r]);
    full.push_back(ms(Clock::now() - t0));
    t0 = Clock::now();
    main->runPending();
    mainShare.push_back(ms(Clock::now() - t0));
  }
  // 502 groups are expected, two more than were handed in. A wrong count ends the run, as timings
  // of a partly filled directory would mean nothing.
  if (manager.groups().size() != static_cast<std::size_t>(kGroups + 2) ||
      manager.allComputers().size() != static_cast<std::size_t>(kHosts)) {
    std::printf("directory incomplete: %zu groups, %zu hosts\n", manager.groups().size(),
                manager.allComputers().size());
    return 1;
  }
  malloc_trim(0);  // the parses' freed memory is not the directory's
  // lists and groups are still alive, as they were at the first reading, so they cancel out of the
  // difference.
  const long rssAfter = rssKiB();

  std::vector<double> incremental, groupUpdate;
  for (int r = 0; r < kRounds; ++r) {
    // A list of one host, a different one each round: 0, 37, 74 and so on. Round 1 sends host 37
    // with status "1", where the last full list had (37 + 8) % 3 = 0.
    const std::string one =
        json{{"type", "incremental_host_details"},
             {"host_details", json::array({hostRecord(r * 37, std::to_string(r % 2))})}}
            .dump();
    auto t0 = Clock::now();
    manager.receiveForTesting(one);
    incremental.push_back(ms(Clock::now() - t0));
    auto t1 = Clock::now();
    main->runPending();
    mainShare.push_back(ms(Clock::now() - t1));

    // Each round renames another group, so the old name is still there to be found. This needs
    // kRounds to be no greater than kGroups.
    const std::string add = json{{"type", "UPDATE_GROUP_DETAILS"},
                                 {"op", "RENAME"},
                                 {"team_oldname", "Group " + std::to_string(r)},
                                 {"team_name", "Renamed " + std::to_string(r)}}
                                .dump();
    t0 = Clock::now();
    manager.receiveForTesting(add);
    groupUpdate.push_back(ms(Clock::now() - t0));
    t1 = Clock::now();
    main->runPending();
    // By the end mainShare holds 27 samples: nine from full lists, nine from single hosts and nine
    // from renames.
    mainShare.push_back(ms(Clock::now() - t1));
  }

  const double bareMs = median(bare), fullMs = median(full);
  std::printf("directory at %d hosts in %d groups, median of %d rounds\n", kHosts, kGroups,
              kRounds);
  std::printf("%-44s %10.2f ms\n", "bare nlohmann parse of the full list", bareMs);
  std::printf("%-44s %10.2f ms (%.2fx the bare parse)\n", "full list: decode, sort, merge, publish",
              fullMs, fullMs / bareMs);
  report("full list against the bare parse", fullMs / bareMs, "x", fullMs <= 3 * bareMs, "<= 3x");
  report("one changed host", median(incremental), "ms", median(incremental) < 20, "< 20 ms");
  std::printf("%-44s %10.2f ms\n", "one group update (rename and merge)", median(groupUpdate));
  // The goal is held against the slowest sample, full lists included, so a single long stall is
  // enough to miss it.
  const double worstMain = *std::max_element(mainShare.begin(), mainShare.end());
  std::printf("%-44s %10.2f ms\n", "main-thread work per update (median)", median(mainShare));
  if (getenv("DIRECTORY_BENCH_VERBOSE"))
    for (double v : mainShare)
      std::printf("  main share %.3f ms\n", v);
  report("main-thread work per update (worst)", worstMain, "ms", worstMain < 2, "< 2 ms");
  // Both readings are in KiB: a growth of 35840 prints as 35.00.
  const double mib = (rssAfter - rssBefore) / 1024.0;
  report("directory memory (resident growth)", mib, "MiB", mib < 40, "< 40 MB");
  viewer::HLVHostListManager::resetSharedForTests();
  // Runs what is still queued before the scratch directory goes away.
  main->runPending();
  std::filesystem::remove_all(dir);
  // A missed goal shows only in the printed text; the exit code is still 0.
  return 0;
}
