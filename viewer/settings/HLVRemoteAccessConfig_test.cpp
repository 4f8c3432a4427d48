// The host-service switch against the fake back end: what the suite hears on the bus, what
// the shared preference file holds afterwards, and what the back end is told.
#include "viewer/settings/HLVRemoteAccessConfig.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/notify/LocalCenter.h"
#include "platform/store/PlistFile.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Reachability.h"
#include "platform/ui/Alerts.h"
#include "viewer/core/HLVNetworkManager.h"
#include "viewer/webservice/WebserviceFixture.h"
#include "viewer/webservice/WebserviceTestSupport.h"

namespace viewer::test {
namespace {

using halvane::test::FakeBackend;
using nlohmann::json;
using platform::store::PropertyList;

// Runs the switch with no real time, bus or dialogs. The main queue and the clock move only when a
// test tells them to, and posts, sheets, row removals and terminations are recorded for the
// checks. The back end's answers still arrive on another thread, so tests poll for them with
// waitFor.
class RemoteAccessConfigTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    platform::dispatch::MainQueue::setShared(queue_);
    platform::dispatch::Clock::setShared(clock_);
    platform::notify::DistributedCenter::setShared(center_);
    platform::ui::Alerts::setShared(alerts_);
    platform::store::UserDefaults::resetStandard();
    setNetwork(true);
    for (const char* name : {"HLVServiceDisabled", "closeWolWindow", "ConfigurToEdit"})
      localObservers_.push_back(platform::notify::LocalCenter::shared().addObserver(
          name, [this](const platform::notify::Notification& n) {
            local_.push_back(n.name);
            if (n.name == "ConfigurToEdit")
              configurToEdit_ = n.objectValue;
          }));
    auto& hooks = HLVHostServiceHooks::shared();
    // Starting from an empty set leaves hostListExists and showInstantEnableScreenIfVisible unset,
    // so each test also runs the switch with those two hooks absent.
    hooks = HLVHostServiceHooks{};
    hooks.mainWindow = [this] { return &window_; };
    hooks.removeHostNamed = [this](const std::optional<std::string>& name) {
      // The marker keeps a missing host name apart from an empty one in the recorded rows.
      removedRows_.push_back(name.value_or("<nil>"));
    };
    hooks.isInSession = [this] { return inSession_; };
    hooks.terminate = [this] { ++terminations_; };
    // A flag left on by an earlier test would make disableAccess return without doing anything.
    HLVUserPrefManager::shared().setIsclickedDisable(false);
  }
  void TearDown() override {
    // The observers capture this fixture, so they go before anything that could still post to
    // them.
    for (auto id : localObservers_)
      platform::notify::LocalCenter::shared().removeObserver(id);
    // The hooks are emptied before the queue is drained: work left over from the test then finds
    // no window, session or terminate hook that points into the fixture. The doubles stay
    // installed until that work has run, and only then are they replaced by null.
    HLVHostServiceHooks::shared() = HLVHostServiceHooks{};
    queue_->runPending();
    platform::ui::Alerts::setShared(nullptr);
    platform::notify::DistributedCenter::setShared(nullptr);
    platform::dispatch::Clock::setShared(nullptr);
    platform::dispatch::MainQueue::setShared(nullptr);
    platform::system::Reachability::setFactory(nullptr);
    HLVNetworkManager::resetForTests();
    platform::store::UserDefaults::resetStandard();
    BackendTest::TearDown();
  }

  void setNetwork(bool reachable) {
    platform::system::Reachability::setFactory([reachable](const std::string& address) {
      return std::make_shared<platform::system::ScriptedReachability>(
          address, reachable ? platform::system::Reachability::kReachable
                             : platform::system::Reachability::Flags{});
    });
    // The manager is reset after the factory changes, because a test may flip the network half way
    // and expects the next call to see the new state.
    HLVNetworkManager::resetForTests();
  }

  static std::string script() {
    json s;
    s["/cgi-bin/hlv/v1/update_host_info.cgi"] = json::array({{{"body", "OK"}}});
    s["/hlvnew/api/emailAlerts/computer/removed"] =
        json::array({{{"body", R"({"status":"OK","code":200,"message":"sent"})"}}});
    return s.dump();
  }

  // The requests to one path, as python's form reader sees their bodies.
  static std::vector<json> bodies(const FakeBackend& backend, const std::string& path) {
    // Only exact matches on the path count, in the order the back end recorded them. A request
    // without a target reads as an empty string and is left out.
    std::vector<json> out;
    for (const auto& r : requests(backend))
      if (r.value("target", "") == path)
        out.push_back(parseForm(r["body"].get<std::string>()));
    return out;
  }

