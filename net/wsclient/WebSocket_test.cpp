// The broker's WebSocket client against a real TLS WebSocket server (python3-websockets)
// and a scripted raw TLS server, all on loopback.
#include "net/wsclient/WebSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "net/NetTestPeers.h"
#include "platform/dispatch/Clock.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Settings.h"
#include "tests/support/TestSupport.h"

namespace easywsclient {
namespace {

using namespace net::testing;
using halvane::test::ScopedEnv;
using platform::notify::InProcessDistributedCenter;

// The text repeats every 251 bytes, a length that does not divide block sizes such as 1024 or
// 65536. A block of such a size lost or moved on the way therefore changes the comparison.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>(i % 251);
  return s;
}

// Gives each test its own notification centre and message list, along with helpers that play the
// owner's thread: poll, dispatch, and look again. A test collects what arrives in messages_ and
// then reads the server's record to see what the other side got.
class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testCa().ok);
    // Kept by the fixture as well as installed as the shared centre, so a test can read back what
    // the client posted.
    center_ = std::make_shared<InProcessDistributedCenter>();
    platform::notify::DistributedCenter::setShared(center_);
  }
  void TearDown() override { platform::notify::DistributedCenter::setShared(nullptr); }

  // Polls and dispatches until done() holds (or the peer takes unreasonably long).
  bool pumpUntil(WebSocket& ws, const std::function<bool()>& done) {
    // Long enough for a slow machine, yet a peer that hangs fails the test instead of blocking it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // Polling a closed connection would just sleep. Dispatch runs regardless, to collect
      // messages that arrived together with the end of the connection.
      if (ws.getReadyState() != WebSocket::CLOSED)
        ws.poll(20);
      ws.dispatch([this](const std::string& message) { messages_.push_back(message); });
    }
    // Asked once more, so a condition met in the last round counts even if the deadline has
    // passed.
    return done();
  }
  bool pumpUntilClosed(WebSocket& ws) {
    return pumpUntil(ws, [&] { return ws.getReadyState() == WebSocket::CLOSED; });
  }
  bool pumpUntilMessages(WebSocket& ws, std::size_t count) {
    return pumpUntil(ws, [&] { return messages_.size() >= count; });
  }

  // The host must be "localhost": the wrong-host case below shows that the certificate is compared
  // with this name.
  std::string url(const PeerProcess& peer, const std::string& path) {
    return "wss://localhost:" + std::to_string(peer.port()) + path;
  }

  // As a member it is set before SetUp() runs and lasts through TearDown(), so it covers all
  // connects of a test.
  ScopedEnv caFile_{"HALVANE_CA_FILE", testCa().caFile};
  std::shared_ptr<InProcessDistributedCenter> center_;
  std::vector<std::string> messages_;
};

