/*
 * Runs the four group calls and the directory's group fetch against a scripted fake back end, then
 * checks both what the handlers got and what was sent. Each test that expects a call to go out
 * stores a token and a proxy topic first, since without them nothing is sent. Answers arrive on
 * another thread, so tests wait on a counter before they read results; the failures that send
 * nothing are checked straight after the call. The fetch test instead turns a hand-driven main
 * queue until the merge is announced.
 */
#include "viewer/hostdirectory/HLVGroupsProtocol.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/MainQueue.h"
#include "platform/http/Client.h"
#include "platform/notify/DistributedCenter.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/webservice/WebserviceFixture.h"

namespace viewer::test {
namespace {

using Json = nlohmann::json;
using halvane::test::FakeBackend;

// The HTTP client of the fixture, counting the calls whose completion (and so whatever the
// protocol's handler did with the answer) has run.
class CompletionCountingClient final : public platform::http::Client {
 public:
  explicit CompletionCountingClient(std::shared_ptr<platform::http::Client> inner)
      : inner_(std::move(inner)) {}
  platform::http::Response perform(const platform::http::Request& request) override {
    return inner_->perform(request);
  }
  // Only asynchronous calls are counted; perform passes straight through and never moves the
  // counter.
  void performAsync(const platform::http::Request& request,
                    std::function<void(platform::http::Response)> done) override {
    // The callback holds a plain this, so this client must outlive each call it has started.
    inner_->performAsync(request, [this, done = std::move(done)](platform::http::Response r) {
      if (done)
        done(std::move(r));
      // The hit comes after done has returned, so a wait that succeeds also covers the handlers,
      // and an answer for which no handler runs still counts.
      completed_.hit();
    });
  }
  bool waitForCompleted(int n) { return completed_.waitFor(n); }

 private:
  std::shared_ptr<platform::http::Client> inner_;
  Calls completed_;
};

class GroupCallsTest : public BackendTest {
 protected:
  // Calls through this client can be waited for to the end, handlers included.
  CompletionCountingClient& countingClient() {
    // The counting client becomes the shared one on first use, so a test must ask for it before
    // the calls it wants counted. Later uses return the same object and its running count.
    if (!counting_) {
      counting_ = std::make_shared<CompletionCountingClient>(platform::http::makeCurlClient());
      platform::http::Client::setShared(counting_);
    }
    return *counting_;
  }
  std::shared_ptr<CompletionCountingClient> counting_;
  void signedIn() {
    ASSERT_TRUE(HLVUserPrefManager::shared().setViewerToken(std::string("tok")));
    ASSERT_TRUE(HLVUserPrefManager::shared().setProxyTopic(std::string("a@b.c")));
  }
  static Json ok(Json message) {
    // The envelope is dumped to text because the script's "body" is a string inside the outer
    // JSON, not a nested object.
    return {{"body", Json{{"status", "OK"}, {"code", 200}, {"message", message}}.dump()}};
  }
  // The refusal is told by the envelope's own code and errors; an empty errors array gives the
  // failure handler no text to report.
  static Json refused(Json errors) {
    return {{"body", Json{{"status", "BAD_REQUEST"}, {"code", 400}, {"errors", errors}}.dump()}};
  }
  // Order is kept and nothing is dropped, so comparing with a Parts list also catches an extra,
  // missing or moved field.
  static std::vector<std::pair<std::string, std::string>> parts(const Json& request) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : request.at("parts"))
      out.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
    return out;
  }
  using Parts = std::vector<std::pair<std::string, std::string>>;
};

