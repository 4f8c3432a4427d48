// halvane-video-bench: frames per second, per-frame latency and peak memory of the video
// path, in one run, for each benchmark stream:
//   (a) the stream decoded by plain libavcodec with the settings of media::H264Decoder
//       (low delay, slice threads), then the same stream through the stand-ins the session
//       uses (H264Decoder -> VideoSurface conversion -> VideoSurfaceWidget paint), and the
//       ratio of the two;
//   (b) the whole program (HalvaneView) receiving the stream from the fake host over the
//       direct link on loopback (run by whole_program.py beside this file), and the ratio
//       of its throughput to (a) plain;
//   (b) relay: the same through the broker and the relay over TLS on loopback
//       (whole_program_relay.py), with its ratios to (a) plain and to the direct link.
// Each measurement runs in a child process of its own so that its peak memory is its own.
//
// Usage: halvane-video-bench [stream.h264 ...]   (default: the streams of tests/fixtures)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/AnnexB.h"
#include "platform/media/H264Decoder.h"
#include "platform/media/VideoSurface.h"
#include "platform/media/VideoSurfaceWidget.h"
#include "platform/system/Settings.h"
#include "tests/fixtures/H264Fixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using Clock = std::chrono::steady_clock;
using halvane::test::AccessUnit;
namespace media = platform::media;

// The window the stand-ins paint into (scale to fit).
constexpr int kWindowWidth = 1920;
constexpr int kWindowHeight = 1080;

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
  // Stand-ins only: the steps of one frame.
  double decodeMedianMs = 0;
  double handOverMedianMs = 0;
  double paintMedianMs = 0;
  long peakRssKb = 0;  // filled in by the parent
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

