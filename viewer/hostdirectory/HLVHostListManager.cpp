/*
 * Keeps the directory of computers and groups current from two sources, the broker's web socket
 * and a distributed notification. Both end in didReceiveData() on the directory queue, which
 * decodes a message and passes it to the first handler that matches. Handlers change the lists on
 * that queue, while readers elsewhere take an announced snapshot under its own mutex. generation_
 * and isConnectionON mark work from an ended connection as stale, so queued connects and socket
 * messages compare them again before acting. Callbacks that may outlive the manager hold a weak
 * Life and stop once its self pointer is cleared.
 */
#include "viewer/hostdirectory/HLVHostListManager.h"

#include "viewer/hostdirectory/HLVHostListManagerDetail.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/UserDefaults.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/HLVSuiteUtil.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/webservice/HLVCoder.h"
#include "viewer/webservice/HLVFormEncoding.h"
#include "viewer/webservice/HLVGroupRecords.h"
#include "viewer/webservice/HLVJSPManager.h"

namespace viewer {

using namespace directory_detail;

namespace {

namespace T = HLVConstants::WSSConnection::type;

// Guards the pointer below, both when it is first filled and when it is taken away.
std::mutex gHostListManagerMutex;
// Owned here but never destroyed by the static's own destructor: the program ends the
// manager (and so its socket) in its termination steps, while TLS is still there.
HLVHostListManager* gHostListManager = nullptr;

std::string encodeValue(const std::string& value) {
  return form::encodeComponent(value);
}

// The "message_type" of an outgoing message, for the log.
std::string messageType(const std::string& message) {
  auto parsed = json::parse(message, json::TopLevel::Any);
  // The type serves the log alone: text that is not an object, or has no string under this key,
  // gives "" and is still sent.
  if (parsed.value && parsed.value->is_object()) {
    auto it = parsed.value->find(HLVConstants::HostList::messageTypeKey);
    if (it != parsed.value->end() && it->is_string())
      return it->get<std::string>();
  }
  return "";
}

template <class R>
std::optional<R> readRecord(const nlohmann::json& message) {
  return HLVStringCoder::readNormalised<R>(message);
}

void logType(const HLVWSSResponse& r) {
  HLVLogger::log("WSS message type: " + r.type.value_or(""));
}

}  // namespace

// The encoded arguments go into the query as they stand, so the caller must encode them first; a
// raw '&' in a token would start a new parameter.
std::string viewerRegistrationURL(const std::string& broker,
                                  const std::string& encodedTopic,
                                  const std::string& encodedToken,
                                  const std::string& encodedMachineId) {
  return "wss://" + broker + "/proxy/remotehosts?username=" + encodedTopic +
         "&action=connect&token=" + encodedToken + "&machine_id=" + encodedMachineId;
}

std::string oneTimeConnectionURL(const std::string& broker,
                                 const std::string& encodedTopic,
                                 const std::string& encodedToken) {
  return "wss://" + broker + "/proxy/remotehosts?username=" + encodedTopic +
         "&action=connect&token=" + encodedToken;
}

// ---- life ----

struct HLVHostListManager::SocketDelegate : HLVWebSocketDelegate {
  explicit SocketDelegate(HLVHostListManager* m) : manager(m) {}
  void didReceiveSocketMessage(const std::string& message) override {
    manager->didReceiveSocketMessage(message);
  }
  // Not owned. The manager's destructor stops and joins its socket, and drains the queue on which
  // a reset joins an older one, before this pointer goes stale.
  HLVHostListManager* manager;
};

// Builds the manager on first use, and again after shutdownShared(), so a reference must not be
// kept across a shutdown.
HLVHostListManager& HLVHostListManager::shared() {
  std::lock_guard lock(gHostListManagerMutex);
  if (!gHostListManager)
    gHostListManager = new HLVHostListManager();
  return *gHostListManager;
}

void HLVHostListManager::shutdownShared() {
  // Declared outside the locked scope so that the manager is destroyed after the mutex is
  // released. Its destructor waits for the socket and the queue, and work there that called
  // shared() would otherwise wait on this mutex for ever.
  std::unique_ptr<HLVHostListManager> old;
  {
    std::lock_guard lock(gHostListManagerMutex);
    old.reset(std::exchange(gHostListManager, nullptr));
  }
}

void HLVHostListManager::resetSharedForTests() {
  shutdownShared();
}

HLVHostListManager::HLVHostListManager() {
  life_->self = this;
  delegate_ = std::make_shared<SocketDelegate>(this);
  // Both pointers start at one empty snapshot, so snapshot() has something to hand out before the
  // first list arrives.
  published_ = announced_ = std::make_shared<HLVDirectorySnapshot>();
  daemonObserver_ = platform::notify::DistributedCenter::shared().addObserver(
      HLVNotificationNames::hostListFromDaemon,
      [life = std::weak_ptr<Life>(life_)](const platform::notify::Notification& note) {
        auto l = life.lock();
        if (!l)
          return;
        // Held for the whole handler. The destructor clears self under the same mutex, so it waits
        // for a running handler, and later notifications find no manager.
        std::lock_guard lock(l->mutex);
        if (l->self)
          l->self->hostListFromDaemon(note);
      });
}

HLVHostListManager::~HLVHostListManager() {
  // The observer stays with the centre it was added to (which may already be gone at
  // exit); it finds no manager through the cleared life and does nothing.
  {
    std::lock_guard lock(life_->mutex);
    life_->self = nullptr;
  }
  // The order matters: the new generation turns queued connects and socket messages into no-ops,
  // stopping the socket ends the supply of new ones, and the drain lets the remaining work finish
  // while the members still exist.
  ++generation_;
  stopSocket();
  queue_.drain();
}

void HLVHostListManager::post(const std::weak_ptr<Life>& life,
                              std::function<void(HLVHostListManager&)> fn) {
  auto l = life.lock();
  if (!l)
    return;
  std::lock_guard lock(l->mutex);
  if (!l->self)
    return;
  // The raw pointer may be captured because the work is queued under the life mutex: the
  // destructor needs that mutex to clear self and drains the queue afterwards, so the work runs
  // before the members go.
  HLVHostListManager* self = l->self;
  self->queue_.async([self, fn = std::move(fn)] { fn(*self); });
}

// ---- main-thread view ----

std::shared_ptr<const HLVDirectorySnapshot> HLVHostListManager::snapshot() const {
  // The lock covers just the copying of the pointer. The snapshot behind it is const and shared,
  // so a caller can go on reading it after a newer one takes its place.
  std::lock_guard lock(publishMutex_);
  return announced_;
}

std::vector<HLVHost> HLVHostListManager::allComputers() const {
  return snapshot()->allComputers();
}

namespace {
// Returns the list unchanged unless the stored user type is "Sub User"; missing preferences count
// as another type.
std::vector<HLVHostGroup> subUserView(const std::vector<HLVHostGroup>& all) {
  const auto p = storedPrefs();
  if (!p || !p->UserType || *p->UserType != "Sub User")
    return all;
  std::vector<HLVHostGroup> out;
  for (const auto& g : all) {
    // A group is hidden when its host list is present but empty, except for the default group.
    // With an empty default group, an empty A, a B with one host and a C whose list is absent, the
    // result is default, B and C.
    const bool isDefault = isText(g.team_id, HLVConstants::HostList::defaultGroupID);
    if (!isDefault && g.hosts && g.hosts->empty())
      continue;
    out.push_back(g);
  }
  return out;
}
}  // namespace

std::vector<HLVHostGroup> HLVHostListManager::groups() const {
  return subUserView(snapshot()->groups());
}

// Filters the working list and not the announced snapshot, so onGroupUpdate(), which runs on the
// directory queue, sees changes made there just before.
std::vector<HLVHostGroup> HLVHostListManager::visibleGroups() const {
  return subUserView(groups_());
}

HLVDirectorySnapshot HLVHostListManager::directoryState() {
  HLVDirectorySnapshot out;
  // Both pointers are taken in one queue step, so groups and computers belong to the same moment,
  // after the work queued earlier. Capturing by reference is fine because sync() waits for the
  // step.
  queue_.sync([&] { out = HLVDirectorySnapshot{groupsPtr_, computersPtr_}; });
  return out;
}

void HLVHostListManager::drain() {
  queue_.drain();
}

// ---- connection ----

void HLVHostListManager::setSocketStarter(SocketStarter starter) {
  std::lock_guard lock(socketMutex_);
  starter_ = std::move(starter);
}

std::shared_ptr<HLVWebSocket> HLVHostListManager::webSocketHandler() const {
  std::lock_guard lock(socketMutex_);
  return socket_;
}

void HLVHostListManager::initiateConnection() {
  HLVLogger::log("hostListManager: initiateConnection");
  // The exchange lets one caller through; further calls return here until something clears the
  // flag.
  if (isConnectionON.exchange(true))
    return;
  const auto p = storedPrefs();
  std::optional<std::string> token, topic, broker;
  if (p) {
    token = p->viewerToken;
    topic = p->proxyTopic;
    broker = p->connectionBroker;
  }
  // A log-out that overtakes this connect leaves it stale: it must start nothing.
  const auto generation = generation_.load();
  queue_.async([this, token, topic, broker, generation] {
    getHostListFromWebSocket(token, topic, broker, true, generation);
  });
}

void HLVHostListManager::getHostListFromWebSocket(std::optional<std::string> viewerToken,
                                                  std::optional<std::string> proxyTopic,
                                                  std::optional<std::string> broker,
                                                  bool includeMachineId,
                                                  std::uint64_t generation) {
  if (generation != generation_.load() || !isConnectionON)
    return;
  if (!proxyTopic)
    return;
  const std::string topic = encodeValue(*proxyTopic);
  if (!viewerToken)
    return;
  const std::string token = encodeValue(*viewerToken);
  if (!broker)
    return;
  // An absent token just ends the attempt above, whereas one that is present but empty also asks
  // the shell to log out with an error text.
  if (token.empty()) {
    HLVShellServices::shared()->logoutOfApplication(HLVConstants::Login::errorTryAgain.text());
    return;
  }
  auto mac = HLVSuiteUtil::getMacAddress();
  // The suffix is added after the fallback has been chosen, so the id ends in "_S" with or without
  // a hardware address.
  std::string machine = mac && !mac->empty() ? *mac : std::string("Halvane12345");
  machine += "_S";
  const std::string url = includeMachineId
                              ? viewerRegistrationURL(*broker, topic, token, encodeValue(machine))
                              : oneTimeConnectionURL(*broker, topic, token);
  std::shared_ptr<HLVWebSocket> old;
  auto fresh = std::make_shared<HLVWebSocket>();
  fresh->setDelegate(delegate_);
  {
    // Checked again under the lock that resetDirectory() bumps the generation under, so a
    // log-out either sees this socket and stops it or makes this connect start nothing.
    std::lock_guard lock(socketMutex_);
    if (generation != generation_.load() || !isConnectionON)
      return;
    old = std::move(socket_);
    socket_ = fresh;
    ++socketsOpened_;
    // The URL carries the token: only the broker's host goes to the log.
    HLVLogger::log("host list socket: connecting to " + *broker);
    // A starter given to setSocketStarter() takes the place of the real connect. It runs with
    // socketMutex_ held, so a slow one holds up other threads that ask for the socket.
    if (starter_)
      starter_(*fresh, url);
    else
      fresh->startConnection(url);
  }
  // The replaced socket is stopped and joined outside the lock, because join() waits for its loop
  // and would keep other users of socketMutex_ waiting too.
  if (old) {
    old->stopConnection();
    old->join();
  }
}

void HLVHostListManager::stopSocket() {
  std::shared_ptr<HLVWebSocket> old;
  {
    std::lock_guard lock(socketMutex_);
    // Moving the pointer out under the lock means that a second call finds no socket and does
    // nothing, and that the join below blocks nobody else.
    old = std::move(socket_);
  }
  if (old) {
    old->stopConnection();
    old->join();
  }
}

void HLVHostListManager::sendMessage(const std::string& message) {
  HLVLogger::log("sendMessage: message_type " + messageType(message));
  // Without a socket the message is dropped after being logged. The shared pointer keeps the
  // socket alive during the call, even if another thread replaces it meanwhile.
  if (auto socket = webSocketHandler())
    socket->sendMessage(message);
}

void HLVHostListManager::closeWSSocket() {
  if (auto socket = webSocketHandler())
    socket->closeWSSocket();
}

void HLVHostListManager::resetDirectory() {
  ++resets;
  std::shared_ptr<HLVWebSocket> old;
  {
    std::lock_guard lock(socketMutex_);
    ++generation_;
    isConnectionON = false;
    old = std::move(socket_);
  }
  // A fetch whose announcement the new generation drops would otherwise never end.
  isGroupFetchInProgress = false;
  // The loop may sit in a connect or a handshake: stopping interrupts it, and the wait for
  // its end is the directory queue's, never the caller's.
  if (old)
    old->stopConnection();
  // The captured pointer keeps the old socket alive until its loop has ended; only then are the
  // working lists cleared.
  queue_.async([this, old] {
    if (old)
      old->join();
    setGroups({});
    setComputers({});
  });
  // The empty snapshot is set on the caller's thread, without waiting for the clearing queued
  // above, which may be held up by the join.
  auto empty = std::make_shared<const HLVDirectorySnapshot>();
  {
    std::lock_guard lock(publishMutex_);
    published_ = announced_ = empty;
  }
  HLVLogger::log("hostListManager: directory emptied");
}

void HLVHostListManager::didReceiveSocketMessage(const std::string& message) {
  if (!isConnectionON)
    return;
  // The generation is noted on arrival and compared again on the queue, since a reset may come
  // between. A message that arrived at generation 4 is dropped if the count has reached 5 when its
  // turn comes.
  const auto generation = generation_.load();
  queue_.async([this, message, generation] {
    if (generation == generation_.load() && isConnectionON)
      didReceiveData(message);
  });
}

// Skips the connection and generation checks of the socket path and returns once the message has
// been handled.
void HLVHostListManager::receiveForTesting(const std::string& message) {
  queue_.sync([this, &message] { didReceiveData(message); });
}

void HLVHostListManager::receiveGroupsForTesting(std::vector<HLVHostGroup> groups) {
  queue_.sync([this, &groups] { finishGroupFetch(std::move(groups), generation_.load()); });
}

void HLVHostListManager::process(std::vector<HLVHost> hostList) {
  queue_.async(
      [this, hostList = std::move(hostList)]() mutable { processHostList(std::move(hostList)); });
}

// ---- the host-side feed ----

void HLVHostListManager::hostListFromDaemon(const platform::notify::Notification& notification) {
  const auto p = storedPrefs();
  // On a configured computer that already had a full host list, this notification replaces the
  // live connection. The generation and flag change before the socket is stopped, so messages it
  // still delivers are ignored.
  if (p && p->ConfiguredState.value_or(false) && containsInitialHostList && isConnectionON) {
    ++generation_;
    isConnectionON = false;
    if (auto socket = webSocketHandler())
      socket->stopConnection();
  }
  if (p && isText(p->UserType, "Super Admin"))
    queue_.async([this] { moveToGroup(); });
  // While the manager's own connection is on, the payload is ignored; the group move queued above
  // still runs.
  if (isConnectionON)
    return;
  if (!notification.userInfo.isDict())
    return;
  const auto payload = record::plistToJson(notification.userInfo);
  if (!payload)
    return;
  std::string text;
  // dump() throws on text that is not valid UTF-8. Such a payload is dropped here, since the
  // exception would otherwise leave the observer callback.
  try {
    text = payload->dump(2);
  } catch (const nlohmann::json::exception&) {
    return;
  }
  // The payload goes on as JSON text, so it passes through the same size limit and dispatch as a
  // socket message.
  queue_.async([this, text = std::move(text)] { didReceiveData(text); });
}

// ---- the dispatcher ----

namespace {

using Test = bool (*)(const HLVWSSResponse&);
bool typeIs(const HLVWSSResponse& r, const char* t) {
  return isText(r.type, t);
}

}  // namespace

void HLVHostListManager::didReceiveData(const std::string& data) {
  auto parsed = json::parse(data, json::TopLevel::ObjectOrArray);
  if (!parsed.value) {
    HLVLogger::log("WSS message undecodable");
    return;
  }
  nlohmann::json& message = *parsed.value;
  if (message.is_object()) {
    auto hosts = message.find("host_details");
    // Counted before any host record is built, so an oversized list costs no decoding. A list of
    // exactly kMaxHostListEntries passes; one more entry drops the whole message, not just the
    // surplus.
    if (hosts != message.end() && hosts->is_array() && hosts->size() > kMaxHostListEntries) {
      HLVLogger::log("WSS message dropped: host list of " + std::to_string(hosts->size()) +
                     " entries");
      return;
    }
  }
  auto decoded = readRecord<HLVWSSResponse>(message);
  // A message that cannot be read goes on as an empty envelope. This flag remembers that, so the
  // last log line says "nil" and does not show an encoded empty record.
  const bool wasDecoded = decoded.has_value();
  // A row may take the host list out of the envelope instead of copying it.
  HLVWSSResponse envelope = std::move(decoded).value_or(HLVWSSResponse{});

  struct Row {
    Test test;
    // The raw message is passed along with the envelope because some handlers read it again as
    // another record, such as HLVRemoveHost, whose keys differ.
    void (HLVHostListManager::*effect)(HLVWSSResponse&, const nlohmann::json&);
  };
  // Rows are tried from the top and the first match ends the search. The invalid-token row looks
  // at desc and not at type, so it has to stay first to win over whatever type the message
  // carries.
  static const Row kRows[] = {
      {[](const HLVWSSResponse& r) { return isText(r.desc, T::invalidToken); },
       &HLVHostListManager::onInvalidToken},
      {[](const HLVWSSResponse& r) { return typeIs(r, T::hostDetails); },
       &HLVHostListManager::onHostDetails},
      {[](const HLVWSSResponse& r) { return typeIs(r, T::incrementalHostDetails); },
       &HLVHostListManager::onIncrementalHost},
      {[](const HLVWSSResponse& r) {
         return typeIs(r, T::hostRemoved) || typeIs(r, T::updateName);
       },
       &HLVHostListManager::onHostRemoved},
      {[](const HLVWSSResponse& r) { return typeIs(r, T::endInSession); },
       &HLVHostListManager::onEndInSession},
      {[](const HLVWSSResponse& r) { return typeIs(r, T::wolDetails); },
       &HLVHostListManager::onWolDetails},
      {[](const HLVWSSResponse& r) { return typeIs(r, T::upgradeInfo); },
       &HLVHostListManager::onUpgradeInfo},
      {[](const HLVWSSResponse& r) { return typeIs(r, T::cancelInfo); },
       &HLVHostListManager::handleAccountCancel},
      {[](const HLVWSSResponse& r) { return typeIs(r, T::pwdInfo) || typeIs(r, T::pwdReset); },
       &HLVHostListManager::passwordReset},
      {[](const HLVWSSResponse& r) { return typeIs(r, T::groupUpdate); },
       &HLVHostListManager::onGroupUpdate},
      {[](const HLVWSSResponse& r) { return typeIs(r, T::settingsUpdate); },
       &HLVHostListManager::onComputerSettings},
      {[](const HLVWSSResponse& r) { return typeIs(r, T::userSettings); },
       &HLVHostListManager::onUserSettings},
  };
  for (const auto& row : kRows) {
    if (row.test(envelope)) {
      (this->*row.effect)(envelope, message);
      return;
    }
  }
  const auto text = wasDecoded ? HLVCoder().encode(envelope) : std::nullopt;
  HLVLogger::log("WSS message: " + (text ? *text : std::string("nil")));
}

void HLVHostListManager::onInvalidToken(HLVWSSResponse& r, const nlohmann::json&) {
  logType(r);
  HLVShellServices::shared()->logoutOfApplication("");
}

void HLVHostListManager::onHostDetails(HLVWSSResponse& r, const nlohmann::json&) {
  // hostListFromDaemon() tests this flag before it gives up the live connection; an incremental
  // message does not set it.
  containsInitialHostList = true;
  // A message without host_details counts as an empty list. The list is moved out, so the envelope
  // must not be read for it afterwards.
  processHostList(std::move(r.host_details).value_or(std::vector<HLVHost>{}));
}

void HLVHostListManager::onIncrementalHost(HLVWSSResponse& r, const nlohmann::json&) {
  processIncrementalHost(std::move(r.host_details).value_or(std::vector<HLVHost>{}));
}

void HLVHostListManager::onHostRemoved(HLVWSSResponse& r, const nlohmann::json& message) {
  logType(r);
  // Name updates take this path as well as removals. The id is the top-level machine_id, and an
  // unreadable record passes on no id.
  const auto removed = readRecord<HLVRemoveHost>(message);
  HLVShellServices::shared()->removeHostWithMachineId(removed ? removed->machine_id : std::nullopt);
}

void HLVHostListManager::onEndInSession(HLVWSSResponse& r, const nlohmann::json&) {
  logType(r);
  const auto p = storedPrefs();
  const std::optional<std::string> mine = p ? p->HostDescription : std::nullopt;
  // A message naming no computer, or a computer that has no description, stops nothing.
  if (r.hostdesc && mine && *r.hostdesc == *mine)
    viewer::post(HLVNotificationPayloads::stopCurrentSession());
}

void HLVHostListManager::onWolDetails(HLVWSSResponse& r, const nlohmann::json&) {
  logType(r);
  const auto p = storedPrefs();
  const std::optional<std::string> mine = p ? p->HostDescription : std::nullopt;
  if (!r.wolData)
    return;
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const auto bar = r.wolData->find('|', start);
    // For the last field bar is npos, so the length is larger than what remains and substr stops
    // at the end of the text. Empty fields are kept: "a||c" gives "a", "" and "c".
    fields.push_back(r.wolData->substr(start, bar - start));
    if (bar == std::string::npos)
      break;
    start = bar + 1;
  }
  if (fields.size() <= 2 || !mine)
    return;
  // The first two fields are not compared; any later one may name this computer. With
  // "x|y|Alpha|Beta", a computer described as Beta goes on to the wake step, and one described as
  // x does not.
  if (std::find(fields.begin() + 2, fields.end(), *mine) == fields.end())
    return;
  ++wolStarted_;
  wakeOnLAN(r.wolData);
}

