/*
 * Keeps one listing connection to the broker open for the whole process and asks the broker for a
 * proxy to reach the host. listenerMethod() starts a thread that connects, polls and reconnects;
 * incoming messages go through handle_message(), which stores results in the launch state and
 * raises flags on the current instance. Callers on other threads wait by polling those flags.
 * Requests are built from the launch state and preferences, then either sent on the socket or
 * posted as notifications. The socket form needs a live listening connection first, otherwise
 * nothing is sent.
 */
#include "session/engine/connection/HLVViewerWebSockBroker.h"

#include "platform/system/Settings.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "net/wsclient/WebSocket.h"
#include "platform/dispatch/Clock.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/PropertyList.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVConnectionUtil.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVIPAddressUtil.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/engine/util/HLVUtf8.h"

namespace session {

namespace {

using nlohmann::json;
using std::chrono::seconds;

// The stored viewer token can hold this error text in place of a token. It is compared as a whole,
// so it has to match what is stored to the letter.
constexpr const char* kPasswordChangedToken =
    "Error: Invalid combination of username and/or password";
constexpr const char* kPasswordChangedError = "passwordchangederror";
constexpr const char* kCloseInstantConnection = "CloseInstantConnection";

// The listing connection is process-wide: one socket, one listener thread, one current
// client. The state is never destroyed so that a listener still running when the process
// ends never meets a destroyed lock.
struct Hub {
  // The socket pointer, the current client and every call on the socket from a thread
  // other than the listener's. Recursive because the message callback, which the
  // listener runs, may close the socket while a request holds it.
  std::recursive_mutex lock;
  // Set by the listener after connecting and reset by it after the socket has closed; other
  // threads may close the socket but must not replace it.
  std::unique_ptr<easywsclient::WebSocket> ws;
  // Not owned. It receives the flags raised by incoming messages, and an instance clears it in its
  // destructor if it is still the current one.
  HLVViewerWebSockBroker* myObj = nullptr;

  // The listener thread and the instance it runs on.
  std::mutex threadLock;
  // Joined with threadLock held, which works because the listener does not take that lock. Joining
  // with the hub's other lock held would deadlock, since the listener needs it to finish.
  std::thread listener;
  HLVViewerWebSockBroker* listenerOwner = nullptr;
  // Set before the thread is created, so there is no gap in which a second start could miss it.
  std::atomic<bool> listenerRunning{false};