TEST_F(WebSocketTest, EchoThenCloseFromTheClient) {
  auto server = startWsServer();
  ASSERT_GT(server->port(), 0) << server->error();
  // The query carries a recognisable token, so its absence from the log can be checked below.
  const std::string address = url(*server, "/echo?username=viewer&token=s3cret-token");
  ::testing::internal::CaptureStderr();
  auto ws = WebSocket::from_url(address);
  // Fetched before the first assertion on the result, so an early return cannot leave the capture
  // running.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ws) << log;
  EXPECT_EQ(ws->getReadyState(), WebSocket::OPEN);
  // Pins the numeric value as well as the name; the closed state gets the same check below.
  EXPECT_EQ(static_cast<int>(WebSocket::OPEN), 3);
  EXPECT_NE(log.find("Connected to: wss://localhost:" + std::to_string(server->port()) +
                     "/echo?<redacted>\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("s3cret-token"), std::string::npos) << log;

  // More than 65535 bytes, so the outgoing frame needs the 64-bit length form, and far more than
  // one read step on the way back.
  const std::string big = std::string(70000, 'b');
  ws->send("hello");
  ws->send(big);
  ASSERT_TRUE(pumpUntilMessages(*ws, 2));
  EXPECT_EQ(messages_[0], "hello");
  // Compared inside EXPECT_TRUE so that a failure does not print 70000 characters.
  EXPECT_TRUE(messages_[1] == big);

  ws->close();
  // close() changes the state at once, though its frame is still queued and needs a poll() to
  // leave.
  EXPECT_EQ(ws->getReadyState(), WebSocket::CLOSING);
  ws->send("after close");  // dropped: the connection is closing
  ASSERT_TRUE(pumpUntilClosed(*ws));
  EXPECT_EQ(static_cast<int>(ws->getReadyState()), 1);

  auto record = waitForRecord(*server);
  ASSERT_TRUE(record);
  // Redaction concerns the log alone: the server has to receive the full query.
  EXPECT_EQ((*record)["path"], "/echo?username=viewer&token=s3cret-token");
  EXPECT_EQ((*record)["authorization"], platform::Settings::brokerAuthorization());
  EXPECT_EQ((*record)["host"], "localhost:" + std::to_string(server->port()));
  EXPECT_TRUE((*record)["origin"].is_null());
  // The list ends with the big message, which shows that the one sent after close() did not reach
  // the server.
  EXPECT_EQ((*record)["received"], nlohmann::json::array({"hello", big}));
  EXPECT_EQ((*record)["close_code"], 1005);  // our close frame carries no status
}

TEST_F(WebSocketTest, OriginLineWhenGiven) {
  auto server = startWsServer();
  ASSERT_GT(server->port(), 0) << server->error();
  auto ws = WebSocket::from_url(url(*server, "/echo"), "https://origin.example");
  ASSERT_TRUE(ws);
  // The connection is brought to its end before the server's record is read.
  ws->close();
  ASSERT_TRUE(pumpUntilClosed(*ws));
  auto record = waitForRecord(*server);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["origin"], "https://origin.example");
}

TEST_F(WebSocketTest, PongCarriesThePingsPayload) {
  auto server = startWsServer();
  ASSERT_GT(server->port(), 0) << server->error();
  auto ws = WebSocket::from_url(url(*server, "/ping"));
  ASSERT_TRUE(ws);
  // The server reports its own finding as a text message. That takes a full round: dispatch()
  // queues the pong, the next poll() sends it, and the verdict comes back.
  ASSERT_TRUE(pumpUntilMessages(*ws, 1));
  EXPECT_EQ(messages_[0], "pong ok");
}

TEST_F(WebSocketTest, FragmentedMessageWithAPingInside) {
  auto server = startWsServer();
  ASSERT_GT(server->port(), 0) << server->error();
  auto ws = WebSocket::from_url(url(*server, "/fragmented"));
  ASSERT_TRUE(ws);
  ASSERT_TRUE(pumpUntilMessages(*ws, 2));
  // The parts arrive as one message, and the ping between them neither splits it nor loses a part.
  EXPECT_EQ(messages_[0], "alphabetagamma");
  EXPECT_EQ(messages_[1], "fragmented pong ok");
}

TEST_F(WebSocketTest, CloseFromTheServerIsAnswered) {
  auto server = startWsServer();
  ASSERT_GT(server->port(), 0) << server->error();
  auto ws = WebSocket::from_url(url(*server, "/close"));
  ASSERT_TRUE(ws);
  // Takes two rounds of the pump: dispatch() sees the server's close frame and queues the answer,
  // then the next poll() writes it and closes the socket.
  ASSERT_TRUE(pumpUntilClosed(*ws));
  EXPECT_TRUE(messages_.empty());
  ws->send("after close");  // nothing happens on a closed connection
  ws->close();
  EXPECT_EQ(ws->getReadyState(), WebSocket::CLOSED);
  auto record = waitForRecord(*server);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["close_code"], 1005);
}