void HLVHostListManager::wakeOnLAN(const std::optional<std::string>& wolData) {
  HLVShellServices::shared()->sendWakeOnLANToHost(wolData);
}

void HLVHostListManager::onUpgradeInfo(HLVWSSResponse& r, const nlohmann::json&) {
  logType(r);
  // The answer may come after the manager has gone, so the callback holds a weak Life, and post()
  // moves the follow-up onto the directory queue.
  HLVShellServices::shared()->refreshUserPlanType(
      [life = std::weak_ptr<Life>(life_)](bool, bool applied, bool changed) {
        if (!applied)
          return;
        post(life, [changed](HLVHostListManager& m) { m.afterAccountRefresh(true, changed); });
      });
}

void HLVHostListManager::afterAccountRefresh(bool applied, bool changed) {
  if (!applied)
    return;
  // Without a change the directory is emptied and connected afresh; with one, the user is logged
  // out and the stored host key settings are cleared.
  if (!changed) {
    setGroups({});
    setComputers({});
    // Raised before the socket stops, so its last messages count as stale. The flag must then be
    // false before initiateConnection(), whose exchange would otherwise return at once.
    ++generation_;
    if (auto socket = webSocketHandler())
      socket->stopConnection();
    isConnectionON = false;
    HLVShellServices::shared()->reloadViewsAfterAccountRefresh();
    initiateConnection();
    return;
  }
  HLVShellServices::shared()->logoutOfApplication("");
  auto& store = HLVUserPrefManager::shared();
  store.setHostKey(std::nullopt);
  store.setConfirmHostKey(std::nullopt);
  store.setIsPersonalKeySet(false);
}

