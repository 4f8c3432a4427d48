/*
 * Feeds what is typed into the session view to the host as queued key messages. The event filter
 * turns a Qt key event into a local event with a Mac key code, modifier flags and text; modifier
 * keys go through flagsChanged, others through keyDown or keyUp, and older hosts branch off to
 * simpler variants. queuedModifiers_ holds the flags last acted on and keysDown_ the keys awaiting
 * a release, so that both can be let go when the window loses the keyboard. A modifier's message
 * has to be queued before that of the key it modifies.
 */
#include "session/engine/input/keyboard/HLVKeyboardInput.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <utility>

#include "platform/input/KeyCodes.h"
#include "platform/input/KeyboardGrab.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/input/keyboard/HLVKeyEvent.h"
#include "session/engine/input/keyboard/HLVKeyboardLayoutSource.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

namespace {

using namespace platform::input;

// X11 keysyms for left Alt, Meta, Control, Shift and Super. initForKey picks from them by index,
// so the order matters.
constexpr std::uint32_t kModifierKeysyms[] = {0xFFE9, 0xFFE7, 0xFFE3, 0xFFE1, 0xFFEB};
constexpr std::uint32_t kCapsLockKeysym = 0xFFE5;
constexpr std::uint32_t kFunctionKeysym = 0xFFBE;

// One switcher serves all instances. It is a function-local static, so it exists by the time it is
// first asked for, and it is empty until one is set.
std::function<void(int)>& monitorSwitcher() {
  static std::function<void(int)> f;
  return f;
}

using engine::launchState;

// X modifier state -> modifier flags.
std::uint32_t flagsOfXState(std::uint32_t state) {
  std::uint32_t flags = 0;
  if (state & kXShift)
    flags |= kShiftMask;
  if (state & kXLock)
    flags |= kCapsLockMask;
  if (state & kXControl)
    flags |= kControlMask;
  // Mod1 and Mod5 both count as Option; AltGr commonly sits on Mod5.
  if (state & (kXMod1 | kXMod5))
    flags |= kOptionMask;
  if (state & kXMod4)
    flags |= kCommandMask;
  return flags;
}

// Qt's modifiers have no Caps Lock bit, so callers must add it themselves before comparing with
// queuedModifiers_.
std::uint32_t flagsOfQt(Qt::KeyboardModifiers m) {
  std::uint32_t flags = 0;
  if (m & Qt::ShiftModifier)
    flags |= kShiftMask;
  if (m & Qt::ControlModifier)
    flags |= kControlMask;
  if (m & (Qt::AltModifier | Qt::GroupSwitchModifier))
    flags |= kOptionMask;
  if (m & Qt::MetaModifier)
    flags |= kCommandMask;
  return flags;
}

// The flag a modifier key's virtual key code stands for; 0 for other keys.
std::uint32_t modifierMaskOfKey(std::uint16_t keyCode) {
  // The left and right keys of a pair share one flag, for example 56 and 60 for Shift.
  switch (keyCode) {
    case 54:
    case 55:
      return kCommandMask;
    case 56:
    case 60:
      return kShiftMask;
    case 57:
      return kCapsLockMask;
    case 58:
    case 61:
      return kOptionMask;
    case 59:
    case 62:
      return kControlMask;
    default:
      return 0;
  }
}

bool controlHeld(std::uint32_t f) {
  return f & kControlMask;
}
bool optionHeld(std::uint32_t f) {
  return f & kOptionMask;
}
bool shiftHeld(std::uint32_t f) {
  return f & kShiftMask;
}
bool commandHeld(std::uint32_t f) {
  return f & kCommandMask;
}
bool optionOnly(std::uint32_t f) {
  // Caps Lock is not looked at, so Option with Caps Lock on still counts as Option alone.
  return optionHeld(f) && !controlHeld(f) && !shiftHeld(f) && !commandHeld(f);
}
bool optionShift(std::uint32_t f) {
  return optionHeld(f) && shiftHeld(f) && !controlHeld(f) && !commandHeld(f);
}

int capsLockState() {
  KeyboardLayout* layout = currentKeyboardLayout();
  // -1 means that there is no layout to ask. Callers that compare with 1 treat this as off, while
  // the older key path compares with 0 and treats it as on.
  return layout ? layout->capsLockState() : -1;
}

}  // namespace

