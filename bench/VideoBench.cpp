// halvane-video-bench: frames per second, per-frame latency and peak memory of the video
// path, in one run, for each benchmark stream:
//   (a) the stream decoded by plain libavcodec with the settings of media::H264Decoder
//       (low delay, slice threads), as fast as it goes and at the stream's rate, and the
//       same decode followed by the conversion to the window's size on the same thread: the
//       work the whole program has to do; plain decode is measured again just before and
//       just after each run of (b) on either link, at that run's pace, and that run's
//       throughput and added latency are held against the mean of the two (the CPU time of
//       the direct link at the stream's rate against that of the decode and conversion
//       measured likewise);
//   (b) the whole program (HalvaneView) receiving the stream from the fake host over the
//       direct link on loopback and showing it in a real X window (Xvfb, the xcb platform)
//       of the stream's size, run by whole_program.py beside this file: as fast as the link
//       takes it (three times, each between two plain decodes, the run of the median ratio
//       held against the goals), at the stream's rate, in a window smaller than the stream
//       (scaled to fit), and at the stream's rate while other processes keep every core busy;
//   (b) relay: the same through the broker and the relay over TLS on loopback
//       (whole_program_relay.py).
//   (b) start-up: HalvaneViewer signed in, the fake host's row double-clicked and its key
//       typed; from the key's Return to the first frame the session program it starts
//       hands to the window system, five times (whole_program_launch.py).
//   (c) a host with three monitors (one 5760x1080 picture): each decoded picture cut into
//       the three monitors' windows of split mode, 1920x1080 each, against the same
//       picture converted for one window of its size; then the whole program showing it in
//       one window and in split mode (whole_program_split.py): frames on screen per window,
//       latency, and the ratio of the slowest split-mode window's rate to the one window's.
// Throughput is frames painted per second; latency runs from a frame's last byte read to
// its pixels handed to the window system, over every frame. At the end each goal of the
// video path is printed as met or missed.
// Each (a) measurement runs in a child process of its own so that its peak memory is its own.
//
// Usage: halvane-video-bench [--monitors] [stream.h264 ...]   (default: the streams of
// tests/fixtures; --monitors: part (c) alone)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/AnnexB.h"
#include "platform/media/FrameConverter.h"
#include "platform/media/Picture.h"
#include "platform/system/Settings.h"
#include "tests/fixtures/H264Fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using Clock = std::chrono::steady_clock;
using halvane::test::AccessUnit;
namespace media = platform::media;

// The window of the fit run: a 1920x1080 screen showing a larger stream.
constexpr int kFitScreenWidth = 1920;
constexpr int kFitScreenHeight = 1080;

// Sent from a measuring child to the parent; plain data only.
struct Result {
  bool ok = false;
  int units = 0;
  int pictures = 0;
  int width = 0;
  int height = 0;
  double seconds = 0;
  double medianMs = 0;
  double p99Ms = 0;
  long peakRssKb = 0;     // filled in by the parent
  double cpuSeconds = 0;  // user + system, filled in by the parent
};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
  return values[index];
}

