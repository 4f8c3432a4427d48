/*
 * Checks the plain decisions with tables, then drives the connector with a scripted prompt,
 * recorded launches and an in-memory secret store. Under ConnectorTest the main queue is worked by
 * hand: a test calls connect, looks at what happened inside the call, then uses settle to let
 * worker and main queue take turns until both are idle. The last two tests put a store of their
 * own in front of the shared one, to see which thread it is called on and what happens when a read
 * hangs.
 */
#include "viewer/hostlist/HLVHostConnector.h"

#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <thread>

#include <QApplication>

#include "platform/dispatch/MainQueue.h"
#include "platform/store/PlistFile.h"
#include "viewer/hostlist/LaunchTestSupport.h"

namespace viewer {
namespace {

using Type = HLVHostConnectionType;
const std::optional<std::string> none;

// The common starting point: online, idle, with no flags, block or proxy. Absent flags read as
// "0"/"0", so without further changes a connect reaches the prompt unless the plan is an
// organisation's or a remembered key is saved.
HLVHost onlineHost() {
  HLVHost h;
  h.machine_id = "M1";
  h.host_name = "Lab PC";
  h.host_status = "1";
  h.username = "ownertopic";
  h.host_ip = "127.0.0.2";
  h.host_os = "6";
  h.version = "7.4.5";
  h.host_os_version = "12";
  return h;
}

TEST(AutomaticPersonalKey, FirstFourCharactersOrTheWholeShorterTopic) {
  EXPECT_EQ(automaticPersonalKey(std::string("ownertopic")), "owne");
  EXPECT_EQ(automaticPersonalKey(std::string("abc")), "abc");
  // The two bytes C3 A9 are one character, so four characters take six bytes here; cutting by
  // bytes would give "été" without its last letters.
  EXPECT_EQ(automaticPersonalKey(std::string("\xC3\xA9t\xC3\xA9s!")), "\xC3\xA9t\xC3\xA9s");
  EXPECT_EQ(automaticPersonalKey(none), "");
}

// Each row after the first breaks a single condition. In the rows from "offline" on, uniqueId is
// absent and differs from "M1", so the refusal cannot come from the id. With both ids absent they
// compare equal, and the row counts as this computer.
TEST(DoubleClick, StartsOnlyForAnOnlineIdleOtherComputer) {
  struct Case {
    const char* name;
    std::function<void(HLVHost&)> change;
    std::optional<std::string> uniqueId;
    bool starts;
  } cases[] = {
      {"online idle", [](HLVHost&) {}, std::string("SELF"), true},
      {"this computer", [](HLVHost&) {}, std::string("M1"), false},
      {"both ids absent", [](HLVHost& h) { h.machine_id.reset(); }, none, false},
      {"offline", [](HLVHost& h) { h.host_status = "0"; }, none, false},
      {"in session", [](HLVHost& h) { h.host_status = "2"; }, none, false},
      {"no status", [](HLVHost& h) { h.host_status.reset(); }, none, false},
      {"busy", [](HLVHost& h) { h.connectionInProgressType = Type::remoteAccess; }, none, false},
      {"action", [](HLVHost& h) { h.isActionInProgress = true; }, none, false},
  };
  for (const auto& c : cases) {
    // A fresh host for each case, so that one row's change does not leak into the next.
    HLVHost h = onlineHost();
    c.change(h);
    EXPECT_EQ(doubleClickStartsConnect(h, c.uniqueId), c.starts) << c.name;
  }
}

// The second row has an integer block and an offline status at once and expects suspended, which
// pins the order of the two checks. An empty text, a lone sign and "x1" are not integers, so those
// rows are judged by status.
TEST(ConnectCheck, SuspendedThenStatus) {
  struct Case {
    std::optional<std::string> block, status;
    HLVConnectCheck result;
  } cases[] = {
      {std::string("0"), std::string("1"), HLVConnectCheck::suspended},
      {std::string("-12"), std::string("0"), HLVConnectCheck::suspended},
      {std::string(""), std::string("1"), HLVConnectCheck::proceed},
      {std::string("x1"), std::string("1"), HLVConnectCheck::proceed},
      {std::string("+"), std::string("1"), HLVConnectCheck::proceed},
      {none, std::string("0"), HLVConnectCheck::unavailable},
      {none, std::string("2"), HLVConnectCheck::unavailable},
      {none, none, HLVConnectCheck::proceed},
  };
  for (const auto& c : cases) {
    HLVHost h = onlineHost();
    h.block = c.block;
    h.host_status = c.status;
    EXPECT_EQ(connectCheck(h), c.result) << c.block.value_or("-") << "/" << c.status.value_or("-");
  }
}

TEST(DecideConnect, TableOfFlagsSavedValuesAndEdition) {
  // The four possible outcomes. "owne" is the automatic key of the topic "ownertopic" set below;
  // "SAVED1" can come only from the saved key.
  const HLVConnectDecision prompt{true, "", none, none};
  const HLVConnectDecision savedKey{false, "SAVED1", none, none};
  const HLVConnectDecision autoLogin{false, "owne", std::string("u"), std::string("p")};
  const HLVConnectDecision autoNoLogin{false, "owne", none, none};
  // The rows go through the flag pairs in the order of the branches. The pair of an absent and an
  // empty flag must act like "0"/"0". In the last row everything is available, yet "0"/"2" has no
  // branch, so login and organisation are ignored and the remembered key wins.
  struct Case {
    std::optional<std::string> f1, f3;
    bool login, remember, savedKeyThere, org;
    HLVConnectDecision result;
  } cases[] = {
      {"1", "1", true, false, false, false, autoLogin},
      {"1", "1", false, true, true, false, savedKey},
      {"1", "1", false, false, true, false, prompt},
      {"0", "1", true, false, false, true, autoLogin},
      {"0", "1", false, true, true, true, prompt},
      {"0", "1", false, true, true, false, savedKey},
      {"0", "1", false, false, false, false, prompt},
      {"0", "0", false, false, false, true, autoNoLogin},
      {"0", "0", true, false, false, false, prompt},
      {none, std::string(""), false, true, true, false, savedKey},
      {"1", "0", false, true, true, false, savedKey},
      {"1", "0", false, false, true, false, prompt},
      {"1", "0", true, false, false, false, prompt},
      {"2", "1", true, false, false, false, prompt},
      {"0", "2", true, true, true, true, savedKey},
  };
  for (const auto& c : cases) {
    HLVConnectFacts f;
    f.flag1 = c.f1;
    f.flag3 = c.f3;
    f.remember = c.remember;
    f.savedKey = c.savedKeyThere ? "SAVED1" : "";
    if (c.login) {
      f.savedLoginUser = "u";
      f.savedLoginPassword = "p";
    }
    f.username = "ownertopic";
    f.organisation = c.org;
    // The printed values name the failing row, as the table has no labels.
    EXPECT_EQ(decideConnect(f), c.result)
        << c.f1.value_or("-") << c.f3.value_or("-") << c.login << c.remember << c.org;
  }
  // A user name without a password is no login, so "1"/"1" falls back to the remembered key
  // instead of sending half a login.
  HLVConnectFacts halfLogin;
  halfLogin.flag1 = "1";
  halfLogin.flag3 = "1";
  halfLogin.savedLoginUser = "u";
  halfLogin.remember = true;
  halfLogin.savedKey = "SAVED1";
  EXPECT_EQ(decideConnect(halfLogin), savedKey);
  // Absent flags with an organisation take the automatic key without a prompt, and without a topic
  // that key is empty. The start still goes ahead with it.
  HLVConnectFacts noTopic;
  noTopic.organisation = true;
  EXPECT_EQ(decideConnect(noTopic), (HLVConnectDecision{false, "", none, none}));
}

TEST(RemoteAccessRequest, FilledFromHostAndPreferences) {
  UserPreferences p;
  p.proxyTopic = "pt";
  p.connectionBroker = "cb";
  p.viewerToken = "vt";
  p.LoggedInUsername = "me@example.com";
  HLVHost h = onlineHost();
  h.flag2 = "198.51.100.7";
  // The empty piece between the two commas must disappear rather than become an empty proxy.
  h.proxy = "a:1,,b:2";
  const auto r = remoteAccessRequest(h, "KEY1", std::string("u"), std::string("p"), p);
  EXPECT_EQ(r.ownerTopicId, h.username);
  EXPECT_EQ(r.machineId, h.machine_id);
  EXPECT_EQ(r.isNewUser, true);
  EXPECT_EQ(r.personalKey, "KEY1");
  EXPECT_EQ(r.sessionType, "2");
  EXPECT_EQ(r.userName, "me@example.com");
  // The password field repeats the user name on purpose; see the builder.
  EXPECT_EQ(r.password, "me@example.com");
  EXPECT_EQ(r.proxies, (std::vector<std::string>{"a:1", "b:2"}));
  EXPECT_EQ(r.hostWithproxy, "withProxy");
  EXPECT_EQ(r.hostPublicIp, "198.51.100.7");
  EXPECT_EQ(r.hostOsname, "u");
  EXPECT_EQ(r.hostOspass, "p");

  // The opposite case: commas without a proxy, a user name without a password, and no preferences.
  // The matching fields must stay unset, apart from the public address, which becomes empty text.
  h.proxy = ",,";
  h.flag2.reset();
  const auto r2 = remoteAccessRequest(h, "KEY1", std::string("u"), none, std::nullopt);
  EXPECT_FALSE(r2.proxies);
  EXPECT_FALSE(r2.hostWithproxy);
  EXPECT_EQ(r2.hostPublicIp, "");
  EXPECT_FALSE(r2.hostOsname);
  EXPECT_FALSE(r2.hostOspass);
  EXPECT_FALSE(r2.viewerToken);
  EXPECT_FALSE(r2.userName);
}

TEST(FileTransferArguments, EighteenInPlaceWithSecretsMarked) {
  UserPreferences p;
  p.LoggedInUsername = "me@x";
  p.proxyTopic = "pt";
  p.viewerToken = "vt";
  p.connectionBroker = "cb";
  // An unset LAN preference must behave like 0, not like 1.
  struct Case {
    std::optional<std::int64_t> lan;
    const char* type;
  } cases[] = {{1, "100"}, {0, "102"}, {std::nullopt, "102"}};
  for (const auto& c : cases) {
    p.enablingLANCheckBoxState = c.lan;
    HLVHost h = onlineHost();
    // The blanks around the name must go before encoding, while the one inside becomes %20.
    h.host_name = " Lab PC\n";
    const auto args = fileTransferArguments(h, "k y", p);
    ASSERT_EQ(args.size(), 18u);
    // Run through helperCommand, because that is where the secret marks take effect: a marked
    // value shows as "-" among the arguments and travels on standard input.
    const auto command = helperCommand(args);
    EXPECT_EQ(command.args,
              (std::vector<std::string>{"me%40x", "me%40x", c.type, "-1", "Lab%20PC",
                                        fallbackHolePunchingAddress(), "-", "127.0.0.2", "-1", "1",
                                        "pt", "-", "cb", "2", "ownertopic", "M1", "6", "7.4.5"}));
    // One line for each secret, in argument order: first the key, which is encoded, then the token
    // as it is.
    EXPECT_EQ(command.standardInput, "k%20y\nvt\n");
  }
  // Empty and absent secrets differ. The empty key is still a value, so it leaves "-" in its place
  // and a blank line on standard input; the absent token leaves an empty argument and no line.
  HLVHost bare;
  const auto command = helperCommand(fileTransferArguments(bare, "", std::nullopt));
  EXPECT_EQ(command.args,
            (std::vector<std::string>{"", "", "102", "-1", "", fallbackHolePunchingAddress(), "-",
                                      "", "-1", "1", "", "", "", "2", "", "", "", ""}));
  EXPECT_EQ(command.standardInput, "\n");
}

// The glue, with the recording workspace, scripted alerts and a scripted prompt.
class ConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    queue = std::make_shared<platform::dispatch::ManualMainQueue>();
    // Must be in place before the first connect, since the worker looks up the shared main queue
    // when it hands back a result.
    platform::dispatch::MainQueue::setShared(queue);
    HLVUserPrefManager::shared().setLoggedInUserName(std::string("me@x"));
    HLVUserPrefManager::shared().setViewerToken(std::string("vt"));
    // Reads the member at each call, so a test can switch the network on and off after the
    // connector has been made.
    hooks.isReachable = [this] { return reachable; };
    hooks.markBusy = [this](const HLVHost& h, Type t) {
      busy.emplace_back(h.machine_id.value_or(""), t);
    };
  }
  void TearDown() override { platform::dispatch::MainQueue::setShared(nullptr); }
  // The connector copies the hooks, so a test has to change them before this call. The scripted
  // prompt answers inside the call that shows it, with whatever promptAnswer holds at that moment.
  std::unique_ptr<HLVHostConnector> connector() {
    auto c = std::make_unique<HLVHostConnector>(hooks);
    c->setPromptRunner(
        [this](const HLVHost& h, const HLVHostConnector::PromptKnown& k, QWidget*,
               std::function<void(std::optional<HLVHostConnector::PromptAnswer>)> a) {
          prompted.push_back(h);
          known.push_back(k);
          a(promptAnswer);
        });
    return c;
  }
  // The secrets worker's turns and the main queue's, until neither has work left.
  void settle(HLVHostConnector& c) {
    // One round is not enough: a main-queue turn can give the worker new work. With a prompt the
    // first round reads and asks, the second stores the login and starts, and the next finds
    // nothing left. Draining first in each round also covers a transfer login queued by the start
    // itself.
    do
      c.drainSecretsForTests();
    while (queue->runPending() > 0);
  }
  test::LaunchFixture fx;
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue;
  HLVHostConnector::Hooks hooks;
  bool reachable = true;
  std::vector<std::pair<std::string, Type>> busy;
  std::vector<HLVHost> prompted;
  std::vector<HLVHostConnector::PromptKnown> known;
  // Empty unless a test sets it, which the connector takes as Cancel.
  std::optional<HLVHostConnector::PromptAnswer> promptAnswer;
  std::vector<bool> done;
};

