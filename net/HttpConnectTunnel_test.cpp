// The CONNECT tunnel through a real HTTP proxy (tinyproxy) to a real TLS server.
#include "net/HttpConnectTunnel.h"

#include <gtest/gtest.h>

#include <string>

#include "net/NetTestPeers.h"
#include "net/TlsSocket.h"
#include "net/WebSocketHandshake.h"
#include "tests/support/TestSupport.h"

namespace net {
namespace {

using namespace net::testing;
using halvane::test::ScopedEnv;

constexpr Millis kWait{60000};

std::unique_ptr<PeerProcess> startProxy(const std::string& basicAuth = {}) {
  std::vector<std::string> argv{halvane::test::kPython, peerScript("http_proxy.py")};
  if (!basicAuth.empty())
    argv.insert(argv.end(), {"--basic-auth", basicAuth});
  return std::make_unique<PeerProcess>(argv);
}

class HttpConnectTunnelTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use server_ without
  // checking it.
  void SetUp() override {
    ASSERT_TRUE(testCa().ok);
    server_ = startRawServer("echo");
    ASSERT_GT(server_->port(), 0) << server_->error();
  }

  // Tunnels to the echo server through the proxy at proxyPort.
  TunnelResult tunnel(int proxyPort, const std::string& credential, Socket& socket, int* status) {
    // EXPECT is used because the ASSERT macros need a function returning void. The socket goes
    // back to the caller through the reference, so the tunnel outlives this call and can carry
    // TLS.
    ConnectResult tcp = tcpConnect("127.0.0.1", proxyPort, kWait);
    EXPECT_TRUE(tcp.socket.valid());
    socket = std::move(tcp.socket);
    return openHttpConnectTunnel(socket, "localhost", server_->port(), credential, kWait, status);
  }

  // Initialised while the fixture is constructed, so before SetUp starts the server, and held
  // until the fixture is destroyed.
  ScopedEnv caFile_{"HALVANE_CA_FILE", testCa().caFile};
  std::unique_ptr<PeerProcess> server_;
};

// The handshake names localhost, as the CONNECT request did, because the TLS peer is the echo
// server at the far end and not the proxy. A failed ASSERT returns from this helper only.
void expectTlsEchoThrough(Socket socket) {
  TlsError error;
  auto tls = TlsSocket::handshake(std::move(socket), "localhost", TlsOptions{}, &error);
  ASSERT_TRUE(tls) << error.detail;
  const std::string hello = "through the tunnel";
  ASSERT_TRUE(tls->writeAll(hello.data(), hello.size(), kWait));
  std::string back;
  char buf[64];
  // One read may bring only part of the 18 bytes, so the pieces are gathered. The status check
  // ends the loop if the connection closes early.
  while (back.size() < hello.size()) {
    TlsSocket::Io r = tls->read(buf, sizeof buf, kWait);
    ASSERT_EQ(r.status, TlsSocket::Status::Ok);
    back.append(buf, r.bytes);
  }
  EXPECT_EQ(back, hello);
}

TEST_F(HttpConnectTunnelTest, TlsRunsThroughTheTunnel) {
  auto proxy = startProxy();
  ASSERT_GT(proxy->port(), 0) << proxy->error();
  Socket socket;
  int status = 0;
  ASSERT_EQ(tunnel(proxy->port(), "", socket, &status), TunnelResult::Ok);
  EXPECT_EQ(status, 200);
  expectTlsEchoThrough(std::move(socket));
}

TEST_F(HttpConnectTunnelTest, BasicCredentials) {
  auto proxy = startProxy("viewer:s3cret");
  ASSERT_GT(proxy->port(), 0) << proxy->error();
  struct Case {
    std::string credential;
    TunnelResult result;
    int status;
  };
  // tinyproxy answers 407 without credentials and 401 for wrong ones.
  for (const Case& c : {Case{"", TunnelResult::Refused, 407},
                        Case{base64Encode("viewer:wrong"), TunnelResult::Refused, 401},
                        Case{base64Encode("viewer:s3cret"), TunnelResult::Ok, 200}}) {
    SCOPED_TRACE(c.credential);
    Socket socket;
    // 0 differs from all the expected codes, so a status left unwritten fails the check below.
    int status = 0;
    EXPECT_EQ(tunnel(proxy->port(), c.credential, socket, &status), c.result);
    EXPECT_EQ(status, c.status);
    if (c.result == TunnelResult::Ok)
      expectTlsEchoThrough(std::move(socket));
  }
}

TEST_F(HttpConnectTunnelTest, AnswerWithoutLineEndIsRefused) {
  // The CONNECT exchange is plain text, so the peer that plays the proxy runs without TLS.
  auto proxy = startRawServer("proxy-long-status", Cert::Trusted, false, /*noTls=*/true);
  ASSERT_GT(proxy->port(), 0) << proxy->error();
  Socket socket;
  EXPECT_EQ(tunnel(proxy->port(), "", socket, nullptr), TunnelResult::InvalidStatusLine);
  // The peer writes its record when the connection ends, so the close has to come before the wait.
  socket.close();
  auto record = waitForRecord(*proxy);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["first_line"],
            "CONNECT localhost:" + std::to_string(server_->port()) + " HTTP/1.1");
}

TEST_F(HttpConnectTunnelTest, LineBreaksAreNeverSent) {
  auto proxy = startRawServer("record", Cert::Trusted, false, /*noTls=*/true);
  ASSERT_GT(proxy->port(), 0) << proxy->error();
  ConnectResult tcp = tcpConnect("127.0.0.1", proxy->port(), kWait);
  ASSERT_TRUE(tcp.socket.valid());
  // Both refusals use the same open connection, so a single byte sent by either call would show in
  // the record's count.
  EXPECT_EQ(openHttpConnectTunnel(tcp.socket, "h\r\nX-Evil: 1", 443, "", kWait),
            TunnelResult::InvalidRequest);
  EXPECT_EQ(openHttpConnectTunnel(tcp.socket, "h", 443, "abc\r\n", kWait),
            TunnelResult::InvalidRequest);
  tcp.socket.close();
  auto record = waitForRecord(*proxy);
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["bytes"], 0);
}

}  // namespace
}  // namespace net