TEST_F(GroupCallsTest, BodiesAndAnswers) {
  signedIn();
  Json s;
  s["/hlvnew/api/v1/computer/addGroup"] =
      Json::array({ok({{"group_info", {{"team_name", "Lab"}, {"team_id", "7"}}}})});
  s["/hlvnew/api/v1/computer/renameGroup"] = Json::array({ok(Json::object())});
  // The two answers serve the two deleteGroup calls in turn: the first refusal has a description,
  // the second has no errors.
  s["/hlvnew/api/v1/computer/deleteGroup"] = Json::array(
      {refused(Json::array({{{"description", "No such group"}}})), refused(Json::array())});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  auto& client = countingClient();

  Calls done;
  std::vector<std::optional<HLVHostGroup>> successes;
  std::vector<std::string> failures;
  // The handlers push from the completion thread while the test thread reads, so both vectors are
  // touched only under this lock.
  std::mutex m;
  auto success = [&](const std::optional<HLVHostGroup>& g) {
    {
      std::lock_guard lock(m);
      successes.push_back(g);
    }
    // Hitting after the push means that once waitFor returns, the value is already in the vector.
    done.hit();
  };
  auto failure = [&](const std::string& text) {
    {
      std::lock_guard lock(m);
      failures.push_back(text);
    }
    done.hit();
  };
  HLVGroupsProtocol::createGroup("Lab", "", success, failure);
  // Waiting after each call fixes the order of the requests, which the indexes into reqs below
  // rely on.
  ASSERT_TRUE(done.waitFor(1));
  HLVGroupsProtocol::renameGroup(std::string("Lab"), std::string("Bench"), success, failure);
  ASSERT_TRUE(done.waitFor(2));
  HLVGroupsProtocol::deleteGroup("Bench", success, failure);
  ASSERT_TRUE(done.waitFor(3));
  // The same refusal without errors calls no handler: wait for the call to have ended.
  HLVGroupsProtocol::deleteGroup("Bench", success, failure);
  ASSERT_TRUE(client.waitForCompleted(4));
  // Four calls ended but only three reached a handler: two successes and one failure.
  EXPECT_EQ(done.count(), 3);

  {
    std::lock_guard lock(m);
    ASSERT_EQ(successes.size(), 2u);
    ASSERT_TRUE(successes[0]);
    EXPECT_EQ(successes[0]->team_id, "7");
    EXPECT_FALSE(successes[1]);  // "OK" without group_info
    EXPECT_EQ(failures, std::vector<std::string>{"No such group"});
  }

  const auto reqs = requests(backend);
  // The fourth request proves that the silent delete was really sent and not stopped beforehand.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(
      parts(reqs[0]),
      (Parts{{"group_name", "Lab"}, {"proxy_topic", "a@b.c"}, {"token", "tok"}, {"mch", ""}}));
  EXPECT_EQ(parts(reqs[1]), (Parts{{"oldgroup_name", "Lab"},
                                   {"newgroup_name", "Bench"},
                                   {"proxy_topic", "a@b.c"},
                                   {"token", "tok"},
                                   {"mch", ""}}));
  // Delete sends no mch part at all, while create and rename send it with an empty value.
  EXPECT_EQ(parts(reqs[2]),
            (Parts{{"group_name", "Bench"}, {"proxy_topic", "a@b.c"}, {"token", "tok"}}));
}

TEST_F(GroupCallsTest, MoveSucceedsThenSendsTheAlert) {
  signedIn();
  Json s;
  s["/hlvnew/api/v1/computer/move"] = Json::array({ok("moved")});
  s["/hlvnew/api/emailAlerts/computer/moved"] = Json::array({ok("sent")});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  auto& client = countingClient();
  Calls done;
  // Written in the success handler on the completion thread and read here, hence atomic.
  std::atomic<std::size_t> requestsAtSuccess{0};
  HLVGroupsProtocol::move(
      "m1,m2", "Alpha PC,Beta", "Lab", "Default",
      [&](const std::optional<HLVHostGroup>& g) {
        // The answer's message is the plain text "moved", with no group_info in it, so the handler
        // gets no group.
        EXPECT_FALSE(g);
        requestsAtSuccess = requests(backend).size();
        done.hit();
      },
      [&](const std::string&) { ADD_FAILURE() << "failure handler"; });
  ASSERT_TRUE(done.waitFor(1));
  ASSERT_TRUE(client.waitForCompleted(2));  // the alert's call too
  EXPECT_EQ(requestsAtSuccess.load(), 1u);  // the alert leaves after the success handler
  const auto reqs = requests(backend);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(
      parts(reqs[0]),
      (Parts{{"group_name", "Lab"}, {"proxy_topic", "a@b.c"}, {"token", "tok"}, {"mch", "m1,m2"}}));
  EXPECT_EQ(reqs[1]["target"], "/hlvnew/api/emailAlerts/computer/moved");
  // The alert goes as an escaped form body, not as parts: the space becomes %20, the comma %2C and
  // "@" %40. It carries the computers' names, where the move itself carried their ids.
  const std::string body = reqs[1]["body"];
  EXPECT_NE(body.find("computer_name=Alpha%20PC%2CBeta"), std::string::npos) << body;
  EXPECT_NE(body.find("moved_from_group=Default"), std::string::npos);
  EXPECT_NE(body.find("moved_to_group=Lab"), std::string::npos);
  EXPECT_NE(body.find("viewer_pt=a%40b.c"), std::string::npos);
}

TEST_F(GroupCallsTest, NoRequestWithoutTokenOrTopic) {
  Json s;
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  // Round 0 stores only the topic and round 1 only the token, so each missing value is tested
  // alone.
  for (int missing = 0; missing < 2; ++missing) {
    // Removing the preference file clears the earlier round; otherwise round 1 would still find
    // the topic stored in round 0.
    std::filesystem::remove(HLVUserPrefManager::shared().userPrefPlist());
    if (missing != 0) {
      ASSERT_TRUE(HLVUserPrefManager::shared().setViewerToken(std::string("tok")));
    }
    if (missing != 1) {
      ASSERT_TRUE(HLVUserPrefManager::shared().setProxyTopic(std::string("t")));
    }
    // No lock or wait is needed, as this failure runs on the calling thread before the call
    // returns. The vector is new in each round, so two entries are expected: one from the delete,
    // one from the move.
    std::vector<std::string> failures;
    HLVGroupsProtocol::deleteGroup(
        "x", [](const std::optional<HLVHostGroup>&) { ADD_FAILURE(); },
        [&](const std::string& text) { failures.push_back(text); });
    HLVGroupsProtocol::move(
        "m", "n", "a", "b", [](const std::optional<HLVHostGroup>&) { ADD_FAILURE(); },
        [&](const std::string& text) { failures.push_back(text); });
    EXPECT_EQ(failures,
              std::vector<std::string>(2, localizedString("COULD_NOT_GET_PROXY_AND_TOKEN")));
  }
  EXPECT_TRUE(requests(backend).empty());
}

