/*
 * Runs the HTTP client against a FakeBackend, a local TLS server whose replies are scripted as
 * JSON, by path. A client test starts the backend, sends requests through makeCurlClient(), then
 * compares the Response with the script and the backend's own records with what should have gone
 * over the wire. ClientTest trusts the test CA through HALVANE_CA_FILE, while ClientTlsTest picks
 * the CA setting and server certificate for each case. The tests at the end check the
 * percent-encoding and query-redacting helpers without a network.
 */
#include "platform/http/Client.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace platform::http {
namespace {

using halvane::test::FakeBackend;
using halvane::test::ScopedEnv;
using halvane::test::testCa;
using nlohmann::json;

// Keeps the order of the backend's records, so index 0 is its first one. A line that isn't valid
// JSON makes json::parse throw, which gtest reports as a failure of the calling test.
std::vector<json> parsed(const FakeBackend& backend) {
  std::vector<json> out;
  for (const auto& line : backend.records())
    out.push_back(json::parse(line));
  return out;
}

// Members are built in declaration order, so HALVANE_CA_FILE is set before makeCurlClient() runs,
// and the client is destroyed before ca_. Swapping the two would build the client without the test
// CA in its environment. gtest creates a new fixture per test, so no client is shared between
// tests.
class ClientTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so a missing CA shows up here and not
  // as a string of TLS errors.
  void SetUp() override { ASSERT_TRUE(testCa().ok); }
  ScopedEnv ca_{"HALVANE_CA_FILE", testCa().caFile};
  std::shared_ptr<Client> client_ = makeCurlClient();
};

TEST_F(ClientTest, SendsHeadersInOrderAsGivenAndNothingElseOfItsOwn) {
  // The script is keyed by path alone: the request below asks for /api/form?x=1 and still gets
  // this reply.
  FakeBackend backend(R"({"/api/form": [{"status": 200, "body": "done"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();

  Request r;
  r.method = "POST";
  r.url = backend.origin() + "/api/form?x=1";
  // The names mix upper and lower case on purpose, since the comparison below is exact.
  // Content-length is given by hand and has to match the body: "a=1&b=x%20y" is 11 bytes, with %20
  // counted as three.
  r.headers = {{"User-Agent", "Halvane Mac:7.6.25"},
               {"x-lower", "b"},
               {"Content-length", "11"},
               {"Authorization", "Basic dTpw"},
               {"X-Empty", ""}};
  r.body = "a=1&b=x%20y";
  r.hasBody = true;
  Response answer = client_->perform(r);
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "done");

  auto records = parsed(backend);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["method"], "POST");
  EXPECT_EQ(records[0]["target"], "/api/form?x=1");
  EXPECT_EQ(records[0]["version"], "HTTP/1.1");
  // Host and Accept are curl's; no Content-Type, second Content-Length or Expect is added.
  std::vector<std::string> expected = {"Host: localhost:" + std::to_string(backend.port()),
                                       "Accept: */*",
                                       "User-Agent: Halvane Mac:7.6.25",
                                       "x-lower: b",
                                       "Content-length: 11",
                                       "Authorization: Basic dTpw",
                                       "X-Empty: "};
  // Comparing the whole list checks order, spelling and the absence of extras in one go. X-Empty
  // matters because libcurl drops a header passed as "Name:" with no value; the client has to use
  // another form for it to arrive.
  EXPECT_EQ(records[0]["headers"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(records[0]["body"], "a=1&b=x%20y");
}

TEST_F(ClientTest, LargeBodyGoesWithoutExpectContinue) {
  FakeBackend backend(R"({"/up": [{"status": 201}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  Request r;
  r.method = "POST";
  r.url = backend.origin() + "/up";
  // 2 MiB is 2097152 bytes, a size at which libcurl by default adds "Expect: 100-continue" to an
  // HTTP/1.1 POST and waits for the server's go-ahead.
  r.body = std::string(2 * 1024 * 1024, 'z');
  r.hasBody = true;
  Response answer = client_->perform(r);
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.status, 201);
  auto records = parsed(backend);
  ASSERT_EQ(records.size(), 1u);
  auto headers = records[0]["headers"].get<std::vector<std::string>>();
  for (const auto& h : headers) {
    // rfind with position 0 can match only at the start, so it returns 0 exactly when the line
    // begins with the given name and npos otherwise.
    EXPECT_NE(h.rfind("Expect", 0), 0u) << h;
    EXPECT_NE(h.rfind("Content-Type", 0), 0u) << h;
  }
  // Only the sizes are compared, which keeps two megabytes of text out of a failure message.
  EXPECT_EQ(records[0]["body"].get<std::string>().size(), r.body.size());
}

TEST_F(ClientTest, GetReturnsStatusHeadersAndBodyForAnyStatus) {
  FakeBackend backend(R"({"/j": [{"status": 200, "headers": [["X-First", "1"], ["Content-Type",
      "application/json"]], "body": "{\"remoteIp\": \"203.0.113.9\"}"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  Request r;
  r.url = backend.origin() + "/j";
  Response answer = client_->perform(r);
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"remoteIp": "203.0.113.9"})");
  // Guards the two indexed reads below, and leaves room for headers the backend adds after the
  // scripted ones.
  ASSERT_GE(answer.headers.size(), 2u);
  EXPECT_EQ(answer.headers[0], (std::pair<std::string, std::string>{"X-First", "1"}));
  EXPECT_EQ(answer.headers[1],
            (std::pair<std::string, std::string>{"Content-Type", "application/json"}));

  // This path isn't in the script, so the backend answers 404. ok stays true because it reports
  // that an HTTP answer arrived, not that the status was a good one.
  r.url = backend.origin() + "/missing";
  Response missing = client_->perform(r);
  ASSERT_TRUE(missing.ok) << missing.error;
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not found");

  auto records = parsed(backend);
  ASSERT_EQ(records.size(), 2u);
  // The request never set a method or a body, so this pins the defaults of Request: GET with
  // nothing sent after the headers.
  EXPECT_EQ(records[0]["method"], "GET");
  EXPECT_EQ(records[0]["body"], "");
}