  // Runs the main queue until the back end's answer came back and the 1-second pause is
  // scheduled, then lets the pause pass on the virtual clock.
  void finishSwitch(const std::function<bool()>& done) {
    // Each turn runs the queue so the pause can be armed, moves the clock a full second, and runs
    // the queue again for what the timer released. While a quit still waits for its answer, every
    // turn also uses up 1000 of its 5000 ms, so such a test must see the answer before calling
    // this. A failed ASSERT here leaves only this helper, not the test.
    ASSERT_TRUE(halvane::test::waitFor([&] {
      queue_->runPending();
      clock_->advance(std::chrono::milliseconds(1000));
      queue_->runPending();
      return done();
    }));
  }

  std::vector<platform::notify::Notification> bus() const { return center_->posted(); }
  std::vector<std::string> busNames() const {
    std::vector<std::string> names;
    for (const auto& n : center_->posted())
      names.push_back(n.name);
    return names;
  }

  HLVUserPrefManager& prefs() { return HLVUserPrefManager::shared(); }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::dispatch::VirtualClock> clock_ =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center_ =
      std::make_shared<platform::notify::InProcessDistributedCenter>();
  std::shared_ptr<platform::ui::ScriptedAlerts> alerts_ =
      std::make_shared<platform::ui::ScriptedAlerts>();
  // Qt allows a QWidget only after a QApplication exists, so the test program has to create one
  // first. The mainWindow hook hands out this member's address, which is why TearDown clears the
  // hook.
  QWidget window_;
  std::vector<platform::notify::ObserverId> localObservers_;
  PropertyList configurToEdit_;
  std::vector<std::string> local_;
  std::vector<std::string> removedRows_;
  // The hook reads this at the time of the call, so a test can set it after SetUp.
  bool inSession_ = false;
  int terminations_ = 0;
};

TEST_F(RemoteAccessConfigTest, ServiceSwitchTellsTheSuiteWhetherOneTimeAccessIsOn) {
  struct Row {
    std::optional<bool> instant;
    std::int64_t expected;
  };
  // The unset row has to come first: the later rows write the key into the preference file, and
  // nothing takes it out again.
  for (const Row& row : {Row{std::nullopt, 0}, Row{false, 0}, Row{true, 1}}) {
    // The centre keeps every post, so without this the second row would count four instead of two.
    center_->clear();
    if (row.instant)
      prefs().setIsInstanstAccessEnabled(*row.instant);
    else
      prefs().writeUserPreference(prefs().getPreferences());
    HLVRemoteAccessConfigProtocol service;
    // Neither call is followed by a queue run, so both must have recorded the state and posted by
    // the time they return.
    service.enableHalvaneService();
    EXPECT_TRUE(prefs().isServiceEnabled());
    service.disableHalvaneService();
    EXPECT_FALSE(prefs().isServiceEnabled());
    const auto posted = bus();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].name, "EnableAction");
    EXPECT_FALSE(posted[0].userInfo.isDict());
    EXPECT_EQ(posted[1].name, "DisableAction");
    const auto* flag = posted[1].userInfo.find("isInstantAccess");
    ASSERT_NE(flag, nullptr);
    // An integer on the bus, not a Boolean: the suite reads a number.
    ASSERT_EQ(flag->kind(), PropertyList::Kind::Integer);
    EXPECT_EQ(*flag->asInteger(), row.expected);
  }
}