// Both refusals happen inside connect, so done is complete without settle. An offline computer is
// refused silently, hence no alert.
TEST_F(ConnectorTest, NoNetworkOrOfflineStartsNothingAndMarksNothing) {
  auto c = connector();
  reachable = false;
  c->connect(onlineHost(), Type::remoteAccess, nullptr, [&](bool s) { done.push_back(s); });
  reachable = true;
  HLVHost off = onlineHost();
  off.host_status = "0";
  c->connect(off, Type::remoteAccess, nullptr, [&](bool s) { done.push_back(s); });
  EXPECT_EQ(done, (std::vector<bool>{false, false}));
  EXPECT_TRUE(busy.empty());
  EXPECT_TRUE(fx.workspace->launches.empty());
  EXPECT_EQ(fx.alerts->count(), 0u);
}

TEST_F(ConnectorTest, SuspendedAccountAlertsAndLeavesTheRow) {
  auto c = connector();
  HLVHost h = onlineHost();
  // Any integer text suspends, "0" included.
  h.block = "0";
  c->connect(h, Type::remoteAccess, nullptr, [&](bool s) { done.push_back(s); });
  EXPECT_EQ(fx.alerts->count(), 1u);
  EXPECT_TRUE(busy.empty());
  EXPECT_EQ(done, std::vector<bool>{false});
}

