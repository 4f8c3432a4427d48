#include "session/engine/protocol/HLVIOEvent.h"

#include <cmath>

namespace session {

HLVIOEvent::HLVIOEvent(std::int32_t button,
                       HLVPoint location,
                       std::shared_ptr<HLVSocketReader> reader)
    : eventButton_(button), eventLocation_(location), readerNwriter_(std::move(reader)) {}

HLVIOEvent::HLVIOEvent(std::shared_ptr<HLVSocketReader> reader)
    : readerNwriter_(std::move(reader)) {}

HLVIOEvent::~HLVIOEvent() = default;

std::uint16_t HLVIOEvent::wireCoordinate(double value) {
  // Converting an out-of-range double to an integer is undefined; NaN counts as 0.
  if (!(value > 0))
    return 0;
  if (value >= 65535.0)
    return 65535;
  return static_cast<std::uint16_t>(std::trunc(value));
}

void HLVIOEvent::sendEvent() {
  const std::uint16_t x = wireCoordinate(eventLocation_.x);
  const std::uint16_t y = wireCoordinate(eventLocation_.y);
  const std::uint8_t message[6] = {
      kPointerType,
      static_cast<std::uint8_t>(eventButton_ & 0xFF),
      static_cast<std::uint8_t>(x >> 8),
      static_cast<std::uint8_t>(x & 0xFF),
      static_cast<std::uint8_t>(y >> 8),
      static_cast<std::uint8_t>(y & 0xFF),
  };
  // The type pointer is the message's own first byte: the host reads the type twice.
  writeMessage(
      [&](HLVSocketReader& w) { w.writeExact(message, &message[0], sizeof message, false); });
}

}  // namespace session
