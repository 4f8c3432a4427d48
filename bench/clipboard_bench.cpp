// clipboard-bench: what the clipboard exchange costs the user, in one run.
//   1. gzip both ways on 32 MB of text, against zlib used plainly (one deflate / inflate
//      call into a buffer of the right size): goal at least 0.9 of its speed.
//   2. A 6000 x 4000 screenshot from the pasteboard to the payload for the host.
//   3. The longest stall of the GUI thread while a 32 MB copy is sent to a typed host: the
//      watch reads the desktop clipboard (offscreen, in-process) and the clipboard's queue
//      prepares the message; goal under 20 ms.
//   4. The peak memory of taking a 64 MB host payload (gzip) into the pasteboard: inflate,
//      item, clipboard write; goal at most 3 times the payload.
#include <zlib.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Pasteboard.h"
#include "session/engine/protocol/HLVDataCompression.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/features/clipboard/HLVClipboardConversions.h"
#include "session/features/clipboard/HLVClipboardExchange.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void goal(const char* what, bool met, const std::string& detail) {
  std::printf("  %-58s %s (%s)\n", what, met ? "met" : "MISSED", detail.c_str());
}

Bytes text(std::size_t size) {
  Bytes out;
  out.reserve(size);
  std::uint32_t x = 12345;
  static const char* kWords[] = {"session ", "host ", "clipboard ", "copy ",   "paste ",
                                 "the ",     "of ",   "a\n",        "window ", "text "};
  while (out.size() < size) {
    x = x * 1103515245 + 12345;
    const char* w = kWords[(x >> 16) % 10];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(size);
  return out;
}

Bytes plainDeflate(const Bytes& in) {
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&s, in.size()));
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

Bytes plainInflate(const Bytes& in, std::size_t size) {
  z_stream s{};
  inflateInit2(&s, 47);
  Bytes out(size);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

template <class F>
double bestOf(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, msSince(start));
  }
  return best;
}

long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0)
      return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// ---------------------------------------------------------------------------------------

void gzipBothWays() {
  std::printf("gzip on 32 MB of text\n");
  const Bytes in = text(32u << 20);
  Bytes ours, theirs;
  const double oursDeflate = bestOf(3, [&] { ours = *session::compressedData(in); });
  const double plainDeflateMs = bestOf(3, [&] { theirs = plainDeflate(in); });
  Bytes back;
  const double oursInflate = bestOf(3, [&] { back = *session::uncompressedData(ours, in.size()); });
  const double plainInflateMs = bestOf(3, [&] { back = plainInflate(theirs, in.size()); });
  const bool same = back == in && *session::uncompressedData(ours, in.size()) == in;
  const double compressRatio = plainDeflateMs / oursDeflate;
  const double expandRatio = plainInflateMs / oursInflate;
  std::printf("  compress %.1f ms (zlib %.1f ms), expand %.1f ms (zlib %.1f ms), %zu bytes\n",
              oursDeflate, plainDeflateMs, oursInflate, plainInflateMs, ours.size());
  char detail[96];
  std::snprintf(detail, sizeof detail, "%.2f of zlib", compressRatio);
  goal("compression at least 0.9 of plain zlib", compressRatio >= 0.9 && same, detail);
  std::snprintf(detail, sizeof detail, "%.2f of zlib", expandRatio);
  goal("expansion at least 0.9 of plain zlib", expandRatio >= 0.9 && same, detail);
}

