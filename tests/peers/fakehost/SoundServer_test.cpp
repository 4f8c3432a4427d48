// The fake host's sound channel: the ffmpeg-made file split into its frames, both packet
// forms, and a direct link that streams packets and hears the viewer's keep-alives.
#include "tests/peers/fakehost/SoundServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "tests/peers/fakehost/HostSocket.h"
#include "tests/support/TestNet.h"

namespace halvane::test {
namespace {

// A missing file gives empty Bytes, not an error, so the tests that load one check the data or its
// frames first.
Bytes fixture(const char* name) {
  const char* dir = std::getenv("HALVANE_FIXTURES");
  std::ifstream in(std::string(dir ? dir : ".") + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SoundServer, SplitsTheFileIntoItsFrames) {
  struct Case {
    const char* file;
    int rate;
  };
  // 30 s come to about 1292 frames at 44100 Hz and 1406 at 48000 Hz.
  for (const Case& c : {Case{"tone_44100_stereo.aac", 44100}, Case{"tone_48000_mono.aac", 48000}}) {
    SCOPED_TRACE(c.file);
    const Bytes data = fixture(c.file);
    ASSERT_FALSE(data.empty());
    const auto frames = splitAdtsFrames(data);
    // 30 s of 1024-sample frames, give or take the encoder's priming frame.
    EXPECT_NEAR(double(frames.size()), 30.0 * c.rate / 1024, 3);
    // The sizes add up to the whole file just when the split reached its end without a break.
    std::size_t total = 0;
    for (const auto& f : frames)
      total += f.size();
    EXPECT_EQ(total, data.size());
    EXPECT_EQ(adtsSampleRate(frames.front()), c.rate);
  }
  // Junk ends the frames; a frame longer than what is left is not one.
  Bytes junk = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // 80 02 1F in bytes 3 to 5 give 2 << 3 = 16, the whole buffer: 7 header bytes and 9 of data.
  EXPECT_EQ(splitAdtsFrames(junk).size(), 1u);  // length 16
  junk[4] = 0x10;                               // length 128: past the end
  EXPECT_TRUE(splitAdtsFrames(junk).empty());
}

TEST(SoundServer, PacketFormsCarryTheVideosTimeScale) {
  // One second of frames at 44100 Hz: the video's stamp scale is 10^8 a second.
  EXPECT_EQ(soundStamp(0, 44100), 0);
  // 43 * 1024 * 10^8 / 44100 is 99845804 once the fraction is dropped.
  EXPECT_EQ(soundStamp(43, 44100) / 100000, 998);  // 43 frames: 0.998 s
  // The low bit of 0xF1 is set, so there is no CRC and the header takes 7 bytes, leaving AA BB CC
  // as the raw frame. The length field says 10: 1 << 3 | 0x5F >> 5.
  const Bytes frame = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x5F, 0xFC, 0xAA, 0xBB, 0xCC};
  const auto shortUnits = soundPacketUnits(SoundForm::Short, frame, 123456789);
  ASSERT_EQ(shortUnits.size(), 3u);
  EXPECT_EQ(shortUnits[0], Bytes{65});
  EXPECT_EQ(shortUnits[1], (Bytes{0xD2, 0x04, 0, 0, 10, 0, 0, 0}));  // 1234, 10
  EXPECT_EQ(shortUnits[2], frame);
  const auto longUnits = soundPacketUnits(SoundForm::Long, frame, 123456789);
  ASSERT_EQ(longUnits.size(), 3u);
  ASSERT_EQ(longUnits[1].size(), 48u);
  EXPECT_EQ(Bytes(longUnits[1].begin() + 4, longUnits[1].begin() + 8), (Bytes{0, 0, 0, 51}));
  ASSERT_EQ(longUnits[2].size(), 51u);
  // 123456789 is 0x075BCD15, low byte first; unlike the short form's time it is not divided.
  EXPECT_EQ(Bytes(longUnits[2].begin(), longUnits[2].begin() + 8),
            (Bytes{0x15, 0xCD, 0x5B, 0x07, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(longUnits[2].begin() + 48, longUnits[2].end()), (Bytes{0xAA, 0xBB, 0xCC}));
}

TEST(SoundServer, DirectLinkStreamsAndHearsKeepAlives) {
  SoundOptions options;
  options.adts = fixture("tone_44100_stereo.aac");
  const auto frames = splitAdtsFrames(options.adts);
  ASSERT_GT(frames.size(), 3u);
  // Declared before the server, so they are destroyed after it: its threads may call back until
  // its destructor has joined them, also when an ASSERT leaves the test early.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  FakeSoundServer server(options, [&](const nlohmann::json& e) {
    std::lock_guard lock(mutex);
    events.push_back(e["event"]);
    changed.notify_all();
  });
  const std::string address = testLoopback(203);
  ASSERT_TRUE(server.listen(address, 5980)) << server.error();

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(5980);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  for (std::size_t k = 0; k < 3; ++k) {
    // The type byte and the 8-byte header in one read; MSG_WAITALL joins them however TCP cuts
    // them up.
    Bytes head(9);
    ASSERT_EQ(::recv(fd, head.data(), head.size(), MSG_WAITALL), 9);
    EXPECT_EQ(head[0], 65);
    const std::uint32_t length =
        head[5] | head[6] << 8 | head[7] << 16 | std::uint32_t(head[8]) << 24;
    ASSERT_EQ(length, frames[k].size());
    Bytes data(length);
    ASSERT_EQ(::recv(fd, data.data(), length, MSG_WAITALL), ssize_t(length));
    EXPECT_EQ(data, frames[k]);
  }
  const std::uint8_t keepAlive[4] = {60, 0, 0, 0};
  ASSERT_EQ(::send(fd, keepAlive, 4, MSG_NOSIGNAL), 4);
  {
    std::unique_lock lock(mutex);
    // The condition is tested before the first wait, so a keep-alive reported earlier is not
    // missed.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::find(events.begin(), events.end(), "sound-keepalive") != events.end();
    }));
    // serve reports the connection before it starts the reader or sends a packet, so this event
    // comes first.
    EXPECT_EQ(events.front(), "sound-connected");
  }
  ::close(fd);
  server.stop();
}

