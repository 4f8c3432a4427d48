// Removal against the fake back end, its pauses on the virtual clock.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/store/UserDefaults.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/hostcommands/HLVHostRemoval.h"
#include "viewer/webservice/WebserviceFixture.h"
#include "viewer/webservice/WebserviceTestSupport.h"
#include "viewer/webservice/WireTableSupport.h"

namespace viewer::hostcommands {
namespace {

using Json = nlohmann::json;
using halvane::test::FakeBackend;
using platform::store::PropertyList;

// These three paths serve twice: as keys for the scripted replies of the fake back end and to
// recognise the requests it received.
const char* kDelete = "/cgi-bin/hlv/v1/delete_host_info.cgi";
const char* kComments = "/hlvnew/api/computer/comment/delete";
const char* kRemovedAlert = "/hlvnew/api/emailAlerts/computer/removed";

// Each test starts with a virtual clock, fresh defaults and known preferences. The hooks write
// into the vectors below, so a test reads there what the removal asked of the host list.
class RemovalTest : public viewer::test::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // Must be installed before a removal starts. From then on the pauses pass only through
    // advance(), and no test waits for real seconds.
    clock_ = std::make_shared<platform::dispatch::VirtualClock>();
    platform::dispatch::Clock::setShared(clock_);
    // removeComputer may store a flag in the defaults, which would otherwise leak from one test
    // into the next.
    platform::store::UserDefaults::resetStandard();
    // The "&" here and the "@" in the next values need escaping in a request, so a lost or doubled
    // encoding shows up in the bodies.
    ASSERT_TRUE(HLVUserPrefManager::shared().setViewerToken(std::string("to&ken")));
    ASSERT_TRUE(HLVUserPrefManager::shared().setProxyTopic(std::string("a@b.c")));
    ASSERT_TRUE(HLVUserPrefManager::shared().setLoggedInUserName(std::string("me@b.c")));
  }
  void TearDown() override {
    platform::dispatch::Clock::setShared(nullptr);
    platform::store::UserDefaults::resetStandard();
    BackendTest::TearDown();
  }
  // Hooks is filled by position: socket text, notification, removeHost, error, paneAlive.
  // Reordering the struct's members means reordering these lambdas as well.
  HLVHostRemoval::Hooks hooks() {
    return {[this](const std::string& t) { sent.push_back(t); },
            [this](const std::string& n, PropertyList p) { posted.emplace_back(n, std::move(p)); },
            [this](const std::optional<std::string>& id) { removed.push_back(id.value_or("")); },
            [this](const std::string& m) { errors.push_back(m); },
            [] { return true; }};
  }
  // Replies are passed on through the main queue, so waiting alone would not bring them in. Each
  // attempt first processes the Qt events and then tests the condition.
  static bool pump(const std::function<bool()>& done) {
    return halvane::test::waitFor([&] {
      QCoreApplication::processEvents();
      return done();
    });
  }
  // Turns the recorded multipart parts into name and value pairs in the order they were sent, so
  // one comparison covers names, values and order.
  static std::vector<std::pair<std::string, std::string>> parts(const Json& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : r.at("parts"))
      out.emplace_back(p[0], p[1]);
    return out;
  }
  static HLVHost computer(const char* status, const char* id = "m1") {
    HLVHost h;
    h.host_name = "Office PC";
    h.machine_id = id;
    h.username = "owner";
    h.host_status = status;
    return h;
  }

  // The fixture keeps its own handle next to the shared one, since advance() is called through it.
  std::shared_ptr<platform::dispatch::VirtualClock> clock_;
  std::vector<std::string> sent, removed, errors;
  std::vector<std::pair<std::string, PropertyList>> posted;
};

TEST_F(RemovalTest, ConfirmationText) {
  const auto a = HLVHostRemoval::confirmation(computer("1"));
  EXPECT_EQ(a.informativeText, localizedString("DO_YOU_WISH_TO_REMOVE") + "Office PC ?");
  EXPECT_EQ(a.buttons, (std::vector<std::string>{localizedString("YES_BUTTON_TITLE"),
                                                 localizedString("NO_BUTTON_TITLE")}));
  // A host without a name still gives a complete question, with nothing between the text and the
  // mark.
  EXPECT_EQ(HLVHostRemoval::confirmation(HLVHost{}).informativeText,
            localizedString("DO_YOU_WISH_TO_REMOVE") + " ?");
}

