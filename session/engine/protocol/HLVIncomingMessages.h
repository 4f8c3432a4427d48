#pragma once
// The host's session messages as plain values: after the message loop has read a type
// byte, readMessageBody reads the body that belongs to it from the session reader and
// returns what it says. Nothing here acts on a message, and nothing here trusts a length:
// every length, count and index is bounded before anything is allocated or read, so the
// loop and the fuzz target share one parser.
//
// A body is read in the units the host sends: over the relay every read takes one
// WebSocket message, so each part read here with one call is one message of the host's.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "session/engine/protocol/HLVBodyLimits.h"

namespace session {

class HLVSocketReader;

namespace incoming {

// Type bytes of the messages the loop handles.
inline constexpr std::uint8_t kChat = 11;
inline constexpr std::uint8_t kResolutionChange = 17;
inline constexpr std::uint8_t kMonitorSwitch = 18;
inline constexpr std::uint8_t kMonitorsChanged = 19;
inline constexpr std::uint8_t kScreenCropMsg = 20;
inline constexpr std::uint8_t kCopyItemHostToViewer = 36;
inline constexpr std::uint8_t kCursorImage = 59;
inline constexpr std::uint8_t kSessionAliveMessage = 60;
inline constexpr std::uint8_t kAudioFormat = 62;
inline constexpr std::uint8_t kVideoFrame63 = 63;
inline constexpr std::uint8_t kVideoFrame64 = 64;
inline constexpr std::uint8_t kSoundData = 65;
inline constexpr std::uint8_t kPrintGivenFile = 67;
inline constexpr std::uint8_t kHostDisabled = 70;
inline constexpr std::uint8_t kClipboardText = 111;
inline constexpr std::uint8_t kBlankScreenOff = 115;
inline constexpr std::uint8_t kBlankScreenOn = 119;
inline constexpr std::uint8_t kCopyFromHostPasteToViewr = 120;
inline constexpr std::uint8_t kWebImageSortMsg = 131;
inline constexpr std::uint8_t kPasteIntiated = 168;
inline constexpr std::uint8_t kHostSystemInfo = 250;
inline constexpr std::uint8_t kRootUserAnswer = 251;

// What each message type takes. A body above its cap is read in chunks and dropped (the
// loop goes on); a length above limits::kMaxAnnouncedLength is a protocol error.
inline constexpr std::uint32_t kMaxChatTextLength = 64 * 1024;
inline constexpr std::uint32_t kMaxMonitorTextLength = 299999;
inline constexpr std::uint32_t kMaxCopiedPathsLength = 1024 * 1024;
inline constexpr std::uint32_t kMaxCursorImageLength = 512 * 1024;
inline constexpr std::uint32_t kMaxSoundDataLength = 1024 * 1024;
inline constexpr std::uint32_t kMaxClipboardLength = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxClipboardInflatedLength = 64 * 1024 * 1024;
inline constexpr std::uint32_t kMaxDragPathLength = 64 * 1024;
inline constexpr std::uint32_t kMaxWebImageIdLength = 4096;
inline constexpr std::uint32_t kMaxHostInfoLength = 1024 * 1024;
inline constexpr int kMaxHostInfoDepth = 64;
inline constexpr std::size_t kMaxScreenFields = 4096;
// A monitor larger than this in either direction is a malformed message.
inline constexpr std::uint32_t kMaxMonitorDimension = 32768;

inline constexpr std::size_t kCursorShortHeaderLength = 16;
inline constexpr std::size_t kCursorHeaderLength = 20;
inline constexpr std::size_t kVideoFrameHeaderLength = 48;
inline constexpr std::size_t kLegacyVideoFrameHeaderLength = 144;

// What the loop knows of the host when it reads a body.
struct HostContext {
  std::string hostOs;            // launch OS code: "1" Windows, "2" Mac, "6" Linux, ...
  std::int64_t hostVersion = 0;  // the version number ("7.6.25" gives 7625)
};
// Cursor messages of a Mac host of version 768 carry the 16-byte header.
bool cursorHasShortHeader(const HostContext& host);
// Clipboard messages of newer Mac and Linux hosts start with a type code.
bool clipboardHasTypeCode(const HostContext& host);

// Results of readMessageBody. Texts are never logged by the caller.
struct Unknown {
  std::uint8_t type = 0;
};
// A body read failed, was above its type's cap, or its content was refused; nothing more
// of it waits on the link.
struct Dropped {
  std::string why;
};
// A length no host can mean (above limits::kMaxAnnouncedLength): the stream is out of step
// and the loop ends.
struct ProtocolError {
  std::string why;
};
struct Chat {
  std::int32_t length = 0;  // a failed header read counts as 0
  std::string text;         // UTF-8; only when length is above 0
};
struct ResolutionChange {
  std::uint32_t width = 0, height = 0, delta = 0;
};
// Types 18, 19 and 20: the text (bytes up to the first zero) and its "||" fields.
struct MonitorText {
  std::uint8_t type = 0;
  std::string text;
  std::vector<std::string> fields;
};
struct CopiedFiles {
  std::string text;  // paths separated by line feeds
};
struct CursorImage {
  bool shortHeader = false;
  std::array<std::uint8_t, kCursorHeaderLength> header{};
  std::uint16_t hotSpotX = 0, hotSpotY = 0;
  std::vector<std::uint8_t> image;
};
struct SessionAlive {
  bool received = false;
};
struct AudioFormat {
  std::array<std::int32_t, 8> values{};
};
// Not read here: the frame goes to the video side as it is.
struct VideoFrame {
  std::uint8_t type = 0;
};
struct SoundData {
  std::array<std::uint8_t, 8> header{};
  std::vector<std::uint8_t> data;  // the announced bytes and one zero byte after them
};
struct PrintGivenFile {};
struct HostDisabled {};
struct BlankScreen {
  bool on = false;
};
struct ClipboardText {
  std::optional<std::uint32_t> typeCode;
  std::vector<std::uint8_t> bytes;
};
struct DragFilePath {
  std::string text;
};
struct WebImageId {
  std::string text;
};
struct PasteIntiated {};
struct HostSystemInfo {
  enum class Kind { None, Static, Dynamic };
  Kind kind = Kind::None;  // None: not JSON, not UTF-8, or neither key
  std::string json;
};
struct RootUserAnswer {
  bool isRootUser = false;
};

using Message = std::variant<Unknown,
                             Dropped,
                             ProtocolError,
                             Chat,
                             ResolutionChange,
                             MonitorText,
                             CopiedFiles,
                             CursorImage,
                             SessionAlive,
                             AudioFormat,
                             VideoFrame,
                             SoundData,
                             PrintGivenFile,
                             HostDisabled,
                             ClipboardText,
                             BlankScreen,
                             DragFilePath,
                             WebImageId,
                             PasteIntiated,
                             HostSystemInfo,
                             RootUserAnswer>;

// Reads the body of a message of this type (the type byte has been read).
Message readMessageBody(HLVSocketReader& reader, std::uint8_t type, const HostContext& host);

// Reads a whole video frame of the 48-byte header form and drops it (a frame no decoding
// path takes), whatever its packet count says. Ok: read whole; Dropped: a read failed;
// ProtocolError: a body length above limits::kMaxAnnouncedLength.
enum class FrameRead { Ok, Dropped, ProtocolError };
FrameRead dropVideoFrame(HLVSocketReader& reader, std::uint8_t type);
// The same for the older 144-byte header form.
FrameRead dropLegacyVideoFrame(HLVSocketReader& reader);

// The "||" fields of a text; at most kMaxScreenFields (nullopt beyond).
std::optional<std::vector<std::string>> splitFields(const std::string& text);

// The monitor text of types 18 and 19: "count||shown||W*H[*delta]||resolutions".
struct MonitorLayout {
  int numberOfMonitors = 0;
  int currentMonitor = 0;
  std::uint32_t width = 0, height = 0;
  std::string resolutions;  // field 3, empty when absent
};
// Type 18 uses fields 0 to 3: nullopt with fewer than three fields, a count or index
// outside 0..64, or a size of 0 or above kMaxMonitorDimension.
std::optional<MonitorLayout> parseMonitorSwitch(const MonitorText& message);
// Type 19 uses field 0 only: nullopt when it is missing or outside 0..64.
std::optional<int> parseMonitorCount(const MonitorText& message);

// The pasteboard data a clipboard message makes for a host of this OS code; nullopt when
// the payload is corrupt (not inflatable, or not the text it claims to be).
struct PasteboardData {
  std::vector<std::uint8_t> data;
  std::uint32_t type = 0;
};
std::optional<PasteboardData> buildPasteboardData(const ClipboardText& message,
                                                  const std::string& hostOs);

// The host's system information: which of the two texts it is.
HostSystemInfo classifyHostSystemInfo(std::string json);

// A text the host may choose for the paste folder: valid UTF-8 without control
// characters.
bool isAcceptableHostPathText(const std::string& text);

}  // namespace incoming
}  // namespace session
