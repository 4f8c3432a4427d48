// The password sign-in against the fake back end's account mode over loopback TLS: the
// back end undoes the credential encryption on its own (python3-cryptography) and the
// stored files are read back with plistlib.
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "platform/http/Client.h"
#include "tests/support/PeerProcess.h"
#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVEncrypt.h"
#include "viewer/core/PrefTestSupport.h"
#include "viewer/signin/SignInTestSupport.h"
#include "viewer/webservice/HLVJSPManager.h"

namespace viewer::test {
namespace {

// The account table given to the back end and the expected values in the tests both use these two
// constants, so a change here moves both sides together.
constexpr const char* kUser = "demo@halvane.test";
constexpr const char* kPassword = " pw+d 1 ";  // blanks kept: a password is not trimmed

// The escapes of the characters Base64 and the device name use.
std::string escaped(const std::string& value) {
  // A colon passes through unchanged, as does every character but the four below. That is why the
  // tests write the %3A of a hardware address by hand and do not send it through here.
  std::string out;
  for (char c : value) {
    if (c == '+')
      out += "%2B";
    else if (c == '/')
      out += "%2F";
    else if (c == '=')
      out += "%3D";
    else if (c == ' ')
      out += "%20";
    else
      out += c;
  }
  return out;
}

// Splits a form body into names and values without undoing the escapes, so that a comparison sees
// the text as it was sent. Order and duplicates are kept. For example "a=1&b" gives {"a","1"} and
// {"b",""}.
std::vector<std::pair<std::string, std::string>> formPairs(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // The comparison includes the end position: an empty body gives one pair of empty strings, and a
  // trailing "&" gives an empty last pair, so a stray separator shows up in the comparison.
  while (start <= body.size()) {
    // When there is no further "&", find returns npos and min turns it into the body size. The
    // last pair then ends there, and start becomes size + 1, which ends the loop.
    const auto end = std::min(body.find('&', start), body.size());
    const std::string pair = body.substr(start, end - start);
    const auto eq = pair.find('=');
    // Only the first "=" separates, so a raw "=" inside a value would stay visible. Without any
    // "=" the npos length takes the whole pair as the name.
    out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

// Runs each test against its own back end process, with its own account table, script and request
// record in a temporary directory. The viewer side is the real code: it reaches the peer because
// the environment variables name the peer's address and the certificate authority to accept.
class LoginAgainstBackend : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    // A failed assertion here leaves SetUp at once. Google Test then skips the test body but still
    // runs TearDown, which copes with a peer_ that was not yet created.
    ASSERT_TRUE(halvane::test::testCa().ok);
    // The shared client is process-wide state, so TearDown has to take it out again before the
    // next test.
    platform::http::Client::setShared(platform::http::makeCurlClient());
    ASSERT_TRUE(HLVUserPrefManager::shared().setHalvaneVersion(std::string("7.6.25")));
    // The library reads a list whose entries are all name and value pairs as an object. The extra
    // braces round the account therefore make "accounts" an array with one object.
    // "userPreferences" is a string that holds JSON, not a nested object.
    const nlohmann::json table = {
        {"aes_key", HLVConstants::AES_KEY()},
        {"accounts",
         {{{"email", kUser},
           {"password", kPassword},
           {"login",
            {{"access_token", "tok-1"},
             {"userType", "Admin Sub User"},
             {"proxy_topic", "topic-1"},
             {"broker_server", "broker.test"},
             {"first_name", "Demo"},
             {"last_name", "User"},
             {"trust_token", "trust-1"},
             {"app_password", "app-1"},
             {"userPreferences", R"({"is_admin":true,"sso_flag":false})"}}}}}}};
    accounts_ = dir_.path() + "/accounts.json";
    records_ = dir_.path() + "/requests.jsonl";
    halvane::test::writeFile(accounts_, table.dump());
    // The record exists from the start, so that reading it before the first request gives an empty
    // list.
    halvane::test::writeFile(records_, "");
    // The single sign-on steps come from the script: a two-step answer, then a sign-in.
    const nlohmann::json twoStep = {{"desc", "2FA EMAIL Enabled"}, {"app_password", "ap-1"}};
    const nlohmann::json signedIn = {{"access_token", "sso-tok"}, {"userType", "User"}};
    // JSON is nested as text at two levels: the dumped answer is the "message" string of the
    // envelope, and the dumped envelope is the "body" string of the script entry. Passing an
    // object at either level would change what the viewer has to decode.
    const nlohmann::json script = {
        {"/hlvnew/api/sso/token/ssotok123",
         {{{"body",
            nlohmann::json{{"status", "OK"}, {"code", 200}, {"message", twoStep.dump()}}.dump()}}}},
        {"/hlvnew/api/login/v1/twofa",
         {{{"body", nlohmann::json{{"status", "OK"}, {"code", 200}, {"message", signedIn.dump()}}
                        .dump()}}}}};
    const std::string scriptPath = dir_.path() + "/script.json";
    halvane::test::writeFile(scriptPath, script.dump());
    const auto& ca = halvane::test::testCa();
    // The account table, the script and the empty record are written before the process starts, as
    // their paths go on its command line.
    peer_ = std::make_unique<halvane::test::PeerProcess>(std::vector<std::string>{
        halvane::test::kPython, halvane::test::sourceDir() + "/tests/peers/fake_backend.py",
        "--cert", ca.serverCert, "--key", ca.serverKey, "--accounts", accounts_, "--script",
        scriptPath, "--record", records_});
    // Without a port there is no origin to build. The peer's own error text is printed to show why
    // it did not start.
    ASSERT_GT(peer_->port(), 0) << peer_->error();
    origin_ = "https://localhost:" + std::to_string(peer_->port());
    // Both origins lead to the same peer, so the password and the single sign-on requests end up
    // in one record in the order they arrive. The variables are held in env_ because they must
    // outlast SetUp.
    for (const char* name : {"HALVANE_ORIGIN_JSP", "HALVANE_ORIGIN_SSO"})
      env_.push_back(std::make_unique<halvane::test::ScopedEnv>(name, origin_));
  }
  void TearDown() override {
    // Takes things down in the reverse order of SetUp: the peer, then the shared client, then the
    // base fixture.
    peer_.reset();
    platform::http::Client::setShared(nullptr);
    SignInTest::TearDown();
  }

  // Reads the record afresh on each call, one JSON object per line in order of arrival, so a later
  // call also shows later requests. A line that is not JSON throws and fails the test.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(halvane::test::readFile(records_));
    for (std::string line; std::getline(in, line);)
      out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // Reads a plist with Python's plistlib (independent of our reader) as JSON.
  nlohmann::json plistlibRead(const std::string& path) {
    const std::string out = dir_.path() + "/plist.json";
    // json.dump refuses plist values that JSON cannot hold, such as dates and raw data. The script
    // then ends with an error and the exit code check reports it.
    const std::string script =
        "import json,plistlib,sys\n"
        "with open(sys.argv[1],'rb') as f: d=plistlib.load(f)\n"
        "json.dump(d, open(sys.argv[2],'w'))\n";
    const int rc = waitProgram(spawnProgram({halvane::test::kPython, "-c", script, path, out}));
    EXPECT_EQ(rc, 0);
    // With exceptions turned off, unreadable output gives a discarded value, for which is_object()
    // is false, so the caller's assertion fails in place of a throw.
    return nlohmann::json::parse(halvane::test::readFile(out), nullptr, false);
  }

  // Set while the fixture is constructed, and so before SetUp creates the client.
  halvane::test::ScopedEnv ca_{"HALVANE_CA_FILE", halvane::test::testCa().caFile};
  halvane::test::TempDir dir_;
  std::string accounts_, records_, origin_;
  std::unique_ptr<halvane::test::PeerProcess> peer_;
  std::vector<std::unique_ptr<halvane::test::ScopedEnv>> env_;
};

// Follows one password sign-in from the screen to the disk: the fields on the wire, the values the
// back end decrypts, the plist files and the secret store.
TEST_F(LoginAgainstBackend, PasswordSignInSendsTheExactFormAndStoresTheAccount) {
  // A hardware address whose encrypted credentials show "+", "/" and "=" between them, so
  // that each escape is seen on the wire.
  std::string machine;
  // The address takes part in the encryption, so another last byte gives other Base64 text for the
  // same credentials. The first of the 256 candidates that shows all three characters is kept; if
  // none does, machine stays empty and the assertion below stops the test.
  for (int i = 0; i < 256 && machine.empty(); ++i) {
    char candidate[32];
    // The two-digit format keeps the address at 17 characters, so the changing byte is always at
    // positions 15 and 16.
    std::snprintf(candidate, sizeof candidate, "0a:1b:2c:3d:4e:%02x", i);
    const auto u = HLVEncrypt::encrypt(kUser, candidate).value_or("");
    const auto p = HLVEncrypt::encrypt(kPassword, candidate).value_or("");
    const std::string both = u + p;
    if (both.find('+') != std::string::npos && both.find('/') != std::string::npos &&
        both.find('=') != std::string::npos)
      machine = candidate;
  }
  ASSERT_FALSE(machine.empty());
  // Must come before the sign-in, which takes both the id field and the encryption vector from the
  // stored address.
  ASSERT_TRUE(HLVUserPrefManager::shared().setMachineId(machine));

  auto screen = std::make_shared<RecordingScreen>();
  // A passcode and both two-step types are passed although the step is login. The expected form
  // below has none of them, so this also checks that they are held back.
  screen->login("  demo@halvane.test \t", kPassword, std::string("999"), Verify2FAType::login,
                std::string("SMS"), std::string("EMAIL"));
  // The answer arrives asynchronously, so the calls may be read only after this wait.
  ASSERT_TRUE(screen->waitFor(1));
  const auto calls = screen->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].succeeded);
  EXPECT_EQ(calls[0].responseType, LoginSuccess::ok);

