// The drag-and-move flow: who may drag, where a drop goes, the move and its outcome.
#include "viewer/hostlist/HostListPaneTestSupport.h"

namespace viewer {
namespace {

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

}  // namespace
}  // namespace viewer
