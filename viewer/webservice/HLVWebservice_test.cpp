// The request maker against the fake back end: methods and bodies, query items, the
// success flag and status text, and a URL that cannot be formed.
#include <gtest/gtest.h>

#include "viewer/webservice/HLVWebservice.h"
#include "viewer/webservice/WebserviceFixture.h"

namespace viewer {
namespace {

using halvane::test::FakeBackend;
using Json = nlohmann::json;

// Holds the five callback arguments, in their order, so that a test can check them after the call
// has ended.
struct Raw {
  std::optional<HLVURLResponse> response;
  std::optional<std::string> status;
  bool success = false;
  std::optional<std::string> body;
  std::optional<std::string> error;
};

// Gives each test its own scripted back end and a call() that makes the asynchronous request look
// synchronous.
class RequestMakerTest : public test::BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    Json s;
    // The body comes with a 500 on purpose, so every test that uses /p also runs against an error
    // status.
    s["/p"] = Json::array({Json{{"status", 500}, {"body", "oops"}}});
    // The back end drops the connection for this path, which produces a transport failure without
    // any HTTP status.
    s["/gone"] = Json::array({Json{{"drop", true}}});
    backend_ = std::make_unique<FakeBackend>(s.dump());
    ASSERT_TRUE(backend_->started());
  }

  // Waits for the callback before returning, because the lambda writes to this frame's locals by
  // reference.
  Raw call(HLVHTTPMethod method,
           const std::string& url,
           std::optional<std::string> data,
           std::optional<std::vector<HLVQueryItem>> items = std::nullopt,
           HLVURL::Headers headers = {},
           bool multipart = false) {
    test::Calls calls;
    Raw raw;
    HLVWebservice::shared().makeServiceCall(
        headers, data, items, method, url, false, multipart,
        [&](const std::optional<HLVURLResponse>& r, const std::optional<std::string>& s, bool ok,
            const std::optional<std::string>& b, const std::optional<std::string>& e) {
          // Filled before hit(), so that the waiting thread finds a complete result when it wakes.
          raw = {r, s, ok, b, e};
          calls.hit();
        });
    EXPECT_TRUE(calls.waitFor(1));
    // Holds the request maker to a single callback for each call.
    EXPECT_EQ(calls.count(), 1);
    return raw;
  }

  std::unique_ptr<FakeBackend> backend_;
};

TEST_F(RequestMakerTest, MethodsAndBodies) {
  struct Case {
    HLVHTTPMethod method;
    const char* name;
    bool bodySent;
  };
  const Case cases[] = {{HLVHTTPMethod::get, "GET", false},
                        {HLVHTTPMethod::delete_, "DELETE", false},
                        {HLVHTTPMethod::put, "PUT", true},
                        {HLVHTTPMethod::post, "POST", true}};
  std::size_t i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rawValue(c.method), c.name);
    // The same data is passed for all four methods, so a difference in the recorded body comes
    // from the method alone.
    call(c.method, backend_->origin() + "/p", std::string("a=1"));
    // Requests are recorded in the order sent, and call() waits for each one, so the index follows
    // the table.
    const auto r = requests(*backend_).at(i++);
    EXPECT_EQ(r["method"], c.name);
    EXPECT_EQ(r["body"], c.bodySent ? "a=1" : "");
  }
}

TEST_F(RequestMakerTest, QueryItemsReplaceTheUrlsQuery) {
  call(HLVHTTPMethod::get, backend_->origin() + "/p?old=1", std::nullopt,
       std::vector<HLVQueryItem>{{"a b", "c&d"}, {"e", std::nullopt}});
  call(HLVHTTPMethod::get, backend_->origin() + "/p?old=1", std::nullopt,
       std::vector<HLVQueryItem>{});
  call(HLVHTTPMethod::get, backend_->origin() + "/p?old=1", std::nullopt);
  const auto r = requests(*backend_);
  // The old query is gone, the space and "&" are encoded, and an item without a value is written
  // as its bare name, with no "=".
  EXPECT_EQ(r.at(0)["target"], "/p?a%20b=c%26d&e");
  // An empty list still replaces the query and leaves the "?", unlike the third call, where no
  // list at all keeps "old=1".
  EXPECT_EQ(r.at(1)["target"], "/p?");
  EXPECT_EQ(r.at(2)["target"], "/p?old=1");
}

TEST_F(RequestMakerTest, AnyStatusWithABodyIsASuccess) {
  const Raw raw = call(HLVHTTPMethod::get, backend_->origin() + "/p", std::nullopt);
  // Success means that an answer arrived; judging the 500 is left to the caller.
  EXPECT_TRUE(raw.success);
  EXPECT_EQ(raw.status, "500");
  EXPECT_EQ(raw.body, "oops");
  EXPECT_FALSE(raw.error);
  ASSERT_TRUE(raw.response);
  EXPECT_EQ(raw.response->statusCode, 500);
}

TEST_F(RequestMakerTest, TransportFailureHasStatusZeroAndTheErrorText) {
  const Raw raw = call(HLVHTTPMethod::get, backend_->origin() + "/gone", std::nullopt);
  EXPECT_FALSE(raw.success);
  EXPECT_EQ(raw.status, "0");
  EXPECT_FALSE(raw.body);
  // No response object exists without an HTTP answer, so callers must test it before reading the
  // status code.
  EXPECT_FALSE(raw.response);
  ASSERT_TRUE(raw.error);
  EXPECT_FALSE(raw.error->empty());
}