void screenshot() {
  std::printf("a 6000 x 4000 screenshot to the host's payload\n");
  QImage shot(6000, 4000, QImage::Format_RGB32);
  shot.fill(QColor(236, 236, 236));
  {
    QPainter p(&shot);
    for (int i = 0; i < 60; ++i) {
      p.fillRect(QRect(40 + (i % 10) * 590, 60 + (i / 10) * 650, 560, 600),
                 QColor::fromHsv((i * 37) % 360, 120, 230));
      p.setPen(Qt::black);
      for (int line = 0; line < 30; ++line)
        p.drawText(60 + (i % 10) * 590, 90 + (i / 10) * 650 + line * 18,
                   QStringLiteral("A window's text, line %1 of the screenshot").arg(line));
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  shot.save(&buffer, "PNG");
  const Bytes data(png.begin(), png.end());
  std::optional<Bytes> payload;
  const double ms =
      bestOf(2, [&] { payload = session::clipboard::convertTIFFDatatoJPGData(data); });
  std::printf("  %.0f ms from a %zu-byte PNG to a %zu-byte payload (off the GUI thread)\n", ms,
              data.size(), payload ? payload->size() : 0);
  char detail[64];
  std::snprintf(detail, sizeof detail, "%zu bytes", payload ? payload->size() : 0);
  goal("payload within 1048576 bytes", payload && payload->size() <= 1048576, detail);
}

void stallDuringTypedSend() {
  std::printf("the GUI thread while 32 MB of text goes to a typed host\n");
  auto& state = session::HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  state.setOsOfHost("2");
  state.setVersionOfHost("7.6.25");
  session::HLVClipboardExchange exchange([](const std::string&) { return false; });
  exchange.startWatch();

  double longest = 0;
  QElapsedTimer sinceTick;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest = std::max(longest, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
    sinceTick.restart();
  });
  // The copy, as another program makes it; the watch's round comes within a second.
  const Bytes big = text(32u << 20);
  auto* mime = new QMimeData;
  mime->setData(QStringLiteral("text/plain"), QByteArray(reinterpret_cast<const char*>(big.data()),
                                                         static_cast<qsizetype>(big.size())));
  QGuiApplication::clipboard()->setMimeData(mime);
  sinceTick.start();
  ticker.start();
  // Done when the round has run and the queue has prepared the message.
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  std::thread waiter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the watch's round
    exchange.waitForPreparations();
    done = true;
  });
  while (!done)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  waiter.join();
  ticker.stop();
  // The timer itself is due every millisecond: what is beyond is the stall.
  const double stall = std::max(0.0, longest - 1.0);
  std::printf("  round and preparation over in %.0f ms\n", msSince(start));
  char detail[64];
  std::snprintf(detail, sizeof detail, "%.1f ms", stall);
  goal("longest GUI-thread stall under 20 ms", stall < 20, detail);
  exchange.stopWatch();
}

void hostPayloadMemory() {
  std::printf("a 64 MB host payload into the pasteboard\n");
  const std::size_t size = 64u << 20;
  Bytes gz;
  {
    const Bytes raw = text(size);
    gz = *session::compressedData(raw);
  }
  session::HLVClipboardExchange exchange([](const std::string&) { return false; });
  QCoreApplication::processEvents();
  resetPeak();
  const long before = statusKb("VmRSS:");
  {
    // As the engine's reader does: inflate under its cap, then hand it to the part.
    std::optional<Bytes> data = session::uncompressedData(gz, 64u << 20);
    exchange.updatePasteboardWithData(*data, session::clipboard::kStringCode);
  }
  exchange.waitForPreparations();     // the item made on the clipboard's queue
  QCoreApplication::processEvents();  // the write on the GUI thread
  const long peak = statusKb("VmHWM:");
  const double times = static_cast<double>(peak - before) * 1024 / static_cast<double>(size);
  std::printf("  RSS before %ld kB, peak %ld kB: %.2f times the payload\n", before, peak, times);
  char detail[64];
  std::snprintf(detail, sizeof detail, "%.2f times", times);
  goal("peak memory at most 3 times the payload", times <= 3.0, detail);
  platform::ui::Pasteboard::general().clearContents();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The session's log and defaults go to a scratch root, not the user's.
  QTemporaryDir root;
  qputenv("HALVANE_ROOT", root.path().toUtf8());
  QApplication app(argc, argv);
  platform::dispatch::MainQueue::shared();
  hostPayloadMemory();
  gzipBothWays();
  screenshot();
  stallDuringTypedSend();
  return 0;
}
