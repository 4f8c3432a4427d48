/*
 * Turns the bytes a host sends during session set-up into plain values and builds the viewer's
 * version text and key answer. The free functions work on memory alone; SetupReader fetches one
 * unit at a time from a socket reader and hands the bytes to them. Units carry no tags, so reads
 * must follow the order of the set-up in use, and a length has to be read before the text it
 * measures. parseHostSetupBytes runs that whole order over a buffer and reports how many units
 * were accepted.
 */
#include "session/engine/connection/HLVSetupParser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "session/engine/connection/HLVBufferSocketReader.h"
#include "session/engine/transport/HLVSocketReader.h"

namespace session::setup {

std::optional<ProtocolVersion> parseProtocolVersion(const std::uint8_t* bytes, std::size_t size) {
  // sscanf needs a terminated text; the copy is never longer than the version text.
  char text[kVersionTextLength + 1] = {};
  // The guard keeps memcpy away from the null pointer an empty buffer may have. Bytes past the
  // twelfth are ignored.
  if (size > 0)
    std::memcpy(text, bytes, std::min(size, kVersionTextLength));
  ProtocolVersion v;
  // Each %03d takes at most three characters, a sign included, so "-01" converts to -1 and is
  // turned away by the range check below rather than here.
  if (std::sscanf(text, "RFB %03d.%03d\n", &v.major, &v.minor) != 2)
    return std::nullopt;
  if (v.minor < 1 || v.minor > 999)
    return std::nullopt;
  return v;
}

std::array<std::uint8_t, kVersionTextLength> formatProtocolVersion(int major, int minor) {
  char text[32] = {};
  std::snprintf(text, sizeof text, "RFB %03d.%03d\n", major, minor);
  std::array<std::uint8_t, kVersionTextLength> out{};
  // With both numbers in 0..999 the text is exactly 4 + 3 + 1 + 3 + 1 = 12 characters, so the copy
  // ends with the newline and leaves out the terminator.
  std::memcpy(out.data(), text, kVersionTextLength);
  return out;
}

int updateRequiredFor(const ProtocolVersion& version) {
  int required = 0;
  // This result stands only for majors other than 7 and 8, or where the rules below set nothing:
  // 6.9 gives 1, but 8.10 is overwritten with 2.
  if (version.minor == 9 || version.minor == 10)
    required = 1;
  // For major 8 only minor 25 keeps 0, for major 7 only minor 24; the minors on either side give 2
  // or 3.
  if (version.major == 8) {
    if (version.minor <= 24)
      required = 2;
    if (version.minor >= 26)
      required = 3;
  } else if (version.major == 7) {
    if (version.minor <= 23)
      required = 2;
    if (version.minor > 24)
      required = 3;
  }
  return required;
}

std::array<std::uint8_t, kKeyAnswerLength> encodeHostKey(const std::u16string& key,
                                                         std::uint32_t challenge) {
  std::array<std::uint8_t, kKeyAnswerLength> answer{};
  const std::size_t n = std::min(key.size(), kKeyAnswerLength);
  for (std::size_t i = 0; i < n; ++i) {
    // The sum is unsigned, so a large challenge wraps without harm to the low byte: 0x20AC + 1 =
    // 0x20AD is sent as 0xAD.
    answer[i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(key[i]) + challenge) & 0xff);
  }
  return answer;
}

