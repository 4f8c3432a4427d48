#pragma once
// The screen view's keyboard: key presses, releases and modifier changes become key
// messages for the host, by the host's kind and version; Control-Option-arrow switches
// monitors; while a session window is active the keyboard is taken from the desktop.
//
// An event filter on the screen view (attachKeyboardInput). The decisions are plain
// member functions over local key events so tests drive them without a window system.
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/KeyboardLayout.h"

namespace platform::input {
class KeyboardGrab;
}

namespace session {

class HLVIOEvent;

// One local key event as the handlers read it.
struct HLVLocalKeyEvent {
  std::uint16_t keyCode = 0;  // the virtual key code
  std::uint32_t flags = 0;    // modifier flags (platform::input::ModifierFlag)
  std::u16string characters;
  std::u16string charactersIgnoringModifiers;
  bool isRepeat = false;
  platform::input::KeyPress native;  // for the layout's translations
};

class HLVKeyboardInput : public QObject {
 public:
  // The monitor switch (1 previous, 2 next); the application delegate sets it.
  static void setMonitorSwitcher(std::function<void(int)> switcher);

  explicit HLVKeyboardInput(QWidget* view);
  ~HLVKeyboardInput() override;

  // initForKey: the modifier keysyms for the host's protocol major version.
  void initForKey();
  void keyDown(const HLVLocalKeyEvent& event);
  void keyUp(const HLVLocalKeyEvent& event);
  void flagsChanged(std::uint32_t flags);
  // The hot key: runs after the key's own handling.
  void checkIfOurCustomHotKeyISPressedForEvent(bool keyDownEvent, const HLVLocalKeyEvent& event);
  // Releases Control and Command on the host when they were last sent as pressed.
  void updatePendingKeyModifiers();
  // The window stopped being active: the releases of what is held will not come here, so
  // every key and modifier the host holds down is released now.
  void releaseEverythingHeld();

  static bool doesBelongToCharacterCategory(std::uint16_t keyCode);
  // A Qt key event as a local key event; nullopt for a key without a virtual key code.
  static std::optional<HLVLocalKeyEvent> localEventOf(const QKeyEvent& event);

  std::uint32_t keyCodeTOCompare() const { return keyCodeTOCompare_; }
  bool isDeadKeyPressed() const { return isDeadKeyPressed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Profile {
    std::uint32_t command = 0, option = 0, control = 0, shift = 0;
  };
  void handleKey(QKeyEvent* event, bool press);
  void windowActivated();
  void refreshProfile();
  void queueModifierPressed(std::uint32_t mask, std::uint16_t keyCode);
  void queueModifierReleased(std::uint32_t mask, std::uint16_t keyCode);
  void sendModifier(std::uint32_t mask, std::uint8_t pressed, std::uint16_t keyCode);
  void keyPressEventForOlderVersions(const HLVLocalKeyEvent& event);
  void keyUpEventForOlderVersions(const HLVLocalKeyEvent& event);
  void sendOptionReleaseForWindows();
  void sendOptionShiftReleaseForWindows();
  std::u16string textOf(const HLVLocalKeyEvent& event) const;
  // The character a key's release names, by the host's kind and version.
  std::uint16_t releaseCharacterOf(const HLVLocalKeyEvent& event) const;
  // A key sent as pressed: its release names `composed` when the press sent a character
  // the key makes only after a dead key, else the usual one.
  void rememberKeyDown(const HLVLocalKeyEvent& event, std::optional<std::uint16_t> composed);
  std::u16string getCharactersForKeyPress(const HLVLocalKeyEvent& event);
  void queueKey(std::uint16_t key,
                std::uint8_t state,
                std::uint16_t keyCode,
                std::uint32_t maskKey = 0);
  void queueRaw(std::uint32_t keysym, std::uint16_t keyCode);
  void queueByte(std::uint8_t byte);
  void enqueue(std::unique_ptr<HLVIOEvent> event);
  int hostMajorVersion() const;
  bool usesOlderPath() const;

  QPointer<QWidget> view_;
  platform::input::KeyboardGrab* grab_ = nullptr;  // child of the view
  int profileMajor_ = -1;
  Profile profile_;
  std::uint32_t queuedModifiers_ = 0;
  std::uint32_t keyCodeTOCompare_ = 0;
  bool capsLock_ = false, commandKey_ = false, controlKey_ = false;
  platform::input::DeadKeyState deadKeystate_;
  bool isDeadKeyPressed_ = false;
  bool isOptionAccentedReleased_ = false, isShiftAccentedReleased_ = false;
  bool isArrowKeyPressed_ = false;
  bool isControlHotKey_ = false, isOptionHotKey_ = false;
  // Keys the host holds down, in the order they went down, with the character each one's
  // release names.
  struct KeyDown {
    std::uint16_t keyCode = 0;
    std::uint16_t character = 0;
    bool composed = false;  // the press sent what a dead key made of the key
  };
  std::vector<KeyDown> keysDown_;
};

// Puts the keyboard handling on a screen view (once; later calls do nothing).
void attachKeyboardInput(QWidget* screenView);

}  // namespace session
