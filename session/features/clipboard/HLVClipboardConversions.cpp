/*
 * Converts clipboard content: images are decoded, shrunk and encoded again, RTF and HTML are
 * adjusted or reduced to plain text, and data from the host becomes a pasteboard item. For host
 * data, isWritableHostData is the cheap test that reads an image's header only, while
 * pasteboardItemForHostData does the full decoding and can still fail afterwards. Every image read
 * here goes through a QImageReader under the same allocation limit, and host images are also tied
 * to the format their first bytes show. Failure is told by nullopt or empty bytes, and no function
 * keeps state between calls.
 */
#include "session/features/clipboard/HLVClipboardConversions.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "session/features/panels/HLVImageAdditions.h"

namespace session::clipboard {
namespace {

QByteArray wrap(std::span<const std::uint8_t> data) {
  // No copy: the reader only reads while the span lives.
  return QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                 static_cast<qsizetype>(data.size()));
}

Bytes toBytes(const QByteArray& a) {
  return Bytes(a.begin(), a.end());
}

// Whether a host image of this size (from its header; unknown passes, the allocation limit
// still holds) may be decoded from so many bytes.
bool withinHostExpansion(QSize size, std::size_t encoded) {
  if (!size.isValid())
    return true;
  // Four bytes for each pixel, counted in double because the product of two large sides would
  // overflow an int. The floor lets a small file that compresses very well pass, although its
  // ratio alone would refuse it.
  const double pixels = static_cast<double>(size.width()) * size.height() * 4;
  return pixels <= static_cast<double>(std::max(encoded * kMaxHostImageExpansion,
                                                kHostImageFloorBytes));
}

// A reader of the given format only (any format Qt reads when null), under the allocation
// limit. With a format, the reader never falls back to guessing from the content.
std::optional<QImage> decode(std::span<const std::uint8_t> data, const char* format = nullptr) {
  if (data.empty())
    return std::nullopt;
  QByteArray raw = wrap(data);
  QBuffer buffer(&raw);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  // Detection is on only when no format was named; otherwise the content could choose another
  // decoder than the one asked for.
  reader.setAutoDetectImageFormat(format == nullptr);
  reader.setAllocationLimit(kImageAllocationLimitMB);
  // size() needs only the header, so an oversized host image is refused before memory for its
  // pixels is taken. Calls without a format skip this test and rely on the allocation limit.
  if (format && !withinHostExpansion(reader.size(), data.size()))
    return std::nullopt;
  // Applies the orientation stored in the file, so that the pixels are upright even after an
  // encoding that drops that note.
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull())
    return std::nullopt;
  return image;
}

// A negative quality leaves the writer's default in place, as the TIFF calls do. A failed write
// gives empty bytes, which callers must test for before they compare sizes, since empty is below
// any limit.
Bytes encode(const QImage& image, const char* format, int quality) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (quality >= 0)
    writer.setQuality(quality);
  writer.setProgressiveScanWrite(false);
  if (!writer.write(image))
    return {};
  return toBytes(out);
}

// Turns a factor into Qt's 0 to 100 scale, rounding to the nearest step: 0.567 becomes 57.
int qualityOf(float factor) {
  return std::clamp(static_cast<int>(std::lround(factor * 100.0f)), 0, 100);
}

Bytes jpeg(const QImage& image, float factor) {
  // JPEG has no alpha: what is transparent becomes white, as on a page.
  if (image.hasAlphaChannel()) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    // Premultiplied colours are already scaled by their alpha, so laying them over white only
    // takes adding 255 - alpha to each channel. No channel exceeds its alpha, so the sum stays
    // within 255: half-transparent red (alpha 128, red 128, green and blue 0) becomes 255, 127,
    // 127.
    QImage over = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < flat.height(); ++y) {
      auto* dst = reinterpret_cast<QRgb*>(flat.scanLine(y));
      const auto* src = reinterpret_cast<const QRgb*>(over.constScanLine(y));
      for (int x = 0; x < flat.width(); ++x) {
        const int a = qAlpha(src[x]);
        const int inv = 255 - a;
        dst[x] = qRgb(qRed(src[x]) + inv, qGreen(src[x]) + inv, qBlue(src[x]) + inv);
      }
    }
    return encode(flat, "jpeg", qualityOf(factor));
  }
  return encode(image, "jpeg", qualityOf(factor));
}