TEST_F(WebSocketTest, MessagesUpToTheCapArriveIntact) {
  auto server = startWsServer();
  ASSERT_GT(server->port(), 0) << server->error();
  struct Case {
    const char* path;
    std::size_t cap;
    std::size_t size;
  };
  // 70000 bytes arrive in the 64-bit length form; 65536 in three fragments, at the cap.
  for (const Case& c : {Case{"/send?size=70000", WebSocket::kDefaultMaxMessageSize, 70000},
                        Case{"/send?size=65536&fragments=3", 65536, 65536}}) {
    SCOPED_TRACE(c.path);
    // The list belongs to the fixture, so what the previous case received has to go first.
    messages_.clear();
    auto ws = WebSocket::from_url(url(*server, c.path), "", c.cap);
    ASSERT_TRUE(ws);
    ASSERT_TRUE(pumpUntilMessages(*ws, 1));
    EXPECT_TRUE(messages_[0] == pattern(c.size));
  }
}

TEST_F(WebSocketTest, OversizeMessageClosesWithTooBig) {
  auto server = startWsServer();
  ASSERT_GT(server->port(), 0) << server->error();
  // The same 70000 bytes come once in a single frame and once in four fragments, so the cap of
  // 65536 must hold for the sum of the parts and not just for one frame.
  for (const char* path : {"/send?size=70000", "/send?size=70000&fragments=4"}) {
    SCOPED_TRACE(path);
    messages_.clear();
    auto ws = WebSocket::from_url(url(*server, path), "", 65536);
    ASSERT_TRUE(ws);
    ASSERT_TRUE(pumpUntilClosed(*ws));
    EXPECT_TRUE(messages_.empty());  // nothing cut short is handed on
    // One server handles both cases, so the record is picked by its path; the first case's record
    // would otherwise do for the second.
    auto record =
        waitForRecord(*server, [&](const nlohmann::json& r) { return r["path"] == path; });
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["close_code"], 1009);
  }
}

TEST_F(WebSocketTest, SendFromAnotherThreadWhilePolling) {
  auto server = startWsServer();
  ASSERT_GT(server->port(), 0) << server->error();
  auto ws = WebSocket::from_url(url(*server, "/echo"));
  ASSERT_TRUE(ws);
  // Queues from a second thread while this one polls, so appends to the send buffer run against
  // the loop that writes and erases it.
  std::thread sender([&] {
    for (int i = 0; i < 100; ++i)
      ws->send("m" + std::to_string(i));
  });
  // The result is kept and asserted after the join: a failed assertion returns from the test, and
  // destroying a thread that is still joinable ends the process.
  bool all = pumpUntilMessages(*ws, 100);
  sender.join();
  ASSERT_TRUE(all);
  // A single sender's messages must keep their order, since frames are appended and written first
  // in, first out.
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(messages_[i], "m" + std::to_string(i));
}

TEST_F(WebSocketTest, FramesRightBehindTheAnswerAreKept) {
  auto server = startRawServer("early-frame");
  ASSERT_GT(server->port(), 0) << server->error();
  auto ws = WebSocket::from_url(url(*server, "/x"));
  ASSERT_TRUE(ws);
  // Dispatches without a poll() before it, so the message can come just from the bytes that
  // from_url() read along with the answer.
  ws->dispatch([this](const std::string& m) { messages_.push_back(m); });
  EXPECT_EQ(messages_, std::vector<std::string>{"early"});
}