// Reads exactly n bytes from the direct link.
Bytes receive(int fd, std::size_t n) {
  // A short read or an error comes back as empty data, so a caller's comparison fails rather than
  // seeing half a packet. For n = 0 the socket is left alone.
  Bytes data(n);
  if (n > 0 && ::recv(fd, data.data(), n, MSG_WAITALL) != ssize_t(n))
    data.clear();
  return data;
}

int connectTo(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(5980);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SoundServer, JunkAndShortPacketsComeBetweenTheGoodOnes) {
  struct Case {
    SoundForm form;
    std::size_t junk, shortPackets;
  };
  const Bytes file = fixture("tone_44100_stereo.aac");
  const auto frames = splitAdtsFrames(file);
  ASSERT_GT(frames.size(), 6u);
  // The two forms with junk alone, then short packets alone in the short form and both together in
  // the long one. With at most 3 short packets, the last of the 6 rounds read good ones by
  // themselves.
  for (const Case& c : {Case{SoundForm::Short, 5, 0}, Case{SoundForm::Long, 3, 0},
                        Case{SoundForm::Short, 0, 2}, Case{SoundForm::Long, 2, 3}}) {
    SCOPED_TRACE(testing::Message() << "long " << (c.form == SoundForm::Long) << " junk " << c.junk
                                    << " short " << c.shortPackets);
    SoundOptions options;
    options.adts = file;
    options.form = c.form;
    options.junk = c.junk;
    options.shortPackets = c.shortPackets;
    std::mutex mutex;
    std::vector<nlohmann::json> events;
    FakeSoundServer server(options, [&](const nlohmann::json& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    });
    const std::string address = testLoopback(204);
    ASSERT_TRUE(server.listen(address, 5980)) << server.error();
    // The socket is listening once listen returns, so this can connect before the server's thread
    // has reached accept.
    const int fd = connectTo(address);
    ASSERT_GE(fd, 0);
    const std::size_t headerLength = c.form == SoundForm::Long ? 48 : 8;
    std::size_t shorts = 0;
    for (std::size_t k = 0; k < 6; ++k) {
      // The junk never holds a byte a viewer would take for a packet's start.
      const Bytes junk = receive(fd, c.junk);
      EXPECT_EQ(junk, soundJunk(c.junk));
      for (std::uint8_t b : junk)
        EXPECT_TRUE(b != 60 && b != 65) << int(b);
      // In the first pass over the file k is both the frame's index and the count sent, so the
      // server uses this same stamp.
      const std::int64_t stamp = soundStamp(k, 44100);
      for (const Bytes& expected : soundPacketUnits(c.form, frames[k], stamp))
        ASSERT_EQ(receive(fd, expected.size()), expected) << "packet " << k;
      // Mirrors the server's rule: packet k has a short one after it while k < shortPackets.
      // Reading further would eat into the next packet.
      if (k >= c.shortPackets)
        continue;
      ++shorts;
      ASSERT_EQ(receive(fd, 1), Bytes{65});
      const Bytes header = receive(fd, headerLength);
      ASSERT_EQ(header.size(), headerLength);
      if (c.form == SoundForm::Long) {
        // A body of 20 bytes: less than the 48-byte packet header it should start with.
        EXPECT_EQ(Bytes(header.begin() + 4, header.begin() + 8), (Bytes{0, 0, 0, 20}));
        const Bytes body = receive(fd, 20);
        ASSERT_EQ(body.size(), 20u);
        std::int64_t got = 0;
        // Starts at the highest byte of the little-endian stamp, which must equal that of the good
        // packet before it.
        for (int i = 7; i >= 0; --i)
          got = got << 8 | body[static_cast<std::size_t>(i)];
        EXPECT_EQ(got, stamp);
      } else {
        // No data follows a declared length of 0, so the next byte belongs to the next packet.
        EXPECT_EQ(Bytes(header.begin() + 4, header.end()), (Bytes{0, 0, 0, 0}));
      }
    }
    EXPECT_EQ(shorts, c.shortPackets);
    ::close(fd);
    server.stop();
    // Locked after stop, not before: its joins would wait for ever on a callback that needs this
    // mutex.
    std::lock_guard lock(mutex);
    const auto reported = std::count_if(events.begin(), events.end(), [](const auto& e) {
      return e["event"] == "sound-short-packet";
    });
    EXPECT_GE(std::size_t(reported), shorts);
  }
}

