// The connection paths: the direct LAN link when the host is on this network, otherwise
// the relay through a proxy that the broker names or that the launch proxy list gives;
// retries, and the reports when a path gives up.
//
// Every wait runs on the path's own thread and on the shared clock; the path checks its
// stop token after each one and returns when asked to stop.
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVConnectionDelegateLink.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/connection/HLVViewerWebSockBroker.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/transport/HLVLanConnection.h"
#include "session/engine/transport/HLVWSSViewerConnection.h"
#include "session/engine/transport/HLVWSSViewerConnectionMaker.h"
#include "session/engine/transport/HLVWSSoundConnectionMaker.h"
#include "session/engine/transport/UDPMultiCaster.h"
#include "session/engine/util/HLVConnectionUtil.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

namespace {

using namespace std::chrono_literals;
using platform::dispatch::Clock;

// The polls are one second apart, so a relay that does not come up costs about 14 seconds per
// attempt.
constexpr int kRelayPolls = 14;
// One second per check, or eleven during a reconnection, so the wait for the listing lasts up to 8
// or 88 seconds.
constexpr int kListingChecks = 8;
constexpr int kViewerAttempts = 4;
// With two proxies that never come up, the waits add up to 4 × (2 × 14 + 5) = 132 seconds before
// the path gives up, plus ten seconds per try during a reconnection.
constexpr int kProxyListPasses = 4;
constexpr int kSuitePasses = 2;
constexpr int kLanSocketTimeOut = 12;
constexpr int kRelaySocketTimeOut = 20;
constexpr std::int64_t kRelayPort = 5970;

using engine::launchState;

HLVUserPrefManager::Pref userPrefs() {
  return HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
}

// Waits on the shared clock; false when the path has been asked to stop.
bool pause(const std::stop_token& stop, Clock::Duration d) {
  // The token is checked on both sides of the sleep, because the sleep itself does not see it. A
  // stop that arrives during a wait is noticed when the wait ends, so after up to ten seconds for
  // the longest one used here.
  if (stop.stop_requested())
    return false;
  Clock::shared().sleepFor(d);
  return !stop.stop_requested();
}

// A launch-list entry is "host:port"; the relay is always reached on the host's own port.
std::string hostOfEntry(const std::string& entry) {
  // An entry without a colon comes back whole, since find then gives npos and substr takes
  // everything.
  return entry.substr(0, entry.find(':'));
}

using engine::encode;

std::string joined(const std::vector<std::string>& entries) {
  std::string text = "(";
  for (std::size_t i = 0; i < entries.size(); ++i)
    text += (i ? ", " : "") + entries[i];
  return text + ")";
}

}  // namespace

// ---- Starters ------------------------------------------------------------------------

void HLVViewerConnectionManager::startConnection() {
  // An empty launch list leaves the choice of proxy to the broker; otherwise the path goes through
  // the list itself.
  const auto proxies = launchState().proxyArray();
  logViewer("proxy count : " + std::to_string(proxies.size()));
  if (proxies.empty()) {
    startPathThread(PathThread::Connection,
                    [this](std::stop_token stop) { runStartConnectionForViewer(stop); });
  } else {
    startPathThread(PathThread::FirstConnection, [this](std::stop_token stop) {
      runStartConnectionForViewerProxyGotFromWeb(stop);
    });
  }
}

void HLVViewerConnectionManager::startConnectionFirstTime() {
  // Instant access takes the broker path here even when the launch gave a proxy list.
  if (launchState().isInstantAccess()) {
    startPathThread(PathThread::Connection,
                    [this](std::stop_token stop) { runStartConnectionForViewer(stop); });
  } else {
    startPathThread(PathThread::FirstConnection,
                    [this](std::stop_token stop) { runStartConnectionFromSuite(stop); });
  }
}

// Run on the calling thread, which no one asks to stop.
void HLVViewerConnectionManager::startConnectionForViewer() {
  // A default stop token has no stop state, so stop_requested stays false: the waits run their
  // full length and the stop callback in relayConnectStep never fires.
  runStartConnectionForViewer(std::stop_token());
}

void HLVViewerConnectionManager::startConnectionForViewerProxyGotFromWeb() {
  runStartConnectionForViewerProxyGotFromWeb(std::stop_token());
}