  const auto recorded = requests();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& request = recorded[0];
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["target"], "/hlvnew/api/login/v3/validateLogin");
  // The back end's own decryption sees the trimmed name and the untrimmed password.
  EXPECT_EQ(request["decoded"]["username"], kUser);
  EXPECT_EQ(request["decoded"]["password"], kPassword);

  // The same text and address encrypt to the same result each time, so the expected wire text can
  // be computed here.
  const auto user = HLVEncrypt::encrypt(kUser, machine).value();
  const auto password = HLVEncrypt::encrypt(kPassword, machine).value();
  // substr(15) is the last byte of the address: "0a:1b:2c:3d:4e:07" gives "07". Because vectors
  // are compared, the order of the fields counts too, and an additional field fails the test.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"username", escaped(user)},
      {"password", escaped(password)},
      {"verify_2fa", "0"},
      {"id", "0a%3A1b%3A2c%3A3d%3A4e%3A" + machine.substr(15)},
      {"os", "2"},
      {"device_name", "Demo%20Mac"},
  };
  EXPECT_EQ(formPairs(request["body"].get<std::string>()), expected);

  const auto stored = plistlibRead(userFile());
  ASSERT_TRUE(stored.is_object());
  // Several stored keys differ from those of the answer: access_token is kept as viewerToken,
  // broker_server as connectionBroker and app_password as APP_Password.
  EXPECT_EQ(stored["viewerToken"], "tok-1");
  EXPECT_EQ(stored["proxyTopic"], "topic-1");
  EXPECT_EQ(stored["connectionBroker"], "broker.test");
  EXPECT_EQ(stored["UserType"], "Admin Sub User");
  EXPECT_EQ(stored["APP_Password"], "app-1");
  EXPECT_EQ(stored["trust_token"], "trust-1");
  EXPECT_EQ(stored["firstName"], "Demo");
  EXPECT_EQ(stored["lastName"], "User");
  // The preferences came as a string of JSON and are stored as a dictionary with real booleans.
  EXPECT_EQ(stored["userSettings"], (nlohmann::json{{"is_admin", true}, {"sso_flag", false}}));
  EXPECT_EQ(stored["loggedInUsers"], nlohmann::json::array({kUser}));
  EXPECT_EQ(stored["LoggedInState"], true);
  EXPECT_EQ(stored["LoggedInUsername"], kUser);
  EXPECT_EQ(stored["uniqueId"], machine);
  // Read and write for the owner and nothing for others, as the file holds the sign-in tokens.
  EXPECT_EQ(modeOf(userFile()), 0600u);
  const auto viewerStored = plistlibRead(viewerFile());
  EXPECT_EQ(viewerStored["Username"], kUser);
  EXPECT_EQ(viewerStored["Password"], "ZGDjd4SrDKc4QT9sFtPje4U=");
  // The password is kept in the secret store, with its outer blanks.
  EXPECT_EQ(accountSecrets_->peek(kUser), kPassword);
  // Searches the whole raw text of both files, so the password would also be found under a key
  // that the checks above do not name.
  for (const auto& path : {userFile(), viewerFile()})
    EXPECT_EQ(halvane::test::readFile(path).find(kPassword), std::string::npos) << path;
}

