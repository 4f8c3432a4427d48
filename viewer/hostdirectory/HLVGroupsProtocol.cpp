/*
 * Sends the creation, renaming, deletion and moving of computer groups to the server as multipart
 * posts and passes the outcome to the caller's handlers. Each operation takes the credentials from
 * the preferences, builds a request, encodes it and makes the call; without credentials or a body
 * nothing is sent and the failure handler is called before the operation returns. Create, rename
 * and delete share groupCall(), while move makes its own call, because its answer has another type
 * and its success also sends an email alert.
 */
#include "viewer/hostdirectory/HLVGroupsProtocol.h"

#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/webservice/HLVGroupRecords.h"
#include "viewer/webservice/HLVJSPManager.h"
#include "viewer/webservice/JSONSerializable.h"

namespace viewer {

namespace {

// Copies, so a request and its later alert use the same pair even if the preferences change in
// between.
struct Credentials {
  std::string proxyTopic;
  std::string token;
};

// Reports the failure itself, so a caller that gets nothing just returns; calling the handler
// again would report it twice. Only presence is checked: an empty topic or token passes.
std::optional<Credentials> credentials(const HLVGroupsProtocol::FailureHandler& failureHandler) {
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  if (!prefs || !prefs->proxyTopic || !prefs->viewerToken) {
    if (failureHandler)
      failureHandler(HLVConstants::Groups::proxyTopicAndTrustTokenDidNotGetError.text());
    return std::nullopt;
  }
  return Credentials{*prefs->proxyTopic, *prefs->viewerToken};
}

// The body of create, delete and move; delete sends no mch.
HLVCreateGroupRequest groupRequest(const std::string& groupName,
                                   const Credentials& creds,
                                   std::optional<std::string> mch) {
  HLVCreateGroupRequest request;
  request.group_name = groupName;
  request.proxy_topic = creds.proxyTopic;
  request.token = creds.token;
  request.mch = std::move(mch);
  return request;
}

// Works for both answer types, as it needs only their errors. Without an answer, or without an
// error text in it, the handler is not called.
template <class E>
void reportFailure(const E& answer, const HLVGroupsProtocol::FailureHandler& failureHandler) {
  if (!answer)
    return;
  if (auto text = firstErrorText(answer->errors); text && failureHandler)
    failureHandler(*text);
}

// A name holding a line break cannot travel in a multipart part: the caller still hears
// that nothing was done.
void bodyNotMade(const HLVGroupsProtocol::FailureHandler& failureHandler) {
  if (failureHandler)
    failureHandler(HLVConstants::Login::errorTryAgain.text());
}

template <class Req>
void groupCall(APIEndPoints::JSP endPoint,
               const Req& request,
               HLVGroupsProtocol::SuccessHandler successHandler,
               HLVGroupsProtocol::FailureHandler failureHandler) {
  // Encoded before the call, so that a name that cannot be sent is reported straight away.
  const auto body = toMultipartFormData(request);
  if (!body) {
    bodyNotMade(failureHandler);
    return;
  }
  // Holds its own copies of both handlers, because it may run after this function has returned.
  HLVJSONHandler<HLVGroupUpdateResponse> handler =
      [successHandler, failureHandler](
          bool success, const std::optional<HLVJSONReponse<HLVGroupUpdateResponse>>& answer,
          const std::optional<HLVErrorList>&) {
        // A successful call is not enough: the server can answer and still refuse, so the status
        // must be "OK" as well. A missing status compares unequal and counts as a refusal.
        if (success && answer && answer->status == std::optional<std::string>("OK")) {
          // An "OK" without a message is still a success; the handler then gets no group
          // information.
          if (successHandler)
            successHandler(answer->message ? answer->message->group_info : std::nullopt);
          return;
        }
        reportFailure(answer, failureHandler);
      };
  // The body is passed as ready-made data, since it was encoded above.
  HLVJSPManager::makeServiceCall<HLVData, HLVGroupUpdateResponse>(
      HLVHostType::jspApi, endPoint, std::nullopt, HLVData{*body}, std::nullopt,
      HLVHTTPMethod::post, false, true, std::optional<HLVGroupUpdateResponse>(), nullptr,
      std::move(handler), nullptr);
}

}  // namespace

void HLVGroupsProtocol::createGroup(const std::string& groupName,
                                    const std::string& machineIds,
                                    SuccessHandler successHandler,
                                    FailureHandler failureHandler) {
  const auto creds = credentials(failureHandler);
  if (!creds)
    return;
  // The ids of the computers to put in the new group travel in the request's mch field.
  groupCall(APIEndPoints::JSP::createGroup, groupRequest(groupName, *creds, machineIds),
            std::move(successHandler), std::move(failureHandler));
}

// Has a request type of its own because it carries two names; either may be absent and is passed
// on as it is.
void HLVGroupsProtocol::renameGroup(const std::optional<std::string>& oldGroupName,
                                    const std::optional<std::string>& newGroupName,
                                    SuccessHandler successHandler,
                                    FailureHandler failureHandler) {
  const auto creds = credentials(failureHandler);
  if (!creds)
    return;
  HLVRenameGroupRequest request;
  request.oldgroup_name = oldGroupName;
  request.newgroup_name = newGroupName;
  request.proxy_topic = creds->proxyTopic;
  request.token = creds->token;
  request.mch = std::string();
  groupCall(APIEndPoints::JSP::renameGroup, request, std::move(successHandler),
            std::move(failureHandler));
}

void HLVGroupsProtocol::deleteGroup(const std::string& groupName,
                                    SuccessHandler successHandler,
                                    FailureHandler failureHandler) {
  const auto creds = credentials(failureHandler);
  if (!creds)
    return;
  groupCall(APIEndPoints::JSP::deleteGroup, groupRequest(groupName, *creds, std::nullopt),
            std::move(successHandler), std::move(failureHandler));
}

void HLVGroupsProtocol::move(const std::string& machineIds,
                             const std::string& hostNames,
                             const std::string& toGroupNamed,
                             const std::string& fromGroupNamed,
                             SuccessHandler successHandler,
                             FailureHandler failureHandler) {
  const auto creds = credentials(failureHandler);
  if (!creds)
    return;
  // The request names only the group the computers go to. The group they leave appears in the
  // alert alone.
  const auto body = toMultipartFormData(groupRequest(toGroupNamed, *creds, machineIds));
  if (!body) {
    bodyNotMade(failureHandler);
    return;
  }
  // Filled in before the call and copied into the handler, because creds and the arguments belong
  // to this function and may be gone when the answer comes.
  HLVEmailAlertRequest alert;
  alert.token = creds->token;
  alert.proxy_topic = creds->proxyTopic;
  alert.computer_name = hostNames;
  alert.moved_from_group = fromGroupNamed;
  alert.moved_to_group = toGroupNamed;
  alert.viewer_pt = creds->proxyTopic;
  HLVResponseHandler handler = [successHandler, failureHandler, alert](
                                   bool success, const std::optional<HLVResponse>& answer,
                                   const std::optional<HLVErrorList>&) {
    if (success && answer && answer->status == std::optional<std::string>("OK")) {
      // The caller hears of the success before the alert is sent, and whatever becomes of the
      // alert does not change that. This answer's message is plain text, so there is no group
      // information to hand over.
      if (successHandler)
        successHandler(std::nullopt);
      // Sent only once the server has confirmed the move, so a refused one causes no mail.
      HLVJSPManager::sendEmailAlert(APIEndPoints::JSP::moveComputerAlert, alert);
      return;
    }
    reportFailure(answer, failureHandler);
  };
  // With a plain string as the answer type the handler goes one place earlier in the argument list
  // than in groupCall().
  HLVJSPManager::makeServiceCall<HLVData, std::string>(
      HLVHostType::jspApi, APIEndPoints::JSP::moveGroup, std::nullopt, HLVData{*body}, std::nullopt,
      HLVHTTPMethod::post, false, true, HLVNilValue, std::move(handler), nullptr, nullptr);
}

namespace {

// A host without the value still takes its place: ids "a", none and "c" give "a,,c". The id list
// and the name list made from the same hosts therefore match entry by entry.
template <class Get>
std::string joined(const std::vector<HLVHost>& hosts, Get get) {
  std::string out;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    // Tests the index and not whether the text is empty, so a missing first value still gets its
    // comma: none and "b" give ",b".
    if (i)
      out += ',';
    out += get(hosts[i]).value_or("");
  }
  return out;
}

}  // namespace

std::string HLVGroupsProtocol::joinedIds(const std::vector<HLVHost>& hosts) {
  return joined(hosts, [](const HLVHost& h) { return h.machine_id; });
}

std::string HLVGroupsProtocol::joinedNames(const std::vector<HLVHost>& hosts) {
  return joined(hosts, [](const HLVHost& h) { return h.host_name; });
}

}  // namespace viewer
