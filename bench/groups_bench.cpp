// The group editor with 10 000 computers in 500 open groups: what a reload of both tables
// and a change of the right-hand selection cost the window (laid out and painted on the
// offscreen platform), against the goal of 50 ms each.
#include <QApplication>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "viewer/groups/HLVCreateGroupViewController.h"

using namespace viewer;
using namespace viewer::groups;
using Clock = std::chrono::steady_clock;

namespace {

// Machine ids run on across groups and so stay unique: with 20 per group, host 3 of group 2 is
// "m43", named "PC-2-3", in team "102". Every third host, starting with the first, has status "0",
// which makes seven in a group of 20.
std::vector<HLVHostGroup> makeGroups(int groups, int perGroup) {
  std::vector<HLVHostGroup> out;
  for (int g = 0; g < groups; ++g) {
    HLVHostGroup group;
    group.team_name = "Group " + std::to_string(g);
    group.team_id = std::to_string(100 + g);
    // hosts is optional and has to hold a vector before anything is pushed through it.
    group.hosts.emplace();
    for (int h = 0; h < perGroup; ++h) {
      HLVHost host;
      host.host_name = "PC-" + std::to_string(g) + "-" + std::to_string(h);
      host.machine_id = "m" + std::to_string(g * perGroup + h);
      host.group_info = group.team_id;
      host.host_status = h % 3 == 0 ? "0" : "1";
      host.host_os = "2";
      group.hosts->push_back(std::move(host));
    }
    out.push_back(std::move(group));
  }
  return out;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy; with 21 samples the result is the eleventh smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform when QApplication is constructed, so this has to come first. A platform
  // set by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const auto directory = makeGroups(500, 20);
  // The first callback returns a copy of all 10 000 hosts on each call, so a reload that calls it
  // pays for that copy. It refers to directory, which is declared earlier and so outlives the
  // editor.
  HLVCreateGroupViewController editor(nullptr,
                                      {[&] { return directory; }, [] { return std::vector<HLVHost>{}; }});
  HLVHostGroup edited;
  edited.team_name = "Edited";
  // Outside the ids 100 to 599 of the generated groups, so the edited group is none of them.
  edited.team_id = "9";
  editor.state.editGroup = edited;
  editor.resize(900, 700);
  editor.show();
  // Handles the events of the first showing here, which keeps them out of the samples.
  QApplication::processEvents();
  std::printf("group editor: %d rows on the right\n",
              editor.availableComputersTableView->model()->rowCount());

  std::vector<double> reloads, selections;
  for (int i = 0; i < 21; ++i) {
    const auto t0 = Clock::now();
    editor.refreshView();
    // repaint() paints at once instead of queueing an update; processEvents() then runs what the
    // reload posted, so both fall within the measured time.
    editor.repaint();
    QApplication::processEvents();
    reloads.push_back(ms(Clock::now() - t0));

    // Gives rows 1, 398, 795 and so on up to 7941. The wide steps bring other rows into view each
    // time.
    const int row = 1 + (i * 397) % 9000;
    const auto t1 = Clock::now();
    editor.selectAvailableRows({row, row + 1}, row, false);
    // Without scrolling, the newly selected rows could lie outside the viewport and their painting
    // would not be measured.
    editor.availableComputersTableView->scrollTo(
        editor.availableComputersTableView->model()->index(row, 0));
    editor.repaint();
    QApplication::processEvents();
    selections.push_back(ms(Clock::now() - t1));
  }
  const double reload = median(reloads), selection = median(selections);
  const double reloadMax = *std::max_element(reloads.begin(), reloads.end());
  const double selectionMax = *std::max_element(selections.begin(), selections.end());
  std::printf("reload (both tables, painted): median %.2f ms, max %.2f ms\n", reload, reloadMax);
  std::printf("selection change (painted): median %.2f ms, max %.2f ms\n", selection,
              selectionMax);
  // Both goals are judged by the slowest of the 21 rounds, not by the median.
  std::printf("goal reload <= 50 ms: %s\n", reloadMax <= 50 ? "met" : "missed");
  std::printf("goal selection change <= 50 ms: %s\n", selectionMax <= 50 ? "met" : "missed");
  return 0;
}
