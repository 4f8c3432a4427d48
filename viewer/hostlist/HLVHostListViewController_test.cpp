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

HLVHost host(const char* id, const char* name, const char* status, const char* group) {
  HLVHost h;
  h.machine_id = id;
  h.host_name = name;
  h.host_status = status;
  h.group_info = group;
  h.host_os = "2";
  return h;
}

struct Directory {
  std::vector<HLVHostGroup> groups;
  std::vector<HLVHost> computers;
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
  void SetUp() override {
    platform::dispatch::MainQueue::setShared(queue_);
    platform::notify::DistributedCenter::setShared(center_);
    platform::system::SleepWatcher::setShared(sleep_);
    HLVShellServices::setShared(shell_);
    setLocalizationTableForTests(
        std::map<std::string, std::string>{{"NO_SEARCH_RESULTS", "no-search"},
                                           {"NO_COMPUTERS_ADDED_YET", "none-yet"},
                                           {"NO_COMPUTERS", "none"},
                                           {"RECENTLY_ACCESSED", "Recent"},
                                           {"ERROR_TRYAGAIN", "try-again"},
                                           {"PWD_CHANGED_LOGIN_WITH_NEW_PWD_MSG", "pwd-changed"}});
    pane_ = std::make_unique<HLVHostListViewController>();
    prefs_.UserType = "Super Admin";
    prefs_.uniqueId = "self";
    prefs_.viewerToken = "tok";
    pane_->hooks.preferences = [this] { return std::optional<UserPreferences>(prefs_); };
    pane_->list().hooks.groupsProvider = [this] { return dir_.groups; };
    pane_->list().hooks.computersProvider = [this] { return dir_.computers; };
    pane_->rows().hooks.processHostList = [this](std::vector<HLVHost> list) { processed_.push_back(list); };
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
  static PropertyList stopInfo(std::optional<std::string> name, std::optional<std::string> type) {
    PropertyList info = PropertyList::dict();
    if (name)
      info.set("hostName", *name);
    if (type)
      info.set("sessionType", *type);
    return info;
  }
  int rowOf(const char* machineId) {
    for (int row = 0; row < 64; ++row)
      if (const auto* h = pane_->hostAtRow(row); h && h->machine_id == machineId)
        return row;
    return -1;
  }
  const HLVHost* shown(const char* machineId) {
    for (const auto& g : pane_->filteredGroups())
      if (g.hosts)
        for (const auto& h : *g.hosts)
          if (h.machine_id == machineId)
            return &h;
    return nullptr;
  }
  QWidget* cellWidget(const char* machineId, int column) {
    const auto item = pane_->itemAtRow(rowOf(machineId));
    auto* model = pane_->outlineView->model();
    const QModelIndex parent = model->index(item.group, 0);
    return pane_->outlineView->indexWidget(model->index(item.host, column, parent));
  }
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
  std::vector<std::vector<HLVHost>> processed_;
  std::vector<std::pair<std::string, ConnectionType>> connects_;
};

TEST_F(PaneTest, FirstFillOpensTheFirstGroupOnly) {
  ASSERT_EQ(pane_->filteredGroups().size(), 2u);
  EXPECT_TRUE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_FALSE(pane_->filteredGroups()[1].isExpanded);
  EXPECT_EQ(rowOf("a"), 1);
  EXPECT_EQ(rowOf("c"), -1);  // collapsed: no row
  EXPECT_FALSE(pane_->outlineView->isHidden());
}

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
  center_->clear();
  auto* more = cellWidget("t1", 2)->findChild<QPushButton*>("moreButton");
  ASSERT_NE(more, nullptr);
  more->click();
  settle();
  const auto posted = center_->posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, "HalvaneConnectionAborted");
  EXPECT_EQ(posted[0].userInfo.get("hostName"), PropertyList("Twin"));
  EXPECT_EQ(posted[0].userInfo.get("machine_id"), PropertyList("t1"));
  EXPECT_FALSE(busy("t1"));
  EXPECT_TRUE(busy("t2"));
  EXPECT_TRUE(processed_.empty());
}

// What a tool tip shows for its text: Qt takes anything that looks like markup as rich text.
QString shownToolTip(const QVariant& tip) {
  const QString text = tip.toString();
  if (!Qt::mightBeRichText(text))
    return text;
  QTextDocument doc;
  doc.setHtml(text);
  return doc.toPlainText();
}

TEST_F(PaneTest, ToolTipsShowComputerAndGroupNamesAsWritten) {
  const std::string markup = "<b>x</b><img src=\"file:///etc/passwd\">";
  dir_.set({{"1", {host("m1", markup.c_str(), "1", "1"), host("m2", "Tom & Jerry", "1", "1")}}});
  dir_.groups[0].team_name = "<i>Lab</i> &amp;";
  directoryUpdate();
  expandAll();
  QAbstractItemModel* model = pane_->outlineView->model();
  std::map<QString, QString> tips;
  for (int g = 0; g < model->rowCount(); ++g) {
    const QModelIndex group = model->index(g, 0);
    tips[group.data(Qt::DisplayRole).toString()] = shownToolTip(group.data(Qt::ToolTipRole));
    for (int r = 0; r < model->rowCount(group); ++r) {
      const QModelIndex row = model->index(r, 0, group);
      tips[row.data(Qt::DisplayRole).toString()] = shownToolTip(row.data(Qt::ToolTipRole));
    }
  }
  for (const QString& name : {QString::fromStdString(markup), QStringLiteral("Tom & Jerry"),
                              QStringLiteral("<i>Lab</i> &amp;")}) {
    ASSERT_EQ(tips.count(name), 1u) << name.toStdString();
    EXPECT_EQ(tips[name], name);
  }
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
  center_->clear();
  auto* more = cellWidget("a", 2)->findChild<QPushButton*>("moreButton");
  ASSERT_NE(more, nullptr);
  more->click();
  settle();
  const auto posted = center_->posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].name, "HalvaneConnectionAborted");
  EXPECT_EQ(posted[0].userInfo.get("hostName"), PropertyList("Alpha"));
  EXPECT_EQ(posted[0].userInfo.get("machine_id"), PropertyList("a"));
  EXPECT_EQ(shown("a")->connectionInProgressType, ConnectionType::notInProgress);
}

