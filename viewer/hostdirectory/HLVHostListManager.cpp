#include "viewer/hostdirectory/HLVHostListManager.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/UserDefaults.h"
#include "viewer/core/HLVConstants.h"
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

namespace {

namespace T = HLVConstants::WSSConnection::type;

std::mutex gSharedMutex;
std::unique_ptr<HLVHostListManager> gShared;

std::optional<UserPreferences> storedPrefs() {
  return HLVUserPrefManager::shared().getPreferences();
}

bool isText(const std::optional<std::string>& value, const char* text) {
  return value && *value == text;
}

// Hosts are told apart by machine id; a host without one by its name.
std::string identity(const HLVHost& h) {
  if (h.machine_id)
    return "i" + *h.machine_id;
  return h.host_name ? "n" + *h.host_name : std::string("-");
}

// The hosts that are in exactly one of the two lists, and whether there is exactly one.
std::optional<HLVHost> singleDifference(const std::vector<HLVHost>& before,
                                        const std::vector<HLVHost>& after) {
  std::unordered_map<std::string, const HLVHost*> old, now;
  for (const auto& h : before)
    old.emplace(identity(h), &h);
  for (const auto& h : after)
    now.emplace(identity(h), &h);
  const HLVHost* only = nullptr;
  std::size_t count = 0;
  for (const auto& [key, host] : old)
    if (!now.count(key) && ++count == 1)
      only = host;
  for (const auto& [key, host] : now)
    if (!old.count(key) && ++count == 1)
      only = host;
  if (count != 1)
    return std::nullopt;
  return *only;
}

std::string encodeValue(const std::string& value) {
  return form::encodeComponent(value);
}

// The "message_type" of an outgoing message, for the log.
std::string messageType(const std::string& message) {
  auto parsed = json::parse(message, json::TopLevel::Any);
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

std::optional<std::int64_t> parseCloseTime(const std::optional<std::string>& text) {
  if (!text || text->size() != 19)
    return std::nullopt;
  const std::string& s = *text;
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9')
        return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  if (s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
       se = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !se)
    return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 59)
    return std::nullopt;
  return ((((static_cast<std::int64_t>(*y) * 12 + *mo) * 31 + *d) * 24 + *h) * 60 + *mi) * 60 + *se;
}

// ---- life ----

struct HLVHostListManager::SocketDelegate : HLVWebSocketDelegate {
  explicit SocketDelegate(HLVHostListManager* m) : manager(m) {}
  void didReceiveSocketMessage(const std::string& message) override {
    manager->didReceiveSocketMessage(message);
  }
  HLVHostListManager* manager;
};

HLVHostListManager& HLVHostListManager::shared() {
  std::lock_guard lock(gSharedMutex);
  if (!gShared)
    gShared = std::make_unique<HLVHostListManager>();
  return *gShared;
}

void HLVHostListManager::resetSharedForTests() {
  std::unique_ptr<HLVHostListManager> old;
  {
    std::lock_guard lock(gSharedMutex);
    old = std::move(gShared);
  }
}

HLVHostListManager::HLVHostListManager() {
  life_->self = this;
  delegate_ = std::make_shared<SocketDelegate>(this);
  published_ = announced_ = std::make_shared<HLVDirectorySnapshot>();
  daemonObserver_ = platform::notify::DistributedCenter::shared().addObserver(
      HLVNotificationNames::hostListFromDaemon,
      [life = std::weak_ptr<Life>(life_)](const platform::notify::Notification& note) {
        auto l = life.lock();
        if (!l)
          return;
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
  ++generation_;
  stopSocket();
  joinWakeOnLAN();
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
  HLVHostListManager* self = l->self;
  self->queue_.async([self, fn = std::move(fn)] { fn(*self); });
}

// ---- main-thread view ----

std::shared_ptr<const HLVDirectorySnapshot> HLVHostListManager::snapshot() const {
  std::lock_guard lock(publishMutex_);
  return announced_;
}

std::vector<HLVHost> HLVHostListManager::allComputers() const {
  return snapshot()->allComputers();
}

namespace {
std::vector<HLVHostGroup> subUserView(const std::vector<HLVHostGroup>& all) {
  const auto p = storedPrefs();
  if (!p || !p->UserType || *p->UserType != "Sub User")
    return all;
  std::vector<HLVHostGroup> out;
  for (const auto& g : all) {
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

std::vector<HLVHostGroup> HLVHostListManager::visibleGroups() const {
  return subUserView(groups_());
}

HLVDirectorySnapshot HLVHostListManager::directoryState() {
  HLVDirectorySnapshot out;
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
  if (isConnectionON.exchange(true))
    return;
  const auto p = storedPrefs();
  std::optional<std::string> token, topic, broker;
  if (p) {
    token = p->viewerToken;
    topic = p->proxyTopic;
    broker = p->connectionBroker;
  }
  queue_.async(
      [this, token, topic, broker] { getHostListFromWebSocket(token, topic, broker, true); });
}

void HLVHostListManager::getHostListFromWebSocket(std::optional<std::string> viewerToken,
                                                  std::optional<std::string> proxyTopic,
                                                  std::optional<std::string> broker,
                                                  bool includeMachineId) {
  if (!proxyTopic)
    return;
  const std::string topic = encodeValue(*proxyTopic);
  if (!viewerToken)
    return;
  const std::string token = encodeValue(*viewerToken);
  if (!broker)
    return;
  if (token.empty()) {
    HLVShellServices::shared().logoutOfApplication(HLVConstants::Login::errorTryAgain.text());
    return;
  }
  auto mac = HLVSuiteUtil::getMacAddress();
  std::string machine = mac && !mac->empty() ? *mac : std::string("Halvane12345");
  machine += "_S";
  const std::string url = includeMachineId
                              ? viewerRegistrationURL(*broker, topic, token, encodeValue(machine))
                              : oneTimeConnectionURL(*broker, topic, token);
  std::shared_ptr<HLVWebSocket> old;
  auto fresh = std::make_shared<HLVWebSocket>();
  SocketStarter starter;
  {
    std::lock_guard lock(socketMutex_);
    old = std::move(socket_);
    socket_ = fresh;
    starter = starter_;
  }
  if (old) {
    old->stopConnection();
    old->join();
  }
  fresh->setDelegate(delegate_);
  ++socketsOpened_;
  // The URL carries the token: only the broker's host goes to the log.
  HLVLogger::log("host list socket: connecting to " + *broker);
  if (starter)
    starter(*fresh, url);
  else
    fresh->startConnection(url);
}

void HLVHostListManager::stopSocket() {
  std::shared_ptr<HLVWebSocket> old;
  {
    std::lock_guard lock(socketMutex_);
    old = std::move(socket_);
  }
  if (old) {
    old->stopConnection();
    old->join();
  }
}

void HLVHostListManager::sendMessage(const std::string& message) {
  HLVLogger::log("sendMessage: message_type " + messageType(message));
  if (auto socket = webSocketHandler())
    socket->sendMessage(message);
}

void HLVHostListManager::closeWSSocket() {
  if (auto socket = webSocketHandler())
    socket->closeWSSocket();
}

void HLVHostListManager::resetDirectory() {
  ++resets;
  ++generation_;
  isConnectionON = false;
  stopSocket();
  joinWakeOnLAN();
  queue_.sync([this] {
    setGroups({});
    setComputers({});
  });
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
  const auto generation = generation_.load();
  queue_.async([this, message, generation] {
    if (generation == generation_.load() && isConnectionON)
      didReceiveData(message);
  });
}

void HLVHostListManager::receiveForTesting(const std::string& message) {
  queue_.sync([this, &message] { didReceiveData(message); });
}

void HLVHostListManager::receiveGroupsForTesting(std::vector<HLVHostGroup> groups) {
  queue_.sync([this, &groups] { processGroups(std::move(groups)); });
}

void HLVHostListManager::process(std::vector<HLVHost> hostList) {
  queue_.async(
      [this, hostList = std::move(hostList)]() mutable { processHostList(std::move(hostList)); });
}

// ---- the host-side feed ----

void HLVHostListManager::hostListFromDaemon(const platform::notify::Notification& notification) {
  const auto p = storedPrefs();
  if (p && p->ConfiguredState.value_or(false) && containsInitialHostList && isConnectionON) {
    ++generation_;
    isConnectionON = false;
    if (auto socket = webSocketHandler())
      socket->stopConnection();
  }
  if (p && isText(p->UserType, "Super Admin"))
    queue_.async([this] { moveToGroup(); });
  if (isConnectionON)
    return;
  if (!notification.userInfo.isDict())
    return;
  const auto payload = record::plistToJson(notification.userInfo);
  if (!payload)
    return;
  std::string text;
  try {
    text = payload->dump(2);
  } catch (const nlohmann::json::exception&) {
    return;
  }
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
    if (hosts != message.end() && hosts->is_array() && hosts->size() > kMaxHostListEntries) {
      HLVLogger::log("WSS message dropped: host list of " + std::to_string(hosts->size()) +
                     " entries");
      return;
    }
  }
  const auto decoded = readRecord<HLVWSSResponse>(message);
  const HLVWSSResponse envelope = decoded.value_or(HLVWSSResponse{});

  struct Row {
    Test test;
    void (HLVHostListManager::*effect)(const HLVWSSResponse&, const nlohmann::json&);
  };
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
  const auto text = decoded ? HLVCoder().encode(*decoded) : std::nullopt;
  HLVLogger::log("WSS message: " + (text ? *text : std::string("nil")));
}

void HLVHostListManager::onInvalidToken(const HLVWSSResponse& r, const nlohmann::json&) {
  logType(r);
  HLVShellServices::shared().logoutOfApplication("");
}

void HLVHostListManager::onHostDetails(const HLVWSSResponse& r, const nlohmann::json&) {
  containsInitialHostList = true;
  processHostList(r.host_details.value_or(std::vector<HLVHost>{}));
}

void HLVHostListManager::onIncrementalHost(const HLVWSSResponse& r, const nlohmann::json&) {
  processIncrementalHost(r.host_details.value_or(std::vector<HLVHost>{}));
}

void HLVHostListManager::onHostRemoved(const HLVWSSResponse& r, const nlohmann::json& message) {
  logType(r);
  const auto removed = readRecord<HLVRemoveHost>(message);
  HLVShellServices::shared().removeHostWithMachineId(removed ? removed->machine_id : std::nullopt);
}

void HLVHostListManager::onEndInSession(const HLVWSSResponse& r, const nlohmann::json&) {
  logType(r);
  const auto p = storedPrefs();
  const std::optional<std::string> mine = p ? p->HostDescription : std::nullopt;
  if (r.hostdesc == mine)
    platform::notify::DistributedCenter::shared().post(HLVNotificationNames::stopCurrentSession);
}

void HLVHostListManager::onWolDetails(const HLVWSSResponse& r, const nlohmann::json&) {
  logType(r);
  const auto p = storedPrefs();
  const std::optional<std::string> mine = p ? p->HostDescription : std::nullopt;
  if (!r.wolData)
    return;
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const auto bar = r.wolData->find('|', start);
    fields.push_back(r.wolData->substr(start, bar - start));
    if (bar == std::string::npos)
      break;
    start = bar + 1;
  }
  if (fields.size() <= 2 || !mine)
    return;
  if (std::find(fields.begin() + 2, fields.end(), *mine) == fields.end())
    return;
  ++wolStarted_;
  std::lock_guard lock(wolMutex_);
  wolThreads_.emplace_back([this, wolData = r.wolData] { wakeOnLAN(wolData); });
}

void HLVHostListManager::wakeOnLAN(const std::optional<std::string>& wolData) {
  HLVShellServices::shared().sendWakeOnLANToHost(wolData);
}

void HLVHostListManager::joinWakeOnLAN() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(wolMutex_);
    threads.swap(wolThreads_);
  }
  for (auto& t : threads)
    if (t.joinable())
      t.join();
}

void HLVHostListManager::onUpgradeInfo(const HLVWSSResponse& r, const nlohmann::json&) {
  logType(r);
  HLVShellServices::shared().refreshUserPlanType(
      [life = std::weak_ptr<Life>(life_)](bool, bool applied, bool changed) {
        if (!applied)
          return;
        post(life, [changed](HLVHostListManager& m) { m.afterAccountRefresh(true, changed); });
      });
}

void HLVHostListManager::afterAccountRefresh(bool applied, bool changed) {
  if (!applied)
    return;
  if (!changed) {
    setGroups({});
    setComputers({});
    ++generation_;
    if (auto socket = webSocketHandler())
      socket->stopConnection();
    isConnectionON = false;
    HLVShellServices::shared().reloadViewsAfterAccountRefresh();
    initiateConnection();
    return;
  }
  HLVShellServices::shared().logoutOfApplication("");
  auto& store = HLVUserPrefManager::shared();
  store.setHostKey(std::nullopt);
  store.setConfirmHostKey(std::nullopt);
  store.setIsPersonalKeySet(false);
}

void HLVHostListManager::handleAccountCancel(const HLVWSSResponse& r, const nlohmann::json&) {
  logType(r);
  if (!isText(r.desc, "account cancelled."))
    return;
  HLVShellServices::shared().logoutOfApplication("");
  auto& defaults = platform::store::UserDefaults::standard();
  defaults.setObject(HLVConstants::Login::accountCancelledMsg.text(),
                     platform::store::PropertyList(true));
  defaults.synchronize();
}

void HLVHostListManager::passwordReset(const HLVWSSResponse& r, const nlohmann::json&) {
  logType(r);
  if (!isText(r.desc, "password reset is done.") && !isText(r.desc, "password_reset"))
    return;
  HLVUserPrefManager::shared().setIsPasswordChanged(true);
  HLVShellServices::shared().logoutOfApplication(
      HLVConstants::MainwindowConstants::passwordChangedLoginWithNewPassword.text());
}

void HLVHostListManager::onGroupUpdate(const HLVWSSResponse& r, const nlohmann::json& message) {
  logType(r);
  nlohmann::json body = message;
  const auto p = storedPrefs();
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
    std::erase_if(list, [&](const HLVHostGroup& g) { return g.team_name == change->team_name; });
    setGroups(std::move(list));
  } else {
    return;
  }
  processGroups(groups_());
}

void HLVHostListManager::onComputerSettings(const HLVWSSResponse& r,
                                            const nlohmann::json& message) {
  logType(r);
  const auto settings = readRecord<HLVUpdateComputerSettings>(message);
  HLVLogger::log("UPDATE_USER_COMPUTER_SETTINGS: " +
                 (settings ? HLVCoder().encode(*settings).value_or("?") : std::string("nil")));
  auto& store = HLVUserPrefManager::shared();
  store.setIsFTAllowed(settings ? settings->file_transfer : std::nullopt);
  const auto p = storedPrefs();
  if (p && isText(p->UserType, "Super Admin"))
    store.setAllowMacLogin(settings && isText(settings->sys_auth, "1"));
  platform::notify::DistributedCenter::shared().post(HLVNotificationNames::allowMacLogin);
  store.setIsRemoteRebootDisabled(settings && isText(settings->remote_reboot, "0"));
  store.setIsBlockRemoteInputDisabled(settings && isText(settings->block_remote_input, "0"));
  store.setIsBlankHostScreenDisabled(settings && isText(settings->blank_host_screen, "0"));
  platform::notify::LocalCenter::shared().post(HLVNotificationNames::computerSettingsUpdate);
}

void HLVHostListManager::onUserSettings(const HLVWSSResponse& r, const nlohmann::json& message) {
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
  if (stored == received)
    return;
  store.setIsUserSettingsChanged(true);
  if (p) {
    p->userSettings = userSettings.value_or(HLVUpdateUserSettings{});
    store.writeUserPreference(p);
  }
  HLVShellServices::shared().logoutOfApplication(
      HLVConstants::MainwindowConstants::adminChangesCommonError.text());
}

// ---- group fetch and merge ----

void HLVHostListManager::fetchGroupDetails() {
  HLVLogger::log("hostListManager: fetchGroupDetails");
  if (isGroupFetchInProgress)
    return;
  const auto p = storedPrefs();
  if (p && isText(p->UserType, "User"))
    return;
  if (isGroupFetchInProgress.exchange(true))
    return;
  queue_.async([this] { getGroupDetails(); });
}

void HLVHostListManager::getGroupDetails() {
  const auto p = storedPrefs();
  HLVHostGroupRequest request;
  if (p) {
    request.token = p->viewerToken;
    request.proxy_topic = p->proxyTopic;
  }
  const auto items = form::queryItems(record::toJson(request));
  HLVJSONHandler<std::vector<HLVHostGroup>> handler =
      [life = std::weak_ptr<Life>(life_)](
          bool success, const std::optional<HLVJSONReponse<std::vector<HLVHostGroup>>>& answer,
          const std::optional<HLVErrorList>& errors) {
        std::vector<HLVHostGroup> groups;
        if (success && answer && isText(answer->status, "OK") && answer->message) {
          groups = *answer->message;
        } else if (!success) {
          const auto text = firstErrorText(errors);
          HLVLogger::log("fetchGroupDetails: " + text.value_or("API Error"));
        }
        post(life, [groups = std::move(groups)](HLVHostListManager& m) mutable {
          m.processGroups(std::move(groups));
        });
      };
  HLVJSPManager::makeServiceCall<std::string, std::vector<HLVHostGroup>>(
      HLVHostType::jspApi, APIEndPoints::JSP::group_details, std::nullopt, HLVNilValue, items,
      HLVHTTPMethod::get, false, false, std::optional<std::vector<HLVHostGroup>>(), nullptr,
      std::move(handler), nullptr);
}

std::vector<HLVHost> HLVHostListManager::sortByRecentlyAccessed(
    const std::vector<HLVHost>& hosts) const {
  struct Entry {
    std::int64_t when;
    const HLVHost* host;
  };
  std::vector<Entry> kept;
  for (const auto& h : hosts) {
    if (h.viewer_session_close_time && h.viewer_session_close_time->empty())
      continue;
    // A time that does not parse counts as the oldest, so the order stays strict and weak.
    kept.push_back({parseCloseTime(h.viewer_session_close_time).value_or(INT64_MIN), &h});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Entry& a, const Entry& b) { return a.when > b.when; });
  std::vector<HLVHost> out;
  for (std::size_t i = 0; i < kept.size() && i < 10; ++i) {
    HLVHost copy = kept[i].host->copy();
    copy.group_info = HLVConstants::HostList::recentlyAccessedGroupID;
    out.push_back(std::move(copy));
  }
  return out;
}

