/*
 * Sends short commands of fixed size to the host. Each sendEvent turns the stored state, if there
 * is one, into its wire byte and writes it inside writeMessage. The messages take different
 * shapes: a lone type byte, a type with one state byte, a type followed by a filler and the state,
 * or a padded block of four bytes. The state's encoding differs too (ASCII digit, 0 or 1, or raw
 * low byte), so a value prepared for one message does not suit another.
 */
#include "session/engine/protocol/HLVHostCommandEvents.h"

#include <cstdio>
#include <string>

#include "session/engine/protocol/HLVWireFormat.h"
#include "session/engine/util/HLVLogger.h"

namespace session {
namespace {

// The cursor, input-blocking and sound-start messages carry a byte of no meaning.
constexpr std::uint8_t kFiller = 0;

// One message of a type byte and one state byte, written as a typed write.
void writeTypeAndByte(HLVSocketReader& w, std::uint8_t type, std::uint8_t value) {
  w.writeExact(&value, &type, 1, false);
}

}  // namespace

HLVPowerOptionsEvent::HLVPowerOptionsEvent(std::int32_t state,
                                           std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)), powerOptionState_(state) {}

void HLVPowerOptionsEvent::sendEvent() {
  // A state outside 0 to 3 falls back to 0, which keeps the byte below within '0' to '3': 3 is
  // sent as '3' (51), while 7 and -1 are both sent as '0' (48).
  const int option = powerOptionState_ >= 0 && powerOptionState_ <= 3 ? powerOptionState_ : 0;
  writeMessage([&](HLVSocketReader& w) {
    writeTypeAndByte(w, kType, static_cast<std::uint8_t>('0' + option));
  });
}

HLVViewLockEvent::HLVViewLockEvent(std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)) {}

void HLVViewLockEvent::sendEvent() {
  static constexpr std::uint8_t kMessage = kType;
  writeMessage([](HLVSocketReader& w) { w.writeExact(&kMessage, 1, false); });
}

HLVViewerLockEvent::HLVViewerLockEvent(std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)) {}

void HLVViewerLockEvent::sendEvent() {
  // Comparing with 0 instead of narrowing the 64-bit state keeps a value such as 256 a lock
  // request, as its low byte alone would be 0. The state is read at send time, so setLockState has
  // to be called before sendEvent.
  const std::uint8_t lock = lockState_ != 0 ? 1 : 0;
  writeMessage([&](HLVSocketReader& w) { writeTypeAndByte(w, kType, lock); });
}

HLVLeaveNoteEvent::HLVLeaveNoteEvent(std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)) {}

void HLVLeaveNoteEvent::sendEvent() {
  static constexpr std::uint8_t kMessage = kType;
  writeMessage([](HLVSocketReader& w) { w.writeExact(&kMessage, 1, false); });
}

HLVUpdateEvent::HLVUpdateEvent(std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)) {}

void HLVUpdateEvent::sendEvent() {
  static constexpr std::uint8_t kMessage = kType;
  // Set by the callback through its reference capture, so the line on stderr appears only if
  // wire::written accepts the result of the write; if the callback does not run, this stays false.
  bool sent = false;
  writeMessage(
      [&](HLVSocketReader& w) { sent = wire::written(w.writeExact(&kMessage, 1, false)); });
  if (sent)
    std::fprintf(stderr, "send update message to service\n");
}

HLVMuteUnMuteEvent::HLVMuteUnMuteEvent(std::int32_t state, std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)), muteState_(state) {}

void HLVMuteUnMuteEvent::sendEvent() {
  // The sense is reversed on the wire, where the digit says whether sound is on: mute state 0
  // becomes '1' (49), any other state '0' (48).
  const std::uint8_t soundOn = muteState_ == 0 ? '1' : '0';
  writeMessage([&](HLVSocketReader& w) { writeTypeAndByte(w, kType, soundOn); });
}

// The state is cut to its low byte here, so hostState() returns exactly what is sent: 256 is kept
// as 0 and -1 as 255.
HLVShowRemoteCursor::HLVShowRemoteCursor(std::int32_t state,
                                         std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)), hostState_(static_cast<std::uint8_t>(state)) {}

void HLVShowRemoteCursor::sendEvent() {
  static constexpr std::uint8_t kTypeByte = kType;
  const std::uint8_t body[2] = {kFiller, hostState_};
  writeMessage([&](HLVSocketReader& w) {
    w.writeExact(&kTypeByte, 1, false);
    w.writeExact(body, 2, false);
  });
}

HLVBlockRemoteInput::HLVBlockRemoteInput(std::int32_t state,
                                         std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)), hostState_(static_cast<std::uint8_t>(state)) {}

void HLVBlockRemoteInput::sendEvent() {
  // Logged before the write, so this line records the request and not that it reached the host.
  HLVLogger::instanceHost().logString("ViewerBlocked:HostInput():UserAction(" +
                                      std::to_string(hostState_) + ")");
  static constexpr std::uint8_t kTypeByte = kType;
  const std::uint8_t body[2] = {kFiller, hostState_};
  writeMessage([&](HLVSocketReader& w) {
    w.writeExact(&kTypeByte, 1, false);
    w.writeExact(body, 2, false);
  });
}

// The full 32-bit state is kept and cut to its low byte only in sendEvent, so hostState() can
// return 256 while the wire carries 0.
HLVBlankHostEvent::HLVBlankHostEvent(std::int32_t state, std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)), hostState_(state) {}

void HLVBlankHostEvent::sendEvent() {
  // type, status, two pad bytes; the type pointer is the message's own first byte.
  const std::uint8_t message[4] = {kType, static_cast<std::uint8_t>(hostState_ & 0xFF), 0, 0};
  writeMessage([&](HLVSocketReader& w) { w.writeExact(message, &message[0], 4, false); });
}

}  // namespace session
