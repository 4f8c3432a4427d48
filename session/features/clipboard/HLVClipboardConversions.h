#pragma once
// The stateless conversions of clipboard payloads: images shrunk and re-encoded before they
// leave, the repairs of rich text the host sends, and the plain text derived from rich
// content. gzip lives with the engine's messages (HLVDataCompression); the RTFD container
// has its own file (HLVRTFDContainer).
//
// Everything here may run on any thread; the image work runs on the clipboard's own queue,
// never on the GUI thread.
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/Pasteboard.h"
#include "session/features/clipboard/HLVRTFDContainer.h"

namespace session::clipboard {

using Bytes = std::vector<std::uint8_t>;

// Pasteboard type codes of the clipboard messages.
inline constexpr std::int32_t kPlainTextCode = 0;
inline constexpr std::int32_t kRtfCode = 4000;
inline constexpr std::int32_t kHtmlCode = 4001;
inline constexpr std::int32_t kRtfdCode = 4002;
inline constexpr std::int32_t kStringCode = 4003;
inline constexpr std::int32_t kTiffCode = 4005;

// Above this many bytes host content gets no plain-text version.
inline constexpr std::size_t kMaxDerivedTextSource = 5999998;

// The item a host's clipboard content becomes, with its plain-text version where one can
// be derived; nullopt for no data, an unknown code or an image that cannot be decoded (or is
// of a format outside decodeHostImage's). An image goes as a PNG made here, and as its own
// bytes under its own type unless it is a PNG.
std::optional<platform::ui::Pasteboard::Item> pasteboardItemForHostData(
    std::vector<std::uint8_t> data,
    std::uint32_t typeCode);

// Whether host content of this code can be written: known code, data, and for an image one
// of the formats decodeHostImage reads, with a header within the allocation limit. Cheap:
// nothing is decoded.
bool isWritableHostData(std::span<const std::uint8_t> data, std::uint32_t typeCode);

struct ImageSize {
  double width = 0;
  double height = 0;
  bool operator==(const ImageSize&) const = default;
};

// A host's image (TIFF, or PNG or JPEG as some hosts send them) decoded under the allocation
// limit and the expansion cap above, its format known by its first bytes and read by that format's reader only: bytes of
// any other format (GIF, BMP, SVG, XPM, ...) give nullopt, however well the toolkit reads
// them. Host clipboard images and the pictures of host RTFD go through it.
std::optional<QImage> decodeHostImage(std::span<const std::uint8_t> data);
// The reader's format name of such an image ("tiff", "png", "jpeg"); nullptr for any other.
const char* hostImageFormat(std::span<const std::uint8_t> data);

// Images above this many pixels on the longer side are shrunk before they leave.
inline constexpr double kMaxImageSide = 1200;
// A shrunk image smaller than this goes as TIFF; from this size on as JPEG.
inline constexpr std::size_t kTiffSendLimit = 150001;
// A JPEG of at most this many bytes is sent; a larger one is shrunk once more.
inline constexpr std::size_t kJpegSendLimit = 1048576;
// Clipboard images are decoded only when their pixels fit in this many megabytes.
inline constexpr int kImageAllocationLimitMB = 256;
// A host's image is decoded only when its pixels (four bytes each) take at most this many
// times its encoded bytes, or kHostImageFloorBytes. No encoder of the formats hosts send
// packs a real picture tighter; a few hundred bytes that claim a picture of 256 MB are a
// damaged or forged header, whose decode and re-encode would take seconds.
inline constexpr std::size_t kMaxHostImageExpansion = 8192;
inline constexpr std::size_t kHostImageFloorBytes = 16u << 20;

// The size capped at kMaxImageSide on the longer side, keeping the ratio.
ImageSize supportedImageSizeForSourceSize(ImageSize size);

// A clipboard image for the host: the image decoded (any format Qt reads, under the
// allocation limit), redrawn at the capped size and sent as TIFF below kTiffSendLimit
// bytes, else as JPEG (quality 0.9, then shrunk by 0.75 and squeezed under 0.9 MB).
// nullopt when the bytes are no image that can be decoded.
std::optional<Bytes> convertTIFFDatatoJPGData(std::span<const std::uint8_t> image);

// JPEG of the image (any format Qt reads) under limitMB megabytes: quality 0.7, lowered by
// a tenth each time until it fits or after the encoding at 0.4 or below. nullopt when the
// bytes are no image.
std::optional<Bytes> compressImageUnderMegaBytes(double limitMB,
                                                 std::span<const std::uint8_t> image);

// The falling-quality loop on its own: encode(start), then encode(previous × 0.9) while the
// result is longer than limitBytes, stopping after the encoding whose factor is floor or
// lower. Returns the last encoding and records each factor tried.
Bytes encodeUnderLimit(const std::function<Bytes(float factor)>& encode,
                       float start,
                       float floor,
                       std::size_t limitBytes,
                       std::vector<float>* factorsTried = nullptr);

// RTF that ends in "}": the bytes with one "}" appended unless their last byte is one.
Bytes correctedRTFData(std::span<const std::uint8_t> rtf);
// HTML from its first "<html>" on; unchanged without one.
Bytes cleanHTMLTagsForWindows(std::span<const std::uint8_t> html);

// The text of an RTF document, as UTF-8: destinations (font and colour tables, pictures,
// fields' instructions, "\*" groups) left out, \par and \line as line ends, \uN and \'hh
// characters decoded (Windows-1252). Bounded: at most maxText bytes of text, nesting
// followed to a fixed depth; input of any content gives some text or none, never fails.
std::string rtfPlainText(std::span<const std::uint8_t> rtf, std::size_t maxText = 64u << 20);
// The text of an HTML document as a browser would copy it (QTextDocument), with nothing the
// document names fetched: no style sheet, import or image is read from anywhere. GUI
// library needed (fonts): called where a QGuiApplication exists.
std::string htmlPlainText(std::span<const std::uint8_t> html);

}  // namespace session::clipboard