// Decodes `units` as the whole program's decoder does (low delay, slice threads; the
// decoder owns the packet's buffer) and hands each decoded picture to `use`, which returns
// false when it failed with it. Latency runs from a unit's last byte in memory to `use`
// done. With `fps`, each unit comes at its time in a stream of that rate, as the host
// sends them, rather than as soon as the one before is done.
template <typename Use>
Result decodeEach(const std::vector<AccessUnit>& units, Use use, int fps = 0) {
  Result result;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = 0;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return result;
  }
  AVPacket* packet = av_packet_alloc();
  std::vector<double> latencies;
  const Clock::time_point start = Clock::now();
  int index = 0;
  for (const AccessUnit& unit : units) {
    if (fps > 0) {
      std::this_thread::sleep_until(start +
                                    std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(index++ / double(fps))));
    }
    if (av_new_packet(packet, static_cast<int>(unit.size())) < 0) {
      break;
    }
    std::memcpy(packet->data, unit.data(), unit.size());
    const Clock::time_point received = Clock::now();
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    media::PicturePtr picture;
    for (;;) {
      AVFrame* out = av_frame_alloc();
      if (!out || avcodec_receive_frame(context, out) < 0) {
        av_frame_free(&out);
        break;
      }
      if (media::PicturePtr adopted = media::Picture::adopt(out)) {
        picture = std::move(adopted);
      }
    }
    ++result.units;
    if (!picture) {
      continue;
    }
    result.width = picture->width();
    result.height = picture->height();
    if (!use(*picture)) {
      continue;
    }
    ++result.pictures;
    latencies.push_back(ms(Clock::now() - received));
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.medianMs = percentile(latencies, 0.5);
  result.p99Ms = percentile(latencies, 0.99);
  result.ok = true;
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return result;
}

// Plain decode, and converted to RGB at `convertTo` when that is not empty; with `fps`, at
// that stream rate.
Result measurePlain(const std::vector<AccessUnit>& units, QSize convertTo, int fps = 0) {
  media::FrameConverter converter;
  QImage image;
  return decodeEach(
      units,
      [&](const media::Picture& picture) {
        return convertTo.isEmpty() || converter.convert(picture, {}, convertTo, image);
      },
      fps);
}

// Split mode against one window: each decoded picture converted once into what the
// windows paint, either as `crops` (one per monitor window, at `windowSize` each) or, with
// no crops, whole at the picture's size. Latency runs to the last window's picture ready.
Result measureMonitors(const std::vector<AccessUnit>& units,
                       const std::vector<QRect>& crops,
                       QSize windowSize) {
  media::FrameConverter converter;
  std::vector<QImage> images(std::max<std::size_t>(crops.size(), 1));
  return decodeEach(units, [&](const media::Picture& picture) {
    if (crops.empty()) {
      return converter.convert(picture, {}, QSize(picture.width(), picture.height()), images[0]);
    }
    for (std::size_t i = 0; i < crops.size(); ++i) {
      if (!converter.convert(picture, crops[i], windowSize, images[i])) {
        return false;
      }
    }
    return true;
  });
}

