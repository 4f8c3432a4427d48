/*
 * Cuts an ADTS file into frames once, then streams them as timed sound packets to viewers that
 * connect directly or through a relay. acceptLoop or relayWaiter hands a link's socket to serve,
 * which sends on its own thread while a second one reads what the viewer sends back. The links
 * share stopping_ and the socket and thread lists, which mutex_ guards. listen or connectToRelay
 * starts the work; stop shuts the sockets down, joins the threads and closes the descriptors, in
 * that order, and nothing can be started afterwards.
 */
#include "tests/peers/fakehost/SoundServer.h"

#include "tests/peers/fakehost/HostSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace halvane::test {
namespace {

constexpr std::uint8_t kSoundType = 65;
constexpr std::uint8_t kKeepAliveType = 60;

using hostsocket::openTcp;
using hostsocket::sendAll;

bool sendUnit(int fd, const Bytes& unit) {
  const Bytes framed = hostsocket::frame(unit);
  return sendAll(fd, framed.data(), framed.size());
}

bool readUnit(int fd, Bytes& unit) {
  return hostsocket::readFrame(fd, unit);
}

void putLe32(Bytes& out, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8)
    out.push_back(static_cast<std::uint8_t>(v >> s));
}

}  // namespace

std::vector<Bytes> splitAdtsFrames(const Bytes& data) {
  std::vector<Bytes> frames;
  std::size_t pos = 0;
  while (pos + 7 <= data.size()) {
    const std::uint8_t* h = data.data() + pos;
    // The mask covers the last four sync bits and the two layer bits, which must be 0. The MPEG
    // version and CRC bits stay free, so F0, F1, F8 and F9 pass.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)
      break;
    // A 13-bit length, header included, spread over three bytes: 80 02 1F gives 2 << 3 = 16.
    const std::size_t length =
        (std::size_t(h[3] & 3) << 11) | (std::size_t(h[4]) << 3) | (h[5] >> 5);
    // A length of 0 would keep pos in place for ever.
    if (length < 7 || pos + length > data.size())
      break;
    frames.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(pos),
                        data.begin() + static_cast<std::ptrdiff_t>(pos + length));
    pos += length;
  }
  return frames;
}

int adtsSampleRate(const Bytes& frame) {
  static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  if (frame.size() < 7)
    return 44100;
  // Bits 5 to 2 of the third byte: 0x50 gives index 4, 44100 Hz. Indexes 13 to 15 have no entry.
  const int index = (frame[2] >> 2) & 0x0F;
  return index < 13 ? kRates[index] : 44100;
}

std::int64_t soundStamp(std::size_t k, int rate) {
  // Multiplies before dividing, so rounding does not add up over the frames: k = 1 at 44100 Hz
  // gives 2321995.
  return static_cast<std::int64_t>(k) * 1024 * 100000000LL / rate;
}

std::vector<Bytes> soundPacketUnits(SoundForm form, const Bytes& adtsFrame, std::int64_t stamp) {
  if (form == SoundForm::Short) {
    Bytes header;
    putLe32(header, static_cast<std::uint32_t>(stamp / 100000));
    putLe32(header, static_cast<std::uint32_t>(adtsFrame.size()));
    return {{kSoundType}, header, adtsFrame};
  }
  // A clear low bit in the second byte means a CRC follows the 7-byte header, making it 9. The min
  // below keeps the copy's start inside a frame shorter than that.
  const bool crc = adtsFrame.size() > 1 && (adtsFrame[1] & 1) == 0;
  const std::size_t skip = std::min<std::size_t>(adtsFrame.size(), crc ? 9 : 7);
  Bytes body(48, 0);
  for (int i = 0; i < 8; ++i)
    body[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(static_cast<std::uint64_t>(stamp) >> (8 * i));
  body.insert(body.end(), adtsFrame.begin() + static_cast<std::ptrdiff_t>(skip), adtsFrame.end());
  Bytes header(48, 0);
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i)
    header[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  return {{kSoundType}, header, body};
}

Bytes soundJunk(std::size_t n) {
  Bytes junk;
  junk.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The same n gives the same bytes, so a test can call this again to know what to expect. The
    // pattern does hit a type byte: i = 20 gives 65, which becomes 0xEE.
    auto b = static_cast<std::uint8_t>(0xA5 ^ (i * 37));
    if (b == kSoundType || b == kKeepAliveType)
      b = 0xEE;
    junk.push_back(b);
  }
  return junk;
}

