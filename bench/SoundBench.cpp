// halvane-sound-bench: the fake host (a child process) streams AAC in real time to the
// session's sound channel and player, played by SDL2's dummy driver, over each link a
// session can use: the direct channel (TCP 5980 on a loopback address) and the relay's "_rs"
// link (the scripted relay proxy, TLS WebSocket with a throw-away test CA). For each link it
// prints what the user gets against the goals:
//   CPU per second of sound against a plain libavcodec decode of the same frames (<= 1.5),
//   lateness of the 5 ms feed tick (p99 < 2 ms),
//   arrival -> device latency (within the ten buffers' run-ahead + 10 ms), with the
//     driver's own lag behind 44.1 kHz taken out (the raw figure and the lag are printed),
//   memory growth over the run (< 2 MB).
// The fake host and the relay are processes of their own: their CPU is not the player's.
// While the host streams, a session also shows its picture, and each shown frame's time
// stamp goes to the player's video sync, which drops sound lagging the picture and flushes
// the output. The bench has no video, so a 60 Hz picture clock on the main queue gives the
// same hook the time a live frame shown now would carry: the host's stream clock, taken
// from the first sound packet's stamp at its arrival plus the wall time since. Packets the
// sync drops, or flushes from the output, are counted apart and are not "heard".
// Every file the session writes goes to a scratch root that is removed at the end.
// Usage: halvane-sound-bench [--seconds N] [--link lan|relay|both] [--no-picture]
//        (default 600 s, both links, with the picture clock)
// SDL_AUDIODRIVER picks another driver than "dummy" (e.g. "disk", with SDL_DISKAUDIOFILE).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/MainQueue.h"
#include "platform/media/AacDecoder.h"
#include "platform/media/AacTestStream.h"
#include "platform/media/AudioOutput.h"
#include "session/engine/sound/AudioPlayer.h"
#include "session/engine/sound/AudioPlayerQueue.h"
#include "session/engine/sound/HLVSoundChannel.h"
#include "session/engine/sound/HLVSoundPacket.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/transport/HLVRelaySettings.h"
#include "session/engine/transport/HLVWSSoundConnectionMaker.h"
#include "tests/peers/fakehost/PeerPrograms.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestNet.h"

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = 44100;
constexpr double kFrameSeconds = 1024.0 / kRate;
constexpr std::uint64_t kFramesPerPacket = 1024;
// What the player adds to the kept packet's time after a seek (see AudioPlayer.cpp).
constexpr std::int64_t kSeekLead = 120;
constexpr std::chrono::microseconds kPictureFrame{1000000 / 60};

double seconds(const rusage& u) {
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double processCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return seconds(u);
}
double threadCpu() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return seconds(u);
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

void report(const char* what, double value, const char* unit, bool met, const std::string& goal) {
  std::printf("  %-38s %10.3f %-3s goal %-12s %s\n", what, value, unit, goal.c_str(),
              met ? "MET" : "MISSED");
}

