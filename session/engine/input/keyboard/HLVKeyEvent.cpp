/*
 * Turns key presses, releases and modifier changes into the bytes a host reads. An event copies
 * its host terms when it is built, so a later change of host or layout does not alter one that
 * already exists. The character and modifier events build their eight bytes in message(), and
 * sendEvent() hands them to writeMessage with the type byte that goes in front. The raw and
 * single-byte events ignore the host terms and write a fixed form. What varies by host is byte 0,
 * the use of bytes 2 and 3, and the keysym a character maps to.
 */
#include "session/engine/input/keyboard/HLVKeyEvent.h"

#include <algorithm>

#include "session/engine/input/keyboard/HLVKeyboardLayoutSource.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

namespace {

// The keysym travels high byte first: 0xFF52 becomes 00 00 FF 52.
void putBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The key code travels low byte first, unlike the keysym beside it: 0x029A becomes 9A 02.
void putLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

bool macWithKeyCodes(const HLVKeyHostTerms& t) {
  // From 7622 on, bytes 2 and 3 carry the local key code. HLVKeyboardInput sends Macs below the
  // same number down its older path, so the two limits belong together.
  return t.os == "2" && t.version >= 7622;
}

}  // namespace

// Serves as the default argument of the event constructors, so it runs once for each event built
// without explicit terms.
HLVKeyHostTerms HLVKeyHostTerms::current() {
  auto& state = HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  return {state.osOfHost(), HLVUserPrefManager::integerFormatOfVersion(state.versionOfHost()),
          HLVKeyEvent::checkIfCurrentLayoutBelongsToEnglishCategory()};
}

std::uint32_t keysymForCharacter(std::uint16_t key, bool windowsHost) {
  // Page 0 is settled here and never reaches the table, so '<' stays 0x3C although the table has a
  // pair for 0x3C. Tab (9) and back-tab (25) both become 0xFF09; Shift has to tell them apart.
  if (key <= 0xFF) {
    switch (key) {
      case 9:
        return 0xFF09;
      case 13:
        return 0xFF0D;
      case 25:
        return 0xFF09;
      case 27:
        return 0xFF1B;
      case 127:
        return 0xFF08;
      default:
        return key;
    }
  }
  // The function-key page is resolved before the Windows table, so these keys map alike for each
  // kind of host.
  if (key >= 0xF700 && key <= 0xF7FF) {
    switch (key) {
      case 0xF700:
        return 0xFF52;
      case 0xF701:
        return 0xFF54;
      case 0xF702:
        return 0xFF51;
      case 0xF703:
        return 0xFF53;
      case 0xF727:
        return 0xFF63;
      case 0xF728:
        return 0xFFFF;
      case 0xF729:
        return 0xFF50;
      case 0xF72B:
        return 0xFF57;
      case 0xF72C:
        return 0xFF55;
      case 0xF72D:
        return 0xFF56;
      default:
        // Twelve consecutive units map onto twelve consecutive keysyms: 0xF70F is 11 past 0xF704
        // and gives 0xFFBE + 11 = 0xFFC9. 0xF710 lies outside and is sent as itself.
        if (key >= 0xF704 && key <= 0xF70F)
          return 0xFFBEu + (key - 0xF704u);
        return key;
    }
  }
  if (windowsHost) {
    const auto* end = std::end(kUcsKeysymTable);
    // The binary search relies on the table being sorted by ucs. It stops at the first entry not
    // below the key, which may be the end or a larger character, so both are checked before the
    // keysym is used.
    const auto* it =
        std::lower_bound(std::begin(kUcsKeysymTable), end, key,
                         [](const HLVKeysymPair& p, std::uint16_t k) { return p.ucs < k; });
    if (it != end && it->ucs == key)
      return it->keysym;
  }
  return key;
}

bool HLVKeyEvent::checkIfCurrentLayoutBelongsToEnglishCategory() {
  platform::input::KeyboardLayout* layout = currentKeyboardLayout();
  // Without a layout the answer is false, which keeps byte 0 of a character message at 4.
  if (!layout)
    return false;
  const std::string id = layout->inputSourceId();
  // Only the prefix at position 0 is compared; what follows it in the identifier plays no part.
  return !id.empty() && id.rfind("com.apple.keylayout.", 0) == 0;
}

HLVKeyEvent::HLVKeyEvent(std::uint16_t key,
                         std::uint8_t pressedState,
                         std::uint16_t keycode,
                         std::shared_ptr<HLVSocketReader> reader,
                         HLVKeyHostTerms terms)
    : HLVIOEvent(std::move(reader)),
      key_(key),
      pressedState_(pressedState),
      keycode_(keycode),
      terms_(std::move(terms)) {}

