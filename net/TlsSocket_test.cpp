// The TLS client against real TLS servers on loopback (Python's ssl module, OpenSSL).
#include "net/TlsSocket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "net/NetTestPeers.h"
#include "tests/support/TestSupport.h"

namespace net {
namespace {

using namespace net::testing;
using halvane::test::ScopedEnv;

constexpr Millis kTlsWait{60000};

// host is both the address to connect to and the name to verify. A null result with error->kind
// still None means that the TCP connect failed, since handshake() was never called.
std::unique_ptr<TlsSocket> connectTls(int port, const std::string& host, TlsError* error) {
  ConnectResult tcp = tcpConnect(host, port, kTlsWait);
  if (!tcp.socket.valid())
    return nullptr;
  return TlsSocket::handshake(std::move(tcp.socket), host, TlsOptions{}, error);
}

class TlsSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testCa().ok); }
  // Members are built before SetUp() and the test body, so the variable is in place when the first
  // handshake makes trustedRoots() read it.
  ScopedEnv caFile_{"HALVANE_CA_FILE", testCa().caFile};
};

TEST_F(TlsSocketTest, VerifiedConnectionCarriesData) {
  // The two hosts take the two branches of handshake(): SNI and a name check for localhost, an IP
  // check without SNI for 127.0.0.1.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto peer = startRawServer("echo");
    ASSERT_GT(peer->port(), 0) << peer->error();
    TlsError error;
    auto tls = connectTls(peer->port(), host, &error);
    ASSERT_TRUE(tls) << error.detail;
    EXPECT_EQ(error.kind, TlsFailure::None);
    const std::string hello = "hello over TLS";
    ASSERT_TRUE(tls->writeAll(hello.data(), hello.size(), kTlsWait));
    std::string back;
    char buf[64];
    // One read may return less than was sent, so the echo is gathered until all 14 bytes are back.
    while (back.size() < hello.size()) {
      TlsSocket::Io r = tls->read(buf, sizeof buf, kTlsWait);
      ASSERT_EQ(r.status, TlsSocket::Status::Ok);
      back.append(buf, r.bytes);
    }
    EXPECT_EQ(back, hello);
    tls->close();
    tls->close();  // a second close does nothing
    EXPECT_TRUE(tls->isClosed());
    auto record = waitForRecord(*peer);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["tls"], "ok");
    EXPECT_EQ((*record)["bytes"], hello.size());
  }
}

