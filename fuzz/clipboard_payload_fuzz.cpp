// Clipboard payloads from the host (message 111) of any type code and bytes: inflated under
// the engine's cap, turned into the pasteboard item with its derived text (RTF, flat RTFD,
// HTML, large HTML's text in one pass, images decoded under the allocation limit); and the
// same bytes as a local copy shrunk for the host. The first input byte picks the host kind,
// the next four the code.
#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "session/engine/protocol/HLVDataCompression.h"
#include "session/features/clipboard/HLVClipboardConversions.h"
#include "session/features/clipboard/HLVClipboardHtml.h"

namespace {
constexpr std::size_t kMaxInflated = 64u << 20;  // the engine's cap on an inflated payload
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The HTML text needs fonts, and so a GUI application.
  static QGuiApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace session::clipboard;
  if (size < 5)
    return 0;
  const bool typedHost = data[0] & 1;
  const std::uint32_t code =
      data[1] | (data[2] << 8) | (data[3] << 16) | (static_cast<std::uint32_t>(data[4]) << 24);
  const std::span<const std::uint8_t> payload(data + 5, size - 5);
  std::vector<std::uint8_t> content(payload.begin(), payload.end());
  if (typedHost) {
    const auto inflated = session::uncompressedData(payload, kMaxInflated);
    if (!inflated)
      return 0;
    if (inflated->size() > kMaxInflated)
      __builtin_trap();
    content = *inflated;
    if (code == kHtmlCode)
      content = cleanHTMLTagsForWindows(content);
  }
  if (static_cast<std::int32_t>(code) == kHtmlCode) {
    // The one-pass text of any HTML, not only of pages over the size that takes it there.
    if (htmlTextBounded(content, 64).size() > 64)
      __builtin_trap();
  }
  if (const auto item = hostPasteboardItem(std::move(content), code)) {
    if (item->empty())
      __builtin_trap();
  }
  if (data[0] & 2) {
    if (const auto image = convertTIFFDatatoJPGData(payload)) {
      if (image->empty())
        __builtin_trap();
    }
  }
  return 0;
}