TEST_F(ClientTest, ClosedConnectionAndTimeoutAreTransportFailures) {
  FakeBackend backend(R"({"/drop": [{"drop": true}], "/hold": [{"hold": true}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  Request r;
  r.url = backend.origin() + "/drop";
  Response dropped = client_->perform(r);
  EXPECT_FALSE(dropped.ok);
  // Status 0 means that no HTTP answer was received; the reason is in error.
  EXPECT_EQ(dropped.status, 0);
  EXPECT_FALSE(dropped.error.empty());

  r.url = backend.origin() + "/hold";
  // The backend never answers /hold, so this limit is what ends the call. The 300 ms keep the test
  // short.
  r.timeout = std::chrono::milliseconds(300);
  Response held = client_->perform(r);
  EXPECT_FALSE(held.ok);
  EXPECT_FALSE(held.error.empty());
}

// One way for certificate checking to fail: the certificate the server shows, whether the test CA
// is trusted, and a label for the test's name.
struct BadServerCase {
  FakeBackend::Cert cert;
  bool withTestCa;
  const char* name;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadServerCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BadServerCase& c, std::ostream* os) {
  *os << c.name;
}

// Not derived from ClientTest, because that fixture would trust the test CA before the case could
// choose.
class ClientTlsTest : public ::testing::TestWithParam<BadServerCase> {};

TEST_P(ClientTlsTest, RefusesServerItCannotVerifyAndSendsNothing) {
  ASSERT_TRUE(testCa().ok);
  // Held by pointer so that the setting outlives the if and else branches; a plain local inside a
  // branch would be undone at its closing brace.
  std::unique_ptr<ScopedEnv> ca;
  if (GetParam().withTestCa)
    ca = std::make_unique<ScopedEnv>("HALVANE_CA_FILE", testCa().caFile);
  else
    ca = std::make_unique<ScopedEnv>("HALVANE_CA_FILE", "");
  FakeBackend backend(R"({"/x": [{"status": 200, "body": "secret answer"}]})", GetParam().cert);
  ASSERT_TRUE(backend.started()) << backend.error();

  // Created only now, after the environment variable has been set for this case.
  auto client = makeCurlClient();
  Request r;
  r.method = "POST";
  r.url = backend.origin() + "/x";
  r.headers = {{"Authorization", "Basic c2VjcmV0"}};
  r.body = "token=abc";
  r.hasBody = true;
  Response answer = client->perform(r);
  EXPECT_FALSE(answer.ok);
  // The scripted answer must not reach the caller, even in part.
  EXPECT_TRUE(answer.body.empty());

  EXPECT_FALSE(answer.error.empty());

  // The connection ended before any request line, header or body was sent: either the
  // handshake was refused, or (a name mismatch is checked after it) closed right after.
  auto records = parsed(backend);
  // The backend may log the failed handshake or nothing at all, so both zero and one record pass.
  // With zero the loop below checks nothing.
  EXPECT_LE(records.size(), 1u);
  for (const auto& record : records) {
    EXPECT_TRUE(record.contains("tls_error")) << record.dump();
    EXPECT_FALSE(record.contains("method")) << record.dump();
  }
}

// The first three cases trust the test CA but present a certificate that must be refused. The last
// one turns this round: a good certificate without the test CA, which shows that trust comes from
// that setting. The lambda supplies the suffix of each test's name, so the labels must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Certificates,
    ClientTlsTest,
    ::testing::Values(BadServerCase{FakeBackend::Cert::SelfSigned, true, "SelfSigned"},
                      BadServerCase{FakeBackend::Cert::WrongHost, true, "WrongHost"},
                      BadServerCase{FakeBackend::Cert::Expired, true, "Expired"},
                      BadServerCase{FakeBackend::Cert::Trusted, false, "TestCaNotAdded"}),
    [](const auto& info) { return std::string(info.param.name); });