TEST_F(RemoteAccessConfigTest, SwitchingAlwaysOnAccessOffTellsTheBackEndThenTheSuite) {
  FakeBackend backend(script());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  prefs().setIsUserConfigured(true);
  prefs().setIsMachineAssigned(true);
  prefs().setIsUserLoggedIn(true);
  prefs().setIsInstanstAccessEnabled(true);
  // Ampersand, slash and space in the token, and plus, equals and question mark in the
  // description, would change the meaning of a form body if they were sent bare.
  prefs().setHostID(std::string("tok&en/1 2"));
  prefs().setHostDescription(std::string("Ann's Mac+=?"));
  prefs().setUserType(std::string("Super Admin"));
  prefs().setProxyTopicHost(std::string("ABCDEFGH"));
  prefs().setHostKey(std::string("chosen"));
  inSession_ = true;

  // The temporary object is gone at the end of this statement, while the answer, the pause and the
  // quit come later; that deferred work must not need the object. The checks that follow run
  // before the queue does, so they cover what happens inside the call: the preferences are
  // cleared, the key goes from "chosen" to the first five characters of "ABCDEFGH", and the
  // running session is told to stop.
  HLVRemoteAccessConfigProtocol().disableRemoteAccess(true);
  EXPECT_FALSE(prefs().isUserConfigured());
  EXPECT_FALSE(prefs().isMachineAssigned());
  EXPECT_EQ(prefs().hostKey(), "ABCDE");
  EXPECT_EQ(prefs().confirmHostKey(), "ABCDE");
  EXPECT_EQ(busNames(), std::vector<std::string>{"StopCurrentSession"});

  // The back end answers; the quit's bounded wait is not what ends it here.
  ASSERT_TRUE(halvane::test::waitFor([&] {
    queue_->runPending();
    return logHas("updateHostInfo completed");
  }));
  // The answer has been logged by now, so the clock steps in here are spent on the pause and not
  // on the quit's limit; the next check confirms it.
  finishSwitch([&] { return terminations_ == 1; });
  EXPECT_FALSE(logHas("no answer in time"));
  const auto sent = bodies(backend, "/cgi-bin/hlv/v1/update_host_info.cgi");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], json::parse(R"([["token","tok&en/1 2"],["host_description","Ann's Mac+=?"],
                                     ["offline","1"]])"));
  // Each reserved character travels escaped once.
  const auto raw = requests(backend)[0]["body"].get<std::string>();
  EXPECT_NE(raw.find("token=tok%26en%2F1%202"), std::string::npos) << raw;
  // With one-time access on, the service goes off and then on again, so it ends up enabled. Where
  // that preference is not set, as in the next test, DisableAction is posted alone.
  EXPECT_EQ(busNames(), (std::vector<std::string>{"StopCurrentSession", "DisableAction",
                                                  "EnableAction", "refreshHostList"}));
  EXPECT_EQ(*bus()[1].userInfo.find("isInstantAccess")->asInteger(), 1);
  EXPECT_TRUE(prefs().isServiceEnabled());
  EXPECT_EQ(local_,
            (std::vector<std::string>{"HLVServiceDisabled", "closeWolWindow", "ConfigurToEdit"}));
  ASSERT_NE(configurToEdit_.find("WolConfigured"), nullptr);
  // The value is the text "0", not a number or a Boolean.
  EXPECT_EQ(*configurToEdit_.find("WolConfigured")->asString(), "0");
  EXPECT_TRUE(logHas("Terminating HalvaneSuite"));
}

TEST_F(RemoteAccessConfigTest, TheSwitchWaitsForItsPauseOnTheClock) {
  FakeBackend backend(script());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  HLVRemoteAccessConfigProtocol().disableRemoteAccess(false);
  // The pause is armed on the main queue after the answer's log line, from the web client's
  // thread: wait for the timer itself, not for the line before it.
  ASSERT_TRUE(halvane::test::waitFor([&] {
    queue_->runPending();
    const auto due = clock_->timersDueIn();
    return std::find(due.begin(), due.end(), std::chrono::milliseconds(1000)) != due.end();
  }));
  // 999 ms must release nothing and the one after it must release the switch, which pins the pause
  // to exactly 1000 ms.
  clock_->advance(std::chrono::milliseconds(999));
  queue_->runPending();
  EXPECT_TRUE(busNames().empty());
  clock_->advance(std::chrono::milliseconds(1));
  queue_->runPending();
  EXPECT_EQ(busNames(), std::vector<std::string>{"DisableAction"});
  EXPECT_EQ(terminations_, 0);
}