std::vector<Bytes> shortSoundPacketUnits(SoundForm form, std::int64_t stamp) {
  if (form == SoundForm::Short) {
    Bytes header;
    putLe32(header, static_cast<std::uint32_t>(stamp / 100000));
    putLe32(header, 0);
    return {{kSoundType}, header};
  }
  Bytes body(20, 0);
  for (int i = 0; i < 8; ++i)
    body[static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(static_cast<std::uint64_t>(stamp) >> (8 * i));
  Bytes header(48, 0);
  header[7] = static_cast<std::uint8_t>(body.size());
  return {{kSoundType}, header, body};
}

FakeSoundServer::FakeSoundServer(SoundOptions options, Report report)
    : options_(std::move(options)), report_(std::move(report)) {
  frames_ = splitAdtsFrames(options_.adts);
  if (!frames_.empty())
    rate_ = adtsSampleRate(frames_.front());
  // stop writes to this to wake acceptLoop, which polls with no timeout.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
}

FakeSoundServer::~FakeSoundServer() {
  stop();
  if (wakeFd_ >= 0)
    ::close(wakeFd_);
}

bool FakeSoundServer::startThread(std::function<void()> body) {
  // stop sets stopping_ under this same lock, so no thread enters the list after stop has taken
  // it. On false the body never runs, and the caller must close the socket it opened for it.
  std::lock_guard lock(mutex_);
  if (stopping_)
    return false;
  threads_.emplace_back(std::move(body));
  return true;
}

bool FakeSoundServer::listen(const std::string& address, int port) {
  if (frames_.empty()) {
    error_ = "the sound file holds no ADTS frames";
    return false;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a new server bind the address while connections of the last one linger in TIME_WAIT.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listenFd_, 4) != 0) {
    error_ = "cannot listen for sound on " + address + ":" + std::to_string(port);
    return false;
  }
  return startThread([this] { acceptLoop(); });
}

bool FakeSoundServer::connectToRelay(int hostSidePort, const std::string& address) {
  if (frames_.empty()) {
    error_ = "the sound file holds no ADTS frames";
    return false;
  }
  const int fd = openTcp(address, hostSidePort);
  if (fd < 0) {
    error_ = "cannot reach the relay's host side for sound";
    return false;
  }
  // Once started, the thread has the descriptor: relayWaiter lists it in fds_ and stop closes it.
  if (!startThread([this, fd, address, hostSidePort] { relayWaiter(fd, address, hostSidePort); })) {
    ::close(fd);
    return false;
  }
  return true;
}

void FakeSoundServer::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0 || (fds[1].revents & POLLIN))
      return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!startThread([this, fd] { serve(fd, false); }))
      ::close(fd);
  }
}

void FakeSoundServer::relayWaiter(int fd, std::string address, int port) {
  {
    // Listed before the first blocking read, so that stop can shut the socket down and wake it.
    std::lock_guard lock(mutex_);
    fds_.push_back(fd);
  }
  Bytes unit;
  const Bytes kind = {'s', 'o', 'u', 'n', 'd'};
  if (!sendUnit(fd, kind) || !readUnit(fd, unit) || unit != Bytes{'p', 'a', 'i', 'r', 'e', 'd'}) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  // The next sound link finds a host waiting too.
  if (!stopping_) {
    // A paired waiter starts its successor on another thread, because serve keeps this one until
    // the link ends.
    const int next = openTcp(address, port);
    if (next >= 0 &&
        !startThread([this, next, address, port] { relayWaiter(next, address, port); }))
      ::close(next);
  }
  serve(fd, true);
}