TEST_F(ConnectorTest, SavedKeyStartsWithoutThePrompt) {
  HLVUserPrefManager::shared().setShouldRememberPersonalKey(true);
  HLVUserPrefManager::shared().setHostPersonalKeys(prefs::TextDict{{"M1", "SAVEDKEY"}});
  auto c = connector();
  HLVHost h = onlineHost();
  // With flag3 absent the pair is "1"/"0", which has no branch of its own and goes straight to the
  // remembered key.
  h.flag1 = "1";
  c->connect(h, Type::remoteAccess, nullptr, [&](bool s) { done.push_back(s); });
  // Marked at once; the choice waits for the worker's reading.
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_TRUE(done.empty());
  settle(*c);
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(busy[0].second, Type::remoteAccess);
  EXPECT_TRUE(prompted.empty());
  ASSERT_EQ(fx.workspace->launches.size(), 1u);
  const auto o = nlohmann::json::parse(*fx.workspace->launches[0].stdinData);
  EXPECT_EQ(o["host_key"], "SAVEDKEY");
  // The address is encoded on its way into the JSON, so "@" appears as %40.
  EXPECT_EQ(o["user_name"], "me%40x");
  // No login was saved, so its field must be missing altogether, not empty.
  EXPECT_FALSE(o.contains("hostOsname"));
}

