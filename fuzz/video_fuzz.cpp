// The production video frame reader (HLVVideoDecoder) on arbitrary peer bytes, over both
// session transports: the LAN reader on a socket pair whose other end holds the bytes, and
// the relay reader over a real TLS WebSocket to a stub peer in this process that answers
// the opening handshake and then sends the bytes as they are (or wrapped as binary
// messages, one per unit). Frames are read, cut, parsed and decoded by libavcodec until
// the reader says the stream is out of step.
//
// Each input is one connection: its frames are decoded and handed to the display, and the
// message loop ends, before the next input starts, so that a fault is found with the input
// that caused it. The pictures go to the main window's surface, or in split mode to the
// monitor renderer, which hands a part of each to the main window and to a second
// monitor's window; each surface converts its part, scaled or not.
//
// The first ten input bytes choose how:
//   0: bit 0 relay, bit 1 type 63 (else 64), bits 2-4 the host's protocol major, bit 5
//      frame formats of newer hosts, bit 6 (relay) bytes wrapped as messages;
//   1: bit 0 the decoder is the bottleneck (frames go to the decoding thread), bit 1 the
//      host announced a 640x480 desktop (else no cap), bit 2 split mode, bit 3 the surfaces
//      scale their part, bit 4 the loop ends stopped (frames still waiting are dropped);
//   2-5: monitor 1's rectangle (x and y signed, width, height), 6-9: monitor 2's.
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
#include "platform/media/VideoSurface.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Process.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/media/HLVContainerWindowLink.h"
#include "session/engine/media/HLVDisplayLayer.h"
#include "session/engine/media/HLVDualWindowVC.h"
#include "session/engine/media/HLVVideoDecoder.h"
#include "session/engine/media/vImageRGBCropping.h"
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
  bool decoderBusy = false;
  std::int64_t desktopPixels = 0;
  bool split = false;
} gHost;

// The split-screen choice that gives every host monitor a window of its own.
constexpr int kSplitAllMonitors = 9999;

// A monitor of the split-mode layout: its rectangle on the host desktop and its window.
class FuzzMonitor : public session::HLVContainerWindowLink {
 public:
  FuzzMonitor(int number, session::HLVDualWindowVC* window) : number_(number), window_(window) {}
  session::HLVScreenResols boundInfo() const override { return bounds; }
  int screenNumber() const override { return number_; }
  session::HLVDualWindowVC* windowUI() const override { return window_; }
  session::HLVScreenResols bounds{};

 private:
  int number_;
  session::HLVDualWindowVC* window_;
};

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
  std::unique_ptr<session::HLVDualWindowVC> secondWindow;
  std::unique_ptr<FuzzMonitor> first;
  std::unique_ptr<FuzzMonitor> second;
  std::unique_ptr<session::HLVVideoDecoder> decoder;
  std::shared_ptr<platform::dispatch::ManualMainQueue> mainQueue;
  StubRelay relay;
};

