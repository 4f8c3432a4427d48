#pragma once
// The signed-in account's directory in memory: its hosts and groups, fed by the broker's
// host-list socket (and, when this computer is a host, by the host-side programs), merged
// into groups and announced with the local notification "HLVHostListUpdate".
//
// The directory state (the groups, the computers, the group-fetch flag's merge side) lives
// on one serial queue: broker messages, group-fetch answers and the pane's calls are posted
// to it in arrival order. Each merge publishes immutable lists that the main thread takes
// before it posts "HLVHostListUpdate"; panes read only what was announced.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/LocalCenter.h"
#include "viewer/hostdirectory/HLVGroupsProtocol.h"
#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostdirectory/HLVHostGroup.h"
#include "viewer/hostdirectory/HLVHostListUtil.h"
#include "viewer/hostdirectory/HLVWSSResponse.h"
#include "viewer/hostdirectory/HLVWebSocket.h"

namespace viewer {

// A broker message holding more hosts than this is dropped.
inline constexpr std::size_t kMaxHostListEntries = 100000;

// The host-list socket's address; each query value percent-encoded by the caller.
std::string viewerRegistrationURL(const std::string& broker,
                                  const std::string& encodedTopic,
                                  const std::string& encodedToken,
                                  const std::string& encodedMachineId);
std::string oneTimeConnectionURL(const std::string& broker,
                                 const std::string& encodedTopic,
                                 const std::string& encodedToken);

// "yyyy-MM-dd HH:mm:ss" as a number that orders like the time, or nothing when the text
// is not such a time.
std::optional<std::int64_t> parseCloseTime(const std::optional<std::string>& text);

// The directory as one merge left it. Never changed once published; the lists are shared
// between the queue's state and every snapshot that holds them, never copied.
struct HLVDirectorySnapshot {
  using Groups = std::shared_ptr<const std::vector<HLVHostGroup>>;
  using Hosts = std::shared_ptr<const std::vector<HLVHost>>;
  Groups groupList = std::make_shared<const std::vector<HLVHostGroup>>();
  Hosts hostList = std::make_shared<const std::vector<HLVHost>>();
  const std::vector<HLVHostGroup>& groups() const { return *groupList; }
  const std::vector<HLVHost>& allComputers() const { return *hostList; }
};

class HLVHostListManager : public HLVHostListUtil, public HLVGroupsProtocol {
 public:
  static HLVHostListManager& shared();
  // The program's termination: stops the socket and the queue and frees the manager; a
  // later shared() makes a fresh one.
  static void shutdownShared();
  // Tests: stop the shared manager and make a fresh one on the next shared().
  static void resetSharedForTests();

  HLVHostListManager();
  ~HLVHostListManager() override;
  HLVHostListManager(const HLVHostListManager&) = delete;
  HLVHostListManager& operator=(const HLVHostListManager&) = delete;

  // ---- main thread: what the last "HLVHostListUpdate" announced ----
  // A sub user does not see account groups that hold no computers.
  std::vector<HLVHostGroup> groups() const;
  std::vector<HLVHost> allComputers() const;
  std::shared_ptr<const HLVDirectorySnapshot> snapshot() const;

  // ---- any thread ----
  // Starts the host-list socket once, until log-out or hand-over.
  void initiateConnection();
  // Fetches the account's groups unless a fetch runs or the account is a plain user.
  void fetchGroupDetails();
  // Log-out: stops the socket and empties the directory at once; the socket's loop and the
  // Wake-on-LAN relays are waited for on the directory queue, never by the caller.
  void resetDirectory();
  // The host-side programs' "HostListFromDaemon" (main thread).
  void hostListFromDaemon(const platform::notify::Notification& notification);
  // From the socket's loop; applied only while the connection is on.
  void didReceiveSocketMessage(const std::string& message);
  // Through the current socket; the log names only the message's type.
  void sendMessage(const std::string& message);
  void closeWSSocket();
  std::shared_ptr<HLVWebSocket> webSocketHandler() const;
  // The pane's flat list after it dropped a host: re-merged as a full list.
  void process(std::vector<HLVHost> hostList);
  // Starts the Wake-on-LAN tool through the shell; returns at once.
  void wakeOnLAN(const std::optional<std::string>& wolData);

  std::atomic<bool> isConnectionON{false};
  std::atomic<bool> containsInitialHostList{false};
  std::atomic<bool> isGroupFetchInProgress{false};
  std::atomic<int> resets{0};

  // ---- tests and benchmarks ----
  // How a new socket is started (default: HLVWebSocket::startConnection).
  using SocketStarter = std::function<void(HLVWebSocket& socket, const std::string& url)>;
  void setSocketStarter(SocketStarter starter);
  int socketsOpened() const { return socketsOpened_.load(); }
  // Waits until everything queued on the directory so far has run.
  void drain();
  // The directory as the queue holds it (not yet announced, perhaps).
  HLVDirectorySnapshot directoryState();
  // Runs one message through the dispatcher on the calling thread's turn of the queue.
  void receiveForTesting(const std::string& message);
  // Merges a group-fetch answer of the current generation as if the web service had given it.
  void receiveGroupsForTesting(std::vector<HLVHostGroup> groups);
  // Wake-on-LAN relays started so far.
  int wakeOnLANStarted() const { return wolStarted_.load(); }

