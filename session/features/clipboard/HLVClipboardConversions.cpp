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

std::optional<QImage> decode(std::span<const std::uint8_t> data) {
  if (data.empty())
    return std::nullopt;
  QByteArray raw = wrap(data);
  QBuffer buffer(&raw);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kImageAllocationLimitMB);
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull())
    return std::nullopt;
  return image;
}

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

int qualityOf(float factor) {
  return std::clamp(static_cast<int>(std::lround(factor * 100.0f)), 0, 100);
}

Bytes jpeg(const QImage& image, float factor) {
  // JPEG has no alpha: what is transparent becomes white, as on a page.
  if (image.hasAlphaChannel()) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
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

QImage redraw(const QImage& image, double width, double height) {
  const int w = std::max(1, static_cast<int>(std::lround(width)));
  const int h = std::max(1, static_cast<int>(std::lround(height)));
  if (w == image.width() && h == image.height())
    return image;
  return resizedImagetoPixelDimensions(image, QSizeF(w, h));
}

}  // namespace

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
  const std::optional<QImage> again = decode(first);
  if (!again)
    return std::nullopt;
  const QImage smaller = redraw(*again, target.width * 0.75, target.height * 0.75);
  const Bytes smallerTiff = encode(smaller, "tiff", -1);
  return compressImageUnderMegaBytes(0.9, smallerTiff);
}

Bytes correctedRTFData(std::span<const std::uint8_t> rtf) {
  Bytes out(rtf.begin(), rtf.end());
  if (out.empty() || out.back() != '}')
    out.push_back('}');
  return out;
}

