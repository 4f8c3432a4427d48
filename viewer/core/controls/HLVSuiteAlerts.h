#pragma once
// The main program's two alerts: a plain message, and a question asked as a sheet on a
// window. Both may be called from any thread and return at once; the answer (1000 for
// the first action, 1001 for the second, ...) reaches the handler on the main thread.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace viewer {

class HLVSuiteAlerts {
 public:
  static void showAlert(const std::string& message, const std::string& informative);
  // style: 0 warning (quit, log out, disable access), 2 critical (delete a group, proxy).
  static void showAlertAsSheet(QPointer<QWidget> window,
                               const std::string& message,
                               const std::string& informative,
                               int style,
                               std::vector<std::string> actions,
                               std::function<void(int)> handler);
};

}  // namespace viewer