TEST_F(RequestMakerTest, UrlThatCannotBeFormedFailsThroughTheCallback) {
  // In order: no "://" in the first two, no host, a space, bytes outside ASCII, and an empty
  // scheme. Each one leaves isValidURL() at a different check or for a different input.
  for (const std::string bad :
       {"", "no scheme", "https://", "https://host/a b", "https://h/\xC3\xA9", "://host/"}) {
    SCOPED_TRACE(bad);
    const Raw raw = call(HLVHTTPMethod::get, bad, std::nullopt);
    EXPECT_FALSE(raw.success);
    EXPECT_EQ(raw.status, "0");
    EXPECT_TRUE(raw.error);
  }
  // Shows that the early failure path also takes its call off the count.
  EXPECT_EQ(HLVWebservice::shared().activeCount(), 0);
  // The failures happen before the transport is used, so the back end has seen nothing.
  EXPECT_TRUE(requests(*backend_).empty());
}

TEST_F(RequestMakerTest, MultipartContentTypeReplacesTheCallersAndIsTheSameTwice) {
  // The lower-case name is the point: a case-sensitive replacement would leave this header beside
  // the new one.
  call(HLVHTTPMethod::post, backend_->origin() + "/p", std::string("x"), std::nullopt,
       {{"content-type", "text/plain"}}, true);
  call(HLVHTTPMethod::post, backend_->origin() + "/p", std::string("y"), std::nullopt, {}, true);
  const auto r = requests(*backend_);
  const std::string expected =
      "multipart/form-data; boundary=" + HLVWebservice::shared().boundary();
  EXPECT_EQ(header(r.at(0), "Content-Type"), expected);
  EXPECT_EQ(header(r.at(0), "content-type"), "<none>");
  // The second call sends no header of its own and still gets the same boundary, which is fixed
  // for the process.
  EXPECT_EQ(header(r.at(1), "Content-Type"), expected);
}

TEST(RedactURLTest, QueriesAndSsoTokensNeverReachTheLog) {
  EXPECT_EQ(redactURL("https://h/a/b?token=x"), "https://h/a/b?<redacted>");
  EXPECT_EQ(redactURL("https://h/hlvnew/api/sso/token/abc"),
            "https://h/hlvnew/api/sso/token/<redacted>");
  // Without a slash after "token" there is no token in the path, so only the query is hidden and
  // the endpoint stays readable.
  EXPECT_EQ(redactURL("https://h/hlvnew/api/sso/token?email=e"),
            "https://h/hlvnew/api/sso/token?<redacted>");
  EXPECT_EQ(redactURL("https://h/hlvnew/api/sso/token/"), "https://h/hlvnew/api/sso/token/");
}

}  // namespace
}  // namespace viewer

namespace viewer {
namespace {

TEST(ServiceAddressesTest, BaseUrlsAndTheErrorReportEndpoint) {
  using halvane::test::ScopedEnv;
  // Each origin gets a host of its own, so a base URL that reads the wrong setting fails the
  // comparison.
  ScopedEnv jsp("HALVANE_ORIGIN_JSP", "https://j.test");
  ScopedEnv cgi("HALVANE_ORIGIN_CGI", "https://c.test");
  ScopedEnv version("HALVANE_ORIGIN_VERSION", "https://v.test");
  ScopedEnv newJsp("HALVANE_ORIGIN_NEWJSP", "https://n.test");
  ScopedEnv sso("HALVANE_ORIGIN_SSO", "https://s.test:8443");
  // jsp and jspApi share a host and differ in the path; jsp and newJsp share the path and differ
  // in the host.
  const std::pair<HLVHostType, const char*> bases[] = {
      {HLVHostType::jsp, "https://j.test/hlvnew/"},
      {HLVHostType::jspApi, "https://j.test/hlvnew/api/"},
      {HLVHostType::cgi, "https://c.test/cgi-bin/hlv/"},
      {HLVHostType::versionApi, "https://v.test/hlvnew/api/"},
      {HLVHostType::newJsp, "https://n.test/hlvnew/"},
      {HLVHostType::ssoApi, "https://s.test:8443/hlvnew/api/"},
  };
  for (const auto& [type, url] : bases)
    EXPECT_EQ(HLVApiUrl::baseUrl(type), url);
  {
    // An empty variable counts as unset, so the address is derived from the JSP origin.
    ScopedEnv unset("HALVANE_NOTIFY_URL", "");
    EXPECT_EQ(APIEndPoints::notify_unicode(), "https://j.test/cgi-bin/Notify_unicode");
  }
  ScopedEnv whole("HALVANE_NOTIFY_URL", "https://r.test/cgi-bin/Notify_unicode");
  EXPECT_EQ(APIEndPoints::notify_unicode(), "https://r.test/cgi-bin/Notify_unicode");
  EXPECT_EQ(cgiPath(APIEndPoints::CGI::update_host_info), "v1/update_host_info.cgi");
  // The pair differs only in the final slash, which the token path needs and the token request
  // must not have.
  EXPECT_EQ(rawValue(APIEndPoints::JSP::loginWithSSOToken), "sso/token/");
  EXPECT_EQ(rawValue(APIEndPoints::JSP::getSSOToken), "sso/token");
}

}  // namespace
}  // namespace viewer