// A quit does not wait for a back end that never answers: after a bounded wait on the
// program's clock the switch runs once and the program ends.
TEST_F(RemoteAccessConfigTest, AQuitWaitsForTheBackEndOnlyABoundedTime) {
  json held;
  held["/cgi-bin/hlv/v1/update_host_info.cgi"] = json::array({{{"hold", true}}});
  FakeBackend backend(held.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  HLVRemoteAccessConfigProtocol().disableRemoteAccess(true);
  ASSERT_TRUE(halvane::test::waitFor([&] { return requests(backend).size() == 1; }));
  // Whatever the call left on the queue runs before the clock moves, since a timer armed after the
  // step would be due later than the test assumes.
  queue_->runPending();
  clock_->advance(std::chrono::milliseconds(HLVRemoteAccessConfigProtocol::kQuitAnswerWaitMs - 1));
  queue_->runPending();
  EXPECT_TRUE(busNames().empty());
  // This reaches 5000 ms. The queue has to run before the next step, because giving up on the
  // answer is what arms the pause; the program therefore ends at 6000 ms on the virtual clock.
  clock_->advance(std::chrono::milliseconds(1));
  queue_->runPending();
  clock_->advance(std::chrono::milliseconds(HLVRemoteAccessConfigProtocol::kSwitchPauseMs));
  queue_->runPending();
  EXPECT_EQ(terminations_, 1);
  EXPECT_EQ(busNames(), std::vector<std::string>{"DisableAction"});
  EXPECT_TRUE(logHas("updateHostInfo: no answer in time, quitting all the same"));
  // Nothing runs twice later on.
  clock_->advance(std::chrono::milliseconds(60000));
  queue_->runPending();
  EXPECT_EQ(terminations_, 1);
}

TEST_F(RemoteAccessConfigTest, KeysStayForOtherUserTypesAndChosenKeys) {
  struct Row {
    const char* type;
    bool keySet;
    const char* topic;
    const char* expected;
  };
  // The user type is compared with its case, so "super admin" keeps its key. A key marked as set
  // stays as well, and a topic of two characters is used whole.
  for (const Row& row :
       {Row{"super admin", false, "ABCDEFGH", "mine"}, Row{"Super Admin", true, "ABCDEFGH", "mine"},
        Row{"User", false, "ABCDEFGH", "mine"}, Row{"Super Admin", false, "AB", "AB"}}) {
    prefs().setUserType(std::string(row.type));
    prefs().setIsPersonalKeySet(row.keySet);
    prefs().setProxyTopicHost(std::string(row.topic));
    // Both keys are written anew for each row, so a replaced key cannot carry over into the next
    // one.
    prefs().setHostKey(std::string("mine"));
    prefs().setConfirmHostKey(std::string("mine"));
    HLVRemoteAccessConfigProtocol().disableRemoteAccess(false);
    EXPECT_EQ(prefs().hostKey(), row.expected) << row.type;
    EXPECT_EQ(prefs().confirmHostKey(), row.expected) << row.type;
  }
}

TEST_F(RemoteAccessConfigTest, RemovedByTheBackEndSwitchesOffAtOnceAndOnlyOnce) {
  FakeBackend backend(script());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  prefs().setIsUserConfigured(true);
  prefs().setHostID(std::string("host-token"));
  prefs().setHostDescription(std::string("office-mac"));
  prefs().setViewerToken(std::string("viewer-token"));
  prefs().setProxyTopic(std::string("topic-1"));

  // The first call sets the disable flag before it returns, and the second finds it set and stops.
  // That is why there is one removed row and, further down, one request of each kind. On the
  // test's own thread no queue run is needed for this.
  HLVRemoteAccessConfigProtocol().disableAccess(true);
  HLVRemoteAccessConfigProtocol().disableAccess(true);
  EXPECT_TRUE(prefs().isclickedDisable());
  EXPECT_EQ(removedRows_, std::vector<std::string>{"office-mac"});
  EXPECT_EQ(alerts_->count(), 0u);
  EXPECT_EQ(platform::store::UserDefaults::standard().objectForKey("hostRemovedError"),
            PropertyList(true));
  finishSwitch([&] { return busNames().size() == 1; });
  // This request is separate from the one the switch waits for and may arrive later, so it gets
  // its own wait. The host info request needs none: the switch has run, so it was already sent.
  ASSERT_TRUE(halvane::test::waitFor(
      [&] { return bodies(backend, "/hlvnew/api/emailAlerts/computer/removed").size() == 1; }));
  // This report carries the viewer's token, while the offline notice below carries the host's own;
  // the differing values would expose a mix-up.
  EXPECT_EQ(bodies(backend, "/hlvnew/api/emailAlerts/computer/removed")[0],
            json::parse(R"([["token","viewer-token"],["proxy_topic","topic-1"],
                            ["computer_name","office-mac"],["viewer_pt","topic-1"]])"));
  const auto info = bodies(backend, "/cgi-bin/hlv/v1/update_host_info.cgi");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0], json::parse(R"([["token","host-token"],["host_description","office-mac"],
                                     ["offline","1"]])"));
  EXPECT_EQ(terminations_, 0);
}