// A secondary click asks for the menu of the row under the pointer, also below the header.
TEST_F(PaneTest, SecondaryClickAsksForTheMenuOfTheRowUnderThePointer) {
  std::vector<int> asked;
  pane_->rows().hooks.onContextMenu = [&](int row, const QPoint&) { asked.push_back(row); };
  pane_->resize(800, 400);
  pane_->show();
  settle();
  for (const char* id : {"a", "b"}) {
    const int row = rowOf(id);
    const auto item = pane_->itemAtRow(row);
    auto* model = pane_->outlineView->model();
    const QRect r = pane_->outlineView->visualRect(
        model->index(item.host, 0, model->index(item.group, 0)));
    QContextMenuEvent event(QContextMenuEvent::Mouse, r.center(),
                            pane_->outlineView->viewport()->mapToGlobal(r.center()));
    QApplication::sendEvent(pane_->outlineView->viewport(), &event);
    ASSERT_FALSE(asked.empty()) << id;
    EXPECT_EQ(asked.back(), row) << id;
  }
}

// The pointing hand shows over a group row's disclosure arrow, and only there.
TEST_F(PaneTest, AGroupsDisclosureArrowShowsThePointingHand) {
  pane_->resize(800, 400);
  pane_->show();
  settle();
  auto* outline = pane_->outlineView;
  QWidget* viewport = outline->viewport();
  auto* model = outline->model();
  const QRect group = outline->visualRect(model->index(0, 0));
  const QPoint arrow(group.left() - outline->indentation() / 2, group.center().y());
  const auto move = [&](const QPoint& at) {
    QMouseEvent event(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
  };
  move(arrow);
  EXPECT_EQ(viewport->cursor().shape(), Qt::PointingHandCursor);
  const auto item = pane_->itemAtRow(rowOf("a"));
  const QRect host = outline->visualRect(model->index(item.host, 0, model->index(item.group, 0)));
  move(host.center());
  EXPECT_NE(viewport->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(PaneTest, SelectionOnlyForAdminRoles) {
  struct Case {
    std::optional<std::string> role;
    bool selectable;
  };
  for (const auto& c : std::vector<Case>{{"Super Admin", true},
                                         {"Admin Sub User", true},
                                         {"User", false},
                                         {"Sub User", false},
                                         {std::nullopt, false}}) {
    prefs_.UserType = c.role;
    pane_->selectRows({0, rowOf("a"), rowOf("b")});
    EXPECT_EQ(shown("a")->isSelected, c.selectable) << c.role.value_or("none");
    EXPECT_EQ(shown("b")->isSelected, c.selectable) << c.role.value_or("none");
    EXPECT_FALSE(pane_->filteredGroups()[0].isSelected);
  }
}

TEST_F(PaneTest, SelectionSurvivesAnUpdateButNotTyping) {
  pane_->selectRows({rowOf("a"), rowOf("b")});
  directoryUpdate();
  EXPECT_TRUE(shown("a")->isSelected);
  EXPECT_TRUE(shown("b")->isSelected);
  EXPECT_EQ(pane_->outlineView->selectionModel()->selectedRows().size(), 2);
  search_ = "a";
  pane_->searchDidEnter();
  settle();
  EXPECT_FALSE(shown("a")->isSelected);
}

TEST_F(PaneTest, ColumnSortSurvivesTheRefilter) {
  expandAll();
  // A click on the name column's header, descending.
  pane_->outlineView->header()->setSortIndicator(0, Qt::DescendingOrder);
  settle();
  EXPECT_EQ(pane_->filteredGroups()[0].hosts->at(0).host_name, "Beta");
  directoryUpdate();
  EXPECT_EQ(pane_->filteredGroups()[0].hosts->at(0).host_name, "Beta");
  EXPECT_EQ(pane_->filteredGroups()[1].hosts->at(0).host_name, "Gamma");
}

TEST_F(PaneTest, EmptyStates) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::vector<HLVHost>>> directory;
    const char* view;
    std::string search;
    std::optional<std::string> role;
    const char* noComputersField;  // nullptr: hidden
    const char* searchResultField;
  };
  const std::vector<Case> cases = {
      {"empty directory, User", {}, "All Computers / Groups", "", "User", "none-yet", nullptr},
      {"empty directory, Super Admin",
       {{"1", {}}},
       "All Computers / Groups",
       "",
       "Super Admin",
       "none-yet",
       nullptr},
      {"empty directory, Sub User",
       {},
       "All Computers / Groups",
       "",
       "Sub User",
       nullptr,
       "none-yet"},
      {"search without result",
       {{"1", {host("a", "Alpha", "1", "1")}}},
       "All Computers / Groups",
       "zz",
       "User",
       nullptr,
       "no-search"},
      {"search without result, empty directory",
       {},
       "All Computers",
       "zz",
       "User",
       nullptr,
       "no-search"},
      {"status view matching nothing",
       {{"1", {host("a", "Alpha", "1", "1")}}},
       "Offline",
       "",
       "User",
       nullptr,
       "none"},
      {"status view, search matching nothing",
       {{"1", {host("a", "Alpha", "1", "1")}}},
       "Online",
       "zz",
       "User",
       nullptr,
       "none"},
  };
  for (const auto& c : cases) {
    dir_.set(c.directory);
    prefs_.UserType = c.role;
    search_ = c.search;
    directoryUpdate();
    pane_->viewTypeChanged(c.view);
    settle();
    EXPECT_TRUE(pane_->outlineView->isHidden()) << c.name;
    if (c.noComputersField) {
      EXPECT_FALSE(pane_->noComputersView->isHidden()) << c.name;
      EXPECT_FALSE(pane_->noComputersField->isHidden()) << c.name;
      EXPECT_EQ(pane_->noComputersField->text().toStdString(), c.noComputersField) << c.name;
      EXPECT_TRUE(pane_->searchResultField->isHidden()) << c.name;
    } else {
      EXPECT_TRUE(pane_->noComputersField->isHidden() || pane_->noComputersView->isHidden())
          << c.name;
      EXPECT_FALSE(pane_->searchResultField->isHidden()) << c.name;
      EXPECT_EQ(pane_->searchResultField->text().toStdString(), c.searchResultField) << c.name;
    }
  }
  dir_.set({{"1", {host("a", "Alpha", "1", "1")}}});
  search_.clear();
  pane_->viewTypeChanged("All Computers / Groups");
  directoryUpdate();
  EXPECT_FALSE(pane_->outlineView->isHidden());
  EXPECT_TRUE(pane_->searchResultField->isHidden());
  EXPECT_TRUE(pane_->noComputersView->isHidden());
}

TEST_F(PaneTest, ViewTypes) {
  pane_->viewTypeChanged("all computers");  // differs in case only
  EXPECT_EQ(pane_->viewType(), hostlist::ViewType::groups);
  pane_->viewTypeChanged("Offline");
  settle();
  EXPECT_EQ(pane_->viewType(), hostlist::ViewType::offlineComputers);
  ASSERT_EQ(pane_->filteredGroups().size(), 1u);
  EXPECT_TRUE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_EQ(rowOf("b"), 1);
  pane_->viewTypeChanged("All Computers / Groups");
  settle();
  ASSERT_EQ(pane_->filteredGroups().size(), 2u);
  EXPECT_TRUE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_FALSE(pane_->filteredGroups()[1].isExpanded);
}

TEST_F(PaneTest, ExpansionMirrorsIntoTheMasterOnlyWithoutSearch) {
  pane_->expandItem(1);
  settle();
  EXPECT_TRUE(pane_->completeGroupList()[1].isExpanded);
  search_ = "e";
  pane_->searchDidEnter();
  settle();
  pane_->expandItem(0);  // collapse while a search text is entered
  settle();
  EXPECT_FALSE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_TRUE(pane_->completeGroupList()[0].isExpanded);
}

TEST_F(PaneTest, HoverShowsButtonsOnlyOnAnIdleRow) {
  expandAll();
  pane_->highlight(rowOf("c"));
  auto* op = cellWidget("c", 1);
  ASSERT_NE(op, nullptr);
  EXPECT_NE(op->findChild<QPushButton*>("connectButton"), nullptr);
  pane_->unHighlight(rowOf("c"));
  EXPECT_EQ(cellWidget("c", 1), nullptr);
  // Delta is in session: its end-session button is painted without the pointer and real
  // under it.
  EXPECT_EQ(cellWidget("d", 1), nullptr);
  pane_->highlight(rowOf("d"));
  ASSERT_NE(cellWidget("d", 1), nullptr);
  EXPECT_NE(cellWidget("d", 1)->findChild<QPushButton*>("endSessionButton"), nullptr);
  pane_->unHighlight(rowOf("d"));
  // A busy row keeps its look through hover and leave.
  pane_->connectRow(rowOf("c"), ConnectionType::remoteAccess);
  settle();
  pane_->highlight(rowOf("c"));
  EXPECT_EQ(cellWidget("c", 1)->findChild<QPushButton*>("connectButton"), nullptr);
  pane_->unHighlight(rowOf("c"));
  EXPECT_NE(cellWidget("c", 1)->findChild<QLabel*>("connectingLabel"), nullptr);
  // The row's connect button starts a session.
  pane_->highlight(rowOf("a"));
  cellWidget("a", 1)->findChild<QPushButton*>("connectButton")->click();
  ASSERT_EQ(connects_.size(), 2u);
  EXPECT_EQ(connects_[1],
            (std::pair<std::string, ConnectionType>{"a", ConnectionType::remoteAccess}));
}

// A computer's name is drawn by its row's text field: grey while the computer is offline,
// in the label colour otherwise, and the whole name as a tool tip where the cell cuts it.
TEST_F(PaneTest, RowNamesAreTextFieldsInTheirColourWithTheWholeNameWhereCut) {
  const std::string longName = "Build machine " + std::string(60, 'W') + " end";
  dir_.set({{"1", {host("on", "Online box", "1", "1"), host("off", "Offline box", "0", "1"),
                   host("long", longName.c_str(), "1", "1")}}});
  directoryUpdate();
  expandAll();
  pane_->resize(900, 400);
  pane_->show();
  pane_->outlineView->header()->resizeSection(0, 260);
  QApplication::processEvents();
  QWidget* viewport = pane_->outlineView->viewport();
  const QImage image = viewport->grab().toImage();
  const auto nameRect = [&](const char* id) {
    const auto item = pane_->itemAtRow(rowOf(id));
    auto* model = pane_->outlineView->model();
    return pane_->outlineView->visualRect(model->index(item.host, 0, model->index(item.group, 0)));
  };
  // The darkest grey of the name's text (antialiasing draws lighter pixels around it).
  const auto darkest = [&](const QRect& r) {
    int least = 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left() + 30; x <= r.right(); ++x) {  // right of the icon
        const QColor c = image.pixelColor(x, y);
        least = std::min(least, (c.red() + c.green() + c.blue()) / 3);
      }
    return least;
  };
  EXPECT_NEAR(darkest(nameRect("off")), 119, 12);
  const QColor label = HLVColors::hlvLabelColor();
  EXPECT_NEAR(darkest(nameRect("on")), (label.red() + label.green() + label.blue()) / 3, 40);
  EXPECT_LT(darkest(nameRect("on")), 80);

  // Over the cut name its whole text shows; over a name that fits, only the row's own tip.
  const auto tipAt = [&](const char* id) {
    QToolTip::hideText();
    const QPoint at = nameRect(id).center();
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_TRUE(tipAt("long").contains(QString::fromStdString(longName)));
  EXPECT_EQ(shownToolTip(tipAt("on")), QStringLiteral("Online box"));
  QToolTip::hideText();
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

TEST_F(PaneTest, ObserversRegisteredOncePerSignIn) {
  int passwordChanges = 0;
  pane_->signIn.passwordChangedError = [&] { ++passwordChanges; };
  pane_->registerForNotifications();
  pane_->registerForNotifications();  // the main window's updates after sign-in
  postDistributed(N::passwordchangederror, {});
  EXPECT_EQ(passwordChanges, 1);

  pane_->removeObservers();  // log-out
  postDistributed(N::passwordchangederror, {});
  EXPECT_EQ(passwordChanges, 1);
  dir_.set({});
  platform::notify::LocalCenter::shared().post(N::hostListUpdate);
  settle();
  EXPECT_EQ(pane_->filteredAllComputers().size(), 4u);  // no refresh while signed out

  pane_->registerForNotifications();  // next sign-in
  postDistributed(N::passwordchangederror, {});
  EXPECT_EQ(passwordChanges, 2);
}

// The wake reaches the shell's sign-in duties once per wake, and only while signed in.
TEST_F(PaneTest, AWakeReachesTheSignInDutiesOnlyWhileSignedIn) {
  for (const bool registered : {true, false}) {
    int wakes = 0;
    pane_->signIn.receiveWakeNote = [&] { ++wakes; };
    pane_->registerForNotifications();
    pane_->registerForNotifications();  // still one wake observer
    if (!registered)
      pane_->removeObservers();  // signed out
    sleep_->postWillSleep();
    sleep_->postDidWake();
    EXPECT_EQ(wakes, registered ? 1 : 0);
    pane_->removeObservers();
    EXPECT_EQ(sleep_->observerCount(), 0u);
  }
}

TEST_F(PaneTest, ResetViewsEmptiesThePane) {
  pane_->connectRow(rowOf("a"), ConnectionType::remoteAccess);
  pane_->viewTypeChanged("Online");
  pane_->resetViews();
  settle();
  EXPECT_EQ(pane_->viewType(), hostlist::ViewType::groups);
  EXPECT_TRUE(pane_->filteredGroups().empty());
  EXPECT_TRUE(pane_->completeGroupList().empty());
  EXPECT_TRUE(pane_->busyHosts().empty());
}

}  // namespace
}  // namespace viewer