void HLVHostListManager::handleAccountCancel(HLVWSSResponse& r, const nlohmann::json&) {
  logType(r);
  if (!isText(r.desc, "account cancelled."))
    return;
  HLVShellServices::shared()->logoutOfApplication("");
  auto& defaults = platform::store::UserDefaults::standard();
  // The message text itself serves as the defaults key, with true as its value.
  defaults.setObject(HLVConstants::Login::accountCancelledMsg.text(),
                     platform::store::PropertyList(true));
  defaults.synchronize();
}

void HLVHostListManager::passwordReset(HLVWSSResponse& r, const nlohmann::json&) {
  logType(r);
  if (!isText(r.desc, "password reset is done.") && !isText(r.desc, "password_reset"))
    return;
  // Stored before the log-out starts, so whatever the log-out runs can already see it.
  HLVUserPrefManager::shared().setIsPasswordChanged(true);
  HLVShellServices::shared()->logoutOfApplication(
      HLVConstants::MainwindowConstants::passwordChangedLoginWithNewPassword.text());
}

void HLVHostListManager::onGroupUpdate(HLVWSSResponse& r, const nlohmann::json& message) {
  logType(r);
  nlohmann::json body = message;
  const auto p = storedPrefs();
  // On a configured computer the change may arrive wrapped, as JSON text inside group_info, and is
  // unpacked into body. If there is no such text, the message itself is read as the change; text
  // that does not parse drops the update.
  if (p && p->ConfiguredState.value_or(false)) {
    const auto outer = readRecord<HLVGroupUpdateWSServiceResponse>(message);
    if (outer && outer->group_info) {
      auto inner = json::parse(*outer->group_info, json::TopLevel::ObjectOrArray);
      if (!inner.value)
        return;
      body = std::move(*inner.value);
    }
  }
  const auto change = readRecord<HLVGroupUpdateWSSResponse>(body);
  if (!change || !change->op)
    return;
  if (*change->op == "ADD") {
    // The new group's host list is left absent, not empty, so subUserView() does not hide it from
    // a sub user.
    HLVHostGroup group;
    group.team_name = change->team_name;
    group.team_id = change->team_id;
    group.team_user = change->team_user;
    group.team_computer = change->team_computer;
    auto list = visibleGroups();
    list.push_back(std::move(group));
    setGroups(std::move(list));
  } else if (*change->op == "RENAME") {
    // The first group the account sees by that name; hidden groups stay as they are.
    auto list = groups_();
    // A shorter visible list means that some groups are hidden from this account, so the hiding
    // test is repeated for each group below. Equal sizes mean that none is hidden and the name
    // alone decides.
    const bool subUser = visibleGroups().size() != list.size();
    for (auto& g : list) {
      const bool hidden = subUser && !isText(g.team_id, HLVConstants::HostList::defaultGroupID) &&
                          g.hosts && g.hosts->empty();
      if (!hidden && g.team_name == change->team_oldname) {
        g.team_name = change->team_name;
        break;
      }
    }
    setGroups(std::move(list));
  } else if (*change->op == "DELETE") {
    auto list = visibleGroups();
    // Takes out all visible groups of that name, whereas a rename stops at the first.
    std::erase_if(list, [&](const HLVHostGroup& g) { return g.team_name == change->team_name; });
    setGroups(std::move(list));
  } else {
    return;
  }
  // Reached after one of the three known changes has written the list back; an unknown op has
  // already returned.
  processGroups(groupRecords(groups_()));
}

