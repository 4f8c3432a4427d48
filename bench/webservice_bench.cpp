// Web-service records: reading a 10 000-host broker message through the normalising
// reader into HLVWSSResponse, and a 10 000-group list through the typed envelope, each
// against a plain nlohmann parse of the same bytes. Goal: at most 1.5 times the plain
// parse. Prints each goal as met or missed; never registered with CTest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "viewer/hostdirectory/HLVHostGroup.h"
#include "viewer/hostdirectory/HLVWSSResponse.h"
#include "viewer/webservice/HLVCoder.h"
#include "viewer/webservice/HLVResponse.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Both messages have this many entries, and the decode checks in main compare against it, so a
// shortened result counts as a failure.
constexpr int kCount = 10000;
constexpr int kRounds = 15;

// All host fields are strings, numbers included. The comments field carries non-ASCII text, which
// dump() writes as UTF-8 bytes by default, so both readers meet multi-byte characters in every
// record.
std::string hostListMessage() {
  json hosts = json::array();
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    // Each inner pair starts with a string, which is how nlohmann knows to build an object here
    // and not an array of arrays.
    hosts.push_back({{"host_register_time", "2024-01-02 03:04:05"},
                     {"group_info", std::to_string(i % 50)},
                     {"flag5", "0"},
                     {"flag4", "0"},
                     {"flag3", "1"},
                     {"flag2", "0"},
                     {"flag1", "1"},
                     {"viewer_last_session_time", "2024-03-04 05:06:07"},
                     {"host_type", "1"},
                     {"viewer_session_close_time", "2024-03-04 06:07:08"},
                     {"reconnect_flag", "0"},
                     {"wol", "1"},
                     {"host_os_version", "MACOSX14.2"},
                     {"remotedata_status", "0"},
                     {"block", "0"},
                     {"host_ip", "203.0.113." + std::to_string(i % 250)},
                     {"comments", "Rack " + n + " \u00e9t\u00e9"},
                     {"viewer_ip", "198.51.100.7"},
                     {"host_os", "2"},
                     {"machine_id", "a4:83:e7:" + n},
                     {"host_status", std::to_string(i % 3)},
                     {"version", "7.4.1"},
                     {"proxy", "relay-" + std::to_string(i % 8)},
                     {"host_name", "Host " + n},
                     {"viewer_username", "ann@example.invalid"},
                     {"username", "ann@example.invalid"}});
  }
  return json{{"type", "HOST_LIST"}, {"requested_user", "ann"}, {"host_details", hosts}}.dump();
}

// Mixes value types on purpose of the typed reading: team_creator_id is the string "77" while
// team_owner_id is the number 77, and the dates are floating-point, one whole and one with a
// fraction.
std::string groupListAnswer() {
  json groups = json::array();
  for (int i = 0; i < kCount; ++i) {
    groups.push_back({{"team_name", "Group " + std::to_string(i)},
                      {"team_id", std::to_string(1000 + i)},
                      {"team_creator_id", "77"},
                      {"team_owner_id", 77},
                      {"create_date", 1700000000123.0 + i},
                      {"modified_date", 1700000000.5 + i},
                      {"team_user", i % 9},
                      {"team_computer", i % 40}});
  }
  return json{{"status", "OK"},
              {"code", 200},
              {"errorCount", 0},
              {"errors", json::array()},
              {"message", groups}}
      .dump();
}

// Fastest of kRounds, in milliseconds; `ok` must hold after every round.
double fastest(const std::function<bool()>& run) {
  // Larger than any real time, so the first round always replaces it.
  double best = 1e300;
  for (int r = 0; r < kRounds; ++r) {
    const auto t0 = Clock::now();
    // The decoded value is a local or temporary inside run, so its destruction is timed too, for
    // the plain parse and for ours alike.
    const bool ok = run();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!ok) {
      std::printf("decode failed\n");
      // Ends the whole program, so that a decode which fails early can't pass for a fast one.
      std::exit(1);
    }
    // The minimum is the round least disturbed by other work on the machine, which keeps the ratio
    // steadier than a mean would.
    best = std::min(best, ms);
  }
  return best;
}

// Times both readers on the same bytes, one after the other, and returns whether the goal was met:
// 30 ms against 20 ms is a ratio of 1.50 and still meets it.
bool compare(const char* what, const std::string& bytes, const std::function<bool()>& ours) {
  // parse() throws on malformed text by default, so the check mainly supplies the bool that
  // fastest() wants and makes use of the result.
  const double plain = fastest([&] { return !json::parse(bytes).is_discarded(); });
  const double mine = fastest(ours);
  const double ratio = mine / plain;
  std::printf("%-48s %6.1f MB  plain %7.1f ms  ours %7.1f ms  ratio %.2f (goal <= 1.50): %s\n",
              what, bytes.size() / 1e6, plain, mine, ratio, ratio <= 1.5 ? "met" : "missed");
  return ratio <= 1.5;
}

}  // namespace

int main() {
  const std::string hostList = hostListMessage();
  const std::string groupList = groupListAnswer();
  bool met = compare("10 000 hosts, HLVStringCoder.decode HLVWSSResponse", hostList, [&] {
    const auto r = viewer::HLVStringCoder().decode<viewer::HLVWSSResponse>(hostList);
    // Tests the result and the optional list before reaching through them; only a full list of
    // kCount hosts counts as decoded.
    return r && r->host_details && r->host_details->size() == kCount;
  });
  // With &= the second comparison runs and prints even when the first missed its goal; && would
  // skip it.
  met &= compare("10 000 groups, typed envelope through HLVCoder", groupList, [&] {
    const auto r =
        viewer::HLVCoder().decode<viewer::HLVJSONReponse<std::vector<viewer::HLVHostGroup>>>(
            groupList);
    return r && r->message && r->message->size() == kCount;
  });
  // Exit code 2 means a missed goal, which sets it apart from the 1 that fastest() uses for a
  // failed decode.
  return met ? 0 : 2;
}