void HLVKeyboardInput::setMonitorSwitcher(std::function<void(int)> switcher) {
  monitorSwitcher() = std::move(switcher);
}

HLVKeyboardInput::HLVKeyboardInput(QWidget* view) : QObject(view), view_(view) {
  view->setFocusPolicy(Qt::StrongFocus);
  view->installEventFilter(this);
  KeyboardGrab::Callbacks callbacks;
  // On activation the host is told of modifiers that changed meanwhile; on deactivation all that
  // is held is released, since the key-up events will go to another window.
  callbacks.activated = [this] { windowActivated(); };
  callbacks.deactivated = [this] { releaseEverythingHeld(); };
  callbacks.buttonPressed = [this](Qt::KeyboardModifiers m) {
    // A click while Command or Control is believed held compares that belief with Qt's modifiers.
    // The Caps Lock bit is carried over from the last known flags, because its absence from Qt's
    // would otherwise read as a change and be sent.
    if (commandKey_ || controlKey_)
      flagsChanged(flagsOfQt(m) | (queuedModifiers_ & kCapsLockMask));
  };
  grab_ = new KeyboardGrab(view, std::move(callbacks));
  initForKey();
}

HLVKeyboardInput::~HLVKeyboardInput() {
  if (view_)
    view_->removeEventFilter(this);
}

int HLVKeyboardInput::hostMajorVersion() const {
  return HLVConnectedHost::sharedHLVConnectedHost().hostMajorVersion();
}

bool HLVKeyboardInput::usesOlderPath() const {
  // Linux hosts take the older path at any version, Macs only below 7622. With Windows the answer
  // is false.
  const auto& state = launchState();
  if (state.isHostIsLinux())
    return true;
  return state.osOfHost() == "2" &&
         HLVUserPrefManager::integerFormatOfVersion(state.versionOfHost()) < 7622;
}

void HLVKeyboardInput::initForKey() {
  const int major = hostMajorVersion();
  // Indexes into kModifierKeysyms. Version 8 gives Command 0xFFE9 and Option 0xFFE7; versions 6
  // and 7 give Command 0xFFEB and Option 0xFFE9. Any other version leaves all four at index 0
  // until refreshProfile sees a different one.
  int index[4] = {0, 0, 0, 0};  // command, option, control, shift
  if (major == 8) {
    index[0] = 0, index[1] = 1, index[2] = 2, index[3] = 3;
  } else if (major == 6 || major == 7) {
    index[0] = 4, index[1] = 0, index[2] = 2, index[3] = 3;
  }
  profile_ = {kModifierKeysyms[index[0]], kModifierKeysyms[index[1]], kModifierKeysyms[index[2]],
              kModifierKeysyms[index[3]]};
  profileMajor_ = major;
  commandKey_ = false;
  controlKey_ = false;
}

void HLVKeyboardInput::refreshProfile() {
  // The set-up learns the host's version after the view exists.
  if (profileMajor_ != hostMajorVersion())
    initForKey();
}

void HLVKeyboardInput::enqueue(std::unique_ptr<HLVIOEvent> event) {
  HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(std::move(event));
}

void HLVKeyboardInput::queueKey(std::uint16_t key,
                                std::uint8_t state,
                                std::uint16_t keyCode,
                                std::uint32_t maskKey) {
  // The event reads the host terms while being built, so they are those at the time of typing and
  // not of sending.
  auto event = std::make_unique<HLVKeyEvent>(
      key, state, keyCode, HLVConnectedHost::sharedHLVConnectedHost().socketReader());
  if (maskKey)
    event->setMaskKey(maskKey);
  enqueue(std::move(event));
}

