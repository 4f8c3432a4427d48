// Key meanings from keymaps compiled by name: no X server is needed.
#include "platform/input/KeyboardLayout.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cstdlib>

namespace platform::input {
namespace {

// Takes the kernel's evdev code and adds the X server's offset of 8, so KEY_A (30) becomes key
// code 38. Rows can then use the names from input-event-codes.h, which stand for key positions and
// not for letters: KEY_Y on the German layout types z.
KeyPress key(std::uint32_t evdev, std::uint32_t state = 0) {
  return KeyPress{evdev + 8, state};
}

// EXPECT_TRUE records a failure but does not stop, so a null layout can come back. Each caller
// needs its own ASSERT_TRUE before it dereferences the result.
std::unique_ptr<KeyboardLayout> layout(const char* name, const char* variant = "") {
  auto l = KeyboardLayout::fromNames(name, variant);
  EXPECT_TRUE(l) << name << "(" << variant << ")";
  return l;
}

// Each row pins both readings of one press, so a modifier that leaks into the wrong one shows up.
// Control turns a (0x61) into 0x01 in characters() only, and AltGr+Q on the German layout is @
// there but q once modifiers are ignored. The shift key alone has no text and must give an empty
// string, not a NUL unit.
TEST(KeyboardLayoutTest, CharactersFollowTheLayoutAndItsModifiers) {
  auto us = layout("us"), de = layout("de"), fr = layout("fr");
  ASSERT_TRUE(us && de && fr);
  struct Row {
    // Borrowed from the unique_ptrs above, which outlive the rows.
    KeyboardLayout* layout;
    KeyPress key;
    std::u16string characters, ignoringModifiers;
  } rows[] = {
      {us.get(), key(KEY_A), u"a", u"a"},
      {us.get(), key(KEY_A, kXShift), u"A", u"A"},
      {us.get(), key(KEY_A, kXLock), u"A", u"a"},  // Caps Lock is not Shift
      {us.get(), key(KEY_A, kXControl), u"\x01", u"a"},
      {us.get(), key(KEY_2, kXShift), u"@", u"@"},
      {de.get(), key(KEY_Y), u"z", u"z"},
      {de.get(), key(KEY_Q, kXMod5), u"@", u"q"},  // AltGr
      {fr.get(), key(KEY_Q), u"a", u"a"},
      {fr.get(), key(KEY_1), u"&", u"&"},
      {fr.get(), key(KEY_1, kXShift), u"1", u"1"},
      {us.get(), key(KEY_KPASTERISK), u"*", u"*"},
      {us.get(), key(KEY_LEFTSHIFT), u"", u""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.layout->characters(r.key), r.characters) << r.key.keycode << "/" << r.key.state;
    EXPECT_EQ(r.layout->charactersIgnoringModifiers(r.key), r.ignoringModifiers)
        << r.key.keycode << "/" << r.key.state;
  }
}

// The three ways of reading a key must agree on these keys. Shift+Tab stays 25 even in
// charactersIgnoringModifiers(), because Shift is the one modifier that call keeps. F-keys count
// up from 0xF704, so F12 is 0xF704 + 11 = 0xF70F.
TEST(KeyboardLayoutTest, SpecialKeysBecomeFunctionKeyCharacters) {
  auto us = layout("us");
  ASSERT_TRUE(us);
  struct Row {
    KeyPress key;
    char16_t c;
  } rows[] = {
      {key(KEY_UP), 0xF700},     {key(KEY_DOWN), 0xF701},     {key(KEY_LEFT), 0xF702},
      {key(KEY_RIGHT), 0xF703},  {key(KEY_F1), 0xF704},       {key(KEY_F12), 0xF70F},
      {key(KEY_INSERT), 0xF727}, {key(KEY_DELETE), 0xF728},   {key(KEY_HOME), 0xF729},
      {key(KEY_END), 0xF72B},    {key(KEY_PAGEUP), 0xF72C},   {key(KEY_PAGEDOWN), 0xF72D},
      {key(KEY_BACKSPACE), 127}, {key(KEY_KPENTER), 3},       {key(KEY_ENTER), 13},
      {key(KEY_TAB), 9},         {key(KEY_TAB, kXShift), 25}, {key(KEY_ESC), 27},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(us->characters(r.key), std::u16string(1, r.c)) << r.key.keycode;
    EXPECT_EQ(us->charactersIgnoringModifiers(r.key), std::u16string(1, r.c)) << r.key.keycode;
    // A fresh state for each row, so that no earlier key can influence the translation.
    DeadKeyState dead;
    EXPECT_EQ(us->translate(r.key, dead), std::u16string(1, r.c)) << r.key.keycode;
  }
}

// The rows name physical keys, so the comment beside each one gives the accent its layout puts
// there. The same apostrophe key is a different accent with Shift, which shows that the modifier
// state reaches the compose step.
TEST(KeyboardLayoutTest, ADeadKeyWaitsAndComposesWithTheNextKey) {
  struct Row {
    const char* layout;
    const char* variant;
    KeyPress dead;
    KeyPress next;
    std::u16string composed;
  } rows[] = {
      {"fr", "", key(KEY_LEFTBRACE), key(KEY_E), u"\u00EA"},                // ^ e
      {"de", "", key(KEY_EQUAL), key(KEY_E), u"\u00E9"},                    // ´ e
      {"de", "", key(KEY_GRAVE), key(KEY_A), u"\u00E2"},                    // ^ a
      {"us", "intl", key(KEY_APOSTROPHE), key(KEY_E), u"\u00E9"},           // ' e
      {"us", "intl", key(KEY_APOSTROPHE), key(KEY_A), u"\u00E1"},           // ' a
      {"us", "intl", key(KEY_APOSTROPHE, kXShift), key(KEY_U), u"\u00FC"},  // " u
  };
  for (const Row& r : rows) {
    auto l = layout(r.layout, r.variant);
    ASSERT_TRUE(l);
    DeadKeyState dead;
    // characters() is given no dead-key state, so it can only report that the key has no text of
    // its own; the next line is what arms the state.
    EXPECT_EQ(l->characters(r.dead), u"") << r.layout;
    EXPECT_EQ(l->translate(r.dead, dead), u"") << r.layout;
    EXPECT_TRUE(dead.pending());
    EXPECT_EQ(l->translate(r.next, dead), r.composed) << r.layout;
    EXPECT_FALSE(dead.pending());
    // Pressing the second key again must give its plain character. A state left in its composed
    // condition would repeat the accented one.
    EXPECT_EQ(l->translate(r.next, dead), l->characters(r.next)) << "state is spent";
  }
}

// The shift key comes between the two presses because a user must be able to hold Shift for an
// accented capital. After that, x has no composition with the circumflex: the accent is dropped, x
// itself is returned and the state is free again.
TEST(KeyboardLayoutTest, ADeadKeyThatComposesNothingGivesTheSecondKeyItself) {
  auto fr = layout("fr");
  ASSERT_TRUE(fr);
  DeadKeyState dead;
  EXPECT_EQ(fr->translate(key(KEY_LEFTBRACE), dead), u"");
  EXPECT_EQ(fr->translate(key(KEY_LEFTSHIFT), dead), u"") << "a modifier keeps the state";
  EXPECT_TRUE(dead.pending());
  EXPECT_EQ(fr->translate(key(KEY_X), dead), u"x");
  EXPECT_FALSE(dead.pending());
}

// The German key at KEY_Y types z, so Control gives 0x7A & 0x1F = 0x1A, while the US text of the
// same position is y. Control and AltGr must not alter the US text, Shift must, and arrows keep
// their function-key character.
TEST(KeyboardLayoutTest, UsLayoutTextIsTheUsKeyWithShiftOnly) {
  auto de = layout("de");
  ASSERT_TRUE(de);
  EXPECT_EQ(de->characters(key(KEY_Y, kXControl)), u"\x1A");
  EXPECT_EQ(de->usLayoutText(key(KEY_Y, kXControl)), u"y");
  EXPECT_EQ(de->usLayoutText(key(KEY_Y, kXControl | kXShift)), u"Y");
  EXPECT_EQ(de->usLayoutText(key(KEY_SEMICOLON, kXMod5)), u";");
  EXPECT_EQ(de->usLayoutText(key(KEY_LEFT)), std::u16string(1, 0xF702));
}

// A layout outside the English table falls back to its xkb name, without parentheses when the
// variant is empty.
TEST(KeyboardLayoutTest, LayoutsMapToTheirIdentifiers) {
  struct Row {
    const char* layout;
    const char* variant;
    const char* id;
  } rows[] = {
      {"us", "", "com.apple.keylayout.US"},
      {"us", "intl", "com.apple.keylayout.USInternational-PC"},
      {"gb", "", "com.apple.keylayout.British-PC"},
      {"ca", "eng", "com.apple.keylayout.Canadian"},
      {"us", "dvorak", "com.apple.keylayout.Dvorak"},
      {"de", "", "xkb:de"},
      {"fr", "", "xkb:fr"},
  };
  for (const Row& r : rows) {
    auto l = layout(r.layout, r.variant);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->inputSourceId(), r.id);
  }
  // Tries 6 layouts with 10 variants, 60 pairs, and expects exactly 15 to have an identifier. An
  // entry added or lost within this grid changes the count, so a change to the table has to be
  // made here too.
  int english = 0;
  for (const char* layout : {"us", "gb", "ca", "ie", "au", "in"}) {
    for (const char* variant : {"", "intl", "altgr-intl", "mac", "colemak", "dvorak", "dvorak-l",
                                "dvorak-r", "dvorak-mac", "eng"}) {
      english += KeyboardLayout::englishIdentifier(layout, variant).empty() ? 0 : 1;
    }
  }
  EXPECT_EQ(english, 15);
}

// A keymap compiled from names has no server to ask, so the answer must be -1 and not 0, which
// would claim that Caps Lock is off.
TEST(KeyboardLayoutTest, WithoutAnXKeyboardCapsLockCannotBeRead) {
  auto us = layout("us");
  ASSERT_TRUE(us);
  EXPECT_EQ(us->capsLockState(), -1);
  EXPECT_EQ(KeyboardLayout::fromX11(nullptr), nullptr);
}

TEST(KeyboardLayoutTest, KeyboardTypeComesFromTheSetting) {
  // Clears a value inherited from the environment, which would otherwise break the default case.
  unsetenv("HALVANE_KEYBOARD_TYPE");
  EXPECT_EQ(KeyboardLayout::keyboardType(), 0);
  setenv("HALVANE_KEYBOARD_TYPE", "49", 1);
  EXPECT_EQ(KeyboardLayout::keyboardType(), 49);
  // Text that does not start with a digit counts as unset, and the 49 after the x is not picked
  // out.
  setenv("HALVANE_KEYBOARD_TYPE", "x49", 1);
  EXPECT_EQ(KeyboardLayout::keyboardType(), 0);
  // The environment belongs to the whole process, so the setting must not reach tests that run
  // later.
  unsetenv("HALVANE_KEYBOARD_TYPE");
}

}  // namespace
}  // namespace platform::input
