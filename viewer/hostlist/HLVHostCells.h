#pragma once
// What each cell of a row shows, decided from the computer's record and the preferences
// alone, so that the painting delegate, the row buttons and the tests read the same answer.
#include <QIcon>
#include <QStyledItemDelegate>

#include <optional>
#include <string>

#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostdirectory/HLVHostGroup.h"

namespace viewer::hostlist {

// The preferences the cells depend on; read afresh for every row.
struct CellPrefs {
  std::optional<std::string> uniqueId;
  std::optional<std::string> userType;
  std::optional<std::string> isFTAllowed;
  bool isPersonalKeySet = false;
};

bool isThisComputer(const HLVHost& host, const CellPrefs& prefs);
bool inProgress(const HLVHost& host);

// First column of a computer row.
struct NameCell {
  std::string icon;  // hostIcon name
  std::string name;
  bool thisComputerLabel = false;
  bool greyName = false;  // offline
  bool animateIcon = false;
  // This computer is in session: the status item is to be told.
  bool marksStatusItemInSession = false;
};
NameCell nameCell(const HLVHost& host, const CellPrefs& prefs);

// Group row: name and the count note.
struct GroupCell {
  std::string name;
  std::string count;
};
GroupCell groupCell(const HLVHostGroup& group,
                    const CellPrefs& prefs,
                    const std::string& recentlyAccessedName,
                    const std::string& youAreInThisGroup);

// Second column. hovered: the pointer is over the row.
struct OperationCell {
  bool buttonsView = false;
  bool connectButton = false;
  bool ftButton = false;
  bool endSessionButton = false;
  bool connectingLabel = false;
  bool spinning = false;
  bool personalKeyImage = false;
};
OperationCell operationCell(const HLVHost& host, const CellPrefs& prefs, bool hovered);

// Third column. menuHasItems: the computer's context menu would not be empty.
struct StatusCell {
  bool moreButton = false;
  std::string moreImage;  // "close" while a start is under way, else "computer_dropdown"
  bool disableButton = false;
  bool personalKeyButton = false;
  bool wakeOnLANButton = false;
};
StatusCell statusCell(const HLVHost& host, const CellPrefs& prefs, bool hovered, bool menuHasItems);

// The nine computer icons, drawn here: a screen shape per system, coloured by presence.
QIcon hostIconImage(const std::string& name);

}  // namespace viewer::hostlist