  std::mutex sharedLock;
  std::unique_ptr<HLVViewerWebSockBroker> shared;
};

// The object is built in static storage by placement new, so no destructor is registered for it;
// the static pointer makes the first call thread-safe.
Hub& hub() {
  alignas(Hub) static unsigned char storage[sizeof(Hub)];
  static Hub* instance = ::new (storage) Hub();
  return *instance;
}

using engine::hostLabel;
using engine::launchState;
using engine::viewerLog;

void sessionLog(const std::string& what) {
  viewerLog(hostLabel() + what);
}

using engine::encode;

// "NULL" is the launch state's mark for no proxy chosen yet.
bool hasBestProxy(const std::string& proxy) {
  return !proxy.empty() && proxy != "NULL";
}

// Gives nothing for a missing member and for one that is not text. An empty result never equals a
// string, not even an empty one, so callers can compare it directly.
std::optional<std::string> textMember(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

// A host status read as an integer; a missing or null status counts as 0. Values that
// are no number at all (arrays, objects) are not taken for "offline".
std::optional<std::int64_t> hostStatus(const json& entry) {
  const auto it = entry.find("host_status");
  if (it == entry.end() || it->is_null())
    return 0;
  if (it->is_number_integer())
    return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
  }
  if (it->is_number_float()) {
    // A real beyond 64 bits reads as the nearest end, never cast out of range.
    return platform::store::PropertyList(it->get<double>()).integerValue();
  }
  if (it->is_boolean())
    return it->get<bool>() ? 1 : 0;
  if (it->is_string())
    return platform::store::PropertyList(it->get<std::string>()).integerValue();
  return std::nullopt;
}

// Converts recursively. Null members of an object are dropped, while a null inside an array
// becomes an empty value, so the positions of the others are kept. Unsigned numbers above the
// signed 64-bit range are held at its maximum.
platform::store::PropertyList toPropertyList(const json& value) {
  using platform::store::PropertyList;
  switch (value.type()) {
    case json::value_t::object: {
      PropertyList::Dict dict;
      for (const auto& [key, member] : value.items()) {
        if (!member.is_null())
          dict.emplace(key, toPropertyList(member));
      }
      return PropertyList(std::move(dict));
    }
    case json::value_t::array: {
      PropertyList::Array array;
      for (const auto& member : value)
        array.push_back(toPropertyList(member));
      return PropertyList(std::move(array));
    }
    case json::value_t::string:
      return PropertyList(value.get<std::string>());
    case json::value_t::boolean:
      return PropertyList(value.get<bool>());
    case json::value_t::number_integer:
      return PropertyList(value.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      const auto v = value.get<std::uint64_t>();
      return PropertyList(v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                    : static_cast<std::int64_t>(v));
    }
    case json::value_t::number_float:
      return PropertyList(value.get<double>());
    default:
      return PropertyList();
  }
}

// A preference that was never set counts as off.
bool syncRemoteCursorOn() {
  const auto v = HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref().syncRemoteCursor();
  return v && *v != 0;
}

std::int64_t hostOsCode() {
  return platform::store::PropertyList(launchState().osOfHost()).integerValue();
}

// An exact match, not a minimum: version 768 with OS 2 gives "1", while 769 with the same OS gives
// "2".
std::string iconValue() {
  return launchState().connectingHostVersion() == 768 && hostOsCode() == 2 ? "1" : "2";
}

// The limit depends on the OS: 7620 with OS 2 applies and 7619 does not, while for OS 6 the count
// starts at 103. Any other OS is refused whatever its version.
bool icpApplies() {
  const std::int64_t version = launchState().connectingHostVersion();
  const std::int64_t os = hostOsCode();
  return (version >= 7620 && os == 2) || (version >= 103 && os == 6);
}

// Closes without releasing the socket. The listener still holds a plain pointer to it and frees it
// once its loop has seen the closed state.
void closeListingSocket() {
  auto& h = hub();
  std::lock_guard lock(h.lock);
  if (h.ws)
    h.ws->close();
}

// Both ways out close the socket, which ends the listener's inner loop. With a usable stored token
// the launch state is updated before the close, so the URL built for the next round carries it.
// With the password error the token is left alone and the main program's observers are told.
void handleTokenRefused(const std::string& desc) {
  sessionLog("getting error " + desc);
  const std::string stored =
      HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().viewerToken();
  if (stored == kPasswordChangedToken) {
    closeListingSocket();
    platform::notify::DistributedCenter::shared().post(kPasswordChangedError);
    return;
  }
  // The main program keeps the account's token current; the next connection uses it.
  launchState().setViewerToken(stored);
  closeListingSocket();
}

void handleHostList(const json& message) {
  auto& state = launchState();
  const auto list = message.find("host_details");
  if (list != message.end() && list->is_array()) {
    // Read once before the loop, so that every entry is compared with the same names.
    const std::string connectedHost = state.connectedHostName();
    const std::string user = state.userName();
    for (const auto& entry : *list) {
      if (!entry.is_object())
        continue;
      // The entry of the connected host ends the search, so entries after it cannot stop the
      // session.
      if (textMember(entry, "host_name") == connectedHost)
        break;
      // Ends an instant session whose host is offline. For user "ana" and session type "1", an
      // entry with username "ana" and status 0 matches, and so does one without a status. A status
      // that is no number gives no value and does not match.
      if (textMember(entry, "username") == user && hostStatus(entry) == std::int64_t{0} &&
          state.sessionType() == "1") {
        viewerLog("Stop instant connection as host is offline");
        platform::notify::DistributedCenter::shared().post(kCloseInstantConnection);
        exitProcess(0);
        // If exitProcess() comes back, the host must still not be marked as listed.
        return;
      }
    }
  }
  auto& h = hub();
  std::lock_guard lock(h.lock);
  // Reached even when the message has no list: any host_details message that does not end the
  // session lets listenerMethod() stop waiting.
  if (h.myObj)
    h.myObj->setIslistedHost(true);
}

// Takes the answer only if it names the host that was asked for. The expected name is chosen as
// doPrepareDictionary() chooses "hostdesc": the user name for session type "1", the host name for
// "2". Other session types ignore the message.
void handleBestProxy(const json& message, const std::string& text) {
  auto& state = launchState();
  sessionLog("Json string for best proxy is " + text);
  const std::string sessionType = state.sessionType();
  std::string expected;
  if (sessionType == "1") {
    expected = state.userName();
  } else if (sessionType == "2") {
    expected = state.connectedHostName();
  } else {
    return;
  }
  sessionLog("host desc coming from broker " + text);
  sessionLog("connectedHostName is " + expected);
  if (textMember(message, "hostdesc") != expected)
    return;
  const auto proxy = textMember(message, "bestproxy");
  if (!proxy)
    return;
  // The proxy first, then the flag: whoever sees the flag also sees the proxy.
  state.setBestProxy(*proxy);
  {
    auto& h = hub();
    std::lock_guard lock(h.lock);
    if (h.myObj)
      h.myObj->setIsGotProxy(true);
  }
  sessionLog("Closing list");
}

}  // namespace

// Runs on the listener thread, called from the socket's dispatch. Text that is not valid UTF-8,
// does not parse or is not an object is dropped without an exception, which would otherwise leave
// the thread and end the process. The refused token is handled before the type is looked at.
void handle_message(const std::string& message) {
  if (!isValidUtf8(message)) {
    viewerLog("HLVVIEWER: nil coming from websocket");
    return;
  }
  const json parsed = json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object())
    return;