// Sides are rounded and kept at 1 or more, so a very long, thin image does not shrink to nothing.
// When the rounded size is the present one, the image is returned without resampling.
QImage redraw(const QImage& image, double width, double height) {
  const int w = std::max(1, static_cast<int>(std::lround(width)));
  const int h = std::max(1, static_cast<int>(std::lround(height)));
  if (w == image.width() && h == image.height())
    return image;
  return resizedImagetoPixelDimensions(image, QSizeF(w, h));
}

// The magic's characters are cast to unsigned before comparing: where char is signed, a byte such
// as 0x89 would otherwise be negative and never match.
bool startsWith(std::span<const std::uint8_t> data, std::string_view magic) {
  return data.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), data.begin(),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

}  // namespace

// Judges by the first bytes alone, whatever type the host declared. The names returned serve both
// as Qt reader formats and as the ending of the "image/" type in the pasteboard item, so they must
// suit both. Null means a format that is not accepted.
const char* hostImageFormat(std::span<const std::uint8_t> data) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero byte inside the literal; a plain C string would end at it and
  // shorten the comparison.
  if (startsWith(data, "II*\0"sv) || startsWith(data, "MM\0*"sv))
    return "tiff";
  if (startsWith(data, "\x89PNG\r\n\x1a\n"sv))
    return "png";
  if (startsWith(data, "\xFF\xD8\xFF"sv))
    return "jpeg";
  return nullptr;
}

std::optional<QImage> decodeHostImage(std::span<const std::uint8_t> data) {
  const char* format = hostImageFormat(data);
  if (!format)
    return std::nullopt;
  return decode(data, format);
}

// Scales the longer side down to kMaxImageSide and the other by the same ratio; smaller images are
// never enlarged. A source twice as wide as it is tall ends up kMaxImageSide wide and half that
// high. The result may be fractional, and redraw rounds it.
ImageSize supportedImageSizeForSourceSize(ImageSize size) {
  if (size.width <= kMaxImageSide && size.height <= kMaxImageSide)
    return size;
  const double ratio = size.width / size.height;
  if (ratio < 1)
    return {size.width * kMaxImageSide / size.height, kMaxImageSide};
  if (ratio > 1)
    return {kMaxImageSide, size.height * kMaxImageSide / size.width};
  return {kMaxImageSide, kMaxImageSide};
}

// Encodes at falling factors until the result fits. The floor is tested before each step, so the
// last try may lie below it: from 0.7 with floor 0.4 the factors are about 0.7, 0.63, 0.567, 0.51,
// 0.459, 0.413 and 0.372. If even that one is too large it is returned all the same, so a caller
// that needs a hard limit must check the size.
Bytes encodeUnderLimit(const std::function<Bytes(float factor)>& encodeAt,
                       float start,
                       float floor,
                       std::size_t limitBytes,
                       std::vector<float>* factorsTried) {
  float factor = start;
  Bytes out = encodeAt(factor);
  if (factorsTried)
    factorsTried->push_back(factor);
  while (out.size() > limitBytes && factor > floor) {
    factor *= 0.9f;
    out = encodeAt(factor);
    if (factorsTried)
      factorsTried->push_back(factor);
  }
  return out;
}

// Takes any format Qt reads and returns JPEG. The image is decoded once and only the encoding is
// repeated. The limit is a target, since encodeUnderLimit may return more.
std::optional<Bytes> compressImageUnderMegaBytes(double limitMB,
                                                 std::span<const std::uint8_t> image) {
  const std::optional<QImage> decoded = decode(image);
  if (!decoded)
    return std::nullopt;
  const auto limit = static_cast<std::size_t>(limitMB * 1024 * 1024);
  Bytes out = encodeUnderLimit([&](float f) { return jpeg(*decoded, f); }, 0.7f, 0.4f, limit);
  if (out.empty())
    return std::nullopt;
  return out;
}