void HLVHostListManager::processGroups(std::vector<HLVHostGroup> groups) {
  const auto p = storedPrefs();
  const std::string recent = HLVConstants::HostList::recentlyAccessed.text();
  const std::string dflt = HLVConstants::HostList::defaultGroup.text();
  const std::string mine = HLVConstants::HostList::myComputer.text();
  const std::string mines = HLVConstants::HostList::myComputers.text();

  std::string defaultName = dflt;
  if (p && p->UserType) {
    std::string lower = *p->UserType;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "user")
      defaultName = computers_().size() < 2 ? mine : mines;
  }

  std::erase_if(groups, [&](const HLVHostGroup& g) {
    return g.team_name && (*g.team_name == recent || *g.team_name == dflt || *g.team_name == mine ||
                           *g.team_name == mines);
  });
  groups = sort(groups, true);

  // team_id -> the groups that carry it; hosts are dealt out in one pass.
  std::unordered_map<std::string, std::vector<std::size_t>> byId;
  std::vector<std::size_t> withoutId;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    groups[i].hosts = std::vector<HLVHost>{};
    if (groups[i].team_id)
      byId[*groups[i].team_id].push_back(i);
    else
      withoutId.push_back(i);
  }
  HLVHostGroup defaultGroup;
  defaultGroup.team_id = HLVConstants::HostList::defaultGroupID;
  defaultGroup.team_name = defaultName;
  defaultGroup.hosts = std::vector<HLVHost>{};
  for (const auto& h : computers_()) {
    const std::vector<std::size_t>* targets = &withoutId;
    if (h.group_info) {
      auto it = byId.find(*h.group_info);
      targets = it == byId.end() ? nullptr : &it->second;
      if (h.group_info->empty() || *h.group_info == HLVConstants::HostList::defaultGroupID)
        defaultGroup.hosts->push_back(h);
    }
    if (targets)
      for (auto i : *targets)
        groups[i].hosts->push_back(h);
  }
  groups.insert(groups.begin(), std::move(defaultGroup));
  auto recentHosts = sortByRecentlyAccessed(computers_());
  if (!recentHosts.empty()) {
    HLVHostGroup recentGroup;
    recentGroup.team_id = HLVConstants::HostList::recentlyAccessedGroupID;
    recentGroup.team_name = recent;
    recentGroup.hosts = std::move(recentHosts);
    groups.insert(groups.begin(), std::move(recentGroup));
  }
  setGroups(std::move(groups));
  didUpdateGroupList();
}

