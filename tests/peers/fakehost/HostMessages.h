#pragma once
// The session messages a host sends once the set-up is done, built byte for byte as the
// units the viewer reads them in: on the LAN the units go back to back on the stream,
// over the relay each unit is one message of its own. Every builder makes the well-formed
// message; the optional overrides make the malformed variants tests ask for (a length that
// does not match the bytes, a count beyond the limits).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvane::test {

using Bytes = std::vector<std::uint8_t>;

struct HostMessage {
  std::vector<Bytes> units;  // the type byte is the first unit
  Bytes joined() const;      // what the LAN stream carries
};

namespace hostmsg {

// Type bytes.
inline constexpr std::uint8_t kChat = 11, kResolutionChange = 17, kMonitorSwitch = 18,
                              kMonitorsChanged = 19, kScreenCrop = 20, kCopiedFiles = 36,
                              kCursor = 59, kSessionAlive = 60, kAudioFormat = 62, kVideo63 = 63,
                              kVideo64 = 64, kSoundData = 65, kPrintGivenFile = 67,
                              kHostDisabled = 70, kClipboard = 111, kBlankOff = 115, kBlankOn = 119,
                              kDragPath = 120, kWebImageId = 131, kPaste = 168, kHostInfo = 250,
                              kRootUser = 251;

// A type byte and any units after it, as given (unknown types, truncated bodies).
HostMessage raw(std::uint8_t type, std::vector<Bytes> units = {});

// 11: text of L bytes whose last byte is the terminator (L = size + 1); a text not
// terminated has its last byte dropped by the viewer.
HostMessage chatText(const std::string& text, bool terminated = true);
// 11: the signed length field alone (0 closed, -4 opened, -5 typing, -6 typing stopped),
// or a length with no text after it (a length that lies).
HostMessage chatCode(std::int32_t length);

HostMessage resolutionChange(std::uint32_t width, std::uint32_t height, std::uint32_t delta);
// 18, 19, 20: u32 N and N bytes of text (no unit for the text when it is empty).
HostMessage monitorText(std::uint8_t type,
                        const std::string& text,
                        std::optional<std::uint32_t> length = {});
// 36: u32 LE length, then the paths joined by line feeds.
HostMessage copiedFiles(const std::vector<std::string>& paths,
                        std::optional<std::uint32_t> length = {});

enum class CursorHeader { Short16, Long20 };
// 59: the 16-byte header (u16 length at 12) or the 20-byte one (u32 length at 12); hot
// spot u16 LE at 2 and 4.
HostMessage cursorImage(CursorHeader form,
                        std::uint16_t hotX,
                        std::uint16_t hotY,
                        const Bytes& image,
                        std::optional<std::uint32_t> length = {});

HostMessage sessionAlive();
HostMessage audioFormat(const std::array<std::int32_t, 8>& values);
// 65: 8-byte header with u32 LE length at 4, then the data.
HostMessage soundData(const Bytes& data, std::optional<std::uint32_t> length = {});
HostMessage printGivenFile();
HostMessage hostDisabled();
HostMessage blankScreen(bool on);
// 111: optional u32 LE type code, u32 LE length, then the payload in `pieces` units of
// about equal size (over the relay the payload may be spread like this).
HostMessage clipboardText(std::optional<std::uint32_t> typeCode,
                          const Bytes& payload,
                          std::size_t pieces = 1,
                          std::optional<std::uint32_t> length = {});
// 120: u32 LE length and the text.
HostMessage dragFilePath(const std::string& text, std::optional<std::uint32_t> length = {});
// 131: u32 length and the text.
HostMessage webImageId(const std::string& text, std::optional<std::uint32_t> length = {});
HostMessage pasteInitiated();
// 250: u32 length and the JSON text.
HostMessage hostSystemInfo(const std::string& json, std::optional<std::uint32_t> length = {});
HostMessage rootUserAnswer(std::uint8_t answer);

// ---- Video ----

// The Annex-B access units of an H.264 stream, in order (each begins with a start code).
std::vector<Bytes> splitAccessUnits(const Bytes& annexB);

enum class FrameForm {
  Type63,  // 48-byte header, length and sizes big-endian; packets carry a 48-byte header
  Type64,  // 48-byte header, all little-endian; packets are access units
  Legacy,  // type 64 with the 144-byte header; packets are length-prefixed NAL units
};
struct VideoPacket {
  Bytes accessUnit;            // Annex-B
  std::int64_t timestamp = 0;  // type 63: the packet header's time stamp
};
struct FrameOverrides {
  std::optional<std::uint32_t> packetCount;
  std::optional<std::uint32_t> bodyLength;
  std::size_t bodyPieces = 1;  // the body in this many units
};
// One frame message of up to 10 packets. The legacy form takes the parameter sets out of
// the packets into its header (and sets its key-frame flag when there are any) and its
// video time is the first packet's time stamp.
HostMessage videoFrame(FrameForm form,
                       const std::vector<VideoPacket>& packets,
                       const FrameOverrides& overrides = {});
// A whole stream as frame messages: packetsPerFrame access units per message, time stamps
// starting at 0 and advancing by timestampStep per access unit.
std::vector<HostMessage> videoMessages(const Bytes& annexB,
                                       FrameForm form,
                                       std::size_t packetsPerFrame = 1,
                                       std::int64_t timestampStep = 3333333);

}  // namespace hostmsg
}  // namespace halvane::test
