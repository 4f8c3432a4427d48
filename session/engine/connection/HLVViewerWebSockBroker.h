#pragma once
// The session program's client of the broker's listing WebSocket: it connects as the
// account (or the instant-access user), waits for the host list, asks the broker for the
// best relay proxy of the session's host and stores the answer in the launch state. At
// most one listing connection exists per process; it is shared by every instance, and
// broker messages update the flags of the instance that last started listening.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "session/engine/state/HLVLocked.h"

namespace session {

class HLVViewerWebSockBroker {
 public:
  // A private client (the suite path makes its own); sharedHLVViewerWebSockBroker() is
  // the one the other paths use.
  HLVViewerWebSockBroker();
  // Stops and waits for a listener that still runs on this instance.
  ~HLVViewerWebSockBroker();
  HLVViewerWebSockBroker(const HLVViewerWebSockBroker&) = delete;
  HLVViewerWebSockBroker& operator=(const HLVViewerWebSockBroker&) = delete;

  // Created on first use, exactly once; never freed.
  static HLVViewerWebSockBroker& sharedHLVViewerWebSockBroker();

  // Makes this the current listing client, starts the listener when none runs and waits
  // up to 12 seconds for a host list. Always false.
  bool listenerMethod();
  // Body of the listener thread.
  void startListening1();
  // Replaces dictInfo with freshly built request details.
  void doPrepareDictionary();
  // Sends a connection request over the listing socket and waits up to 12 seconds for
  // the best proxy.
  void messageToBroadCastForOldViewerMessage();
  // Builds the suite path's connection request and posts it as distributed
  // notifications; does not wait.
  void messageToBroadCastMessage();
  // Closes the listing socket and stops the listener from reconnecting.
  void closeWebSocket();

  // {"message_type": "MESSAGE_TO", "to_machine_id", "to_username", "message_details"}.
  static nlohmann::json messageToBroadCastJsonwithInfo(const std::optional<nlohmann::json>& info);
  // Pretty-printed UTF-8 JSON, or nullopt when the value cannot be serialised.
  static std::optional<std::string> nsStringFromDictionary(const nlohmann::json& dictionary);
  // The listing URL for the current launch state. Carries the viewer token: never log it.
  static std::string listingUrl();
  // The broker host used when the launch names none (a deployment setting:
  // $HALVANE_DEFAULT_BROKER_HOST, else a placeholder that resolves nowhere).
  static std::string defaultBrokerHost();

  bool isListenerStarted() const { return isListenerStarted_; }
  void setIsListenerStarted(bool v) { isListenerStarted_ = v; }
  bool islistedHost() const { return islistedHost_; }
  void setIslistedHost(bool v) { islistedHost_ = v; }
  bool isGotProxy() const { return isGotProxy_; }
  void setIsGotProxy(bool v) { isGotProxy_ = v; }
  std::int32_t numberOfattempt() const { return numberOfattempt_; }
  void setNumberOfattempt(std::int32_t v) { numberOfattempt_ = v; }
  nlohmann::json dictInfo() const { return dictInfo_.get(); }
  void setDictInfo(nlohmann::json v) { dictInfo_.set(std::move(v)); }
  std::int32_t trycounter() const { return trycounter_; }
  void setTrycounter(std::int32_t v) { trycounter_ = v; }

  // Tests: closes the listing socket, stops the listener and waits for it to end (the
  // caller keeps a virtual clock moving while it waits), then forgets the shared
  // instance so that the next call makes a fresh one.
  static void resetForTests();
  // Tests: whether a listing socket exists now.
  static bool hasListingSocketForTests();

 private:
  std::atomic<bool> isListenerStarted_{false};
  std::atomic<bool> islistedHost_{false};
  std::atomic<bool> isGotProxy_{false};
  std::atomic<std::int32_t> numberOfattempt_{0};
  HLVLocked<nlohmann::json> dictInfo_{nlohmann::json::object()};
  std::atomic<std::int32_t> trycounter_{1};
};

// The listing socket's message callback (runs on the listener thread).
void handle_message(const std::string& message);

}  // namespace session