void HLVHostListManager::didUpdateGroupList() {
  auto snap =
      std::make_shared<const HLVDirectorySnapshot>(HLVDirectorySnapshot{groupsPtr_, computersPtr_});
  {
    std::lock_guard lock(publishMutex_);
    published_ = snap;
  }
  const auto generation = generation_.load();
  platform::dispatch::MainQueue::shared().async(
      [life = std::weak_ptr<Life>(life_), snap, generation] {
        auto l = life.lock();
        if (!l)
          return;
        HLVHostListManager* self;
        {
          std::lock_guard lock(l->mutex);
          self = l->self;
          if (!self || generation != self->generation_.load())
            return;
          std::shared_ptr<const HLVDirectorySnapshot> previous;
          {
            std::lock_guard plock(self->publishMutex_);
            previous = std::move(self->announced_);
            self->announced_ = snap;
          }
          // Freeing a whole directory is the queue's work, not the main thread's.
          self->queue_.async([previous = std::move(previous)] {});
        }
        self->isGroupFetchInProgress = false;
        platform::notify::LocalCenter::shared().post(HLVNotificationNames::hostListUpdate);
      });
}

void HLVHostListManager::setGroups(std::vector<HLVHostGroup> groups) {
  groupsPtr_ = std::make_shared<const std::vector<HLVHostGroup>>(std::move(groups));
}

