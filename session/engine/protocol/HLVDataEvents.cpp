/*
 * Sends messages made of a type byte, a big-endian length and a body. The constructors store the
 * payload and hand the reader to HLVIOEvent; sendEvent works out the length and issues its writes
 * in order inside a single writeMessage callback. The system-information and whiteboard events
 * share writeLengthPrefixed, which drops an empty body, while the name and resolution events still
 * send their header with a length of 0.
 */
#include "session/engine/protocol/HLVDataEvents.h"

#include <limits>

#include "session/engine/protocol/HLVWireFormat.h"
#include "session/engine/util/HLVLogger.h"

namespace session {
namespace {

// Type byte, 32-bit big-endian length, body: three writes. Nothing for an empty body or
// one whose length the 32-bit signed count cannot carry.
void writeLengthPrefixed(HLVSocketReader& w,
                         std::uint8_t type,
                         const std::vector<std::uint8_t>& body,
                         const char* what) {
  if (body.empty())
    return;
  // This check comes before the type byte is written, so a refused body leaves no half message
  // behind, and the cast to a signed count below cannot turn negative.
  if (body.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    HLVLogger::instanceViewer().logString(std::string(what) + " of " + std::to_string(body.size()) +
                                          " bytes not sent");
    return;
  }
  const auto count = static_cast<std::int32_t>(body.size());
  const auto length = wire::be32(static_cast<std::uint32_t>(count));
  w.writeExact(&type, 1, false);
  w.writeExact(length.data(), 4, false);
  w.writeExact(body.data(), count, false);
}

// The longest prefix of at most max bytes that does not end inside a UTF-8 sequence.
std::string cutAtCharacter(const std::string& text, std::size_t max) {
  if (text.size() <= max)
    return text;
  // text[end] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut would
  // split a character, so it moves back. With max 100 and a two-byte character at offsets 99 and
  // 100, end drops to 99 and the whole character goes.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

}  // namespace

HLVViewerHostNameEvent::HLVViewerHostNameEvent(const std::string& name,
                                               std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)), name_(cutAtCharacter(name, kMaxNameBytes)) {}

void HLVViewerHostNameEvent::sendEvent() {
  static constexpr std::uint8_t kTypeByte = kType;
  const auto count = static_cast<std::int32_t>(name_.size());
  const auto length = wire::be32(static_cast<std::uint32_t>(count));
  writeMessage([&](HLVSocketReader& w) {
    w.writeExact(&kTypeByte, 1, false);
    w.writeExact(length.data(), 4, false);
    if (count > 0)
      w.writeExact(reinterpret_cast<const std::uint8_t*>(name_.data()), count, false);
  });
}

HLVResolutionSendEvent::HLVResolutionSendEvent(std::string resolutionText,
                                               std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)), text_(std::move(resolutionText)) {}

void HLVResolutionSendEvent::sendEvent() {
  // Tested before writeMessage, so an overlong text puts nothing on the wire, not even the type
  // byte.
  if (text_.size() > kMaxTextBytes) {
    HLVLogger::instanceViewer().logString("Resolution text of " + std::to_string(text_.size()) +
                                          " bytes not sent");
    return;
  }
  static constexpr std::uint8_t kTypeByte = kType;
  const auto count = static_cast<std::int32_t>(text_.size());
  const auto length = wire::be32(static_cast<std::uint32_t>(count));
  // The type travels twice: alone as the first write, then again as the fifth byte of this header,
  // after the length. A text of 9 bytes gives 0, 0, 0, 9, 200, 0, 0, 0.
  const std::uint8_t header[8] = {length[0], length[1], length[2], length[3], kType, 0, 0, 0};
  writeMessage([&](HLVSocketReader& w) {
    w.writeExact(&kTypeByte, 1, false);
    w.writeExact(header, 8, false);
    if (count > 0)
      w.writeExact(reinterpret_cast<const std::uint8_t*>(text_.data()), count, false);
  });
}

HLVRemoteSystemInfoEvent::HLVRemoteSystemInfoEvent(std::vector<std::uint8_t> data,
                                                   std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)), data_(std::move(data)) {}

void HLVRemoteSystemInfoEvent::sendEvent() {
  writeMessage([&](HLVSocketReader& w) { writeLengthPrefixed(w, kType, data_, "System info"); });
}

HLVWhiteBoardEvent::HLVWhiteBoardEvent(std::vector<std::uint8_t> data,
                                       std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)), data_(std::move(data)) {}

void HLVWhiteBoardEvent::sendEvent() {
  writeMessage([&](HLVSocketReader& w) { writeLengthPrefixed(w, kType, data_, "Whiteboard"); });
}

}  // namespace session