// The roots are read once per extra CA file, yet a file written again is read again.
TEST_F(ClientTest, ACaFileWrittenAgainIsReadAgain) {
  FakeBackend backend(R"({"/x": [{"status": 200, "body": "A"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  halvane::test::TempDir dir;
  const std::string path = dir.path() + "/ca.pem";
  // A well-formed certificate, but not the one that signed the backend's, so the first request has
  // to fail.
  halvane::test::writeFile(path, halvane::test::readFile(testCa().selfSignedCert));
  // Replaces the value set by the fixture, whose own client_ isn't used in this test.
  ScopedEnv ca("HALVANE_CA_FILE", path);
  Request r;
  r.url = backend.origin() + "/x";
  EXPECT_FALSE(makeCurlClient()->perform(r).ok);
  // Same path, new contents: the second client can succeed only if the file is read again and not
  // remembered by name.
  halvane::test::writeFile(path, halvane::test::readFile(testCa().caFile) + "\n");
  const Response answer = makeCurlClient()->perform(r);
  EXPECT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.body, "A");
}

TEST_F(ClientTest, PlainHttpIsNeverUsed) {
  FakeBackend backend(R"({})");
  ASSERT_TRUE(backend.started()) << backend.error();
  Request r;
  r.method = "POST";
  // The backend is listening on this port, so the failure comes from the scheme and not from a
  // refused connection.
  r.url = "http://localhost:" + std::to_string(backend.port()) + "/x";
  r.body = "token=abc";
  r.hasBody = true;
  Response answer = client_->perform(r);
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(backend.records().empty());
}

TEST_F(ClientTest, HeaderWithLineBreakIsRefusedBeforeSending) {
  FakeBackend backend(R"({})");
  ASSERT_TRUE(backend.started()) << backend.error();
  Request r;
  r.url = backend.origin() + "/x";
  // Written out unchecked, this value would end its own line and start a second header,
  // X-Injected. The test pins the exact error text and that the backend saw nothing.
  r.headers = {{"User-Agent", "a\r\nX-Injected: 1"}};
  Response answer = client_->perform(r);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "invalid header");
  EXPECT_TRUE(backend.records().empty());
}

TEST_F(ClientTest, AsyncAndConcurrentRequestsAllComplete) {
  FakeBackend backend(R"({"/a": [{"status": 200, "body": "A"}], "/b": [{"status": 202,
      "body": "B"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  std::promise<Response> asyncDone;
  Request ra;
  ra.url = backend.origin() + "/a";
  // The callback writes to a local promise through a reference. Waiting on its future further down
  // keeps the promise alive until the callback has run.
  client_->performAsync(ra, [&](Response r) { asyncDone.set_value(std::move(r)); });

  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never reallocates and each thread writes its own
  // element without a lock.
  std::vector<Response> results(6);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // i is captured by value, as the loop changes it while earlier threads may still be reading.
    threads.emplace_back([&, i] {
      Request rb;
      rb.url = backend.origin() + "/b";
      results[i] = client_->perform(rb);
    });
  }
  // Results may be read only after the joins, which order the threads' writes before the checks.
  for (auto& t : threads)
    t.join();
  Response a = asyncDone.get_future().get();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.body, "A");
  for (const auto& r : results) {
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 202);
    EXPECT_EQ(r.body, "B");
  }
  // One request to /a plus six to /b. The script holds a single reply for /b, and the backend
  // repeats it for all six.
  EXPECT_EQ(backend.records().size(), 7u);
}