// Every refused peer: the handshake fails, the kind says why, and the server received
// no application byte.
TEST_F(TlsSocketTest, RefusedPeersGetNoApplicationBytes) {
  struct Case {
    const char* name;
    Cert cert;
    bool tls1Only;
    TlsFailure kind;
    long verifyResult;
  };
  // In the first three cases the verification error replaces the Handshake kind. The last one
  // fails before any certificate is judged, because the client insists on TLS 1.2, so verifyResult
  // stays X509_V_OK and the kind stays Handshake.
  const Case cases[] = {
      {"self-signed", Cert::SelfSigned, false, TlsFailure::Untrusted,
       X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
      {"wrong host", Cert::WrongHost, false, TlsFailure::HostMismatch,
       X509_V_ERR_HOSTNAME_MISMATCH},
      {"expired", Cert::Expired, false, TlsFailure::Expired, X509_V_ERR_CERT_HAS_EXPIRED},
      {"TLS 1.0 only", Cert::Trusted, true, TlsFailure::Handshake, X509_V_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = startRawServer("record", c.cert, c.tls1Only);
    ASSERT_GT(peer->port(), 0) << peer->error();
    TlsError error;
    auto tls = connectTls(peer->port(), "localhost", &error);
    EXPECT_FALSE(tls);
    EXPECT_EQ(error.kind, c.kind) << error.detail;
    EXPECT_EQ(error.verifyResult, c.verifyResult) << error.detail;
    auto record = waitForRecord(*peer);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["tls"], "error");
    EXPECT_EQ((*record)["bytes"], 0);
  }
}

// Uses the certificate of the "wrong host" case but connects by address, so the IP check refuses
// it: another verifyResult, the same kind. The common name is still available after the failure
// because verifyCallback kept a reference to the leaf.
TEST_F(TlsSocketTest, MismatchReportsThePeersCommonName) {
  auto peer = startRawServer("record", Cert::WrongHost);
  ASSERT_GT(peer->port(), 0) << peer->error();
  TlsError error;
  EXPECT_FALSE(connectTls(peer->port(), "127.0.0.1", &error));
  EXPECT_EQ(error.kind, TlsFailure::HostMismatch);
  EXPECT_EQ(error.verifyResult, X509_V_ERR_IP_ADDRESS_MISMATCH);
  EXPECT_TRUE(error.leafHasCommonName);
  EXPECT_EQ(error.leafCommonName, "wrong-host.invalid");
}

// A leaf signed by the test CA: `subject` and, when not empty, `altNames` as the
// subjectAltName extension. Returns false when openssl failed.
bool makeLeaf(const std::string& dir,
              const std::string& name,
              const std::string& subject,
              const std::string& altNames) {
  const auto& ca = testCa();
  const std::string base = dir + "/" + name;
  std::string ext = "basicConstraints=critical,CA:FALSE\n";
  if (!altNames.empty())
    ext += "subjectAltName=" + altNames + "\n";
  halvane::test::writeFile(base + ".ext", ext);
  // The && lets the signing run only when the key and request were made. The serial file is placed
  // beside the leaf rather than with the CA. Paths and subject stand in single quotes for the
  // shell, so none of them may contain one.
  const std::string command =
      "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + base +
      ".key' -subj '" + subject + "' -out '" + base + ".csr' 2>/dev/null && " +
      "openssl x509 -req -in '" + base + ".csr' -CA '" + ca.caFile + "' -CAkey '" + ca.dir +
      "/ca.key' -CAcreateserial -CAserial '" + base + ".srl' -days 2 -extfile '" + base +
      ".ext' -out '" + base + ".pem' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// Host names are matched by OpenSSL: subject alternative names first (the common name
// only when there are none), a wildcard only as a whole left-most label.
TEST_F(TlsSocketTest, HostNameRules) {
  halvane::test::TempDir dir;
  ASSERT_TRUE(makeLeaf(dir.path(), "wild", "/CN=ignored.test", "DNS:*.example.test"));
  ASSERT_TRUE(makeLeaf(dir.path(), "cnonly", "/CN=example.test", ""));
  ASSERT_TRUE(makeLeaf(dir.path(), "partial", "/CN=partial.test", "DNS:f*.example.test"));
  struct Case {
    const char* cert;
    const char* host;
    bool accepted;
  };
  // "*.example.test" covers exactly one label: a.example.test fits, example.test has none in its
  // place and a.b.example.test has two. ignored.test equals only the common name, which does not
  // count beside alternative names. foo would fit "f*", but X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS
  // refuses that form.
  const Case cases[] = {
      {"wild", "a.example.test", true},     {"wild", "example.test", false},
      {"wild", "a.b.example.test", false},  {"wild", "ignored.test", false},
      {"cnonly", "example.test", true},     {"cnonly", "sub.example.test", false},
      {"cnonly", "badexample.test", false}, {"partial", "foo.example.test", false},
  };
  std::map<std::string, std::unique_ptr<PeerProcess>> servers;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " " + c.host);
    // operator[] yields a null pointer for a new certificate, and the reference stores the started
    // server in the map. The eight cases thus share three servers.
    auto& server = servers[c.cert];
    if (!server) {
      const std::string base = dir.path() + "/" + c.cert;
      server = startRawServerWith("record", base + ".pem", base + ".key");
    }
    ASSERT_GT(server->port(), 0) << server->error();
    // Connects by address while the handshake is given c.host, so the test names never have to be
    // resolved.
    ConnectResult tcp = tcpConnect("127.0.0.1", server->port(), kTlsWait);
    ASSERT_TRUE(tcp.socket.valid());
    TlsError error;
    auto tls = TlsSocket::handshake(std::move(tcp.socket), c.host, TlsOptions{}, &error);
    EXPECT_EQ(tls != nullptr, c.accepted) << error.detail;
    if (!c.accepted) {
      EXPECT_EQ(error.kind, TlsFailure::HostMismatch) << error.detail;
    }
  }
}