void FakeSoundServer::serve(int fd, bool relay) {
  {
    std::lock_guard lock(mutex_);
    // relayWaiter has listed its socket already; a second entry would make stop close the number
    // twice.
    if (std::find(fds_.begin(), fds_.end(), fd) == fds_.end())
      fds_.push_back(fd);
  }
  const char* link = relay ? "relay" : "lan";
  report_({{"event", "sound-connected"}, {"link", link}});
  // The reader refers to this local, so serve must join it before returning.
  std::atomic<bool> ended{false};
  // What the viewer sends: keep-alives (3C 00 00 00), anything else byte by byte.
  std::thread reader([this, fd, relay, link, &ended] {
    Bytes pending;
    for (;;) {
      if (relay) {
        Bytes unit;
        if (!readUnit(fd, unit))
          break;
        pending.insert(pending.end(), unit.begin(), unit.end());
      } else {
        std::uint8_t buffer[256];
        const ssize_t r = ::recv(fd, buffer, sizeof buffer, 0);
        if (r < 0 && errno == EINTR)
          continue;
        if (r <= 0)
          break;
        pending.insert(pending.end(), buffer, buffer + r);
      }
      while (!pending.empty()) {
        if (pending[0] == kKeepAliveType) {
          // TCP may cut a keep-alive anywhere, so a part of one waits for the next read: 3C 00,
          // then 00 00, is reported once.
          if (pending.size() < 4)
            break;
          const bool zeros = pending[1] == 0 && pending[2] == 0 && pending[3] == 0;
          report_({{"event", zeros ? "sound-keepalive" : "sound-viewer-bytes"}, {"link", link}});
          pending.erase(pending.begin(), pending.begin() + 4);
        } else {
          report_({{"event", "sound-viewer-bytes"}, {"link", link}, {"byte", pending[0]}});
          pending.erase(pending.begin());
        }
      }
    }
    ended = true;
  });

  const auto start = std::chrono::steady_clock::now();
  std::size_t sent = 0;
  bool ok = true;
  for (std::size_t loop = 0; ok && !ended && !stopping_; ++loop) {
    for (std::size_t i = 0; i < frames_.size() && !ended && !stopping_; ++i) {
      // Counted from start, not from the last packet, so late wake-ups do not add up. Dividing by
      // 100 gives microseconds: 2321995 becomes 23219, about 23 ms.
      const auto due = start + std::chrono::microseconds(soundStamp(sent, rate_) / 100);
      std::this_thread::sleep_until(due);
      const std::int64_t stamp = soundStamp(sent, rate_);
      std::vector<Bytes> units;
      if (options_.junk > 0)
        units.push_back(soundJunk(options_.junk));
      for (Bytes& unit : soundPacketUnits(options_.form, frames_[i], stamp))
        units.push_back(std::move(unit));
      const bool addShort = sent < options_.shortPackets;
      if (addShort)
        for (Bytes& unit : shortSoundPacketUnits(options_.form, stamp))
          units.push_back(std::move(unit));
      for (const Bytes& unit : units) {
        ok = relay ? sendUnit(fd, unit) : sendAll(fd, unit.data(), unit.size());
        if (!ok)
          break;
      }
      if (!ok)
        break;
      report_({{"event", "sound-packet"}, {"link", link}, {"frame", i}, {"stamp", stamp}});
      if (addShort)
        report_({{"event", "sound-short-packet"}, {"link", link}, {"stamp", stamp}});
      // Runs on across repeats of the file, so the stamps keep rising when i goes back to 0.
      ++sent;
    }
    if (!options_.repeat)
      break;
  }
  report_({{"event", "sound-stream-end"}, {"link", link}, {"packets", sent}});
  // The viewer ends the link; the reader sees it go.
  if (!ok || stopping_)
    ::shutdown(fd, SHUT_RDWR);
  reader.join();
  report_({{"event", "sound-closed"}, {"link", link}});
}

void FakeSoundServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // A second call, such as the destructor's after an explicit stop, ends here. The first goes on
    // even without threads, to close a listening socket.
    if (stopping_.exchange(true) && threads_.empty())
      return;
    for (int fd : fds_)
      ::shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  const std::uint64_t one = 1;
  if (wakeFd_ >= 0)
    (void)!::write(wakeFd_, &one, sizeof one);
  // Joined without the lock, since the threads take mutex_ themselves. The report callback must
  // not call stop, which would then wait for the thread it runs on.
  for (auto& t : threads)
    t.join();
  std::lock_guard lock(mutex_);
  // Closed after the joins, so the system cannot give the number to a new socket while a thread
  // still uses it.
  for (int fd : fds_)
    ::close(fd);
  fds_.clear();
  if (listenFd_ >= 0)
    ::close(listenFd_);
  listenFd_ = -1;
}

}  // namespace halvane::test
