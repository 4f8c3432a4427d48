/*
 * Turns a notification's user info into an alert kind plus a request body, or into nothing.
 * Entries are checked to be texts first, then "OP" selects the kind and the names to copy, and
 * last come the token, topic and viewer_pt that all three kinds share.
 */
#include "viewer/webservice/HLVEmailAlertRelay.h"

namespace viewer {

std::optional<HLVRelayedEmailAlert> relayedEmailAlert(
    const platform::store::PropertyList* userInfo,
    const std::optional<std::string>& token,
    const std::optional<std::string>& proxyTopic) {
  if (!userInfo)
    return std::nullopt;
  const auto* dict = userInfo->asDict();
  if (!dict)
    return std::nullopt;
  // Covers keys that are never read too, so one number or list anywhere rejects the alert. The
  // dereference in text() relies on this pass.
  for (const auto& [key, value] : *dict) {
    if (!value.asString())
      return std::nullopt;
  }
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = dict->find(key);
    if (it == dict->end())
      return std::nullopt;
    return *it->second.asString();
  };

  const auto op = text("OP");
  if (!op)
    return std::nullopt;
  HLVRelayedEmailAlert out{APIEndPoints::JSP::removeComputerAlert, {}};
  if (*op == "RENAME") {
    out.alertType = APIEndPoints::JSP::renameComputerAlert;
    // With host_old_name "Old" and host_name "New", computer_name is "Old" and new_computer_name
    // "New"; the other two alerts put host_name into computer_name.
    out.request.computer_name = text("host_old_name");
    out.request.new_computer_name = text("host_name");
  } else if (*op == "RESTART") {
    out.alertType = APIEndPoints::JSP::restartComputerAlert;
    out.request.computer_name = text("host_name");
  } else if (*op == "DELETE") {
    out.alertType = APIEndPoints::JSP::removeComputerAlert;
    out.request.computer_name = text("host_name");
  } else {
    return std::nullopt;
  }
  out.request.token = token;
  out.request.proxy_topic = proxyTopic;
  out.request.viewer_pt = text("viewer_pt");
  return out;
}

}  // namespace viewer