Bytes cleanHTMLTagsForWindows(std::span<const std::uint8_t> html) {
  static constexpr char kStart[] = "<html>";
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

constexpr std::size_t kMaxDepth = 512;
constexpr std::size_t kMaxWord = 32;

struct Group {
  bool skip = false;
  int uc = 1;  // characters that stand in for one \uN
};

class RtfReader {
 public:
  RtfReader(std::span<const std::uint8_t> in, std::size_t maxText) : in_(in), maxText_(maxText) {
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
    pendingSkip_ = 0;
  }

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
      if (digits < 10)
        param = param * 10 + (in_[pos_] - '0');
      ++digits;
      hasParam = true;
      ++pos_;
    }
    if (negative)
      param = -param;
    if (pos_ < in_.size() && in_[pos_] == ' ')
      ++pos_;
    word_(word, hasParam, param, first);
  }

  void word_(const std::string& word, bool hasParam, long long param, bool first) {
    if (first && isDestination(word)) {
      top().skip = true;
      return;
    }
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
      long long code = param < 0 ? param + 65536 : param;
      if (code >= 0 && code <= 0x10FFFF)
        emitCode(static_cast<char32_t>(code));
      pendingSkip_ = top().uc;
      return;
    }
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
        if (first)
          top().skip = true;
        break;
      case '\'': {
        if (pos_ + 2 > in_.size()) {
          pos_ = in_.size();
          return;
        }
        const int hi = hexValue(in_[pos_]);
        const int lo = hexValue(in_[pos_ + 1]);
        pos_ += 2;
        if (hi < 0 || lo < 0)
          return;
        if (pendingSkip_ > 0) {
          --pendingSkip_;
          return;
        }
        const int byte = hi * 16 + lo;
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

std::string rtfPlainText(std::span<const std::uint8_t> rtf, std::size_t maxText) {
  std::string text = RtfReader(rtf, maxText).run();
  // A document ends its last paragraph with \par: that line end is no text of its own.
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

// ---------------------------------------------------------------------------------------
// RTFD

namespace {

constexpr std::size_t kMaxRtfdEntries = 4096;
constexpr int kMaxRtfdDepth = 8;
constexpr std::uint32_t kWrapperFile = 1;
constexpr std::uint32_t kWrapperDirectory = 3;

class WrapperReader {
 public:
  WrapperReader(std::span<const std::uint8_t> in, FlatRtfd& out) : in_(in), out_(out) {}

  bool u32(std::size_t& at, std::uint32_t& v) const {
    if (at > in_.size() || in_.size() - at < 4)
      return false;
    v = static_cast<std::uint32_t>(in_[at]) | (static_cast<std::uint32_t>(in_[at + 1]) << 8) |
        (static_cast<std::uint32_t>(in_[at + 2]) << 16) |
        (static_cast<std::uint32_t>(in_[at + 3]) << 24);
    at += 4;
    return true;
  }

  // One wrapper from `begin` to `end`; a file named `name` is kept.
  bool wrapper(std::size_t begin, std::size_t end, const std::string& name, int depth) {
    if (depth > kMaxRtfdDepth)
      return false;
    std::size_t at = begin;
    std::uint32_t kind = 0;
    if (!u32(at, kind))
      return false;
    if (kind == kWrapperFile) {
      std::uint32_t length = 0;
      if (!u32(at, length) || length > end - at)
        return false;
      if (depth == 1)
        out_.files.emplace_back(name, Bytes(in_.begin() + static_cast<std::ptrdiff_t>(at),
                                            in_.begin() + static_cast<std::ptrdiff_t>(at + length)));
      return true;
    }
    if (kind != kWrapperDirectory)
      return true;  // a link or what else: nothing to show
    std::uint32_t count = 0;
    if (!u32(at, count) || count > kMaxRtfdEntries)
      return false;
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t length = 0;
      if (!u32(at, length) || length > end - at)
        return false;
      names.emplace_back(reinterpret_cast<const char*>(in_.data() + at), length);
      at += length;
    }
    std::vector<std::uint32_t> sizes(count);
    for (std::uint32_t& size : sizes) {
      if (!u32(at, size))
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      if (sizes[i] > end - at)
        return false;
      if (!wrapper(at, at + sizes[i], names[i], depth + 1))
        return false;
      at += sizes[i];
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> in_;
  FlatRtfd& out_;
};

// The end (one past the closing brace) of the group that opens at `open`; npos when it
// never closes.
std::size_t groupEnd(const std::string& rtf, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < rtf.size(); ++i) {
    const char c = rtf[i];
    if (c == '\\') {
      ++i;  // the escaped character, whatever it is
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string::npos;
}

std::string hexOf(const QByteArray& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(static_cast<std::size_t>(bytes.size()) * 2 + bytes.size() / 64);
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
    if (i % 64 == 63)
      out.push_back('\n');
  }
  return out;
}

std::string htmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "<br>\n";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The attachment character that stands where a picture was, in the derived text.
constexpr char kAttachmentMark[] = "\xEF\xBF\xBC";  // U+FFFC

}  // namespace

std::optional<FlatRtfd> readFlatRtfd(std::span<const std::uint8_t> rtfd) {
  static constexpr std::uint8_t kMagic[] = {'r', 't', 'f', 'd'};
  if (rtfd.size() < 12 || !std::equal(kMagic, kMagic + 4, rtfd.begin()))
    return std::nullopt;
  FlatRtfd out;
  WrapperReader reader(rtfd, out);
  // "rtfd", a version word, then the directory of the document.
  if (!reader.wrapper(8, rtfd.size(), {}, 0))
    return std::nullopt;
  for (auto it = out.files.begin(); it != out.files.end(); ++it) {
    if (it->first == "TXT.rtf") {
      out.rtf = std::move(it->second);
      out.files.erase(it);
      return out;
    }
  }
  return std::nullopt;
}

std::optional<DecodedRtfd> uncompressRTFDData(std::span<const std::uint8_t> rtfd) {
  std::optional<FlatRtfd> flat = readFlatRtfd(rtfd);
  if (!flat)
    return std::nullopt;
  DecodedRtfd out;
  std::string rtf(flat->rtf.begin(), flat->rtf.end());
  // For the text: the same document with each picture a mark of its own.
  std::string marked;
  std::string rich;
  std::size_t copied = 0;
  static constexpr std::string_view kGraphic = "\\NeXTGraphic";
  for (std::size_t found = rtf.find(kGraphic); found != std::string::npos;
       found = rtf.find(kGraphic, copied)) {
    // The picture's group, and the group around it that holds the attachment character.
    std::size_t open = rtf.rfind('{', found);
    if (open == std::string::npos || open < copied)
      break;
    if (open > copied && rtf[open - 1] == '{')
      --open;
    const std::size_t end = groupEnd(rtf, open);
    if (end == std::string::npos)
      break;
    // The file name runs from the control word to the next control word or the group's end.
    std::size_t nameStart = found + kGraphic.size();
    while (nameStart < end && rtf[nameStart] == ' ')
      ++nameStart;
    std::size_t nameEnd = rtf.find_first_of("\\}", nameStart);
    if (nameEnd == std::string::npos || nameEnd > end)
      nameEnd = end;
    std::string name = rtf.substr(nameStart, nameEnd - nameStart);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\n' || name.back() == '\r'))
      name.pop_back();
    std::string picture;
    for (const auto& [fileName, contents] : flat->files) {
      if (fileName != name)
        continue;
      const std::optional<QImage> image = decode(contents);
      if (!image)
        break;
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      if (!image->save(&buffer, "PNG"))
        break;
      out.pictures.emplace_back(png.begin(), png.end());
      picture = "{\\pict\\pngblip\\picw" + std::to_string(image->width()) + "\\pich" +
                std::to_string(image->height()) + "\\picwgoal" +
                std::to_string(image->width() * 15) + "\\pichgoal" +
                std::to_string(image->height() * 15) + "\n" + hexOf(png) + "}";
      break;
    }
    rich += rtf.substr(copied, open - copied) + picture;
    marked += rtf.substr(copied, open - copied) + (picture.empty() ? "" : "\\uc0\\u65532 ");
    copied = end;
  }
  rich += rtf.substr(copied);
  marked += rtf.substr(copied);
  out.rtf = correctedRTFData(Bytes(rich.begin(), rich.end()));
  std::string text = rtfPlainText(Bytes(marked.begin(), marked.end()));
  // The HTML: the text with each picture where it stood.
  std::size_t picture = 0;
  std::size_t at = 0;
  out.html = "<html><body>";
  for (std::size_t mark = text.find(kAttachmentMark); mark != std::string::npos;
       mark = text.find(kAttachmentMark, at)) {
    out.html += htmlEscaped(text.substr(at, mark - at));
    if (picture < out.pictures.size()) {
      const QByteArray png(reinterpret_cast<const char*>(out.pictures[picture].data()),
                           static_cast<qsizetype>(out.pictures[picture].size()));
      out.html += "<img src=\"data:image/png;base64," + png.toBase64().toStdString() + "\">";
      ++picture;
    }
    at = mark + 3;
  }
  out.html += htmlEscaped(text.substr(at)) + "</body></html>";
  for (std::size_t mark = text.find(kAttachmentMark); mark != std::string::npos;
       mark = text.find(kAttachmentMark, mark))
    text.erase(mark, 3);
  out.text = std::move(text);
  return out;
}

std::string rtfdPlainText(std::span<const std::uint8_t> rtfd) {
  if (auto decoded = uncompressRTFDData(rtfd))
    return decoded->text;
  static constexpr char kStart[] = "{\\rtf";
  const auto at = std::search(rtfd.begin(), rtfd.end(), kStart, kStart + 5);
  if (at == rtfd.end())
    return {};
  return rtfPlainText(rtfd.subspan(static_cast<std::size_t>(at - rtfd.begin())));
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
  switch (static_cast<std::int32_t>(typeCode)) {
    case kRtfCode:
    case kHtmlCode:
    case kRtfdCode:
    case kStringCode:
      return true;
    case kTiffCode: {
      // Only the header is read here; the pixels are decoded on the clipboard's queue.
      QByteArray raw = wrap(data);
      QBuffer in(&raw);
      in.open(QIODevice::ReadOnly);
      QImageReader reader(&in);
      reader.setAllocationLimit(kImageAllocationLimitMB);
      if (!reader.canRead())
        return false;
      const QSize size = reader.size();
      return !size.isValid() ||
             static_cast<double>(size.width()) * size.height() * 4 <=
                 static_cast<double>(kImageAllocationLimitMB) * 1024 * 1024;
    }
    default:
      return false;
  }
}

std::optional<platform::ui::Pasteboard::Item> pasteboardItemForHostData(
    std::vector<std::uint8_t> data,
    std::uint32_t typeCode) {
  if (data.empty())
    return std::nullopt;
  platform::ui::Pasteboard::Item item;
  std::string text;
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
      // Decoded under the allocation limit; programs that paste take the PNG.
      QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                               static_cast<qsizetype>(data.size()));
      QBuffer in(&raw);
      in.open(QIODevice::ReadOnly);
      QImageReader reader(&in);
      reader.setAllocationLimit(kImageAllocationLimitMB);
      const QImage image = reader.read();
      if (image.isNull())
        return std::nullopt;
      QByteArray png;
      QBuffer out(&png);
      out.open(QIODevice::WriteOnly);
      if (!image.save(&out, "PNG"))
        return std::nullopt;
      item["image/png"] = Bytes(png.begin(), png.end());
      item["image/tiff"] = std::move(data);
      break;
    }
    default:
      return std::nullopt;
  }
  if (!text.empty())
    item["text/plain"] = Bytes(text.begin(), text.end());
  return item;
}

}  // namespace session::clipboard
