#include "tests/peers/fakehost/InputLog.h"

#include <cstring>

namespace halvane::test {

namespace {

constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
// A length field beyond this is taken for a stray byte, not for a message to wait for.
constexpr std::uint32_t kMaxBody = 64u << 20;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}

std::uint32_t le32(const std::uint8_t* p) {
  return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) |
         p[0];
}

// The text of a body as JSON can carry it: every byte that is not part of well-formed
// UTF-8 becomes U+FFFD.
std::string utf8Text(const std::uint8_t* p, std::size_t n) {
  std::string out;
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = p[i];
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3
                                   : (lead >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    std::uint32_t cp = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 7;
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    ok = ok && !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) &&
         !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(reinterpret_cast<const char*>(p + i), len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string hexOf(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

const char* singleByteName(std::uint8_t b) {
  switch (b) {
    case 0x50:
      return "ctrl-alt-del";
    case 0x51:
      return "lock";
    case 0xC0:
      return "drag-enter";
    case 0xC1:
      return "drag-exit";
    case 0xCA:
      return "drag-out";
    case 0x71:
      return "note";
    case 0x7D:
      return "update";
    case 0xA8:
      return "paste-single";
    case 0x83:
      return "web-id";
    case 0x14:
      return "dimensions";
    default:
      return nullptr;
  }
}

// Fixed sizes of the messages whose length their type byte alone gives.
std::size_t fixedLength(std::uint8_t type) {
  switch (type) {
    case 0x04:
      return 9;  // key and modifier: the type, then 8 bytes
    case 0x05:
      return 7;  // pointer: the type twice, mask, x, y
    case 0x3C:
      return 3;  // session alive
    case 0x44:
      return 1;  // frame acknowledgement
    case 0x1E:   // quality digit
    case 0x79:   // power option digit
    case 0x7C:   // lock on session end
    case 0x42:   // mute digit
    case 0x76:   // paste of several files, then the count
    case 0x75:   // drag of several files, then the count
    case 0x0E:   // file-transfer link
      return 2;
    case 0x7F:  // remote cursor
    case 0x80:  // block input
      return 3;
    case 0x09:  // blank screen
    case 0x3E:  // sound start
      return 5;
    case 0x0A:
      return 7;  // monitor switch
    case 0x74:
    case 0x72:
      return 1;
    default:
      return singleByteName(type) ? 1 : 0;
  }
}

}  // namespace

std::size_t ViewerMessageDecoder::messageLength() const {
  const std::uint8_t* b = buffer_.data();
  const std::size_t have = buffer_.size();
  const std::uint8_t type = b[0];
  if (const std::size_t fixed = fixedLength(type))
    return have >= fixed ? fixed : 0;
  switch (type) {
    case 0x0B: {  // chat: 0B 0B 00 00 00, a signed length, then the text when it is above 0
      if (have < 9)
        return 0;
      const auto n = static_cast<std::int32_t>(be32(b + 5));
      if (n <= 0)
        return 9;
      if (static_cast<std::uint32_t>(n) > kMaxBody)
        return kUnknown;
      return have >= 9 + std::size_t(n) ? 9 + std::size_t(n) : 0;
    }
    case 0x5A:  // viewer name, system information, whiteboard: length, then the body
    case 0xFA:
    case 0x81: {
      if (have < 5)
        return 0;
      const std::uint32_t n = be32(b + 1);
      if (n > kMaxBody)
        return kUnknown;
      return have >= 5 + std::size_t(n) ? 5 + n : 0;
    }
    case 0xC8: {  // resolution: length, C8 00 00 00, the text
      if (have < 9)
        return 0;
      const std::uint32_t n = be32(b + 1);
      if (n > kMaxBody)
        return kUnknown;
      return have >= 9 + std::size_t(n) ? 9 + n : 0;
    }
    case 0xCC: {  // clipboard, long form: marker, type, length, original, kind, payload
      if (have < 14)
        return 0;
      const std::uint32_t n = le32(b + 2);
      if (n > kMaxBody)
        return kUnknown;
      return have >= 14 + std::size_t(n) ? 14 + n : 0;
    }
    case 0x70:  // clipboard, short forms: [kind,] length, payload
    case 0x23: {
      if (have < 9)
        return have >= 5 && le32(b + 1) != 0 && have >= 5 + std::size_t(le32(b + 1))
                   ? 5 + le32(b + 1)
                   : 0;
      // The form with a pasteboard kind first is told apart by its second field being a
      // plausible length; an empty payload is never sent, so a first field of 0 is a kind.
      const std::uint32_t first = le32(b + 1), second = le32(b + 5);
      const bool withKind = first == 0 || (second > 0 && second <= 999999 && first >= 1000);
      const std::size_t n = withKind ? second : first;
      if (n > kMaxBody)
        return kUnknown;
      const std::size_t total = (withKind ? 9 : 5) + n;
      return have >= total ? total : 0;
    }
    case 0x45:  // the 16-byte EXIT message of the video decoder
      if (have < 4)
        return std::memcmp(b + 1, "XIT", have - 1) == 0 ? 0 : kUnknown;
      if (std::memcmp(b, "EXIT", 4) != 0)
        return kUnknown;
      return have >= 16 ? 16 : 0;
    default:
      return kUnknown;
  }
}

void ViewerMessageDecoder::report(std::size_t length) {
  const std::uint8_t* b = buffer_.data();
  const std::uint8_t type = b[0];
  nlohmann::json m;
  if (length == kUnknown) {
    m = {{"type", "unknown"}, {"byte", type}, {"hex", hexOf(b, 1)}};
    length = 1;
  } else if (type == 0x3C || type == 0x44) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
    return;
  } else if (type == 0x04) {
    m = {{"type", "key"},
         {"form", b[1]},
         {"pressed", b[2]},
         {"code", b[3] | (b[4] << 8)},
         {"keysym", be32(b + 5)}};
  } else if (type == 0x05) {
    const std::uint8_t mask = b[2];
    m = {{"type", mask == 8 || mask == 16 ? "wheel" : "pointer"},
         {"mask", mask},
         {"x", (b[3] << 8) | b[4]},
         {"y", (b[5] << 8) | b[6]}};
  } else if (type == 0x75) {
    m = {{"type", "drag"}, {"byte", type}, {"count", b[1]}};
  } else if (type == 0x74 || type == 0x72) {
    m = {{"type", "drag"}, {"byte", type}};
  } else if (length == 1 && singleByteName(type)) {
    m = {{"type", "byte"}, {"byte", type}, {"name", singleByteName(type)}};
  } else if (type == 0x0A) {
    // The monitor to show: bytes 3-4, big-endian (0: every monitor in one picture).
    m = {{"type", "message"}, {"byte", type}, {"monitor", (b[3] << 8) | b[4]}};
  } else if (type == 0x0B) {
    const auto n = static_cast<std::int32_t>(be32(b + 5));
    m = {{"type", "chat"}, {"byte", type}};
    if (n <= 0) {
      m["code"] = n;
    } else {
      m["length"] = n;
      m["text"] = utf8Text(b + 9, length - 9);
    }
  } else if (type == 0x81 || type == 0xFA) {
    // Whiteboard state and host-information requests carry JSON: parsed, when it parses.
    m = {{"type", "message"}, {"byte", type}};
    const auto body = nlohmann::json::parse(b + 5, b + length, nullptr, false);
    if (!body.is_discarded())
      m["json"] = body;
  } else if (type == 0xC8) {
    m = {{"type", "message"},
         {"byte", type},
         {"resolution", std::string(reinterpret_cast<const char*>(b + 9), length - 9)}};
  } else {
    m = {{"type", "message"}, {"byte", type}};
  }
  if (!m.contains("hex"))
    m["hex"] = hexOf(b, length);
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
  if (sink_)
    sink_(m);
}

void ViewerMessageDecoder::feed(const std::uint8_t* data, std::size_t size) {
  buffer_.insert(buffer_.end(), data, data + size);
  while (!buffer_.empty()) {
    const std::size_t length = messageLength();
    if (length == 0)
      return;
    report(length);
  }
}

std::vector<nlohmann::json> ViewerMessageDecoder::decodeAll(
    const std::vector<std::uint8_t>& bytes) {
  std::vector<nlohmann::json> out;
  ViewerMessageDecoder decoder([&](const nlohmann::json& m) { out.push_back(m); });
  decoder.feed(bytes);
  return out;
}

}  // namespace halvane::test
