#include "session/features/clipboard/HLVRTFDContainer.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <map>
#include <string_view>

#include "session/features/clipboard/HLVClipboardConversions.h"

namespace session::clipboard {
namespace {

constexpr std::size_t kMaxRtfdEntries = 4096;
constexpr int kMaxRtfdDepth = 8;
constexpr std::uint32_t kWrapperFile = 1;
constexpr std::uint32_t kWrapperDirectory = 3;
// Every entry begins with two words: its kind, then a file's length or a folder's count.
constexpr std::size_t kEntryHeader = 8;

class WrapperReader {
 public:
  WrapperReader(std::span<const std::uint8_t> in, FlatRtfd& out) : in_(in), out_(out) {}

  // A word at `at` when four bytes of it lie before `end`, the end of the entry being read.
  bool u32(std::size_t& at, std::size_t end, std::uint32_t& v) const {
    if (at > end || end - at < 4)
      return false;
    v = static_cast<std::uint32_t>(in_[at]) | (static_cast<std::uint32_t>(in_[at + 1]) << 8) |
        (static_cast<std::uint32_t>(in_[at + 2]) << 16) |
        (static_cast<std::uint32_t>(in_[at + 3]) << 24);
    at += 4;
    return true;
  }

  // The entry from `begin` to `end`; a file named `name` directly in the document's folder
  // is kept. Nothing is read outside the entry: a length that reaches past its end, or an
  // entry too small for its own header, refuses it (and so the whole document).
  bool wrapper(std::size_t begin, std::size_t end, const std::string& name, int depth) {
    if (depth > kMaxRtfdDepth || end > in_.size() || begin > end || end - begin < kEntryHeader)
      return false;
    std::size_t at = begin;
    std::uint32_t kind = 0;
    std::uint32_t word = 0;
    if (!u32(at, end, kind) || !u32(at, end, word))
      return false;
    if (kind == kWrapperFile) {
      if (word > end - at)
        return false;
      if (depth == 1)
        out_.files.emplace_back(name, Bytes(in_.begin() + static_cast<std::ptrdiff_t>(at),
                                            in_.begin() + static_cast<std::ptrdiff_t>(at + word)));
      return true;
    }
    if (kind != kWrapperDirectory)
      return true;  // a link or what else: nothing to show
    const std::uint32_t count = word;
    // Each entry takes at least its name's length word and its size word.
    if (count > kMaxRtfdEntries || count > (end - at) / 8)
      return false;
    std::vector<std::string> names;
    names.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t length = 0;
      if (!u32(at, end, length) || length > end - at)
        return false;
      names.emplace_back(reinterpret_cast<const char*>(in_.data() + at), length);
      at += length;
    }
    std::vector<std::uint32_t> sizes(count);
    for (std::uint32_t& size : sizes) {
      if (!u32(at, end, size))
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      if (sizes[i] > end - at || !wrapper(at, at + sizes[i], names[i], depth + 1))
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

std::size_t hexLength(std::size_t bytes) {
  return bytes * 2 + bytes / 64;
}

std::string hexOf(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(hexLength(bytes.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = bytes[i];
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
    if (i % 64 == 63)
      out.push_back('\n');
  }
  return out;
}

std::string htmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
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
constexpr std::string_view kAttachmentMark = "\xEF\xBF\xBC";  // U+FFFC

// A folder file as a picture for the document, decoded once however often it is shown.
struct Picture {
  bool usable = false;
  Bytes png;
  int width = 0;
  int height = 0;
  std::size_t index = 0;  // in DecodedRtfd::pictures, once shown
  bool shown = false;
};

Picture pictureOf(const FlatRtfd& flat, const std::string& name) {
  Picture picture;
  for (const auto& [fileName, contents] : flat.files) {
    if (fileName != name)
      continue;
    const std::optional<QImage> image = decodeHostImage(contents);
    if (!image)
      return picture;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image->save(&buffer, "PNG"))
      return picture;
    picture.usable = true;
    picture.png.assign(png.begin(), png.end());
    picture.width = image->width();
    picture.height = image->height();
    return picture;
  }
  return picture;
}

std::string pictGroup(const Picture& picture) {
  return "{\\pict\\pngblip\\picw" + std::to_string(picture.width) + "\\pich" +
         std::to_string(picture.height) + "\\picwgoal" + std::to_string(picture.width * 15) +
         "\\pichgoal" + std::to_string(picture.height * 15) + "\n" + hexOf(picture.png) + "}";
}

// What showing the picture once more adds: its hex in the RTF, its base64 in the HTML, and
// the first time the PNG itself.
std::size_t growthOf(const Picture& picture) {
  const std::size_t size = picture.png.size();
  return hexLength(size) + 96 + (size + 2) / 3 * 4 + 48 + (picture.shown ? 0 : size);
}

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
  const std::string rtf(flat->rtf.begin(), flat->rtf.end());
  // For the text: the same document with each picture a mark of its own.
  std::string marked;
  std::string rich;
  std::size_t copied = 0;
  std::map<std::string, Picture> pictures;
  std::vector<std::size_t> shown;  // the picture at each mark, in order
  std::size_t room = rtfd.size() * kRtfdPictureGrowth + kRtfdPictureSlack;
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
    // Past the caps a reference keeps its text and shows no picture, as one whose file the
    // folder lacks.
    std::string picture;
    if (shown.size() < kMaxRtfdPictures) {
      auto it = pictures.find(name);
      if (it == pictures.end() && pictures.size() < kMaxRtfdPictures)
        it = pictures.emplace(name, pictureOf(*flat, name)).first;
      if (it != pictures.end() && it->second.usable && growthOf(it->second) <= room) {
        Picture& p = it->second;
        room -= growthOf(p);
        if (!p.shown) {
          p.shown = true;
          p.index = out.pictures.size();
          out.pictures.push_back(p.png);
        }
        shown.push_back(p.index);
        picture = pictGroup(p);
      }
    }
    rich.append(rtf, copied, open - copied).append(picture);
    marked.append(rtf, copied, open - copied).append(picture.empty() ? "" : "\\uc0\\u65532 ");
    copied = end;
  }
  rich.append(rtf, copied);
  marked.append(rtf, copied);
  pictures.clear();
  out.rtf = correctedRTFData(Bytes(rich.begin(), rich.end()));
  rich.clear();
  const std::string text = rtfPlainText(Bytes(marked.begin(), marked.end()));
  // The HTML: the text with each picture where it stood; the text alone without the marks.
  std::vector<std::string> base64(out.pictures.size());
  std::size_t mark = 0;
  std::size_t at = 0;
  out.html = "<html><body>";
  for (std::size_t next = text.find(kAttachmentMark); next != std::string::npos;
       next = text.find(kAttachmentMark, at)) {
    const std::string_view before(text.data() + at, next - at);
    out.html += htmlEscaped(before);
    out.text += before;
    if (mark < shown.size()) {
      std::string& encoded = base64[shown[mark]];
      if (encoded.empty()) {
        const Bytes& png = out.pictures[shown[mark]];
        encoded = QByteArray(reinterpret_cast<const char*>(png.data()),
                             static_cast<qsizetype>(png.size()))
                      .toBase64()
                      .toStdString();
      }
      out.html += "<img src=\"data:image/png;base64," + encoded + "\">";
      ++mark;
    }
    at = next + kAttachmentMark.size();
  }
  const std::string_view rest(text.data() + at, text.size() - at);
  out.html += htmlEscaped(rest);
  out.html += "</body></html>";
  out.text += rest;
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

}  // namespace session::clipboard
