#include "session/engine/transport/WebSocketInterface.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "net/WebSocketHandshake.h"
#include "platform/system/ProxySettings.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {
namespace {

using engine::hostLog;
using engine::viewerLog;

struct ProxyChoice {
  bool use = false;
  std::string address;
  int port = 0;
  std::string credential;
};

// The first entry of the user's proxy list, when a proxy is in force and usable.
ProxyChoice chooseProxy() {
  using platform::store::PropertyList;
  ProxyChoice choice;
  const PropertyList settings =
      HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().proxySettings();
  const PropertyList::Array* list = settings.asArray();
  const PropertyList first = list && !list->empty() ? list->front() : PropertyList();
  const std::string* type = first.get("PROXY_TYPE").asString();
  const bool inForce = type && (*type == "AUTO_PROXY" || *type == "MANUAL_PROXY") &&
                       HLVUserPrefManager::isMacProxySetUp();
  if (!inForce) {
    viewerLog("VIEWER connecting with NO proxy");
    return choice;
  }
  const std::string* address = first.get("PROXY_ADDRESS").asString();
  const std::int64_t port = first.get("PROXY_PORT").integerValue();
  if (!address || address->empty() || port < 101 || port > 65534)
    return choice;
  viewerLog("VIEWER connecting with proxy");
  choice.use = true;
  choice.address = *address;
  choice.port = static_cast<int>(port);
  const std::string* user = first.get("PROXY_USERNAME").asString();
  if (first.get("PROXY_AUTHENABLE").integerValue() == 0 || !user || user->empty())
    return choice;
  // The main program keeps the password in the secret store, under the proxy as it stored
  // it; a list written before that rule may still carry it.
  std::string password;
  const std::string* portText = first.get("PROXY_PORT").asString();
  const platform::system::ProxySettings::Lookup stored =
      platform::system::ProxySettings::passwords().get(
          {*address, portText ? *portText : std::to_string(port), *user});
  if (stored.status == platform::system::ProxySettings::Status::Ok) {
    password = stored.password;
  } else if (const std::string* legacy = first.get("PROXY_PASSWORD").asString()) {
    password = *legacy;
  }
  if (!password.empty())
    choice.credential = WebSocketInterface::encodeStringTo64(*user + ":" + password);
  return choice;
}

bool isRelayErrorText(std::span<const std::uint8_t> payload) {
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  return payload.size() <= WebSocketInterface::kMaxErrorText &&
         text.find("error_code") != std::string_view::npos;
}

}  // namespace

WebSocketInterface::WebSocketInterface() = default;

WebSocketInterface::~WebSocketInterface() {
  closeSecureSocket();
}

std::shared_ptr<WebSocket> WebSocketInterface::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return webSocketItf_;
}

std::shared_ptr<HLVWaitCondition> WebSocketInterface::waitCondition() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waitCondition_;
}

void WebSocketInterface::setWaitCondition(std::shared_ptr<HLVWaitCondition> condition) {
  std::lock_guard<std::mutex> lock(mutex_);
  waitCondition_ = std::move(condition);
}

std::string WebSocketInterface::encodeStringTo64(const std::string& text) {
  return net::base64Encode(text);
}

void WebSocketInterface::startWSSConnection(const std::string& url, std::stop_token stop) {
  auto webSocket = std::make_shared<WebSocket>(instanceOwener_);
  std::shared_ptr<WebSocket> previous;
  {
    // The new object is current before it connects, so that stopWSSConnection() can
    // interrupt the attempt.
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::exchange(webSocketItf_, url.empty() ? nullptr : webSocket);
  }
  if (previous)
    previous->closeConnection();
  setSocketStatus(kStatusNoConnection);

  if (!url.empty()) {
    // Registered once the new object is current: a stop that came earlier closes it here,
    // before it connects; a later one interrupts the connect.
    std::stop_callback onStop(stop, [webSocket] { webSocket->closeConnection(); });
    const ProxyChoice proxy = chooseProxy();
    const bool connected = proxy.use ? webSocket->setUPConnectionWithProxy(
                                           url, proxy.address, proxy.port, proxy.credential)
                                     : webSocket->setUPConnection(url);
    if (connected) {
      setSocketStatus(kStatusConnected);
    } else {
      viewerLog("Proxy Connect(0) : Failed");
      webSocket->closeSecureSocket();
      std::lock_guard<std::mutex> lock(mutex_);
      if (webSocketItf_ == webSocket)
        webSocketItf_.reset();
    }
  }
  std::fprintf(stderr, "Signalling waiting Thread\n");
  if (std::shared_ptr<HLVWaitCondition> condition = waitCondition())
    condition->signal();
}