std::array<std::uint8_t, 8> HLVKeyEvent::message() const {
  std::array<std::uint8_t, 8> m{};
  // All three conditions are needed for a 5 in byte 0. A Mac at exactly 7622 gets the key code but
  // still a 4.
  const bool newerMac = terms_.englishLayout && terms_.os == "2" && terms_.version >= 7623;
  m[0] = newerMac ? 5 : 4;
  m[1] = pressedState_;
  putBe32(&m[4], keysymForCharacter(key_, terms_.os == "1"));
  if (macWithKeyCodes(terms_)) {
    // Key code 0 is a real key, the A key on a Mac, and is replaced by 666 (0x029A), so the wire
    // shows 9A 02 and not 00 00.
    putLe16(&m[2], keycode_ == 0 ? 666 : keycode_);
  } else {
    // Hosts that get no key code receive the upper 16 bits of the mask here, high byte first: a
    // mask of 0x12340000 gives 12 34. With no mask set both bytes are zero.
    m[2] = static_cast<std::uint8_t>(maskKey_ >> 24);
    m[3] = static_cast<std::uint8_t>(maskKey_ >> 16);
  }
  return m;
}

void HLVKeyEvent::sendEvent() {
  const auto m = message();
  // The wire always carries 04 first, whatever byte 0 of the message says.
  static const std::uint8_t kTypeByte = kType;
  // When byte 0 is 4 it can double as the type byte, so the pointer goes to the message itself.
  // When it is 5 a separate 4 must be pointed to, or the host would read 5 as the type.
  const bool separateType = m[0] == 5;
  writeMessage([&](HLVSocketReader& w) {
    w.writeExact(m.data(), separateType ? &kTypeByte : &m[0], 8, false);
  });
}

HLVModifierKeyEvent::HLVModifierKeyEvent(std::uint32_t modifiedKeyCode,
                                         std::uint8_t pressedState,
                                         std::shared_ptr<HLVSocketReader> reader,
                                         std::uint16_t keyCode,
                                         HLVKeyHostTerms terms)
    : HLVIOEvent(std::move(reader)),
      modifiedKeyCode_(modifiedKeyCode),
      pressedState_(pressedState),
      keyCode_(keyCode),
      terms_(std::move(terms)) {}

std::array<std::uint8_t, 8> HLVModifierKeyEvent::message() const {
  std::array<std::uint8_t, 8> m{};
  m[0] = 4;
  m[1] = pressedState_;
  // Unlike a character key, a modifier's key code of 0 is not replaced. On hosts without key codes
  // the two bytes stay zero.
  if (macWithKeyCodes(terms_))
    putLe16(&m[2], keyCode_);
  putBe32(&m[4], modifiedKeyCode_);
  return m;
}

void HLVModifierKeyEvent::sendEvent() {
  const auto m = message();
  // Starts at 0 so that a write which never took place counts as failed. The failure is only
  // logged, and only while there is a socket reader.
  std::int32_t result = 0;
  writeMessage([&](HLVSocketReader& w) { result = w.writeExact(m.data(), &m[0], 8, false); });
  if (result <= 0 && readerNwriter())
    HLVLogger::instanceViewer().logString("HLVViewer : hlvEvetn : sendModifierKeyEvent : faliure");
}

HLVRawKeyEvent::HLVRawKeyEvent(std::uint32_t keysym,
                               std::uint16_t keyCode,
                               std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)), keysym_(keysym), keyCode_(keyCode) {}

void HLVRawKeyEvent::sendEvent() {
  std::array<std::uint8_t, 8> m{};
  m[0] = 4;
  // The state is fixed at 1, a press. The release comes from an ordinary HLVKeyEvent when the key
  // goes up.
  m[1] = 1;
  putLe16(&m[2], keyCode_);
  putBe32(&m[4], keysym_);
  writeMessage([&](HLVSocketReader& w) { w.writeExact(m.data(), &m[0], 8, false); });
}

HLVKeyByteEvent::HLVKeyByteEvent(std::uint8_t byte, std::shared_ptr<HLVSocketReader> reader)
    : HLVIOEvent(std::move(reader)), byte_(byte) {}

void HLVKeyByteEvent::sendEvent() {
  // The byte is the whole message: no type byte precedes it and no state or key code follows.
  writeMessage([&](HLVSocketReader& w) { w.writeExact(&byte_, 1, false); });
}

}  // namespace session