// The fake host as a child process; its output goes to a file of the scratch root. It ends
// with the benchmark however the benchmark ends, so that an interrupted run leaves no host
// holding the sound port for the next one.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& outPath) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
      return;
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
      env.emplace_back(*e);
    pid_ = halvane::test::spawnEndingWithThisProgram(args, env, {{out, 1}, {out, 2}});
    ::close(out);
  }
  ~Child() {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(10ms);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// New complete lines of a file another process appends to.
class LogTail {
 public:
  explicit LogTail(std::string path) : path_(std::move(path)) {}
  ~LogTail() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  template <typename F>
  void poll(F&& line) {
    if (fd_ < 0)
      fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
      return;
    char buffer[8192];
    ssize_t n = 0;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
      pending_.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
      line(std::string_view(pending_).substr(start, nl - start));
    pending_.erase(0, start);
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::string pending_;
};

// CPU seconds of each thread of this process, by its name; less what each had used at
// `since` (by thread id), when given.
std::vector<std::pair<std::string, double>> threadTimes(
    const std::map<std::string, double>* since = nullptr,
    std::map<std::string, double>* byId = nullptr) {
  std::vector<std::pair<std::string, double>> times;
  const double tick = double(sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream statFile(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14)
        utime = std::atof(field.c_str());
      if (i == 15)
        stime = std::atof(field.c_str());
    }
    const std::string id = task.path().filename().string();
    double cpu = (utime + stime) / tick;
    if (byId)
      (*byId)[id] = cpu;
    if (since) {
      const auto it = since->find(id);
      cpu -= it == since->end() ? 0.0 : it->second;
    }
    times.emplace_back(stat.substr(open + 1, close - open - 1), cpu);
  }
  std::sort(times.begin(), times.end(), [](auto& a, auto& b) { return a.second > b.second; });
  return times;
}

struct LinkResult {
  bool ok = false;
  std::string problem;
  double cpuPerSecond = 0;
  double soundSeconds = 0;
  std::size_t packets = 0;
  std::vector<double> lateness;  // ms
  std::vector<double> latency;   // ms
  double growthMB = 0;
  std::vector<std::pair<std::string, double>> threads;  // at the end of the run
  // The device's own pace over the measured run: frames it asked for (silence included)
  // per second of wall time, and the frames it got as silence because nothing was queued.
  double devicePace = 0;
  std::uint64_t starvedFrames = 0;
  std::uint64_t playedFrames = 0;
  // Arrival -> device latency less the driver's lag at that moment, and its lag at the end.
  std::vector<double> ownLatency;  // ms
  double driverLagMs = 0;
  // The picture sync: packets it dropped from the list, packets it flushed from the output
  // before they were played, how many seeks flushed, and packets still waiting at the end.
  bool picture = false;
  std::size_t syncDropped = 0;
  std::size_t syncFlushed = 0;
  std::size_t flushes = 0;
  std::size_t stillQueued = 0;
  std::int64_t lastVideoTime = 0;
};

// What the watcher, the picture clock and the player's hooks share: each packet's arrival
// and time, the host's stream clock, and which packet each frame the device plays
// belongs to. Packets go through the list in arrival order: each is either taken by the
// feed and enqueued, or dropped from the front by a seek.
struct SyncState {
  std::mutex mutex;
  std::vector<Steady::time_point> arrived;
  std::vector<std::int64_t> times;  // in the player's unit (the stamp / 100000: ms)
  bool anchored = false;
  Steady::time_point anchorAt;
  std::int64_t anchorTime = 0;
  session::sound::AudioPlayer* player = nullptr;  // set while the watcher holds it
  struct Entry {
    std::size_t index;  // arrival index
    std::uint64_t end;  // the device has played it whole once framesPlayed() reaches this
  };
  std::deque<Entry> playing;
  bool enqueued = false;
  std::int64_t firstTime = 0;  // the player's clock as its first packet set it
  std::size_t first = 0;       // arrival index of the first packet the player got
  std::size_t next = 0;        // arrival index of the next packet the list gives up
  std::uint64_t nextFrame = 0;
  std::size_t dropped = 0, flushed = 0, flushes = 0;

  // The time a live frame shown now carries: the host's stream clock.
  std::int64_t videoTimeNow(Steady::time_point now) const {
    return anchorTime +
           std::chrono::duration_cast<std::chrono::milliseconds>(now - anchorAt).count();
  }
  void onEnqueue(int packets) {
    std::lock_guard lock(mutex);
    if (!enqueued) {
      // The packets the host sent before the channel handed them to the player never reach
      // it (before the sound button on the direct link, while the relay link opens): the
      // player got the last (these + the list's) of those sent so far. Exact to a packet
      // that the host's log and the channel may see in either order.
      enqueued = true;
      const std::size_t got =
          static_cast<std::size_t>(packets) + session::sound::AudioPlayerQueue::size();
      first = next = arrived.size() > got ? arrived.size() - got : 0;
      // Exact when the first packet's time was seen: a burst still on its way from the
      // channel is not in the list yet.
      for (std::int64_t t : {firstTime, firstTime - 60, firstTime - 120}) {
        const auto at = std::lower_bound(times.begin(), times.end(), t);
        if (firstTime != 0 && at != times.end() && *at == t) {
          first = next = static_cast<std::size_t>(at - times.begin());
          break;
        }
      }
    }
    for (int i = 0; i < packets; ++i) {
      nextFrame += kFramesPerPacket;
      playing.push_back({next++, nextFrame});
    }
  }
  // Before each tick runs: the clock the first packet sets stays as it is until a tick
  // with packets advances it.
  void onTick() {
    std::lock_guard lock(mutex);
    if (player && firstTime == 0)
      firstTime = player->currentAudioPTS();
  }
  // A flush after a seek: the player's clock is now the first kept packet's time + 120.
  // What the output held and had not played is lost; the packets before the kept one that
  // the feed had not taken were dropped from the list. A packet the feed enqueued after
  // the flush is later than the kept one and plays from where the device stopped.
  void onFlush() {
    std::lock_guard lock(mutex);
    if (!player)
      return;
    const auto output = player->output();
    if (!output)
      return;
    ++flushes;
    const std::int64_t kept = player->currentAudioPTS() - kSeekLead;
    const std::uint64_t played = output->framesPlayed();
    std::deque<Entry> rest;
    std::uint64_t frame = played;
    std::size_t after = 0;  // enqueued after the flush: the kept packet and later ones
    for (const Entry& e : playing) {
      if (e.end <= played) {
        rest.push_back(e);
      } else if (e.index < times.size() && times[e.index] < kept) {
        ++flushed;
      } else {
        frame += kFramesPerPacket;
        rest.push_back({e.index, frame});
        ++after;
      }
    }
    // The kept packet's own index sets the count right again: it is the list's front (or
    // the feed's first packet since the flush), and every packet before it that the feed
    // had not taken was dropped.
    const std::size_t front = next - std::min(next, after);
    const auto at = std::lower_bound(times.begin(), times.end(), kept);
    std::size_t keptIndex = front;
    if (at != times.end() && *at == kept)
      keptIndex = static_cast<std::size_t>(at - times.begin());
    else
      while (keptIndex < times.size() && times[keptIndex] < kept)
        ++keptIndex;
    if (keptIndex > front)
      dropped += keptIndex - front;
    next = keptIndex;
    for (std::size_t i = rest.size() - after; i < rest.size(); ++i)
      rest[i].index = next++;
    playing = std::move(rest);
    nextFrame = frame;
  }
};

struct Setup {
  std::string scratch;
  std::string sound;  // the ADTS file
  std::string fakeHost;
  int seconds = 600;
  bool picture = true;  // the 60 Hz picture clock drives the video sync
};

LinkResult runLink(QCoreApplication& app, const Setup& setup, bool relay) {
  LinkResult result;
  result.picture = setup.picture;
  const std::string name = relay ? "relay" : "lan";
  const std::string hostLog = setup.scratch + "/host-" + name + ".jsonl";
  std::ofstream(hostLog).close();
  // A major-7 host's packet form, as current hosts send it.
  std::vector<std::string> host = {setup.fakeHost, "--sound", setup.sound, "--sound-form",
                                   "long",         "--log",   hostLog};

  session::sound::HLVSoundChannel::resetForTests();
  session::HLVWSSoundConnectionMaker::resetForTests();
  auto& channel = session::sound::HLVSoundChannel::shared();
  auto& maker = session::HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker();

  std::unique_ptr<halvane::test::RelayProxyPeer> relayPeer;
  if (relay) {
    relayPeer = std::make_unique<halvane::test::RelayProxyPeer>(
        R"({"host_wait": 60, "sound": [{"pair": true}]})",
        session::HLVRelaySettings::relayAuthorization());
    if (!relayPeer->started() || relayPeer->hostPort() <= 0) {
      result.problem = "the relay proxy did not start: " + relayPeer->error();
      return result;
    }
    host.insert(host.end(), {"--relay-port", std::to_string(relayPeer->hostPort())});
    maker.setConnectionType(session::HLVWSSoundConnectionMaker::kSessionRelay);
    maker.setSocketUrl("wss://" + relayPeer->authority() +
                       "/proxy/connect?username=bench&action=connect_to_host_machine"
                       "&machine_id=Bench_rs&token=bench&auth=true");
  } else {
    const std::string address = halvane::test::testLoopback(201);
    host.insert(host.end(), {"--listen", address, "--port", "0"});
    session::HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setIpAddressOfHost(address);
    maker.setConnectionType(session::HLVWSSoundConnectionMaker::kSessionLan);
  }
  Child hostProcess(host, setup.scratch + "/host-" + name + ".out");
  if (!hostProcess.started()) {
    result.problem = "the fake host did not start";
    return result;
  }
  if (!relay)
    std::this_thread::sleep_for(500ms);  // its listener is up before the channel connects

  std::mutex statsMutex;
  SyncState sync;
  session::sound::HLVSoundChannel::Environment env;
  env.player.onEnqueue = [&](int, int packets) { sync.onEnqueue(packets); };
  env.player.onFlush = [&] { sync.onFlush(); };
  env.player.onTick = [&](std::chrono::microseconds late) {
    std::lock_guard lock(statsMutex);
    result.lateness.push_back(double(late.count()) / 1000.0);
    sync.onTick();
  };
  env.isMajor7 = [] { return true; };
  channel.setEnvironment(env);

  // The direct channel opens with the session and its player starts with the sound button;
  // the relay opens its link with the button and starts the player at once.
  std::jthread receiver(
      [&](std::stop_token stop) { channel.startConnectionFromSoundForViewer(relay, stop); });

  // The picture: 60 frames a second on the main queue, each giving the video sync the
  // host's stream time now, once the stream clock is known and the player is there.
  QTimer picture;
  picture.setTimerType(Qt::PreciseTimer);
  picture.setSingleShot(true);
  const auto pictureStart = Steady::now();
  std::int64_t pictureFrames = 0;
  QObject::connect(&picture, &QTimer::timeout, [&] {
    const auto now = Steady::now();
    {
      std::lock_guard lock(sync.mutex);
      if (sync.anchored && sync.player) {
        result.lastVideoTime = sync.videoTimeNow(now);
        channel.playAudioForVideoPTS(result.lastVideoTime);
      }
    }
    ++pictureFrames;
    const auto due = pictureStart + kPictureFrame * pictureFrames;
    picture.start(std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(due - Steady::now())));
  });
  if (setup.picture)
    picture.start(0ms);

  const std::size_t total = static_cast<std::size_t>(setup.seconds / kFrameSeconds);
  double streamCpu = 0;
  long rssStart = 0, rssEnd = 0;
  std::size_t base = 0;  // the first packet the player got
  std::jthread watcher([&] {
    // This thread only watches (the host's log, the device's count): its CPU is taken out.
    pthread_setname_np(pthread_self(), "bench-watcher");
    LogTail tail(hostLog);
    {
      std::lock_guard lock(sync.mutex);
      sync.arrived.reserve(total + 200);
      sync.times.reserve(total + 200);
    }
    std::size_t arrivedCount = 0;
    std::shared_ptr<session::sound::AudioPlayer> held;
    double cpuStart = 0, ownAtStart = 0;
    bool measuring = false;
    std::map<std::string, double> threadsAtStart;
    auto startMeasuring = [&] {
      threadTimes(nullptr, &threadsAtStart);
      cpuStart = processCpu();
      ownAtStart = threadCpu();
      measuring = true;
    };
    auto readLog = [&] {
      tail.poll([&](std::string_view line) {
        const auto e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_object() || e.value("event", "") != "sound-packet")
          return;
        const auto now = Steady::now();
        const std::int64_t stamp = e.value("stamp", std::int64_t{0});
        {
          std::lock_guard lock(sync.mutex);
          sync.arrived.push_back(now);
          sync.times.push_back(session::sound::packetTimeForStamp(stamp));
          if (!sync.anchored) {
            // The player's unit: a stamp of 123456789 is time 1234, i.e. milliseconds.
            sync.anchored = true;
            sync.anchorAt = now;
            sync.anchorTime = stamp / 100000;
          }
          arrivedCount = sync.arrived.size();
        }
        if (relay && arrivedCount == 1)
          startMeasuring();
        if (arrivedCount == base + total / 10)
          rssStart = rssKiB();
      });
    };
    const auto guard = Steady::now() + std::chrono::seconds(setup.seconds + 120);
    if (!relay) {
      // The press, once the channel is open: what came before it went nowhere.
      while (!channel.isConnectionActive() && Steady::now() < guard) {
        readLog();
        std::this_thread::sleep_for(1ms);
      }
      readLog();
      channel.enableSound();
      startMeasuring();
      readLog();
      base = arrivedCount;
    }
    std::size_t heard = base;
    std::shared_ptr<platform::media::AudioOutput> paced;
    std::uint64_t pulledAtStart = 0, starvedAtStart = 0;
    Steady::time_point pacedSince;
    while (arrivedCount < base + total && Steady::now() < guard) {
      readLog();
      if (!held) {
        if (auto player = channel.audioPlayer()) {
          held = player;
          std::lock_guard lock(sync.mutex);
          sync.player = held.get();
        }
      }
      if (!paced && heard > base + 10) {
        // The device's pace is taken once it plays: before that it idles on silence.
        if (auto player = channel.audioPlayer(); player && player->output()) {
          paced = player->output();
          pacedSince = Steady::now();
          pulledAtStart = paced->framesPulled();
          starvedAtStart = paced->framesStarved();
        }
      }
      // A packet is heard once the device has played its frames whole (see SyncState).
      if (auto player = channel.audioPlayer()) {
        if (auto out = player->output()) {
          const auto played = out->framesPlayed();
          const auto now = Steady::now();
          // How far the driver's own clock has fallen behind the stream's rate since its
          // pace was first taken: frames a device at 44.1 kHz would have asked for, less
          // those this one did. Nothing starves it (see the pace line), so it is the time
          // a real-time device would have played each sample sooner.
          double driverLagMs = 0;
          if (paced && paced == out) {
            const double wall = std::chrono::duration<double>(now - pacedSince).count();
            const double asked = double(paced->framesPulled() - pulledAtStart);
            driverLagMs = std::max(0.0, (wall * kRate - asked) * 1000.0 / kRate);
          }
          std::lock_guard lock(sync.mutex);
          while (!sync.playing.empty() && sync.playing.front().end <= played &&
                 sync.playing.front().index < sync.arrived.size()) {
            const double ms = std::chrono::duration<double, std::milli>(
                                  now - sync.arrived[sync.playing.front().index])
                                  .count();
            result.latency.push_back(ms);
            result.ownLatency.push_back(std::max(0.0, ms - driverLagMs));
            sync.playing.pop_front();
            ++heard;
          }
          result.driverLagMs = driverLagMs;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    if (measuring)
      streamCpu = processCpu() - cpuStart - (threadCpu() - ownAtStart);
    rssEnd = rssKiB();
    if (paced) {
      const double wall = std::chrono::duration<double>(Steady::now() - pacedSince).count();
      result.devicePace = wall > 0 ? double(paced->framesPulled() - pulledAtStart) / wall : 0;
      result.starvedFrames = paced->framesStarved() - starvedAtStart;
      result.playedFrames = paced->framesPlayed();
    }
    result.threads = threadTimes(&threadsAtStart);
    result.packets = std::min(total, arrivedCount - std::min(base, arrivedCount));
    {
      std::lock_guard lock(sync.mutex);
      sync.player = nullptr;  // the hooks stop counting: the run is over
      result.syncDropped = sync.dropped;
      result.syncFlushed = sync.flushed;
      result.flushes = sync.flushes;
      // Still in the list, in a buffer not played whole, or in the feed's partial buffer
      // (at most one packet, not counted).
      result.stillQueued = session::sound::AudioPlayerQueue::size() + sync.playing.size();
    }
    QMetaObject::invokeMethod(
        &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  picture.stop();
  watcher.join();
  maker.resetConnectionMakerOfWebSock();
  receiver.request_stop();
  receiver.join();
  channel.stopThreads();

  result.soundSeconds = double(result.packets) * kFrameSeconds;
  result.cpuPerSecond = result.soundSeconds > 0 ? streamCpu / result.soundSeconds : 0;
  result.growthMB = double(rssEnd - rssStart) / 1024.0;
  {
    std::lock_guard lock(statsMutex);
    result.ok = result.packets == total;
  }
  if (!result.ok)
    result.problem = "only " + std::to_string(result.packets) + " of " + std::to_string(total) +
                     " packets arrived";
  return result;
}

void printLink(const char* title, const LinkResult& r, double decodePerSecond) {
  std::printf("%s\n", title);
  if (!r.problem.empty())
    std::printf("  problem: %s\n", r.problem.c_str());
  const double ratio = decodePerSecond > 0 ? r.cpuPerSecond / decodePerSecond : 0;
  std::printf(
      "  CPU per second of sound: player %.5f s, plain decode %.5f s; "
      "%.1f s of sound, %zu feed ticks, %zu packets heard (%zu sent in the run)\n",
      r.cpuPerSecond, decodePerSecond, r.soundSeconds, r.lateness.size(), r.latency.size(),
      r.packets);
  std::printf(
      "  device pace: %.0f frames asked for per second of wall time (stream %d), "
      "%llu frames of silence while starved, %llu frames played\n",
      r.devicePace, kRate, static_cast<unsigned long long>(r.starvedFrames),
      static_cast<unsigned long long>(r.playedFrames));
  if (r.picture)
    std::printf(
        "  picture sync: %zu packets dropped from the list, %zu flushed from the output unplayed "
        "(%zu flushes); %zu still queued at the end; last picture time %lld\n",
        r.syncDropped, r.syncFlushed, r.flushes, r.stillQueued,
        static_cast<long long>(r.lastVideoTime));
  else
    std::printf("  picture sync: off (--no-picture); %zu packets still queued at the end\n",
                r.stillQueued);
  std::printf(
      "  the player got %zu packets: %zu heard, %zu dropped, %zu flushed, %zu still queued\n",
      r.latency.size() + r.syncDropped + r.syncFlushed + r.stillQueued, r.latency.size(),
      r.syncDropped, r.syncFlushed, r.stillQueued);
  std::printf("  busiest threads (CPU s over the run):");
  for (std::size_t i = 0; i < std::min<std::size_t>(8, r.threads.size()); ++i)
    std::printf(" %s %.2f;", r.threads[i].first.c_str(), r.threads[i].second);
  std::printf("\n");
  report("CPU ratio (player / decode)", ratio, "x", r.ok && ratio <= 1.5, "<= 1.5");
  report("feed tick lateness p50", percentile(r.lateness, 0.5), "ms", true, "(reported)");
  const double p99 = percentile(r.lateness, 0.99);
  report("feed tick lateness p99", p99, "ms", !r.lateness.empty() && p99 < 2.0, "< 2 ms");
  // One packet a buffer: ten buffers of 1024 frames run ahead of the device.
  const double runAheadMs = 10 * kFrameSeconds * 1000.0 + 10.0;
  // The dummy driver sleeps a block's length after each block it takes, so it asks for
  // frames a little slower than the stream's rate (the pace line); its lag grows with the
  // run and no player could keep the latency it causes down. The goal is checked with that
  // lag taken out; the raw figures are reported beside it.
  report("arrival -> device latency p50 (raw)", percentile(r.latency, 0.5), "ms", true,
         "(reported)");
  report("arrival -> device latency p99 (raw)", percentile(r.latency, 0.99), "ms", true,
         "(reported)");
  report("driver's lag behind 44.1 kHz at end", r.driverLagMs, "ms", true, "(reported)");
  report("arrival -> device latency p50", percentile(r.ownLatency, 0.5), "ms", true, "(reported)");
  const double l99 = percentile(r.ownLatency, 0.99);
  report("arrival -> device latency p99", l99, "ms", !r.ownLatency.empty() && l99 <= runAheadMs,
         "<= " + std::to_string(int(runAheadMs)) + " ms");
  report("memory growth", r.growthMB, "MB", r.ok && r.growthMB < 2.0, "< 2 MB");
}

int usage() {
  std::fprintf(stderr,
               "usage: halvane-sound-bench [--seconds N] [--link lan|relay|both] "
               "[--no-picture]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  setup.fakeHost = HALVANE_FAKE_HOST_BIN;
  std::string links = "both";
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--no-picture") {
      setup.picture = false;
      continue;
    }
    if (i + 1 >= argc)
      return usage();
    const std::string val = argv[++i];
    if (opt == "--seconds" && std::atoi(val.c_str()) >= 5)
      setup.seconds = std::atoi(val.c_str());
    else if (opt == "--link" && (val == "lan" || val == "relay" || val == "both"))
      links = val;
    else
      return usage();
  }

  // A scratch root for everything the session writes: never the user's own folders.
  std::string scratchTemplate =
      (std::filesystem::temp_directory_path() / "halvane-sound-bench-XXXXXX").string();
  if (!mkdtemp(scratchTemplate.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  setup.scratch = scratchTemplate;
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                          "XDG_STATE_HOME", "HALVANE_ROOT"}) {
    const std::string dir = setup.scratch + "/" + var;
    std::filesystem::create_directories(dir);
    setenv(var, dir.c_str(), 1);
  }
  // "dummy" unless the caller picks another driver (e.g. "disk" as a cross-check).
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // Loopback only: no proxy from the environment may take the relay link elsewhere.
  for (const char* var :
       {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(var);
  const auto& ca = halvane::test::testCa();
  if (ca.ok)
    setenv("HALVANE_CA_FILE", ca.caFile.c_str(), 1);

  pthread_setname_np(pthread_self(), "bench-main");
  QCoreApplication app(argc, argv);
  platform::dispatch::MainQueue::setShared(platform::dispatch::makeQtMainQueue());

  // The host's file: a tone made by the same encoder, a little longer than the run.
  const auto frames = platform::media::test::encodeToneAdts(kRate, 2, setup.seconds + 5.0);
  setup.sound = setup.scratch + "/tone.aac";
  {
    std::ofstream out(setup.sound, std::ios::binary);
    for (const auto& f : frames)
      out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }

  // The baseline: a plain decode of the same frames.
  double decodeCpu = 0;
  {
    platform::media::AacDecoder decoder(nullptr, nullptr);
    std::vector<float> samples;
    platform::media::AudioFormat format;
    const double start = processCpu();
    for (const auto& f : frames) {
      samples.clear();
      decoder.decode(f, samples, format);
    }
    decodeCpu = processCpu() - start;
  }
  const double decodePerSecond = decodeCpu / (double(frames.size()) * kFrameSeconds);

  std::printf(
      "halvane-sound-bench: %d s of 44.1 kHz stereo AAC per link from the fake host "
      "(SDL %s driver)\n",
      setup.seconds, std::getenv("SDL_AUDIODRIVER"));
  if (setup.picture)
    std::printf(
        "picture: simulated at 60 Hz on the main queue; each frame gives the video sync the "
        "host's stream time now (first sound stamp at its arrival + wall time since, in ms)\n");
  else
    std::printf("picture: none (--no-picture): nothing trims the packet list\n");
  std::fflush(stdout);
  if (links != "relay") {
    const auto r = runLink(app, setup, false);
    printLink("direct link (TCP 5980 on loopback):", r, decodePerSecond);
    std::fflush(stdout);
  }
  if (links != "lan") {
    const auto r = runLink(app, setup, true);
    printLink("relay link (\"_rs\" through the relay proxy, TLS WebSocket):", r, decodePerSecond);
    std::fflush(stdout);
  }
  std::error_code ignored;
  std::filesystem::remove_all(setup.scratch, ignored);
  return 0;
}
