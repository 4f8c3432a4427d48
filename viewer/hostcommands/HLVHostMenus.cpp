/*
 * Decides what a context menu offers and builds the Qt menu from that decision. menuFacts reduces
 * the preferences and groups to a few values, menuTarget turns the clicked and selected rows into
 * hosts, and computerMenu or groupMenu answers with a list of items that makeMenu can turn into
 * actions with one shared callback. Up to makeMenu the steps work on plain values and create no
 * widgets.
 */
#include "viewer/hostcommands/HLVHostMenus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QWidgetAction>

#include <algorithm>

#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/controls/HLVHostMenuItemView.h"

namespace viewer::hostcommands {

const char* titleKey(HLVMenuItem item) {
  switch (item) {
    case HLVMenuItem::renameComputer:
      return HLVConstants::HostList::renameComputer.key;
    case HLVMenuItem::removeComputer:
      return HLVConstants::HostList::removeComputer.key;
    case HLVMenuItem::restart:
      return HLVConstants::HostList::restart.key;
    case HLVMenuItem::restartInSafeMode:
      return HLVConstants::HostList::restartInSafeMode.key;
    case HLVMenuItem::move:
      return HLVConstants::HostList::move.key;
    case HLVMenuItem::renameGroup:
      return HLVConstants::Groups::renameGroupTitle.key;
    case HLVMenuItem::deleteGroup:
      return HLVConstants::Groups::deleteGroupMsgTitle.key;
    case HLVMenuItem::createGroup:
      return HLVConstants::Groups::createGroupTitle.key;
    case HLVMenuItem::separator:
      return "";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new item lacks a case.
  return "";
}

HLVMenuFacts menuFacts(const std::optional<UserPreferences>& prefs,
                       const std::vector<HLVHostGroup>& groups) {
  HLVMenuFacts f;
  // Without preferences the role stays empty; it then matches no branch in computerMenu, which
  // returns an empty list.
  if (prefs) {
    f.role = prefs->UserType;
    f.uniqueId = prefs->uniqueId;
    f.remoteRebootForbidden = prefs->isRemoteRebootDisabled.value_or(false);
  }
  // The two built-in groups are recognised by name alone, so team_name has to hold the same text
  // that these keys give.
  const std::string recently = HLVConstants::HostList::recentlyAccessed.text();
  const std::string defaultGroup = HLVConstants::HostList::defaultGroup.text();
  f.hasUserGroups = std::any_of(groups.begin(), groups.end(), [&](const HLVHostGroup& g) {
    return g.team_name != recently && g.team_name != defaultGroup;
  });
  return f;
}

std::vector<HLVMenuItem> computerMenu(const std::vector<HLVHost>& computers,
                                      const HLVMenuFacts& facts) {
  using I = HLVMenuItem;
  std::vector<I> list;
  const auto& role = facts.role;
  // Items for a single computer need exactly one in the list; with several, only the move rule
  // further down adds anything.
  if (computers.size() == 1) {
    const HLVHost& h = computers.front();
    // Any other value counts as neither system and takes the last branch, which can offer a plain
    // restart but not safe mode.
    const bool windows = h.host_os == "1", linux = h.host_os == "6";
    const bool thisComputer = h.machine_id == facts.uniqueId;
    // Status "1" opens the full set and "0" leaves at most removal; another value adds nothing
    // here.
    if (h.host_status == "1") {
      if (role == "Super Admin" || role == "User") {
        list.push_back(I::renameComputer);
        // A Windows host keeps both restarts even when it is this computer. thisComputer hides the
        // restart on other systems, and for these two roles only.
        if (windows) {
          list.push_back(I::restart);
          list.push_back(I::restartInSafeMode);
        } else if (!thisComputer && !linux) {
          list.push_back(I::restart);
        }
        list.push_back(I::removeComputer);
      } else if (role == "Admin Sub User") {
        // No removal for this role, and the restart does not depend on which computer it is.
        list.push_back(I::renameComputer);
        if (windows) {
          list.push_back(I::restart);
          list.push_back(I::restartInSafeMode);
        } else if (!linux) {
          list.push_back(I::restart);
        }
      } else if (role == "Sub User" && !facts.remoteRebootForbidden) {
        // Restarts are all this role gets. The forbidding flag is consulted for this role alone.
        if (windows) {
          list.push_back(I::restart);
          list.push_back(I::restartInSafeMode);
        } else if (!linux) {
          list.push_back(I::restart);
        }
      }
    } else if (h.host_status == "0") {
      if (role == "Super Admin" || role == "User")
        list.push_back(I::removeComputer);
    }
  }
  if ((role == "Super Admin" || role == "Admin Sub User") && facts.hasUserGroups) {
    // With one computer, move goes second when there are at least two items, otherwise first:
    // rename, restart, remove becomes rename, move, restart, remove, while a lone remove becomes
    // move, remove.
    if (computers.size() > 1)
      list = {I::move};
    else
      list.insert(list.begin() + (list.size() >= 2 ? 1 : 0), I::move);
  }
  std::vector<I> out;
  // Separators go between items and not at the ends: three items give five entries, and an empty
  // list stays empty.
  for (std::size_t i = 0; i < list.size(); ++i) {
    out.push_back(list[i]);
    if (i + 1 < list.size())
      out.push_back(I::separator);
  }
  return out;
}

std::vector<HLVMenuItem> groupMenu(const HLVHostGroup& group) {
  using I = HLVMenuItem;
  // A built-in group can be neither renamed nor deleted from here, so creating a new one is all
  // that is left.
  if (group.team_name == HLVConstants::HostList::recentlyAccessed.text() ||
      group.team_name == HLVConstants::HostList::defaultGroup.text())
    return {I::createGroup};
  return {I::renameGroup, I::deleteGroup, I::separator, I::createGroup};
}

// The same two roles to which computerMenu offers move; an absent role gives false.
bool offersGroupMenu(const HLVMenuFacts& facts) {
  return facts.role == "Super Admin" || facts.role == "Admin Sub User";
}

HLVMenuTarget menuTarget(int row,
                         const std::vector<int>& selectedRows,
                         const std::function<const HLVHost*(int row)>& hostAtRow) {
  HLVMenuTarget t;
  const bool inSelection =
      std::find(selectedRows.begin(), selectedRows.end(), row) != selectedRows.end();
  // A click outside the selection ignores it and concerns the clicked row alone.
  if (inSelection && selectedRows.size() > 1) {
    // Sorted in a copy, as the caller's list is const and may come in any order. Rows 7, 3, 5 with
    // a group at 3 give the computers at 5 and 7.
    std::vector<int> rows = selectedRows;
    std::sort(rows.begin(), rows.end());
    for (const int r : rows)
      if (const HLVHost* h = hostAtRow(r))
        t.computers.push_back(*h);
    // A menu built for one computer acts on that computer.
    if (t.computers.size() == 1)
      t.selectedHost = t.computers.front();
    // With two or more computers selectedHost stays empty.
    return t;
  }
  // On a group row there is no host, and both members stay empty. The host is copied, so the
  // target does not depend on the pointer afterwards.
  if (const HLVHost* h = hostAtRow(row)) {
    t.computers.push_back(*h);
    t.selectedHost = *h;
  }
  return t;
}

std::unique_ptr<QMenu> makeMenu(const std::vector<HLVMenuItem>& items,
                                std::function<void(HLVMenuItem)> act,
                                QWidget* parent) {
  // The caller owns the menu even when a parent is given. It must be released before the parent is
  // destroyed, because Qt deletes children along with their parent.
  auto menu = std::make_unique<QMenu>(parent);
  menu->setTitle(QString::fromStdString(HLVConstants::HostList::hostListMenu.text()));
  menu->setObjectName(QStringLiteral("contextMenu"));
  for (const HLVMenuItem item : items) {
    if (item == HLVMenuItem::separator) {
      menu->addSeparator();
      continue;
    }
    // Each item is its title in an item view, which shows the highlight and performs the
    // item on a click; the keyboard and assistive technologies act on the action itself.
    const QString title = QString::fromStdString(localizedString(titleKey(item)));
    auto* action = new QWidgetAction(menu.get());
    action->setText(title);
    // Created without a parent: setDefaultWidget below hands it to the action, which the menu owns
    // in turn.
    auto* view = new HLVHostMenuItemView;
    auto* titleLabel = new QLabel(title, view);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    view->setTitleLabel(titleLabel);
    auto* row = new QHBoxLayout(view);
    const int hMargin = menu->style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, menu.get());
    row->setContentsMargins(hMargin + 12, 4, hMargin + 12, 4);
    row->addWidget(titleLabel);
    action->setDefaultWidget(view);
    menu->addAction(action);
    // Each connection holds its own copy of act, so the callback outlives this call. Using the
    // menu as context ends the connection with it, and the test inside avoids calling an empty
    // function, which would throw.
    QObject::connect(action, &QAction::triggered, menu.get(), [act, item] {
      if (act)
        act(item);
    });
  }
  return menu;
}

}  // namespace viewer::hostcommands
