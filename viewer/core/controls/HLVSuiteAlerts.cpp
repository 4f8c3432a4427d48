/*
 * Packs plain arguments into an Alert and hands it to the shared alert service, which does the
 * showing and the answering; nothing is kept here.
 */
#include "viewer/core/controls/HLVSuiteAlerts.h"

#include "platform/ui/Alerts.h"

namespace viewer {

void HLVSuiteAlerts::showAlert(const std::string& message, const std::string& informative) {
  // With no buttons listed the service supplies its default one, and with a null handler the
  // answer goes nowhere.
  platform::ui::Alerts::shared().show(platform::ui::Alert{message, informative, {}, 0}, nullptr);
}

void HLVSuiteAlerts::showAlertAsSheet(QPointer<QWidget> window,
                                      const std::string& message,
                                      const std::string& informative,
                                      int style,
                                      std::vector<std::string> actions,
                                      std::function<void(int)> handler) {
  platform::ui::Alerts::shared().showSheet(
      platform::ui::Alert{message, informative, std::move(actions), style}, window,
      std::move(handler));
}

}  // namespace viewer
