// The host list with a large account: 10 000 computers in 500 groups. Measures what the
// user waits for: a directory refresh until the list is painted (copy, filter, model
// reset, first paint), a search keystroke until the narrowed list is painted, and the
// memory after 100 refreshes.
#include <QApplication>
#include <QImage>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/notify/LocalCenter.h"
#include "platform/system/SleepWatcher.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/hostlist/HLVHostListViewController.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Picks the nearest rank without interpolating. For 100 samples, p = 0.99 gives 98.01 + 0.5, cut
// to index 98, the second largest. The vector must not be empty, since size() - 1 would wrap
// round.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The second number in statm is the resident size in pages; with 4096-byte pages, 1000 pages make
// 4000 KiB. If the file can't be read the result is 0, which the growth calculation in main checks
// for.
long rssKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A value equal to the limit counts as met.
void goal(const char* what, double value, double limit, const char* unit) {
  std::printf("%-38s %10.2f %-4s goal <= %6.1f %-4s %s\n", what, value, unit, limit, unit,
              value <= limit ? "MET" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  // Has to precede QApplication, which chooses its platform when constructed. A value from the
  // environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // The pane logs as in the program: into a log file of a scratch root of its own.
  char root[] = "/tmp/halvane-hostlist-bench-XXXXXX";
  if (!::mkdtemp(root))
    return 1;
  ::setenv("HALVANE_ROOT", root, 1);
  // Makes the log's directory before the pane exists and can log.
  std::filesystem::create_directories(
      std::filesystem::path(viewer::HLVLogger::logFilePath()).parent_path());
  platform::system::SleepWatcher::setShared(
      std::make_shared<platform::system::ManualSleepWatcher>());
  QApplication app(argc, argv);
  // Posted work waits for runPending(), so each measurement decides itself when that work runs and
  // includes it.
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::dispatch::MainQueue::setShared(queue);
  platform::notify::DistributedCenter::setShared(
      std::make_shared<platform::notify::InProcessDistributedCenter>());

  constexpr int kGroups = 500, kPerGroup = 20;
  std::vector<viewer::HLVHostGroup> groups;
  std::vector<viewer::HLVHost> computers;
  const char* statuses[] = {"0", "1", "2"};
  const char* systems[] = {"1", "2", "6"};
  for (int g = 0; g < kGroups; ++g) {
    viewer::HLVHostGroup group;
    group.team_id = std::to_string(g + 1);
    group.team_name = "Team " + std::to_string(g + 1);
    group.hosts = std::vector<viewer::HLVHost>{};
    for (int h = 0; h < kPerGroup; ++h) {
      viewer::HLVHost host;
      // Numbers the hosts 0 to 9999 across all groups. Host 3 of the third group is 43:
      // "Host-43-office", status "1", system "2", team "3". Status and system share n % 3, so they
      // occur only in three fixed pairs.
      const int n = g * kPerGroup + h;
      host.machine_id = "machine-" + std::to_string(n);
      host.host_name = "Host-" + std::to_string(n) + (n % 7 ? "-office" : "-lab");
      host.host_status = statuses[n % 3];
      host.host_os = systems[n % 3];
      host.group_info = group.team_id;
      // Every fifth host, starting with 0, has an empty wol.
      host.wol = n % 5 ? "1|00:11:22:33:44:55|x" : "";
      group.hosts->push_back(host);
      // Each host is in its group and in the flat list as separate but equal copies, so both
      // providers describe the same computers.
      computers.push_back(host);
    }
    groups.push_back(std::move(group));
  }

  viewer::HLVHostListViewController pane;
  viewer::UserPreferences prefs;
  prefs.UserType = "Super Admin";
  // The id of a listed computer, the fifth of the first group.
  prefs.uniqueId = "machine-4";
  pane.hooks.preferences = [&] { return std::optional<viewer::UserPreferences>(prefs); };
  // The directory hands out copies of its lists, as its getters do.
  pane.list().hooks.groupsProvider = [&] { return groups; };
  pane.list().hooks.computersProvider = [&] { return computers; };
  pane.hooks.isConnectionON = [] { return true; };
  std::string search;
  pane.list().hooks.searchText = [&] { return search; };
  pane.resize(1200, 800);
  pane.show();
  app.processEvents();
  queue->runPending();

  // Sized only after the pane has been shown and its events handled, when the viewport has its
  // laid-out size.
  QImage image(pane.outlineView->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  // The order matters: queued work runs first and may replace objects, then objects marked with
  // deleteLater() are destroyed, then the result is painted. processEvents() alone would not
  // destroy them outside a running event loop, and they would pile up as memory growth. render()
  // paints immediately, so the time includes it.
  const auto settleAndPaint = [&] {
    queue->runPending();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pane.outlineView->viewport()->render(&image);
  };
  // One refresh as the user sees it: the notification is posted, and the call returns once the
  // list is painted.
  const auto refresh = [&] {
    platform::notify::LocalCenter::shared().post(viewer::HLVNotificationNames::hostListUpdate);
    settleAndPaint();
  };

  // Every group open: the worst case for the outline.
  pane.collapseOrExpandGroup(1);
  // Warms up caches and the allocator, so that first-time allocations don't count as growth over
  // the 100 measured refreshes.
  for (int i = 0; i < 10; ++i)
    refresh();
  const long rssBefore = rssKiB();

  std::vector<double> refreshMs;
  for (int i = 0; i < 100; ++i) {
    const auto t0 = Clock::now();
    refresh();
    refreshMs.push_back(ms(Clock::now() - t0));
  }
  const long rssAfter = rssKiB();

  // Typing and erasing host names, one keystroke at a time.
  std::vector<double> keyMs;
  const std::vector<std::string> words = {"host-12", "lab", "office", "team 4", "zz"};
  // Each word is typed and then erased, two keystrokes per letter: "lab" gives l, la, lab, la, l
  // and the empty search. The five words have 24 letters, so eight rounds make 384 samples.
  for (int round = 0; round < 8; ++round) {
    for (const auto& word : words) {
      for (std::size_t len = 1; len <= word.size(); ++len) {
        // The pane reads this variable through its searchText hook, so it must change before
        // searchDidEnter() is called.
        search = word.substr(0, len);
        const auto t0 = Clock::now();
        pane.searchDidEnter();
        settleAndPaint();
        keyMs.push_back(ms(Clock::now() - t0));
      }
      // The last pass leaves the search empty, so the return to the unfiltered list is measured as
      // well.
      while (!search.empty()) {
        search.pop_back();
        const auto t0 = Clock::now();
        pane.searchDidEnter();
        settleAndPaint();
        keyMs.push_back(ms(Clock::now() - t0));
      }
    }
  }

  std::printf("host list: %d computers in %d groups, %zu refreshes, %zu keystrokes\n",
              kGroups * kPerGroup, kGroups, refreshMs.size(), keyMs.size());
  std::printf("refresh median %.2f ms, p99 %.2f ms; keystroke p99 %.2f ms\n",
              percentile(refreshMs, 0.5), percentile(refreshMs, 0.99), percentile(keyMs, 0.99));
  // The time goals are judged by the median; the p99 figures above are for information only.
  goal("full refresh (median)", percentile(refreshMs, 0.5), 50, "ms");
  goal("search keystroke (median)", percentile(keyMs, 0.5), 16, "ms");
  // Guards against dividing by a reading of 0. Growth from 200000 to 205000 KiB gives 2.5 percent.
  const double growth =
      rssBefore > 0 ? 100.0 * static_cast<double>(rssAfter - rssBefore) / rssBefore : 0;
  std::printf("RSS before %ld KiB, after 100 refreshes %ld KiB\n", rssBefore, rssAfter);
  goal("RSS growth over 100 refreshes", growth, 5, "%");
  // Lets pending log lines reach the file before its directory is removed.
  viewer::HLVLogger::shared().flush();
  std::filesystem::remove_all(root);
  return 0;
}