// A frame of a reserved opcode is a protocol error: nothing is handed on, and the close
// frame we send says 1002.
TEST_F(WebSocketTest, ReservedOpcodeClosesWithProtocolError) {
  auto server = startRawServer("reserved-opcode");
  ASSERT_GT(server->port(), 0) << server->error();
  auto ws = WebSocket::from_url(url(*server, "/x"));
  ASSERT_TRUE(ws);
  ::testing::internal::CaptureStderr();
  // The pump must go on after the error: dispatch() queues the close frame, and a further poll()
  // is needed to write it and close the socket.
  ASSERT_TRUE(pumpUntilClosed(*ws));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ERROR: Got unexpected WebSocket message.\n"), std::string::npos) << log;
  EXPECT_TRUE(messages_.empty());
  ws.reset();
  auto record = waitForRecord(*server);
  ASSERT_TRUE(record);
  const std::string hex = (*record)["tail_hex"];
  ASSERT_EQ(hex.size(), 16u) << hex;  // 0x88, 0x82, a 4-byte key, 2 masked status bytes
  // Two hex digits make a byte, so byte(1) reads the digits at positions 2 and 3.
  auto byte = [&](int i) { return std::stoi(hex.substr(2 * i, 2), nullptr, 16); };
  EXPECT_EQ(byte(0), 0x88);
  EXPECT_EQ(byte(1), 0x82);
  // Bytes 2 to 5 are the mask key and 6 and 7 the masked status. XOR with the first two key bytes
  // restores 0x03 and 0xEA, and 0x03EA is 1002.
  EXPECT_EQ(((byte(6) ^ byte(2)) << 8) | (byte(7) ^ byte(3)), 1002);
}