std::int32_t WebSocketInterface::readExact(std::uint8_t* buffer,
                                           std::int32_t length,
                                           int opCodeType) {
  if (buffer == nullptr || length <= 0)
    return 0;
  const auto capacity = static_cast<std::size_t>(length);
  // The caller's buffer holds the message and zeros after it. Only the part the message
  // leaves is cleared, after the copy: a video body read in parts would otherwise clear
  // everything still to come before every part.
  std::size_t filled = 0;
  struct ClearRest {
    std::uint8_t* buffer;
    std::size_t capacity;
    std::size_t& filled;
    ~ClearRest() { std::memset(buffer + filled, 0, capacity - filled); }
  } clearRest{buffer, capacity, filled};
  std::shared_ptr<WebSocket> webSocket = current();
  if (!webSocket) {
    hostLog("PacketRecived Else case");
    return 0;
  }
  for (;;) {
    enum class Next { Keep, Return };
    Next next = Next::Keep;
    std::int32_t result = 0;
    std::vector<std::uint8_t> ping;
    bool pinged = false;
    bool closed = false;
    bool tooLong = false;
    const bool read =
        webSocket->readOnePacket([&](int frameType, std::span<const std::uint8_t> payload) {
          switch (frameType) {
            case 8:
              hostLog("SOCKET CLOSE");
              closed = true;
              next = Next::Return;
              return;
            case 9:
              ping.assign(payload.begin(), payload.end());
              pinged = true;
              return;
            case 10:
              return;
            default:
              break;
          }
          if (frameType == 1 && isRelayErrorText(payload)) {
            if (payload.size() <= capacity) {
              std::memcpy(buffer, payload.data(), payload.size());
              filled = payload.size();
            }
            hostLog("Error : socket : " +
                    std::string(reinterpret_cast<const char*>(payload.data()), payload.size()));
            result = -1;
            next = Next::Return;
            return;
          }
          if (frameType != opCodeType) {
            std::fprintf(stderr, "<<<<<<Frame diff>>>>>>>>>>\n");
            return;
          }
          next = Next::Return;
          if (payload.size() > capacity) {
            std::fprintf(stderr, "!!!!!!!!Data(%d) and buffer (%d)\n",
                         static_cast<int>(payload.size()), static_cast<int>(length));
            tooLong = true;
            return;
          }
          std::memcpy(buffer, payload.data(), payload.size());
          filled = payload.size();
          result = static_cast<std::int32_t>(payload.size());
        });
    if (!read) {
      hostLog("PacketRecived Else case");
      return 0;
    }
    if (pinged) {
      // RFC 6455: the pong carries the ping's payload back.
      const int sent =
          webSocket->sendOnePacket(10, ping.data(), static_cast<std::uint32_t>(ping.size()));
      // An empty pong writes 0 payload bytes; a failed write also closes the link.
      if (sent < 0 || (sent == 0 && (!ping.empty() || !webSocket->isWebSocketAlive())))
        return 0;
      continue;
    }
    if (next == Next::Keep)
      continue;
    if (tooLong) {
      // Cutting or dropping the message and reading on would desynchronise the caller
      // from the peer's units: the link is given up, and the peer told why.
      webSocket->closeWithProtocolError("message larger than the read buffer", 1009);
      return 0;
    }
    if (closed) {
      // The peer has ended the connection: nothing more may be sent or read on it.
      webSocket->closeConnection();
    }
    return result;
  }
}

std::int32_t WebSocketInterface::writeExact(const std::uint8_t* bytes,
                                            std::int32_t length,
                                            int opCodeType) {
  std::shared_ptr<WebSocket> webSocket = current();
  if (!webSocket)
    return 0;
  if (length < 0)
    return -1;
  return webSocket->sendOnePacket(opCodeType, bytes, static_cast<std::uint32_t>(length));
}

std::uint64_t WebSocketInterface::bytesSent() const {
  std::shared_ptr<WebSocket> webSocket = current();
  return webSocket ? webSocket->bytesSent() : 0;
}

bool WebSocketInterface::setFirstByteWait(std::chrono::seconds wait) {
  std::shared_ptr<WebSocket> webSocket = current();
  if (!webSocket)
    return false;
  webSocket->setFirstByteWait(wait);
  return true;
}

bool WebSocketInterface::setSocketTimeOut(int seconds) {
  std::shared_ptr<WebSocket> webSocket = current();
  return webSocket && webSocket->setSocketTimeOut(seconds);
}

void WebSocketInterface::stopWSSConnection() {
  if (std::shared_ptr<WebSocket> webSocket = current())
    webSocket->closeConnection();
}

void WebSocketInterface::closeSecureSocket() {
  std::shared_ptr<WebSocket> webSocket;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    webSocket = std::move(webSocketItf_);
  }
  if (webSocket)
    webSocket->closeSecureSocket();
}

bool WebSocketInterface::isWebSocketAlive() const {
  std::shared_ptr<WebSocket> webSocket = current();
  return webSocket && webSocket->isWebSocketAlive();
}

}  // namespace session