void HLVViewerConnectionManager::startConnectionFromSuite() {
  runStartConnectionFromSuite(std::stop_token());
}

// ---- Shared steps --------------------------------------------------------------------

HLVViewerConnectionManager::RelayUrls HLVViewerConnectionManager::relayUrlsFor(
    const std::string& proxyHost) const {
  auto& state = launchState();
  std::string user, machine, owner;
  // Three ways to name the two ends. Instant access uses the login name for both; a host that is
  // not compatible is reached by the proxy topic and its description; a compatible one by the
  // owner's topic, possibly with a separate token owner.
  if (state.isInstantAccess()) {
    user = loggedInUseName();
    machine = loggedInUseName();
  } else if (!isHostCompatibleWithViewer()) {
    user = state.proxyTopic();
    machine = connectedHostDesc();
  } else {
    user = state.ownerTopicId();
    machine = connectedHostDesc();
    const std::string topic =
        state.isViewerLaunchedFromWeb() ? state.proxyTopic() : userPrefs().proxyTopic();
    // The token owner is added only when it differs from the user. When both topics are the same,
    // owner stays empty and the URL has no token_owner member.
    if (user != topic)
      owner = topic;
  }
  // Every value is encoded, so that no name or token can add or change a query member.
  const std::string prefix = "wss://" + proxyHost + "/proxy/connect?username=" + encode(user) +
                             "&action=connect_to_host_machine&machine_id=" + encode(machine);
  const std::string tail = "token=" + encode(state.viewerToken()) + "&auth=true" +
                           (owner.empty() ? std::string() : "&token_owner=" + encode(owner));
  // The prefix must end with the machine id, because the suffix is attached straight to it: for
  // "Studio" the ping URL has machine_id=Studio_ping and the sound URL machine_id=Studio_rs.
  return {prefix + "&" + tail, prefix + "_ping&ping=yes&" + tail, prefix + "_rs&" + tail};
}

void HLVViewerConnectionManager::commonPathStart() {
  auto& state = launchState();
  setUpdateRequired(0);
  // The menu belongs to the main queue; the path does not wait for the reset to run.
  platform::dispatch::MainQueue::shared().async([this] { resetMenu(); });
  // Set before the first log line below, so that this line already goes out under the right host
  // name.
  state.setHostNameForViewerLog(state.isInstantAccess() ? loggedInUseName() : connectedHostDesc());
  logViewer("start new connection");
  state.setIsLimitExceed(false);
  setIsInactiveDisplay(false);
  setWsSoundConnectionmaker(&HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker());
}

void HLVViewerConnectionManager::terminateApplication() {
  // Callers return right after this call and do not count on it to end the thread; without a
  // delegate the process exits here with code 0.
  if (auto* delegate = viewerAppDelegate()) {
    delegate->terminateApplication();
  } else {
    exitProcess(0);
  }
}

