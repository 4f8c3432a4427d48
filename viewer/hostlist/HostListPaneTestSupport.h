/*
 * Feeds the pane from an in-memory directory and records what it sends out. The pane reads dir_,
 * prefs_ and search_ through hooks, so a test edits those fields and then triggers an update;
 * results arrive in processed_, connects_ and center_. Work the pane defers waits in queue_ until
 * settle() runs it, so checks on deferred results belong after settle().
 */
#pragma once
// The host-list pane's test set-up: a pane over a small directory of two groups, a manual
// main queue, an in-process notification centre and sleep watcher, and helpers that find a
// computer's row and cells. The tests of the pane and of each of its flows share it.
#include "viewer/hostlist/HLVHostListViewController.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTextDocument>
#include <QToolTip>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/SleepWatcher.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVColors.h"
#include "viewer/hostcommands/HLVHostCommands.h"
#include "viewer/hostlist/HLVToast.h"
#include "viewer/settings/ChangePersonalKeyViewController.h"
#include "viewer/webservice/WebserviceFixture.h"

namespace viewer {
namespace {

using hostlist::ConnectionType;
using platform::store::PropertyList;
namespace N = HLVNotificationNames;

// The group argument only fills the record's own field; Directory::set does not check it against
// the group the computer is put in. In the double-click tests a computer with status "1" can start
// a connect, while "0" and "2" start nothing.
HLVHost host(const char* id, const char* name, const char* status, const char* group) {
  HLVHost h;
  h.machine_id = id;
  h.host_name = name;
  h.host_status = status;
  h.group_info = group;
  h.host_os = "2";
  return h;
}

// Holds the same computers twice, nested in groups and as a flat list. Both hold copies, so a test
// that changes a record after set() has to change it in both places.
struct Directory {
  std::vector<HLVHostGroup> groups;
  std::vector<HLVHost> computers;
  // Replaces the whole directory. Groups "1" with a and b and "2" with c and d give two groups and
  // the flat list a, b, c, d; a group "-2" would add nothing to the flat list.
  void set(std::vector<std::pair<const char*, std::vector<HLVHost>>> list) {
    groups.clear();
    computers.clear();
    for (auto& [id, hosts] : list) {
      HLVHostGroup g;
      g.team_id = id;
      g.team_name = std::string("Group ") + id;
      g.hosts = hosts;
      groups.push_back(g);
      // The recently accessed group shows copies; the directory's records are the others.
      if (std::string(id) != "-2")
        for (auto& h : hosts)
          computers.push_back(h);
    }
  }
};

class PaneTest : public ::testing::Test {
 protected:
  // The shared services are replaced before the pane is built, and the hooks are set before
  // viewDidLoad(), so the first load already reads the test's data.
  void SetUp() override {
    platform::dispatch::MainQueue::setShared(queue_);
    platform::notify::DistributedCenter::setShared(center_);
    platform::system::SleepWatcher::setShared(sleep_);
    HLVShellServices::setShared(shell_);
    setLocalizationTableForTests(
        std::map<std::string, std::string>{{"NO_SEARCH_RESULTS", "no-search"},
                                           {"NO_COMPUTERS_ADDED_YET", "none-yet"},
                                           {"NO_COMPUTERS", "none"},
                                           {"RECENTLY_ACCESSED", "Recent"}});
    pane_ = std::make_unique<HLVHostListViewController>();
    prefs_.UserType = "Super Admin";
    prefs_.uniqueId = "self";
    prefs_.viewerToken = "tok";
    // Returns prefs_ as it is at the time of the call, so a test can change a preference without
    // building a new pane.
    pane_->hooks.preferences = [this] { return std::optional<UserPreferences>(prefs_); };
    pane_->list().hooks.groupsProvider = [this] { return dir_.groups; };
    pane_->list().hooks.computersProvider = [this] { return dir_.computers; };
    pane_->rows().hooks.processHostList = [this](std::vector<HLVHost> list) {
      processed_.push_back(list);
    };
    // The id is read without a check, so only computers that have a machine id may be connected
    // through this hook.
    pane_->rows().hooks.onConnect = [this](const HLVHost& h, ConnectionType t) {
      connects_.push_back({*h.machine_id, t});
    };
    pane_->list().hooks.searchText = [this] { return search_; };
    pane_->hooks.isConnectionON = [] { return true; };
    dir_.set({{"1", {host("a", "Alpha", "1", "1"), host("b", "Beta", "0", "1")}},
              {"2", {host("c", "Gamma", "1", "2"), host("d", "Delta", "2", "2")}}});
    pane_->viewDidLoad();
    settle();
  }