TEST_F(RemoteAccessConfigTest, RemovalReportedOnAnotherThreadWaitsForTheMainQueue) {
  prefs().setHostDescription(std::string("office-mac"));
  std::thread broker([] { HLVRemoteAccessConfigProtocol().disableAccess(true); });
  // Joining first means the call has returned, so an empty list shows that the work was queued and
  // not merely slow.
  broker.join();
  EXPECT_TRUE(removedRows_.empty());
  queue_->runPending();
  EXPECT_EQ(removedRows_, std::vector<std::string>{"office-mac"});
}

TEST_F(RemoteAccessConfigTest, TheUserIsAskedFirst) {
  struct Row {
    int response;
    std::optional<bool> configured;
    bool switchedOff;
  };
  // An answer of 1001 leaves access on. An answer of 1000 turns it off only when the stored
  // configured state is true; a missing state counts like false.
  for (const Row& row : {Row{1001, true, false}, Row{1000, std::nullopt, false},
                         Row{1000, false, false}, Row{1000, true, true}}) {
    prefs().setIsclickedDisable(false);
    removedRows_.clear();
    platform::store::UserDefaults::standard().removeObject("selfHostDisabled");
    if (row.configured)
      prefs().setIsUserConfigured(*row.configured);
    else
      platform::store::PlistFile(prefs().userPrefPlist(), 0600).update([](PropertyList& root) {
        root.erase("ConfiguredState");
        return true;
      });
    prefs().setHostDescription(std::string("office-mac"));
    alerts_->queueResponse(row.response);
    // The alert count grows over all rows, so each row is measured against its own start.
    const auto before = alerts_->count();
    HLVRemoteAccessConfigProtocol().disableAccess(false);
    queue_->runPending();
    ASSERT_EQ(alerts_->count(), before + 1);
    const auto shown = alerts_->records().back();
    EXPECT_EQ(shown.kind, platform::ui::ScriptedAlerts::Kind::sheet);
    EXPECT_EQ(shown.window.data(), &window_);
    EXPECT_EQ(shown.alert.messageText, "Halvane Confirmation");
    EXPECT_EQ(shown.alert.buttons, (std::vector<std::string>{"Yes", "No"}));
    // The flag goes up only once the switch-off really starts. After a No it stays down, so the
    // user can be asked again.
    EXPECT_EQ(prefs().isclickedDisable(), row.switchedOff);
    EXPECT_EQ(removedRows_.size(), row.switchedOff ? 1u : 0u);
    EXPECT_EQ(platform::store::UserDefaults::standard().objectForKey("selfHostDisabled"),
              row.switchedOff ? PropertyList(true) : PropertyList());
  }
}

TEST_F(RemoteAccessConfigTest, OfflineOrAlreadyUnderWayNothingHappens) {
  prefs().setIsUserConfigured(true);
  setNetwork(false);
  HLVRemoteAccessConfigProtocol().disableAccess(true);
  HLVRemoteAccessConfigProtocol().disableAccess(false);
  queue_->runPending();
  // Being offline must not leave the flag set, or the switch would stay blocked after the network
  // returns.
  EXPECT_FALSE(prefs().isclickedDisable());
  EXPECT_EQ(alerts_->count(), 0u);
  setNetwork(true);
  // From here the network is up, so the flag alone has to stop both the confirmation and the
  // removal.
  prefs().setIsclickedDisable(true);
  HLVRemoteAccessConfigProtocol().disableAccess(false);
  HLVRemoteAccessConfigProtocol().disableAccess(true);
  queue_->runPending();
  EXPECT_EQ(alerts_->count(), 0u);
  EXPECT_TRUE(removedRows_.empty());
  EXPECT_TRUE(prefs().isUserConfigured());
}

TEST(DefaultPersonalKey, CutsCharactersNotBytes) {
  EXPECT_EQ(remoteaccess::defaultPersonalKey(std::nullopt), std::nullopt);
  EXPECT_EQ(remoteaccess::defaultPersonalKey(std::string("ABCDEFGH")), "ABCDE");
  // Each accented letter is two bytes, so the expected five characters take eight bytes. A cut
  // after five bytes would split the third letter.
  EXPECT_EQ(remoteaccess::defaultPersonalKey(std::string("\xC3\xA9\xC3\xA9\xC3\xA9xyz")),
            "\xC3\xA9\xC3\xA9\xC3\xA9xy");
  EXPECT_EQ(remoteaccess::defaultPersonalKey(std::string("ABCDEFGH"), 4), "ABCD");
}

}  // namespace
}  // namespace viewer::test