void HLVHostListManager::setComputers(std::vector<HLVHost> hosts) {
  computersPtr_ = std::make_shared<const std::vector<HLVHost>>(std::move(hosts));
}

void HLVHostListManager::processHostList(std::vector<HLVHost> hostList) {
  showUserLevelNotification(hostList, true);
  removeStoredPersonalKeyForRemovedHost(hostList);
  applyHostList(std::move(hostList));
}

void HLVHostListManager::applyHostList(std::vector<HLVHost> hostList) {
  const auto p = storedPrefs();
  setComputers(
      sortByStatusAndName(std::move(hostList), true, true, p ? p->uniqueId : std::nullopt));
  if (!isGroupFetchInProgress)
    processGroups(groups_());
}

void HLVHostListManager::processIncrementalHost(const std::vector<HLVHost>& hostList) {
  if (hostList.empty())
    return;
  showUserLevelNotification(hostList, false);
  const HLVHost& changed = hostList.front();
  const std::string id = changed.machine_id.value_or("");
  std::vector<HLVHost> next;
  next.reserve(computers_().size() + 1);
  for (const auto& h : computers_())
    if (h.machine_id.value_or("") != id)
      next.push_back(h);
  next.push_back(changed);
  // The full-list step would compare the list with itself: no banner, no key to prune.
  applyHostList(std::move(next));
}

