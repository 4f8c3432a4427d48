#include "session/engine/transport/WebSocketInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "net/WebSocketFrame.h"
#include "platform/system/ProxySettings.h"
#include "session/engine/transport/HLVLinkWriter.h"
#include "session/engine/transport/HLVRelaySettings.h"
#include "session/engine/transport/HLVWSocketReader.h"
#include "session/engine/transport/TransportTestSupport.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {
namespace {

using nlohmann::json;
using testing::PeerProcess;
using testing::RelayPeer;
using testing::TransportEnv;

std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string patternHex(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<std::uint8_t>(i % 251);
  return hex(bytes.data(), n);
}

class WebSocketInterfaceTest : public ::testing::Test {
 protected:
  // Connects a fresh interface to `path` of the peer; the query carries a token.
  std::shared_ptr<WebSocketInterface> connect(const RelayPeer& peer, const std::string& path) {
    auto itf = std::make_shared<WebSocketInterface>();
    itf->startWSSConnection(peer.url(path + "?username=u&token=SECRET-TOKEN&auth=true"));
    return itf;
  }

  TransportEnv env_;
};

TEST_F(WebSocketInterfaceTest, TypedWriteSendsTwoBinaryMessages) {
  RelayPeer peer(json{{"/record", json::object()}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  auto itf = connect(peer, "/record");
  ASSERT_EQ(itf->socketStatus(), WebSocketInterface::kStatusConnected);
  HLVWSocketReader reader(itf);
  EXPECT_EQ(reader.socketFD(), 0);
  const std::uint8_t pointer[6] = {5, 1, 0x01, 0x02, 0x03, 0x04};
  const std::uint8_t before[6] = {5, 1, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(reader.writeExact(pointer, &pointer[0], 6, true), 6);
  EXPECT_EQ(std::memcmp(pointer, before, 6), 0);  // masking left the caller's bytes alone
  reader.closeSocket();                           // leaves the relay link open...
  EXPECT_TRUE(itf->isWebSocketAlive());
  const std::uint8_t more[2] = {7, 7};
  EXPECT_EQ(reader.writeExact(more, 2, false), 2);  // ...so writes still go through
  itf->closeSecureSocket();

  auto record = peer.waitFor("connection");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["received"], (json::array({{{"type", "binary"}, {"hex", "05"}},
                                                 {{"type", "binary"}, {"hex", "050101020304"}},
                                                 {{"type", "binary"}, {"hex", "0707"}}})));
  // The handshake carried the relay authorisation and the query unchanged.
  EXPECT_EQ((*record)["authorization"], HLVRelaySettings::relayAuthorization());
  EXPECT_NE((*record)["path"].get<std::string>().find("token=SECRET-TOKEN"), std::string::npos);
  // No log line holds the token.
  EXPECT_EQ(testing::viewerLogText().find("SECRET-TOKEN"), std::string::npos);
  EXPECT_EQ(testing::hostLogText().find("SECRET-TOKEN"), std::string::npos);
}

// A message that fits the buffer is delivered whole; one byte more ends the link with
// close status 1009, as does anything over the 1.7 MB cap. Nothing is ever cut.
TEST_F(WebSocketInterfaceTest, MessageSizeAgainstTheReadBuffer) {
  struct Case {
    int size;
    std::int32_t buffer;
    std::int32_t expected;
    bool alive;
  };
  const Case cases[] = {
      {4, 4, 4, true},
      {3, 10, 3, true},
      {5, 4, 0, false},
      {22, 4, 0, false},
      {23, 4, 0, false},
      {1700000, 1700000, 1700000, true},
      {1700001, 1700001, 0, false},
  };
  json script = json::object();
  for (const Case& c : cases) {
    script["/send" + std::to_string(c.size) + "_" + std::to_string(c.buffer)] = {
        {"steps", json::array({{{"binary", c.size}}})}};
  }
  RelayPeer peer(script);
  ASSERT_GT(peer.port(), 0) << peer.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " into " + std::to_string(c.buffer));
    const std::string path = "/send" + std::to_string(c.size) + "_" + std::to_string(c.buffer);
    auto itf = connect(peer, path);
    ASSERT_EQ(itf->socketStatus(), WebSocketInterface::kStatusConnected);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(c.buffer) + 1, 0xEE);
    EXPECT_EQ(itf->readExactBinary(buffer.data(), c.buffer), c.expected);
    EXPECT_EQ(itf->isWebSocketAlive(), c.alive);
    if (c.expected > 0) {
      EXPECT_EQ(hex(buffer.data(), static_cast<std::size_t>(c.expected)),
                patternHex(static_cast<std::size_t>(c.expected)));
    } else {
      // Nothing of the refused message reaches the caller.
      EXPECT_EQ(buffer[0], 0);
    }
    EXPECT_EQ(buffer[static_cast<std::size_t>(c.buffer)], 0xEE);  // never past the buffer
    if (!c.alive) {
      const std::uint8_t b = 1;
      EXPECT_LE(itf->writeExactBinary(&b, 1), 0);
    }
    itf->closeSecureSocket();
    const auto record = peer.waitFor("connection", path + "?");
    ASSERT_TRUE(record);
    if (!c.alive) {
      EXPECT_EQ((*record)["close_code"], 1009);
    }
  }
}