Session& fuzzSession() {
  static Session* s = [] {
    const std::string dir = makeTempDir();
    ::setenv("HALVANE_ROOT", dir.c_str(), 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"})
      ::unsetenv(name);
    auto mainQueue = std::make_shared<platform::dispatch::ManualMainQueue>();
    platform::dispatch::MainQueue::setShared(mainQueue);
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
    made->mainQueue = mainQueue;
    made->relay = startStubRelay(dir);
    made->manager = std::make_unique<session::HLVViewerConnectionManager>();
    made->layer = std::make_unique<session::HLVDisplayLayer>();
    made->secondWindow = std::make_unique<session::HLVDualWindowVC>(QSize(820, 590));
    made->first = std::make_unique<FuzzMonitor>(1, nullptr);
    made->second = std::make_unique<FuzzMonitor>(2, made->secondWindow.get());
    session::HLVVideoDecoder::Environment env;
    env.isRelayLink = [](session::HLVSocketReader&) { return gHost.relay; };
    env.isRelayConnected = [] { return true; };
    env.isVTRequired = [] { return gHost.vt; };
    env.isNeedToSendACK = [] { return true; };
    env.hostMajorVersion = [] { return gHost.major; };
    env.eventWriter = [] { return std::shared_ptr<session::HLVSocketReader>(); };
    env.enqueueEvent = [](std::unique_ptr<session::HLVIOEvent>) {};
    env.displayQuality = [] { return std::string("Automatic"); };
    env.splitScreenSelected = [] { return gHost.split ? kSplitAllMonitors : 0; };
    env.isMonitorSwitchedFromMultipleMonitorSupport = [] { return false; };
    env.drawImageBufferOnWindows = [made](platform::media::PicturePtr picture) {
      session::vImageRGBCropping::ConvertAndRenderImageBuffer(
          picture, {made->first.get(), made->second.get()});
    };
    env.hostDesktopPixels = [] { return gHost.desktopPixels; };
    env.decoderIsBottleneck = [] { return gHost.decoderBusy; };
    env.playAudioForVideoPTS = [](std::int64_t) {};
    env.changeQualityForViewer = [](int) {};
    env.updateViewerPreference = [] {};
    made->decoder =
        std::make_unique<session::HLVVideoDecoder>(*made->manager, *made->layer, std::move(env));
    return made;
  }();
  return *s;
}

session::HLVScreenResols monitorBounds(const std::uint8_t* at) {
  session::HLVScreenResols bounds{};
  bounds.x = static_cast<std::int8_t>(at[0]);
  bounds.y = static_cast<std::int8_t>(at[1]);
  bounds.width = at[2];
  bounds.height = at[3];
  return bounds;
}

// The surfaces pictures reach: the main window's (the decoder's layer, and in split mode
// the main layer) and the second monitor's window's.
std::vector<platform::media::VideoSurface*> surfaces(Session& s) {
  return {s.layer->surface().get(), session::HLVDisplayLayer::mainLayer().surface().get(),
          s.secondWindow->displayLayer().surface().get()};
}

void readFrames(session::HLVVideoDecoder& decoder,
                session::HLVSocketReader& reader,
                std::uint8_t type) {
  for (int i = 0; i < 64; ++i) {
    if (!decoder.readVideoFrame(reader, type))
      return;
  }
}

// The end of the connection: every frame read is decoded (or dropped, when the loop ends
// stopped) and every surface has converted what it was given, as the paint takes it.
void endConnection(Session& s, bool stopped) {
  s.decoder->finishFrames();
  s.decoder->messageLoopEnded(stopped);
  for (platform::media::VideoSurface* surface : surfaces(s)) {
    surface->waitForConverter();
    platform::media::VideoSurface::Frame frame = surface->frameForPaint();
    frame.image = QImage();
    surface->notePainted(frame);
  }
  s.mainQueue->runPending();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kSelectorBytes = 10;
  if (size < kSelectorBytes || size > 64 * 1024)
    return 0;
  Session& s = fuzzSession();
  static constexpr int kMajors[] = {7, 4, 6, 5, 8, 3, 7, 6};
  const std::uint8_t selector = data[0];
  const std::uint8_t options = data[1];
  gHost.relay = selector & 1;
  const std::uint8_t type = (selector & 2) ? 63 : 64;
  gHost.major = kMajors[(selector >> 2) & 7];
  gHost.vt = (selector & 32) == 0;
  gHost.decoderBusy = options & 1;
  gHost.desktopPixels = (options & 2) ? 640 * 480 : 0;
  gHost.split = options & 4;
  const bool stopped = options & 16;
  s.first->bounds = monitorBounds(data + 2);
  s.second->bounds = monitorBounds(data + 6);
  for (platform::media::VideoSurface* surface : surfaces(s)) {
    surface->setTargetSize({});
  }
  if (options & 8) {
    // Each window shows its part at another size than the host's.
    s.layer->surface()->setTargetSize(QSize(97, 41));
    session::HLVDisplayLayer::mainLayer().surface()->setTargetSize(
        QSize(static_cast<int>(s.first->bounds.width) * 3 / 2 + 1,
              static_cast<int>(s.first->bounds.height) / 2 + 1));
    s.secondWindow->displayLayer().surface()->setTargetSize(
        QSize(static_cast<int>(s.second->bounds.width) / 2 + 1,
              static_cast<int>(s.second->bounds.height) * 2 + 1));
  }
  data += kSelectorBytes;
  size -= kSelectorBytes;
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
    endConnection(s, stopped);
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
  endConnection(s, stopped);
  link->stopWSSConnection();
  link->closeSecureSocket();
  peer.join();
  return 0;
}
