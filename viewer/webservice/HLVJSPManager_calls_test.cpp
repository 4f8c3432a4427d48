// The version check and the address lookup: against the fake back end, and against a
// transport that never answers while the program's clock is virtual.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dispatch/Clock.h"
#include "viewer/webservice/HLVJSPManager.h"
#include "viewer/webservice/WebserviceFixture.h"

namespace viewer {
namespace {

using halvane::test::FakeBackend;
using Json = nlohmann::json;

// Keeps every request and never answers until told to.
class SilentClient : public platform::http::Client {
 public:
  // Synchronous calls get an error response at once, so code that blocks on this client does not
  // hang.
  platform::http::Response perform(const platform::http::Request&) override {
    platform::http::Response r;
    r.error = "not answered";
    return r;
  }
  void performAsync(const platform::http::Request& request,
                    std::function<void(platform::http::Response)> done) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is kept so that a test can check the URL, method and timeout after the call
    // returns.
    requests.push_back(request);
    pending_.push_back(std::move(done));
  }
  void answerAll(platform::http::Response r) {
    std::vector<std::function<void(platform::http::Response)>> pending;
    {
      // The callbacks are swapped out under the lock and run after it is released. A callback that
      // starts another request would otherwise lock mutex_ a second time on the same thread. The
      // swap also empties the list, so a second answerAll does not call them again.
      std::lock_guard<std::mutex> lock(mutex_);
      pending.swap(pending_);
    }
    for (auto& done : pending)
      done(r);
  }
  std::vector<platform::http::Request> requests;

 private:
  std::mutex mutex_;
  std::vector<std::function<void(platform::http::Response)>> pending_;
};

// The real client, with a minute for each request instead of the few seconds a call asks
// for: those limits are checked against SilentClient, and a busy machine may make the fake
// back end slower than they allow.
class PatientClient : public platform::http::Client {
 public:
  explicit PatientClient(std::shared_ptr<platform::http::Client> inner) : inner_(std::move(inner)) {}
  platform::http::Response perform(const platform::http::Request& request) override {
    return inner_->perform(patient(request));
  }
  void performAsync(const platform::http::Request& request,
                    std::function<void(platform::http::Response)> done) override {
    inner_->performAsync(patient(request), std::move(done));
  }

 private:
  static platform::http::Request patient(platform::http::Request request) {
    // This raises a limit but does not lower one: 5 seconds becomes 60, and 2 minutes stays 2
    // minutes. The explicit template type is needed because minutes and milliseconds are different
    // types.
    request.timeout = std::max<std::chrono::milliseconds>(request.timeout, std::chrono::minutes(1));
    return request;
  }
  std::shared_ptr<platform::http::Client> inner_;
};

// Fixture for tests that replace the shared clock. The clock is global to the program, so TearDown
// puts a system clock back; otherwise later tests would inherit a virtual one that moves only when
// advanced.
class VersionCheckTest : public test::BackendTest {
 protected:
  void TearDown() override {
    platform::dispatch::Clock::setShared(platform::dispatch::makeSystemClock());
    BackendTest::TearDown();
  }
};

// Drives the timeout by hand: the client stays silent, the virtual clock is moved to either side
// of the limit, and a good answer is then delivered too late to matter.
TEST_F(VersionCheckTest, CallsBackOnceWithTheEmptyTextAfterFiveSilentSeconds) {
  auto clock = std::make_shared<platform::dispatch::VirtualClock>();
  platform::dispatch::Clock::setShared(clock);
  auto silent = std::make_shared<SilentClient>();
  platform::http::Client::setShared(silent);
  // The origin has to be set before the call, because getLatestVersion builds its URL from it
  // right away.
  halvane::test::ScopedEnv origin("HALVANE_ORIGIN_VERSION", "https://version.example");

  std::vector<std::string> answers;
  HLVJSPManager::getLatestVersion([&](const std::string& v) { answers.push_back(v); });
  // getLatestVersion hands over the request on the calling thread, so it is already recorded here
  // without waiting.
  ASSERT_EQ(silent->requests.size(), 1u);
  EXPECT_EQ(silent->requests[0].url, "https://version.example/hlvnew/api/v1/getOSVersion/mac");
  EXPECT_EQ(silent->requests[0].method, "GET");
  EXPECT_EQ(silent->requests[0].timeout, std::chrono::seconds(5));

  // Checks the exact limit: nothing at 4999 ms, and the empty text at 4999 + 1 = 5000 ms.
  clock->advance(std::chrono::milliseconds(4999));
  EXPECT_TRUE(answers.empty());
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(answers, std::vector<std::string>{""});

  // A late answer finds the call spent.
  platform::http::Response late;
  // The late response is a fully valid one, so only the spent call can keep "9.9" from reaching
  // the callback.
  late.ok = true;
  late.status = 200;
  late.body = R"({"versionNumber":"9.9"})";
  silent->answerAll(late);
  EXPECT_EQ(answers, std::vector<std::string>{""});
  EXPECT_EQ(logText(), "");
}

TEST_F(VersionCheckTest, AnswerTable) {
  struct Case {
    const char* name;
    Json answer;
    std::string version;
    // True only for a body that fails to parse. JSON of the wrong shape also yields the empty
    // version, but without this message.
    bool logsDecoding;
  };
  const Case cases[] = {
      {"version", Json{{"body", R"({"versionNumber":"7.7.1","date":"x"})"}}, "7.7.1", false},
      {"no such key", Json{{"body", R"({"other":"1"})"}}, "", false},
      {"a number beside it", Json{{"body", R"({"versionNumber":"7.7.1","n":5})"}}, "", false},
      {"an array", Json{{"body", R"(["7.7.1"])"}}, "", false},
      {"a bare text", Json{{"body", R"("7.7.1")"}}, "", false},
      {"not JSON", Json{{"body", "<html/>"}}, "", true},
      {"transport failure", Json{{"drop", true}}, "", false},
  };
  // The five-second timer stays on a clock that does not move: only the answers decide.
  platform::dispatch::Clock::setShared(std::make_shared<platform::dispatch::VirtualClock>());
  platform::http::Client::setShared(
      std::make_shared<PatientClient>(platform::http::makeCurlClient()));
  // One back end answers the cases in turn (the dropped answer last).
  Json s;
  // push_back turns the null entry for the path into an array, with the answers in the order of
  // the cases.
  for (const auto& c : cases)
    s["/hlvnew/api/v1/getOSVersion/mac"].push_back(c.answer);
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started());
  useBackend(backend);
  // Index of the current case's request in the back end's record. It works because each case sends
  // exactly one request, and the dropped one is recorded too.
  std::size_t made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearLog();
    test::Calls calls;
    // The starting text differs from "", so an empty version proves that the callback ran.
    std::string version = "unset";
    HLVJSPManager::getLatestVersion([&](const std::string& v) {
      // The version is stored before the hit, because the hit is what lets the waiting test thread
      // read it.
      version = v;
      calls.hit();
    });
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(calls.count(), 1);
    EXPECT_EQ(logText().find("Error in decoding the data: ") != std::string::npos, c.logsDecoding);
    const auto r = requests(backend).at(made++);
    EXPECT_EQ(header(r, "User-Agent"), "Halvane Mac:7.6.25");
  }
}

