// Which handler each answer reaches, with what flag, envelope and errors; the 504 rule,
// the token-expiry log-out, transport failures, and the log entries in their exact texts.
#include <gtest/gtest.h>

#include "viewer/webservice/HLVJSPManager.h"
#include "viewer/webservice/JSONSerializable.h"
#include "viewer/webservice/WebserviceFixture.h"
#include "viewer/webservice/WebserviceTestSupport.h"

namespace viewer {
namespace {

using halvane::test::FakeBackend;
using test::SampleRecord;
using Json = nlohmann::json;
using E = APIEndPoints::JSP;

const std::string kEmoji = "\xE2\x9D\x97\xEF\xB8\x8F";  // the log's warning sign

// What one call gave its handlers.
struct Outcome {
  // Counts every delivery, so a handler called twice for one request shows up as 2.
  int calls = 0;
  bool success = false;
  std::optional<HLVResponse> response;
  std::optional<HLVErrorList> errors;
  // A label naming the handler that stored this outcome: "handler" for the text one, "json" for
  // the typed one, "generic" for the generic one.
  std::string which;
  // The thread the handler ran on, which AnswerTable compares with the test's own.
  std::thread::id thread;
};

// Runs one scripted back end at a time and makes calls against it. `start` and `startScript`
// replace the back end; `call` sends one sign-in record and blocks until its text handler has been
// heard; `textCall` does both in that order. Tests that need another handler, method or payload
// call HLVJSPManager themselves and share only `record`.
class RoutingTest : public test::BackendTest {
 protected:
  // Serves `answers` (fake back end responses) at `path`, then makes a text call.
  Outcome textCall(E endpoint,
                   const Json& answers,
                   HLVHostType host = HLVHostType::jspApi,
                   std::optional<std::string> append = {},
                   const std::string& path = "") {
    // An empty `path` stands for the endpoint's raw value below /hlvnew/api/. A call with an
    // appended part needs its full path given, since the script is keyed by the path that is
    // requested.
    start(path.empty() ? "/hlvnew/api/" + std::string(rawValue(endpoint)) : path, answers);
    return call(endpoint, host, append);
  }

  // Makes a text call to the running back end.
  Outcome call(E endpoint, HLVHostType host = HLVHostType::jspApi,
               std::optional<std::string> append = {}) {
    // The handler writes to both of these by reference from another thread, so the wait below has
    // to come before the return.
    test::Calls calls;
    Outcome out;
    HLVJSPManager::makeServiceCall<SampleRecord, std::string>(
        host, endpoint, append, SampleRecord{.name = "n"}, std::nullopt, HLVHTTPMethod::post, false,
        false, HLVNilValue,
        [&](bool ok, const std::optional<HLVResponse>& r, const std::optional<HLVErrorList>& e) {
          // The outcome and the response are stored before `hit`, because `hit` releases the
          // waiting test, which then reads them.
          record(out, "handler", ok, e);
          out.response = r;
          calls.hit();
        },
        nullptr, nullptr);
    // EXPECT rather than ASSERT, since a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_TRUE(calls.waitFor(1));
    return out;
  }

  void start(const std::string& path, const Json& answers) {
    Json s;
    // The script maps a path to a list of answers, so a single answer is wrapped into a list of
    // one and a list passes through unchanged.
    s[path] = answers.is_array() ? answers : Json::array({answers});
    startScript(s);
  }
  // One back end for several paths ({"<path>": [answer, ...]}).
  void startScript(const Json& s) {
    // The new back end is built before the assignment destroys the old one, so a test may start
    // several in turn. The fatal assertion below leaves only this helper, not the test that called
    // it.
    backend_ = std::make_unique<FakeBackend>(s.dump());
    ASSERT_TRUE(backend_->started()) << backend_->error();
    useBackend(*backend_);
  }

  // Stores what all the handler kinds have in common. The response is left to the caller because
  // its type differs from handler to handler.
  static void record(Outcome& out,
                     const char* which,
                     bool ok,
                     const std::optional<HLVErrorList>& e) {
    ++out.calls;
    out.which = which;
    out.success = ok;
    out.errors = e;
    out.thread = std::this_thread::get_id();
  }