void HLVHostListManager::showUserLevelNotification(const std::vector<HLVHost>& hostList,
                                                   bool isFullList) {
  const auto p = storedPrefs();
  if (!p || !p->UserLevelNotificationIsActive.value_or(false))
    return;
  const auto& uniqueId = p->uniqueId;
  std::optional<std::string> name;
  const char* suffix = nullptr;
  if (!isFullList && !hostList.empty()) {
    const HLVHost& fresh = hostList.front();
    if (fresh.machine_id == uniqueId)
      return;
    auto old = std::find_if(computers_().begin(), computers_().end(),
                            [&](const HLVHost& h) { return h.machine_id == fresh.machine_id; });
    if (old == computers_().end()) {
      name = fresh.host_name;
      suffix = " is Added";
    } else if (isText(old->host_status, "1") && isText(fresh.host_status, "0")) {
      name = old->host_name;
      suffix = " is Offline";
    } else if (isText(old->host_status, "0") && isText(fresh.host_status, "1")) {
      name = old->host_name;
      suffix = " is Online";
    } else {
      return;
    }
  } else {
    const auto diff = singleDifference(computers_(), hostList);
    if (!diff || diff->machine_id == uniqueId)
      return;
    if (hostList.size() < computers_().size()) {
      const auto disabled =
          platform::store::UserDefaults::standard().objectForKey("selfHostDisabled");
      if (disabled.asBoolean().value_or(false))
        return;
      suffix = " is Removed";
    } else {
      suffix = " is Added";
    }
    name = diff->host_name;
  }
  HLVShellServices::shared().showNotification(HLVConstants::Alert::Title::halvane.text(),
                                              name.value_or("") + suffix, false);
}

