// One table drives every endpoint the program calls against the HTTPS fake back end:
// method, URL, headers, body bytes as python reads them, and which handler the answer
// reaches with what outcome.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "viewer/webservice/HLVCGIManager.h"
#include "viewer/webservice/HLVJSPManager.h"
#include "viewer/webservice/JSONSerializable.h"
#include "viewer/webservice/WebserviceFixture.h"
#include "viewer/webservice/WebserviceTestSupport.h"

namespace viewer {
namespace {

using halvane::test::FakeBackend;
using test::SampleRecord;
using test::TextRecord;
using Json = nlohmann::json;

// Checks what each service call puts on the wire and which handler its answer reaches. script()
// gives the fake back end an answer for each path, and small factories build the functions that
// start the calls. The main test runs its table one case at a time, waits for the handler and for
// the recorded request, and compares both with the row. A handler writes its result into a shared
// outcome text before it counts a hit, so the text may be read once the wait is over. Two further
// tests cover the error report and the request headers.
const std::string kOk = R"({"code":200,"status":"OK","message":"done"})";

// Wraps a response body in the back end's answer format. The body becomes a JSON string inside the
// object, so its own quotes are escaped by dump().
std::string answer(const std::string& body) {
  return Json{{"body", body}}.dump();
}

// Maps each path to an array holding one answer. The shape of message has to match what the
// calling case decodes: a text, a list of records, a single record or a token object. A new row in
// the endpoint table needs its path here as well.
std::string script() {
  Json s = Json::object();
  // Paths whose message is a plain text. The token path is written in its percent-encoded form, as
  // the request line carries it.
  const char* textPaths[] = {"/hlvnew/api/login/v3/validateLogin",
                             "/hlvnew/api/config/v1/configureClients",
                             "/hlvnew/api/v1/computer/move",
                             "/hlvnew/api/computer/comment/delete",
                             "/hlvnew/api/userType",
                             "/hlvnew/api/ota/v1/register",
                             "/hlvnew/api/ota/v1/generate",
                             "/hlvnew/api/ota/v1/details",
                             "/hlvnew/api/sso/token/t0k%2B%2F%3D",
                             "/hlvnew/api/login/v1/twofa",
                             "/hlvnew/api/emailAlerts/computer/added",
                             "/hlvnew/api/emailAlerts/computer/removed",
                             "/hlvnew/api/emailAlerts/computer/renamed",
                             "/hlvnew/api/emailAlerts/computer/restarted",
                             "/hlvnew/api/emailAlerts/computer/moved"};
  for (const char* p : textPaths)
    s[p] = Json::array({Json::parse(answer(kOk))});
  // The groups call decodes a vector of records, so message is an array here.
  s["/hlvnew/api/v1/computer/groups"] = Json::array({Json::parse(
      answer(R"({"code":200,"status":"OK","message":[{"name":"g1"},{"name":"g2"}]})"))});
  // The typed multipart calls decode one record, so message is an object rather than a text.
  for (const char* p : {"/hlvnew/api/v1/computer/addGroup", "/hlvnew/api/v1/computer/deleteGroup",
                        "/hlvnew/api/v1/computer/renameGroup"})
    s[p] =
        Json::array({Json::parse(answer(R"({"code":200,"status":"OK","message":{"name":"g"}})"))});
  s["/hlvnew/api/sso/token"] = Json::array(
      {Json::parse(answer(R"({"code":200,"status":"OK","message":{"ssoToken":"s"}})"))});
  // The CGI calls pass the body on as plain text, so the answer is not JSON.
  for (const char* p :
       {"/cgi-bin/hlv/v1/update_host_info.cgi", "/cgi-bin/hlv/v1/insession_indicator_new.cgi",
        "/cgi-bin/hlv/v1/delete_host_info.cgi", "/cgi-bin/hlv/v2/Authenticate_token.cgi",
        "/cgi-bin/Notify_unicode"})
    s[p] = Json::array({Json::parse(answer("Success"))});
  return s.dump();
}

// The kind of request body a case expects. It selects the Content-Type check and the parser used
// on the recorded bytes.
enum class Body { none, form, multipart };

// One row of the endpoint table: how to start the call, what the back end must have recorded, and
// the outcome text the handler must have written.
struct EndpointCase {
  const char* name;
  // The handlers made inside keep references to both arguments, so these must outlive the call;
  // the test loop ensures this by waiting for the hit.
  std::function<void(test::Calls&, std::string& outcome)> start;
  const char* method;
  std::string target;
  Body body;
  // Pairs are kept in an array, so order counts in the comparison. A row without a body holds
  // nullptr, which is not looked at.
  Json parts;  // what python reads from the body (pairs)
  // Reads as kind:ok:detail. For example, "json:1:payload" means that the JSON handler ran with
  // success and a decoded message.
  const char* outcome;
};

// Values that break when escaping is wrong: a space and & in the first, an empty text, then +, /
// and = in the token, and a two-byte UTF-8 character. The empty proxy_topic must still be sent as
// a pair.
const TextRecord kText{.group_name = "Mac & Co",
                       .proxy_topic = "",
                       .token = "t+k/=",
                       .mch = "\xC3\xA9"};
const Json kTextPairs = Json::parse(
    R"([["group_name","Mac & Co"],["proxy_topic",""],["token","t+k/="],["mch","\u00e9"]])");
// The number 1 is expected as the text "1" on the wire, because form values have no types.
const SampleRecord kSample{.name = "a=b&c", .count = 1};
const Json kSamplePairs = Json::parse(R"([["name","a=b&c"],["count","1"]])");

// Builds the handler for answers with a text message. An accepted answer gives "handler:1:OK"; a
// refused one with an error list would give "handler:0:-:errors". It captures calls and outcome by
// reference, so both must live until it has run.
HLVResponseHandler textHandler(test::Calls& calls, std::string& outcome) {
  return [&](bool ok, const std::optional<HLVResponse>& r, const std::optional<HLVErrorList>& e) {
    outcome = std::string("handler:") + (ok ? "1" : "0") + ":" + (accepted(r) ? "OK" : "-") +
              (e ? ":errors" : "");
    calls.hit();
  };
}

// Counterpart of textHandler for typed messages. It notes "payload" only if a response came and
// its message was decoded, so an answer with the wrong message shape does not match the row.
template <class T>
HLVJSONHandler<T> jsonHandler(test::Calls& calls, std::string& outcome) {
  return [&](bool ok, const std::optional<HLVJSONReponse<T>>& r,
             const std::optional<HLVErrorList>&) {
    outcome = std::string("json:") + (ok ? "1" : "0") + ":" + (r && r->message ? "payload" : "-");
    calls.hit();
  };
}

// Writes the CGI body itself into the outcome, with "-" standing for no text, so "cgi:1:Success"
// also shows that the body came through unchanged.
HLVCGIHandler cgiHandler(test::Calls& calls, std::string& outcome) {
  return [&](bool ok, const std::optional<std::string>& text, const std::optional<HLVErrorList>&) {
    outcome = std::string("cgi:") + (ok ? "1" : "0") + ":" + text.value_or("-");
    calls.hit();
  };
}

// Returns a starter for a form-encoded POST. The lambda copies the endpoint, record, host and
// appended text, since it runs after this function has returned. An appended text becomes part of
// the path and is percent-encoded on the way: t0k+/= is expected as t0k%2B%2F%3D.
template <class Req>
std::function<void(test::Calls&, std::string&)> formCall(APIEndPoints::JSP e,
                                                         Req r,
                                                         HLVHostType host = HLVHostType::jspApi,
                                                         std::optional<std::string> append = {}) {
  return [=](test::Calls& calls, std::string& outcome) {
    HLVJSPManager::makeServiceCall<Req, std::string>(host, e, append, r, std::nullopt,
                                                     HLVHTTPMethod::post, false, false, HLVNilValue,
                                                     textHandler(calls, outcome), nullptr, nullptr);
  };
}

// Returns a starter for a multipart POST of kText. With typed set, the answer is decoded into a
// TextRecord and goes to the JSON handler; otherwise it is read as text and goes to the first
// handler. The unused handler places are null, so an answer sent to the wrong one would leave the
// wait without a hit.
std::function<void(test::Calls&, std::string&)> multipartCall(APIEndPoints::JSP e, bool typed) {
  return [=](test::Calls& calls, std::string& outcome) {
    auto body = toMultipartFormData(kText);
    std::optional<HLVData> data;
    if (body)
      data = HLVData{*body};
    if (typed) {
      HLVJSPManager::makeServiceCall<HLVData, TextRecord>(
          HLVHostType::jspApi, e, std::nullopt, data, std::nullopt, HLVHTTPMethod::post, false,
          true, TextRecord{}, nullptr, jsonHandler<TextRecord>(calls, outcome), nullptr);
    } else {
      HLVJSPManager::makeServiceCall<HLVData, std::string>(
          HLVHostType::jspApi, e, std::nullopt, data, std::nullopt, HLVHTTPMethod::post, false,
          true, HLVNilValue, textHandler(calls, outcome), nullptr, nullptr);
    }
  };
}

// Counts the hit as soon as the alert has been handed over, so here a hit does not mean that the
// request has arrived. The test loop therefore also waits for the back end's record.
std::function<void(test::Calls&, std::string&)> alertCall(APIEndPoints::JSP e) {
  return [=](test::Calls& calls, std::string& outcome) {
    // The alert has no handler: its outcome shows in the back end's record only.
    HLVJSPManager::sendEmailAlert(e, kText);
    outcome = "none";
    calls.hit();
  };
}

using test::BackendTest;

// Runs the cases strictly in turn against one back end, so the position of a row is also the
// position of its request in the record. A row that sent no request, or two, would shift all the
// rows after it.
TEST_F(BackendTest, OneTableDrivesEveryEndpoint) {
  FakeBackend backend(script());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  using E = APIEndPoints::JSP;
  const std::string groupsQuery = "?" + form::encodeItems(HLVWebservice::queryItems(*toJSON(
                                            TextRecord{.proxy_topic = "p t", .token = "a+b"})));
  const std::vector<EndpointCase> cases = {
      {"validate_login", formCall(E::validate_login, kSample), "POST",
       "/hlvnew/api/login/v3/validateLogin", Body::form, kSamplePairs, "handler:1:OK"},
      {"group_details",
       [&](test::Calls& calls, std::string& outcome) {
         // The query is given as items and encoded by the call: "p t" must arrive as p%20t and
         // "a+b" as a%2Bb. A bare + could be read as a space. Fields left unset in the record do
         // not appear in the query.
         HLVJSPManager::makeServiceCall<std::string, std::vector<SampleRecord>>(
             HLVHostType::jspApi, E::group_details, std::nullopt, HLVNilValue,
             HLVWebservice::queryItems(*toJSON(TextRecord{.proxy_topic = "p t", .token = "a+b"})),
             HLVHTTPMethod::get, false, false, std::vector<SampleRecord>{}, nullptr,
             jsonHandler<std::vector<SampleRecord>>(calls, outcome), nullptr);
       },
       "GET", "/hlvnew/api/v1/computer/groups?proxy_topic=p%20t&token=a%2Bb", Body::none, nullptr,
       "json:1:payload"},
      {"configureClients", formCall(E::configureClients, kText), "POST",
       "/hlvnew/api/config/v1/configureClients", Body::form, kTextPairs, "handler:1:OK"},
      {"createGroup", multipartCall(E::createGroup, true), "POST",
       "/hlvnew/api/v1/computer/addGroup", Body::multipart, kTextPairs, "json:1:payload"},
      {"moveGroup", multipartCall(E::moveGroup, false), "POST", "/hlvnew/api/v1/computer/move",
       Body::multipart, kTextPairs, "handler:1:OK"},
      {"deleteGroup", multipartCall(E::deleteGroup, true), "POST",
       "/hlvnew/api/v1/computer/deleteGroup", Body::multipart, kTextPairs, "json:1:payload"},
      {"renameGroup", multipartCall(E::renameGroup, true), "POST",
       "/hlvnew/api/v1/computer/renameGroup", Body::multipart, kTextPairs, "json:1:payload"},
      {"deleteComments", multipartCall(E::deleteComments, false), "POST",
       "/hlvnew/api/computer/comment/delete", Body::multipart, kTextPairs, "handler:1:OK"},
      {"userPlanType",
       [&](test::Calls& calls, std::string& outcome) {
         // The slash in the token must arrive as %2F, not as a bare separator.
         HLVJSPManager::makeServiceCall<std::string, std::string>(
             HLVHostType::jspApi, E::userPlanType, std::nullopt, HLVNilValue,
             HLVWebservice::queryItems(*toJSON(TextRecord{.token = "x/y"})), HLVHTTPMethod::get,
             false, false, HLVNilValue, textHandler(calls, outcome), nullptr, nullptr);
       },
       "GET", "/hlvnew/api/userType?token=x%2Fy", Body::none, nullptr, "handler:1:OK"},
      {"register_machine", formCall(E::register_machine, kText), "POST",
       "/hlvnew/api/ota/v1/register", Body::form, kTextPairs, "handler:1:OK"},
      {"create_account", formCall(E::create_account, kSample), "POST",
       "/hlvnew/api/ota/v1/generate", Body::form, kSamplePairs, "handler:1:OK"},
      {"instant_access_details", formCall(E::instant_access_details, kText), "POST",
       "/hlvnew/api/ota/v1/details", Body::form, kTextPairs, "handler:1:OK"},
      {"getSSOToken",
       [&](test::Calls& calls, std::string& outcome) {
         // getSSOToken encodes its own query, and the target below shows that it is not encoded a
         // second time: & arrives as %26, not as %2526.
         HLVJSPManager::getSSOToken(
             std::string("a&b@c.d"), std::string("00:11"), std::string("MACOSX14.2"),
             std::string("My Mac"),
             [&](bool ok, const std::optional<HLVJSONGenericResponse>& r,
                 const std::optional<HLVErrorList>&) {
               // The expected "generic:1:s" ends in the token text that script() put into the
               // answer, so it proves that the nested object was decoded.
               outcome = std::string("generic:") + (ok ? "1" : "0") + ":" +
                         (r && r->messageToken() ? *r->messageToken()->ssoToken : "-");
               calls.hit();
             });
       },
       "GET",
       "/hlvnew/api/sso/token?email=a%26b%40c.d&id=00%3A11&os=MACOSX14.2&device_name=My%20Mac",
       Body::none, nullptr, "generic:1:s"},
      {"loginWithSSOToken", formCall(E::loginWithSSOToken, kSample, HLVHostType::ssoApi, "t0k+/="),
       "POST", "/hlvnew/api/sso/token/t0k%2B%2F%3D", Body::form, kSamplePairs, "handler:1:OK"},
      {"twofaWithSSOToken", formCall(E::twofaWithSSOToken, kSample), "POST",
       "/hlvnew/api/login/v1/twofa", Body::form, kSamplePairs, "handler:1:OK"},
      {"addComputerAlert", alertCall(E::addComputerAlert), "POST",
       "/hlvnew/api/emailAlerts/computer/added", Body::form, kTextPairs, "none"},
      {"removeComputerAlert", alertCall(E::removeComputerAlert), "POST",
       "/hlvnew/api/emailAlerts/computer/removed", Body::form, kTextPairs, "none"},
      {"renameComputerAlert", alertCall(E::renameComputerAlert), "POST",
       "/hlvnew/api/emailAlerts/computer/renamed", Body::form, kTextPairs, "none"},
      {"restartComputerAlert", alertCall(E::restartComputerAlert), "POST",
       "/hlvnew/api/emailAlerts/computer/restarted", Body::form, kTextPairs, "none"},
      {"moveComputerAlert", alertCall(E::moveComputerAlert), "POST",
       "/hlvnew/api/emailAlerts/computer/moved", Body::form, kTextPairs, "none"},
      {"updateHostInfo",
       [](test::Calls& calls, std::string& outcome) {
         HLVCGIManager::updateHostInfo(kSample, cgiHandler(calls, outcome));
       },
       "POST", "/cgi-bin/hlv/v1/update_host_info.cgi", Body::form, kSamplePairs, "cgi:1:Success"},
      {"findHostDetails",
       [](test::Calls& calls, std::string& outcome) {
         HLVCGIManager::findHostDetails(kText, cgiHandler(calls, outcome));
       },
       "POST", "/cgi-bin/hlv/v1/insession_indicator_new.cgi", Body::form, kTextPairs,
       "cgi:1:Success"},
      {"deleteHostInfo",
       [](test::Calls& calls, std::string& outcome) {
         HLVCGIManager::deleteHostInfo(kText, cgiHandler(calls, outcome));
       },
       "POST", "/cgi-bin/hlv/v1/delete_host_info.cgi", Body::form, kTextPairs, "cgi:1:Success"},
      {"auto_login",
       [](test::Calls& calls, std::string& outcome) {
         // This row goes through the general CGI call, so it has to supply the headers and the
         // full URL itself.
         HLVCGIManager::makeServiceCall<SampleRecord>(
             HLVURL::requestHeaders(), kSample, std::nullopt, HLVHTTPMethod::post,
             HLVApiUrl::cgiBaseUrl() + std::string(cgiPath(APIEndPoints::CGI::auto_login)), false,
             false, cgiHandler(calls, outcome));
       },
       "POST", "/cgi-bin/hlv/v2/Authenticate_token.cgi", Body::form, kSamplePairs, "cgi:1:Success"},
  };

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // A new counter and outcome for each case, so nothing left by the previous row can satisfy
    // this one.
    test::Calls calls;
    std::string outcome;
    c.start(calls, outcome);
    ASSERT_TRUE(calls.waitFor(1));
    // The alerts report nothing; wait for the back end to have them.
    for (int spin = 0; requests(backend).size() <= i && spin < 2000; ++spin)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The spin loop above gives up after 2000 waits of 10 ms, about 20 seconds. The record is then
    // read once, so the checks below all look at the same copy.
    const auto recorded = requests(backend);
    // Stops the test when the request is missing, because indexing recorded[i] would otherwise go
    // past the end.
    ASSERT_GT(recorded.size(), i);
    const Json& r = recorded[i];
    EXPECT_EQ(r["method"], c.method);
    EXPECT_EQ(r["target"], c.target);
    EXPECT_EQ(header(r, "User-Agent"), "Halvane Mac:7.6.25");
    EXPECT_EQ(outcome, c.outcome);
    const std::string body = r["body"];
    switch (c.body) {
      case Body::none:
        EXPECT_EQ(body, "");
        EXPECT_EQ(header(r, "Content-Type"), "<none>");
        break;
      case Body::form:
        EXPECT_EQ(header(r, "Content-Type"), "application/x-www-form-urlencoded");
        // Compares decoded pairs instead of raw text, so the check depends on the values and their
        // order and not on which characters were escaped.
        EXPECT_EQ(test::parseForm(body), c.parts) << body;
        break;
      case Body::multipart: {
        const std::string ct = header(r, "Content-Type");
        // The boundary in the header must be the one the shared web service uses, since the body
        // is split at it.
        EXPECT_EQ(ct, "multipart/form-data; boundary=" + HLVWebservice::shared().boundary());
        // The boundary ends in 36 characters, upper-case hexadecimal digits or hyphens, which is
        // the length of a UUID in text form.
        EXPECT_TRUE(std::regex_match(
            ct, std::regex("multipart/form-data; boundary=Boundary-[0-9A-F-]{36}")));
        // Parsing with the boundary taken from the received header also proves that header and
        // body agree.
        EXPECT_EQ(test::parseMultipart(ct, body), c.parts) << body;
        break;
      }
    }
  }
  // No call may still be counted as running after the last row, the alerts without a handler
  // included.
  EXPECT_EQ(HLVWebservice::shared().activeCount(), 0);
}

// The report is sent as raw UTF-8 and not as a form, and a text that is not UTF-8 still produces a
// request.
TEST_F(BackendTest, ErrorReportReachesItsEndpointAsUtf8) {
  FakeBackend backend(script());
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  test::Calls calls;
  std::string outcome;
  // Holds &, % and + along with two- and three-byte characters. Form encoding would change all of
  // these, so comparing the body with the report shows that nothing was escaped.
  const std::string report = "Crash at r\xC3\xA9sum\xC3\xA9 & 100% + \xE2\x9C\x93";
  HLVCGIManager::sendErrorReport(report, cgiHandler(calls, outcome));
  ASSERT_TRUE(calls.waitFor(1));
  EXPECT_EQ(outcome, "cgi:1:Success");
  const auto r = requests(backend).at(0);
  EXPECT_EQ(r["target"], "/cgi-bin/Notify_unicode");
  EXPECT_EQ(r["body"], report);
  EXPECT_EQ(header(r, "User-Agent"), "Halvane Mac:7.6.25");

  // Not UTF-8: sent without a body.
  HLVCGIManager::sendErrorReport("bad \xFF", cgiHandler(calls, outcome));
  // The counter still holds the first hit, so the second report is awaited as a total of 2.
  ASSERT_TRUE(calls.waitFor(2));
  // The base64 form stands for the exact bytes received, so an empty text here means that not a
  // single byte was sent.
  EXPECT_EQ(requests(backend).at(1)["body_b64"], "");
}

// Without a stored version the User-Agent keeps its prefix and colon with nothing after it, and
// the header is not left out.
TEST_F(BackendTest, UserAgentWithoutAStoredVersion) {
  ASSERT_TRUE(HLVUserPrefManager::shared().setHalvaneVersion(std::nullopt));
  EXPECT_EQ(HLVURL::requestHeaders(), (HLVURL::Headers{{"User-Agent", "Halvane Mac:"}}));
  // Passing a body adds its size in bytes, 12 for twelve x characters, and the length is expected
  // ahead of the User-Agent.
  EXPECT_EQ(HLVURL::requestHeaders(std::string(12, 'x')),
            (HLVURL::Headers{{"Content-length", "12"}, {"User-Agent", "Halvane Mac:"}}));
}

}  // namespace
}  // namespace viewer