  std::string url(const std::string& path) const { return backend_->origin() + path; }

  std::unique_ptr<FakeBackend> backend_;
};

// The text goes out exactly as given, so a case can send truncated or non-JSON bodies; `status` is
// the HTTP status, separate from the "code" inside the envelope.
Json body(const std::string& text, int status = 200) {
  return Json{{"status", status}, {"body", text}};
}

// Shows that the envelope's code decides success, not the HTTP status or the status text: code 200
// on an HTTP 500 page succeeds, while "OK" without a code fails. An answer that can't be decoded
// gives no response and one fixed error. A log-out needs both a refused code and the expired-token
// text as the first error.
TEST_F(RoutingTest, AnswerTable) {
  struct Case {
    const char* name;
    Json answer;
    bool success;
    bool hasResponse;
    // Nothing is expected here on success, even when the envelope carried errors, as the row with
    // the expired text and code 200 shows.
    std::optional<HLVErrorList> errors;
    std::size_t logouts;
  };
  // The outer braces make the list and the inner ones a single error with its description.
  const HLVErrorList undecodable{{std::string(jsp::kUndecodable)}};
  const HLVErrorList expiredFirst{{std::string(jsp::kExpiredToken)}, {std::string("x")}};
  // The oversized code is about 1e20, beyond the 9.2e18 that a signed 64-bit integer holds, and it
  // makes the whole envelope undecodable instead of being cut down to fit.
  const Case cases[] = {
      {"200 and OK", body(R"({"code":200,"status":"OK"})"), true, true, std::nullopt, 0},
      {"200 and another status", body(R"({"code":200,"status":"FAILED"})"), true, true,
       std::nullopt, 0},
      {"500 page with an accepted envelope", body(R"({"code":200})", 500), true, true, std::nullopt,
       0},
      {"no code, status OK", body(R"({"status":"OK"})"), false, true, std::nullopt, 0},
      {"HTML page", body("<html>502 Bad Gateway</html>", 502), false, false, undecodable, 0},
      {"504 HTML elsewhere", body("<html>timeout</html>", 504), false, false, undecodable, 0},
      {"empty body", body(""), false, false, undecodable, 0},
      {"truncated JSON", body(R"({"code":200,"errors":[)"), false, false, undecodable, 0},
      {"deeply nested", body(std::string(5000, '[') + std::string(5000, ']')), false, false,
       undecodable, 0},
      {"code beyond 64 bits", body(R"({"code":99999999999999999999})"), false, false, undecodable,
       0},
      {"expired token first",
       body(
           R"({"code":401,"errors":[{"description":"Error: No such Active Token Found"},{"description":"x"}]})"),
       false, true, expiredFirst, 1},
      {"expired token second",
       body(
           R"({"code":401,"errors":[{"description":"x"},{"description":"Error: No such Active Token Found"}]})"),
       false, true, HLVErrorList{{std::string("x")}, {std::string(jsp::kExpiredToken)}}, 0},
      {"expired text with code 200",
       body(R"({"code":200,"errors":[{"description":"Error: No such Active Token Found"}]})"), true,
       true, std::nullopt, 0},
  };
  // One back end answers the cases in turn.
  Json answers = Json::array();
  // Answers are queued in table order and the loop below makes one call per case, so both loops
  // must walk the table the same way or answers would meet the wrong expectations.
  for (const auto& c : cases)
    answers.push_back(c.answer);
  start("/hlvnew/api/" + std::string(rawValue(E::validate_login)), answers);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh shell per case starts the log-out count at zero, so a log-out from an earlier row
    // can't be counted again. It has to be installed before the call.
    shell_ = std::make_shared<test::CountingShell>();
    HLVShellServices::setShared(shell_);
    const Outcome out = call(E::validate_login);
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.success, c.success);
    EXPECT_EQ(out.response.has_value(), c.hasResponse);
    EXPECT_EQ(out.errors, c.errors);
    EXPECT_EQ(shell_->logouts(), c.logouts);
    // Handlers run off the calling thread, so callers must not count on being back on their own.
    EXPECT_NE(out.thread, std::this_thread::get_id());
  }
}