// A peer quiet between messages is waited for as long as the idle wait, whatever time-out
// was set; the time-out set bounds only a message already under way. The waits are seen,
// not sat out: the observer ends each read at the wait that decides the case.
TEST_F(WebSocketInterfaceTest, TimeOutAppliesOnceAMessageHasStarted) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    std::optional<int> timeOut;  // setSocketTimeOut, when called
    bool underWay;               // the peer sent the start of a frame and went quiet
    seconds expected;
  };
  const Case cases[] = {
      {"quiet, nothing set", std::nullopt, false, seconds(60)},
      {"quiet, 20 set", 20, false, seconds(60)},
      {"quiet, 12 set", 12, false, seconds(60)},
      {"quiet, 30 set", 30, false, seconds(60)},
      {"under way, nothing set", std::nullopt, true, seconds(60)},
      {"under way, 20 set", 20, true, seconds(20)},
      {"under way, 12 set", 12, true, seconds(20)},
      {"under way, 30 set", 30, true, seconds(60)},
  };
  // A binary frame announcing 10 bytes, of which 3 come.
  RelayPeer peer(
      json{{"/quiet", json::object()}, {"/underway", {{"steps", {{{"raw_hex", "820a010203"}}}}}}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto itf = connect(peer, c.underWay ? "/underway" : "/quiet");
    ASSERT_EQ(itf->socketStatus(), WebSocketInterface::kStatusConnected);
    if (c.timeOut) {
      EXPECT_TRUE(itf->setSocketTimeOut(*c.timeOut));
    }
    std::mutex m;
    std::vector<std::pair<seconds, bool>> waits;
    WebSocket::setReadWaitObserverForTests([&](WebSocket& ws, seconds limit, bool started) {
      std::lock_guard lock(m);
      waits.emplace_back(limit, started);
      if (started == c.underWay)
        ws.closeConnection();
    });
    std::uint8_t buffer[16];
    EXPECT_EQ(itf->readExactBinary(buffer, sizeof buffer), 0);
    WebSocket::setReadWaitObserverForTests(nullptr);
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.back(), std::make_pair(c.expected, c.underWay));
    // Every wait before the message began was the idle one.
    for (std::size_t i = 0; i + 1 < waits.size(); ++i)
      EXPECT_EQ(waits[i], std::make_pair(seconds(60), false));
    itf->closeSecureSocket();
  }
}

TEST_F(WebSocketInterfaceTest, TextReadsAndTheRelayErrorText) {
  const std::string error = R"({"error_code":"401","desc":"denied"})";
  const std::string longError = "error_code" + std::string(90, 'x');  // 100 bytes
  RelayPeer peer(json{
      {"/greet", {{"steps", {{{"text", "Connection established with host"}}}}}},
      {"/error", {{"steps", {{{"text", error}}}}}},
      {"/longerror",
       {{"steps", {{{"text", longError}}, {{"text", "other"}}, {{"binary_hex", "0a0b0c"}}}}}},
      {"/fragments", {{"steps", {{{"fragments_hex", {"0102", "0304", "05"}}}}}}},
  });
  ASSERT_GT(peer.port(), 0) << peer.error();

  std::uint8_t buffer[87] = {};
  auto greet = connect(peer, "/greet");
  EXPECT_EQ(greet->readExactText(buffer, 86), 32);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "Connection established with host");

  // The relay's error report ends a binary read with -1 and is copied when it fits.
  auto err = connect(peer, "/error");
  EXPECT_EQ(err->readExactBinary(buffer, 86), -1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), error);

  // At 100 bytes it is an ordinary text, skipped by a binary read like any other.
  auto longErr = connect(peer, "/longerror");
  EXPECT_EQ(longErr->readExactBinary(buffer, 86), 3);
  EXPECT_EQ(hex(buffer, 3), "0a0b0c");

  // A fragmented message arrives whole.
  auto fragments = connect(peer, "/fragments");
  EXPECT_EQ(fragments->readExactBinary(buffer, 86), 5);
  EXPECT_EQ(hex(buffer, 5), "0102030405");
}