void HLVKeyboardInput::queueRaw(std::uint32_t keysym, std::uint16_t keyCode) {
  enqueue(std::make_unique<HLVRawKeyEvent>(
      keysym, keyCode, HLVConnectedHost::sharedHLVConnectedHost().socketReader()));
}

void HLVKeyboardInput::queueByte(std::uint8_t byte) {
  enqueue(std::make_unique<HLVKeyByteEvent>(
      byte, HLVConnectedHost::sharedHLVConnectedHost().socketReader()));
}

// ---------------------------------------------------------------------------------------
// Modifiers

void HLVKeyboardInput::flagsChanged(std::uint32_t flags) {
  refreshProfile();
  // The low 16 bits are dropped so that only modifier flags are compared.
  const std::uint32_t fresh = flags & 0xFFFF0000u;
  // The exclusive or leaves just the bits that differ. Going from Shift to Shift with Control
  // yields only the Control bit, so Shift is not pressed a second time, and calling this again
  // with the same flags sends nothing.
  const std::uint32_t changed = fresh ^ queuedModifiers_;
  queuedModifiers_ = fresh;
  struct Bit {
    std::uint32_t mask;
    std::uint16_t keyCode;
  };
  // One key code stands for both sides of the keyboard: the right Shift key is reported as 56 too.
  // The table's order is also the order in which simultaneous changes are sent.
  static constexpr Bit kBits[] = {{kShiftMask, 56},    {kControlMask, 59},  {kOptionMask, 58},
                                  {kCommandMask, 55},  {kCapsLockMask, 57}, {kNumericPadMask, 71},
                                  {kFunctionMask, 122}};
  for (const Bit& bit : kBits) {
    // The held-state fields follow the local keys even when the message below is held back, as
    // Command may be for versions 6 and 7. Letting go of Option also re-arms
    // sendOptionReleaseForWindows.
    if (!(changed & bit.mask))
      continue;
    const bool down = fresh & bit.mask;
    if (bit.mask == kControlMask)
      controlKey_ = down;
    else if (bit.mask == kCommandMask)
      commandKey_ = down;
    else if (bit.mask == kCapsLockMask)
      capsLock_ = down;
    else if (bit.mask == kOptionMask && !down)
      isOptionAccentedReleased_ = false;
    if (down)
      queueModifierPressed(bit.mask, bit.keyCode);
    else
      queueModifierReleased(bit.mask, bit.keyCode);
  }
}

void HLVKeyboardInput::queueModifierPressed(std::uint32_t mask, std::uint16_t keyCode) {
  const int major = hostMajorVersion();
  // Versions 6 and 7 hear of Command only if the host's preference asks for key combinations. The
  // release has the same condition, so a press held back is not followed by a lone release.
  if (mask == kCommandMask && (major == 7 || major == 6) &&
      !HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().isSendKeyCombination()) {
    return;
  }
  sendModifier(mask, 1, keyCode);
}

void HLVKeyboardInput::queueModifierReleased(std::uint32_t mask, std::uint16_t keyCode) {
  const int major = hostMajorVersion();
  if (mask == kCommandMask && (major == 7 || major == 6) &&
      !HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().isSendKeyCombination()) {
    return;
  }
  sendModifier(mask, 0, keyCode);
}