// A 504 page on the SSO sign-in gives the fixed session-expired envelope, with code 404 in place
// of the HTTP 504 and no errors. The "504 HTML elsewhere" row of AnswerTable sends a similar page
// to another endpoint and gets the undecodable error instead.
TEST_F(RoutingTest, SsoSignIn504GivesSessionExpiredAndLogsNothing) {
  const Outcome out = textCall(E::loginWithSSOToken, body("<html>gateway</html>", 504),
                               HLVHostType::ssoApi, "abc", "/hlvnew/api/sso/token/abc");
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.response, jsp::sessionExpiredAnswer());
  EXPECT_EQ(out.response->status, "UNAUTHORIZED");
  EXPECT_EQ(out.response->code, 404);
  EXPECT_FALSE(out.errors);
  EXPECT_EQ(logText(), "");
}

// A dropped connection gives the SSO sign-in the same session-expired answer as a 504 does, but
// here an entry is logged.
TEST_F(RoutingTest, TransportFailureOnSsoSignInLogsAndGivesSessionExpired) {
  // The slash in the appended token must reach the back end as %2F; unescaped, it would split the
  // token into two path segments and miss the scripted path.
  const Outcome out = textCall(E::loginWithSSOToken, Json{{"drop", true}}, HLVHostType::ssoApi,
                               "se/cret", "/hlvnew/api/sso/token/se%2Fcret");
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.response, jsp::sessionExpiredAnswer());
  const std::string log = logText();
  // Only the fixed text before and after the transport's own error message is compared, as that
  // message isn't fixed here. The status code appears as quoted text, Optional("0"), unlike the
  // bare Optional(401) of a decoded answer.
  EXPECT_NE(log.find(" : \n***** Response Start: ******\n\nStauts: API call failure\nStatus Code:"
                     "Optional(\"0\")\nResponse URL:nil\nError: " +
                     kEmoji + " HLV - HLVWebservice Optional(\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\")\n\n***** Response End: ******\n"), std::string::npos);
  // "cret" occurs in both the raw "se/cret" and the escaped "se%2Fcret", so one search rules out
  // either form in the log.
  EXPECT_EQ(log.find("cret"), std::string::npos);
}

// Only the typed handler is given here. It must hear of the failure with no response and a single
// error whose description isn't empty.
TEST_F(RoutingTest, TransportFailureReachesEveryGivenHandler) {
  start("/hlvnew/api/v1/computer/groups", Json{{"drop", true}});
  test::Calls calls;
  Outcome out;
  HLVJSPManager::makeServiceCall<std::string, std::vector<SampleRecord>>(
      HLVHostType::jspApi, E::group_details, std::nullopt, HLVNilValue, std::vector<HLVQueryItem>{},
      HLVHTTPMethod::get, false, false, std::vector<SampleRecord>{}, nullptr,
      [&](bool ok, const std::optional<HLVJSONReponse<std::vector<SampleRecord>>>& r,
          const std::optional<HLVErrorList>& e) {
        record(out, "json", ok, e);
        EXPECT_FALSE(r);
        calls.hit();
      },
      nullptr);
  ASSERT_TRUE(calls.waitFor(1));
  EXPECT_FALSE(out.success);
  ASSERT_TRUE(out.errors);
  ASSERT_EQ(out.errors->size(), 1u);
  EXPECT_TRUE(out.errors->front().description);
  EXPECT_FALSE(out.errors->front().description->empty());
  // An empty list of query items, as passed above, still leaves a bare "?" at the end of the
  // target.
  EXPECT_EQ(requests(*backend_).at(0)["target"], "/hlvnew/api/v1/computer/groups?");
}