// Despite the name, the result may be TIFF. The image is first brought within the side limit and
// returned as TIFF if that is small enough; otherwise as JPEG at 0.9 if that fits; otherwise it is
// shrunk to three quarters of each side and compressed harder.
std::optional<Bytes> convertTIFFDatatoJPGData(std::span<const std::uint8_t> image) {
  const std::optional<QImage> decoded = decode(image);
  if (!decoded)
    return std::nullopt;
  const ImageSize target = supportedImageSizeForSourceSize(
      {static_cast<double>(decoded->width()), static_cast<double>(decoded->height())});
  const QImage shrunk = redraw(*decoded, target.width, target.height);
  Bytes tiff = encode(shrunk, "tiff", -1);
  if (tiff.empty())
    return std::nullopt;
  if (tiff.size() < kTiffSendLimit)
    return tiff;
  Bytes first = jpeg(shrunk, 0.9f);
  if (first.empty())
    return std::nullopt;
  if (first.size() <= kJpegSendLimit)
    return first;
  // The last stage starts from the JPEG's pixels, which have no alpha any more.
  const std::optional<QImage> again = decode(first);
  if (!again)
    return std::nullopt;
  // The factor applies to the target size, not the source: 0.75 on each side leaves about 56 % of
  // the pixels.
  const QImage smaller = redraw(*again, target.width * 0.75, target.height * 0.75);
  const Bytes smallerTiff = encode(smaller, "tiff", -1);
  // If the TIFF could not be written, its empty bytes fail to decode there and the result is
  // nullopt.
  return compressImageUnderMegaBytes(0.9, smallerTiff);
}

// Adds a closing brace unless the very last byte is one, so empty input becomes "}" and a line end
// after the final brace brings a second one. RtfReader ignores a closing brace that has no open
// group.
Bytes correctedRTFData(std::span<const std::uint8_t> rtf) {
  Bytes out(rtf.begin(), rtf.end());
  if (out.empty() || out.back() != '}')
    out.push_back('}');
  return out;
}

// Drops whatever stands before the first "<html>", so "abc<html>x" becomes "<html>x". The match is
// exact, lower case and without attributes; where it is not found, the whole input is copied
// unchanged.
Bytes cleanHTMLTagsForWindows(std::span<const std::uint8_t> html) {
  static constexpr char kStart[] = "<html>";
  // Six characters, leaving out the literal's closing zero byte.
  const auto at = std::search(html.begin(), html.end(), kStart, kStart + 6);
  return Bytes(at == html.end() ? html.begin() : at, html.end());
}

// ---------------------------------------------------------------------------------------
// RTF text

namespace {

// Windows-1252's characters 0x80 to 0x9F (0: undefined, dropped).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Groups whose text is not part of the document.
constexpr const char* kDestinations[] = {"fonttbl",
                                         "colortbl",
                                         "stylesheet",
                                         "info",
                                         "pict",
                                         "header",
                                         "footer",
                                         "headerl",
                                         "headerr",
                                         "headerf",
                                         "footerl",
                                         "footerr",
                                         "footerf",
                                         "object",
                                         "fldinst",
                                         "themedata",
                                         "datastore",
                                         "listtable",
                                         "listoverridetable",
                                         "generator",
                                         "xmlnstbl",
                                         "rsidtbl",
                                         "latentstyles",
                                         "filetbl",
                                         "revtbl",
                                         "footnote",
                                         "bkmkstart",
                                         "bkmkend",
                                         "nonshppict",
                                         "colorschememapping",
                                         "pgdsctbl",
                                         "mmathPr",
                                         "wgrffmtfilter",
                                         "background",
                                         "shp",
                                         "objdata"};

// Bounds the stack against deeply nested input. Deeper groups share the state of the last one
// stacked, while depth_ goes on counting so that their braces still pair up.
constexpr std::size_t kMaxDepth = 512;
// Longer control words are cut to this length but read to their end. It exceeds the longest word
// the reader knows, so a cut word cannot match one by accident.
constexpr std::size_t kMaxWord = 32;

struct Group {
  bool skip = false;
  int uc = 1;  // characters that stand in for one \uN
};

// Reads RTF in one pass and collects its text as UTF-8. run dispatches on each byte, control
// parses what follows a backslash, and the emit methods drop text while the current group is
// skipped. Parsing goes on inside skipped groups, because their braces must still be counted. An
// object serves for one run, as the result is moved out at the end. The span is not copied and
// must outlive the reader.
class RtfReader {
 public:
  RtfReader(std::span<const std::uint8_t> in, std::size_t maxText) : in_(in), maxText_(maxText) {
    // The entry for text outside any group. closeGroup never removes it, so top() is always valid.
    stack_.push_back({});
  }