TEST_F(ConnectorTest, PromptRunsOnALaterTurnAndCancelStartsNothing) {
  auto c = connector();
  HLVHost h = onlineHost();
  // The pair "1"/"0" without a remembered key leads to the prompt.
  h.flag1 = "1";
  c->connect(h, Type::remoteAccess, nullptr, [&](bool s) { done.push_back(s); });
  EXPECT_TRUE(prompted.empty());
  EXPECT_TRUE(done.empty());
  settle(*c);
  ASSERT_EQ(prompted.size(), 1u);
  // The prompt gets the marked copy, not the host as it was passed in.
  EXPECT_EQ(prompted[0].connectionInProgressType, Type::remoteAccess);
  // promptAnswer was left empty, so this is the Cancel path, which still reports back.
  EXPECT_EQ(done, std::vector<bool>{false});
  EXPECT_TRUE(fx.workspace->launches.empty());
}

TEST_F(ConnectorTest, PromptAnswerStartsTheFileTransferWithTheLogin) {
  promptAnswer = HLVHostConnector::PromptAnswer{"owne", std::string("u"), std::string("pw")};
  // A transfer login of another computer, with its password in the store, to show below that the
  // new one replaces it rather than joining it.
  HLVUserPrefManager::shared().setFTAuthCreds(prefs::Credentials{{"OTHER", {}}});
  fx.secrets->set(HLVUserPrefManager::transferLoginItem("OTHER"), "old");
  auto c = connector();
  HLVHost h = onlineHost();
  h.flag1 = "1";
  c->connect(h, Type::fileTransfer, nullptr, [&](bool s) { done.push_back(s); });
  // Also needed for the checks on the stored login: the start only queues that write, and the
  // worker does it in a later round.
  settle(*c);
  EXPECT_EQ(done, std::vector<bool>{true});
  ASSERT_EQ(fx.workspace->launches.size(), 1u);
  EXPECT_EQ(fx.workspace->launches[0].macPath, HLVRemoteAccess::kFileTransferHelperPath);
  EXPECT_EQ(fx.workspace->launches[0].stdinData, std::optional<std::string>("owne\nvt\n"));
  // The login is remembered with its password in the secret store only; the login it
  // replaces takes its item along.
  const auto ft = HLVUserPrefManager::shared().FTAuthCreds();
  ASSERT_TRUE(ft);
  ASSERT_EQ(ft->size(), 1u);
  EXPECT_EQ(ft->at("M1").hostusername, "u");
  EXPECT_FALSE(ft->at("M1").hostPassword);
  EXPECT_EQ(fx.secrets->peek(HLVUserPrefManager::transferLoginItem("M1")), "pw");
  EXPECT_FALSE(fx.secrets->peek(HLVUserPrefManager::transferLoginItem("OTHER")));
  // Reads the file itself instead of asking the manager, to prove that the password was not
  // written to disk.
  const auto root = platform::store::PlistFile(HLVUserPrefManager::shared().userPrefPlist()).read();
  ASSERT_TRUE(root.root.find("FTAuthCreds"));
  EXPECT_FALSE(root.root.find("FTAuthCreds")->find("M1")->find("hostPassword"));
}