// A lost connection and a body that isn't JSON look alike to the generic handler: failure, no
// response and one error. Each round starts its own back end.
TEST_F(RoutingTest, GenericHandlerHearsOfTransportFailureAndUndecodableAnswers) {
  for (const Json& answer : {Json{{"drop", true}}, body("not json")}) {
    start("/hlvnew/api/sso/token", answer);
    test::Calls calls;
    Outcome out;
    HLVJSPManager::getSSOToken(std::string("e"), std::string("i"), std::string("o"),
                               std::string("d"),
                               [&](bool ok, const std::optional<HLVJSONGenericResponse>& r,
                                   const std::optional<HLVErrorList>& e) {
                                 record(out, "generic", ok, e);
                                 EXPECT_FALSE(r);
                                 calls.hit();
                               });
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_FALSE(out.success);
    ASSERT_TRUE(out.errors);
    EXPECT_EQ(out.errors->size(), 1u);
  }
}

// With one of the four fields absent the handler is told of the failure before getSSOToken
// returns, which is why this test checks the count without waiting.
TEST_F(RoutingTest, GetSSOTokenMissingAFieldSendsNothing) {
  start("/hlvnew/api/sso/token", body(R"({"code":200})"));
  Outcome out;
  HLVJSPManager::getSSOToken(std::string("e"), std::nullopt, std::string("o"), std::string("d"),
                             [&](bool ok, const std::optional<HLVJSONGenericResponse>& r,
                                 const std::optional<HLVErrorList>& e) {
                               record(out, "generic", ok, e);
                               EXPECT_FALSE(r);
                             });
  EXPECT_EQ(out.calls, 1);
  EXPECT_FALSE(out.success);
  // The count alone would not show that the network was left untouched, so the back end's own
  // record is checked too.
  EXPECT_TRUE(requests(*backend_).empty());
}

// The answer is well formed and its code is 200, yet the call counts as undecodable because the
// handler for its route is absent. The failure goes to the handler that was given, so the caller
// isn't left waiting.
TEST_F(RoutingTest, RoutedHandlerMissingStillFailsTheGivenOne) {
  // A group list answer goes to the typed parser; this caller gave only the text handler.
  start("/hlvnew/api/v1/computer/groups", body(R"({"code":200,"message":[]})"));
  test::Calls calls;
  Outcome out;
  HLVJSPManager::makeServiceCall<std::string, std::vector<SampleRecord>>(
      HLVHostType::jspApi, E::group_details, std::nullopt, HLVNilValue, std::nullopt,
      HLVHTTPMethod::get, false, false, std::vector<SampleRecord>{},
      [&](bool ok, const std::optional<HLVResponse>&, const std::optional<HLVErrorList>& e) {
        record(out, "handler", ok, e);
        calls.hit();
      },
      nullptr, nullptr);
  ASSERT_TRUE(calls.waitFor(1));
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.errors, (HLVErrorList{{std::string(jsp::kUndecodable)}}));
}

// With the multipart flag set, a record isn't turned into a body: the request still goes out and
// is answered, but empty. TypedAndGenericRefusalsLogWithoutErrorsPart passes HLVData with the same
// flag.
TEST_F(RoutingTest, MultipartCallWithARecordSendsNoBody) {
  start("/hlvnew/api/v1/computer/move", body(R"({"code":200})"));
  test::Calls calls;
  HLVJSPManager::makeServiceCall<SampleRecord, std::string>(
      HLVHostType::jspApi, E::moveGroup, std::nullopt, SampleRecord{.name = "x"}, std::nullopt,
      HLVHTTPMethod::post, false, true, HLVNilValue,
      [&](bool, const std::optional<HLVResponse>&, const std::optional<HLVErrorList>&) {
        calls.hit();
      },
      nullptr, nullptr);
  ASSERT_TRUE(calls.waitFor(1));
  EXPECT_EQ(requests(*backend_).at(0)["body_b64"], "");
}

