// The row-progress-and-connect flow: starts under way, the session program's stop
// reports, removals, Close on a busy row, double clicks and this computer's removal.
#include "viewer/hostlist/HostListPaneTestSupport.h"

namespace viewer {
namespace {

TEST_F(PaneTest, BusyRowSurvivesADirectoryPush) {
  expandAll();
  pane_->connectRow(rowOf("c"), ConnectionType::remoteAccess);
  settle();
  ASSERT_EQ(connects_.size(), 1u);
  EXPECT_EQ(connects_[0].first, "c");
  // A second start of the same computer is refused while the first is under way.
  pane_->connectRow(rowOf("c"), ConnectionType::fileTransfer);
  EXPECT_EQ(connects_.size(), 1u);

  // The broker pushes a fresh list: new records that know nothing of the start.
  dir_.set({{"1", {host("a", "Alpha", "1", "1"), host("b", "Beta", "0", "1")}},
            {"2",
             {host("c", "Gamma", "1", "2"), host("d", "Delta", "2", "2"),
              host("e", "Epsilon", "1", "2")}}});
  directoryUpdate();
  ASSERT_NE(shown("c"), nullptr);
  EXPECT_EQ(shown("c")->connectionInProgressType, ConnectionType::remoteAccess);
  for (const auto& h : pane_->filteredAllComputers())
    EXPECT_EQ(h.connectionInProgressType,
              h.machine_id == "c" ? ConnectionType::remoteAccess : ConnectionType::notInProgress);
  auto* op = cellWidget("c", 1);
  ASSERT_NE(op, nullptr);
  auto* label = op->findChild<QLabel*>("connectingLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Connecting...");
  auto* more = cellWidget("c", 2)->findChild<QPushButton*>("moreButton");
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->property("image").toString(), "close");