TEST_F(ClientTest, PerformFromACompletionCallbackDoesNotDeadlock) {
  FakeBackend backend(R"({"/a": [{"status": 200, "body": "A"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  std::promise<std::string> nested;
  Request r;
  r.url = backend.origin() + "/a";
  // The callback blocks on a second request to the same client. If perform() needed the thread
  // that is running this callback, neither would ever finish, and the test would hang instead of
  // failing.
  client_->performAsync(r, [&](Response first) {
    Response second = client_->perform(r);
    nested.set_value(first.body + second.body);
  });
  // Also keeps r and nested alive while the callback uses them. One "A" comes from each request.
  EXPECT_EQ(nested.get_future().get(), "AA");
}

TEST_F(ClientTest, DestroyingTheClientCompletesPendingRequests) {
  FakeBackend backend(R"({"/hold": [{"hold": true}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  std::promise<Response> done;
  {
    // Leaving this scope destroys the client while /hold is still unanswered. The promise lives
    // outside, so the callback can still reach it during the destruction.
    auto client = makeCurlClient();
    Request r;
    r.url = backend.origin() + "/hold";
    client->performAsync(r, [&](Response resp) { done.set_value(std::move(resp)); });
  }
  // Returns only if the callback was called; a client that dropped its pending request would leave
  // the test waiting here or throw a broken promise.
  Response r = done.get_future().get();
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
}

// Completions of one request, seen from the test's thread.
class Completions {
 public:
  // The returned function holds a pointer to this object, so the object must outlive the request
  // it is passed to. It appends instead of overwriting, so a second completion would be noticed.
  std::function<void(Response)> sink() {
    return [this](Response r) {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(r));
    };
  }
  // Returns a copy, so the caller can look at it without the lock while the client's thread may
  // still add to the original.
  std::vector<Response> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Response> seen_;
};

TEST_F(ClientTest, CancelEndsOnlyItsOwnRequestAtOnce) {
  FakeBackend backend(R"({"/hold": [{"hold": true}], "/a": [{"status": 200, "body": "A"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  // Both held requests would wait out their time-out: only a cancel ends one sooner.
  Request held;
  held.url = backend.origin() + "/hold";
  held.timeout = std::chrono::hours(1);
  // Each copy gets its own Cancellation after copying. Set on held beforehand, the shared pointer
  // would be copied too and one cancel would end both requests.
  Request first = held;
  first.cancellation = std::make_shared<Cancellation>();
  Request second = held;
  second.cancellation = std::make_shared<Cancellation>();
  Completions firstDone, secondDone;
  client_->performAsync(first, firstDone.sink());
  client_->performAsync(second, secondDone.sink());
  // Cancelled once the server holds both, so the cancel ends a request under way.
  ASSERT_TRUE(halvane::test::waitFor([&] { return backend.records().size() == 2; }));

  first.cancellation->cancel();
  ASSERT_TRUE(halvane::test::waitFor([&] { return !firstDone.seen().empty(); }));
  const Response cancelled = firstDone.seen().front();
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.status, 0);
  EXPECT_EQ(cancelled.error, "cancelled");

  // The other held request goes on, and the client still serves new ones meanwhile.
  Request plain;
  // Shows that the cancel left the client's connection handling usable while the second request is
  // still held.
  plain.url = backend.origin() + "/a";
  const Response answered = client_->perform(plain);
  EXPECT_TRUE(answered.ok) << answered.error;
  EXPECT_EQ(answered.body, "A");
  EXPECT_TRUE(secondDone.seen().empty());
  EXPECT_FALSE(second.cancellation->cancelled());

  second.cancellation->cancel();
  ASSERT_TRUE(halvane::test::waitFor([&] { return !secondDone.seen().empty(); }));
  EXPECT_EQ(secondDone.seen().front().error, "cancelled");
  // Counted again at the very end, so a late second completion of either request would show.
  EXPECT_EQ(firstDone.seen().size(), 1u);
  EXPECT_EQ(secondDone.seen().size(), 1u);
}

TEST_F(ClientTest, CancelBeforeTheRequestStartsSendsNothing) {
  FakeBackend backend(R"({"/a": [{"status": 200, "body": "A"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  Request r;
  r.url = backend.origin() + "/a";
  r.cancellation = std::make_shared<Cancellation>();
  // The token is cancelled before the client has seen the request, so the client has to look at
  // its state at the start and can't rely on being notified.
  r.cancellation->cancel();
  const Response cancelled = client_->perform(r);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.error, "cancelled");
  // A request sent after it reaches the server first and alone.
  Request plain;
  plain.url = backend.origin() + "/a";
  EXPECT_TRUE(client_->perform(plain).ok);
  // Two requests were made but only one record exists, so the cancelled one never arrived.
  ASSERT_EQ(backend.records().size(), 1u);
}

TEST_F(ClientTest, CancelAfterCompletionChangesNothing) {
  FakeBackend backend(R"({"/a": [{"status": 200, "body": "A"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  Request r;
  r.url = backend.origin() + "/a";
  r.cancellation = std::make_shared<Cancellation>();
  Completions done;
  client_->performAsync(r, done.sink());
  // Waits for the completion first, so the cancel below is certain to come too late.
  ASSERT_TRUE(halvane::test::waitFor([&] { return !done.seen().empty(); }));
  r.cancellation->cancel();
  // A later request runs through the worker, so a second completion of the first, had the
  // cancel caused one, would have been delivered before this returns.
  Request plain;
  plain.url = backend.origin() + "/a";
  EXPECT_TRUE(client_->perform(plain).ok);
  ASSERT_EQ(done.seen().size(), 1u);
  EXPECT_TRUE(done.seen().front().ok);
  EXPECT_EQ(done.seen().front().body, "A");
}

// Letters, digits and "-._~" stay as they are; every other byte becomes % and two upper-case hex
// digits. The work is done on bytes, not characters: é is C3 A9 in UTF-8 and gives %C3%A9. A space
// becomes %20, not a plus sign. The last row passes its length explicitly, since the string would
// otherwise end at its leading NUL.
TEST(PercentEncodeTest, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b&c=d", "a%20b%26c%3Dd"},
      {"/?#[]@!$'()*+,;:%", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2B%2C%3B%3A%25"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentEncode(c.in), c.out) << c.in;
    // Each row is also decoded again, so encoding must lose nothing, NUL and non-UTF-8 bytes
    // included.
    std::string back;
    ASSERT_TRUE(percentDecode(c.out, back)) << c.out;
    EXPECT_EQ(back, c.in);
  }
}

// Hex digits are accepted in either case, and a plus sign stays a plus sign instead of becoming a
// space. A % without two hex digits after it fails the whole string, as in "abc%" or "%4".
TEST(PercentDecodeTest, Table) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"a%2fb", true, "a/b"}, {"a+b", true, "a+b"}, {"%41%42", true, "AB"},
      {"%", false, ""},       {"%4", false, ""},    {"a%zz", false, ""},
      {"abc%", false, ""},    {"%g1", false, ""},   {"plain", true, "plain"},
  };
  for (const auto& c : cases) {
    // A marker value, to show that a failed decode leaves the caller's string untouched, even when
    // valid text came before the bad escape.
    std::string out = "unchanged";
    EXPECT_EQ(percentDecode(c.in, out), c.ok) << c.in;
    EXPECT_EQ(out, c.ok ? c.out : std::string("unchanged")) << c.in;
  }
}

// Everything after the first question mark is replaced, so a second one, as in "?a=1?b=2", is
// hidden too. An empty query still gets the marker, and a URL without a question mark comes back
// unchanged.
TEST(RedactQueryTest, Table) {
  EXPECT_EQ(redactQuery("https://h.example/p/q?token=abc&x=1"), "https://h.example/p/q?<redacted>");
  EXPECT_EQ(redactQuery("https://h.example/p?"), "https://h.example/p?<redacted>");
  EXPECT_EQ(redactQuery("https://h.example/p"), "https://h.example/p");
  EXPECT_EQ(redactQuery("https://h.example/p?a=1?b=2"), "https://h.example/p?<redacted>");
}

}  // namespace
}  // namespace platform::http