TEST_F(WebSocketTest, BadOpeningAnswersAreRefused) {
  struct Case {
    const char* mode;
    std::string stderrText;  // empty: the connect ends silently
  };
  // Each mode leads to a different exit of the answer loop, except that a wrong HTTP version and a
  // 403 share the message about the status.
  const Case cases[] = {
      {"bad-accept", "ERROR: Got bad Sec-WebSocket-Accept connecting to: "},
      {"http10", "ERROR: Got bad status connecting to "},
      {"status403", "ERROR: Got bad status connecting to "},
      {"long-status", "ERROR: Got invalid status line connecting to: "},
      {"many-headers", "ERROR: Got invalid header lines connecting to: "},
      {"eof", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto server = startRawServer(c.mode);
    ASSERT_GT(server->port(), 0) << server->error();
    ::testing::internal::CaptureStderr();
    auto ws = WebSocket::from_url(url(*server, "/x?token=s3cret"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ws);
    // An empty expectation is tested on its own, because searching for an empty text would succeed
    // on any log.
    if (c.stderrText.empty()) {
      EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    } else {
      // Looks for the message and the redacted URL as one piece, which also checks that the
      // address follows directly.
      EXPECT_NE(log.find(c.stderrText + url(*server, "/x?<redacted>")), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("Connected to"), std::string::npos) << log;
    auto record = waitForRecord(*server);
    ASSERT_TRUE(record);
    // The token does go to the server; it is the log that must not show it.
    EXPECT_EQ((*record)["first_line"], "GET /x?token=s3cret HTTP/1.1");
  }
}

// A refused server never sees the opening handshake (and its authorisation line); a
// certificate that verifies but does not fit is announced to the whole system.
TEST_F(WebSocketTest, RefusedCertificatesAndTheirReports) {
  struct Case {
    const char* name;
    Cert cert;
    bool tls1Only;
    std::string notification;  // empty: nothing is announced
  };
  // The self-signed case fails while the chain is checked, before host or expiry are judged, so
  // nothing is announced. The last case uses a good certificate, which leaves the protocol version
  // as the reason for the refusal.
  const Case cases[] = {
      {"self-signed", Cert::SelfSigned, false, ""},
      {"wrong host", Cert::WrongHost, false,
       "ERROR: Host(localhost) and CN(wrong-host.invalid) do not match. Cert is rejected"},
      {"expired", Cert::Expired, false, "ERROR: Cert has expired."},
      {"TLS 1.0 only", Cert::Trusted, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Notifications of the previous case would otherwise count towards this one.
    center_->clear();
    auto server = startRawServer("record", c.cert, c.tls1Only);
    ASSERT_GT(server->port(), 0) << server->error();
    EXPECT_FALSE(WebSocket::from_url(url(*server, "/x")));
    auto posted = center_->posted();
    if (c.notification.empty()) {
      EXPECT_TRUE(posted.empty());
    } else {
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0].name, "SSL_INAVALID");
      EXPECT_EQ(posted[0].object, "");
      const std::string* error = posted[0].userInfo.get("Error").asString();
      // The pointer is null when the entry is missing or not a string, and the next line reads
      // through it.
      ASSERT_TRUE(error);
      EXPECT_EQ(*error, c.notification);
    }
    auto record = waitForRecord(*server);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["tls"], "error");
    // No application bytes arrived, so the request with its authorisation line was not sent.
    EXPECT_EQ((*record)["bytes"], 0);
  }
}

TEST_F(WebSocketTest, UrlsThatAreNotConnected) {
  struct Case {
    std::string url;
    std::string origin;
    std::string stderrText;
  };
  // The two lengths lie on either side of the limit. 16 + 1008 = 1024 characters is the first size
  // refused; 7 + 1016 = 1023 gets past that check and fails in the parser instead.
  const std::string longUrl = "wss://localhost/" + std::string(1008, 'p');  // 1024 characters
  const std::string parseFailure = "http://" + std::string(1016, 'h');      // 1023 characters
  // The "ws" cases are refused before any connect, and the second shows the default port 80 in the
  // message. The last case is a "wss" URL and gets as far as a real connection attempt.
  const Case cases[] = {
      {"ws://localhost:1/x", "", "Unable to connect to localhost:1\n"},
      {"ws://localhost/x", "", "Unable to connect to localhost:80\n"},
      {"http://h/x?token=s3cret", "",
       "ERROR: Could not parse WebSocket url: http://h/x?<redacted>\n"},
      {parseFailure, "", "ERROR: Could not parse WebSocket url: "},
      {longUrl, "", "ERROR: url size limit exceeded: "},
      {"wss://localhost/x", std::string(200, 'o'), "ERROR: origin size limit exceeded: "},
      {"wss://127.0.0.1:1/x", "", "Unable to connect to 127.0.0.1:1\n"},
  };
  for (const auto& c : cases) {
    // Shortens the trace, as two of the URLs have more than a thousand characters.
    SCOPED_TRACE(c.url.substr(0, 40));
    ::testing::internal::CaptureStderr();
    auto ws = WebSocket::from_url(c.url, c.origin);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ws);
    EXPECT_NE(log.find(c.stderrText), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  }
}

TEST_F(WebSocketTest, PollOnAClosedConnectionOnlySleeps) {
  auto server = startWsServer();
  ASSERT_GT(server->port(), 0) << server->error();
  auto ws = WebSocket::from_url(url(*server, "/close"));
  ASSERT_TRUE(ws);
  ASSERT_TRUE(pumpUntilClosed(*ws));

  // Installed once the connection is closed, so that just the sleep under test runs on virtual
  // time.
  auto clock = std::make_shared<platform::dispatch::VirtualClock>();
  platform::dispatch::Clock::setShared(clock);
  // poll() blocks in the virtual sleep, so it needs a thread of its own while this one moves the
  // clock.
  std::thread poller([&] { ws->poll(5000); });
  // Waits until the poller is really asleep; time advanced before that would not count towards its
  // sleep.
  ASSERT_TRUE(clock->waitForSleepers(1, 60000));
  // 4999 of the 5000 milliseconds must leave the sleeper in place, and the last one releases it.
  // This shows that the whole timeout is slept.
  clock->advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(clock->sleepers(), 1);
  clock->advance(std::chrono::milliseconds(1));
  poller.join();
  // Restored after the join, when the poller no longer uses the virtual clock.
  platform::dispatch::Clock::setShared(nullptr);
  EXPECT_EQ(ws->getReadyState(), WebSocket::CLOSED);
}

}  // namespace
}  // namespace easywsclient