TEST_F(RemovalTest, ARefusalIsShownAndNothingIsAnnounced) {
  Json s;
  // The body starts with "Error: ", while the text expected on screen is only what follows it.
  s[kDelete] = Json::array({Json{{"body", "Error: not your computer"}}});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  // An offline computer is used on purpose: after a success it would also get an alert, so its
  // absence means something.
  HLVHostRemoval::removeComputer(computer("0"), hooks());
  ASSERT_TRUE(pump([&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], "not your computer");
  // Three seconds is longer than the two pauses of a removal together, so anything wrongly
  // scheduled would have fired by now.
  clock_->advance(std::chrono::seconds(3));
  pump([] { return true; });
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(posted.empty());
  // The one request is the refused deletion itself; neither the comments nor the alert followed
  // it.
  EXPECT_EQ(requests(backend).size(), 1u);
}

// The service is not enabled here, so the messages take the socket. The status "0" makes the alert
// the third and last request.
TEST_F(RemovalTest, SocketRouteOfflineComputer) {
  Json s;
  s[kDelete] = Json::array({Json{{"body", "Success"}}});
  s[kComments] = Json::array({Json{{"body", R"({"status":"OK"})"}}});
  s[kRemovedAlert] = Json::array({Json{{"body", R"({"status":"OK"})"}}});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  HLVHostRemoval::removeComputer(computer("0"), hooks());
  ASSERT_TRUE(pump([&] { return sent.size() == 2; }));
  // The texts are compared exactly, and the JSON keys appear in alphabetical order. The notice has
  // to come first and the remove message second.
  EXPECT_EQ(sent[0],
            R"({"message_details":{"hostdesc":"Office PC","machine_id":"m1","type":"HostRemoved","viewer_pt":"a@b.c"},)"
            R"("message_type":"MESSAGE_TO","to_machine_id":"m1","to_username":"owner"})");
  EXPECT_EQ(sent[1], R"({"details":{"machine_id":"m1"},"message_type":"REMOVE_HOST"})");
  EXPECT_TRUE(posted.empty());
  // The deletion and the comment request need no clock, so both arrive while virtual time stands
  // still.
  ASSERT_TRUE(pump([&] { return requests(backend).size() == 2; }));
  // The alert waits a second on the clock.
  EXPECT_EQ(requests(backend).size(), 2u);
  // Exactly the length of the pause, which is enough to release the alert.
  clock_->advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(pump([&] { return requests(backend).size() == 3; }));
  const auto reqs = requests(backend);
  // The token "to&ken" must be escaped exactly once: a raw "&" would split the form field, and a
  // second pass would turn "%26" into "%2526".
  EXPECT_NE(reqs[0]["body"].get<std::string>().find("token=to%26ken"), std::string::npos)
      << reqs[0]["body"];
  EXPECT_NE(reqs[0]["body"].get<std::string>().find("host_description=Office%20PC"),
            std::string::npos);
  EXPECT_EQ(reqs[1]["target"], kComments);
  EXPECT_EQ(parts(reqs[1]), (std::vector<std::pair<std::string, std::string>>{
                                {"token", "to%26ken"}, {"username", "me%40b.c"}, {"machineId", "m1"}}));
  EXPECT_EQ(reqs[2]["target"], kRemovedAlert);
  EXPECT_NE(reqs[2]["body"].get<std::string>().find("computer_name=Office%20PC"), std::string::npos);
  // removeHost belongs to the other route; here the list is reached through the socket messages
  // alone.
  EXPECT_TRUE(removed.empty());
}

// What the back end reads from each call of a removal, field by field: the form bodies
// carry every value as stored (the transport escapes them, the back end's form reader
// undoes that); the comment deletion's multipart parts carry theirs escaped with the
// reserved-character encoding, which the back end undoes itself.
TEST_F(RemovalTest, EachCallsFieldsReachTheBackEndEncodedOrAsStored) {
  // "+", "/", "=" and the space below are characters that form and multipart encoding treat
  // differently, so a mix-up of the two changes at least one field.
  ASSERT_TRUE(HLVUserPrefManager::shared().setViewerToken(std::string("t+k/n=")));
  ASSERT_TRUE(HLVUserPrefManager::shared().setLoggedInUserName(std::string("me b@c.d")));
  ASSERT_TRUE(HLVUserPrefManager::shared().setProxyTopic(std::string("pt+1")));
  Json s;
  s[kDelete] = Json::array({Json{{"body", "Success"}}});
  s[kComments] = Json::array({Json{{"body", R"({"status":"OK"})"}}});
  s[kRemovedAlert] = Json::array({Json{{"body", R"({"status":"OK"})"}}});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  HLVHost h = computer("0", "M:1 #2");
  h.host_name = "Ann's PC & Co";
  HLVHostRemoval::removeComputer(h, hooks());
  // The alert is not due before the clock moves, so the test first waits for two requests and then
  // advances to get the third.
  ASSERT_TRUE(pump([&] { return requests(backend).size() == 2; }));
  clock_->advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(pump([&] { return requests(backend).size() == 3; }));

  // The same token is expected twice as "t+k/n=" in the form bodies and once as "t%2Bk%2Fn%3D" in
  // the multipart part.
  viewer::test::expectWireTable(requests(backend),
                                {
                                    {kDelete, "token", "t+k/n="},
                                    {kDelete, "host_description", "Ann's PC & Co"},
                                    {kDelete, "action", "4"},
                                    {kDelete, "offline", std::nullopt},
                                    {kComments, "token", "t%2Bk%2Fn%3D"},
                                    {kComments, "username", "me%20b%40c.d"},
                                    {kComments, "machineId", "M%3A1%20%232"},
                                    {kRemovedAlert, "token", "t+k/n="},
                                    {kRemovedAlert, "proxy_topic", "pt+1"},
                                    {kRemovedAlert, "viewer_pt", "pt+1"},
                                    {kRemovedAlert, "computer_name", "Ann's PC & Co"},
                                });
}

TEST_F(RemovalTest, SuiteRouteThisComputerTwoNoticesASecondApart) {
  // The enabled service moves the messages from the socket to notifications, and the machine id
  // "m1" makes the removed computer this one.
  ASSERT_TRUE(HLVUserPrefManager::shared().setIsServiceEnabled(true));
  ASSERT_TRUE(HLVUserPrefManager::shared().setMachineId(std::string("m1")));
  Json s;
  s[kDelete] = Json::array({Json{{"body", "Success"}}});
  s[kComments] = Json::array({Json{{"body", R"({"status":"OK"})"}}});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  HLVHostRemoval::removeComputer(computer("1"), hooks());
  // Checked without pumping events first, because the flag is stored before removeComputer
  // returns.
  EXPECT_EQ(platform::store::UserDefaults::standard().objectForKey("shouldShowHostRemovedKey").asBoolean(), false);
  ASSERT_TRUE(pump([&] { return posted.size() == 1; }));
  EXPECT_EQ(posted[0].first, "RemoveHostFromSuiteNotification");
  // The first notification carries only the notice for the other side; the REMOVE_HOST message is
  // in the second.
  const PropertyList envelope = posted[0].second.get("HLVBroadcastMessage");
  EXPECT_EQ(*envelope.get("message_type").asString(), "MESSAGE_TO");
  EXPECT_EQ(*envelope.get("message_details").get("type").asString(), "HostRemoved");
  EXPECT_TRUE(removed.empty());
  // One millisecond short of the pause nothing more may be posted; the next step reaches 1000 and
  // releases the second notification.
  clock_->advance(std::chrono::milliseconds(999));
  EXPECT_EQ(posted.size(), 1u);
  clock_->advance(std::chrono::milliseconds(1));
  // The timer's work is done inside advance(), so no pumping is needed. ASSERT protects the access
  // to posted[1] below.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(*posted[1].second.get("HLVMessage").get("message_type").asString(), "REMOVE_HOST");
  EXPECT_EQ(removed, std::vector<std::string>{"m1"});
  EXPECT_TRUE(sent.empty());
  ASSERT_TRUE(pump([&] { return requests(backend).size() == 2; }));
  // An alert would be due one second after the second notification, so two seconds are enough to
  // show that none is sent.
  clock_->advance(std::chrono::seconds(2));
  pump([] { return true; });
  EXPECT_EQ(requests(backend).size(), 2u);  // online: no alert
}

}  // namespace
}  // namespace viewer::hostcommands