void HLVHostListManager::onComputerSettings(HLVWSSResponse& r, const nlohmann::json& message) {
  logType(r);
  const auto settings = readRecord<HLVUpdateComputerSettings>(message);
  HLVLogger::log("UPDATE_USER_COMPUTER_SETTINGS: " +
                 (settings ? HLVCoder().encode(*settings).value_or("?") : std::string("nil")));
  auto& store = HLVUserPrefManager::shared();
  // An unreadable message gives no settings: file transfer is then stored as absent, and the three
  // flags further down become false.
  store.setIsFTAllowed(settings ? settings->file_transfer : std::nullopt);
  const auto p = storedPrefs();
  if (p && isText(p->UserType, "Super Admin"))
    store.setAllowMacLogin(settings && isText(settings->sys_auth, "1"));
  viewer::post(HLVNotificationPayloads::allowMacLogin());
  // The message says what is allowed and the store what is disabled, so the sense turns round: "0"
  // stores true, while "1" or an absent value stores false.
  store.setIsRemoteRebootDisabled(settings && isText(settings->remote_reboot, "0"));
  store.setIsBlockRemoteInputDisabled(settings && isText(settings->block_remote_input, "0"));
  store.setIsBlankHostScreenDisabled(settings && isText(settings->blank_host_screen, "0"));
  // Posted last, so that listeners find all the new values already stored.
  platform::notify::LocalCenter::shared().post(HLVNotificationNames::computerSettingsUpdate);
}

