// What the back end reads from every call of the host directory and its group operations,
// field by field, with stored and typed values full of characters that a careless encoder
// would change: the group bodies are multipart and carry each value as it is; the alerts
// and the group list carry theirs in a form body or a query that the transport escapes
// and the back end's form reader undoes, so the back end reads them as stored too.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/http/Client.h"
#include "platform/store/UserDefaults.h"
#include "tests/support/PeerProcess.h"
#include "viewer/hostdirectory/DirectoryTestSupport.h"
#include "viewer/hostdirectory/HLVGroupsProtocol.h"
#include "viewer/webservice/WebserviceFixture.h"
#include "viewer/webservice/WireTableSupport.h"

namespace viewer::test::groupswire {
namespace {

using Json = nlohmann::json;

const char* kAddGroup = "/hlvnew/api/v1/computer/addGroup";
const char* kRenameGroup = "/hlvnew/api/v1/computer/renameGroup";
const char* kDeleteGroup = "/hlvnew/api/v1/computer/deleteGroup";
const char* kMove = "/hlvnew/api/v1/computer/move";
const char* kMovedAlert = "/hlvnew/api/emailAlerts/computer/moved";
const char* kAddedAlert = "/hlvnew/api/emailAlerts/computer/added";
const char* kGroups = "/hlvnew/api/v1/computer/groups";

// The directory's fixture with every origin at one fake back end over the test CA.
class GroupsWireTest : public DirectoryTest, protected WireBackend {
 protected:
  GroupsWireTest()
      : WireBackend({"HALVANE_ORIGIN_JSP", "HALVANE_ORIGIN_CGI", "HALVANE_ORIGIN_VERSION",
                     "HALVANE_ORIGIN_NEWJSP", "HALVANE_ORIGIN_SSO"}) {}
  void SetUp() override {
    DirectoryTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(storeWireSignIn());
    ASSERT_TRUE(prefs().setConnectionBroker(std::string("broker.example:443")));
    ASSERT_TRUE(prefs().setUserType(std::string("Super Admin")));
    ASSERT_TRUE(prefs().setMachineId(std::string("self")));
  }
  void TearDown() override {
    DirectoryTest::TearDown();
    stop();
  }
  bool waitForRequests(std::size_t n) {
    return halvane::test::waitFor([&] {
      settle();
      return sent().size() >= n;
    });
  }
  // Other calls (the group list) may go out beside the one a test waits for.
  bool waitForPath(const std::string& path) {
    return halvane::test::waitFor([&] {
      settle();
      return sentTo(path) > 0;
    });
  }
};

TEST_F(GroupsWireTest, EachGroupCallsFieldsReachTheBackEndAsTyped) {
  const Json updated = okAnswer({{"group_info", {{"team_name", "x"}, {"team_id", "1"}}}});
  Json s;
  s[kAddGroup] = Json::array({updated});
  s[kRenameGroup] = Json::array({updated});
  s[kDeleteGroup] = Json::array({updated});
  s[kMove] = Json::array({okAnswer("")});
  s[kMovedAlert] = Json::array({okAnswer("")});
  start(s);
  Calls done;
  auto success = [&](const std::optional<HLVHostGroup>&) { done.hit(); };
  auto failure = [&](const std::string& text) {
    ADD_FAILURE() << text;
    done.hit();
  };
  HLVGroupsProtocol::createGroup("Ann's & Co 50%", "", success, failure);
  HLVGroupsProtocol::renameGroup(std::string("Lab + 1"), std::string("R&D/2 = ok"), success,
                                 failure);
  HLVGroupsProtocol::deleteGroup("Del #3; ?", success, failure);
  std::vector<HLVHost> moved(2);
  moved[0].machine_id = "M:1 #2";
  moved[0].host_name = "Ann's PC & Co";
  moved[1].machine_id = "M+3";
  moved[1].host_name = "B=2";
  HLVGroupsProtocol::move(HLVGroupsProtocol::joinedIds(moved),
                          HLVGroupsProtocol::joinedNames(moved), "To = 1 & 2", "From #2/3", success,
                          failure);
  ASSERT_TRUE(done.waitFor(4));
  ASSERT_TRUE(waitForRequests(5));

  expectWireTable(sent(), {
                              {kAddGroup, "group_name", "Ann's & Co 50%"},
                              {kAddGroup, "proxy_topic", kWireTopic},
                              {kAddGroup, "token", kWireToken},
                              {kAddGroup, "mch", ""},
                              {kRenameGroup, "oldgroup_name", "Lab + 1"},
                              {kRenameGroup, "newgroup_name", "R&D/2 = ok"},
                              {kRenameGroup, "proxy_topic", kWireTopic},
                              {kRenameGroup, "token", kWireToken},
                              {kRenameGroup, "mch", ""},
                              {kDeleteGroup, "group_name", "Del #3; ?"},
                              {kDeleteGroup, "proxy_topic", kWireTopic},
                              {kDeleteGroup, "token", kWireToken},
                              {kDeleteGroup, "mch", std::nullopt},
                              {kMove, "group_name", "To = 1 & 2"},
                              {kMove, "proxy_topic", kWireTopic},
                              {kMove, "token", kWireToken},
                              {kMove, "mch", "M:1 #2,M+3"},
                              {kMovedAlert, "token", kWireToken},
                              {kMovedAlert, "proxy_topic", kWireTopic},
                              {kMovedAlert, "viewer_pt", kWireTopic},
                              {kMovedAlert, "computer_name", "Ann's PC & Co,B=2"},
                              {kMovedAlert, "moved_from_group", "From #2/3"},
                              {kMovedAlert, "moved_to_group", "To = 1 & 2"},
                              {kMovedAlert, "new_computer_name", std::nullopt},
                          });
}

TEST_F(GroupsWireTest, TheGroupListQueryCarriesTheStoredTokenAndTopic) {
  Json s;
  s[kGroups] = Json::array({okAnswer(Json::array())});
  start(s);
  manager().fetchGroupDetails();
  ASSERT_TRUE(waitForRequests(1));
  const auto reqs = sent();
  EXPECT_EQ(reqs[0]["method"], "GET");
  EXPECT_EQ(reqs[0]["body"], "");
  expectWireTable(reqs, {
                            {kGroups, "token", kWireToken},
                            {kGroups, "proxy_topic", kWireTopic},
                        });
}

// This computer, set up as a host with a group chosen, shows up in the list through the
// host-side feed: the added alert names it as the list gives its name.
TEST_F(GroupsWireTest, TheAddedAlertCarriesThisComputersListedName) {
  Json s;
  s[kAddedAlert] = Json::array({okAnswer("")});
  start(s);
  ASSERT_TRUE(prefs().setIsUserConfigured(true));
  ASSERT_TRUE(prefs().setIsServiceEnabled(true));
  manager().initiateConnection();
  settle();
  feed(fullList({host("Ann's Mac & Co", "self", "1", "4")}));
  feed(Json{{"type", "UPDATE_GROUP_DETAILS"},
            {"group_info", R"({"op":"ADD","team_name":"Office + 1","team_id":"4"})"}});
  platform::store::UserDefaults::standard().setObject("configureGroupName",
                                                      platform::store::PropertyList("Office + 1"));
  platform::store::PropertyList::Dict info;
  info["type"] = platform::store::PropertyList("host_details");
  manager().hostListFromDaemon(
      {"HostListFromDaemon", "", platform::store::PropertyList(std::move(info))});
  ASSERT_TRUE(waitForPath(kAddedAlert));
  expectWireTable(sent(), {
                              {kAddedAlert, "token", kWireToken},
                              {kAddedAlert, "proxy_topic", kWireTopic},
                              {kAddedAlert, "viewer_pt", kWireTopic},
                              {kAddedAlert, "computer_name", "Ann's Mac & Co"},
                          });
}

}  // namespace
}  // namespace viewer::test::groupswire