  std::string run() {
    while (pos_ < in_.size() && out_.size() < maxText_) {
      const std::uint8_t c = in_[pos_++];
      switch (c) {
        case '{':
          openGroup();
          break;
        case '}':
          closeGroup();
          break;
        case '\\':
          control();
          break;
        // Bare line ends only wrap the RTF source; line breaks of the text come from control words
        // such as \par.
        case '\r':
        case '\n':
          break;
        default:
          if (pendingSkip_ > 0) {
            --pendingSkip_;
          } else {
            emitByte(c);
          }
      }
    }
    // The last character may run past the limit. With a limit of 4, "abc" and a three-byte
    // character make 6 bytes; byte 4 is a continuation byte, so the cut moves back to 3 and leaves
    // "abc".
    if (out_.size() > maxText_) {
      // Cut at a character's start, never inside one.
      std::size_t cut = maxText_;
      while (cut > 0 && (static_cast<unsigned char>(out_[cut]) & 0xC0) == 0x80)
        --cut;
      out_.resize(cut);
    }
    return std::move(out_);
  }

 private:
  Group& top() { return stack_.back(); }

  void openGroup() {
    ++depth_;
    // Must mirror the test in closeGroup, made there before depth_ goes down, or pushes and pops
    // would no longer match.
    if (depth_ < kMaxDepth)
      stack_.push_back(top());
    groupStart_ = true;
  }
  void closeGroup() {
    if (depth_ == 0)
      return;
    if (depth_ < kMaxDepth)
      stack_.pop_back();
    --depth_;
    // A fallback does not reach past the end of its group, so a missing one cannot swallow the
    // text that follows.
    pendingSkip_ = 0;
  }

  // Handles what follows a backslash: either one symbol, or a word of letters with an optional
  // number. Whether this is the first control after an opening brace is noted and cleared at once,
  // since that decides if the group is skipped.
  void control() {
    const bool first = groupStart_;
    groupStart_ = false;
    if (pos_ >= in_.size())
      return;
    const std::uint8_t c = in_[pos_];
    if (!isAlpha(c)) {
      ++pos_;
      symbol(c, first);
      return;
    }
    std::string word;
    while (pos_ < in_.size() && isAlpha(in_[pos_])) {
      if (word.size() < kMaxWord)
        word.push_back(static_cast<char>(in_[pos_]));
      ++pos_;
    }
    bool hasParam = false;
    bool negative = false;
    long long param = 0;
    if (pos_ < in_.size() && in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    int digits = 0;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
      // Only ten digits count, so the value cannot overflow; the rest are still consumed so that
      // they do not appear as text.
      if (digits < 10)
        param = param * 10 + (in_[pos_] - '0');
      ++digits;
      hasParam = true;
      ++pos_;
    }
    if (negative)
      param = -param;
    // One space after a word only ends it and is no text; a second one would be.
    if (pos_ < in_.size() && in_[pos_] == ' ')
      ++pos_;
    word_(word, hasParam, param, first);
  }

  // Words that are not handled here, mostly formatting, yield nothing.
  void word_(const std::string& word, bool hasParam, long long param, bool first) {
    if (first && isDestination(word)) {
      top().skip = true;
      return;
    }
    // Obeyed in skipped groups too: a brace among the binary bytes would otherwise upset the group
    // count.
    if (word == "bin") {
      // Binary data: skipped whole, never read as text.
      const auto n = static_cast<std::size_t>(std::max<long long>(0, param));
      pos_ += std::min(n, in_.size() - pos_);
      return;
    }
    if (word == "uc") {
      if (hasParam)
        top().uc = static_cast<int>(std::clamp<long long>(param, 0, 16));
      return;
    }
    if (word == "u" && hasParam) {
      // RTF writes the number as signed 16 bits, so values above 32767 arrive negative: -3913
      // stands for 61623, which is U+F0B7.
      long long code = param < 0 ? param + 65536 : param;
      if (code >= 0 && code <= 0x10FFFF)
        emitCode(static_cast<char32_t>(code));
      pendingSkip_ = top().uc;
      return;
    }
    // Rows end in a line feed and cells in a tab, so a table comes out as tab-separated lines.
    if (word == "par" || word == "line" || word == "row" || word == "sect" || word == "page")
      emitCode(U'\n');
    else if (word == "tab" || word == "cell")
      emitCode(U'\t');
    else if (word == "emdash")
      emitCode(0x2014);
    else if (word == "endash")
      emitCode(0x2013);
    else if (word == "bullet")
      emitCode(0x2022);
    else if (word == "lquote")
      emitCode(0x2018);
    else if (word == "rquote")
      emitCode(0x2019);
    else if (word == "ldblquote")
      emitCode(0x201C);
    else if (word == "rdblquote")
      emitCode(0x201D);
  }