void HLVKeyboardInput::sendModifier(std::uint32_t mask,
                                    std::uint8_t pressed,
                                    std::uint16_t keyCode) {
  // Shift, Control, Option and Command depend on the host's version through profile_. The
  // numeric-pad flag sends nothing, and a mask not listed falls through to Caps Lock.
  std::uint32_t keysym;
  switch (mask) {
    case kShiftMask:
      keysym = profile_.shift;
      break;
    case kControlMask:
      keysym = profile_.control;
      break;
    case kOptionMask:
      keysym = profile_.option;
      break;
    case kCommandMask:
      keysym = profile_.command;
      break;
    case kFunctionMask:
      keysym = kFunctionKeysym;
      break;
    case kNumericPadMask:
      return;
    default:
      keysym = kCapsLockKeysym;
      break;
  }
  // Remembers the last modifier sent, whether pressed or released. textOf and the older key path
  // compare it with the Caps Lock keysym to choose between the two kinds of text.
  keyCodeTOCompare_ = keysym;
  enqueue(std::make_unique<HLVModifierKeyEvent>(
      keysym, pressed, HLVConnectedHost::sharedHLVConnectedHost().socketReader(), keyCode));
}

// Lets go of Control and Command if they are marked as held. The marks are cleared as the releases
// are queued, so a second call in a row sends nothing.
void HLVKeyboardInput::updatePendingKeyModifiers() {
  if (controlKey_) {
    controlKey_ = false;
    queueModifierReleased(kControlMask, 59);
  }
  if (commandKey_) {
    commandKey_ = false;
    queueModifierReleased(kCommandMask, 55);
  }
}

void HLVKeyboardInput::releaseEverythingHeld() {
  // The list is emptied as it is read, so no key is released twice. Ordinary keys go up before the
  // modifiers, which flagsChanged then releases because their bits are missing from the flags it
  // is given.
  for (const KeyDown& key : std::exchange(keysDown_, {}))
    queueKey(key.character, 0, key.keyCode);
  // Caps Lock is a state, not a key held down: it stays as it is.
  flagsChanged(queuedModifiers_ & kCapsLockMask);
}

void HLVKeyboardInput::rememberKeyDown(const HLVLocalKeyEvent& e,
                                       std::optional<std::uint16_t> composed) {
  // Without a composed character the entry stores the one a release would name now, with the
  // modifiers of the press. releaseEverythingHeld needs it, as it has no key event to work from.
  const KeyDown down{e.keyCode, composed ? *composed : releaseCharacterOf(e), composed.has_value()};
  // There is at most one entry for a key code. Auto-repeat would otherwise pile up entries and
  // cause several releases for one key.
  for (KeyDown& key : keysDown_) {
    if (key.keyCode == e.keyCode) {
      key = down;  // a repeat, or what a dead key made of it
      return;
    }
  }
  keysDown_.push_back(down);
}

std::uint16_t HLVKeyboardInput::releaseCharacterOf(const HLVLocalKeyEvent& e) const {
  // The choice of text mirrors the host's version: 6 wants the character without modifiers, and
  // other hosts on the older path want it with them. The rest follow textOf, the same source as
  // for the press. Empty text becomes 0.
  if (usesOlderPath()) {
    const std::u16string& text =
        hostMajorVersion() == 6 ? e.charactersIgnoringModifiers : e.characters;
    return text.empty() ? 0 : text[0];
  }
  if (hostMajorVersion() == 6)
    return e.charactersIgnoringModifiers.empty() ? 0 : e.charactersIgnoringModifiers[0];
  const std::u16string text = textOf(e);
  return text.empty() ? 0 : text[0];
}

void HLVKeyboardInput::windowActivated() {
  // Nothing watched the modifiers while another program had the keyboard: catch up once.
  std::uint32_t flags = flagsOfQt(QGuiApplication::queryKeyboardModifiers());
  if (capsLockState() == 1)
    flags |= kCapsLockMask;
  flagsChanged(flags);
}

// ---------------------------------------------------------------------------------------
// Keys

bool HLVKeyboardInput::doesBelongToCharacterCategory(std::uint16_t k) {
  // Key codes that produce a character and so may take part in dead-key composition. Return (36),
  // Tab (48) and Space (49) are left out, which is why keyDown treats 49 separately.
  return k <= 9 || (k >= 11 && k <= 35) || (k >= 37 && k <= 47) || k == 50 || k == 65 || k == 67 ||
         k == 69 || k == 75 || k == 78 || (k >= 82 && k <= 89) || k == 91 || k == 92;
}