  const auto desc = textMember(parsed, "desc");
  if (textMember(parsed, "result") == "error" && desc == "invalid token") {
    handleTokenRefused(*desc);
    return;
  }
  const auto type = textMember(parsed, "type");
  if (type == "host_details") {
    handleHostList(parsed);
  } else if (type == "BestProxy") {
    handleBestProxy(parsed, message);
  }
}

HLVViewerWebSockBroker::HLVViewerWebSockBroker() = default;

// The thread runs on this object, so the owner has to stop and join it before going away. The
// counter drops before the close; the other way round the loop could see a closed socket with
// attempts left and connect again. The join may last as long as the pause between connections. The
// current client pointer is cleared last, under the lock that message handlers use.
HLVViewerWebSockBroker::~HLVViewerWebSockBroker() {
  auto& h = hub();
  {
    std::lock_guard threads(h.threadLock);
    if (h.listenerOwner == this) {
      numberOfattempt_ = -1;
      closeListingSocket();
      if (h.listener.joinable())
        h.listener.join();
      h.listenerOwner = nullptr;
    }
  }
  std::lock_guard lock(h.lock);
  if (h.myObj == this)
    h.myObj = nullptr;
}

// Created on first use. The reference is good until resetForTests() destroys the instance.
HLVViewerWebSockBroker& HLVViewerWebSockBroker::sharedHLVViewerWebSockBroker() {
  auto& h = hub();
  std::lock_guard lock(h.sharedLock);
  if (!h.shared)
    h.shared = std::make_unique<HLVViewerWebSockBroker>();
  return *h.shared;
}

std::string HLVViewerWebSockBroker::defaultBrokerHost() {
  return platform::Settings::defaultBrokerHost();
}

// Built anew for every connection round, so a changed token or broker takes effect without
// restarting the listener. The user is the user name for session type "1" and the proxy topic
// otherwise.
std::string HLVViewerWebSockBroker::listingUrl() {
  auto& state = launchState();
  std::string broker = state.connectionBroker();
  if (broker.empty())
    broker = defaultBrokerHost();
  const std::string user = state.sessionType() == "1" ? state.userName() : state.proxyTopic();

  std::string viewerId = HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref().uniqueID();
  if (viewerId.empty())
    viewerId = HLVHelper::fetchUniqueId();
  // The fixed text is the last resort when neither the preferences nor the helper gives an id, so
  // that the machine id is not left without its first part.
  if (viewerId.empty())
    viewerId = "Halvane12345";
  // Cut after encoding, so the three characters are counted in the encoded name. With id "abc" and
  // host "Studio" the machine id becomes "abc_Stu".
  const std::string hostPrefix = encode(state.connectedHostName()).substr(0, 3);

  return "wss://" + broker + "/proxy/remotehosts?username=" + encode(user) +
         "&action=connect&token=" + encode(state.viewerToken()) +
         "&machine_id=" + encode(viewerId + "_" + hostPrefix);
}