class ExternalIpTest : public test::BackendTest {};

TEST_F(ExternalIpTest, AnswerTable) {
  struct Case {
    const char* name;
    Json answer;
    std::optional<std::string> address;
    // The message expected in the log; nullptr means that the log must stay empty.
    const char* logged;
  };
  const Case cases[] = {
      {"address", Json{{"body", R"({"remoteIp":"203.0.113.9"})"}}, "203.0.113.9", nullptr},
      {"no key", Json{{"body", R"({"ip":"203.0.113.9"})"}}, std::nullopt, nullptr},
      {"a number among the values", Json{{"body", R"({"remoteIp":"1.2.3.4","n":1})"}}, std::nullopt,
       nullptr},
      {"not JSON", Json{{"body", "nope"}}, std::nullopt,
       "Error in decoding the data(Get Latest IP): "},
      {"transport failure", Json{{"drop", true}}, std::nullopt, "Halvane Get latest IP failed: "},
  };
  // One back end answers the cases in turn (the dropped answer last).
  Json s;
  for (const auto& c : cases)
    s["/hlvnew/getRemoteIP"].push_back(c.answer);
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started());
  useBackend(backend);
  std::size_t made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearLog();
    EXPECT_EQ(HLVJSPManager::getExternalIp(), c.address);
    const std::string log = logText();
    // The expected message is searched for behind the " : " separator, so whatever the logger
    // writes before it does not matter.
    if (c.logged)
      EXPECT_NE(log.find(std::string(" : ") + c.logged), std::string::npos) << log;
    else
      EXPECT_EQ(log, "");
    EXPECT_EQ(requests(backend).at(made++)["target"], "/hlvnew/getRemoteIP");
  }
}

// A blocking lookup made inside a completion handler must return nullopt without sending anything,
// while the same call from the test thread succeeds.
TEST_F(ExternalIpTest, RefusedOnACompletionThread) {
  Json s;
  s["/p"] = Json::array({Json{{"body", "x"}}});
  s["/hlvnew/getRemoteIP"] = Json::array({Json{{"body", R"({"remoteIp":"203.0.113.9"})"}}});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started());
  useBackend(backend);
  test::Calls calls;
  // Starts with a value, so the nullopt checked below must have come from the call.
  std::optional<std::string> inside = "unset";
  HLVWebservice::shared().makeServiceCall(
      std::nullopt, std::nullopt, std::nullopt, HLVHTTPMethod::get, backend.origin() + "/p", false,
      false,
      [&](const std::optional<HLVURLResponse>&, const std::optional<std::string>&, bool,
          const std::optional<std::string>&, const std::optional<std::string>&) {
        inside = HLVJSPManager::getExternalIp();
        calls.hit();
      });
  ASSERT_TRUE(calls.waitFor(1));
  EXPECT_EQ(inside, std::nullopt);
  // The single recorded request is the one for /p, which shows that the lookup was refused before
  // it reached the network.
  EXPECT_EQ(requests(backend).size(), 1u);
  EXPECT_EQ(HLVJSPManager::getExternalIp(), "203.0.113.9");
}

}  // namespace
}  // namespace viewer