std::u16string HLVKeyboardInput::textOf(const HLVLocalKeyEvent& e) const {
  const std::uint32_t f = e.flags;
  // Control is tested first: with it held the plain letter is wanted, not the control character
  // the layout may yield. Otherwise any other modifier, or Caps Lock, selects the text with
  // modifiers applied.
  if (controlHeld(f))
    return e.charactersIgnoringModifiers;
  if (optionHeld(f) || shiftHeld(f) || commandHeld(f))
    return e.characters;
  if (capsLockState() == 1 || keyCodeTOCompare_ == kCapsLockKeysym)
    return e.characters;
  return e.charactersIgnoringModifiers;
}

std::u16string HLVKeyboardInput::getCharactersForKeyPress(const HLVLocalKeyEvent& e) {
  KeyboardLayout* layout = currentKeyboardLayout();
  if (!layout)
    return {};
  // deadKeystate_ carries a pending accent from one key to the next, so each key press must be
  // translated once and in order. An empty result usually means that a dead key is waiting for its
  // partner.
  std::u16string text = layout->translate(e.native, deadKeystate_);
  const auto& state = launchState();
  // Macs above 7622 with an English layout get the layout's direct text instead of nothing, so the
  // dead key itself is sent.
  if (text.empty() && state.osOfHost() == "2" &&
      HLVUserPrefManager::integerFormatOfVersion(state.versionOfHost()) > 7622 &&
      HLVKeyEvent::checkIfCurrentLayoutBelongsToEnglishCategory()) {
    text = layout->characters(e.native);
  }
  return text;
}