TEST_F(RoutingTest, LogEntriesInTheirExactTexts) {
  // All three paths go into one script, so the calls below share a back end; the log is cleared
  // between them to keep each check to its own entry.
  Json s;
  s["/hlvnew/api/userType"] = Json::array({body(
      R"({"status":"FAILED","code":401,"errors":[{"description":"bad \"one\""}],"message":"m"})")});
  s["/hlvnew/api/sso/token/tok3n"] = Json::array({body("<html/>")});
  s["/hlvnew/api/" + std::string(rawValue(E::validate_login))] =
      Json::array({body(R"({"code":200})")});
  startScript(s);
  // (d) with its errors part, the URL's query redacted.
  test::Calls calls;
  HLVJSPManager::makeServiceCall<std::string, std::string>(
      HLVHostType::jspApi, E::userPlanType, std::nullopt, HLVNilValue,
      std::vector<HLVQueryItem>{{"token", "secret-token"}}, HLVHTTPMethod::get, false, false,
      HLVNilValue,
      [&](bool, const std::optional<HLVResponse>&, const std::optional<HLVErrorList>&) {
        calls.hit();
      },
      nullptr, nullptr);
  ASSERT_TRUE(calls.waitFor(1));
  // The whole query is replaced by one marker, names included. The quotes inside the error's
  // description appear with backslashes in the entry, hence the doubled escapes in this literal.
  EXPECT_TRUE(
      logHas("\n***** Response Start: ******\n\nStauts: Optional(\"FAILED\")\nStatus Code:"
             "Optional(401)\nResponse URL:Optional(" +
             url("/hlvnew/api/userType") + "?<redacted>)\nError: " + kEmoji +
             " HLV - HLVWebservice Optional(\"m\")\nErrors: " + kEmoji +
             " HLV - HLVWebservice Optional([HLVStringResponseError(description: "
             "Optional(\"bad \\\"one\\\"\"))])\n\n***** Response End: ******"))
      << logText();
  EXPECT_EQ(logText().find("secret-token"), std::string::npos);

  // (b) for an undecodable answer to the SSO sign-in, its token redacted.
  clearLog();
  // The body "<html/>" has no envelope to quote, so status and code are logged as nil and a fixed
  // message stands in the error line. The token is the last path segment here, and only that
  // segment is replaced.
  call(E::loginWithSSOToken, HLVHostType::ssoApi, "tok3n");
  EXPECT_TRUE(
      logHas("\n***** Response Start: ******\n\nStauts: nil\nStatus Code:nil\nResponse URL:"
             "Optional(" +
             url("/hlvnew/api/sso/token/<redacted>") + ")\nError: " + kEmoji +
             " HLV - HLVWebservice : Internal Server Error - Unable to process server "
             "response.)\n\n***** Response End: ******"))
      << logText();
  EXPECT_EQ(logText().find("tok3n"), std::string::npos);

  // (c) goes nowhere.
  clearLog();
  // Code 200 is an accepted answer, so the log must stay wholly empty.
  call(E::validate_login);
  EXPECT_EQ(logText(), "");
}

// Refusals on the typed and generic routes still hand the decoded message to the handler. The
// typed entry quotes the message as compact JSON and has no "Errors:" line, as the answer brought
// none.
TEST_F(RoutingTest, TypedAndGenericRefusalsLogWithoutErrorsPart) {
  start("/hlvnew/api/v1/computer/addGroup",
        body(R"({"status":"NO","code":500,"message":{"name":"g"}})"));
  test::Calls calls;
  HLVJSPManager::makeServiceCall<HLVData, SampleRecord>(
      HLVHostType::jspApi, E::createGroup, std::nullopt, HLVData{"x"}, std::nullopt,
      HLVHTTPMethod::post, false, true, SampleRecord{}, nullptr,
      [&](bool ok, const std::optional<HLVJSONReponse<SampleRecord>>& r,
          const std::optional<HLVErrorList>&) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(r && r->message);
        calls.hit();
      },
      nullptr);
  ASSERT_TRUE(calls.waitFor(1));
  EXPECT_TRUE(
      logHas("\n***** Response Start: ******\n\nStauts: Optional(\"NO\")\nStatus Code:"
             "Optional(500)\nResponse URL:Optional(" +
             url("/hlvnew/api/v1/computer/addGroup") + ")\nError: " + kEmoji +
             " HLV - HLVWebservice Optional({\"name\":\"g\"})"
             "\n\n***** Response End: ******"))
      << logText();

  // Removes the typed call's entry, so that the checks below see only what the generic call logs.
  clearLog();
  start("/hlvnew/api/sso/token", body(R"({"code":403,"message":{"ssoToken":"zzsecret"}})"));
  test::Calls generic;
  HLVJSPManager::getSSOToken(std::string("e"), std::string("i"), std::string("o"), std::string("d"),
                             [&](bool ok, const std::optional<HLVJSONGenericResponse>& r,
                                 const std::optional<HLVErrorList>&) {
                               EXPECT_FALSE(ok);
                               EXPECT_TRUE(r && r->messageToken());
                               generic.hit();
                             });
  ASSERT_TRUE(generic.waitFor(1));
  // The handler received the token, but the log must not hold it. The next check proves that an
  // entry was written, so the search didn't pass merely on an empty log.
  EXPECT_EQ(logText().find("zzsecret"), std::string::npos);
  EXPECT_NE(logText().find("Status Code:Optional(403)"), std::string::npos);
}

