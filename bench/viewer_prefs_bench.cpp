// Speed of the user-preference store on a file holding all 96 keys: one property read
// (goal under 0.5 ms) and one property write (goal under 5 ms), median and p99 of many
// rounds, each printed as met or missed. Secrets go to an in-memory store, so the numbers
// are the file's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/store/SecretStore.h"
#include "viewer/core/HLVUserPrefManager.h"

namespace {

using Clock = std::chrono::steady_clock;

viewer::UserPreferences fullRecord() {
  viewer::UserPreferences r;
  // Every field present, each in its kind.
  for (const auto& f : viewer::UserPreferences::fields()) {
    using viewer::record::Kind;
    platform::store::PropertyList v;
    switch (f->kind()) {
      case Kind::Text:
        v = platform::store::PropertyList("value of " + std::string(f->key()));
        break;
      case Kind::Integer:
        v = platform::store::PropertyList::integer(1);
        break;
      case Kind::Boolean:
        v = platform::store::PropertyList(true);
        break;
      case Kind::List:
        v = platform::store::PropertyList::array();
        break;
      case Kind::Dictionary:
      case Kind::Record:
        v = platform::store::PropertyList::dict();
        break;
    }
    f->readPlist(r, v);
  }
  r.loggedInHostIDS = viewer::prefs::TextDictList{{{"ann", "token"}}};
  return r;
}

struct Result {
  double medianMs;
  double p99Ms;
};

template <class Fn>
Result measure(int rounds, Fn fn) {
  std::vector<double> ms;
  ms.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    fn(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

void report(const char* what, Result r, double goalMs) {
  std::printf("%-34s median %.3f ms  p99 %.3f ms  goal < %.1f ms: %s\n", what, r.medianMs, r.p99Ms,
              goalMs, r.medianMs < goalMs ? "met" : "missed");
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("halvane-prefs-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / ".HostPref.plist").string();
  viewer::HLVUserPrefManager mgr(path, std::make_shared<platform::store::MemorySecretStore>());
  if (!mgr.writeUserPreference(fullRecord())) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return 1;
  }
  constexpr int kRounds = 2000;
  volatile std::size_t sink = 0;
  report("property read (96-key file)",
         measure(kRounds, [&](int) { sink = sink + mgr.viewerToken().value_or("").size(); }), 0.5);
  report("property write (96-key file)",
         measure(kRounds / 4, [&](int i) { mgr.setHostID("host-" + std::to_string(i)); }), 5.0);
  report("whole-record read (96 keys)",
         measure(kRounds / 4, [&](int) { sink = sink + (mgr.getPreferences() ? 1 : 0); }), 5.0);
  std::filesystem::remove_all(dir);
  return 0;
}