// Works out the text for a press, lets Windows hosts take special keys out early, then queues one
// or more key messages. The key is recorded as down before any of the early returns.
void HLVKeyboardInput::keyDown(const HLVLocalKeyEvent& e) {
  refreshProfile();
  if (usesOlderPath()) {
    keyPressEventForOlderVersions(e);
    return;
  }
  // Version 7 is told of Caps Lock again before each key. This must come before textOf, because
  // sendModifier leaves the Caps Lock keysym in keyCodeTOCompare_ and so selects the text with
  // modifiers.
  if (hostMajorVersion() == 7 && capsLock_ && !controlKey_)
    queueModifierPressed(kCapsLockMask, e.keyCode);
  launchState().setInactivityTimeCounter(0);
  // Every key the host is told of gets its release, also those sent in another form.
  rememberKeyDown(e, std::nullopt);
  std::u16string text = textOf(e);
  // The fallback if translation yields nothing and no accent is pending. It is also the yardstick
  // for whether composition changed the character.
  const std::u16string own = text.empty() ? e.characters : text;
  const std::uint32_t f = e.flags;
  const bool character = doesBelongToCharacterCategory(e.keyCode);
  bool translated = false;
  if (character) {
    // The key after a dead key is translated with the stored state, for example an acute accent
    // followed by e. Text without Option alone ends the sequence; otherwise the next key is
    // translated as well.
    if (isDeadKeyPressed_) {
      if (!text.empty() && !optionOnly(f))
        isDeadKeyPressed_ = false;
      text = getCharactersForKeyPress(e);
      translated = true;
    } else if (text.empty() || optionOnly(f) || optionShift(f)) {
      // Empty text, Option alone and Option with Shift are the cases that may begin a dead-key
      // sequence, so the layout's stateful translation takes over from here.
      isDeadKeyPressed_ = true;
      text = getCharactersForKeyPress(e);
      translated = true;
    }
    // Only a dead key waiting for its second key has no character of its own to send.
    if (text.empty() && !deadKeystate_.pending())
      text = own;
  }
  // What a dead key made of this key; its release names the same character.
  std::optional<std::uint16_t> composed;
  // Filled in only if translation changed the character. Otherwise the release can be worked out
  // from the key itself, as in keyUp.
  if (translated && !text.empty() && text != own)
    composed = text[0];
  const auto& state = launchState();
  const bool windows = state.isHostIsWindows();
  if (windows) {
    // Keypad multiply, plus and minus go out as raw messages that carry their keypad keysyms, so
    // they are not taken for the same signs on the main keys.
    switch (e.keyCode) {
      case 67:
        queueRaw(0xFFAA, e.keyCode);
        return;
      case 69:
        queueRaw(0xFFAB, e.keyCode);
        return;
      case 78:
        queueRaw(0xFFAD, e.keyCode);
        return;
      default:
        break;
    }
    // Command-L counts only with no other modifier but Caps Lock, so Command-Shift-L goes on as an
    // ordinary key.
    if (e.keyCode == 37 && commandHeld(f) && !controlHeld(f) && !optionHeld(f) && !shiftHeld(f)) {
      queueByte(HLVKeyByteEvent::kLockScreen);
      return;
    }
    // Control and Option with key 117 work on any keyboard; key 51 does the same only if the
    // keyboard type is 49. Shift or Command held as well makes no difference.
    if ((e.keyCode == 117 && controlHeld(f) && optionHeld(f)) ||
        (e.keyCode == 51 && controlHeld(f) && optionHeld(f) &&
         KeyboardLayout::keyboardType() == 49)) {
      queueByte(HLVKeyByteEvent::kCtrlAltDel);
      return;
    }
    switch (e.keyCode) {
      case 71:
        queueRaw(0xFF7F, e.keyCode);
        return;
      case 105:
        queueRaw(0xFF61, e.keyCode);
        return;
      case 114:
        queueRaw(0xFF63, e.keyCode);
        return;
      default:
        break;
    }
    // With Control or Command held, the US layout supplies the character, so a shortcut follows
    // the key's position and not the local alphabet.
    if (controlHeld(f) || commandHeld(f)) {
      if (character)
        text = KeyboardLayout::us().usLayoutText(e.native);
      else if (e.keyCode == 49)
        text.assign(1, u' ');
    } else if (character) {
      // Here Option has already had its effect on the text, so it is let go on the host before the
      // character is queued. Otherwise the host could take the two together as a shortcut.
      if (optionOnly(f))
        sendOptionReleaseForWindows();
      else if (optionShift(f))
        sendOptionShiftReleaseForWindows();
    }
  }
  const std::int64_t version = HLVUserPrefManager::integerFormatOfVersion(state.versionOfHost());
  if (text.empty()) {
    // A waiting dead key, or a key without text, still sends its key code, with 0 as the
    // character.
    queueKey(0, 1, e.keyCode);
  } else if (version > 7622 && state.osOfHost() == "2" &&
             HLVKeyEvent::checkIfCurrentLayoutBelongsToEnglishCategory()) {
    // These hosts get one message for a key press. When translation gives two units, as when an
    // accent does not combine with the next letter, the second is sent, and composed is changed to
    // match so that the release names it too.
    const std::uint16_t unit = text.size() > 1 ? text[1] : text[0];
    queueKey(unit, 1, e.keyCode);
    if (composed)
      composed = unit;
  } else if (windows && text == u"\x03") {
    // U+0003 is what the keypad's Enter key yields on a Mac. 0xFF0D is already the keysym for
    // Return and passes through keysymForCharacter unchanged.
    queueKey(0xFF0D, 1, e.keyCode);
  } else {
    // Each UTF-16 unit is a press of its own with the same key code, so two units make two
    // messages.
    for (char16_t unit : text)
      queueKey(unit, 1, e.keyCode);
  }
  if (composed)
    rememberKeyDown(e, composed);
}