 private:
  struct SocketDelegate;

  // ---- on the directory queue ----
  void didReceiveData(const std::string& data);
  void getHostListFromWebSocket(std::optional<std::string> viewerToken,
                                std::optional<std::string> proxyTopic,
                                std::optional<std::string> connectionBrokerServer,
                                bool includeMachineId,
                                std::uint64_t generation);
  void getGroupDetails();
  void processGroups(std::vector<HLVHostGroup> groups);
  // A group fetch's answer: merged and the fetch ended, unless the generation moved on.
  void finishGroupFetch(std::vector<HLVHostGroup> groups, std::uint64_t generation);
  void processHostList(std::vector<HLVHost> hostList);
  void processIncrementalHost(const std::vector<HLVHost>& hostList);
  void moveToGroup();
  void showUserLevelNotification(const std::vector<HLVHost>& hostList, bool isFullList);
  void removeStoredPersonalKeyForRemovedHost(const std::vector<HLVHost>& hostList);
  std::vector<HLVHost> sortByRecentlyAccessed(const std::vector<HLVHost>& hosts) const;
  std::vector<HLVHostGroup> visibleGroups() const;  // _groups with the sub-user rule
  void didUpdateGroupList();

  // Dispatcher rows.
  void onInvalidToken(HLVWSSResponse& r, const nlohmann::json& message);
  void onHostDetails(HLVWSSResponse& r, const nlohmann::json& message);
  void onIncrementalHost(HLVWSSResponse& r, const nlohmann::json& message);
  void onHostRemoved(HLVWSSResponse& r, const nlohmann::json& message);
  void onEndInSession(HLVWSSResponse& r, const nlohmann::json& message);
  void onWolDetails(HLVWSSResponse& r, const nlohmann::json& message);
  void onUpgradeInfo(HLVWSSResponse& r, const nlohmann::json& message);
  void handleAccountCancel(HLVWSSResponse& r, const nlohmann::json& message);
  void passwordReset(HLVWSSResponse& r, const nlohmann::json& message);
  void onGroupUpdate(HLVWSSResponse& r, const nlohmann::json& message);
  void onComputerSettings(HLVWSSResponse& r, const nlohmann::json& message);
  void onUserSettings(HLVWSSResponse& r, const nlohmann::json& message);
  void userSettingsUpdated(const std::optional<HLVUpdateUserSettings>& userSettings);
  void afterAccountRefresh(bool applied, bool changed);

  void stopSocket();

  // "_groups" and "allComputers", replaced whole by each merge.
  HLVDirectorySnapshot::Groups groupsPtr_ = std::make_shared<const std::vector<HLVHostGroup>>();
  HLVDirectorySnapshot::Hosts computersPtr_ = std::make_shared<const std::vector<HLVHost>>();
  const std::vector<HLVHostGroup>& groups_() const { return *groupsPtr_; }
  const std::vector<HLVHost>& computers_() const { return *computersPtr_; }
  void setGroups(std::vector<HLVHostGroup> groups);
  void setComputers(std::vector<HLVHost> hosts);
  // A list that is already the stored one: sorted, stored and merged, without banners.
  void applyHostList(std::vector<HLVHost> hostList);
  // The stored hosts dealt out into the groups again, unless a group fetch will do it.
  void mergeGroups();
  // This computer's id when the stored hosts were last sorted.
  std::optional<std::string> sortedFor_;

  mutable std::mutex publishMutex_;
  std::shared_ptr<const HLVDirectorySnapshot> published_;  // newest merge
  std::shared_ptr<const HLVDirectorySnapshot> announced_;  // taken by the main thread

  mutable std::mutex socketMutex_;
  std::shared_ptr<HLVWebSocket> socket_;
  std::shared_ptr<SocketDelegate> delegate_;
  SocketStarter starter_;
  std::atomic<int> socketsOpened_{0};
  // Bumped at log-out and hand-over: work queued before then is dropped.
  std::atomic<std::uint64_t> generation_{0};

  std::atomic<int> wolStarted_{0};

  platform::notify::ObserverId daemonObserver_ = 0;
  // What completions on other threads hold instead of the manager: cleared when it dies.
  struct Life {
    std::mutex mutex;
    HLVHostListManager* self = nullptr;
  };
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
  // Runs fn on the directory queue while the manager lives.
  static void post(const std::weak_ptr<Life>& life, std::function<void(HLVHostListManager&)> fn);

  // Last member: its destructor runs what is queued and joins before the rest goes.
  platform::dispatch::SerialQueue queue_{"com.halvane.hostdirectory"};
};

}  // namespace viewer
