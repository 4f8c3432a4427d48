/*
 * Checks the cell functions against tables of hosts, roles and pointer states, and checks that the
 * icons are really drawn. Two helpers build the input: a host with the id "me" is this computer,
 * because the preferences carry "me" as their own id unless a test says otherwise. Each table row
 * holds its input next to the expected flags, and the row's name is printed when a check fails. No
 * window is needed for the tables, since the functions return plain values, but the icon test uses
 * Qt pixmaps.
 */
#include "viewer/hostlist/HLVHostCells.h"

#include <gtest/gtest.h>

#include "viewer/hostlist/HLVHostListFilter.h"

namespace viewer::hostlist {
namespace {

// An empty id stands for a record without machine_id. The default os is one the code does not
// treat as Linux; tests that need Linux pass "6".
HLVHost host(std::optional<std::string> id, const char* status, const char* os = "2") {
  HLVHost h;
  h.machine_id = std::move(id);
  h.host_name = "Box";
  h.host_status = status;
  h.host_os = os;
  return h;
}

// An empty role leaves userType unset, which is different from any role name.
CellPrefs prefs(std::optional<std::string> role, std::optional<std::string> self = "me") {
  CellPrefs p;
  p.userType = std::move(role);
  p.uniqueId = std::move(self);
  return p;
}

TEST(HLVHostCells, NameCell) {
  struct Case {
    const char* name;
    HLVHost h;
    CellPrefs p;
    bool label, grey, animate, marks;
  };
  // Label, grey, animate and marks follow the status and, for two of them, the id. Offline hides
  // the label even on this computer, and in session animates the icon of any computer but marks
  // the status item just for this one. Status "9" shows that an unknown value sets nothing.
  const std::vector<Case> cases = {
      {"this computer online", host("me", "1"), prefs("User"), true, false, false, false},
      {"this computer offline", host("me", "0"), prefs("User"), false, true, false, false},
      {"this computer in session", host("me", "2"), prefs("User"), true, false, true, true},
      {"another in session", host("x", "2"), prefs("User"), false, false, true, false},
      {"no preferences: only a computer without id is this one", host(std::nullopt, "1"),
       CellPrefs{}, true, false, false, false},
      {"unknown status", host("x", "9"), prefs("User"), false, false, false, false},
  };
  for (const auto& c : cases) {
    const auto cell = nameCell(c.h, c.p);
    EXPECT_EQ(cell.name, "Box") << c.name;
    EXPECT_EQ(cell.thisComputerLabel, c.label) << c.name;
    EXPECT_EQ(cell.greyName, c.grey) << c.name;
    EXPECT_EQ(cell.animateIcon, c.animate) << c.name;
    EXPECT_EQ(cell.marksStatusItemInSession, c.marks) << c.name;
  }
  // Status "0" and os "6" together choose the icon name, in the system_state form that
  // hostIconImage splits again.
  EXPECT_EQ(nameCell(host("x", "0", "6"), prefs("User")).icon, "linux_offline");
}

TEST(HLVHostCells, GroupCount) {
  HLVHostGroup g;
  g.team_name = "Team";
  // Three hosts, none of them "me", so the plain count is expected first. Putting "me" online in
  // the second place then brings in the note.
  g.hosts = std::vector<HLVHost>{host("a", "1"), host("b", "0"), host("c", "2")};
  const std::string you = " - you are in this group";
  EXPECT_EQ(groupCell(g, prefs("Admin Sub User"), "Recent", you).count, "(3)");
  (*g.hosts)[1] = host("me", "1");
  // The note follows the number with no bracket added, hence "(3" and not "(3)" in front of it.
  EXPECT_EQ(groupCell(g, prefs("Admin Sub User"), "Recent", you).count, "(3" + you);
  // The group still contains this computer. For the role "User", and below for the recently
  // accessed group, the note is left out all the same.
  EXPECT_EQ(groupCell(g, prefs("User"), "Recent", you).count, "(3)");
  g.team_name = "Recent";
  EXPECT_EQ(groupCell(g, prefs("Admin Sub User"), "Recent", you).count, "(3)");
  // An empty list and no list at all are separate states of the optional, and both must read
  // "(0)".
  g.hosts = std::vector<HLVHost>{};
  EXPECT_EQ(groupCell(g, prefs("User"), "Recent", you).count, "(0)");
  g.hosts.reset();
  EXPECT_EQ(groupCell(g, prefs("User"), "Recent", you).count, "(0)");
}

TEST(HLVHostCells, OperationCellVisibility) {
  struct Case {
    const char* name;
    HLVHost h;
    CellPrefs p;
    bool hovered;
    OperationCell expected;  // buttonsView, connect, ft, endSession, label, spinning, key
  };
  // This host is online and will be tested under the pointer, so the case shows that a connection
  // being started takes precedence over hovering.
  auto busy = host("x", "1");
  busy.connectionInProgressType = ConnectionType::remoteAccess;
  auto keyed = host("x", "1");
  keyed.flag1 = "1";
  // The transfer right is compared with the text "1". Plain prefs("Sub User") leaves it unset,
  // which counts as not allowed.
  auto subFt = prefs("Sub User");
  subFt.isFTAllowed = "1";
  // Unlike a connection being started, a pending action shows no label or spinner. It just keeps
  // the pointer from bringing up the buttons.
  auto actionPending = host("x", "1");
  actionPending.isActionInProgress = true;
  // An empty {} expects every flag false. The other lists follow the order in which OperationCell
  // declares its fields, so adding or moving a field there silently changes what these values
  // mean.
  const std::vector<Case> cases = {
      {"online, no pointer", host("x", "1"), prefs("User"), false, {}},
      {"online under the pointer",
       host("x", "1"),
       prefs("User"),
       true,
       {true, true, true, false, false, false, false}},
      {"online Linux under the pointer",
       host("x", "1", "6"),
       prefs("Super Admin"),
       true,
       {true, true, false, false, false, false, false}},
      {"sub-user without transfer right",
       host("x", "1"),
       prefs("Sub User"),
       true,
       {true, true, false, false, false, false, false}},
      {"sub-user with transfer right",
       host("x", "1"),
       subFt,
       true,
       {true, true, true, false, false, false, false}},
      {"key icon under the pointer",
       keyed,
       prefs("Super Admin"),
       true,
       {true, true, true, false, false, false, true}},
      {"no key icon for the role User",
       keyed,
       prefs("User"),
       true,
       {true, true, true, false, false, false, false}},
      {"this computer online never shows buttons", host("me", "1"), prefs("Super Admin"), true, {}},
      {"another in session shows end session",
       host("x", "2"),
       prefs("User"),
       false,
       {true, false, false, true, false, false, false}},
      {"in session for a sub-user: no button",
       host("x", "2"),
       prefs("Sub User"),
       false,
       {true, false, false, false, false, false, false}},
      {"this computer in session", host("me", "2"), prefs("User"), false, {}},
      {"offline", host("x", "0"), prefs("User"), true, {}},
      {"in progress: Connecting..., hover changes nothing",
       busy,
       prefs("User"),
       true,
       {false, false, false, false, true, true, false}},
      {"a pending command: hover changes nothing", actionPending, prefs("User"), true, {}},
  };
  // Compared field by field, so a failure names both the flag and the case.
  for (const auto& c : cases) {
    const auto got = operationCell(c.h, c.p, c.hovered);
    EXPECT_EQ(got.buttonsView, c.expected.buttonsView) << c.name;
    EXPECT_EQ(got.connectButton, c.expected.connectButton) << c.name;
    EXPECT_EQ(got.ftButton, c.expected.ftButton) << c.name;
    EXPECT_EQ(got.endSessionButton, c.expected.endSessionButton) << c.name;
    EXPECT_EQ(got.connectingLabel, c.expected.connectingLabel) << c.name;
    EXPECT_EQ(got.spinning, c.expected.spinning) << c.name;
    EXPECT_EQ(got.personalKeyImage, c.expected.personalKeyImage) << c.name;
  }
}

TEST(HLVHostCells, StatusCellVisibility) {
  auto busy = host("x", "1");
  busy.connectionInProgressType = ConnectionType::fileTransfer;
  // Used beside plain prefs("Super Admin"), where no key is set. Both expect the key button, which
  // shows that isPersonalKeySet does not affect it.
  auto keySet = prefs("Super Admin");
  keySet.isPersonalKeySet = true;
  // A null pointer leaves wol unset, while "" sets it to an empty text. The two take different
  // paths in the code, so both have a case.
  auto wol = [](const char* w) {
    auto h = host("x", "0");
    if (w)
      h.wol = w;
    return h;
  };
  struct Case {
    const char* name;
    HLVHost h;
    CellPrefs p;
    bool hovered, menu;
    bool more;
    const char* image;
    bool key, wake;
  };
  // Online and this computer, so the pending action is the one thing that can hide the key button
  // in its case.
  auto selfPending = host("me", "1");
  selfPending.isActionInProgress = true;
  // The image is checked even where the button is hidden, since it is set either way. The cases
  // for this computer differ in role and status to show that the key button needs "Super Admin" or
  // "User" and no session. The offline ones show that the wake button needs a wol starting with 1
  // or 2 and a role other than "Sub User".
  const std::vector<Case> cases = {
      {"in progress: close shown", busy, prefs("User"), false, false, true, "close", false, false},
      {"idle, no pointer", host("x", "1"), prefs("User"), false, true, false, "computer_dropdown",
       false, false},
      {"idle under the pointer with a menu", host("x", "1"), prefs("User"), true, true, true,
       "computer_dropdown", false, false},
      {"idle under the pointer, empty menu", host("x", "1"), prefs("User"), true, false, false,
       "computer_dropdown", false, false},
      {"this computer online, key set, Super Admin", host("me", "1"), keySet, false, false, false,
       "computer_dropdown", true, false},
      {"this computer in session", host("me", "2"), keySet, false, false, false,
       "computer_dropdown", false, false},
      {"this computer, key being changed", selfPending, keySet, false, false, false,
       "computer_dropdown", false, false},
      // The window picks its mode: the button does not wait for a key to be set.
      {"this computer, role User", host("me", "1"), prefs("User"), false, false, false,
       "computer_dropdown", true, false},
      {"this computer, Super Admin, no key yet", host("me", "1"), prefs("Super Admin"), false,
       false, false, "computer_dropdown", true, false},
      {"this computer, Admin Sub User", host("me", "1"), prefs("Admin Sub User"), false, false,
       false, "computer_dropdown", false, false},
      {"this computer, Sub User", host("me", "1"), prefs("Sub User"), false, false, false,
       "computer_dropdown", false, false},
      {"another computer, Super Admin", host("x", "1"), keySet, false, false, false,
       "computer_dropdown", false, false},
      {"offline, wol 1", wol("1|aa:bb|x"), prefs("Super Admin"), false, false, false,
       "computer_dropdown", false, true},
      {"offline, wol 2", wol("2|aa"), prefs("User"), false, false, false, "computer_dropdown",
       false, true},
      {"offline, wol 0", wol("0|aa"), prefs("Super Admin"), false, false, false,
       "computer_dropdown", false, false},
      {"offline, wol empty", wol(""), prefs("Super Admin"), false, false, false,
       "computer_dropdown", false, false},
      {"offline, no wol", wol(nullptr), prefs("Super Admin"), false, false, false,
       "computer_dropdown", false, false},
      {"offline, wol 1, sub-user", wol("1|aa"), prefs("Sub User"), false, false, false,
       "computer_dropdown", false, false},
  };
  for (const auto& c : cases) {
    const auto got = statusCell(c.h, c.p, c.hovered, c.menu);
    EXPECT_EQ(got.moreButton, c.more) << c.name;
    EXPECT_EQ(got.moreImage, c.image) << c.name;
    EXPECT_EQ(got.personalKeyButton, c.key) << c.name;
    EXPECT_EQ(got.wakeOnLANButton, c.wake) << c.name;
    // Holds for every case, so it is not a column of the table.
    EXPECT_FALSE(got.disableButton) << c.name;
  }
}

// Goes through three systems and three states, which covers each shape and each colour branch of
// the drawing code. Qt needs a running GUI application object before a pixmap can be made.
TEST(HLVHostCells, NineIconsAreDrawn) {
  for (const char* os : {"win", "mac", "linux"})
    for (const char* state : {"offline", "online", "insession"}) {
      // Builds the same name form that the drawing code takes apart, for example "mac_insession".
      const std::string name = std::string(os) + "_" + state;
      const QImage image = hostIconImage(name).pixmap(32, 32).toImage();
      // An assertion, because reading a pixel of a null image below would tell nothing about the
      // drawing.
      ASSERT_FALSE(image.isNull()) << name;
      EXPECT_NE(image.pixelColor(26, 26).alpha(), 0) << name;  // the presence dot
    }
  // Each presence has its own colour.
  EXPECT_NE(hostIconImage("mac_offline").pixmap(32, 32).toImage().pixelColor(26, 26),
            hostIconImage("mac_online").pixmap(32, 32).toImage().pixelColor(26, 26));
}

}  // namespace
}  // namespace viewer::hostlist