// Two linked steps: the first answer asks for a code and supplies an app password, and the second
// request has to carry that password back to complete the sign-in.
TEST_F(LoginAgainstBackend, SingleSignOnAndItsTwoStepGoToTheirEndpoints) {
  ASSERT_TRUE(HLVUserPrefManager::shared().setMachineId(std::string("0a:1b:2c:3d:4e:5f")));
  auto screen = std::make_shared<RecordingScreen>();
  // The name has a leading blank to be trimmed. Neither "ignored" nor the code "1" may appear in
  // the first form checked below.
  screen->ssoLogin(" sso@halvane.test", std::string("ignored"), std::string("1"),
                   Verify2FAType::login, std::nullopt, std::nullopt, std::string("ssotok123"));
  ASSERT_TRUE(screen->waitFor(1));
  auto calls = screen->calls();
  ASSERT_TRUE(calls[0].succeeded);
  EXPECT_EQ(calls[0].responseType, LoginSuccess::twoFAEmailEnabled);
  ASSERT_TRUE(calls[0].twoFAResponse);
  const auto appPassword = calls[0].twoFAResponse->app_password;
  EXPECT_EQ(appPassword, "ap-1");
  EXPECT_FALSE(HLVUserPrefManager::shared().viewerToken());  // a two-step answer stores nothing

  // The app password is taken from the first answer, not written out again, so the test fails if
  // the viewer loses it on the way.
  screen->ssoLogin2fa(" sso@halvane.test", appPassword, std::string("123456"),
                      Verify2FAType::verify2fa, std::string("EMAIL"), std::string("SMS"),
                      std::string("ssotok123"));
  // The screen collects its calls over the whole test, so this waits for the second in total, not
  // for two more.
  ASSERT_TRUE(screen->waitFor(2));
  calls = screen->calls();
  EXPECT_TRUE(calls[1].succeeded);
  EXPECT_EQ(calls[1].responseType, LoginSuccess::ok);
  EXPECT_EQ(HLVUserPrefManager::shared().viewerToken(), "sso-tok");
  EXPECT_EQ(HLVUserPrefManager::shared().loggedInUserName(), "sso@halvane.test");
  EXPECT_FALSE(accountSecrets_->peek("sso@halvane.test"));  // no account password to keep

  const auto recorded = requests();
  ASSERT_EQ(recorded.size(), 2u);
  const auto user = escaped(HLVEncrypt::encrypt("sso@halvane.test", "0a:1b:2c:3d:4e:5f").value());
  const std::string machine = "0a%3A1b%3A2c%3A3d%3A4e%3A5f";
  EXPECT_EQ(recorded[0]["target"], "/hlvnew/api/sso/token/ssotok123");
  // A single sign-on form has no password field; the token in the path takes its place.
  EXPECT_EQ(formPairs(recorded[0]["body"].get<std::string>()),
            (std::vector<std::pair<std::string, std::string>>{{"username", user},
                                                              {"verify_2fa", "0"},
                                                              {"id", machine},
                                                              {"os", "2"},
                                                              {"device_name", "Demo%20Mac"}}));
  EXPECT_EQ(recorded[1]["target"], "/hlvnew/api/login/v1/twofa");
  // Of the two types passed, the form has the sign-in type EMAIL. The resend type SMS is left out
  // because the step is a verification.
  EXPECT_EQ(formPairs(recorded[1]["body"].get<std::string>()),
            (std::vector<std::pair<std::string, std::string>>{{"username", user},
                                                              {"verify_2fa", "1"},
                                                              {"passcode", "123456"},
                                                              {"id", machine},
                                                              {"os", "2"},
                                                              {"device_name", "Demo%20Mac"},
                                                              {"2falogintype", "EMAIL"},
                                                              {"app_password", "ap-1"}}));
}

