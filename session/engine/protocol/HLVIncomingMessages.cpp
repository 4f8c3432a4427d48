/*
 * Turns the bytes that follow a type byte into one value of the Message variant, and interprets
 * some of those values further. readMessageBody picks a reader by type; where a body has a
 * variable length, the reader takes the length field, passes it through beyondCap and only then
 * allocates and reads. A body that cannot be used comes back as a value too, Dropped or
 * ProtocolError, so the caller sees one kind of result. parseMonitorSwitch, parseMonitorCount and
 * buildPasteboardData take messages already read and touch no reader. Nothing is kept between
 * calls but the reader's position, so bodies must be taken in stream order, each after its type
 * byte.
 */
#include "session/engine/protocol/HLVIncomingMessages.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "session/engine/connection/HLVSetupParser.h"
#include "session/engine/protocol/HLVDataCompression.h"
#include "session/engine/transport/HLVSocketReader.h"
#include "session/engine/util/HLVUtf8.h"

namespace session::incoming {

namespace {

// Each byte is widened to 32 unsigned bits before its shift, because a plain byte promotes to a
// signed int that 0x80 << 24 does not fit. The bytes 0 0 7 128 give 7 * 256 + 128 = 1920.
std::uint32_t be32(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         b[3];
}
// The same with the least significant byte first: 3 0 0 0 gives 3.
std::uint32_t le32(const std::uint8_t* b) {
  return (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[1]} << 8) |
         b[0];
}
// The bytes promote to int, so the shift cannot overflow, and the cast narrows a value of at most
// 65535. 0x02 0x01 gives 0x0102.
std::uint16_t le16(const std::uint8_t* b) {
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
// Needed for the short cursor header, whose length has 16 bits; 0x01 0x02 gives 258.
std::uint16_t be16(const std::uint8_t* b) {
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

// One read of exactly n bytes: the LAN stream, or one relay message that holds n bytes.
// A shorter relay message is a failed read.
bool readUnit(HLVSocketReader& reader, std::uint8_t* buffer, std::size_t n) {
  // An empty part succeeds without asking the reader, so no relay message is used up for it.
  if (n == 0)
    return true;
  // A short count fails although its bytes are gone from the link, so callers give the body up
  // instead of trying again. The sizes passed in are fixed header sizes or lengths already held to
  // a cap, which keeps the cast to a signed count in range.
  return reader.readExact(buffer, static_cast<std::int32_t>(n), false) ==
         static_cast<std::int32_t>(n);
}

// Reads until n bytes have arrived; over the relay the bytes may come in several messages.
bool readSpread(HLVSocketReader& reader, std::uint8_t* buffer, std::size_t n) {
  // Counts the bytes placed so far. Each round asks for the remainder: 6 bytes in three messages
  // of 2 are asked for as 6, 4 and 2.
  std::size_t got = 0;
  while (got < n) {
    const std::int32_t r =
        reader.readExact(buffer + got, static_cast<std::int32_t>(n - got), false);
    // A read that brings nothing ends the loop as a failure too; going on could repeat it forever.
    if (r <= 0)
      return false;
    // Held to what was asked for, so got cannot pass n and n - got cannot wrap around, whatever
    // count the reader reports.
    got += static_cast<std::size_t>(std::min<std::int32_t>(r, static_cast<std::int32_t>(n - got)));
  }
  return true;
}

// The text ends at the first zero byte; without one, find gives the end and the whole buffer is
// taken.
std::string cText(const std::vector<std::uint8_t>& bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

std::string lengthWord(std::uint64_t length) {
  return "length " + std::to_string(length);
}

// A length checked against its type's cap. Nothing when the body is to be read; otherwise
// what the body became: read in chunks and dropped, or a protocol error.
std::optional<Message> beyondCap(HLVSocketReader& reader,
                                 const std::string& what,
                                 std::uint64_t length,
                                 std::uint64_t cap) {
  // fitBody judges the number alone. Read and OutOfStep leave the body on the link; Drop goes on
  // below to consume it.
  switch (limits::fitBody(length, cap)) {
    case limits::BodyFit::Read:
      return std::nullopt;
    case limits::BodyFit::OutOfStep:
      return ProtocolError{what + " " + lengthWord(length)};
    case limits::BodyFit::Drop:
      break;
  }
  // The body is consumed so that the next read starts at the next type byte. When that fails the
  // result is still Dropped, and just the reason tells the two apart.
  if (!limits::dropBody(reader, length))
    return Dropped{what + " " + lengthWord(length) + " above the cap, read failed"};
  return Dropped{what + " " + lengthWord(length) + " above the cap of " + std::to_string(cap)};
}

// u32 length (LE or BE), then that many bytes in one read. Lengths of 0 read nothing.
struct LengthText {
  std::optional<Message> stop;  // the body was not taken: dropped, or a protocol error
  std::vector<std::uint8_t> bytes;
};
// Look at stop before using bytes: when the last read fails, bytes already has its full size and
// may hold part of the body.
LengthText readLengthAndBytes(HLVSocketReader& reader,
                              const std::string& what,
                              bool littleEndian,
                              std::uint32_t cap) {
  LengthText out;
  std::uint8_t word[4];
  if (!readUnit(reader, word, 4)) {
    out.stop = Dropped{what + " read failed"};
    return out;
  }
  const std::uint32_t length = littleEndian ? le32(word) : be32(word);
  // The cap is checked before the resize, so an announced length alone cannot cause a large
  // allocation.
  out.stop = beyondCap(reader, what, length, cap);
  if (out.stop)
    return out;
  out.bytes.resize(length);
  if (!readUnit(reader, out.bytes.data(), length))
    out.stop = Dropped{what + " read failed"};
  return out;
}

// The length field doubles as a code: 0 and negative values are returned as they are with no body
// read, and a positive value announces a text.
Message readChat(HLVSocketReader& reader) {
  std::uint8_t header[8];
  Chat chat;
  if (!readUnit(reader, header, sizeof header))
    return chat;  // a failed header read counts as 0: the host closed the chat
  // The length is in bytes 4 to 7, big-endian. The first four bytes are read and not used.
  chat.length = static_cast<std::int32_t>(be32(header + 4));
  if (chat.length <= 0)
    return chat;
  const auto length = static_cast<std::uint32_t>(chat.length);
  if (auto stop = beyondCap(reader, "chat text", length, kMaxChatTextLength))
    return std::move(*stop);
  // length is at least 1 here, which bytes.back() below depends on.
  std::vector<std::uint8_t> bytes(length);
  if (!readUnit(reader, bytes.data(), length))
    return Dropped{"chat text read failed"};
  // The last byte is the terminator, whatever it holds.
  bytes.back() = 0;
  // What a person typed at the host is shown even when its bytes are not all UTF-8: each
  // ill-formed part becomes a replacement character.
  chat.text = replacingInvalidUtf8(cText(bytes));
  // chat.length stays the announced count with the terminator in it: "hello" comes with length 6.
  return chat;
}

Message readMonitorText(HLVSocketReader& reader, std::uint8_t type) {
  auto body = readLengthAndBytes(reader, "monitor text", false, kMaxMonitorTextLength);
  if (body.stop)
    return std::move(*body.stop);
  MonitorText m;
  m.type = type;
  // Cut at the first zero before the split, so bytes behind a terminator do not become fields.
  m.text = cText(body.bytes);
  // A refusal here comes after the body was read whole, so the next message is still found.
  auto fields = splitFields(m.text);
  if (!fields)
    return Dropped{"monitor text with too many fields"};
  m.fields = std::move(*fields);
  return m;
}

Message readCursor(HLVSocketReader& reader, const HostContext& host) {
  CursorImage cursor;
  cursor.shortHeader = cursorHasShortHeader(host);
  // The two forms differ by four bytes, so a wrong choice would put every later read from a LAN
  // stream out of place.
  const std::size_t headerLength =
      cursor.shortHeader ? kCursorShortHeaderLength : kCursorHeaderLength;
  // The array has room for the long form; after a short header its last four bytes stay zero.
  if (!readUnit(reader, cursor.header.data(), headerLength))
    return Dropped{"cursor header read failed"};
  const std::uint32_t length =
      cursor.shortHeader ? be16(cursor.header.data() + 12) : be32(cursor.header.data() + 12);
  if (auto stop = beyondCap(reader, "cursor image", length, kMaxCursorImageLength))
    return std::move(*stop);
  // The hot spot is little-endian, although the length in the same header is big-endian.
  cursor.hotSpotX = le16(cursor.header.data() + 2);
  cursor.hotSpotY = le16(cursor.header.data() + 4);
  cursor.image.resize(length);
  if (length == 0)
    return Dropped{"cursor without an image"};
  if (!readUnit(reader, cursor.image.data(), length))
    return Dropped{"cursor image read failed"};
  return cursor;
}

Message readSound(HLVSocketReader& reader) {
  SoundData sound;
  if (!readUnit(reader, sound.header.data(), sound.header.size()))
    return Dropped{"sound header read failed"};
  // The length is in bytes 4 to 7, little-endian; the header is also handed on whole.
  const std::uint32_t length = le32(sound.header.data() + 4);
  if (auto stop = beyondCap(reader, "sound data", length, kMaxSoundDataLength))
    return std::move(*stop);
  // The cap keeps length + 1 from wrapping to 0. The extra byte is not filled from the link and
  // stays zero.
  sound.data.assign(length + 1, 0);
  if (!readUnit(reader, sound.data.data(), length))
    return Dropped{"sound data read failed"};
  return sound;
}

Message readClipboard(HLVSocketReader& reader, const HostContext& host) {
  ClipboardText clip;
  std::uint8_t word[4];
  // The code is a part of its own ahead of the length, so a wrong answer here would take one for
  // the other.
  if (clipboardHasTypeCode(host)) {
    if (!readUnit(reader, word, 4))
      return Dropped{"clipboard type read failed"};
    clip.typeCode = le32(word);
  }
  if (!readUnit(reader, word, 4))
    return Dropped{"clipboard length read failed"};
  // Read as signed: 0x80000000 counts as negative and is refused along with 0, with no body read.
  const auto length = static_cast<std::int32_t>(le32(word));
  if (length <= 0)
    return Dropped{"clipboard without data"};
  if (auto stop =
          beyondCap(reader, "clipboard", static_cast<std::uint32_t>(length), kMaxClipboardLength)) {
    return std::move(*stop);
  }
  clip.bytes.resize(static_cast<std::size_t>(length));
  // The payload may come in several relay messages.
  if (!readSpread(reader, clip.bytes.data(), clip.bytes.size()))
    return Dropped{"clipboard data read failed"};
  return clip;
}

Message readCopiedFiles(HLVSocketReader& reader) {
  std::uint8_t word[4];
  if (!readUnit(reader, word, 4))
    return Dropped{"copied files length read failed"};
  const auto length = static_cast<std::int32_t>(le32(word));
  if (length <= 0)
    return Dropped{"copied files without paths"};
  if (auto stop = beyondCap(reader, "copied files", static_cast<std::uint32_t>(length),
                            kMaxCopiedPathsLength)) {
    return std::move(*stop);
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  if (!readUnit(reader, bytes.data(), bytes.size()))
    return Dropped{"copied files read failed"};
  // The whole buffer is the text; unlike the monitor texts it is not cut at a zero byte.
  CopiedFiles files{std::string(bytes.begin(), bytes.end())};
  if (!isValidUtf8(files.text))
    return Dropped{"copied files not UTF-8"};
  return files;
}

Message readDragFilePath(HLVSocketReader& reader) {
  auto body = readLengthAndBytes(reader, "paste path", true, kMaxDragPathLength);
  if (body.stop)
    return std::move(*body.stop);
  DragFilePath path{std::string(body.bytes.begin(), body.bytes.end())};
  // A zero byte or a line feed refuses the whole path instead of shortening it.
  if (!isAcceptableHostPathText(path.text))
    return Dropped{"paste path refused"};
  return path;
}

Message readWebImageId(HLVSocketReader& reader) {
  // This length is big-endian while that of the paste path is little-endian, so the flag has to
  // follow the message type.
  auto body = readLengthAndBytes(reader, "web image id", false, kMaxWebImageIdLength);
  if (body.stop)
    return std::move(*body.stop);
  WebImageId id{std::string(body.bytes.begin(), body.bytes.end())};
  if (!isValidUtf8(id.text))
    return Dropped{"web image id not UTF-8"};
  return id;
}

Message readHostSystemInfo(HLVSocketReader& reader) {
  auto body = readLengthAndBytes(reader, "host information", false, kMaxHostInfoLength);
  if (body.stop)
    return std::move(*body.stop);  // a failed read stores nothing either
  // A text that fits neither kind is not Dropped; it comes back as HostSystemInfo of kind None.
  return classifyHostSystemInfo(std::string(body.bytes.begin(), body.bytes.end()));
}

// A frame nobody decodes: its body goes, whatever the packet count says, unless its length
// is one no host can mean.
FrameRead dropFrameBody(HLVSocketReader& reader, std::uint32_t length) {
  // A frame that is dropped anyway has no smaller cap: up to this limit its body is read through.
  if (length > limits::kMaxAnnouncedLength)
    return FrameRead::ProtocolError;
  return limits::dropBody(reader, length) ? FrameRead::Ok : FrameRead::Dropped;
}

}  // namespace

bool cursorHasShortHeader(const HostContext& host) {
  // The version must match exactly: 769 on the same OS already takes the 20-byte form.
  return host.hostVersion == 768 && host.hostOs == "2";
}

bool clipboardHasTypeCode(const HostContext& host) {
  // Each OS counts versions on its own scale, hence two thresholds: 7620 for "2" and 103 for "6".
  return (host.hostOs == "2" && host.hostVersion >= 7620) ||
         (host.hostOs == "6" && host.hostVersion >= 103);
}

Message readMessageBody(HLVSocketReader& reader, std::uint8_t type, const HostContext& host) {
  switch (type) {
    case kChat:
      return readChat(reader);
    case kResolutionChange: {
      std::uint8_t body[12];
      if (!readUnit(reader, body, sizeof body))
        return Dropped{"resolution change read failed"};
      return ResolutionChange{be32(body), be32(body + 4), be32(body + 8)};
    }
    case kMonitorSwitch:
    case kMonitorsChanged:
    case kScreenCropMsg:
      return readMonitorText(reader, type);
    case kCopyItemHostToViewer:
      return readCopiedFiles(reader);
    case kCursorImage:
      return readCursor(reader, host);
    case kSessionAliveMessage: {
      // The content of the two bytes is ignored, but they must be taken off the link. A failed
      // read shows as received being false, not as Dropped.
      std::uint8_t body[2];
      return SessionAlive{readUnit(reader, body, sizeof body)};
    }
    case kAudioFormat: {
      std::uint8_t body[32];
      if (!readUnit(reader, body, sizeof body))
        return Dropped{"audio format read failed"};
      AudioFormat format;
      // Eight words of four bytes fill the 32 exactly. They are signed, so FF FF FF FF gives -1.
      for (std::size_t i = 0; i < format.values.size(); ++i)
        format.values[i] = static_cast<std::int32_t>(le32(body + 4 * i));
      return format;
    }
    case kVideoFrame63:
    case kVideoFrame64:
      // Header and body are still on the link, so the caller must have them taken before it reads
      // another type byte.
      return VideoFrame{type};
    case kSoundData:
      return readSound(reader);
    case kPrintGivenFile:
      return PrintGivenFile{};
    case kHostDisabled:
      return HostDisabled{};
    case kClipboardText:
      return readClipboard(reader, host);
    case kBlankScreenOff:
      return BlankScreen{false};
    case kBlankScreenOn:
      return BlankScreen{true};
    case kCopyFromHostPasteToViewr:
      return readDragFilePath(reader);
    case kWebImageSortMsg:
      return readWebImageId(reader);
    case kPasteIntiated:
      return PasteIntiated{};
    case kHostSystemInfo:
      return readHostSystemInfo(reader);
    case kRootUserAnswer: {
      std::uint8_t answer = 0;
      if (!readUnit(reader, &answer, 1))
        return Dropped{"root-user answer read failed"};
      // Zero is the yes; any other byte gives false.
      return RootUserAnswer{answer == 0};
    }
    default:
      // No length is known for such a type, so nothing is read and the reader stands right behind
      // the type byte.
      return Unknown{type};
  }
}

FrameRead dropVideoFrame(HLVSocketReader& reader, std::uint8_t type) {
  std::uint8_t header[kVideoFrameHeaderLength];
  if (!readUnit(reader, header, sizeof header))
    return FrameRead::Dropped;
  // Both types have the length at offset 4 and differ in its byte order; any type other than 63 is
  // read as little-endian.
  const std::uint32_t length = type == kVideoFrame63 ? be32(header + 4) : le32(header + 4);
  return dropFrameBody(reader, length);
}

FrameRead dropLegacyVideoFrame(HLVSocketReader& reader) {
  std::uint8_t header[kLegacyVideoFrameHeaderLength];
  if (!readUnit(reader, header, sizeof header))
    return FrameRead::Dropped;
  // The older header has its length at offset 136, little-endian.
  return dropFrameBody(reader, le32(header + 136));
}

std::optional<std::vector<std::string>> splitFields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    // Tested before a field is added, so exactly 4096 fields pass and the start of a 4097th fails.
    if (fields.size() == kMaxScreenFields)
      return std::nullopt;
    const std::size_t at = text.find("||", start);
    if (at == std::string::npos) {
      // What follows the last separator counts as a field even when empty: "a||" gives "a" and "",
      // and an empty text gives one empty field.
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, at - start));
    start = at + 2;
  }
}

std::optional<MonitorLayout> parseMonitorSwitch(const MonitorText& message) {
  // The fields are just counted here; the values come from the setup parser, which gets the whole
  // text.
  if (message.fields.size() < 3)
    return std::nullopt;
  const auto parsed = setup::parseMonitorText(message.text);
  if (!parsed)
    return std::nullopt;
  // 0 and 32769 are refused and 32768 passes, before a caller can size anything by these numbers.
  if (parsed->width == 0 || parsed->height == 0 || parsed->width > kMaxMonitorDimension ||
      parsed->height > kMaxMonitorDimension) {
    return std::nullopt;
  }
  MonitorLayout layout;
  layout.numberOfMonitors = parsed->numberOfMonitors;
  layout.currentMonitor = parsed->currentMonitor;
  layout.width = parsed->width;
  layout.height = parsed->height;
  layout.resolutions = parsed->resolutions;
  return layout;
}

std::optional<int> parseMonitorCount(const MonitorText& message) {
  if (message.fields.empty() || message.fields[0].empty())
    return std::nullopt;
  // Kept in 64 bits until the range is checked, so the cast to int below cannot change the value.
  const std::int64_t count = setup::intValue(message.fields[0]);
  if (count < 0 || count > setup::kMaxMonitorCount)
    return std::nullopt;
  return static_cast<int>(count);
}

std::optional<PasteboardData> buildPasteboardData(const ClipboardText& message,
                                                  const std::string& hostOs) {
  constexpr std::uint32_t kHtml = 4001;
  constexpr std::uint32_t kPlainText = 4003;
  // Runs on the paths that expect compressed data, and the limit keeps a small payload from
  // growing without bound.
  const auto inflate = [&]() -> std::optional<std::vector<std::uint8_t>> {
    return uncompressedData(message.bytes, kMaxClipboardInflatedLength);
  };
  // A host "6" message without a type code falls through to the C text path at the end.
  if (hostOs == "6" && message.typeCode) {
    auto data = inflate();
    if (!data)
      return std::nullopt;
    if (*message.typeCode == kHtml) {
      // Text before the HTML start is the host's clipboard header, not part of the page.
      static constexpr char kStart[] = "<html>";
      // kStart + 6 leaves out the array's closing zero. Without a match the data stays whole.
      const auto at = std::search(data->begin(), data->end(), kStart, kStart + 6);
      if (at != data->end())
        data->erase(data->begin(), at);
    }
    return PasteboardData{std::move(*data), *message.typeCode};
  }
  if (hostOs == "2") {
    // Without a code the bytes go on as they came, neither inflated nor checked.
    if (!message.typeCode)
      return PasteboardData{message.bytes, kPlainText};
    auto data = inflate();
    if (!data)
      return std::nullopt;
    return PasteboardData{std::move(*data), *message.typeCode};
  }
  // Other hosts send an ASCII C text.
  const auto end = std::find(message.bytes.begin(), message.bytes.end(), std::uint8_t{0});
  // Bytes behind the terminator are not looked at and cannot cause a refusal.
  if (std::any_of(message.bytes.begin(), end, [](std::uint8_t b) { return b >= 0x80; }))
    return std::nullopt;
  return PasteboardData{std::vector<std::uint8_t>(message.bytes.begin(), end), kPlainText};
}

HostSystemInfo classifyHostSystemInfo(std::string json) {
  HostSystemInfo info;
  if (!isValidUtf8(json))
    return info;
  // Deeply nested input is refused; nothing below the limit is built.
  bool tooDeep = false;
  const nlohmann::json::parser_callback_t depthLimit =
      [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > kMaxHostInfoDepth)
          tooDeep = true;
        // Returning false discards the value but does not stop the parse, so tooDeep has to be
        // remembered and checked afterwards.
        return !tooDeep;
      };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(json, depthLimit, true);
  } catch (const nlohmann::json::exception&) {
    return info;
  }
  if (tooDeep || !value.is_object())
    return info;
  // Looked for first, so a text with both keys is Static.
  if (value.contains("system_details")) {
    info.kind = HostSystemInfo::Kind::Static;
  } else if (value.contains("cpu")) {
    info.kind = HostSystemInfo::Kind::Dynamic;
  } else {
    return info;
  }
  // The host's own text is kept, not the parsed value. It is moved in last, so every earlier
  // return leaves json empty.
  info.json = std::move(json);
  return info;
}

bool isAcceptableHostPathText(const std::string& text) {
  if (!isValidUtf8(text))
    return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, the bytes of non-ASCII characters are negative and would count as
    // below 0x20 without this cast.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

}  // namespace session::incoming
