#pragma once
// The fake host's sound channel: the AAC frames of an ADTS file (made by ffmpeg) sent as
// sound packets (type 65), paced as they play, on TCP port 5980 of the host's address or
// through the relay's sound links; the viewer's keep-alives are reported.
//
// Two packet forms:
//  - Short: type, u32 time and u32 length (little-endian), then the ADTS frame. The time is
//    the video's time unit (its time stamp / 100000).
//  - Long (a major-7 host): type, a 48-byte header with the body length (big-endian) at
//    offset 4, then the body: a 48-byte packet header starting with the 64-bit time stamp
//    (little-endian) and the raw frame without its ADTS header.
// Time stamps count from 0 in the video's scale: 10^8 a second.
//
// A faulty host can be played too: junk bytes (never a packet type) before every packet,
// and a short packet after each of the first good ones of a link: in the long form a body shorter
// than its own 48-byte packet header, in the short form one that declares no data at all.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvane::test {

using Bytes = std::vector<std::uint8_t>;

enum class SoundForm { Short, Long };

struct SoundOptions {
  Bytes adts;  // the file
  SoundForm form = SoundForm::Short;
  bool repeat = true;            // the file again until the link ends
  std::size_t junk = 0;          // junk bytes before every packet
  std::size_t shortPackets = 0;  // the first shortPackets good packets of a link each have one
};

// The ADTS frames of a file, up to the first thing that is not one.
std::vector<Bytes> splitAdtsFrames(const Bytes& data);
// A frame's sampling rate (44100 when the header names none).
int adtsSampleRate(const Bytes& frame);
// Frame k's time stamp at this rate (1024 samples a frame).
std::int64_t soundStamp(std::size_t k, int rate);
// One sound packet as the units the viewer reads one by one: type byte, header, data.
std::vector<Bytes> soundPacketUnits(SoundForm form, const Bytes& adtsFrame, std::int64_t stamp);

// n junk bytes: none of them a keep-alive (60) or a sound packet (65) type byte, which is
// all a viewer looking for the next packet can skip.
Bytes soundJunk(std::size_t n);
// A short packet of this form: the long form's body holds 20 bytes, less than its packet
// header; the short form's declares and carries no data.
std::vector<Bytes> shortSoundPacketUnits(SoundForm form, std::int64_t stamp);

class FakeSoundServer {
 public:
  using Report = std::function<void(const nlohmann::json&)>;
  FakeSoundServer(SoundOptions options, Report report);
  ~FakeSoundServer();
  FakeSoundServer(const FakeSoundServer&) = delete;
  FakeSoundServer& operator=(const FakeSoundServer&) = delete;

  // LAN: listen on address:port.
  bool listen(const std::string& address, int port = 5980);
  // Relay: keep one link waiting at the relay's host side as a "sound" link.
  bool connectToRelay(int hostSidePort, const std::string& address = "127.0.0.1");
  void stop();
  const std::string& error() const { return error_; }

 private:
  void acceptLoop();
  void relayWaiter(int fd, std::string address, int port);
  void serve(int fd, bool relay);
  bool startThread(std::function<void()> body);

  SoundOptions options_;
  std::vector<Bytes> frames_;
  int rate_ = 44100;
  Report report_;
  std::string error_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
};

}  // namespace halvane::test