TEST_F(WebSocketInterfaceTest, PingsAreAnsweredWithTheirOwnPayloadInsideReads) {
  RelayPeer peer(json{
      {"/ping", {{"steps", {{{"ping", "010203"}}, {{"report", true}}}}}},
      {"/emptyping", {{"steps", {{{"ping", ""}}, {{"report", true}}}}}},
  });
  ASSERT_GT(peer.port(), 0) << peer.error();
  for (const char* path : {"/ping", "/emptyping"}) {
    SCOPED_TRACE(path);
    auto itf = connect(peer, path);
    std::uint8_t buffer[21] = {};
    EXPECT_EQ(itf->readExactText(buffer, 20), 7);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "pong ok");
  }
}

TEST_F(WebSocketInterfaceTest, CloseFromThePeerEndsTheRead) {
  RelayPeer peer(json{{"/close", {{"steps", {{{"close", 1000}}}}}}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  auto itf = connect(peer, "/close");
  std::uint8_t buffer[8];
  EXPECT_EQ(itf->readExactBinary(buffer, 8), 0);
  EXPECT_FALSE(itf->isWebSocketAlive());
}

TEST_F(WebSocketInterfaceTest, StopWakesABlockedReaderFromAnotherThread) {
  RelayPeer peer(json{{"/record", json::object()}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  auto itf = connect(peer, "/record");
  ASSERT_EQ(itf->socketStatus(), WebSocketInterface::kStatusConnected);
  std::atomic<pid_t> tid{0};
  std::atomic<std::int32_t> result{-5};
  std::thread reader([&] {
    tid = gettid();
    std::uint8_t buffer[8];
    result = itf->readExactBinary(buffer, 8);  // 60-second wait for data
  });
  ASSERT_TRUE(testing::eventually([&] { return tid != 0; }));
  ASSERT_TRUE(testing::waitUntilBlocked(tid));
  itf->stopWSSConnection();
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(itf->isWebSocketAlive());
}

// Several writers share one relay link: every message they write (typed write, or header
// and body under the message lock) reaches the peer as its pair of messages, in order.
TEST_F(WebSocketInterfaceTest, ConcurrentWritersNeverInterleaveMessages) {
  RelayPeer peer(json{{"/record", json::object()}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  auto itf = connect(peer, "/record");
  HLVWSocketReader reader(itf);
  constexpr int kMessages = 60;
  auto typed = [&](std::uint8_t t) {
    std::vector<std::uint8_t> body(5, t);
    for (int i = 0; i < kMessages; ++i)
      reader.writeExact(body.data(), &t, 5, true);
  };
  auto split = [&](std::uint8_t t) {
    std::vector<std::uint8_t> body(5, t);
    for (int i = 0; i < kMessages; ++i) {
      std::lock_guard lock(reader.messageLock());
      reader.writeExact(&t, 1, true);
      reader.writeExact(body.data(), 5, true);
    }
  };
  std::thread a(typed, 0xa1), b(typed, 0xb2), c(split, 0xc3);
  a.join();
  b.join();
  c.join();
  itf->closeSecureSocket();
  auto record = peer.waitFor("connection");
  ASSERT_TRUE(record);
  const json& received = (*record)["received"];
  ASSERT_EQ(received.size(), static_cast<std::size_t>(3 * 2 * kMessages));
  for (std::size_t i = 0; i < received.size(); i += 2) {
    const std::string type = received[i]["hex"];
    ASSERT_EQ(type.size(), 2u) << "at " << i;
    ASSERT_EQ(received[i + 1]["hex"], type + type + type + type + type) << "at " << i;
  }
}

// The relay link's shut-down is real: a read blocked on it returns, and the link is dead.
TEST_F(WebSocketInterfaceTest, ShuttingTheRelayLinkDownWakesItsReader) {
  RelayPeer peer(json{{"/record", json::object()}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  auto itf = connect(peer, "/record");
  ASSERT_EQ(itf->socketStatus(), WebSocketInterface::kStatusConnected);
  HLVWSocketReader reader(itf);
  std::atomic<pid_t> tid{0};
  std::atomic<std::int32_t> result{-5};
  std::thread sessionReader([&] {
    tid = gettid();
    std::uint8_t buffer[8];
    result = reader.readExact(buffer, 8, false);  // the peer sends nothing
  });
  ASSERT_TRUE(testing::eventually([&] { return tid != 0; }));
  ASSERT_TRUE(testing::waitUntilBlocked(tid));
  reader.shutdownLink();
  sessionReader.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(itf->isWebSocketAlive());
  const std::uint8_t more[2] = {7, 7};
  EXPECT_LE(reader.writeExact(more, 2, false), 0);
}

// A relayed host that stops reading while the send queue is stuck in a message: handing a
// message to the link's writer never waits, and once the link has moved nothing for the
// writer's limit on the clock it is shut down, which frees the stuck queue and wakes the
// session's reader.
TEST_F(WebSocketInterfaceTest, AStalledRelayCostsTheLinkOnceTheWriterLimitHasPassed) {
  auto clock = std::make_shared<platform::dispatch::VirtualClock>();
  platform::dispatch::Clock::setShared(clock);
  RelayPeer peer(json{{"/stall", {{"steps", json::array({json{{"stall", true}}})}}}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  auto itf = connect(peer, "/stall");
  ASSERT_EQ(itf->socketStatus(), WebSocketInterface::kStatusConnected);
  ASSERT_TRUE(peer.waitFor("stalled"));
  auto reader = std::make_shared<HLVWSocketReader>(itf);

  // As the send queue holds a message: the lock for the whole of it, one big write after
  // another until one fails (the peer takes a few megabytes, then nothing).
  std::promise<void> holding;
  std::future<int> queue = std::async(std::launch::async, [&] {
    const std::vector<std::uint8_t> chunk(1 << 20, 0xCD);
    std::lock_guard lock(reader->messageLock());
    holding.set_value();
    for (int i = 0; i < 512; ++i) {
      if (reader->writeExact(chunk.data(), static_cast<std::int32_t>(chunk.size()), false) <= 0)
        return i;
    }
    return -1;
  });
  holding.get_future().wait();
  std::future<std::int32_t> sessionRead = std::async(std::launch::async, [&] {
    std::uint8_t buffer[8];
    return reader->readExact(buffer, 8, false);
  });

  HLVLinkWriter writer(reader);
  // These return although nothing can be written: a hang here is the fault.
  EXPECT_TRUE(writer.write(HLVLinkWriter::typed(11, {11, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFB})));
  EXPECT_TRUE(writer.write(HLVLinkWriter::typed(14, {1})));
  // The queue's writes may still be filling the buffers on the way to the peer: while the
  // link moves it stands, and it is given up once it has stood still for the limit. The
  // writer looks once a second, a moment before this test does, so it may see a last move
  // one second later.
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(HLVLinkWriter::kWriteLimit);
  std::uint64_t seen = reader->bytesMoved();
  std::int64_t stillFor = 0;  // whole seconds since this test last saw the link move
  for (int second = 0; second < 3600 && !writer.linkGivenUp(); ++second) {
    ASSERT_LE(stillFor, limit.count()) << "the link was not given up in time";
    clock->advance(std::chrono::seconds(1));
    if (writer.linkGivenUp()) {
      // The writer's look of this second gave the link up; the shut-down it made may move
      // a last partial write, which is no sign of the link working.
      ++stillFor;
      break;
    }
    const std::uint64_t moved = reader->bytesMoved();
    stillFor = moved == seen ? stillFor + 1 : 0;
    seen = moved;
  }
  EXPECT_TRUE(writer.linkGivenUp());
  EXPECT_GE(stillFor, limit.count()) << "the link was given up while it still moved";
  EXPECT_GE(queue.get(), 0) << "the stuck queue is freed by the shut-down";
  EXPECT_EQ(sessionRead.get(), 0) << "the session's reader sees the link lost";
  EXPECT_FALSE(itf->isWebSocketAlive());
  writer.stop();
  platform::dispatch::Clock::setShared(nullptr);
}

TEST_F(WebSocketInterfaceTest, UrlsThatNeverConnect) {
  const std::string tooLong = "wss://localhost:1/" + std::string(490, 'p');
  const std::string longHost = "wss://" + std::string(128, 'h') + ":1/x";
  for (const std::string& url : {std::string("ws://localhost:1/x"), std::string("http://x/"),
                                 tooLong, longHost, std::string()}) {
    SCOPED_TRACE(url.substr(0, 40));
    auto condition = std::make_shared<HLVWaitCondition>();
    WebSocketInterface itf;
    itf.setWaitCondition(condition);
    itf.startWSSConnection(url);
    EXPECT_EQ(itf.socketStatus(), WebSocketInterface::kStatusNoConnection);
    EXPECT_TRUE(condition->isSignalled());  // the waiting thread is always released
    std::uint8_t b[4];
    EXPECT_EQ(itf.readExactBinary(b, 4), 0);
    EXPECT_EQ(itf.writeExactBinary(b, 4), 0);
  }
}

// Nothing of the handshake (the Authorization line, the token) leaves before the server's
// certificate has been verified for the URL's host.
TEST_F(WebSocketInterfaceTest, UnverifiedServerGetsNoRequestByte) {
  const auto& ca = halvane::test::testCa();
  for (const auto& [cert, key] : {std::pair{ca.wrongHostCert, ca.wrongHostKey},
                                  std::pair{ca.selfSignedCert, ca.selfSignedKey}}) {
    PeerProcess server({halvane::test::kPython,
                        halvane::test::sourceDir() + "/tests/peers/ws_raw_tls_server.py", "--mode",
                        "record", "--cert", cert, "--key", key});
    ASSERT_GT(server.port(), 0) << server.error();
    WebSocketInterface itf;
    itf.startWSSConnection("wss://localhost:" + std::to_string(server.port()) +
                           "/proxy/connect?token=SECRET-TOKEN");
    EXPECT_EQ(itf.socketStatus(), WebSocketInterface::kStatusNoConnection);
    ASSERT_TRUE(testing::eventually(
        [&] { return server.output().find("\"event\"") != std::string::npos; }));
    const json record = json::parse(server.output().substr(0, server.output().find('\n')));
    EXPECT_EQ(record["bytes"], 0);
  }
}

class WebSocketProxyTest : public WebSocketInterfaceTest {
 protected:
  void useProxy(int port, bool auth, const std::string& user, const std::string& password) {
    using platform::store::PropertyList;
    PropertyList entry = PropertyList::dict();
    entry.set("PROXY_TYPE", "MANUAL_PROXY");
    entry.set("PROXY_ADDRESS", "127.0.0.1");
    entry.set("PROXY_PORT", PropertyList::integer(port));
    entry.set("PROXY_AUTHENABLE", PropertyList::integer(auth ? 1 : 0));
    entry.set("PROXY_USERNAME", user);
    entry.set("PROXY_PASSWORD", password);
    ASSERT_TRUE(HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setProxySettings(
        PropertyList(PropertyList::Array{entry})));
    proxyEnv_.reset();  // restore before setting again
    proxyEnv_ = std::make_unique<testing::ScopedEnv>("https_proxy",
                                                     "http://127.0.0.1:" + std::to_string(port));
  }
  std::unique_ptr<PeerProcess> startProxy(const std::string& basicAuth) {
    std::vector<std::string> argv{halvane::test::kPython,
                                  halvane::test::sourceDir() + "/tests/peers/http_proxy.py"};
    if (!basicAuth.empty()) {
      argv.push_back("--basic-auth");
      argv.push_back(basicAuth);
    }
    return std::make_unique<PeerProcess>(argv);
  }

  testing::ScopedEnv noProxy_{"no_proxy", ""};
  testing::ScopedEnv noProxyUpper_{"NO_PROXY", ""};
  std::unique_ptr<testing::ScopedEnv> proxyEnv_;
  // Proxy passwords in memory, never in the machine's keyring.
  struct Passwords {
    std::shared_ptr<platform::system::MemoryProxyPasswords> store =
        std::make_shared<platform::system::MemoryProxyPasswords>();
    Passwords() { platform::system::ProxySettings::setPasswordsForTests(store); }
    ~Passwords() { platform::system::ProxySettings::setPasswordsForTests(nullptr); }
  } passwords_;
};

TEST_F(WebSocketProxyTest, ConnectsThroughTheProxyTunnel) {
  RelayPeer peer(json{{"/echo", {{"echo", true}}}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  struct Case {
    const char* proxyAuth;
    bool authEnabled;
    const char* password;
    bool connects;
  };
  const Case cases[] = {
      {"", false, "", true},
      {"alice:s3cret", true, "s3cret", true},
      {"alice:s3cret", true, "wrong", false},
      {"alice:s3cret", false, "s3cret", false},  // credentials off: the proxy refuses
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.proxyAuth) + " / " + c.password);
    auto proxy = startProxy(c.proxyAuth);
    ASSERT_GT(proxy->port(), 0) << proxy->error();
    useProxy(proxy->port(), c.authEnabled, "alice", c.password);
    auto itf = connect(peer, "/echo");
    ASSERT_EQ(itf->socketStatus() == WebSocketInterface::kStatusConnected, c.connects);
    if (c.connects) {
      const std::uint8_t out[3] = {1, 2, 3};
      EXPECT_EQ(itf->writeExactBinary(out, 3), 3);
      std::uint8_t in[3] = {};
      EXPECT_EQ(itf->readExactBinary(in, 3), 3);
      EXPECT_EQ(hex(in, 3), "010203");
    }
    itf->closeSecureSocket();
  }
  const std::string logs = testing::viewerLogText() + testing::hostLogText();
  EXPECT_NE(logs.find("VIEWER connecting with proxy"), std::string::npos);
  EXPECT_NE(logs.find("Proxy Connect(0) : Failed"), std::string::npos);
  EXPECT_EQ(logs.find("s3cret"), std::string::npos);
  EXPECT_EQ(logs.find(WebSocketInterface::encodeStringTo64("alice:s3cret")), std::string::npos);
}

// The main program keeps the proxy password in the secret store, found by the proxy's
// address, port and user; the list then carries none.
TEST_F(WebSocketProxyTest, PasswordComesFromTheSecretStore) {
  RelayPeer peer(json{{"/echo", {{"echo", true}}}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  auto& passwords = passwords_.store;
  auto proxy = startProxy("alice:s3cret");
  ASSERT_GT(proxy->port(), 0) << proxy->error();
  useProxy(proxy->port(), true, "alice", "");
  struct Case {
    const char* storedFor;
    bool connects;
  };
  for (const Case& c : {Case{"bob", false}, Case{"alice", true}}) {
    SCOPED_TRACE(c.storedFor);
    ASSERT_TRUE(passwords->set({"127.0.0.1", std::to_string(proxy->port()), c.storedFor},
                               "s3cret"));
    auto itf = connect(peer, "/echo");
    EXPECT_EQ(itf->socketStatus() == WebSocketInterface::kStatusConnected, c.connects);
    itf->closeSecureSocket();
  }
}

// A proxy port outside 101..65534 means no proxy: the link goes direct.
TEST_F(WebSocketProxyTest, ProxyPortOutOfRangeConnectsDirectly) {
  RelayPeer peer(json{{"/echo", {{"echo", true}}}});
  ASSERT_GT(peer.port(), 0) << peer.error();
  for (int port : {100, 65535}) {
    useProxy(port, false, "", "");
    auto itf = connect(peer, "/echo");
    EXPECT_EQ(itf->socketStatus(), WebSocketInterface::kStatusConnected) << port;
  }
}

TEST_F(WebSocketInterfaceTest, EncodeStringTo64) {
  EXPECT_EQ(WebSocketInterface::encodeStringTo64("alice:s3cret"), "YWxpY2U6czNjcmV0");
  EXPECT_EQ(WebSocketInterface::encodeStringTo64(""), "");
}

}  // namespace
}  // namespace session