// Runs `measure` in a child process; its peak resident memory comes from wait4().
template <typename Measure>
Result inChild(const std::string& path, Measure measure) {
  int channel[2];
  if (pipe(channel) != 0) {
    return {};
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const std::vector<AccessUnit> units = halvane::test::loadAccessUnits(path);
    const Result result = units.empty() ? Result{} : measure(units);
    const ssize_t written = write(channel[1], &result, sizeof result);
    _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
  }
  close(channel[1]);
  Result result;
  if (child < 0 ||
      read(channel[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
    result = {};
  }
  close(channel[0]);
  int status = 0;
  rusage usage{};
  if (child > 0 && wait4(child, &status, 0, &usage) == child) {
    result.peakRssKb = usage.ru_maxrss;
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  return result;
}

double fpsOf(const Result& r) {
  return r.ok && r.seconds > 0 ? r.pictures / r.seconds : 0;
}

double cpuMsPerPicture(const Result& r) {
  return r.pictures > 0 ? r.cpuSeconds * 1000 / r.pictures : 0;
}

void printResult(const std::string& label, const Result& r) {
  if (!r.ok) {
    std::printf("  %-44s failed\n", label.c_str());
    return;
  }
  std::printf(
      "  %-44s %4d/%d pictures %8.1f fps   latency median %6.2f ms  p99 %6.2f ms   "
      "peak RSS %7.1f MB   CPU per picture %5.2f ms\n",
      label.c_str(), r.pictures, r.units, fpsOf(r), r.medianMs, r.p99Ms, r.peakRssKb / 1024.0,
      cpuMsPerPicture(r));
}

int slicesPerPicture(const std::vector<AccessUnit>& units) {
  if (units.empty()) {
    return 0;
  }
  int slices = 0;
  for (media::ByteSpan nal : media::splitAnnexB(units.front())) {
    const int type = media::nalUnitType(nal);
    slices += (type == media::kNalSlice || type == media::kNalIdrSlice) ? 1 : 0;
  }
  return slices;
}

// The stream's own frame rate, from the fixture's name ("..._<fps>.h264"); 30 otherwise.
int nativeRate(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t underscore = path.rfind('_', dot);
  if (dot == std::string::npos || underscore == std::string::npos) {
    return 30;
  }
  const int rate = std::atoi(path.substr(underscore + 1, dot - underscore - 1).c_str());
  return rate > 0 ? rate : 30;
}

// One "result key=value ..." line of a whole-program runner.
struct Run {
  std::map<std::string, std::string> values;
  bool ok() const { return number("ok") == 1; }
  double number(const std::string& key) const {
    const auto it = values.find(key);
    return it == values.end() ? 0 : std::atof(it->second.c_str());
  }
  std::string text(const std::string& key) const {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }
};

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Runs a whole-program runner beside this file with `arguments`, passes its lines through
// and returns its result lines, one per rate.
std::vector<Run> runWholeProgram(const char* script, const std::string& arguments) {
  std::vector<Run> runs;
  // exec: the runner is this program's own child, and ends with it (whole_program.py).
  const std::string command =
      std::string("exec /usr/bin/python3 '") + HALVANE_BENCH_DIR + "/" + script + "' " + arguments;
  std::fflush(stdout);
  std::FILE* runner = popen(command.c_str(), "r");
  if (!runner) {
    std::printf("  %s: runner did not start\n", script);
    return runs;
  }
  char line[2048];
  while (std::fgets(line, sizeof line, runner)) {
    if (std::strncmp(line, "result ", 7) != 0) {
      std::fputs(line, stdout);
      continue;
    }
    Run run;
    std::istringstream fields(line + 7);
    std::string field;
    while (fields >> field) {
      const size_t eq = field.find('=');
      if (eq != std::string::npos) {
        run.values[field.substr(0, eq)] = field.substr(eq + 1);
      }
    }
    runs.push_back(run);
  }
  std::fflush(stdout);
  pclose(runner);
  return runs;
}

const Run* rateRun(const std::vector<Run>& runs, double rate) {
  for (const Run& run : runs) {
    if (run.number("fps") == rate && run.ok()) {
      return &run;
    }
  }
  return nullptr;
}

struct Goal {
  std::string what;
  bool measured = false;
  bool met = false;
  std::string value;
};
std::vector<Goal> gGoals;
// The window's painters to measure (b) with: HALVANE_BENCH_PAINTERS, blank-separated.
std::vector<std::string> gPainters;

void goal(const std::string& what, const Run* run, bool met, const std::string& value) {
  gGoals.push_back({what, run != nullptr, run != nullptr && met, run ? value : "not measured"});
}

std::string format(const char* pattern, double a, double b = 0) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

QSize parseSize(const std::string& text) {
  int w = 0, h = 0;
  return std::sscanf(text.c_str(), "%dx%d", &w, &h) == 2 ? QSize(w, h) : QSize();
}

// Plain decode measured just before and just after one whole-program run, at the same pace.
// This machine's speed drifts by more than the goals' margins from one minute to the next
// (plain decode of the 1080p stream gave 368 to 531 fps in idle runs of one day), so the
// program is held against the decode of its own minute rather than of the run's start.
struct Beside {
  Result before;
  Result after;
  // Decode + conversion to the window's size on one thread, as fast as it goes (when asked).
  Result convertedBefore;
  Result convertedAfter;
  bool ok() const { return before.ok && after.ok; }
  double fps() const { return ok() ? (fpsOf(before) + fpsOf(after)) / 2 : 0; }
  double medianMs() const { return (before.medianMs + after.medianMs) / 2; }
  double p99Ms() const { return (before.p99Ms + after.p99Ms) / 2; }
  bool convertedOk() const {
    return convertedBefore.ok && convertedAfter.ok && convertedBefore.pictures > 0 &&
           convertedAfter.pictures > 0;
  }
  // CPU time per picture of the decode and conversion alone.
  double convertedCpuMs() const {
    return (cpuMsPerPicture(convertedBefore) + cpuMsPerPicture(convertedAfter)) / 2;
  }
};

// A whole-program run of `script` at `fps` (0: as fast as the link takes frames), with
// plain decode at that pace measured beside it, and with a non-empty `convertTo` the decode
// and conversion to that size too. A run that follows `previous` at the same pace takes
// the measurement after that one as its own before.
std::pair<std::vector<Run>, Beside> runBeside(const char* script,
                                              const std::string& arguments,
                                              const std::string& path,
                                              int fps,
                                              QSize convertTo = {},
                                              const Beside* previous = nullptr) {
  Beside beside;
  const auto measure = [&](Result& plain, Result& converted) {
    plain = inChild(path, [fps](const auto& u) { return measurePlain(u, {}, fps); });
    // At the run's own pace: a decoder's threads that sleep between pictures cost more per
    // picture than ones kept busy, and that is the decode's cost, not the program's.
    if (!convertTo.isEmpty()) {
      converted = inChild(
          path, [convertTo, fps](const auto& u) { return measurePlain(u, convertTo, fps); });
    }
  };
  if (previous) {
    beside.before = previous->after;
    beside.convertedBefore = previous->convertedAfter;
  } else {
    measure(beside.before, beside.convertedBefore);
  }
  std::vector<Run> runs = runWholeProgram(script, arguments + " " + std::to_string(fps));
  measure(beside.after, beside.convertedAfter);
  if (beside.ok()) {
    std::printf(
        "      (a) plain decode beside it: %.1f fps before, %.1f after; latency median %.2f "
        "and %.2f ms, p99 %.2f and %.2f ms\n",
        fpsOf(beside.before), fpsOf(beside.after), beside.before.medianMs, beside.after.medianMs,
        beside.before.p99Ms, beside.after.p99Ms);
  }
  if (beside.convertedOk()) {
    std::printf(
        "      (a) decode + convert at %d fps beside it: CPU per picture %.2f ms before, %.2f "
        "after\n",
        fps, cpuMsPerPicture(beside.convertedBefore), cpuMsPerPicture(beside.convertedAfter));
  }
  return {std::move(runs), beside};
}

// As fast as the link takes frames, the ratio of one run to the plain decode beside it
// ranged from 0.81 to 1.01 within an hour on an idle machine for one build of the program:
// more than the goal's margin. So the program runs this many times as fast, each run between
// two plain decodes (the one after a run is the one before the next), and the run of the
// median ratio is the one held against the goals.
constexpr int kAsFastRounds = 3;

struct AsFast {
  std::vector<Run> runs;  // the result lines of the median run
  Beside beside;          // the plain decode before and after it
  double ratio = 0;       // its throughput over the mean of the two; 0 if not measured
};

AsFast runAsFast(const char* title,
                 const char* script,
                 const std::string& arguments,
                 const std::string& path,
                 const Result& converted) {
  std::vector<AsFast> rounds;
  for (int round = 0; round < kAsFastRounds; ++round) {
    auto [runs, beside] =
        runBeside(script, arguments, path, 0, {}, rounds.empty() ? nullptr : &rounds.back().beside);
    AsFast measured{std::move(runs), beside, 0};
    const Run* run = rateRun(measured.runs, 0);
    measured.ratio = run && beside.fps() > 0 ? run->number("throughput") / beside.fps() : 0;
    rounds.push_back(std::move(measured));
  }
  std::vector<double> ratios;
  std::printf("      %s (as fast) / (a) plain decode beside it, %d runs: fps", title,
              kAsFastRounds);
  for (const AsFast& round : rounds) {
    std::printf(" %.2fx", round.ratio);
    ratios.push_back(round.ratio);
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  const auto chosen = std::find_if(rounds.begin(), rounds.end(),
                                   [median](const AsFast& round) { return round.ratio == median; });
  std::printf("; median %.2fx", median);
  const Run* run = rateRun(chosen->runs, 0);
  if (run && fpsOf(converted) > 0) {
    std::printf(" (%.1f fps painted), / (a) decode + convert: %.2fx", run->number("throughput"),
                run->number("throughput") / fpsOf(converted));
  }
  std::printf("\n");
  return std::move(*chosen);
}

// (b) with one painter of the window, HALVANE_VIDEO_PAINTER in the programs' environment.
void benchPainter(const std::string& painter,
                  const std::string& path,
                  int rate,
                  const Result& plain,
                  const Result& plainAtRate,
                  const Result& converted) {
  const QSize stream(plain.width, plain.height);
  setenv("HALVANE_VIDEO_PAINTER", painter.c_str(), 1);
  std::printf("\n  painter: %s\n", painter.c_str());
  const std::string common = "'" + std::string(HALVANE_VIEW_BIN) + "' '" + HALVANE_FAKE_HOST_BIN +
                             "' '" + path + "' " + std::to_string(plain.width) + " " +
                             std::to_string(plain.height);
  const std::string auth = " " + shellQuoted(platform::Settings::brokerAuthorization()) + " " +
                           shellQuoted(platform::Settings::relayAuthorization());
  // Each link as fast as it takes frames and at the stream's rate, each run with plain
  // decode at its pace measured beside it.
  struct Link {
    const char* name;
    const char* title;
    bool relayed;
    std::vector<Run> runs;
    AsFast asFast;
    Beside atRate;
  };
  Link links[] = {{"LAN", "(b) whole program", false, {}, {}, {}},
                  {"relay", "(b) relay", true, {}, {}, {}}};
  for (Link& link : links) {
    const bool relayed = link.relayed;
    const std::string arguments = common + (relayed ? auth : "");
    const char* script = relayed ? "whole_program_relay.py" : "whole_program.py";
    link.asFast = runAsFast(link.title, script, arguments, path, converted);
    // The direct link at its rate is what the CPU goal measures: the decode and conversion
    // alone are measured beside it too.
    auto [paced, pacedBeside] =
        runBeside(script, arguments, path, rate, relayed ? QSize() : stream);
    link.runs = link.asFast.runs;
    link.runs.insert(link.runs.end(), paced.begin(), paced.end());
    link.atRate = pacedBeside;
  }
  const std::vector<Run>& lan = links[0].runs;

  // A stream larger than the fit screen: also shown scaled to fit, and converted so.
  std::vector<Run> fit;
  Result fitConverted;
  if (stream.width() > kFitScreenWidth || stream.height() > kFitScreenHeight) {
    fit = runWholeProgram("whole_program.py", "--screen " + std::to_string(kFitScreenWidth) + "x" +
                                                  std::to_string(kFitScreenHeight) +
                                                  " --title '(b) fit' " + common + " " +
                                                  std::to_string(rate));
    const Run* run = rateRun(fit, rate);
    const QSize window = run ? parseSize(run->text("window")) : QSize();
    if (!window.isEmpty()) {
      fitConverted = inChild(path, [window](const auto& u) { return measurePlain(u, window); });
      printResult("(a) decode + convert to " + run->text("window") + ", one thread", fitConverted);
    }
  }
  // The same at the stream's rate while other processes keep every core busy.
  const std::vector<Run> loaded = runWholeProgram(
      "whole_program.py", "--load --title '(b) loaded' " + common + " " + std::to_string(rate));
  // Start-up as the user meets it: HalvaneViewer signed in, the computer double-clicked, its
  // key typed; from the key's Return to the first frame of the session program it starts.
  const std::vector<Run> launch = runWholeProgram(
      "whole_program_launch.py",
      shellQuoted(HALVANE_VIEWER_BIN) + " " + shellQuoted(HALVANE_VIEW_BIN) + " " +
          shellQuoted(HALVANE_FAKE_HOST_BIN) + " " + shellQuoted(platform::Settings::aesKey()) +
          " " + shellQuoted(platform::Settings::brokerAuthorization()) + " " + shellQuoted(path) +
          " " + std::to_string(plain.width) + " " + std::to_string(plain.height) + " " +
          std::to_string(rate));

  // Goals.
  const std::string name =
      std::to_string(stream.height()) + "p" + std::to_string(rate) + " [" + painter + "]";
  const bool is4k = stream.height() >= 2160;
  for (const Link& measured : links) {
    const char* link = measured.name;
    const Run* atRate = rateRun(measured.runs, rate);
    const Run* asFast = rateRun(measured.runs, 0);
    if (atRate) {
      const double received = atRate->number("received");
      const double painted = atRate->number("painted");
      goal(name + " " + link + " at stream rate: every frame painted", atRate,
           painted == received && received > 0, format("%.0f of %.0f painted", painted, received));
    } else {
      goal(name + " " + link + " at stream rate: every frame painted", nullptr, false, "");
    }
    const double ratio = measured.asFast.ratio;
    goal(name + " " + link + " as fast: (b)/(a) plain decode throughput >= 0.9",
         ratio > 0 ? asFast : nullptr, ratio >= 0.9,
         format("%.2f (median of %.0f runs)", ratio, kAsFastRounds));
    // Added latency: the whole program's latency minus the plain decode's at the same
    // pace, both at the stream's rate: a decoder that waits for each frame starts each one
    // afresh (its threads woken, its caches cold), which one fed back to back does not.
    const Run* timed = atRate ? atRate : asFast;
    const Beside& beside = atRate ? measured.atRate : measured.asFast.beside;
    const Result& fallback = atRate && plainAtRate.ok ? plainAtRate : plain;
    const double baseMedian = beside.ok() ? beside.medianMs() : fallback.medianMs;
    const double baseP99 = beside.ok() ? beside.p99Ms() : fallback.p99Ms;
    const double addedMedian = timed ? timed->number("median_ms") - baseMedian : 0;
    const double addedP99 = timed ? timed->number("p99_ms") - baseP99 : 0;
    if (is4k) {
      goal(name + " " + link + " added latency median < 4 ms", timed, addedMedian < 4,
           format("%.2f ms", addedMedian));
    } else {
      goal(name + " " + link + " added latency median < 1 ms", timed, addedMedian < 1,
           format("%.2f ms", addedMedian));
      goal(name + " " + link + " added latency p99 < 5 ms", timed, addedP99 < 5,
           format("%.2f ms", addedP99));
    }
    if (timed) {
      std::printf("  %s %s GUI thread per frame: median %.2f ms, p99 %.2f ms\n", name.c_str(), link,
                  timed->number("gui_median_ms"), timed->number("gui_p99_ms"));
    }
  }
  if (const Run* run = rateRun(fit, rate)) {
    std::printf("  %s fit (window %s) GUI thread per frame: median %.2f ms, p99 %.2f ms\n",
                name.c_str(), run->text("window").c_str(), run->number("gui_median_ms"),
                run->number("gui_p99_ms"));
  }
  // Every frame painted with every core kept busy by other processes, and the memory no
  // higher for it: a slow painter drops to the newest frame, nothing queues.
  const Run* loadedRun = rateRun(loaded, rate);
  goal(name + " LAN under load: every frame painted", loadedRun,
       loadedRun && loadedRun->number("painted") == loadedRun->number("received") &&
           loadedRun->number("received") > 0,
       loadedRun ? format("%.0f of %.0f painted", loadedRun->number("painted"),
                          loadedRun->number("received"))
                 : "");
  const Run* own = rateRun(lan, rate);
  const double peakMb = own ? own->number("peak_kb") / 1024.0 : 0;
  const double limitMb = is4k ? 200 : 120;
  goal(name + " on a window of its size: peak memory < " + format("%.0f", limitMb) + " MB", own,
       peakMb < limitMb, format("%.1f MB", peakMb));
  const double loadedMb = loadedRun ? loadedRun->number("peak_kb") / 1024.0 : 0;
  goal(name + " under load: peak memory <= 1.1 x idle", own && loadedRun ? own : nullptr,
       loadedMb <= 1.1 * peakMb, format("%.1f MB against %.1f MB", loadedMb, peakMb));
  // Cost: the whole program's CPU time per painted frame against the decode and the
  // conversion alone (on one thread, at the stream's rate, measured beside the run).
  const double aloneMs =
      links[0].atRate.convertedOk() ? links[0].atRate.convertedCpuMs() : cpuMsPerPicture(converted);
  const double programMs = own ? own->number("cpu_ms") : 0;
  goal(name + " LAN CPU per painted frame <= 1.2 x decode + convert",
       own && aloneMs > 0 ? own : nullptr, programMs <= 1.2 * aloneMs,
       format("%.2f ms against %.2f ms", programMs, aloneMs));
  // Start-up on the direct link: the session program started -> its first frame shown (the
  // 1.0 s wait before connecting included; the main program's share is not in it).
  const double startMs = own ? own->number("start_ms") : 0;
  goal(name + " LAN session program start -> first painted frame <= 1.2 s", own,
       startMs > 0 && startMs <= 1200, format("%.0f ms", startMs));
  // The same from the key typed in the main program (its own share included), the median of
  // five sessions.
  const Run* launched = !launch.empty() && launch.front().ok() ? &launch.front() : nullptr;
  const double launchMs = launched ? launched->number("launch_ms") : 0;
  goal(name + " LAN key typed -> first painted frame <= 1.2 s", launched,
       launchMs > 0 && launchMs <= 1200, format("%.0f ms", launchMs));
  goal(name + " web engine not loaded by a session that does not use it", own,
       own && own->number("web_engine") == 0,
       own && own->number("web_engine") == 0 ? "not loaded" : "loaded");
  std::fflush(stdout);
}

void benchStream(const std::string& path) {
  const std::vector<AccessUnit> units = halvane::test::loadAccessUnits(path);
  if (units.empty()) {
    std::printf("%s: cannot read (build the target halvane_bench_fixtures)\n", path.c_str());
    return;
  }
  const int rate = nativeRate(path);
  std::printf("\n%s: %zu access units, %d slices per picture, %d fps\n", path.c_str(), units.size(),
              slicesPerPicture(units), rate);
  const Result plain = inChild(path, [](const auto& u) { return measurePlain(u, {}); });
  if (!plain.ok) {
    printResult("(a) plain libavcodec decode", plain);
    return;
  }
  const QSize stream(plain.width, plain.height);
  std::printf("  decoded size %dx%d\n", plain.width, plain.height);
  printResult("(a) plain libavcodec decode", plain);
  const Result plainAtRate =
      inChild(path, [rate](const auto& u) { return measurePlain(u, {}, rate); });
  printResult("(a) plain libavcodec decode at " + std::to_string(rate) + " fps", plainAtRate);
  const Result converted =
      inChild(path, [stream](const auto& u) { return measurePlain(u, stream); });
  printResult("(a) decode + convert to " + std::to_string(stream.width()) + "x" +
                  std::to_string(stream.height()) + ", one thread",
              converted);

  for (const std::string& painter : gPainters) {
    benchPainter(painter, path, rate, plain, plainAtRate, converted);
  }
  std::fflush(stdout);
}

// (c): the three-monitor desktop in split mode (three windows) against one window. The
// decode and conversion alone first (what the windows cost the converter), then the whole
// program: frames on screen in each window, from its frame trace; the goal is the slowest
// split-mode window's rate against the one window's.
void benchMonitors(const std::string& path) {
  std::printf("\n%s: a host with three monitors, 5760x1080\n", path.c_str());
  const std::vector<QRect> crops = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080),
                                    QRect(3840, 0, 1920, 1080)};
  const Result one = inChild(path, [](const auto& u) { return measureMonitors(u, {}, {}); });
  const Result split = inChild(
      path, [&crops](const auto& u) { return measureMonitors(u, crops, QSize(1920, 1080)); });
  printResult("(c) decode + convert, one picture 5760x1080", one);
  printResult("(c) decode + convert, three crops 1920x1080", split);

  const std::vector<Run> runs =
      runWholeProgram("whole_program_split.py", shellQuoted(HALVANE_VIEW_BIN) + " " +
                                                    shellQuoted(HALVANE_FAKE_HOST_BIN) + " " +
                                                    shellQuoted(path) + " 30");
  const bool measured = !runs.empty() && runs.front().number("one_fps") > 0;
  const double ratio = measured ? runs.front().number("ratio") : 0;
  gGoals.push_back({"three monitors: split mode / one window, frames on screen >= 0.85", measured,
                    measured && ratio >= 0.85, format("%.2fx", ratio)});
}

double loadAverage() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

// The bench runs on a session bus of its own, which dbus-run-session ends with it: the
// programs it starts find their accessibility bus there (split mode is chosen over AT-SPI),
// nothing reaches the desktop session of the user who runs it, and no program falls back
// to starting a bus daemon of its own that would outlive the run.
void runOnOwnBus(char** argv) {
  if (std::getenv("HALVANE_BENCH_OWN_BUS")) {
    return;
  }
  setenv("HALVANE_BENCH_OWN_BUS", "1", 1);
  std::vector<char*> args;
  args.push_back(const_cast<char*>("dbus-run-session"));
  args.push_back(const_cast<char*>("--"));
  for (char** arg = argv; *arg; ++arg) {
    args.push_back(*arg);
  }
  args.push_back(nullptr);
  std::fflush(nullptr);
  execvp(args[0], args.data());
  std::fprintf(stderr, "halvane-video-bench: dbus-run-session did not start (%s)\n",
               std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  runOnOwnBus(argv);
  std::vector<std::string> streams;
  bool monitorsOnly = false;  // --monitors: part (c) alone
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--monitors")
      monitorsOnly = true;
    else
      streams.emplace_back(argv[i]);
  }
  std::istringstream painters(std::getenv("HALVANE_BENCH_PAINTERS")
                                  ? std::getenv("HALVANE_BENCH_PAINTERS")
                                  : "software gl");
  for (std::string painter; painters >> painter;) {
    gPainters.push_back(painter);
  }
  if (streams.empty()) {
    streams = {std::string(HALVANE_BENCH_FIXTURES) + "/bench_1920x1080_60.h264",
               std::string(HALVANE_BENCH_FIXTURES) + "/bench_3840x2160_30.h264"};
  }
  std::printf(
      "halvane-video-bench: H.264, low delay, slice threads only, %u hardware threads, "
      "load average %.2f at start; painters:",
      std::thread::hardware_concurrency(), loadAverage());
  for (const std::string& painter : gPainters) {
    std::printf(" %s", painter.c_str());
  }
  std::printf("\n");
  for (const std::string& stream : streams) {
    if (!monitorsOnly)
      benchStream(stream);
  }
  benchMonitors(std::string(HALVANE_BENCH_FIXTURES) + "/desktop_3monitors_5760x1080.h264");
  std::printf("\nGoals (load average %.2f at the end):\n", loadAverage());
  for (const Goal& g : gGoals) {
    std::printf("  %-72s %-7s %s\n", g.what.c_str(),
                !g.measured ? "missed" : (g.met ? "met" : "missed"), g.value.c_str());
  }
  return 0;
}