void HLVHostListManager::removeStoredPersonalKeyForRemovedHost(
    const std::vector<HLVHost>& hostList) {
  if (hostList.size() >= computers_().size())
    return;
  const auto diff = singleDifference(computers_(), hostList);
  if (!diff)
    return;
  auto& store = HLVUserPrefManager::shared();
  auto p = store.getPreferences();
  if (!p || diff->machine_id == p->uniqueId || !diff->machine_id || !p->personalKeyDict ||
      p->personalKeyDict->empty())
    return;
  if (p->personalKeyDict->erase(*diff->machine_id) == 0)
    return;
  store.writeUserPreference(p);
}

void HLVHostListManager::moveToGroup() {
  const auto p = storedPrefs();
  if (!p || !p->ConfiguredState.value_or(false) || !p->isServiceEnabled.value_or(false))
    return;
  auto& defaults = platform::store::UserDefaults::standard();
  const auto chosen = defaults.objectForKey("configureGroupName");
  if (!chosen.asString())
    return;
  const std::string groupName = *chosen.asString();
  const auto list = visibleGroups();
  auto group = std::find_if(list.begin(), list.end(), [&](const HLVHostGroup& g) {
    return g.team_name == std::optional<std::string>(groupName);
  });
  auto host = std::find_if(computers_().begin(), computers_().end(),
                           [&](const HLVHost& h) { return h.machine_id == p->uniqueId; });
  if (group == list.end() || host == computers_().end() || !group->team_id)
    return;
  HLVLogger::log("******** Moving " + host->host_name.value_or("") + " to group " + groupName +
                 " ********");
  platform::store::PropertyList::Dict info;
  info["configureGroupId"] = platform::store::PropertyList(*group->team_id);
  platform::notify::DistributedCenter::shared().post(HLVNotificationNames::hostDetailsUpdate, {},
                                                     platform::store::PropertyList(info));
  defaults.removeObject("configureGroupName");
  HLVJSPManager::sendEmailAlert(
      APIEndPoints::JSP::addComputerAlert,
      HLVEmailAlertRequest::own(p->viewerToken, p->proxyTopic, host->host_name));
}

}  // namespace viewer