TEST_F(ConnectorTest, HelperRunningOrMissingSessionProgramGivesTheRowBack) {
  // An organisation with flags "0"/"0" gets the automatic key without a prompt, so both connects
  // go straight to the launch and fail only there.
  HLVUserPrefManager::shared().setPlanDescription(std::string("Ordane"));
  auto c = connector();
  fx.workspace->running = {"Morvenal"};
  c->connect(onlineHost(), Type::fileTransfer, nullptr, [&](bool s) { done.push_back(s); });
  settle(*c);
  EXPECT_EQ(fx.alerts->count(), 1u);
  test::LaunchFixture noPrograms(false);
  // Set again under the new fixture, so that this connect skips the prompt as well.
  HLVUserPrefManager::shared().setPlanDescription(std::string("Ordane"));
  c->connect(onlineHost(), Type::remoteAccess, nullptr, [&](bool s) { done.push_back(s); });
  settle(*c);
  // Each failed start must report exactly once, or its row would stay busy.
  EXPECT_EQ(done, (std::vector<bool>{false, false}));
  EXPECT_TRUE(noPrograms.workspace->launches.empty());
}

TEST_F(ConnectorTest, RememberedLoginComesFromTheSecretStore) {
  HLVUserPrefManager::shared().setWindowsAuthCreds(
      prefs::Credentials{{"M1", {std::string("u"), std::string("old")}}});
  // A password still in the file is read, and moves to the store at the next write.
  auto loaded =
      HLVRememberedLogins::load(HLVUserPrefManager::shared().getPreferences(), std::string("M1"));
  EXPECT_EQ(loaded, (std::pair<std::string, std::string>{"u", "old"}));
  // Remembering M2 is the write that takes M1's password along, which the checks on M1 below rely
  // on.
  ASSERT_TRUE(HLVRememberedLogins::remember("M2", "v", "secret2"));
  const auto creds = HLVUserPrefManager::shared().windowsAuthCreds();
  ASSERT_TRUE(creds);
  EXPECT_FALSE(creds->at("M1").hostPassword);
  EXPECT_FALSE(creds->at("M2").hostPassword);
  EXPECT_EQ(fx.secrets->peek(HLVRememberedLogins::secretItem("M1")), "old");
  EXPECT_EQ(fx.secrets->peek(HLVRememberedLogins::secretItem("M2")), "secret2");

  auto c = connector();
  HLVHost h = onlineHost();
  // "1"/"1" with a complete login gives the automatic key "owne" together with the login. The
  // password "old" can now come only from the store, as the file no longer has it.
  h.flag1 = "1";
  h.flag3 = "1";
  c->connect(h, Type::remoteAccess, nullptr, [&](bool s) { done.push_back(s); });
  settle(*c);
  ASSERT_EQ(fx.workspace->launches.size(), 1u);
  const auto o = nlohmann::json::parse(*fx.workspace->launches[0].stdinData);
  EXPECT_EQ(o["hostOsname"], "u");
  EXPECT_EQ(o["hostOspass"], "old");
  EXPECT_EQ(o["host_key"], "owne");

  // Forgetting must take both halves, the store's item and the file's entry, and leave M2 alone.
  HLVRememberedLogins::forget("M1");
  EXPECT_FALSE(fx.secrets->peek(HLVRememberedLogins::secretItem("M1")));
  EXPECT_EQ(HLVUserPrefManager::shared().windowsAuthCreds()->count("M1"), 0u);
  EXPECT_EQ(HLVUserPrefManager::shared().windowsAuthCreds()->count("M2"), 1u);

  // The store is asked first, so its refusal must leave no M3 entry in the file.
  fx.secrets->setAvailable(false);
  EXPECT_FALSE(HLVRememberedLogins::remember("M3", "w", "x"));
  EXPECT_EQ(HLVUserPrefManager::shared().windowsAuthCreds()->count("M3"), 0u);
}

