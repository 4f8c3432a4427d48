#pragma once
// What the group windows share: a life token that the web calls' handlers hold weakly
// (a closed window is neither kept alive nor touched by a late answer), the hop to the
// main queue, and the directory's lists as the windows read them.
#include <QColor>
#include <QLabel>

class QProgressBar;

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostdirectory/HLVHostGroup.h"

namespace viewer::groups {

using Life = std::shared_ptr<int>;
using WeakLife = std::weak_ptr<int>;

// A Qt string of a UTF-8 one.
inline QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// Runs fn on the main queue, later, if the window is still there then.
void onMainWhileAlive(WeakLife life, std::function<void()> fn);

// The directory's groups and computers as last announced (tests set their own).
struct DirectoryLists {
  std::function<std::vector<HLVHostGroup>()> groups;
  std::function<std::vector<HLVHost>()> allComputers;
  static DirectoryLists fromDirectory();
};

// The message line: errors in the system red, other messages in blue.
void showMessage(QLabel* label, const std::optional<std::string>& message, bool isError);
QColor successBlue();

// A window's call under way: the spinner (hidden until a call starts, endless) shows, the
// message line empties and the given controls are disabled; endBusy hides the spinner,
// enables its controls and shows the call's message, if any.
QProgressBar* makeSpinner(QWidget* parent);
void startBusy(QProgressBar* spinner, QLabel* messageLine, const std::vector<QWidget*>& disabled);
void endBusy(QProgressBar* spinner,
             QLabel* messageLine,
             const std::vector<QWidget*>& enabled,
             const std::optional<std::string>& message,
             bool isError);

// "%@" of a localised format replaced in order by the arguments.
std::string formatted(const std::string& format, const std::vector<std::string>& args);

}  // namespace viewer::groups