bool HLVViewerConnectionManager::tryLanConnection(PathKind kind) {
  // True means that the direct link came up and the set-up answered yes, so the path is done. Any
  // other outcome, from a missing public address to a failed set-up, falls through to the log line
  // at the end and returns false, and the caller goes on to the relay.
  auto& state = launchState();
  const auto prefs = userPrefs();
  const std::string publicIP = hostPublicIP();
  if (!publicIP.empty()) {
    // The text is an address with an optional ":port". Without a colon the whole text is the
    // address and the port stays empty; the port is used only in the log line.
    const auto colon = publicIP.find(':');
    const std::string hostAddress = publicIP.substr(0, colon);
    const std::string freePort = colon == std::string::npos ? "" : publicIP.substr(colon + 1);
    logViewer("host public ip " + hostAddress + " free port " + freePort);

    // The direct link is tried only when the host's public address equals the viewer's own, which
    // suggests that both sit behind the same router. A web launch compares with the address held
    // by the delegate; the other paths use the preferences and also need the LAN setting to be 1,
    // so an unset one counts as off.
    bool allowed = false;
    if (kind == PathKind::ProxyGotFromWeb) {
      auto* delegate = viewerAppDelegate();
      allowed = delegate && hostAddress == delegate->externalIpForWeb();
    } else {
      allowed = prefs.enablingLANCheckBoxState() == 1 && hostAddress == prefs.externalIp();
    }
    if (allowed) {
      // The names follow the same rule as the relay URLs for instant access and compatible hosts;
      // for an older host the login name and the host description are used as they are.
      std::string user = loggedInUseName(), hostDesc = connectedHostDesc();
      if (state.isInstantAccess()) {
        hostDesc = loggedInUseName();
      } else if (isHostCompatibleWithViewer()) {
        user = state.ownerTopicId();
      }
      UDPMultiCaster caster(loggedInUseName());
      caster.setLocalIPAddressOfHost(state.ipAddressOfHost());
      const auto answer = caster.tryLanConnectionWithUserName(user, hostDesc);
      if (answer && answer->connectionType) {
        auto lan = std::make_shared<HLVLanConnection>();
        hlvLanConnection_.set(lan);
        lan->startConnectionProcess(*answer);
        if (lan->isLanConnectionSuccess()) {
          setConnection(nullptr);
          setConnection(lan);
          // A null reader is passed on as well, so the manager does not keep using the one from an
          // earlier link.
          auto reader = lan->getConnectionReader();
          if (reader)
            reader->setSocketTimeOut(kLanSocketTimeOut);
          setReadNWriter(reader);
          HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker().setConnectionType(
              HLVWSSoundConnectionMaker::kSessionLan);
          if (doConnectionEstablishmentProcess()) {
            if (auto* delegate = viewerAppDelegate()) {
              delegate->setConnectionInfoValue("connectionType", std::string("LAN CONNECTION"));
              delegate->SetConnectionType(100);
            }
            return true;
          }
        }
      }
    }
  }
  const auto lanState = prefs.enablingLANCheckBoxState();
  logViewer("LAN state is " + (lanState ? std::to_string(*lanState) : std::string("(null)")) +
            ", Public ip is " + prefs.externalIp() + " - TCP");
  return false;
}

void HLVViewerConnectionManager::negotiationFailed(PathKind kind) {
  auto* delegate = viewerAppDelegate();
  const std::int32_t failures = delegate ? delegate->retryCount() : 0;
  // The count is kept by the delegate, so it survives the path. Starting from 0, four failures
  // each raise it and reconnect, and the fifth finds 4 and ends the program. Without a delegate
  // the count reads 0 each time and the retry goes ahead.
  if (failures > 3) {
    stopProgressForConnection();
    terminateApplication();
    return;
  }
  if (delegate)
    delegate->setRetryCount(failures + 1);
  // The order matters: old threads are cancelled and old links closed before the reconnection
  // starts, or it would find the failed attempt still in place.
  cancelConnectionThreads();
  auto& main = platform::dispatch::MainQueue::shared();
  // The suite path closes its links on the main queue, the others on this thread. Both are
  // finished before the reconnection below, because sync waits for its work. The main thread must
  // not be waiting for this path at that moment.
  if (kind == PathKind::Suite) {
    main.sync([this] { closeAllActiveConnection(); });
  } else {
    closeAllActiveConnection();
  }
  main.sync([this] { reconnectionOnFailedNegotitaton(); });
}