TEST_F(TlsSocketTest, TheTestCaIsAddedToTheSystemRootsOnlyWhenNamed) {
  auto peer = startRawServer("record");
  ASSERT_GT(peer->port(), 0) << peer->error();
  {
    ScopedEnv noCa("HALVANE_CA_FILE", "");
    TlsError error;
    EXPECT_FALSE(connectTls(peer->port(), "localhost", &error));
    EXPECT_EQ(error.kind, TlsFailure::Untrusted);
    // The leaf's issuer is not among the roots. This is a different error from the self-signed
    // case, where the leaf is its own issuer.
    EXPECT_EQ(error.verifyResult, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  }
  // The same server is accepted once the inner scope has ended, which shows that the refusal came
  // from the roots and not from the peer.
  TlsError error;
  EXPECT_TRUE(connectTls(peer->port(), "localhost", &error)) << error.detail;
}

// The roots are read once per CA file, yet a file rewritten in place is read again.
TEST_F(TlsSocketTest, ACaFileWrittenAgainIsReadAgain) {
  auto peer = startRawServer("record");
  ASSERT_GT(peer->port(), 0) << peer->error();
  halvane::test::TempDir dir;
  const std::string path = dir.path() + "/ca.pem";
  halvane::test::writeFile(path, "");
  ScopedEnv ca("HALVANE_CA_FILE", path);
  TlsError error;
  EXPECT_FALSE(connectTls(peer->port(), "localhost", &error));
  // A CA file that gives no usable root is not a Setup failure: makeTrustedRoots reports it and
  // goes on, and the chain then fails to verify.
  EXPECT_EQ(error.kind, TlsFailure::Untrusted);
  // The path stays the same and only the content changes, so roots remembered by path alone would
  // make the next handshake fail.
  halvane::test::writeFile(path, halvane::test::readFile(testCa().caFile));
  EXPECT_TRUE(connectTls(peer->port(), "localhost", &error)) << error.detail;
}

// A loopback listener that completes TCP connects (the kernel does that for it) and never
// says a word: a TLS handshake with it waits for its time limit.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed port lets the kernel choose a free one, and getsockname reads it back. After any
    // failure port_ stays 0, which the tests catch with ASSERT_GT.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(TlsSocketTest, AnInterruptEndsAHandshakeThePeerNeverAnswers) {
  SilentListener listener;
  ASSERT_GT(listener.port(), 0);
  auto interrupt = std::make_shared<Interrupt>();
  // The interrupt reaches the handshake through the socket: tcpConnect leaves it set there, so
  // each wait() in handshake() watches it.
  ConnectResult tcp = tcpConnect("127.0.0.1", listener.port(), kTlsWait, interrupt);
  ASSERT_TRUE(tcp.socket.valid());
  TlsOptions options;
  options.handshakeTimeout = Millis(3600000);  // only the interrupt can end it
  TlsError error;
  std::unique_ptr<TlsSocket> tls;
  std::atomic<bool> done{false};
  std::thread client([&] {
    tls = TlsSocket::handshake(std::move(tcp.socket), "localhost", options, &error);
    // Serves the bounded wait below; tls and error are read only after join(), when the thread has
    // finished writing them.
    done = true;
  });
  // May come before or after the client thread first waits. A trigger is for good, so both orders
  // must end the handshake and the test needs no further synchronisation.
  interrupt->trigger();
  // Bounded only so that a broken run ends: the handshake would otherwise take an hour.
  EXPECT_TRUE(halvane::test::waitFor([&] { return done.load(); }));
  if (!done) {
    client.detach();
    return;
  }
  client.join();
  EXPECT_FALSE(tls);
  EXPECT_EQ(error.kind, TlsFailure::Interrupted);
}