TEST_F(GroupCallsTest, ABodyThatCannotBeMadeReportsFailureAndSendsNothing) {
  // With token and topic stored, the failures below can only come from the group name.
  signedIn();
  FakeBackend backend(Json::object().dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  std::vector<std::string> failures;
  auto never = [](const std::optional<HLVHostGroup>&) { ADD_FAILURE(); };
  auto failed = [&](const std::string& text) { failures.push_back(text); };
  // A line break followed by the text of a part header cannot be carried as a plain multipart
  // value. The string is tried as the created, the new, the deleted and the destination name.
  const std::string broken = "Lab\r\nContent-Disposition: form-data; name=\"token\"";
  HLVGroupsProtocol::createGroup(broken, "m1", never, failed);
  HLVGroupsProtocol::renameGroup(std::string("Lab"), broken, never, failed);
  HLVGroupsProtocol::deleteGroup(broken, never, failed);
  HLVGroupsProtocol::move("m1", "n", broken, "Default", never, failed);
  // Four calls give four equal texts, read without waiting: the failure has to be reported before
  // each call returns.
  EXPECT_EQ(failures, std::vector<std::string>(4, localizedString("ERROR_TRYAGAIN")));
  EXPECT_TRUE(requests(backend).empty());
}

TEST_F(GroupCallsTest, GroupFetchMergesTheAnswerOrNoGroups) {
  signedIn();
  ASSERT_TRUE(HLVUserPrefManager::shared().setUserType(std::string("Admin")));
  Json s;
  // The first answer is a good list. In the second, team_owner_id is 7.5, which is not a whole
  // number, so the whole list fails to decode.
  s["/hlvnew/api/v1/computer/groups"] =
      Json::array({ok(Json::array({{{"team_name", "Lab"}, {"team_id", "7"}}})),
                   ok(Json::array({{{"team_name", "Lab"}, {"team_owner_id", 7.5}}}))});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  // Work posted to this queue runs only when the test turns it, which keeps the merge under the
  // test's control.
  auto main = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::dispatch::MainQueue::setShared(main);
  platform::notify::DistributedCenter::setShared(
      std::make_shared<platform::notify::InProcessDistributedCenter>());
  // The reset follows the swap of queue and notification center, so the manager used below starts
  // out with the replacements.
  HLVHostListManager::resetSharedForTests();
  auto& manager = HLVHostListManager::shared();
  int announced = 0;
  const auto observer = platform::notify::LocalCenter::shared().addObserver(
      "HLVHostListUpdate", [&](const platform::notify::Notification&) { ++announced; });
  std::vector<std::vector<std::string>> seen;
  for (int round = 0; round < 2; ++round) {
    manager.fetchGroupDetails();
    EXPECT_TRUE(manager.isGroupFetchInProgress);
    // The groups are read once the merge was announced, not when the flag went down.
    for (int i = 0; i < 1200 && announced == round; ++i)
      main->runPendingFor(100);
    // The loop above also ends after 1200 turns, so this check is what reports a merge that was
    // never announced. It expects one announcement per fetch: 1 after the first round, 2 after the
    // second.
    EXPECT_EQ(announced, round + 1);
    EXPECT_FALSE(manager.isGroupFetchInProgress);
    std::vector<std::string> names;
    for (const auto& g : manager.groups())
      names.push_back(g.team_name.value_or(""));
    seen.push_back(names);
  }
  // The default group comes first although the back end did not send it.
  EXPECT_EQ(seen[0], (std::vector<std::string>{localizedString("DEFAULT"), "Lab"}));
  // An answer that does not decode merges with no account groups.
  EXPECT_EQ(seen[1], std::vector<std::string>{localizedString("DEFAULT")});
  const auto reqs = requests(backend);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["method"], "GET");
  const std::string target = reqs[0]["target"];
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(target.rfind("/hlvnew/api/v1/computer/groups?", 0), 0u) << target;
  EXPECT_NE(target.find("token=tok"), std::string::npos) << target;
  EXPECT_NE(target.find("proxy_topic=a%40b.c"), std::string::npos) << target;
  // The observer refers to the local counter, so it must be gone before this function returns.
  platform::notify::LocalCenter::shared().removeObserver(observer);
  HLVHostListManager::resetSharedForTests();
  // Work the manager left behind is run while the replacement queue and center are still in place;
  // only then are they taken away.
  main->runPending();
  platform::notify::DistributedCenter::setShared(nullptr);
  platform::dispatch::MainQueue::setShared(nullptr);
}

}  // namespace
}  // namespace viewer::test