// The relay's sound link carries the same junk and short packets, each as a unit of its own.
TEST(SoundServer, RelayLinkCarriesJunkAndShortPacketsAsUnits) {
  SoundOptions options;
  options.adts = fixture("tone_44100_stereo.aac");
  options.form = SoundForm::Long;
  options.junk = 4;
  options.shortPackets = 1;
  const auto frames = splitAdtsFrames(options.adts);
  ASSERT_GT(frames.size(), 2u);
  FakeSoundServer server(options, [](const nlohmann::json&) {});

  // The relay's host side: a listener on loopback that pairs the first sound link.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  // The port is still 0 here, so the system picks a free one, which getsockname reads back.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof sa;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &length), 0);
  ASSERT_TRUE(server.connectToRelay(ntohs(sa.sin_port))) << server.error();
  // After the pairing the server opens its next waiting link, which stays in the listener's queue;
  // the test reads this first one.
  const int fd = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  Bytes unit;
  ASSERT_TRUE(hostsocket::readFrame(fd, unit));
  EXPECT_EQ(unit, (Bytes{'s', 'o', 'u', 'n', 'd'}));
  // relayWaiter compares the reply with exactly these six letters and goes on to serve only if
  // they match.
  const Bytes paired = hostsocket::frame({'p', 'a', 'i', 'r', 'e', 'd'});
  ASSERT_TRUE(hostsocket::sendAll(fd, paired.data(), paired.size()));

  std::vector<Bytes> expected;
  // Makes 11 units: 4 for packet 0, 3 for the short one after it, which shares its stamp of 0, and
  // 4 for packet 1. The short one has no junk of its own.
  for (std::size_t k = 0; k < 2; ++k) {
    expected.push_back(soundJunk(4));
    for (Bytes& u : soundPacketUnits(SoundForm::Long, frames[k], soundStamp(k, 44100)))
      expected.push_back(std::move(u));
    if (k == 0)
      for (Bytes& u : shortSoundPacketUnits(SoundForm::Long, 0))
        expected.push_back(std::move(u));
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // One unit to a frame, so this also checks where units end, which the plain bytes of a direct
    // link cannot show.
    ASSERT_TRUE(hostsocket::readFrame(fd, unit)) << "unit " << i;
    EXPECT_EQ(unit, expected[i]) << "unit " << i;
  }
  ::close(fd);
  server.stop();
  ::close(listener);
}

}  // namespace
}  // namespace halvane::test