TEST_F(TlsSocketTest, AnInterruptTriggeredBeforeTheConnectStartsNothing) {
  SilentListener listener;
  ASSERT_GT(listener.port(), 0);
  auto interrupt = std::make_shared<Interrupt>();
  interrupt->trigger();
  EXPECT_TRUE(interrupt->triggered());
  // The kernel would complete this connect by itself, so the failure comes from the trigger and
  // not from the silent peer.
  EXPECT_FALSE(tcpConnect("127.0.0.1", listener.port(), kTlsWait, interrupt).socket.valid());
  // Without one the same listener is reached.
  EXPECT_TRUE(tcpConnect("127.0.0.1", listener.port(), kTlsWait).socket.valid());
}

TEST_F(TlsSocketTest, ShutdownWakesABlockedReader) {
  auto peer = startRawServer("record");  // never sends anything
  ASSERT_GT(peer->port(), 0) << peer->error();
  TlsError error;
  auto tls = connectTls(peer->port(), "localhost", &error);
  ASSERT_TRUE(tls) << error.detail;
  std::atomic<bool> reading{false};
  TlsSocket::Status status = TlsSocket::Status::Ok;
  std::thread reader([&] {
    char buf[16];
    reading = true;
    status = tls->read(buf, sizeof buf, Millis(60000)).status;
  });
  // reading only tells that the thread is about to call read(). If shutdown() wins the race,
  // failed_ makes readSome() return Error; if the reader is already waiting, the socket's shutdown
  // wakes it.
  while (!reading)
    std::this_thread::yield();
  tls->shutdown();
  // The reader must be gone before status is looked at, and before close(), which allows no other
  // user of the socket.
  reader.join();
  EXPECT_NE(status, TlsSocket::Status::Ok);
  EXPECT_NE(status, TlsSocket::Status::WouldBlock);  // not the time limit: the shutdown
  tls->close();
}

TEST_F(TlsSocketTest, OneReaderAndOneWriterAtOnce) {
  auto peer = startRawServer("echo");
  ASSERT_GT(peer->port(), 0) << peer->error();
  TlsError error;
  auto tls = connectTls(peer->port(), "localhost", &error);
  ASSERT_TRUE(tls) << error.detail;
  std::string data(4 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 31 + (i >> 12));
  bool wrote = false;
  std::thread writer([&] {
    wrote = true;
    // 4194304 bytes go out as 41 pieces of 100000 and a last one of 94304, each with its own time
    // limit. The first failed piece ends the loop and leaves wrote false.
    for (std::size_t at = 0; at < data.size() && wrote; at += 100000) {
      wrote =
          tls->writeAll(data.data() + at, std::min<std::size_t>(100000, data.size() - at), kTlsWait);
    }
  });
  std::string back;
  std::vector<char> buf(65536);
  while (back.size() < data.size()) {
    TlsSocket::Io r = tls->read(buf.data(), buf.size(), kTlsWait);
    // Leaves the loop instead of asserting: a fatal assertion would return with writer still
    // joinable, and destroying it then ends the program. The final comparison catches the missing
    // bytes.
    if (r.status != TlsSocket::Status::Ok)
      break;
    back.append(buf.data(), r.bytes);
  }
  writer.join();
  EXPECT_TRUE(wrote);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 4 MiB strings on a mismatch.
  EXPECT_TRUE(back == data);
}

}  // namespace
}  // namespace net