// The account mode answers the rights query for the token it issued, so that the rights
// refresh after a sign-in has a back end to ask.
TEST_F(LoginAgainstBackend, RightsAreAnsweredForTheIssuedToken) {
  auto screen = std::make_shared<RecordingScreen>();
  screen->login(kUser, kPassword, std::nullopt, Verify2FAType::login, std::nullopt, std::nullopt);
  ASSERT_TRUE(screen->waitFor(1));
  ASSERT_TRUE(screen->calls()[0].succeeded);

  // The callback hands the answer over through this promise. The test blocks on the future, so the
  // locals captured by reference are still alive when the callback runs.
  std::promise<std::optional<HLVResponse>> answered;
  const std::vector<HLVQueryItem> query = {
      {"token", HLVUserPrefManager::shared().viewerToken()},
      {"proxy_topic", HLVUserPrefManager::shared().proxyTopic()}};
  HLVJSPManager::makeServiceCall<std::string, std::string>(
      HLVHostType::jspApi, APIEndPoints::JSP::userPlanType, std::nullopt, HLVNilValue, query,
      HLVHTTPMethod::get, false, false, HLVNilValue,
      [&](bool success, const std::optional<HLVResponse>& r, const std::optional<HLVErrorList>&) {
        EXPECT_TRUE(success);
        answered.set_value(r);
      },
      nullptr, nullptr);
  const auto envelope = answered.get_future().get();
  ASSERT_TRUE(envelope && envelope->message);
  EXPECT_EQ(envelope->status, "OK");
  // The message is again JSON inside a string and needs a second parse.
  const auto rights = nlohmann::json::parse(*envelope->message);
  EXPECT_EQ(rights["topic"], "topic-1");
  EXPECT_EQ(rights["userType"], "Admin Sub User");
  // The sign-in was recorded first, so the rights query is the last entry. Its parameters keep the
  // order of the query list.
  EXPECT_EQ(requests().back()["target"], "/hlvnew/api/userType?token=tok-1&proxy_topic=topic-1");
}

TEST_F(LoginAgainstBackend, AWrongPasswordIsRefusedAndStoresNothing) {
  ASSERT_TRUE(HLVUserPrefManager::shared().setMachineId(std::string("0a:1b:2c:3d:4e:5f")));
  // Taken after the address is stored, so that this write does not count as a change made by the
  // refused sign-in.
  const auto before = halvane::test::readFile(userFile());
  auto screen = std::make_shared<RecordingScreen>();
  screen->login(kUser, "pw+d 1", std::nullopt, Verify2FAType::login, std::nullopt,
                std::nullopt);  // trimmed: not the account's password
  ASSERT_TRUE(screen->waitFor(1));
  const auto calls = screen->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].succeeded);
  EXPECT_EQ(calls[0].status, LoginStatus::forbitten);
  EXPECT_EQ(calls[0].error, "Invalid username");
  EXPECT_EQ(halvane::test::readFile(userFile()), before);
  EXPECT_FALSE(accountSecrets_->peek(kUser));
}

}  // namespace
}  // namespace viewer::test
