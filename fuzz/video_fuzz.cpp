// The production video frame reader (HLVVideoDecoder) on arbitrary peer bytes, over both
// session transports: the LAN reader on a socket pair whose other end holds the bytes, and
// the relay reader over a real TLS WebSocket to a stub peer in this process that answers
// the opening handshake and then sends the bytes as they are (or wrapped as binary
// messages, one per unit). Frames are read, cut, parsed and decoded by libavcodec until
// the reader says the stream is out of step.
//
// First input byte: bit 0 relay, bit 1 type 63 (else 64), bits 2-4 the host's protocol
// major, bit 5 frame formats of newer hosts, bit 6 (relay) bytes wrapped as messages.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/WebSocketHandshake.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Process.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/media/HLVDisplayLayer.h"
#include "session/engine/media/HLVVideoDecoder.h"
#include "session/engine/protocol/HLVIOEvent.h"
#include "session/engine/transport/HLVSecSocketReader.h"
#include "session/engine/transport/HLVWSocketReader.h"
#include "session/engine/transport/WebSocketInterface.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the decoder is told about the host, set per input.
struct Host {
  bool relay = false;
  bool vt = true;
  int major = 7;
} gHost;

// The stub relay peer: a loopback listener with a certificate made at start-up.
struct StubRelay {
  int listener = -1;
  int port = 0;
  SSL_CTX* ctx = nullptr;
};

std::string makeTempDir() {
  char name[] = "/tmp/halvane-video-fuzz-XXXXXX";
  const char* dir = ::mkdtemp(name);
  if (!dir)
    std::abort();
  return dir;
}

StubRelay startStubRelay(const std::string& dir) {
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  const auto made = platform::system::Process::run(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost", "-addext",
       "subjectAltName=IP:127.0.0.1"});
  if (!made || *made != 0)
    std::abort();
  ::setenv("HALVANE_CA_FILE", cert.c_str(), 1);

  StubRelay relay;
  relay.ctx = SSL_CTX_new(TLS_server_method());
  if (!relay.ctx || SSL_CTX_use_certificate_file(relay.ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(relay.ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::abort();
  }
  relay.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  if (::bind(relay.listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(relay.listener, 4) != 0 ||
      ::getsockname(relay.listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    std::abort();
  }
  relay.port = ntohs(at.sin_port);
  return relay;
}

// One peer connection: the TLS handshake, the WebSocket opening answer, then the bytes.
void servePeer(const StubRelay& relay, const Bytes& stream) {
  const int fd = ::accept4(relay.listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0)
    return;
  // A client that gave up must not keep the peer waiting.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(relay.ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0)
        break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string key;
    const auto at = request.find("Sec-WebSocket-Key: ");
    if (at != std::string::npos)
      key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        net::webSocketAccept(key) + "\r\n\r\n";
    if (SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) > 0 && !stream.empty())
      SSL_write(ssl, stream.data(), static_cast<int>(stream.size()));
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(fd);
}

// Units of the input, each wrapped as one unmasked binary message: a length byte, then that
// many bytes.
Bytes asMessages(const std::uint8_t* data, std::size_t size) {
  Bytes out;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(n));  // below 126: the short length form
    out.insert(out.end(), data + at + 1, data + at + 1 + n);
    at += 1 + n;
  }
  return out;
}

struct Session {
  std::unique_ptr<session::HLVViewerConnectionManager> manager;
  std::unique_ptr<session::HLVDisplayLayer> layer;
  std::unique_ptr<session::HLVVideoDecoder> decoder;
  StubRelay relay;
};

Session& fuzzSession() {
  static Session* s = [] {
    const std::string dir = makeTempDir();
    ::setenv("HALVANE_ROOT", dir.c_str(), 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"})
      ::unsetenv(name);
    platform::dispatch::MainQueue::setShared(
        std::make_shared<platform::dispatch::ManualMainQueue>());
    platform::dispatch::Clock::setShared(std::make_shared<platform::dispatch::VirtualClock>());
    platform::notify::DistributedCenter::setShared(
        std::make_shared<platform::notify::InProcessDistributedCenter>());
    // The connection manager owns the session window, so widgets need an application.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "video_fuzz";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    auto* made = new Session;
    made->relay = startStubRelay(dir);
    made->manager = std::make_unique<session::HLVViewerConnectionManager>();
    made->layer = std::make_unique<session::HLVDisplayLayer>();
    session::HLVVideoDecoder::Environment env;
    env.isRelayLink = [](session::HLVSocketReader&) { return gHost.relay; };
    env.isRelayConnected = [] { return true; };
    env.isVTRequired = [] { return gHost.vt; };
    env.isNeedToSendACK = [] { return true; };
    env.hostMajorVersion = [] { return gHost.major; };
    env.eventWriter = [] { return std::shared_ptr<session::HLVSocketReader>(); };
    env.enqueueEvent = [](std::unique_ptr<session::HLVIOEvent>) {};
    env.displayQuality = [] { return std::string("Automatic"); };
    env.splitScreenSelected = [] { return 0; };
    env.isMonitorSwitchedFromMultipleMonitorSupport = [] { return false; };
    env.drawImageBufferOnWindows = [](platform::media::PicturePtr) {};
    made->decoder =
        std::make_unique<session::HLVVideoDecoder>(*made->manager, *made->layer, std::move(env));
    return made;
  }();
  return *s;
}

void readFrames(session::HLVVideoDecoder& decoder,
                session::HLVSocketReader& reader,
                std::uint8_t type) {
  for (int i = 0; i < 64; ++i) {
    if (!decoder.readVideoFrame(reader, type))
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 64 * 1024)
    return 0;
  Session& s = fuzzSession();
  static constexpr int kMajors[] = {7, 4, 6, 5, 8, 3, 7, 6};
  const std::uint8_t selector = data[0];
  gHost.relay = selector & 1;
  const std::uint8_t type = (selector & 2) ? 63 : 64;
  gHost.major = kMajors[(selector >> 2) & 7];
  gHost.vt = (selector & 32) == 0;
  ++data;
  --size;
  s.decoder->messageLoopStarted();
  s.manager->setUpdateQualityToHost(true);

  if (!gHost.relay) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      std::abort();
    int buffer = 512 * 1024;
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t n = ::write(pair[1], data + sent, size - sent);
      if (n <= 0)
        std::abort();
      sent += static_cast<std::size_t>(n);
    }
    ::close(pair[1]);  // the peer's stream ends here
    session::HLVSecSocketReader reader(pair[0]);
    readFrames(*s.decoder, reader, type);
    reader.closeSocket();
    return 0;
  }

  const Bytes stream = (selector & 64) ? asMessages(data, size) : Bytes(data, data + size);
  std::thread peer([&] { servePeer(s.relay, stream); });
  auto link = std::make_shared<session::WebSocketInterface>();
  link->startWSSConnection("wss://127.0.0.1:" + std::to_string(s.relay.port) + "/proxy/connect");
  if (link->socketStatus() == session::WebSocketInterface::kStatusConnected) {
    session::HLVWSocketReader reader(link);
    readFrames(*s.decoder, reader, type);
  }
  link->stopWSSConnection();
  link->closeSecureSocket();
  peer.join();
  return 0;
}