void HLVHostListManager::onUserSettings(HLVWSSResponse& r, const nlohmann::json& message) {
  logType(r);
  const auto settings = readRecord<HLVUpdateUserSettings>(message);
  HLVLogger::log("UPDATE_USER_SETTINGS: " +
                 (settings ? HLVCoder().encode(*settings).value_or("?") : std::string("nil")));
  userSettingsUpdated(settings);
}

void HLVHostListManager::userSettingsUpdated(
    const std::optional<HLVUpdateUserSettings>& userSettings) {
  auto& store = HLVUserPrefManager::shared();
  auto p = store.getPreferences();
  const std::optional<bool> stored =
      p && p->userSettings ? p->userSettings->sso_flag : std::optional<bool>();
  const std::optional<bool> received = userSettings ? userSettings->sso_flag : std::nullopt;
  // Only sso_flag decides whether anything happens. Absent is not the same as false: stored absent
  // and received false is a change, while absent on both sides is not.
  if (stored == received)
    return;
  store.setIsUserSettingsChanged(true);
  // With no stored preferences there is nothing to update, but the user is still logged out. An
  // unreadable message stores a default settings record.
  if (p) {
    p->userSettings = userSettings.value_or(HLVUpdateUserSettings{});
    store.writeUserPreference(p);
  }
  HLVShellServices::shared()->logoutOfApplication(
      HLVConstants::MainwindowConstants::adminChangesCommonError.text());
}

}  // namespace viewer