HLVViewerConnectionManager::RelayOutcome HLVViewerConnectionManager::relayConnectStep(
    PathKind kind,
    const std::stop_token& stop,
    std::size_t entry) {
  // The caller must have set bestProxy, from which the URLs are built. Connected and Ended both
  // mean that the caller returns without a report: the set-up took over, a stop was asked for, or
  // negotiationFailed has already dealt with the failure. Only NotConnected, when no link came up
  // within the polls, lets the caller try again.
  auto& state = launchState();
  auto& maker = HLVWSSViewerConnectionMaker::sharedHLVWSSViewerConnectionMaker();
  auto& sound = HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker();
  setWssConnectionmaker(&maker);
  const std::string proxy = state.bestProxy();
  const RelayUrls urls = relayUrlsFor(proxy);
  maker.setSocketUrl(urls.session);
  maker.setSocketUrlForPing(urls.ping);
  sound.setSocketUrl(urls.sound);
  maker.setHostDescriptionFromViewer(connectedHostDesc());
  maker.startWebSocketListener();
  // A path asked to stop takes its attempt with it, wherever that attempt waits.
  std::optional<std::stop_callback<std::function<void()>>> stopAttempt;
  // If the stop has already been requested, the callback runs at once inside this line. Capturing
  // the maker by reference is fine because it is the shared instance and not a local.
  stopAttempt.emplace(stop, std::function<void()>([&maker] { maker.stopWebSocketAttempt(); }));

  for (int poll = 0; poll < kRelayPolls; ++poll) {
    if (!pause(stop, 1s))
      return RelayOutcome::Ended;
    if (!maker.isWebConnected())
      continue;
    // From here on the link belongs to the set-up, so a later stop must no longer end the web
    // socket attempt. Resetting also waits for a callback that is just running on another thread.
    stopAttempt.reset();

    const auto link = maker.getWSSConnection();
    setConnection(nullptr);
    setConnection(link);
    auto reader = link ? link->getConnectionReader() : nullptr;
    if (reader)
      reader->setSocketTimeOut(kRelaySocketTimeOut);
    setReadNWriter(reader);
    sound.setConnectionType(HLVWSSoundConnectionMaker::kSessionRelay);
    // A set-up that hands over to a retry itself answers YES; a NO is a failed attempt,
    // also during a reconnection, and goes to the retry or the give-up report.
    if (doConnectionEstablishmentProcess()) {
      if (auto* delegate = viewerAppDelegate()) {
        delegate->setConnectionInfoValue("connectionType", std::string("TCP CONNECTION"));
        delegate->SetConnectionType(102);
        delegate->setPort(kRelayPort);
      }
      return RelayOutcome::Connected;
    }
    negotiationFailed(kind);
    return RelayOutcome::Ended;
  }

  if (kind != PathKind::Viewer) {
    platform::dispatch::MainQueue::shared().async(
        [&maker] { maker.resetConnectionMakerOfWebSock(); });
  }
  // The index is the position in the launch list: a failure of the first proxy is not reported,
  // one of the second or a later proxy is.
  if (kind == PathKind::Suite && entry > 0)
    HLVHelper::updateErrorCode("4", "Pairing issue", proxy);
  return RelayOutcome::NotConnected;
}

// ---- Path A: the broker names the proxy ------------------------------------------------

void HLVViewerConnectionManager::runStartConnectionForViewer(std::stop_token stop) {
  auto& state = launchState();
  commonPathStart();
  if (tryLanConnection(PathKind::Viewer))
    return;

  // The broker is a shared instance that no pointer here may delete, hence the empty deleter; it
  // lets the singleton sit in the same member that holds the suite path's own broker.
  std::shared_ptr<HLVViewerWebSockBroker> broker(
      &HLVViewerWebSockBroker::sharedHLVViewerWebSockBroker(), [](HLVViewerWebSockBroker*) {});
  webSockBased_.set(broker);
  broker->listenerMethod();
  // Being listed is waited for but not required: after the last check the path goes on to the
  // attempts anyway.
  for (int check = 0; check < kListingChecks; ++check) {
    if (state.isReconnectionStart() && !pause(stop, 10s))
      return;
    if (stop.stop_requested())
      return;
    if (broker->islistedHost()) {
      broker->messageToBroadCastForOldViewerMessage();
      break;
    }
    if (!pause(stop, 1s))
      return;
  }

  const bool fromWeb = state.isViewerLaunchedFromWeb();
  const auto proxies = state.proxyArray();
  // A web launch that brought a list uses its first entry for the first attempt and counts as
  // having a proxy, so the broker is not asked.
  if (fromWeb && !proxies.empty()) {
    broker->setIsGotProxy(true);
    state.setBestProxy(hostOfEntry(proxies.front()));
  }

  for (int attempt = 0; attempt < kViewerAttempts; ++attempt) {
    if (stop.stop_requested())
      return;
    // The proxy of the failed attempt is forgotten, so every further attempt chooses again below.
    if (attempt >= 1) {
      broker->setIsGotProxy(false);
      state.setBestProxy("");
    }
    if (!broker->isGotProxy()) {
      broker->messageToBroadCastForOldViewerMessage();
      if (!broker->isGotProxy()) {
        const bool reconnecting = state.isReconnectionStart();
        // The broker has named nothing. A web launch falls back to the default proxy, or during a
        // reconnection to the first entry of its list; other launches ask the broker once more.
        if (fromWeb && !reconnecting) {
          state.setBestProxy(defaultProxyHost());
        } else if (fromWeb) {
          if (!proxies.empty())
            state.setBestProxy(hostOfEntry(proxies.front()));
        } else {
          broker->messageToBroadCastForOldViewerMessage();
          if (!broker->isGotProxy()) {
            // Still no proxy on the last attempt, so the program ends here. On earlier ones the
            // continue below uses up the attempt without trying a relay.
            if (attempt == kViewerAttempts - 1) {
              stopProgressForConnection();
              terminateApplication();
              return;
            }
            continue;
          }
        }
      }
    }
    if (stop.stop_requested())
      return;
    if (relayConnectStep(PathKind::Viewer, stop, 0) != RelayOutcome::NotConnected)
      return;
  }
  // A path that was asked to stop during its last attempt must leave without a report and without
  // ending the program.
  if (stop.stop_requested())
    return;
  reportConnectionGiveUp();
  terminateApplication();
}