void HLVKeyboardInput::keyUp(const HLVLocalKeyEvent& e) {
  refreshProfile();
  if (usesOlderPath()) {
    keyUpEventForOlderVersions(e);
    return;
  }
  // Worked out from the modifiers at the time of the release; a composed character below takes
  // precedence, as the key alone cannot reproduce it.
  std::uint16_t ch = releaseCharacterOf(e);
  for (auto it = keysDown_.begin(); it != keysDown_.end(); ++it) {
    if (it->keyCode == e.keyCode) {
      // The host pairs the release with the press: a composed character stays itself.
      if (it->composed)
        ch = it->character;
      // Erasing makes the iterator invalid, so the loop has to end at once. A key without an entry
      // is still released, with the character worked out above.
      keysDown_.erase(it);
      break;
    }
  }
  queueKey(ch, 0, e.keyCode);
}

void HLVKeyboardInput::keyPressEventForOlderVersions(const HLVLocalKeyEvent& e) {
  rememberKeyDown(e, std::nullopt);
  if (hostMajorVersion() == 7 && capsLock_ && !controlKey_)
    queueModifierPressed(kCapsLockMask, e.keyCode);
  launchState().setInactivityTimeCounter(0);
  // The text is chosen by the last modifier sent, so the Caps Lock message above has to be queued
  // first.
  const std::u16string text =
      keyCodeTOCompare_ != kCapsLockKeysym ? e.charactersIgnoringModifiers : e.characters;
  // These three go out raw for all hosts on this path, whereas keyDown does this for Windows hosts
  // only.
  switch (e.keyCode) {
    case 67:
      queueRaw(0xFFAA, e.keyCode);
      return;
    case 114:
      queueRaw(0xFF63, e.keyCode);
      return;
    case 69:
      queueRaw(0xFFAB, e.keyCode);
      return;
    default:
      break;
  }
  // U+0003 becomes a carriage return, which keysymForCharacter turns into 0xFF0D. Empty text gives
  // 0.
  const std::uint16_t ch = text == u"\x03" ? u'\r' : text.empty() ? 0 : text[0];
  // An unreadable Caps Lock counts as on here.
  queueKey(ch, 1, e.keyCode, capsLockState() != 0 ? 65509 : 0);
}

void HLVKeyboardInput::keyUpEventForOlderVersions(const HLVLocalKeyEvent& e) {
  std::erase_if(keysDown_, [&](const KeyDown& key) { return key.keyCode == e.keyCode; });
  queueKey(releaseCharacterOf(e), 0, e.keyCode);
}

void HLVKeyboardInput::sendOptionReleaseForWindows() {
  // Runs once for each time Option is held: flagsChanged clears the mark when Option goes up, and
  // later characters typed under the same hold skip it.
  if (isOptionAccentedReleased_)
    return;
  queueModifierReleased(kOptionMask, 58);
  queueModifierPressed(kOptionMask, 58);
  // The sequence ends on a release, so Option is up on the host when the character follows.
  queueModifierReleased(kOptionMask, 58);
  isOptionAccentedReleased_ = true;
}

void HLVKeyboardInput::sendOptionShiftReleaseForWindows() {
  sendOptionReleaseForWindows();
  if (isShiftAccentedReleased_)
    return;
  queueModifierReleased(kOptionMask, 56);
  queueModifierPressed(kOptionMask, 56);
  queueModifierReleased(kOptionMask, 56);
  isShiftAccentedReleased_ = true;
}

void HLVKeyboardInput::checkIfOurCustomHotKeyISPressedForEvent(bool keyDownEvent,
                                                               const HLVLocalKeyEvent& e) {
  // Only key codes 59 and 58 update these marks, taken from flags that already include the change.
  // The arrow test below relies on them and not on the arrow event's own flags.
  if (e.keyCode == 59)
    isControlHotKey_ = controlHeld(e.flags);
  else if (e.keyCode == 58)
    isOptionHotKey_ = optionHeld(e.flags);
  if (e.keyCode != 123 && e.keyCode != 124)
    return;
  if (keyDownEvent && !e.isRepeat) {
    // Control-Option-Left asks for 1 and Control-Option-Right for 2. Auto-repeat does not get this
    // far, so holding the arrow switches once.
    if (isControlHotKey_ && isOptionHotKey_) {
      if (monitorSwitcher())
        monitorSwitcher()(e.keyCode == 123 ? 1 : 2);
      isArrowKeyPressed_ = true;
    }
  } else if (isArrowKeyPressed_) {
    isArrowKeyPressed_ = false;
  }
}