  void symbol(std::uint8_t c, bool first) {
    switch (c) {
      case '*':
        // Marks a destination that a reader may ignore if it does not know it; here the whole
        // group is skipped.
        if (first)
          top().skip = true;
        break;
      case '\'': {
        // The input ends inside the escape: jump to the end, so the loop in run stops without
        // reading past the span.
        if (pos_ + 2 > in_.size()) {
          pos_ = in_.size();
          return;
        }
        const int hi = hexValue(in_[pos_]);
        const int lo = hexValue(in_[pos_ + 1]);
        pos_ += 2;
        if (hi < 0 || lo < 0)
          return;
        // An escaped byte counts as one fallback character, just like a plain one.
        if (pendingSkip_ > 0) {
          --pendingSkip_;
          return;
        }
        const int byte = hi * 16 + lo;
        // Only this range differs from Latin-1: \'80 is the euro sign, while \'e9 is U+00E9
        // directly.
        if (byte >= 0x80 && byte < 0xA0) {
          if (const char16_t mapped = kCp1252High[byte - 0x80])
            emitCode(mapped);
        } else {
          emitCode(static_cast<char32_t>(byte));
        }
        break;
      }
      case '\\':
      case '{':
      case '}':
        emitByte(c);
        break;
      case '~':
        emitCode(0x00A0);
        break;
      case '_':
        emitCode(U'-');
        break;
      // A backslash before a line end means a paragraph break. With CR LF the CR gives the break
      // and run drops the LF, so only one appears.
      case '\r':
      case '\n':
        emitCode(U'\n');
        break;
      default:  // \- and other symbols carry no text
        break;
    }
  }

  void emitByte(std::uint8_t c) {
    if (top().skip)
      return;
    if (c < 0x80)
      out_.push_back(static_cast<char>(c));
    else
      emitCode(c);  // a raw byte above ASCII: Latin-1
  }