// Makes this instance the current client, starts the listener if needed and blocks for up to about
// 12 seconds until the host list has come. The result is false in either case, so a caller learns
// the outcome from the flag.
bool HLVViewerWebSockBroker::listenerMethod() {
  auto& h = hub();
  // Cleared before anything is started, so that an earlier listing cannot end the wait below.
  islistedHost_ = false;
  isGotProxy_ = false;
  bool hasSocket = false;
  {
    std::lock_guard lock(h.lock);
    h.myObj = this;
    hasSocket = h.ws != nullptr;
  }
  if (!hasSocket && !isListenerStarted_) {
    std::lock_guard threads(h.threadLock);
    // A listener counts as running only while its owner has attempts left. One that is out of
    // attempts is about to leave its loop, so the join below ends; joining one with attempts left
    // could block for as long as it keeps its connection.
    const bool otherRunning =
        h.listenerRunning && h.listenerOwner && h.listenerOwner->numberOfattempt() > 0;
    if (!otherRunning) {
      // A listener stopped by closeWebSocket may still be in its pause: one at a time.
      if (h.listener.joinable())
        h.listener.join();
      isListenerStarted_ = true;
      // Set before the thread runs, so that a closeWebSocket() that comes before the
      // thread has started still stops it.
      numberOfattempt_ = 10;
      h.listenerOwner = this;
      h.listenerRunning = true;
      h.listener = std::thread([this] { startListening1(); });
    }
  }
  auto& clock = platform::dispatch::Clock::shared();
  for (int i = 0; i < 12; ++i) {
    if (islistedHost_)
      break;
    clock.sleepFor(seconds(1));
  }
  return false;
}

// The listener's thread body. Only failed rounds use up the counter: each makes three tries, so
// from 10 it gives up after 30 tries in all. A connection that was made and later lost costs
// nothing and is followed by a new round, until the counter is set to zero or below.
void HLVViewerWebSockBroker::startListening1() {
  auto& h = hub();
  h.listenerRunning = true;
  while (numberOfattempt_ > 0) {
    {
      std::lock_guard lock(h.lock);
      h.myObj = this;
    }
    const std::string url = listingUrl();
    std::unique_ptr<easywsclient::WebSocket> socket;
    for (int attempt = 0; attempt < 3 && !socket; ++attempt) {
      socket = easywsclient::WebSocket::from_url(url, std::string());
    }
    if (!socket) {
      islistedHost_ = false;
      --numberOfattempt_;
      continue;
    }
    // This pointer stays valid through the loop without the lock, because only this thread resets
    // the owning pointer.
    easywsclient::WebSocket* ws = socket.get();
    {
      std::lock_guard lock(h.lock);
      // Stopped while connecting: the connection is closed again at once.
      if (numberOfattempt_ <= 0)
        socket->close();
      h.ws = std::move(socket);
    }
    // The socket is polled and dispatched only here; other threads reach it under the
    // hub's lock for send and close, which the client allows while a poll runs.
    while (ws->getReadyState() != easywsclient::WebSocket::CLOSED) {
      // Waits at most 11 milliseconds for traffic, so a close asked for by another thread is soon
      // noticed.
      ws->poll(11);
      ws->dispatch([](const std::string& message) { handle_message(message); });
    }
    {
      std::lock_guard lock(h.lock);
      // Freed under the lock, so a sender that has found the socket there can finish its call
      // before it goes.
      h.ws.reset();
    }
    islistedHost_ = false;
    // A stop that comes during this pause is seen when it is over; a later start or a destructor
    // waits for that in its join.
    platform::dispatch::Clock::shared().sleepFor(seconds(4));
  }
  viewerLog("HLVVIEWER: end listening");
  h.listenerRunning = false;
}