// ---------------------------------------------------------------------------------------
// Qt events

std::optional<HLVLocalKeyEvent> HLVKeyboardInput::localEventOf(const QKeyEvent& event) {
  // The rest of the code works with Mac key codes. A key with no counterpart yields nothing, and
  // handleKey then drops it.
  const auto code = macKeyCodeForX(event.nativeScanCode());
  if (!code)
    return std::nullopt;
  HLVLocalKeyEvent e;
  e.keyCode = *code;
  // The native scan code and state are kept because the layout needs them to translate the key
  // again, dead keys included.
  e.native = KeyPress{event.nativeScanCode(), event.nativeModifiers()};
  e.flags = flagsOfXState(event.nativeModifiers());
  e.isRepeat = event.isAutoRepeat();
  if (KeyboardLayout* layout = currentKeyboardLayout()) {
    e.characters = layout->characters(e.native);
    e.charactersIgnoringModifiers = layout->charactersIgnoringModifiers(e.native);
  } else {
    // Without an X keyboard only the event's own text is known.
    e.characters = event.text().toStdU16String();
    e.charactersIgnoringModifiers = e.characters;
  }
  return e;
}

void HLVKeyboardInput::handleKey(QKeyEvent* event, bool press) {
  std::optional<HLVLocalKeyEvent> e = localEventOf(*event);
  if (!e)
    return;
  // X reports the modifier state from before the event, so pressing Shift arrives without the
  // Shift bit. The branches below add or remove the key's own flag to get the state after it.
  if (const std::uint32_t mask = modifierMaskOfKey(e->keyCode)) {
    if (event->isAutoRepeat())
      return;
    std::uint32_t flags = e->flags;
    if (mask == kCapsLockMask) {
      // The lock changes on the press; the release only ends the key.
      if (!press)
        return;
      // The lock is a toggle, so the earlier state is inverted: a press while it is off turns it
      // on.
      flags ^= kCapsLockMask;
    } else if (press) {
      flags |= mask;
    } else {
      flags &= ~mask;
    }
    // The corrected flags are stored back before the hot-key check, which reads them to learn
    // whether Control or Option is now down.
    e->flags = flags;
    flagsChanged(flags);
    checkIfOurCustomHotKeyISPressedForEvent(false, *e);
    return;
  }
  if (press) {
    keyDown(*e);
  } else {
    // The host repeats a held key itself; a repeat's release is not a release.
    if (event->isAutoRepeat())
      return;
    keyUp(*e);
  }
  // The check follows keyDown and keyUp, so an arrow that switches monitors is also sent to the
  // host.
  checkIfOurCustomHotKeyISPressedForEvent(press, *e);
}

bool HLVKeyboardInput::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_)
    return false;
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Keys typed into the session belong to the host, not to this program's shortcuts.
      event->accept();
      return true;
    case QEvent::KeyPress:
      handleKey(static_cast<QKeyEvent*>(event), true);
      // Returning true keeps the event from the view itself, even when handleKey found no key code
      // for it.
      return true;
    case QEvent::KeyRelease:
      handleKey(static_cast<QKeyEvent*>(event), false);
      return true;
    default:
      return false;
  }
}

void attachKeyboardInput(QWidget* screenView) {
  static const char kAttached[] = "halvaneKeyboardInput";
  // The property on the widget marks it as served, so calling this twice does not install a second
  // filter that would send each key again.
  if (!screenView || screenView->property(kAttached).toBool())
    return;
  screenView->setProperty(kAttached, true);
  // The view becomes the QObject parent and deletes this object along with itself, so no pointer
  // needs to be kept.
  new HLVKeyboardInput(screenView);
}

}  // namespace session
