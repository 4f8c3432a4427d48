#pragma once
// The host's side of the session set-up as plain values: version texts, the key answer,
// the lengths and texts the host announces. Everything here is bounded before use, so the
// handshake and the fuzz target share one parser that never trusts a length.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace session {

class HLVSocketReader;

namespace setup {

// The longest desktop name a host may announce.
inline constexpr std::uint32_t kMaxDesktopNameLength = 1000;
// The longest monitor text (extended set-up) and resolution text (older set-up): the
// older set-up's own limit, applied to both since both carry the same resolution lists.
inline constexpr std::uint32_t kMaxMonitorTextLength = 299999;
inline constexpr std::uint32_t kMaxResolutionTextLength = 299999;
// More monitors than any host drives; a larger count is a malformed text.
inline constexpr int kMaxMonitorCount = 64;

inline constexpr std::size_t kVersionTextLength = 12;
inline constexpr std::size_t kKeyAnswerLength = 16;
inline constexpr std::size_t kOlderMonitorBlockLength = 24;

struct ProtocolVersion {
  int major = 0;
  int minor = 0;
  bool operator==(const ProtocolVersion&) const = default;
};

// "RFB %03d.%03d\n"; nullopt when the text does not parse or the minor is outside 1..999.
std::optional<ProtocolVersion> parseProtocolVersion(const std::uint8_t* bytes, std::size_t size);
std::array<std::uint8_t, kVersionTextLength> formatProtocolVersion(int major, int minor);

// What the host's minor version asks of the update prompts: 0 none, 1 minor 9 or 10,
// 2 older than this viewer supports, 3 newer than it knows.
int updateRequiredFor(const ProtocolVersion& version);

// The key answer: byte i = (16-bit code of key character i + challenge) mod 256 for the
// first 16 characters of the key, the rest zero.
std::array<std::uint8_t, kKeyAnswerLength> encodeHostKey(const std::u16string& key,
                                                         std::uint32_t challenge);
std::u16string keyCharacters(const std::string& utf8Key);
// 0 accepted, 1 wrong key, 2 key required, 3 OS login refused; anything else 5.
int mapAuthResult(std::uint32_t result);

std::uint32_t readBigEndian32(const std::uint8_t* bytes);
void writeBigEndian32(std::uint8_t* out, std::uint32_t value);

// A host text: the bytes up to the first zero byte or the end.
std::string hostText(const std::uint8_t* bytes, std::size_t size);

// The extended set-up's monitor text: "count||shown||W*H[*delta]||resolutions".
struct MonitorLayout {
  int numberOfMonitors = 0;
  int currentMonitor = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::int64_t> delta;
  std::string resolutions;
};
// Missing fields read as empty (numbers 0); nullopt for a monitor count or index outside
// 0..kMaxMonitorCount.
std::optional<MonitorLayout> parseMonitorText(const std::string& text);

// The older set-up's block: monitor 1 width, height, delta; monitor 2 the same.
struct OlderMonitorBlock {
  std::uint32_t width1 = 0, height1 = 0, delta1 = 0, width2 = 0, height2 = 0, delta2 = 0;
};
OlderMonitorBlock parseOlderMonitorBlock(const std::uint8_t* bytes24);

// Leading decimal digits after blanks and one sign, saturated to the int range; 0 when
// there are none (the platform's integer reading of a text).
std::int64_t intValue(const std::string& text);

// Reads of one set-up unit from the link. A read counts as failed when it returns 0 or
// less; a LAN read returns the whole count, a relay read the bytes of one message.
class SetupReader {
 public:
  enum class Status { Ok, ReadFailed, TooLong };
  struct Text {
    Status status = Status::Ok;
    std::string text;
  };

  explicit SetupReader(HLVSocketReader& reader) : reader_(reader) {}

  // The 12-byte version text, parsed.
  std::optional<ProtocolVersion> readProtocolVersion();
  std::optional<std::uint32_t> readU32();
  // A text of a length already read, refused above maxLength before anything is read.
  Text readText(std::uint32_t length, std::uint32_t maxLength);
  std::optional<OlderMonitorBlock> readOlderMonitorBlock();
  // The older set-up's resolution header: u32 length, then 4 bytes not used.
  std::optional<std::uint32_t> readResolutionHeader();

 private:
  bool readFull(std::uint8_t* buffer, std::int32_t count);
  HLVSocketReader& reader_;
};

// Runs every parser of the host's set-up bytes over data, as the handshake would for the
// extended or the older set-up (the fuzz target's entry point). Returns how far it got.
int parseHostSetupBytes(const std::uint8_t* data, std::size_t size, bool extended);

}  // namespace setup
}  // namespace session