namespace viewer {
namespace {

TEST_F(PaneTest, ThisComputerInSessionMarksTheStatusItemOnce) {
  int marks = 0;
  pane_->list().hooks.markStatusItemInSession = [&] { ++marks; };
  dir_.set({{"1", {host("self", "Me", "2", "1"), host("x", "Other", "2", "1")}}});
  directoryUpdate();
  directoryUpdate();
  EXPECT_EQ(marks, 1);
  dir_.set({{"1", {host("self", "Me", "1", "1")}}});
  directoryUpdate();  // a later online status does not unmark it here
  EXPECT_EQ(marks, 1);
}

}  // namespace
}  // namespace viewer

namespace viewer {
namespace {

TEST_F(PaneTest, CollapseAllAndExpandAllTellTheGroupControl) {
  std::vector<int> control;
  pane_->list().hooks.changeGroupCollapseStatus = [&](int tag) { control.push_back(tag); };
  pane_->collapseOrExpandGroup(1);
  settle();
  EXPECT_TRUE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_TRUE(pane_->filteredGroups()[1].isExpanded);
  EXPECT_TRUE(pane_->completeGroupList()[1].isExpanded);
  pane_->expandItem(1);  // collapsing one group offers expand-all again
  settle();
  ASSERT_FALSE(control.empty());
  EXPECT_EQ(control.back(), 0);
  pane_->expandItem(1);  // the last collapsed group opened: collapse-all
  settle();
  EXPECT_EQ(control.back(), 1);
  pane_->collapseOrExpandGroup(0);
  settle();
  EXPECT_FALSE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_EQ(rowOf("a"), -1);
}

TEST_F(PaneTest, ThemeChangeRebuildsTheRows) {
  pane_->viewTypeChanged("Online");
  settle();
  int resets = 0;
  QObject::connect(pane_->outlineView->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  QEvent change(QEvent::ApplicationPaletteChange);
  QApplication::sendEvent(pane_.get(), &change);
  settle();
  EXPECT_EQ(resets, 1);
  postDistributed(N::themeChangeNotification, {});
  EXPECT_EQ(resets, 2);
  // The view and its expansion stay as they were.
  EXPECT_EQ(pane_->viewType(), hostlist::ViewType::onlineComputers);
  ASSERT_EQ(pane_->filteredGroups().size(), 2u);
  EXPECT_TRUE(pane_->filteredGroups()[0].isExpanded);
  EXPECT_TRUE(pane_->filteredGroups()[1].isExpanded);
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

// ---------------------------------------------------------------- moving to a group

// The toasts the pane shows now, as "E:" (error) or "I:" and the text.
std::vector<std::string> toasts(QWidget* pane) {
  std::vector<std::string> out;
  for (auto* t : pane->findChildren<HLVToastView*>())
    out.push_back((t->label()->palette().color(QPalette::WindowText) == QColor(Qt::red) ? "E:"
                                                                                       : "I:") +
                  t->label()->text().toStdString());
  return out;
}

std::unique_ptr<QMimeData> idsData(const char* text) {
  auto data = std::make_unique<QMimeData>();
  data->setData(HLVHostListViewController::kMachineIdsMimeType, QByteArray(text));
  return data;
}

struct MoveCall {
  std::string ids, names, to, from;
  HLVGroupsProtocol::SuccessHandler success;
  HLVGroupsProtocol::FailureHandler failure;
};

class DragTest : public PaneTest {
 protected:
  void SetUp() override {
    PaneTest::SetUp();
    pane_->dragMove().hooks.moveHosts = [this](const std::string& ids, const std::string& names,
                              const std::string& to, const std::string& from,
                              HLVGroupsProtocol::SuccessHandler ok,
                              HLVGroupsProtocol::FailureHandler fail) {
      moves_.push_back({ids, names, to, from, std::move(ok), std::move(fail)});
    };
    setLocalizationTableForTests(std::map<std::string, std::string>{
        {"COMPUTERS_MOVED", "Computers moved"}, {"RECENTLY_ACCESSED", "Recent"}});
    expandAll();
  }
  int groupRow(const char* teamId) {
    for (int row = 0; row < 64; ++row) {
      const auto item = pane_->itemAtRow(row);
      if (item.isGroup() && item.group >= 0 &&
          pane_->filteredGroups()[static_cast<std::size_t>(item.group)].team_id == teamId)
        return row;
    }
    return -1;
  }
  std::vector<MoveCall> moves_;
};

TEST_F(DragTest, OnlyAdministratorsDragAndOnlyComputers) {
  struct Case {
    const char* role;
    std::vector<const char*> rows;  // machine ids, "" for the first group's row
    const char* payload;            // nullptr: no drag
  };
  const std::vector<Case> cases = {
      {"Super Admin", {"a"}, "a"},
      {"Admin Sub User", {"a", "c"}, "a\nc"},
      {"Super Admin", {"", "a"}, "a"},  // the group row is not dragged along
      {"Super Admin", {""}, nullptr},   // a group alone: nothing
      {"User", {"a"}, nullptr},
      {"Sub User", {"a"}, nullptr},
  };
  for (const auto& c : cases) {
    prefs_.UserType = c.role;
    std::vector<int> rows;
    for (const char* id : c.rows)
      rows.push_back(*id ? rowOf(id) : groupRow("1"));
    std::unique_ptr<QMimeData> data(pane_->dragData(rows));
    if (!c.payload) {
      EXPECT_EQ(data, nullptr) << c.role;
      continue;
    }
    ASSERT_NE(data, nullptr) << c.role;
    EXPECT_EQ(data->data(HLVHostListViewController::kMachineIdsMimeType).toStdString(),
              c.payload);
    // Never plain text that another program could read or write as row numbers.
    EXPECT_FALSE(data->hasText());
  }
}

TEST_F(DragTest, DropTargetsAndRefusals) {
  // Epsilon has no group of its own (empty group_info) and sits in the default group.
  // Alpha was accessed lately: the copy in that group, listed first, says so.
  dir_.set({{"-2", {host("a", "Alpha", "1", "-2")}},
            {"1", {host("a", "Alpha", "1", "1"), host("b", "Beta", "0", "1")}},
            {"2", {host("c", "Gamma", "1", "2"), host("d", "Delta", "2", "2")}},
            {"-1", {host("e", "Epsilon", "1", "")}}});
  directoryUpdate();
  expandAll();
  struct Case {
    const char* name;
    const char* payload;
    bool own;
    std::function<int()> row;
    std::function<int()> target;  // -1: refused
  };
  const std::vector<Case> cases = {
      {"onto another group", "a", true, [&] { return groupRow("2"); },
       [&] { return groupRow("2"); }},
      {"onto a computer of another group: its group", "a", true, [&] { return rowOf("d"); },
       [&] { return groupRow("2"); }},
      {"onto its own group", "a", true, [&] { return groupRow("1"); }, [] { return -1; }},
      {"onto a computer of its own group", "a", true, [&] { return rowOf("b"); },
       [] { return -1; }},
      {"onto the recently accessed group", "c", true, [&] { return groupRow("-2"); },
       [] { return -1; }},
      {"mixed: one already there", "a\nc", true, [&] { return groupRow("2"); },
       [&] { return groupRow("2"); }},
      {"no group info onto the default group", "e", true, [&] { return groupRow("-1"); },
       [] { return -1; }},
      {"from another program", "a", false, [&] { return groupRow("2"); }, [] { return -1; }},
      {"no such computer", "zz", true, [&] { return groupRow("2"); }, [] { return -1; }},
      {"empty payload", "", true, [&] { return groupRow("2"); }, [] { return -1; }},
      {"between groups (no row)", "a", true, [] { return 999; }, [] { return -1; }},
  };
  for (const auto& c : cases) {
    auto data = idsData(c.payload);
    EXPECT_EQ(pane_->dropTarget(c.row(), data.get(), c.own), c.target()) << c.name;
    // Only the accepted target lights up.
    EXPECT_EQ(pane_->hoveredRow(), c.target() >= 0 ? c.target() : -1) << c.name;
    pane_->unHighlight(pane_->hoveredRow());
  }
  // Plain text (row numbers from anywhere) is not a payload.
  QMimeData text;
  text.setText("1");
  EXPECT_EQ(pane_->dropTarget(groupRow("2"), &text, true), -1);
  // Hovering changed no record.
  EXPECT_EQ(shown("e")->group_info, std::optional<std::string>(""));
  EXPECT_TRUE(moves_.empty());
  // A drop of the lately accessed computer on its own group asks for nothing.
  auto own = idsData("a");
  EXPECT_FALSE(pane_->acceptDrop(groupRow("1"), own.get(), true));
  EXPECT_TRUE(moves_.empty());
}

TEST_F(DragTest, ADropMovesAtOnceAndToastsTheOutcome) {
  auto data = idsData("a\nc");
  ASSERT_TRUE(pane_->acceptDrop(rowOf("d"), data.get(), true));
  ASSERT_EQ(moves_.size(), 1u);
  EXPECT_EQ(moves_[0].ids, "a,c");
  EXPECT_EQ(moves_[0].names, "Alpha,Gamma");
  EXPECT_EQ(moves_[0].to, "Group 2");
  EXPECT_EQ(moves_[0].from, "");
  // The records count as moved before the answer; the rows stay until the directory's
  // update.
  EXPECT_EQ(shown("a")->group_info, std::optional<std::string>("2"));
  EXPECT_GE(rowOf("a"), 0);
  moves_[0].success(std::nullopt);
  settle();
  EXPECT_EQ(toasts(pane_.get()), std::vector<std::string>{"I:Computers moved"});

  // A refused move puts the groups back and says why.
  auto again = idsData("b");
  ASSERT_TRUE(pane_->acceptDrop(groupRow("2"), again.get(), true));
  ASSERT_EQ(moves_.size(), 2u);
  EXPECT_EQ(shown("b")->group_info, std::optional<std::string>("2"));
  moves_[1].failure("Not allowed");
  settle();
  EXPECT_EQ(shown("b")->group_info, std::optional<std::string>("1"));
  EXPECT_EQ(toasts(pane_.get()).back(), "E:Not allowed");

  // A refused drop asks for nothing.
  auto own = idsData("c");
  EXPECT_FALSE(pane_->acceptDrop(groupRow("2"), own.get(), true));
  EXPECT_FALSE(pane_->acceptDrop(groupRow("1"), own.get(), false));
  EXPECT_EQ(moves_.size(), 2u);
}

TEST_F(DragTest, AnAnswerAfterThePaneWentDoesNothing) {
  auto data = idsData("a");
  ASSERT_TRUE(pane_->acceptDrop(groupRow("2"), data.get(), true));
  auto call = moves_.at(0);
  pane_.reset();
  call.success(std::nullopt);
  call.failure("late");
  settle();
}

// ---------------------------------------------------------------- personal key

class RecordingShell : public test::CountingShell {
 public:
  void showNotification(const std::string& title, const std::string& message,
                        bool shouldOverride) override {
    shown.push_back(title + "|" + message + "|" + (shouldOverride ? "forced" : "if enabled"));
  }
  std::vector<std::string> shown;
};

class PersonalKeyTest : public PaneTest {
 protected:
  void SetUp() override {
    PaneTest::SetUp();
    HLVShellServices::setShared(recorder_);
    prefs_.isPersonalKeySet = true;
    prefs_.hostKey = "new-key-1";
    prefs_.ProxyTopicHost = "abcdTOPIC";
    dir_.set({{"1", {host("self", "This one", "1", "1"), host("a", "Alpha", "1", "1")}}});
    directoryUpdate();
    // The key's route and window as the shell gives them.
    pane_->personalKeyFlow().hooks.sendPersonalKey = [this](const HLVHost& target,
                                    const std::optional<UserPreferences>& record) {
      hostcommands::sendPersonalKey(
          target, record, [this](const std::string& text) { socket_.push_back(text); },
          [this](const std::string& name, PropertyList info) {
            suite_.emplace_back(name, std::move(info));
          });
    };
    pane_->personalKeyFlow().hooks.makePersonalKeyWindow = [this](QWidget* parent) -> QWidget* {
      return makeChangePersonalKeyWindow(
          parent, [this] { pane_->broadCastSetPersonalKey(); },
          [this] { pane_->cancelSetPersonalKey(); });
    };
  }
  void TearDown() override {
    PaneTest::TearDown();
  }
  bool busy(const char* id) { return shown(id) && shown(id)->isActionInProgress; }
  // Types a key into the open window and presses its Set (or Change) button, as a user does.
  void pressSet(const std::string& key) {
    auto* window = pane_->personalKeyWindow();
    ASSERT_TRUE(window);
    for (const char* field : {"personalKeyTextField", "confirmPersonalKeyTextField"}) {
      auto* edit = window->findChild<QLineEdit*>(field);
      ASSERT_TRUE(edit) << field;
      edit->setText(QString::fromStdString(key));
    }
    QPushButton* set = nullptr;
    for (const char* name : {"setButton", "changeButton"}) {
      auto* b = window->findChild<QPushButton*>(name);
      if (b && b->isVisibleTo(window))
        set = b;
    }
    ASSERT_TRUE(set);
    set->click();
    EXPECT_FALSE(window->isVisible());
  }
  QPushButton* keyButton() {
    pane_->highlight(rowOf("self"));
    auto* cell = cellWidget("self", 2);
    return cell ? cell->findChild<QPushButton*>("personalKeyButton") : nullptr;
  }
  std::shared_ptr<RecordingShell> recorder_ = std::make_shared<RecordingShell>();
  std::vector<std::string> socket_;
  std::vector<std::pair<std::string, PropertyList>> suite_;
};

TEST_F(PersonalKeyTest, TheRowsKeyButtonOpensTheWindowAndItsCloseEndsTheChange) {
  auto* button = keyButton();
  ASSERT_NE(button, nullptr);
  button->click();
  settle();
  auto* window = pane_->personalKeyWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(busy("self"));
  // Directory updates wait while the key is being changed.
  dir_.set({{"1", {host("self", "This one", "1", "1")}}});
  directoryUpdate();
  EXPECT_GE(rowOf("a"), 0);
  // Closed without a change: nothing goes out, the row is free again.
  window->close();
  settle();
  EXPECT_FALSE(busy("self"));
  EXPECT_TRUE(socket_.empty());
  EXPECT_TRUE(suite_.empty());
  // The same window opens again.
  keyButton()->click();
  settle();
  EXPECT_EQ(pane_->personalKeyWindow(), window);
  EXPECT_TRUE(busy("self"));
  window->close();
  settle();
}

TEST_F(PersonalKeyTest, TheNewKeyGoesByTheRouteOrAsANotice) {
  struct Case {
    const char* name;
    const char* role;
    std::optional<std::string> hostKey;
    bool suite;               // this computer runs the host service
    const char* machineId;    // the computer whose key changed
    const char* socketText;   // nullptr: nothing on the socket
    bool selfKeySet;
    bool notice;
  };
  const std::vector<Case> cases = {
      {"socket", "Super Admin", std::string("new-key-1"), false, "self",
       R"({"message_details":{"hostdesc":"This one","pkeyset":"bmV3LWtleS0x","type":"personalkey"},)"
       R"("message_type":"MESSAGE_TO","to_machine_id":"self"})",
       false, false},
      {"key equal to the topic's tail goes empty", "Super Admin", std::string("TOPIC"), false,
       "self",
       R"({"message_details":{"hostdesc":"This one","pkeyset":"","type":"personalkey"},)"
       R"("message_type":"MESSAGE_TO","to_machine_id":"self"})",
       false, false},
      {"suite, this computer", "Super Admin", std::string("new-key-1"), true, "self", nullptr,
       true, false},
      {"suite, another computer", "Super Admin", std::string("new-key-1"), true, "a", nullptr,
       false, false},
      {"no key stored", "Super Admin", std::nullopt, false, "self", nullptr, false, false},
      {"a User account is told only", "User", std::string("new-key-1"), false, "self",
       nullptr, false, true},
  };
  for (const auto& c : cases) {
    socket_.clear();
    suite_.clear();
    recorder_->shown.clear();
    prefs_.UserType = c.role;
    prefs_.hostKey = c.hostKey;
    prefs_.isServiceEnabled = c.suite;
    pane_->personalKey(rowOf(c.machineId));
    settle();
    ASSERT_TRUE(busy(c.machineId)) << c.name;
    pressSet("new-key-1");
    settle();
    EXPECT_FALSE(busy(c.machineId)) << c.name;
    if (c.socketText) {
      ASSERT_EQ(socket_.size(), 1u) << c.name;
      EXPECT_EQ(nlohmann::json::parse(socket_[0]), nlohmann::json::parse(c.socketText)) << c.name;
    } else {
      EXPECT_TRUE(socket_.empty()) << c.name;
    }
    ASSERT_EQ(suite_.size(), c.selfKeySet ? 1u : 0u) << c.name;
    if (c.selfKeySet) {
      EXPECT_EQ(suite_[0].first, "SELFKEYSET");
      EXPECT_EQ(*suite_[0].second.find("pkeyset")->asString(), "bmV3LWtleS0x");
      EXPECT_EQ(*suite_[0].second.find("type")->asString(), "personalkey");
    }
    EXPECT_EQ(recorder_->shown.size(), c.notice ? 1u : 0u) << c.name;
    if (c.notice)
      EXPECT_EQ(recorder_->shown[0], "HALVANE|PERSONAL_KEY_CHANGED|if enabled");
  }
}

// The window acts on the computer it was opened for: the menu and a rename of another row
// meanwhile change neither where the key goes nor which row is freed.
TEST_F(PersonalKeyTest, TheKeyGoesToTheComputerTheWindowWasOpenedFor) {
  prefs_.UserType = "Super Admin";
  pane_->personalKey(rowOf("self"));
  settle();
  ASSERT_TRUE(busy("self"));
  pane_->moreAction(rowOf("a"));
  pane_->setActionInProgress(std::string("a"), true);
  pane_->setActionInProgress(std::string("a"), false);
  settle();
  ASSERT_TRUE(pane_->selectedHost());
  EXPECT_EQ(pane_->selectedHost()->machine_id, std::optional<std::string>("a"));
  EXPECT_TRUE(busy("self"));
  pane_->personalKeyWindow()->hide();
  pane_->broadCastSetPersonalKey();
  settle();
  ASSERT_EQ(socket_.size(), 1u);
  const auto sent = nlohmann::json::parse(socket_[0]);
  EXPECT_EQ(sent["to_machine_id"], "self");
  EXPECT_EQ(sent["message_details"]["hostdesc"], "This one");
  EXPECT_FALSE(busy("self"));
  EXPECT_FALSE(pane_->personalKeyTarget());
}

// Escape, the title-bar button and Cancel end the window alike: the row is free again, its
// key button is back and updates flow.
TEST_F(PersonalKeyTest, EscapeFreesTheRowLikeTheCloseBox) {
  prefs_.UserType = "User";
  for (const char* way : {"escape", "close", "cancel"}) {
    SCOPED_TRACE(way);
    auto* button = keyButton();
    ASSERT_NE(button, nullptr);
    button->click();
    settle();
    auto* window = qobject_cast<ChangePersonalKeyViewController*>(pane_->personalKeyWindow());
    ASSERT_TRUE(window && window->isVisible());
    ASSERT_TRUE(busy("self"));
    if (std::string(way) == "escape") {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(window, &escape);
    }
    else if (std::string(way) == "close")
      window->close();
    else
      window->cancelOrRemoveKeyAction();
    settle();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(busy("self"));
    EXPECT_NE(keyButton(), nullptr);
  }
  dir_.set({{"1", {host("self", "This one", "1", "1")}}});
  directoryUpdate();
  EXPECT_EQ(rowOf("a"), -1);
  EXPECT_TRUE(socket_.empty());
}

// A log-out ends the key window's flow: the window closes without acting, and the next
// account's list is not held by it.
TEST_F(PersonalKeyTest, AResetClosesTheWindowAndFreesTheList) {
  prefs_.UserType = "Super Admin";
  keyButton()->click();
  settle();
  QPointer<QWidget> window = pane_->personalKeyWindow();
  ASSERT_TRUE(window && window->isVisible());
  pane_->resetViews();
  settle();
  EXPECT_TRUE(!window || !window->isVisible());
  EXPECT_EQ(pane_->personalKeyWindow(), nullptr);
  EXPECT_FALSE(pane_->personalKeyTarget());
  dir_.set({{"2", {host("b", "Beta", "1", "2")}}});
  directoryUpdate();
  expandAll();
  EXPECT_GE(rowOf("b"), 0);
  EXPECT_EQ(rowOf("self"), -1);
  EXPECT_FALSE(pane_->updateWaiting());
  // The closed window's late answer sends nothing by the new account's route.
  pane_->broadCastSetPersonalKey();
  settle();
  EXPECT_TRUE(socket_.empty());
  EXPECT_TRUE(suite_.empty());
}

TEST_F(PersonalKeyTest, AWindowThatCannotOpenLeavesTheRowFree) {
  pane_->personalKeyFlow().hooks.makePersonalKeyWindow = [](QWidget*) -> ChangePersonalKeyViewController* {
    return nullptr;
  };
  pane_->personalKey(rowOf("self"));
  settle();
  EXPECT_EQ(pane_->personalKeyWindow(), nullptr);
  EXPECT_FALSE(busy("self"));
}

TEST_F(PaneTest, ACommandPendingMarksTheRowAndHoldsUpdatesUntilItEnds) {
  expandAll();
  pane_->setActionInProgress(std::string("c"), true);
  settle();
  EXPECT_TRUE(shown("c")->isActionInProgress);
  // A held row is not the menu's row.
  EXPECT_FALSE(pane_->selectedHost());
  // An idle online row shows its buttons under the pointer; a busy one does not.
  pane_->highlight(rowOf("c"));
  EXPECT_EQ(cellWidget("c", 1), nullptr);
  pane_->unHighlight(rowOf("c"));
  // The directory drops "c" while its row is held: the list stays as it is...
  dir_.set({{"1", {host("a", "Alpha", "1", "1")}}});
  directoryUpdate();
  EXPECT_GE(rowOf("c"), 0);
  EXPECT_TRUE(pane_->updateWaiting());
  // ...while any flow holds a row: two flows on "a" (a sheet and the key window) and one on
  // "c"; ending one of those on "a" frees neither.
  pane_->setActionInProgress(std::string("a"), true);
  pane_->setActionInProgress(std::string("a"), true);
  pane_->setActionInProgress(std::string("c"), false);
  pane_->setActionInProgress(std::string("a"), false);
  settle();
  EXPECT_FALSE(shown("c")->isActionInProgress);
  EXPECT_TRUE(shown("a")->isActionInProgress);
  EXPECT_GE(rowOf("c"), 0);
  // The last flow ends: the waiting update is applied with no further one.
  pane_->setActionInProgress(std::string("a"), false);
  settle();
  EXPECT_EQ(rowOf("c"), -1);
  EXPECT_FALSE(shown("a")->isActionInProgress);
  EXPECT_FALSE(pane_->updateWaiting());
}

// A rename sent while the row is held shows over the waiting update that still has the old
// name, and gives way once the directory has a name of its own for the computer.
TEST_F(PaneTest, ARenamesNewNameSurvivesTheWaitingUpdate) {
  expandAll();
  pane_->setActionInProgress(std::string("a"), true);
  // Another computer goes offline meanwhile; "a" still has its old name there.
  dir_.set({{"1", {host("a", "Alpha", "1", "1"), host("c", "Gamma", "0", "1")}}});
  directoryUpdate();
  pane_->renameHostLocally(std::string("a"), "Alpha Two");
  pane_->setActionInProgress(std::string("a"), false);
  settle();
  ASSERT_NE(shown("a"), nullptr);
  EXPECT_EQ(shown("a")->host_name, std::optional<std::string>("Alpha Two"));
  ASSERT_NE(shown("c"), nullptr);
  EXPECT_EQ(shown("c")->host_status, std::optional<std::string>("0"));
  // The broker's next update without the rename keeps the new name shown...
  directoryUpdate();
  EXPECT_EQ(shown("a")->host_name, std::optional<std::string>("Alpha Two"));
  // ...and once the directory names the computer otherwise, its name is shown.
  dir_.set({{"1", {host("a", "Alpha Three", "1", "1"), host("c", "Gamma", "0", "1")}}});
  directoryUpdate();
  EXPECT_EQ(shown("a")->host_name, std::optional<std::string>("Alpha Three"));
  dir_.set({{"1", {host("a", "Alpha", "1", "1"), host("c", "Gamma", "0", "1")}}});
  directoryUpdate();
  EXPECT_EQ(shown("a")->host_name, std::optional<std::string>("Alpha"));
}

}  // namespace
}  // namespace viewer
