// halvane-sound-bench: streams AAC in real time over a direct sound channel (TCP 5980 on a
// loopback address) into the session's sound channel and player, played by SDL2's dummy
// driver, and prints what the user gets against the goals:
//   CPU per second of sound against a plain libavcodec decode of the same frames (<= 1.5),
//   lateness of the 5 ms feed tick (p99 < 2 ms),
//   arrival -> device latency (within the ten buffers' run-ahead + 10 ms),
//   memory growth over the run (< 2 MB).
// Usage: halvane-sound-bench [seconds]   (default 60)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/media/AacDecoder.h"
#include "platform/media/AacTestStream.h"
#include "session/engine/sound/HLVSoundChannel.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/transport/HLVWSSoundConnectionMaker.h"
#include "tests/support/TestNet.h"

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rssKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 10, '\n');
  }
  return 0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * double(v.size())))];
}

void report(const char* what, double value, const char* unit, bool met, const char* goal) {
  std::printf("%-34s %10.3f %-4s goal %-28s %s\n", what, value, unit, goal, met ? "MET" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  QCoreApplication app(argc, argv);
  platform::dispatch::MainQueue::setShared(platform::dispatch::makeQtMainQueue());

  constexpr int kRate = 44100;
  constexpr double kFrameSeconds = 1024.0 / kRate;
  const auto frames = platform::media::test::encodeToneAdts(kRate, 2, seconds + 1.0);

  // The baseline: a plain decode of the same frames.
  double decodeCpu = 0;
  {
    platform::media::AacDecoder decoder(nullptr, nullptr);
    std::vector<float> samples;
    platform::media::AudioFormat format;
    const double start = cpuSeconds();
    for (const auto& f : frames) {
      samples.clear();
      decoder.decode(f, samples, format);
    }
    decodeCpu = cpuSeconds() - start;
  }

  const std::string address = halvane::test::testLoopback(201);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(session::HLVWSSoundConnectionMaker::kSoundPort);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(listener, 1) != 0) {
    std::perror("listen");
    return 1;
  }

  std::mutex statsMutex;
  std::vector<double> lateness;  // ms
  std::vector<Steady::time_point> sent(frames.size());
  std::atomic<std::size_t> sentCount{0};

  auto& channel = session::sound::HLVSoundChannel::shared();
  session::sound::HLVSoundChannel::Environment env;
  env.player.onTick = [&](std::chrono::microseconds late) {
    std::lock_guard lock(statsMutex);
    lateness.push_back(double(late.count()) / 1000.0);
  };
  env.isMajor7 = [] { return false; };
  channel.setEnvironment(env);
  session::HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setIpAddressOfHost(address);
  auto& maker = session::HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker();
  maker.setConnectionType(session::HLVWSSoundConnectionMaker::kSessionLan);

  std::jthread receiver(
      [&](std::stop_token stop) { channel.startConnectionFromSoundForViewer(true, stop); });

  std::vector<double> latency;  // ms
  long rssStart = 0, rssEnd = 0;
  double streamCpu = 0;
  std::jthread host([&] {
    const int fd = accept(listener, nullptr, nullptr);
    // Stream once the channel reads: what a host sends before then waits in the socket.
    while (!channel.isConnectionActive())
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    const std::size_t total = static_cast<std::size_t>(seconds / kFrameSeconds);
    rusage selfStart{};
    getrusage(RUSAGE_THREAD, &selfStart);
    const double hostCpuStart =
        double(selfStart.ru_utime.tv_sec + selfStart.ru_stime.tv_sec) +
        double(selfStart.ru_utime.tv_usec + selfStart.ru_stime.tv_usec) / 1e6;
    const double cpuStart = cpuSeconds();
    const auto start = Steady::now();
    std::size_t nextPlayed = 0;
    for (std::size_t k = 0; k < total; ++k) {
      const auto due = start + std::chrono::duration_cast<Steady::duration>(
                                   std::chrono::duration<double>(k * kFrameSeconds));
      // Meanwhile, watch the device: frame j is heard once 1024 * (j + 1) frames played.
      while (Steady::now() < due) {
        if (auto player = channel.audioPlayer()) {
          if (auto out = player->output()) {
            const auto played = out->framesPlayed();
            while (nextPlayed < sentCount && played >= 1024 * (nextPlayed + 1)) {
              latency.push_back(
                  std::chrono::duration<double, std::milli>(Steady::now() - sent[nextPlayed])
                      .count());
              ++nextPlayed;
            }
          }
        }
        std::this_thread::sleep_for(500us);
      }
      const auto& f = frames[k];
      std::vector<std::uint8_t> packet = {65};
      for (std::uint32_t v :
           {static_cast<std::uint32_t>(k + 1), static_cast<std::uint32_t>(f.size())})
        for (int s = 0; s < 32; s += 8)
          packet.push_back(static_cast<std::uint8_t>(v >> s));
      packet.insert(packet.end(), f.begin(), f.end());
      sent[k] = Steady::now();
      ++sentCount;
      if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != ssize_t(packet.size()))
        break;
      if (k == total / 10)
        rssStart = rssKiB();
    }
    // This thread stands for the host and the listener: its own CPU is not the player's.
    rusage self{};
    getrusage(RUSAGE_THREAD, &self);
    const double hostCpu = double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                           double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
    streamCpu = cpuSeconds() - cpuStart - (hostCpu - hostCpuStart);
    rssEnd = rssKiB();
    close(fd);
    QMetaObject::invokeMethod(
        &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  host.join();
  maker.resetConnectionMakerOfWebSock();
  receiver.request_stop();
  receiver.join();
  channel.stopThreads();
  close(listener);

  const double decodePerSecond = decodeCpu / (frames.size() * kFrameSeconds);
  const double streamPerSecond = streamCpu / seconds;
  const double ratio = decodePerSecond > 0 ? streamPerSecond / decodePerSecond : 0;
  // One packet a buffer on the direct link: ten buffers of 1024 frames run ahead.
  const double runAheadMs = 10 * kFrameSeconds * 1000.0 + 10.0;
  std::vector<double> lateCopy;
  {
    std::lock_guard lock(statsMutex);
    lateCopy = lateness;
  }
  std::printf(
      "halvane-sound-bench: %d s of 44.1 kHz stereo AAC over the direct sound channel "
      "(SDL dummy driver)\n",
      seconds);
  std::printf(
      "CPU per second of sound: player %.4f s, plain decode %.4f s; ticks %zu; "
      "frames heard %zu of %zu\n",
      streamPerSecond, decodePerSecond, lateCopy.size(), latency.size(), sentCount.load());
  report("CPU ratio (player / decode)", ratio, "x", ratio <= 1.5, "<= 1.5");
  report("feed tick lateness p50", percentile(lateCopy, 0.5), "ms", true, "(reported)");
  const double p99 = percentile(lateCopy, 0.99);
  report("feed tick lateness p99", p99, "ms", p99 < 2.0, "< 2 ms");
  const double l50 = percentile(latency, 0.5), l99 = percentile(latency, 0.99);
  report("arrival -> device latency p50", l50, "ms", true, "(reported)");
  report("arrival -> device latency p99", l99, "ms", !latency.empty() && l99 <= runAheadMs,
         ("<= " + std::to_string(int(runAheadMs)) + " ms").c_str());
  const double growthMB = double(rssEnd - rssStart) / 1024.0;
  report("memory growth", growthMB, "MB", growthMB < 2.0, "< 2 MB");
  std::fflush(stdout);
  return 0;
}