// Latency of a frame: from its access unit being complete in memory (the last byte
// received) to its picture decoded (plain) or painted (stand-ins).
Result measurePlain(const std::vector<AccessUnit>& units) {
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
  AVFrame* frame = av_frame_alloc();
  std::vector<double> latencies;
  const Clock::time_point start = Clock::now();
  for (const AccessUnit& unit : units) {
    const Clock::time_point received = Clock::now();
    if (av_new_packet(packet, static_cast<int>(unit.size())) < 0) {
      break;
    }
    std::memcpy(packet->data, unit.data(), unit.size());
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    bool decoded = false;
    while (avcodec_receive_frame(context, frame) == 0) {
      decoded = true;
      result.width = frame->width;
      result.height = frame->height;
      av_frame_unref(frame);
    }
    if (decoded) {
      ++result.pictures;
      latencies.push_back(ms(Clock::now() - received));
    }
    ++result.units;
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.medianMs = percentile(latencies, 0.5);
  result.p99Ms = percentile(latencies, 0.99);
  result.ok = true;
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return result;
}

Result measureStandIns(const std::vector<AccessUnit>& units) {
  Result result;
  int argc = 1;
  char name[] = "halvane-video-bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  auto surface = std::make_shared<media::VideoSurface>();
  media::VideoSurfaceWidget widget(surface);
  widget.resize(kWindowWidth, kWindowHeight);
  widget.show();
  QCoreApplication::processEvents();

  media::H264Decoder decoder;
  std::vector<double> latencies, decodes, handOvers, paints;
  const Clock::time_point start = Clock::now();
  for (const AccessUnit& unit : units) {
    ++result.units;
    const Clock::time_point received = Clock::now();
    const media::PicturePtr picture = decoder.decodeAnnexB(unit);
    const Clock::time_point decoded = Clock::now();
    if (!picture) {
      continue;
    }
    result.width = picture->width();
    result.height = picture->height();
    surface->enqueue(picture);
    const Clock::time_point handedOver = Clock::now();
    const uint64_t painted = surface->framesPainted();
    widget.repaint();
    if (surface->framesPainted() == painted) {
      continue;
    }
    ++result.pictures;
    const Clock::time_point shown = surface->lastPaintTime();
    latencies.push_back(ms(shown - received));
    decodes.push_back(ms(decoded - received));
    handOvers.push_back(ms(handedOver - decoded));
    paints.push_back(ms(shown - handedOver));
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.medianMs = percentile(latencies, 0.5);
  result.p99Ms = percentile(latencies, 0.99);
  result.decodeMedianMs = percentile(decodes, 0.5);
  result.handOverMedianMs = percentile(handOvers, 0.5);
  result.paintMedianMs = percentile(paints, 0.5);
  result.ok = true;
  return result;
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
  }
  return result;
}

void printResult(const char* label, const Result& r) {
  if (!r.ok) {
    std::printf("  %-30s failed\n", label);
    return;
  }
  const double fps = r.seconds > 0 ? r.pictures / r.seconds : 0;
  std::printf(
      "  %-30s %4d/%d pictures %8.1f fps   latency median %6.2f ms  p99 %6.2f ms   "
      "peak RSS %7.1f MB\n",
      label, r.pictures, r.units, fps, r.medianMs, r.p99Ms, r.peakRssKb / 1024.0);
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

// One measured rate of a whole-program runner.
struct Throughput {
  double rate = 0;  // the host's rate; 0: as fast as the link takes them
  double throughput = 0;
  double medianMs = 0;
};

std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Runs a whole-program runner beside this file with `arguments`, passes its lines through
// and prints the ratio of its as-fast throughput to (a); returns what it measured.
std::vector<Throughput> runWholeProgram(const char* script,
                                        const std::string& arguments,
                                        const char* title,
                                        double plainFps,
                                        const Result& standIns) {
  std::vector<Throughput> measured;
  const std::string command =
      std::string("/usr/bin/python3 '") + HALVANE_BENCH_DIR + "/" + script + "' " + arguments;
  std::fflush(stdout);
  std::FILE* runner = popen(command.c_str(), "r");
  if (!runner) {
    std::printf("  (b) %s: runner did not start\n", title);
    return measured;
  }
  char line[1024];
  while (std::fgets(line, sizeof line, runner)) {
    if (std::strncmp(line, "result ", 7) != 0) {
      std::fputs(line, stdout);
      continue;
    }
    Throughput t;
    int ok = 0;
    const char* median = std::strstr(line, "median_ms=");
    if (std::sscanf(line, "result fps=%lf ok=%d throughput=%lf", &t.rate, &ok, &t.throughput) !=
            3 ||
        !ok) {
      continue;
    }
    if (median) {
      t.medianMs = std::atof(median + 10);
    }
    measured.push_back(t);
    if (t.rate == 0 && plainFps > 0) {
      std::printf("      %s (as fast) / (a) plain: fps %.2fx", title, t.throughput / plainFps);
      if (standIns.ok && standIns.seconds > 0 && standIns.pictures > 0) {
        std::printf(", / (a) stand-ins: %.2fx",
                    t.throughput * standIns.seconds / standIns.pictures);
      }
      std::printf("\n");
    }
  }
  std::fflush(stdout);
  pclose(runner);
  return measured;
}

void benchStream(const std::string& path) {
  const std::vector<AccessUnit> units = halvane::test::loadAccessUnits(path);
  if (units.empty()) {
    std::printf("%s: cannot read (build the target halvane_bench_fixtures)\n", path.c_str());
    return;
  }
  std::printf("\n%s: %zu access units, %d slices per picture\n", path.c_str(), units.size(),
              slicesPerPicture(units));
  const Result plain = inChild(path, measurePlain);
  if (plain.ok) {
    std::printf("  decoded size %dx%d\n", plain.width, plain.height);
  }
  printResult("(a) plain libavcodec", plain);
  const Result standIns = inChild(path, measureStandIns);
  printResult("(a) H264Decoder + VideoSurface", standIns);
  if (standIns.ok) {
    std::printf(
        "      per frame (median): decode %.2f ms, hand-over %.2f ms, convert to %dx%d and "
        "paint %.2f ms\n",
        standIns.decodeMedianMs, standIns.handOverMedianMs, kWindowWidth, kWindowHeight,
        standIns.paintMedianMs);
  }
  if (plain.ok && standIns.ok && plain.seconds > 0 && standIns.seconds > 0 && plain.medianMs > 0) {
    const double plainFps = plain.pictures / plain.seconds;
    const double standInFps = standIns.pictures / standIns.seconds;
    std::printf("      stand-ins / plain: fps %.2fx, median latency %.2fx\n", standInFps / plainFps,
                standIns.medianMs / plain.medianMs);
  }

  // (b) Whole program: HalvaneView receiving this stream from the fake host over the direct
  // link on loopback, as fast as the link takes it and at the stream's own rate; the
  // runner reads the program's frame trace.
  if (!plain.ok) {
    std::printf("  (b) whole program: not measured ((a) plain failed)\n");
    return;
  }
  const double plainFps = plain.seconds > 0 ? plain.pictures / plain.seconds : 0;
  const std::string common = "'" + std::string(HALVANE_VIEW_BIN) + "' '" +
                             HALVANE_FAKE_HOST_BIN + "' '" + path + "' " +
                             std::to_string(plain.width) + " " + std::to_string(plain.height);
  const std::string rates = " 0 " + std::to_string(nativeRate(path));
  const std::vector<Throughput> lan =
      runWholeProgram("whole_program.py", common + rates, "whole program", plainFps, standIns);

  // (b) relay: the same through the broker and the relay over TLS, with the Authorization
  // values this build's viewer sends.
  const std::vector<Throughput> relay = runWholeProgram(
      "whole_program_relay.py",
      common + " " + shellQuoted(platform::Settings::brokerAuthorization()) + " " +
          shellQuoted(platform::Settings::relayAuthorization()) + rates,
      "relay", plainFps, standIns);
  for (const Throughput& r : relay) {
    for (const Throughput& l : lan) {
      if (l.rate == r.rate && l.throughput > 0 && l.medianMs > 0) {
        const std::string label =
            r.rate == 0 ? "as fast" : "at " + std::to_string(static_cast<int>(r.rate)) + " fps";
        std::printf("      relay / direct link (%s): fps %.2fx, median latency %.2fx\n",
                    label.c_str(), r.throughput / l.throughput, r.medianMs / l.medianMs);
      }
    }
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  std::vector<std::string> streams;
  for (int i = 1; i < argc; ++i) {
    streams.emplace_back(argv[i]);
  }
  if (streams.empty()) {
    streams = {std::string(HALVANE_BENCH_FIXTURES) + "/bench_1920x1080_60.h264",
               std::string(HALVANE_BENCH_FIXTURES) + "/bench_3840x2160_30.h264"};
  }
  std::printf(
      "halvane-video-bench: H.264, low delay, slice threads only, %u hardware threads; "
      "stand-ins paint into a %dx%d window (scale to fit)\n",
      std::thread::hardware_concurrency(), kWindowWidth, kWindowHeight);
  for (const std::string& stream : streams) {
    benchStream(stream);
  }
  return 0;
}
