#pragma once
// The host list's two context menus as plain lists of items: which items a computer or a
// group row offers for the signed-in account (its role, the computer's status and system,
// whether it is this computer, the remote-reboot right, the account's own groups, how many
// computers the menu is for), separators included. The pane turns a list into a QMenu.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/UserPreferences.h"
#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostdirectory/HLVHostGroup.h"

class QMenu;
class QWidget;

namespace viewer::hostcommands {

enum class HLVMenuItem {
  renameComputer,
  removeComputer,
  restart,
  restartInSafeMode,
  move,
  renameGroup,
  deleteGroup,
  createGroup,
  separator,
};
// The localisation key of an item's title (empty for the separator).
const char* titleKey(HLVMenuItem item);

// What the menus depend on, read from the preferences and the directory when a menu is built.
struct HLVMenuFacts {
  std::optional<std::string> role;      // UserType
  std::optional<std::string> uniqueId;  // this computer's machine id
  bool remoteRebootForbidden = false;
  // A group other than the default and the recently-accessed one exists.
  bool hasUserGroups = false;
};
HLVMenuFacts menuFacts(const std::optional<UserPreferences>& prefs,
                       const std::vector<HLVHostGroup>& groups);

std::vector<HLVMenuItem> computerMenu(const std::vector<HLVHost>& computers,
                                      const HLVMenuFacts& facts);
std::vector<HLVMenuItem> groupMenu(const HLVHostGroup& group);
// Only administrators get a group's menu.
bool offersGroupMenu(const HLVMenuFacts& facts);

// Which computers a menu opened on `row` is for, and which one the single-computer
// actions then act on. A click inside a selection of several rows is for the selected
// computers (group rows skipped, ascending rows); when that leaves one computer, the
// actions act on it.
struct HLVMenuTarget {
  std::vector<HLVHost> computers;
  std::optional<HLVHost> selectedHost;
};
HLVMenuTarget menuTarget(int row,
                         const std::vector<int>& selectedRows,
                         const std::function<const HLVHost*(int row)>& hostAtRow);

// The menu of these items (titled "HOST_LIST_MENU"); each chosen item is handed to act.
std::unique_ptr<QMenu> makeMenu(const std::vector<HLVMenuItem>& items,
                                std::function<void(HLVMenuItem)> act,
                                QWidget* parent = nullptr);

}  // namespace viewer::hostcommands