  // Every filter run keeps it too.
  search_ = "gam";
  pane_->searchDidEnter();
  settle();
  EXPECT_EQ(shown("c")->connectionInProgressType, ConnectionType::remoteAccess);
}

TEST_F(PaneTest, StopProgressRules) {
  expandAll();
  pane_->connectRow(rowOf("c"), ConnectionType::remoteAccess);
  settle();
  struct Step {
    const char* what;
    PropertyList info;
    bool stillBusy;
  };
  const std::vector<Step> steps = {
      {"one-time access type", stopInfo("Gamma", "1"), true},
      {"no session type", stopInfo("Gamma", std::nullopt), true},
      {"a type of the wrong kind",
       [] {
         auto i = stopInfo("Gamma", std::nullopt);
         i.set("sessionType", 2);
         return i;
       }(),
       true},
      {"a computer the pane does not list", stopInfo("Nobody", "2"), true},
      {"no host name at all", stopInfo(std::nullopt, "2"), true},
      {"an idle computer", stopInfo("Alpha", "2"), true},
      {"the busy computer", stopInfo("Gamma", "2"), false},
  };
  for (const auto& s : steps) {
    postDistributed(N::stopProgress, s.info);
    ASSERT_NE(shown("c"), nullptr) << s.what;
    EXPECT_EQ(shown("c")->connectionInProgressType != ConnectionType::notInProgress, s.stillBusy)
        << s.what;
  }
  // Nothing ever went to the directory: neither the stale list nor a removal.
  EXPECT_TRUE(processed_.empty());
  // The Ordane edition's name stops a row the same way.
  pane_->connectRow(rowOf("a"), ConnectionType::fileTransfer);
  settle();
  postDistributed(N::stopProgressViewer, stopInfo("Alpha", "2"));
  EXPECT_EQ(shown("a")->connectionInProgressType, ConnectionType::notInProgress);
  EXPECT_TRUE(pane_->busyHosts().empty());
}

TEST_F(PaneTest, ComputersNamedAlikeAreStoppedAndAbortedByTheirMachineId) {
  dir_.set({{"1", {host("t1", "Twin", "1", "1"), host("t2", "Twin", "1", "1")}}});
  directoryUpdate();
  expandAll();
  const auto busy = [this](const char* id) {
    return shown(id)->connectionInProgressType != ConnectionType::notInProgress;
  };
  const auto stop = [](const char* id) {
    PropertyList info = stopInfo("Twin", "2");
    info.set("machine_id", std::string(id));
    return info;
  };
  // Only the second is starting: its report must reach its row, not drop the first one's.
  pane_->connectRow(rowOf("t2"), ConnectionType::remoteAccess);
  settle();
  postDistributed(N::stopProgress, stop("t2"));
  EXPECT_FALSE(busy("t2"));
  EXPECT_FALSE(busy("t1"));
  EXPECT_TRUE(processed_.empty());
  // Both start; each report stops its own row, and an unknown id stops none.
  pane_->connectRow(rowOf("t1"), ConnectionType::remoteAccess);
  pane_->connectRow(rowOf("t2"), ConnectionType::remoteAccess);
  settle();
  postDistributed(N::stopProgress, stop("elsewhere"));
  EXPECT_TRUE(busy("t1"));
  EXPECT_TRUE(busy("t2"));
  postDistributed(N::stopProgressViewer, stop("t2"));
  EXPECT_TRUE(busy("t1"));
  EXPECT_FALSE(busy("t2"));
  // The first one's close button names its own machine id for the session program.
  pane_->connectRow(rowOf("t2"), ConnectionType::remoteAccess);
  settle();
  ASSERT_NO_FATAL_FAILURE(closeBusyRowExpectingAbort("t1", "Twin"));
  EXPECT_FALSE(busy("t1"));
  EXPECT_TRUE(busy("t2"));
  EXPECT_TRUE(processed_.empty());
}

TEST_F(PaneTest, RemoveHostDropsAnIdleComputerAndOnlyResetsABusyOne) {
  pane_->removeHost(std::string("Beta"));
  ASSERT_EQ(processed_.size(), 1u);
  std::vector<std::string> names;
  for (const auto& h : processed_[0])
    names.push_back(*h.host_name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Gamma", "Delta"}));
  pane_->removeHost(std::string("Unknown"));
  EXPECT_EQ(processed_.size(), 1u);

  pane_->connectRow(rowOf("a"), ConnectionType::remoteAccess);
  settle();
  pane_->removeHost(std::string("Alpha"));
  settle();
  EXPECT_EQ(processed_.size(), 1u);
  EXPECT_EQ(shown("a")->connectionInProgressType, ConnectionType::notInProgress);
}

TEST_F(PaneTest, RemoveHostFromAnotherThreadRunsOnTheMainQueue) {
  std::thread([&] { pane_->removeHost(std::string("Beta")); }).join();
  EXPECT_TRUE(processed_.empty());
  settle();
  EXPECT_EQ(processed_.size(), 1u);
}

TEST_F(PaneTest, CloseOnABusyRowAbortsTheStart) {
  dir_.computers[0].host_name = dir_.groups[0].hosts->at(0).host_name = "  Alpha \n";
  directoryUpdate();
  pane_->connectRow(rowOf("a"), ConnectionType::remoteAccess);
  settle();
  ASSERT_NO_FATAL_FAILURE(closeBusyRowExpectingAbort("a", "Alpha"));
  EXPECT_EQ(shown("a")->connectionInProgressType, ConnectionType::notInProgress);
}

TEST_F(PaneTest, DoubleClickTogglesAGroupAndConnectsAComputer) {
  pane_->doubleClickRow(1);  // Alpha
  ASSERT_EQ(connects_.size(), 1u);
  pane_->doubleClickRow(0);  // group 1 closes
  settle();
  EXPECT_FALSE(pane_->filteredGroups()[0].isExpanded);
}

TEST_F(PaneTest, DoubleClickStartsNothingOnOtherComputers) {
  auto self = host("self", "This one", "1", "1");
  auto noId = host("x", "No id", "1", "1");
  noId.machine_id.reset();
  auto acting = host("e", "Acting", "1", "1");
  acting.isActionInProgress = true;
  dir_.set({{"1",
             {host("a", "Alpha", "1", "1"), host("b", "Beta", "0", "1"),
              host("d", "Delta", "2", "1"), self, noId, acting}}});
  directoryUpdate();
  for (const char* id : {"b", "d", "self", "e"})
    pane_->doubleClickRow(rowOf(id));
  settle();
  EXPECT_TRUE(connects_.empty());
  EXPECT_TRUE(pane_->busyHosts().empty());
  // Without a machine id and without a uniqueId the two count as equal.
  prefs_.uniqueId.reset();
  ASSERT_EQ(pane_->hostAtRow(5)->host_name, "No id");
  pane_->doubleClickRow(5);
  EXPECT_TRUE(connects_.empty());
  pane_->doubleClickRow(rowOf("a"));
  ASSERT_EQ(connects_.size(), 1u);
  // Busy now: a second double click does nothing.
  pane_->doubleClickRow(rowOf("a"));
  EXPECT_EQ(connects_.size(), 1u);
}

TEST_F(PaneTest, OnlyThisComputersRemovalSwitchesItsAccessOff) {
  struct Case {
    const char* name;
    std::optional<std::string> machineId;
    bool configured;
    bool readable;
    bool disables;
  };
  const std::vector<Case> cases = {
      {"this computer, set up as host", std::string("self"), true, true, true},
      {"another computer", std::string("other"), true, true, false},
      {"no machine id", std::nullopt, true, true, false},
      {"not set up as host", std::string("self"), false, true, false},
      {"preferences unreadable", std::string("self"), true, false, false},
  };
  for (const auto& c : cases) {
    HLVHostListViewController pane;
    UserPreferences prefs = prefs_;
    prefs.ConfiguredState = c.configured;
    pane.hooks.preferences = [&] {
      return c.readable ? std::optional<UserPreferences>(prefs) : std::nullopt;
    };
    int disabled = 0;
    pane.rows().hooks.disableAccessAfterRemoval = [&] { ++disabled; };
    pane.removeHost(c.machineId, HLVHostListViewController::ByMachineId{});
    EXPECT_EQ(disabled, c.disables ? 1 : 0) << c.name;
    EXPECT_EQ(pane.isHostRemoved(), c.disables) << c.name;
  }
}

}  // namespace
}  // namespace viewer
