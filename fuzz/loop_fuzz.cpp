// The session message loop's parsers on arbitrary bytes: the host's messages as the loop
// reads them, once as the LAN stream and once as relay messages, and the parsers of what
// those messages hold (monitor texts, clipboard payloads, host information, paths). Every
// length is bounded before it is used; nothing may read out of range or allocate beyond
// the limits.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "session/engine/connection/HLVBufferSocketReader.h"
#include "session/engine/protocol/HLVIncomingMessages.h"

namespace {

using namespace session::incoming;
using Bytes = std::vector<std::uint8_t>;

// The relay reader's rule: one message per read, at most the count asked for.
class UnitReader : public session::HLVSocketReader {
 public:
  explicit UnitReader(std::deque<Bytes> units) : units_(std::move(units)) {}
  std::int32_t readExact(std::uint8_t* buffer, std::int32_t count, bool) override {
    if (units_.empty() || count <= 0)
      return 0;
    const Bytes unit = std::move(units_.front());
    units_.pop_front();
    const auto n = std::min<std::size_t>(unit.size(), static_cast<std::size_t>(count));
    std::copy_n(unit.begin(), n, buffer);
    return static_cast<std::int32_t>(n);
  }
  std::int32_t writeExact(const std::uint8_t*, std::int32_t count, bool) override { return count; }
  bool setSocketTimeOut(int) override { return true; }
  void closeSocket() override {}

 private:
  std::deque<Bytes> units_;
};

// Units of the input: each a length byte, then that many bytes.
std::deque<Bytes> splitUnits(const Bytes& input) {
  std::deque<Bytes> units;
  std::size_t at = 0;
  while (at < input.size()) {
    const std::size_t n = std::min<std::size_t>(input[at], input.size() - at - 1);
    units.emplace_back(input.begin() + static_cast<std::ptrdiff_t>(at + 1),
                       input.begin() + static_cast<std::ptrdiff_t>(at + 1 + n));
    at += 1 + n;
  }
  return units;
}

void examine(const Message& message, const HostContext& host) {
  if (const auto* text = std::get_if<MonitorText>(&message)) {
    if (const auto layout = parseMonitorSwitch(*text)) {
      if (layout->width == 0 || layout->width > kMaxMonitorDimension || layout->height == 0 ||
          layout->height > kMaxMonitorDimension || layout->numberOfMonitors < 0 ||
          layout->currentMonitor < 0) {
        __builtin_trap();
      }
    }
    parseMonitorCount(*text);
    if (text->fields.size() > kMaxScreenFields)
      __builtin_trap();
  } else if (const auto* clip = std::get_if<ClipboardText>(&message)) {
    if (const auto data = buildPasteboardData(*clip, host.hostOs)) {
      if (data->data.size() > kMaxClipboardInflatedLength)
        __builtin_trap();
    }
  } else if (const auto* path = std::get_if<DragFilePath>(&message)) {
    if (!isAcceptableHostPathText(path->text))
      __builtin_trap();
  } else if (const auto* cursor = std::get_if<CursorImage>(&message)) {
    if (cursor->image.size() > kMaxCursorImageLength)
      __builtin_trap();
  }
}

// Reads messages as the loop does until it would stop.
void readMessages(session::HLVSocketReader& reader, const HostContext& host) {
  for (int i = 0; i < 256; ++i) {
    std::uint8_t type = 0;
    if (reader.readExact(&type, 1, false) != 1)
      return;
    const Message message = readMessageBody(reader, type, host);
    if (std::holds_alternative<Unknown>(message) || std::holds_alternative<ProtocolError>(message))
      return;
    if (const auto* video = std::get_if<VideoFrame>(&message)) {
      const FrameRead read = (video->type == kVideoFrame64 && (i & 1))
                                 ? dropLegacyVideoFrame(reader)
                                 : dropVideoFrame(reader, video->type);
      if (read == FrameRead::ProtocolError)
        return;
      continue;
    }
    examine(message, host);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  // The first byte chooses the host, which decides the cursor and clipboard forms.
  static const HostContext kHosts[] = {{"2", 768}, {"2", 7625}, {"2", 7619}, {"6", 105},
                                       {"6", 102}, {"1", 7640}, {"4", 0}};
  const HostContext& host = kHosts[data[0] % (sizeof kHosts / sizeof kHosts[0])];
  const Bytes input(data + 1, data + size);

  session::HLVBufferSocketReader lan(input);
  readMessages(lan, host);
  UnitReader relay(splitUnits(input));
  readMessages(relay, host);

  // The parsers of message contents on the bytes as a text.
  const std::string text(input.begin(), input.end());
  MonitorText monitor;
  monitor.text = text;
  if (auto fields = splitFields(text)) {
    monitor.fields = std::move(*fields);
    examine(monitor, host);
  }
  classifyHostSystemInfo(text);
  isAcceptableHostPathText(text);
  ClipboardText clip{std::uint32_t{4001}, input};
  examine(clip, HostContext{"6", 105});
  examine(clip, HostContext{"2", 7625});
  clip.typeCode.reset();
  examine(clip, HostContext{"1", 0});
  return 0;
}