  void emitCode(char32_t code) {
    if (top().skip)
      return;
    if (code >= 0xD800 && code <= 0xDFFF)
      code = 0xFFFD;  // half of a pair: never valid UTF-8 alone
    if (code < 0x80) {
      out_.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out_.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out_.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out_.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out_.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out_.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  static bool isAlpha(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  }
  static bool isDestination(const std::string& word) {
    return std::any_of(std::begin(kDestinations), std::end(kDestinations),
                       [&](const char* d) { return word == d; });
  }

  std::span<const std::uint8_t> in_;
  std::size_t maxText_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::vector<Group> stack_;
  bool groupStart_ = false;
  int pendingSkip_ = 0;
  std::string out_;
};

}  // namespace

// maxText limits bytes of UTF-8, not characters, and is applied before the final line end is
// removed.
std::string rtfPlainText(std::span<const std::uint8_t> rtf, std::size_t maxText) {
  std::string text = RtfReader(rtf, maxText).run();
  // A document ends its last paragraph with \par: that line end is no text of its own.
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

namespace {

// A document that fetches nothing: style sheets, imports and images that host HTML names
// stay unloaded, so no local file (a device, a named pipe) is ever opened for it.
class DetachedDocument : public QTextDocument {
 protected:
  QVariant loadResource(int /*type*/, const QUrl& /*name*/) override { return {}; }
};

}  // namespace

std::string htmlPlainText(std::span<const std::uint8_t> html) {
  DetachedDocument document;
  document.setHtml(QString::fromUtf8(reinterpret_cast<const char*>(html.data()),
                                     static_cast<qsizetype>(html.size())));
  return document.toPlainText().toStdString();
}

// ---------------------------------------------------------------------------------------
// Host content

bool isWritableHostData(std::span<const std::uint8_t> data, std::uint32_t typeCode) {
  if (data.empty())
    return false;
  // Types not listed are refused. The text types pass on being non-empty alone; only images are
  // looked into.
  switch (static_cast<std::int32_t>(typeCode)) {
    case kRtfCode:
    case kHtmlCode:
    case kRtfdCode:
    case kStringCode:
      return true;
    case kTiffCode: {
      // Only the header is read here; the pixels are decoded on the clipboard's queue.
      const char* format = hostImageFormat(data);
      if (!format)
        return false;
      QByteArray raw = wrap(data);
      QBuffer in(&raw);
      in.open(QIODevice::ReadOnly);
      QImageReader reader(&in, format);
      reader.setAutoDetectImageFormat(false);
      reader.setAllocationLimit(kImageAllocationLimitMB);
      if (!reader.canRead())
        return false;
      // An image whose header gives no size passes both tests below; the limits then hold when it
      // is decoded.
      const QSize size = reader.size();
      if (!withinHostExpansion(size, data.size()))
        return false;
      return !size.isValid() ||
             static_cast<double>(size.width()) * size.height() * 4 <=
                 static_cast<double>(kImageAllocationLimitMB) * 1024 * 1024;
    }
    default:
      return false;
  }
}

// Owns the bytes and moves them into the item, so whatever is derived from them must be read
// before that move. Returns nullopt for empty data, an unknown type or an image that cannot be
// decoded or written as PNG.
std::optional<platform::ui::Pasteboard::Item> pasteboardItemForHostData(
    std::vector<std::uint8_t> data,
    std::uint32_t typeCode) {
  if (data.empty())
    return std::nullopt;
  platform::ui::Pasteboard::Item item;
  std::string text;
  // Larger sources still go onto the pasteboard under their own type, but are not parsed for text;
  // an RTFD then also lacks its RTF, HTML and picture.
  const bool deriveText = data.size() <= kMaxDerivedTextSource;
  switch (static_cast<std::int32_t>(typeCode)) {
    case kRtfCode: {
      Bytes rtf = correctedRTFData(data);
      if (deriveText)
        text = rtfPlainText(rtf);
      item["text/rtf"] = std::move(rtf);
      break;
    }
    case kHtmlCode:
      if (deriveText)
        text = htmlPlainText(data);
      item["text/html"] = std::move(data);
      break;
    case kRtfdCode: {
      // Its rich text as RTF and HTML and its pictures, for the programs that paste them;
      // the bytes themselves stay under their private type.
      if (deriveText) {
        if (std::optional<DecodedRtfd> decoded = uncompressRTFDData(data)) {
          text = std::move(decoded->text);
          item["text/rtf"] = std::move(decoded->rtf);
          item["text/html"] = Bytes(decoded->html.begin(), decoded->html.end());
          // An item holds one entry for each type, so only the first picture is offered.
          if (!decoded->pictures.empty())
            item["image/png"] = std::move(decoded->pictures.front());
        } else {
          text = rtfdPlainText(data);
        }
      }
      item[platform::ui::kRtfdType] = std::move(data);
      break;
    }
    case kStringCode:
      item["text/plain"] = std::move(data);
      break;
    case kTiffCode: {
      // Decoded under the allocation limit; programs that paste take the PNG made here. The
      // bytes as they came stay under the type of what they are: a host may send JPEG.
      const std::string format = hostImageFormat(data) ? hostImageFormat(data) : "";
      // An unknown format fails here, so the empty name above never becomes part of a type.
      const std::optional<QImage> image = decodeHostImage(data);
      if (!image)
        return std::nullopt;
      QByteArray png;
      QBuffer out(&png);
      out.open(QIODevice::WriteOnly);
      if (!image->save(&out, "PNG"))
        return std::nullopt;
      item["image/png"] = Bytes(png.begin(), png.end());
      // A PNG from the host is replaced by the one encoded here; a TIFF or JPEG is kept beside it.
      if (format != "png")
        item["image/" + format] = std::move(data);
      break;
    }
    default:
      return std::nullopt;
  }
  // For plain strings text is still empty here, so the host's own bytes are not overwritten.
  if (!text.empty())
    item["text/plain"] = Bytes(text.begin(), text.end());
  return item;
}

}  // namespace session::clipboard