// The Secret Service stand-in that notes on which thread each call came.
class ThreadNotingStore final : public platform::store::SecretStore {
 public:
  explicit ThreadNotingStore(std::shared_ptr<platform::store::MemorySecretStore> inner)
      : inner_(std::move(inner)) {}
  // The comma operator notes the thread first and then returns the inner store's answer.
  Lookup get(const std::string& item) override { return note(), inner_->get(item); }
  bool set(const std::string& item, const std::string& secret) override {
    return note(), inner_->set(item, secret);
  }
  bool remove(const std::string& item) override { return note(), inner_->remove(item); }
  int onMain() const { return onMain_; }
  int elsewhere() const { return elsewhere_; }

 private:
  void note() {
    if (std::this_thread::get_id() == main_)
      ++onMain_;
    else
      ++elsewhere_;
  }
  std::shared_ptr<platform::store::MemorySecretStore> inner_;
  // The thread that builds the store counts as the main one, so build it in the test body.
  const std::thread::id main_ = std::this_thread::get_id();
  // Atomic, because the worker counts while the test's thread may read.
  std::atomic<int> onMain_{0}, elsewhere_{0};
};

TEST_F(ConnectorTest, RememberedLoginsAreReadAndWrittenOffTheMainThread) {
  // Wraps the fixture's store, so fx.secrets sees the same items, and the test's own calls on it
  // are not counted.
  auto store = std::make_shared<ThreadNotingStore>(fx.secrets);
  platform::store::SecretStore::setSharedForTests(store);
  // Listed without a password: the file says that a login exists, and the password has to come
  // from the store.
  HLVUserPrefManager::shared().setWindowsAuthCreds(
      prefs::Credentials{{"M1", {std::string("admin"), std::nullopt}}});
  ASSERT_TRUE(fx.secrets->set(HLVRememberedLogins::secretItem("M1"), "old"));
  HLVUserPrefManager::shared().setPlanDescription(std::string("Ordane"));
  HLVHost h = onlineHost();
  h.flag1 = "1";  // a computer that wants its key: the prompt asks each time
  h.flag3 = "0";
  struct Case {
    HLVHostKeyViewContoller::LoginMemory memory;
    std::optional<std::string> stored;  // the store's password afterwards
    bool listed;                        // the entry in the preference file afterwards
  };
  using M = HLVHostKeyViewContoller::LoginMemory;
  // The order matters, as the cases share one store. "leave" expects the "n3w" that "remember" put
  // there, and "forget" removes it again.
  for (const Case& k : {Case{M::remember, "n3w", true}, Case{M::leave, "n3w", true},
                        Case{M::forget, std::nullopt, false}}) {
    promptAnswer =
        HLVHostConnector::PromptAnswer{"", std::string("admin"), std::string("n3w"), k.memory};
    prompted.clear();
    known.clear();
    // Each round gets a new connector; the earlier one has finished its jobs by then.
    auto c = connector();
    c->connect(h, Type::remoteAccess, nullptr, [&](bool s) { done.push_back(s); });
    settle(*c);
    ASSERT_EQ(known.size(), 1u);
    EXPECT_EQ(known[0].planDescription, "Ordane");
    // In later rounds the store holds "n3w" or, after that, nothing, so "old" can be expected only
    // here.
    if (k.memory == M::remember)  // the first prompt is filled from the remembered login
      EXPECT_EQ(known[0].rememberedLogin, (std::pair<std::string, std::string>{"admin", "old"}));
    EXPECT_EQ(fx.secrets->peek(HLVRememberedLogins::secretItem("M1")), k.stored);
    const auto creds = HLVUserPrefManager::shared().windowsAuthCreds();
    // Passes for "forget" whether the entry is gone or no logins are left at all.
    EXPECT_EQ(creds && creds->count("M1"), k.listed);
  }
  EXPECT_EQ(done, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(fx.workspace->launches.size(), 3u);
  // Shows that the store was used at all; without this, a count of zero on the main thread would
  // prove nothing.
  EXPECT_GT(store->elsewhere(), 0);
  EXPECT_EQ(store->onMain(), 0);
  platform::store::SecretStore::setSharedForTests(nullptr);
}

// A keyring that keeps the read (a locked keyring asking the user) does not keep the
// connector's end, and so quitting, waiting: the end gives the read its bound, then leaves
// it; the read's late answer reaches nobody.
class HeldStore final : public platform::store::SecretStore {
 public:
  explicit HeldStore(std::shared_ptr<platform::store::MemorySecretStore> inner)
      : inner_(std::move(inner)) {}
  // Announces that the read has begun, then blocks until open is called. A promise can be set only
  // once, so a store of this kind serves a single get and a single open.
  Lookup get(const std::string& item) override {
    entered_.set_value();
    open_.wait();
    return inner_->get(item);
  }
  bool set(const std::string& item, const std::string& secret) override {
    return inner_->set(item, secret);
  }
  bool remove(const std::string& item) override { return inner_->remove(item); }
  void waitEntered() { entered_.get_future().wait(); }
  void open() { opener_.set_value(); }

 private:
  std::shared_ptr<platform::store::MemorySecretStore> inner_;
  std::promise<void> entered_, opener_;
  // Has to be declared after opener_, because members are initialised in that order and this one
  // takes its future from it.
  std::shared_future<void> open_ = opener_.get_future().share();
};

TEST_F(ConnectorTest, ItsEndDoesNotWaitOnAKeyringThatHoldsARead) {
  auto store = std::make_shared<HeldStore>(fx.secrets);
  platform::store::SecretStore::setSharedForTests(store);
  // The entry must be listed, or the worker would not ask the store and waitEntered would wait for
  // ever.
  HLVUserPrefManager::shared().setWindowsAuthCreds(
      prefs::Credentials{{"M1", {std::string("admin"), std::nullopt}}});
  HLVHost h = onlineHost();
  h.flag1 = "1";
  h.flag3 = "0";
  auto c = connector();
  c->connect(h, Type::remoteAccess, nullptr, [&](bool s) { done.push_back(s); });
  // Makes sure that the read is already under way; otherwise the connector could end before the
  // worker was stuck, and the test would show nothing.
  store->waitEntered();
  c.reset();  // returns once the bound has passed, the read still held
  store->open();
  // The read ends on the left-behind worker and hands its answer to the main queue.
  while (queue->runPending() == 0)
    std::this_thread::yield();
  // The hand-over did run on the main queue, but the connector was gone, so there is no prompt and
  // no start. done is not called either, not even with false.
  EXPECT_TRUE(known.empty());
  EXPECT_TRUE(done.empty());
  EXPECT_TRUE(fx.workspace->launches.empty());
  platform::store::SecretStore::setSharedForTests(nullptr);
}

}  // namespace
}  // namespace viewer