std::u16string keyCharacters(const std::string& utf8Key) {
  // UTF-8 to UTF-16 code units; a malformed sequence becomes U+FFFD, one per bad byte.
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8Key.data());
  const std::size_t n = utf8Key.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t length = 0;
    char32_t cp = 0, min = 0;
    // The lead byte fixes the sequence length and the smallest code point that length may carry. A
    // stray continuation byte or 0xF8 and above matches no branch and leaves length at 0, which
    // marks it malformed.
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, cp = c & 0x07, min = 0x10000;
    }
    // Checking that the whole sequence fits comes first, so the loop below never reads past the
    // end of the key.
    bool ok = length != 0 && i + length <= n;
    for (std::size_t k = 1; ok && k < length; ++k) {
      ok = (s[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values beyond Unicode and encoded
    // surrogates.
    ok = ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (!ok) {
      out.push_back(u'\uFFFD');
      // Moves on by one byte, not by the announced length, so a valid character right after a
      // broken lead byte is still decoded.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose top
      // bits 0x3D give D83D and low ten bits 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

int mapAuthResult(std::uint32_t result) {
  // The comparison is unsigned, so 0xFFFFFFFF counts as a large value and maps to 5, not to a
  // negative result.
  return result <= 3 ? static_cast<int>(result) : 5;
}

std::uint32_t readBigEndian32(const std::uint8_t* b) {
  // Each byte is widened before its shift; as a promoted int, a first byte of 0x80 or more would
  // be shifted into the sign bit.
  return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
         std::uint32_t(b[3]);
}

void writeBigEndian32(std::uint8_t* out, std::uint32_t value) {
  out[0] = std::uint8_t(value >> 24);
  out[1] = std::uint8_t(value >> 16);
  out[2] = std::uint8_t(value >> 8);
  out[3] = std::uint8_t(value);
}

std::string hostText(const std::uint8_t* bytes, std::size_t size) {
  // Without a zero byte find returns the end, so the whole range becomes the text and no
  // terminator is needed.
  const auto* end = std::find(bytes, bytes + size, std::uint8_t{0});
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(end - bytes));
}

std::int64_t intValue(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    negative = text[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<int>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Clamping at every digit keeps value * 10 far from 64-bit overflow however long the text is.
    // The cap is one above the int maximum so that -2147483648 can still be reached; a positive
    // value loses that extra one at the end.
    value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), kMax + 1);
  }
  if (negative)
    return std::max<std::int64_t>(-value, std::numeric_limits<int>::min());
  return std::min(value, kMax);
}

namespace {
// Returns at least one field, even for an empty text, and a trailing separator yields an empty
// last field. parseMonitorText relies on this when it takes size[0] unchecked.
std::vector<std::string> splitFields(const std::string& text, const std::string& separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::uint32_t dimension(const std::string& text) {
  // Negative sizes become 0 before the cast, which would otherwise turn -5 into a huge unsigned
  // value.
  return static_cast<std::uint32_t>(std::max<std::int64_t>(0, intValue(text)));
}
}  // namespace

std::optional<MonitorLayout> parseMonitorText(const std::string& text) {
  const auto fields = splitFields(text, "||");
  auto field = [&](std::size_t i) { return i < fields.size() ? fields[i] : std::string(); };
  MonitorLayout layout;
  const std::int64_t count = intValue(field(0));
  const std::int64_t shown = intValue(field(1));
  // intValue saturates, so a count too long for an int arrives here as 2147483647 and is refused
  // instead of wrapping into the allowed range.
  if (count < 0 || count > kMaxMonitorCount || shown < 0 || shown > kMaxMonitorCount) {
    return std::nullopt;
  }
  layout.numberOfMonitors = static_cast<int>(count);
  layout.currentMonitor = static_cast<int>(shown);
  const auto size = splitFields(field(2), "*");
  layout.width = dimension(size[0]);
  if (size.size() > 1)
    layout.height = dimension(size[1]);
  // delta stays unset when the third part is missing, which keeps "1440*900" distinct from
  // "1920*1080*0".
  if (size.size() > 2)
    layout.delta = intValue(size[2]);
  layout.resolutions = field(3);
  return layout;
}

OlderMonitorBlock parseOlderMonitorBlock(const std::uint8_t* b) {
  OlderMonitorBlock block;
  block.width1 = readBigEndian32(b);
  block.height1 = readBigEndian32(b + 4);
  block.delta1 = readBigEndian32(b + 8);
  block.width2 = readBigEndian32(b + 12);
  block.height2 = readBigEndian32(b + 16);
  block.delta2 = readBigEndian32(b + 20);
  return block;
}

bool SetupReader::readFull(std::uint8_t* buffer, std::int32_t count) {
  // Zeroed first: a relay message shorter than asked leaves the rest defined.
  std::memset(buffer, 0, static_cast<std::size_t>(count));
  return reader_.readExact(buffer, count, false) > 0;
}

std::optional<ProtocolVersion> SetupReader::readProtocolVersion() {
  std::uint8_t text[kVersionTextLength];
  if (!readFull(text, kVersionTextLength))
    return std::nullopt;
  return parseProtocolVersion(text, sizeof text);
}

std::optional<std::uint32_t> SetupReader::readU32() {
  std::uint8_t bytes[4];
  if (!readFull(bytes, 4))
    return std::nullopt;
  return readBigEndian32(bytes);
}

SetupReader::Text SetupReader::readText(std::uint32_t length, std::uint32_t maxLength) {
  if (length > maxLength)
    return {Status::TooLong, {}};
  // An empty text is valid but must be answered here, because readFull treats a read of 0 bytes as
  // a failure.
  if (length == 0)
    return {Status::Ok, {}};
  std::vector<std::uint8_t> bytes(length);
  if (!readFull(bytes.data(), static_cast<std::int32_t>(length)))
    return {Status::ReadFailed, {}};
  return {Status::Ok, hostText(bytes.data(), bytes.size())};
}

std::optional<OlderMonitorBlock> SetupReader::readOlderMonitorBlock() {
  std::uint8_t block[kOlderMonitorBlockLength];
  if (!readFull(block, sizeof block))
    return std::nullopt;
  return parseOlderMonitorBlock(block);
}

std::optional<std::uint32_t> SetupReader::readResolutionHeader() {
  std::uint8_t header[8];
  if (!readFull(header, sizeof header))
    return std::nullopt;
  // All 8 bytes are consumed though the first 4 alone are returned, so that the next read starts
  // at the resolution text.
  return readBigEndian32(header);
}

// The result counts accepted units: version, challenge and authorization make 3, then the extended
// set-up adds name and monitor text (5 at most), the older one monitor block, name and resolutions
// (6 at most).
int parseHostSetupBytes(const std::uint8_t* data, std::size_t size, bool extended) {
  HLVBufferSocketReader link(std::vector<std::uint8_t>(data, data + size));
  SetupReader in(link);
  int reached = 0;
  if (!in.readProtocolVersion())
    return reached;
  ++reached;
  if (!in.readU32())
    return reached;  // challenge
  ++reached;
  const auto result = in.readU32();
  // Any result but 0 ends the run at 2, since the units below are read only after an accepted key.
  if (!result || mapAuthResult(*result) != 0)
    return reached;
  ++reached;
  if (extended) {
    const auto nameLength = in.readU32();
    if (!nameLength)
      return reached;
    if (in.readText(*nameLength, kMaxDesktopNameLength).status != SetupReader::Status::Ok) {
      return reached;
    }
    ++reached;
    const auto monitorLength = in.readU32();
    if (!monitorLength)
      return reached;
    const auto monitor = in.readText(*monitorLength, kMaxMonitorTextLength);
    if (monitor.status != SetupReader::Status::Ok)
      return reached;
    if (!parseMonitorText(monitor.text))
      return reached;
    return reached + 1;
  }
  // The older order differs: the fixed monitor block comes before the desktop name, and the
  // resolution text follows last.
  if (!in.readOlderMonitorBlock())
    return reached;
  ++reached;
  const auto nameLength = in.readU32();
  if (!nameLength)
    return reached;
  if (in.readText(*nameLength, kMaxDesktopNameLength).status != SetupReader::Status::Ok) {
    return reached;
  }
  ++reached;
  const auto resolutionLength = in.readResolutionHeader();
  if (!resolutionLength)
    return reached;
  if (in.readText(*resolutionLength, kMaxResolutionTextLength).status != SetupReader::Status::Ok) {
    return reached;
  }
  return reached + 1;
}

}  // namespace session::setup
