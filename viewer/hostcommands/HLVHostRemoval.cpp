/*
 * Deletes a computer through the back end and, once that succeeds, tells the others along one of
 * two routes. removeComputer gathers what the later steps need in one shared Removal, which the
 * reply callback and the timers keep alive. announce then runs on the main queue: the socket route
 * sends both messages at once, the other posts two notifications with a pause between them. Both
 * routes end in sendAlertLater.
 */
#include "viewer/hostcommands/HLVHostRemoval.h"

#include <chrono>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/store/UserDefaults.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostcommands/HLVHostCommands.h"
#include "viewer/webservice/HLVCGIManager.h"
#include "viewer/webservice/HLVFormEncoding.h"
#include "viewer/webservice/HLVJSPManager.h"
#include "viewer/webservice/JSONSerializable.h"

namespace viewer::hostcommands {

namespace {

using platform::store::PropertyList;
// The same pause serves every wait here. On the notification route two of them add up, so the
// alert follows the first notification after 2 seconds.
constexpr std::chrono::milliseconds kPause{1000};

// Uses the shared Clock, so a test that installs a virtual clock decides when fn runs.
void after(std::function<void()> fn) {
  platform::dispatch::Clock::shared().schedule(kPause, false, std::move(fn));
}

void deleteComments(const std::optional<UserPreferences>& prefs,
                    const std::optional<std::string>& machineId) {
  if (!machineId)
    return;
  const auto body = toMultipartFormData(HLVHostRemoval::commentsRequest(prefs, machineId));
  if (!body)
    return;
  // The reply handler is empty: the outcome of the comment deletion neither delays nor changes the
  // rest of the removal.
  HLVJSPManager::makeServiceCall<HLVData, std::string>(
      HLVHostType::jspApi, APIEndPoints::JSP::deleteComments, std::nullopt, HLVData{*body},
      std::nullopt, HLVHTTPMethod::post, false, true, HLVNilValue,
      [](bool, const std::optional<HLVResponse>&, const std::optional<HLVErrorList>&) {}, nullptr,
      nullptr);
}

struct Removal {
  HLVHost host;
  // Fixed when the removal starts, so a later status change does not decide about the alert.
  bool offline = false;
  HLVHostRemoval::Hooks hooks;
};

void sendAlertLater(std::shared_ptr<Removal> r) {
  after([r] {
    // The timer is set for online computers too; the test happens when it fires. The preferences
    // are also read only then, so the alert carries the current token.
    if (!r->offline)
      return;
    HLVJSPManager::sendEmailAlert(
        APIEndPoints::JSP::removeComputerAlert,
        HLVHostRemoval::removedAlert(HLVUserPrefManager::shared().getPreferences(),
                                     r->host.host_name));
  });
}

void announce(std::shared_ptr<Removal> r) {
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  // A missing paneAlive hook counts as alive, so a caller without one still gets its messages
  // sent.
  const bool alive = !r->hooks.paneAlive || r->hooks.paneAlive();
  const Json notice = removalNotice(r->host, prefs);
  const Json message = removeHostMessage(r->host);
  if (routeFor(prefs) == HLVRoute::socket) {
    if (alive) {
      print({"removal:", detailsForLog(notice).dump()});
      // The notice goes out before the remove message. Either is skipped if it has no text form or
      // there is no socket hook.
      if (auto text = messageText(constructBroadCastJson(notice, r->host)); text && r->hooks.sendOnSocket)
        r->hooks.sendOnSocket(*text);
      if (auto text = messageText(message); text && r->hooks.sendOnSocket)
        r->hooks.sendOnSocket(*text);
      deleteComments(prefs, r->host.machine_id);
    }
    // Stands outside the check for the pane, so the alert does not depend on the host list still
    // being there.
    sendAlertLater(r);
    return;
  }
  PropertyList first = PropertyList::dict();
  first.set("HLVBroadcastMessage", toPayload(constructBroadCastJson(notice, r->host)));
  if (r->hooks.post)
    r->hooks.post(HLVHostRemoval::kRemoveHostFromSuite, first);
  // message is captured by value because this function has returned by the time the timer fires.
  after([r, message] {
    PropertyList second = PropertyList::dict();
    second.set("HLVMessage", toPayload(message));
    if (r->hooks.post)
      r->hooks.post(HLVHostRemoval::kRemoveHostFromSuite, second);
    // Read afresh, as the preferences may have changed and the pane may have closed during the
    // pause.
    const auto prefs = HLVUserPrefManager::shared().getPreferences();
    const bool alive = !r->hooks.paneAlive || r->hooks.paneAlive();
    if (alive)
      deleteComments(prefs, r->host.machine_id);
    const bool thisComputer = r->host.machine_id == (prefs ? prefs->uniqueId : std::nullopt);
    // The host list is told directly only when the removed computer is this one.
    if (alive && thisComputer && r->hooks.removeHost)
      r->hooks.removeHost(r->host.machine_id);
    sendAlertLater(r);
  });
}

}  // namespace

platform::ui::Alert HLVHostRemoval::confirmation(const HLVHost& host) {
  platform::ui::Alert alert;
  alert.messageText = HLVConstants::Alert::Title::halvane.text();
  // A host without a name leaves the gap empty, so the question ends in just " ?".
  alert.informativeText =
      HLVConstants::Alert::Title::doYouWishToRemove.text() + host.host_name.value_or("") + " ?";
  alert.buttons = {HLVConstants::Alert::Button::yes.text(), HLVConstants::Alert::Button::no.text()};
  alert.style = 0;
  return alert;
}

HLVHostInfoRequest HLVHostRemoval::deletionRequest(const std::optional<UserPreferences>& prefs,
                                                   const HLVHost& host) {
  return HLVHostInfoRequest::remove(prefs ? prefs->viewerToken : std::nullopt, host.host_name);
}

HLDeleteCommentsRequest HLVHostRemoval::commentsRequest(const std::optional<UserPreferences>& prefs,
                                                        const std::optional<std::string>& machineId) {
  // A multipart part is read as it stands: the back end decodes these three itself, so a
  // token's "+", "/" or "=" reaches it escaped.
  const auto encoded = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    // An unset value stays unset and does not become an empty text. As an example, "t+k/n="
    // becomes "t%2Bk%2Fn%3D".
    return v ? std::optional(form::reservedCharacterEncoded(*v)) : std::nullopt;
  };
  HLDeleteCommentsRequest r;
  if (prefs) {
    r.token = encoded(prefs->viewerToken);
    r.username = encoded(prefs->LoggedInUsername);
  }
  r.machineId = encoded(machineId);
  return r;
}

