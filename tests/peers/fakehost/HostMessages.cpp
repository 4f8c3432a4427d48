/*
 * Builds, byte for byte, the messages a fake host sends to a viewer. Each message is a list of
 * units, the type byte first and then headers and payloads, and joined() flattens them into the
 * stream a socket reader sees. The single-message builders all end in raw(), and many take an
 * optional length that replaces only the announced one, so a message can lie about its size. For
 * video, videoMessages cuts an Annex-B buffer into access units, groups them into packets and
 * hands each group to videoFrame. Byte order differs between messages and even within one header.
 * Nothing is shared between calls.
 */
#include "tests/peers/fakehost/HostMessages.h"

#include <algorithm>

namespace halvane::test {

Bytes HostMessage::joined() const {
  Bytes all;
  for (const Bytes& unit : units)
    all.insert(all.end(), unit.begin(), unit.end());
  return all;
}

namespace hostmsg {
namespace {

// The buffer must already hold four bytes from `at` on; nothing is grown or checked here. 0x0102
// is stored as 00 00 01 02.
void putBe32(Bytes& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 24);
  out[at + 1] = static_cast<std::uint8_t>(v >> 16);
  out[at + 2] = static_cast<std::uint8_t>(v >> 8);
  out[at + 3] = static_cast<std::uint8_t>(v);
}
// The same contract with the least significant byte first: 0x0102 is stored as 02 01 00 00.
void putLe32(Bytes& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  out[at + 2] = static_cast<std::uint8_t>(v >> 16);
  out[at + 3] = static_cast<std::uint8_t>(v >> 24);
}
Bytes be32(std::uint32_t v) {
  Bytes b(4);
  putBe32(b, 0, v);
  return b;
}
Bytes le32(std::uint32_t v) {
  Bytes b(4);
  putLe32(b, 0, v);
  return b;
}
Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Length word, then the bytes as one unit (none when empty: a relay message has bytes).
HostMessage lengthAndText(std::uint8_t type,
                          const Bytes& text,
                          bool littleEndian,
                          std::optional<std::uint32_t> length) {
  // Only the announced number changes with an override; the text goes out whole.
  const auto n = length.value_or(static_cast<std::uint32_t>(text.size()));
  HostMessage m = raw(type, {littleEndian ? le32(n) : be32(n)});
  if (!text.empty())
    m.units.push_back(text);
  return m;
}

// Splits bytes into `pieces` units of about equal size (at least one byte each).
std::vector<Bytes> pieces(const Bytes& bytes, std::size_t count) {
  std::vector<Bytes> out;
  if (bytes.empty())
    return out;
  // The early return for empty input matters here: clamp needs its lower bound not to exceed the
  // upper one.
  count = std::clamp<std::size_t>(count, 1, bytes.size());
  // Rounded up, so there are never more than `count` pieces but there can be fewer. 10 bytes in 4
  // gives 3, 3, 3, 1, while 5 bytes in 4 gives 2, 2, 1.
  const std::size_t step = (bytes.size() + count - 1) / count;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::size_t end = std::min(bytes.size(), at + step);
    out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

// Offsets into the buffer that was scanned, so they mean something only together with it. The
// payload runs from begin up to, but not including, end.
struct Nal {
  std::size_t begin = 0;  // first byte after the start code
  std::size_t end = 0;
  std::size_t codeBegin = 0;  // where the start code begins
};

// NAL units of an Annex-B buffer: where each start code and payload begin and end.
std::vector<Nal> nalUnits(const Bytes& b) {
  std::vector<Nal> nals;
  std::size_t i = 0;
  // Returns the length of the start code at a position, 3 or 4, or 0 if there is none. A four-byte
  // code is matched at its first zero, so codeBegin takes in that zero.
  auto startCodeAt = [&](std::size_t at) -> std::size_t {
    if (at + 3 <= b.size() && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1)
      return 3;
    if (at + 4 <= b.size() && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 0 && b[at + 3] == 1)
      return 4;
    return 0;
  };
  while (i < b.size()) {
    const std::size_t code = startCodeAt(i);
    if (code == 0) {
      ++i;
      continue;
    }
    Nal nal;
    nal.codeBegin = i;
    nal.begin = i + code;
    std::size_t j = nal.begin;
    while (j < b.size() && startCodeAt(j) == 0)
      ++j;
    nal.end = j;
    // Trailing zero bytes belong to the next start code.
    while (nal.end > nal.begin && b[nal.end - 1] == 0 && j < b.size())
      --nal.end;
    nals.push_back(nal);
    i = j;
  }
  return nals;
}

// The type is the low five bits of the first byte: 0x67 is 7 and 0x65 is 5. An empty unit has no
// such byte and gives -1.
int nalType(const Bytes& b, const Nal& nal) {
  return nal.begin < nal.end ? (b[nal.begin] & 0x1f) : -1;
}

}  // namespace

HostMessage raw(std::uint8_t type, std::vector<Bytes> units) {
  HostMessage m;
  // The type byte is a unit of its own, ahead of whatever the caller passes.
  m.units.push_back({type});
  for (auto& u : units)
    m.units.push_back(std::move(u));
  return m;
}

// Eight header bytes, four zeros and then a big-endian length, followed by the text. The length
// counts the terminator: "hi" with one is announced as 3.
HostMessage chatText(const std::string& text, bool terminated) {
  Bytes body = bytesOf(text);
  if (terminated)
    body.push_back(0);
  Bytes header(8, 0);
  putBe32(header, 4, static_cast<std::uint32_t>(body.size()));
  return raw(kChat, {header, body});
}

// A chat header whose length field carries a code and which has no text behind it. -5 goes out as
// FF FF FF FB.
HostMessage chatCode(std::int32_t length) {
  Bytes header(8, 0);
  putBe32(header, 4, static_cast<std::uint32_t>(length));
  return raw(kChat, {header});
}

HostMessage resolutionChange(std::uint32_t width, std::uint32_t height, std::uint32_t delta) {
  Bytes body(12);
  putBe32(body, 0, width);
  putBe32(body, 4, height);
  putBe32(body, 8, delta);
  return raw(kResolutionChange, {body});
}

HostMessage monitorText(std::uint8_t type,
                        const std::string& text,
                        std::optional<std::uint32_t> length) {
  return lengthAndText(type, bytesOf(text), false, length);
}

// Paths are separated by newlines with none at the end: "a" and "b" give three bytes. The length
// is little-endian, unlike that of monitorText.
HostMessage copiedFiles(const std::vector<std::string>& paths,
                        std::optional<std::uint32_t> length) {
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i)
    text += (i ? "\n" : "") + paths[i];
  return lengthAndText(kCopiedFiles, bytesOf(text), true, length);
}

HostMessage cursorImage(CursorHeader form,
                        std::uint16_t hotX,
                        std::uint16_t hotY,
                        const Bytes& image,
                        std::optional<std::uint32_t> length) {
  const bool shortForm = form == CursorHeader::Short16;
  // The hot spot is little-endian but the length at offset 12 is big-endian. The short form has
  // only two bytes for it, so an image of more than 65535 bytes cannot be announced correctly
  // there.
  Bytes header(shortForm ? 16 : 20, 0);
  header[2] = static_cast<std::uint8_t>(hotX);
  header[3] = static_cast<std::uint8_t>(hotX >> 8);
  header[4] = static_cast<std::uint8_t>(hotY);
  header[5] = static_cast<std::uint8_t>(hotY >> 8);
  const auto n = length.value_or(static_cast<std::uint32_t>(image.size()));
  if (shortForm) {
    header[12] = static_cast<std::uint8_t>(n >> 8);
    header[13] = static_cast<std::uint8_t>(n);
  } else {
    putBe32(header, 12, n);
  }
  HostMessage m = raw(kCursor, {header});
  if (!image.empty())
    m.units.push_back(image);
  return m;
}

HostMessage sessionAlive() {
  return raw(kSessionAlive, {{0, 0}});
}

HostMessage audioFormat(const std::array<std::int32_t, 8>& values) {
  // Eight values of four bytes each, little-endian; the cast keeps negative values in two's
  // complement.
  Bytes body(32);
  for (std::size_t i = 0; i < values.size(); ++i)
    putLe32(body, 4 * i, static_cast<std::uint32_t>(values[i]));
  return raw(kAudioFormat, {body});
}

HostMessage soundData(const Bytes& data, std::optional<std::uint32_t> length) {
  // The length sits in the second half of the header; the first four bytes stay zero.
  Bytes header(8, 0);
  putLe32(header, 4, length.value_or(static_cast<std::uint32_t>(data.size())));
  HostMessage m = raw(kSoundData, {header});
  if (!data.empty())
    m.units.push_back(data);
  return m;
}

HostMessage printGivenFile() {
  return raw(kPrintGivenFile);
}
HostMessage hostDisabled() {
  return raw(kHostDisabled);
}
HostMessage blankScreen(bool on) {
  return raw(on ? kBlankOn : kBlankOff);
}
HostMessage pasteInitiated() {
  return raw(kPaste);
}

HostMessage clipboardText(std::optional<std::uint32_t> typeCode,
                          const Bytes& payload,
                          std::size_t pieceCount,
                          std::optional<std::uint32_t> length) {
  HostMessage m = raw(kClipboard);
  // Without a type code the length follows the message type directly. The length covers the whole
  // payload, however many pieces it is sent in.
  if (typeCode)
    m.units.push_back(le32(*typeCode));
  m.units.push_back(le32(length.value_or(static_cast<std::uint32_t>(payload.size()))));
  for (Bytes& piece : pieces(payload, pieceCount))
    m.units.push_back(std::move(piece));
  return m;
}

HostMessage dragFilePath(const std::string& text, std::optional<std::uint32_t> length) {
  return lengthAndText(kDragPath, bytesOf(text), true, length);
}

// An empty id is still a full message: the type byte and a zero length, five bytes in all.
HostMessage webImageId(const std::string& text, std::optional<std::uint32_t> length) {
  return lengthAndText(kWebImageId, bytesOf(text), false, length);
}

HostMessage hostSystemInfo(const std::string& json, std::optional<std::uint32_t> length) {
  return lengthAndText(kHostInfo, bytesOf(json), false, length);
}

HostMessage rootUserAnswer(std::uint8_t answer) {
  // The inner braces make a unit that holds the answer itself.
  return raw(kRootUser, {{answer}});
}

// ---------------------------------------------------------------------------------------
// Video

std::vector<Bytes> splitAccessUnits(const Bytes& annexB) {
  // An access unit starts at a delimiter, SEI or parameter set that follows a picture's
  // slices, or at a slice whose first macroblock is 0 (its first header bit is set).
  std::vector<Bytes> units;
  // Cuts are made only at start codes, and start moves from one cut to the next, so the units put
  // together give the input again. Parameter sets before the first slice stay with it: types 7, 8,
  // 5, 1 give the units 7 8 5 and 1, if the last slice starts a picture.
  std::size_t start = 0;
  bool haveSlice = false;
  for (const Nal& nal : nalUnits(annexB)) {
    const int type = nalType(annexB, nal);
    bool begins = false;
    if (type == 6 || type == 7 || type == 8 || type == 9) {
      // Only the first of several such units after a slice begins a new access unit, because the
      // cut clears haveSlice.
      begins = haveSlice;
    } else if (type == 1 || type == 5) {
      begins = haveSlice && nal.begin + 1 < nal.end && (annexB[nal.begin + 1] & 0x80) != 0;
    }
    if (begins) {
      units.emplace_back(annexB.begin() + static_cast<std::ptrdiff_t>(start),
                         annexB.begin() + static_cast<std::ptrdiff_t>(nal.codeBegin));
      start = nal.codeBegin;
      haveSlice = false;
    }
    if (type == 1 || type == 5)
      haveSlice = true;
  }
  if (start < annexB.size())
    units.emplace_back(annexB.begin() + static_cast<std::ptrdiff_t>(start), annexB.end());
  return units;
}

HostMessage videoFrame(FrameForm form,
                       const std::vector<VideoPacket>& packets,
                       const FrameOverrides& overrides) {
  std::vector<Bytes> bodies;
  // Kept across all packets of the message, so if several carry parameter sets the last ones end
  // up in the header.
  Bytes sps, pps;
  for (const VideoPacket& packet : packets) {
    Bytes body;
    if (form == FrameForm::Type63) {
      // Each Type63 packet has its own 48-byte prefix with the timestamp little-endian in the
      // first eight bytes. The prefix counts towards the packet's size in the header.
      body.assign(48, 0);
      const auto t = static_cast<std::uint64_t>(packet.timestamp);
      for (int i = 0; i < 8; ++i)
        body[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(t >> (8 * i));
      body.insert(body.end(), packet.accessUnit.begin(), packet.accessUnit.end());
    } else if (form == FrameForm::Type64) {
      body = packet.accessUnit;
    } else {
      // The legacy form has no start codes: each unit follows its big-endian length. Types 7 and 8
      // move to the message header and delimiters, type 9, are dropped.
      for (const Nal& nal : nalUnits(packet.accessUnit)) {
        const int type = nalType(packet.accessUnit, nal);
        const Bytes payload(packet.accessUnit.begin() + static_cast<std::ptrdiff_t>(nal.begin),
                            packet.accessUnit.begin() + static_cast<std::ptrdiff_t>(nal.end));
        if (type == 7) {
          sps = payload;
        } else if (type == 8) {
          pps = payload;
        } else if (type != 9) {
          const Bytes n = be32(static_cast<std::uint32_t>(payload.size()));
          body.insert(body.end(), n.begin(), n.end());
          body.insert(body.end(), payload.begin(), payload.end());
        }
      }
    }
    bodies.push_back(std::move(body));
  }
  Bytes all;
  for (const Bytes& b : bodies)
    all.insert(all.end(), b.begin(), b.end());
  const auto count = overrides.packetCount.value_or(static_cast<std::uint32_t>(bodies.size()));
  const auto length = overrides.bodyLength.value_or(static_cast<std::uint32_t>(all.size()));

  Bytes header;
  if (form == FrameForm::Legacy) {
    header.assign(144, 0);
    // Parameter sets that do not fit the header's fields are left out.
    const bool fits = sps.size() <= 56 && pps.size() <= 24 && !sps.empty() && !pps.empty();
    if (fits) {
      putLe32(header, 0, 1);
      std::copy(sps.begin(), sps.end(), header.begin() + 4);
      putLe32(header, 60, static_cast<std::uint32_t>(sps.size()));
      std::copy(pps.begin(), pps.end(), header.begin() + 64);
      putLe32(header, 88, static_cast<std::uint32_t>(pps.size()));
    }
    putLe32(header, 92, count);
    // The table has ten slots, from 96 up to the length at 136. The count above still gives the
    // full number of packets.
    for (std::size_t i = 0; i < bodies.size() && i < 10; ++i)
      putLe32(header, 96 + 4 * i, static_cast<std::uint32_t>(bodies[i].size()));
    putLe32(header, 136, length);
    putLe32(header, 140,
            static_cast<std::uint32_t>(packets.empty() ? 0 : packets.front().timestamp));
  } else {
    header.assign(48, 0);
    const bool big = form == FrameForm::Type63;
    // The count is little-endian in both forms; only the length and the packet sizes switch to
    // big-endian for Type63.
    putLe32(header, 0, count);
    (big ? putBe32 : putLe32)(header, 4, length);
    for (std::size_t i = 0; i < bodies.size() && i < 10; ++i)
      (big ? putBe32 : putLe32)(header, 8 + 4 * i, static_cast<std::uint32_t>(bodies[i].size()));
  }
  // Legacy and Type64 share one type byte, though their headers are 144 and 48 bytes long.
  HostMessage m = raw(form == FrameForm::Type63 ? kVideo63 : kVideo64, {header});
  for (Bytes& piece : pieces(all, overrides.bodyPieces))
    m.units.push_back(std::move(piece));
  return m;
}

std::vector<HostMessage> videoMessages(const Bytes& annexB,
                                       FrameForm form,
                                       std::size_t packetsPerFrame,
                                       std::int64_t timestampStep) {
  // The upper limit equals the number of size slots in the frame header, so each packet's size can
  // be given.
  packetsPerFrame = std::clamp<std::size_t>(packetsPerFrame, 1, 10);
  std::vector<HostMessage> out;
  std::vector<VideoPacket> packets;
  std::int64_t timestamp = 0;
  for (Bytes& unit : splitAccessUnits(annexB)) {
    packets.push_back({std::move(unit), timestamp});
    // Time advances with each access unit, not with each message, so packets in one message have
    // different timestamps.
    timestamp += timestampStep;
    if (packets.size() == packetsPerFrame) {
      out.push_back(videoFrame(form, packets));
      packets.clear();
    }
  }
  // The last group may be short: 15 units at 2 per message give 7 full messages and one with a
  // single packet.
  if (!packets.empty())
    out.push_back(videoFrame(form, packets));
  return out;
}

}  // namespace hostmsg
}  // namespace halvane::test