// Collects the fields both request forms share and leaves them in dictInfo(), where the callers
// pick them up and add their own. Empty host descriptions and topics are left out rather than sent
// empty.
void HLVViewerWebSockBroker::doPrepareDictionary() {
  auto& state = launchState();
  auto& prefs = HLVUserPrefManager::sharedHLVUserPrefManager();
  const auto user = prefs.hostPref();
  const auto viewer = prefs.viewerPref();
  const bool fromWeb = state.isViewerLaunchedFromWeb();
  const bool instant = state.sessionType() == "1";

  json details = json::object();
  if (fromWeb || user.userType() == "User") {
    details["firstname"] = "";
  } else {
    const auto first = user.objectForKey("firstName");
    if (const auto* text = first.asString())
      details["firstname"] = *text;
  }
  const std::string hostdesc = instant ? state.userName() : state.connectedHostName();
  if (!hostdesc.empty())
    details["hostdesc"] = hostdesc;
  details["type"] = "connect";
  details["conntype"] = "0";
  std::string ip = user.externalIp();
  // The external address comes first, then the first local one, then a fixed address, so the field
  // is never empty for want of a local interface.
  if (ip.empty()) {
    const auto local = HLVIPAddressUtil::getIP4Add();
    ip = local.empty() ? std::string("192.168.1.1") : local.front();
  }
  details["ip"] = ip;

  const std::string owner = state.ownerTopicId();
  if (instant) {
    details["proxy_list"] = json::object();
  } else if (fromWeb) {
    viewerLog("HLVVIEWER: doprepare Not refering plist");
    const std::string topic = state.proxyTopic();
    // The viewer is named only when its topic differs from the owner's; for the same account both
    // fields are left out. A web launch has no user name to give and sends a single space.
    if (owner != topic) {
      details["viewer_username"] = " ";
      if (!topic.empty())
        details["viewer_topicid"] = topic;
    }
  } else {
    const std::string topic = user.proxyTopic();
    const std::string viewerUser = viewer.userName();
    if (owner != topic && !viewerUser.empty()) {
      details["viewer_username"] = viewerUser;
      if (!topic.empty())
        details["viewer_topicid"] = topic;
    }
  }
  setDictInfo(std::move(details));
}

// Sends the request on the listing socket and, except for web launches, waits up to about 12
// seconds for the answer. It must not run on the listener thread, which has to stay free to
// receive that answer.
void HLVViewerWebSockBroker::messageToBroadCastForOldViewerMessage() {
  auto& state = launchState();
  doPrepareDictionary();
  json details = dictInfo();
  // Alternates between two proxies by the counter's parity: 1 gives 1, 2 gives 2, 3 gives 1 again.
  details["pno"] = trycounter_ % 2 != 0 ? 1 : 2;
  if (syncRemoteCursorOn()) {
    details["icon"] = iconValue();
    viewerLog("HLVViewer:ICON:Set");
  }
  if (icpApplies())
    details["icp"] = "2";
  details["rscp"] = "1";
  details["dnd"] = "1";
  details["blk"] = "1";
  const std::string proxy = state.bestProxy();
  viewerLog("messageToBroadCastForOldViewerMessage best proxy is:" + proxy);
  const bool fromWeb = state.isViewerLaunchedFromWeb();
  // Comes after the cursor setting on purpose: a web launch with a chosen proxy overrides an icon
  // of "1" with "2".
  if (fromWeb && hasBestProxy(proxy)) {
    details["vproxy"] = proxy;
    details["icon"] = "2";
  }
  ++trycounter_;
  // Has to come before the send; cleared afterwards, it could wipe out an answer that had already
  // arrived.
  isGotProxy_ = false;
  setDictInfo(details);

  const auto text = nsStringFromDictionary(messageToBroadCastJsonwithInfo(details));
  if (!text)
    return;
  viewerLog("HLVVIEWER: for old broadCastMessage  is " + *text);
  {
    auto& h = hub();
    std::lock_guard lock(h.lock);
    if (!h.ws) {
      viewerLog("messageToBroadCastForOldViewerMessage wesocket connection not exist ");
      return;
    }
    h.ws->send(*text);
  }
  auto& clock = platform::dispatch::Clock::shared();
  // The hub's lock is free again here, which the listener needs in order to raise the flag. A web
  // launch leaves in the first round without waiting.
  for (int i = 0; i < 12; ++i) {
    if (fromWeb) {
      viewerLog("HLVVIEWER: for old broadCastMessage  ws->send Comming out from while.");
      return;
    }
    if (isGotProxy_)
      return;
    clock.sleepFor(seconds(1));
  }
}