HLVEmailAlertRequest HLVHostRemoval::removedAlert(const std::optional<UserPreferences>& prefs,
                                                  const std::optional<std::string>& hostName) {
  HLVEmailAlertRequest a;
  if (prefs) {
    a.token = prefs->viewerToken;
    a.proxy_topic = prefs->proxyTopic;
    a.viewer_pt = prefs->proxyTopic;
  }
  a.computer_name = hostName;
  return a;
}

void HLVHostRemoval::removeComputer(const HLVHost& host, Hooks hooks) {
  auto r = std::make_shared<Removal>();
  r->host = host.copy();
  // Only the status "0" counts as offline; an unset status does not, and then no alert is sent.
  r->offline = host.host_status == "0";
  r->hooks = std::move(hooks);
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  // Stored before the request goes out, so the flag is already in place when the reply arrives.
  if (host.machine_id == (prefs ? prefs->uniqueId : std::nullopt))
    platform::store::UserDefaults::standard().setObject("shouldShowHostRemovedKey",
                                                        PropertyList(false));
  HLVCGIManager::deleteHostInfo(
      deletionRequest(prefs, host),
      [r](bool success, const std::optional<std::string>&,
          const std::optional<HLVErrorList>& errors) {
        // The hooks must run on the main thread, so the reply is handed over to the main queue.
        // success and errors are copied, since the references end with this callback.
        platform::dispatch::MainQueue::shared().async([r, success, errors] {
          if (!success) {
            // Nothing was removed: nothing is announced, and the user hears why.
            const std::string why =
                firstErrorText(errors).value_or(HLVConstants::Login::errorTryAgain.text());
            print({"removal refused:", why});
            if (r->hooks.showError)
              r->hooks.showError(why);
            return;
          }
          announce(r);
        });
      });
}

}  // namespace viewer::hostcommands
