// The evdev -> virtual key code table.
#include "platform/input/KeyCodes.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

namespace platform::input {
namespace {

// The expected numbers are written out here and not taken from the table, so a slip in either
// place shows up.
TEST(KeyCodesTest, MapsEveryKindOfPcKey) {
  struct Row {
    std::uint32_t evdev;
    std::uint16_t mac;
  } rows[] = {
      {KEY_A, 0},         {KEY_S, 1},          {KEY_Z, 6},           {KEY_L, 37},
      {KEY_1, 18},        {KEY_0, 29},         {KEY_MINUS, 27},      {KEY_GRAVE, 50},
      {KEY_102ND, 10},    {KEY_SPACE, 49},     {KEY_ENTER, 36},      {KEY_BACKSPACE, 51},
      {KEY_ESC, 53},      {KEY_TAB, 48},       {KEY_KPASTERISK, 67}, {KEY_KPPLUS, 69},
      {KEY_KPMINUS, 78},  {KEY_NUMLOCK, 71},   {KEY_KPENTER, 76},    {KEY_KP0, 82},
      {KEY_KP9, 92},      {KEY_KPDOT, 65},     {KEY_KPSLASH, 75},    {KEY_F1, 122},
      {KEY_F12, 111},     {KEY_SYSRQ, 105},    {KEY_F13, 105},       {KEY_F20, 90},
      {KEY_INSERT, 114},  {KEY_DELETE, 117},   {KEY_HOME, 115},      {KEY_END, 119},
      {KEY_PAGEUP, 116},  {KEY_PAGEDOWN, 121}, {KEY_LEFT, 123},      {KEY_RIGHT, 124},
      {KEY_DOWN, 125},    {KEY_UP, 126},       {KEY_LEFTMETA, 55},   {KEY_RIGHTMETA, 54},
      {KEY_LEFTALT, 58},  {KEY_RIGHTALT, 61},  {KEY_LEFTSHIFT, 56},  {KEY_RIGHTSHIFT, 60},
      {KEY_LEFTCTRL, 59}, {KEY_RIGHTCTRL, 62}, {KEY_CAPSLOCK, 57},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(macKeyCode(r.evdev), std::optional<std::uint16_t>(r.mac)) << r.evdev;
    // Runs each row through the X entry point too: KEY_A is 30, so its X code is 38.
    EXPECT_EQ(macKeyCodeForX(r.evdev + 8), std::optional<std::uint16_t>(r.mac)) << r.evdev;
  }
}

TEST(KeyCodesTest, AKeyWithoutACodeHasNoneRatherThanTheAKeysZero) {
  // Covers the ways to miss: 0 lies below the first entry, 84 falls in a gap, KEY_POWER is a real
  // key without a row, and the last codes lie past the end of the table.
  for (std::uint32_t evdev : {0u, 84u, 240u, static_cast<std::uint32_t>(KEY_POWER), 0xFFFFu})
    EXPECT_EQ(macKeyCode(evdev), std::nullopt) << evdev;
  // X codes below 8 have no evdev code. Subtracting 8 from 7 would wrap round to 0xFFFFFFFF.
  EXPECT_EQ(macKeyCodeForX(0), std::nullopt);
  EXPECT_EQ(macKeyCodeForX(7), std::nullopt);
  EXPECT_EQ(macKeyCodeForX(KEY_A + 8), std::optional<std::uint16_t>(0));
}

}  // namespace
}  // namespace platform::input