// ---- Path B: the launch proxy list, broker listener running ----------------------------

void HLVViewerConnectionManager::runStartConnectionForViewerProxyGotFromWeb(std::stop_token stop) {
  auto& state = launchState();
  commonPathStart();
  if (tryLanConnection(PathKind::ProxyGotFromWeb))
    return;

  std::shared_ptr<HLVViewerWebSockBroker> broker(
      &HLVViewerWebSockBroker::sharedHLVViewerWebSockBroker(), [](HLVViewerWebSockBroker*) {});
  webSockBased_.set(broker);
  broker->listenerMethod();
  const auto proxies = state.proxyArray();
  for (int pass = 0; pass < kProxyListPasses; ++pass) {
    // The index restarts with each pass, and relayConnectStep receives it to know the position in
    // the list.
    for (std::size_t j = 0; j < proxies.size(); ++j) {
      if (state.isReconnectionStart() && !pause(stop, 10s))
        return;
      if (stop.stop_requested())
        return;
      state.setBestProxy(hostOfEntry(proxies[j]));
      broker->messageToBroadCastForOldViewerMessage();
      if (relayConnectStep(PathKind::ProxyGotFromWeb, stop, j) != RelayOutcome::NotConnected) {
        return;
      }
    }
    // This wait follows every pass, including the last, so giving up also comes five seconds after
    // the final attempt.
    if (!pause(stop, 5s))
      return;
  }
  // The main program keeps the host's row busy until it hears how the attempt ended.
  reportConnectionGiveUp();
  terminateApplication();
}

// ---- Path C: the launch proxy list, the suite's own broker client ----------------------

void HLVViewerConnectionManager::runStartConnectionFromSuite(std::stop_token stop) {
  auto& state = launchState();
  // This broker is the path's own and not the shared one, so the shared pointer really owns it.
  // Its listener is not started here.
  auto broker = std::make_shared<HLVViewerWebSockBroker>();
  webSockBased_.set(broker);
  // This path does not call commonPathStart; it sets only the log name and the sound maker and
  // leaves the limit flag and the menu as they are.
  state.setHostNameForViewerLog(state.isInstantAccess() ? loggedInUseName() : connectedHostDesc());
  setWsSoundConnectionmaker(&HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker());
  if (tryLanConnection(PathKind::Suite))
    return;

  const auto proxies = state.proxyArray();
  logViewer("Host's 5 best proxies : " + joined(proxies));
  for (int pass = 1; pass <= kSuitePasses; ++pass) {
    for (std::size_t j = 0; j < proxies.size(); ++j) {
      if (state.isReconnectionStart() && !pause(stop, 10s))
        return;
      if (stop.stop_requested())
        return;
      state.setBestProxy(hostOfEntry(proxies[j]));
      broker->messageToBroadCastMessage();
      // When the shared maker already holds a web connection, the path ends without running a
      // set-up of its own on it.
      if (HLVWSSViewerConnectionMaker::sharedHLVWSSViewerConnectionMaker().isWebConnected()) {
        return;
      }
      if (relayConnectStep(PathKind::Suite, stop, j) != RelayOutcome::NotConnected)
        return;
    }
    if (!pause(stop, 5s))
      return;
  }
  // Reached after two full passes without a link. Unlike the other two paths, this one only stops
  // the progress display before it ends the program.
  stopProgressForConnection();
  terminateApplication();
}

}  // namespace session