TEST_F(RoutingTest, EmailAlertFailureLine) {
  start("/hlvnew/api/emailAlerts/computer/moved",
        body(R"({"code":400,"errors":[{"description":"no"}]})"));
  // This call takes no handler, so the only sign that it has finished is the line it logs; the
  // test polls for that line.
  HLVJSPManager::sendEmailAlert(E::moveComputerAlert, SampleRecord{.name = "pc"});
  const std::string line =
      "Email Alert Failure: emailAlerts/computer/moved, computers alert failed "
      "with error: Optional([HLVStringResponseError(description: Optional(\"no\"))])";
  // The result is ignored because the assertion below repeats the search and prints the log when
  // the line is absent.
  halvane::test::waitFor([&] { return logHas(line); });
  const std::string log = logText();
  const auto alert = log.find(line);
  ASSERT_NE(alert, std::string::npos) << log;
  // The parser's entry comes first.
  EXPECT_LT(log.find("Stauts: nil\nStatus Code:Optional(400)"), alert);
}

TEST_F(RoutingTest, RedirectToPlainHttpAndAnotherCaFail) {
  // A redirect that leads to plain http must end as a failure with errors and without an envelope.
  const Outcome redirected =
      textCall(E::validate_login,
               Json{{"status", 302},
                    {"headers", Json::array({Json::array({"Location", "http://127.0.0.1:9/x"})})}});
  EXPECT_FALSE(redirected.success);
  EXPECT_FALSE(redirected.response);
  ASSERT_TRUE(redirected.errors);

  // The scripted answer would be accepted if it were ever served, so a failure here can only come
  // from before it: the self-signed certificate.
  Json s;
  s["/hlvnew/api/login/v3/validateLogin"] = Json::array({body(R"({"code":200})")});
  FakeBackend other(s.dump(), FakeBackend::Cert::SelfSigned);
  ASSERT_TRUE(other.started());
  useBackend(other);
  test::Calls calls;
  Outcome out;
  HLVJSPManager::makeServiceCall<SampleRecord, std::string>(
      HLVHostType::jspApi, E::validate_login, std::nullopt, SampleRecord{}, std::nullopt,
      HLVHTTPMethod::post, false, false, HLVNilValue,
      [&](bool ok, const std::optional<HLVResponse>&, const std::optional<HLVErrorList>& e) {
        record(out, "handler", ok, e);
        calls.hit();
      },
      nullptr, nullptr);
  ASSERT_TRUE(calls.waitFor(1));
  EXPECT_FALSE(out.success);
  // The back end records the refused handshake on its own side, which may come after the
  // client has already given up.
  ASSERT_TRUE(halvane::test::waitFor([&] { return !requests(other).empty(); }));
  // The back end noted a failed handshake in place of a request.
  EXPECT_TRUE(requests(other)[0].contains("tls_error"));
}

}  // namespace
}  // namespace viewer