// Posts the request for the main program to pass on instead of using the socket, and returns
// without waiting. The answer shows later in the isGotProxy_ flag, cleared here first.
void HLVViewerWebSockBroker::messageToBroadCastMessage() {
  auto& state = launchState();
  doPrepareDictionary();
  json details = dictInfo();
  const auto count = static_cast<std::int64_t>(state.proxyArray().size());
  const std::int64_t tries = trycounter_;
  // Without a proxy list the request is never asked for; the counter stands in rather
  // than dividing by zero.
  const std::int64_t remainder = count > 0 ? tries % count : tries;
  // Turns the counter into a position from 1 to the list's size. With three proxies, counters 1,
  // 2, 3 and 4 give 1, 2, 3 and 1, as a remainder of 0 stands for the last one.
  details["pno"] = count > 0 && remainder == 0 ? count : remainder;
  details["vproxy"] = state.bestProxy();
  details["isunattenedcase"] = "1";
  if (syncRemoteCursorOn()) {
    viewerLog("HLVViewer:ICON:Set");
    details["icon"] = iconValue();
  }
  details["rscp"] = "1";
  details["dnd"] = "1";
  details["blk"] = "1";
  const std::string osName = state.hostOsName();
  const std::string osPassword = state.hostOsPwd();
  if (!osName.empty())
    details["hostOsname"] = osName;
  if (!osPassword.empty())
    details["hostOspass"] = osPassword;
  if (icpApplies())
    details["icp"] = "2";
  ++trycounter_;
  isGotProxy_ = false;
  setDictInfo(details);

  const json request = messageToBroadCastJsonwithInfo(details);
  // The log gets a copy without the password, while the request itself keeps it. Erasing a key
  // that was not set does nothing. Bytes that are not valid UTF-8 are replaced in the logged text,
  // because dump() would otherwise throw.
  json logged = request;
  logged["message_details"].erase("hostOspass");
  viewerLog("message_to:" + logged.dump(2, ' ', false, json::error_handler_t::replace));

  const auto userInfo = toPropertyList(request);
  auto& center = platform::notify::DistributedCenter::shared();
  if (state.isOrdane()) {
    center.post("broadcastMessegeOnlyViewer", {}, userInfo);
  } else {
    center.post("broadcastMessege", {}, userInfo);
    center.post("broadcastMessegeToService", {}, userInfo);
  }
}

// Stops the listener without waiting for it. With the counter at -1 the loop does not reconnect,
// and a listener that is just connecting sees it under the same lock and closes its new socket.
// Clearing the started mark lets a later listenerMethod() begin again.
void HLVViewerWebSockBroker::closeWebSocket() {
  auto& h = hub();
  std::lock_guard lock(h.lock);
  if (h.ws)
    h.ws->close();
  sessionLog("Closing websocket for listing");
  if (h.myObj) {
    h.myObj->setIsListenerStarted(false);
    h.myObj->setNumberOfattempt(-1);
  }
}

// Wraps the details in the envelope that both request forms use. An empty machine id or owner is
// left out, so the receiver sees a missing key and not an empty text.
json HLVViewerWebSockBroker::messageToBroadCastJsonwithInfo(const std::optional<json>& info) {
  auto& state = launchState();
  json request = json::object();
  request["message_type"] = "MESSAGE_TO";
  const std::string machineId = state.connectedHostMachineId();
  if (!machineId.empty())
    request["to_machine_id"] = machineId;
  const std::string owner = state.ownerTopicId();
  if (!owner.empty())
    request["to_username"] = owner;
  if (info)
    request["message_details"] = *info;
  return request;
}

// dump() throws on text that is not valid UTF-8; the empty result tells the caller to send
// nothing.
std::optional<std::string> HLVViewerWebSockBroker::nsStringFromDictionary(const json& dictionary) {
  try {
    return dictionary.dump(2);
  } catch (const json::exception& error) {
    std::fprintf(stderr, "Got an error: %s\n", error.what());
    return std::nullopt;
  }
}

// The order matters: close the socket and use up the attempts, join the thread, and only then
// destroy the instance it ran on. The current client and the listener's owner may be different
// objects, so both counters are set.
void HLVViewerWebSockBroker::resetForTests() {
  auto& h = hub();
  {
    std::lock_guard lock(h.lock);
    if (h.ws)
      h.ws->close();
    if (h.myObj)
      h.myObj->setNumberOfattempt(-1);
  }
  {
    std::lock_guard threads(h.threadLock);
    if (h.listenerOwner)
      h.listenerOwner->setNumberOfattempt(-1);
    if (h.listener.joinable())
      h.listener.join();
    h.listenerOwner = nullptr;
    h.listenerRunning = false;
  }
  std::unique_ptr<HLVViewerWebSockBroker> old;
  {
    std::lock_guard lock(h.sharedLock);
    // Moved out so that the destructor, which takes the other two locks, runs after this one is
    // released.
    old = std::move(h.shared);
  }
  old.reset();
  std::lock_guard lock(h.lock);
  h.myObj = nullptr;
}

// True from a successful connect until the listener has freed the socket, so also for a short
// while after a close.
bool HLVViewerWebSockBroker::hasListingSocketForTests() {
  auto& h = hub();
  std::lock_guard lock(h.lock);
  return h.ws != nullptr;
}

}  // namespace session