  // The pane goes first, while its services are still in place; work it left in the queue then
  // runs before the queue itself is taken away.
  void TearDown() override {
    pane_.reset();
    queue_->runPending();
    setLocalizationTableForTests(std::nullopt);
    HLVShellServices::setShared(nullptr);
    platform::system::SleepWatcher::setShared(nullptr);
    platform::notify::DistributedCenter::setShared(nullptr);
    platform::dispatch::MainQueue::setShared(nullptr);
  }

  void settle() { queue_->runPending(); }
  // The directory changed: its update notification, then the queued work.
  void directoryUpdate() {
    platform::notify::LocalCenter::shared().post(N::hostListUpdate);
    settle();
  }
  void postDistributed(const char* name, PropertyList info) {
    center_->post(name, {}, std::move(info));
    settle();
  }
  // An empty argument leaves its key out altogether, which lets a test tell a missing entry from
  // an empty text.
  static PropertyList stopInfo(std::optional<std::string> name, std::optional<std::string> type) {
    PropertyList info = PropertyList::dict();
    if (name)
      info.set("hostName", *name);
    if (type)
      info.set("sessionType", *type);
    return info;
  }
  // Group rows count too: group 1 is row 0 and Alpha row 1. Computers in a closed group have no
  // row, so call expandAll() first where needed. The search covers 64 rows and gives -1 when none
  // matches.
  int rowOf(const char* machineId) {
    for (int row = 0; row < 64; ++row)
      if (const auto* h = pane_->hostAtRow(row); h && h->machine_id == machineId)
        return row;
    return -1;
  }
  // Searches the filtered groups rather than the view's rows, so it does not depend on a group
  // being open. The pointer leads into the pane's own list; ask again after an update instead of
  // keeping it.
  const HLVHost* shown(const char* machineId) {
    for (const auto& g : pane_->filteredGroups())
      if (g.hosts)
        for (const auto& h : *g.hosts)
          if (h.machine_id == machineId)
            return &h;
    return nullptr;
  }
  // The model has two levels, and a computer's parent is its group's index in column 0, whichever
  // column is asked for.
  QWidget* cellWidget(const char* machineId, int column) {
    const auto item = pane_->itemAtRow(rowOf(machineId));
    auto* model = pane_->outlineView->model();
    const QModelIndex parent = model->index(item.group, 0);
    return pane_->outlineView->indexWidget(model->index(item.host, column, parent));
  }
  // Presses Close on a computer's busy row: the one notice it posts aborts that start, named
  // by the computer's listed name and machine id.
  void closeBusyRowExpectingAbort(const char* machineId, const char* hostName) {
    // Drops earlier notices, so that the count below covers this click alone.
    center_->clear();
    auto* more = cellWidget(machineId, 2)->findChild<QPushButton*>("moreButton");
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_NE(more, nullptr);
    more->click();
    settle();
    const auto posted = center_->posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, "HalvaneConnectionAborted");
    EXPECT_EQ(posted[0].userInfo.get("hostName"), PropertyList(hostName));
    EXPECT_EQ(posted[0].userInfo.get("machine_id"), PropertyList(machineId));
  }
  // expandItem also closes a group that is open, as a double click on its row does, so open groups
  // are skipped.
  void expandAll() {
    for (int g = 0; g < static_cast<int>(pane_->filteredGroups().size()); ++g)
      if (!pane_->filteredGroups()[static_cast<std::size_t>(g)].isExpanded)
        pane_->expandItem(g);
    settle();
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::system::ManualSleepWatcher> sleep_ =
      std::make_shared<platform::system::ManualSleepWatcher>();
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center_ =
      std::make_shared<platform::notify::InProcessDistributedCenter>();
  std::shared_ptr<test::CountingShell> shell_ = std::make_shared<test::CountingShell>();
  std::unique_ptr<HLVHostListViewController> pane_;
  UserPreferences prefs_;
  Directory dir_;
  std::string search_;
  // One entry for each list handed to processHostList; dir_ itself stays unchanged.
  std::vector<std::vector<HLVHost>> processed_;
  // Machine id and type of the starts passed to onConnect, in call order.
  std::vector<std::pair<std::string, ConnectionType>> connects_;
};

}  // namespace
}  // namespace viewer
