/*
 * Turns Linux evdev key codes into virtual key codes by binary search in a constant table. The
 * search relies on the table's order, which is checked when the file is compiled. A code that
 * isn't listed gives no value rather than 0, because 0 is the result for the A key. Some keys
 * share a result (SYSRQ and F13 both give 105), so the table can't be read backwards.
 */
#include "platform/input/KeyCodes.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <utility>

namespace platform::input {

namespace {

// Sorted by evdev code.
constexpr std::pair<std::uint16_t, std::uint16_t> kTable[] = {
    {KEY_ESC, 53},        {KEY_1, 18},
    {KEY_2, 19},          {KEY_3, 20},
    {KEY_4, 21},          {KEY_5, 23},
    {KEY_6, 22},          {KEY_7, 26},
    {KEY_8, 28},          {KEY_9, 25},
    {KEY_0, 29},          {KEY_MINUS, 27},
    {KEY_EQUAL, 24},      {KEY_BACKSPACE, 51},
    {KEY_TAB, 48},        {KEY_Q, 12},
    {KEY_W, 13},          {KEY_E, 14},
    {KEY_R, 15},          {KEY_T, 17},
    {KEY_Y, 16},          {KEY_U, 32},
    {KEY_I, 34},          {KEY_O, 31},
    {KEY_P, 35},          {KEY_LEFTBRACE, 33},
    {KEY_RIGHTBRACE, 30}, {KEY_ENTER, 36},
    {KEY_LEFTCTRL, 59},   {KEY_A, 0},
    {KEY_S, 1},           {KEY_D, 2},
    {KEY_F, 3},           {KEY_G, 5},
    {KEY_H, 4},           {KEY_J, 38},
    {KEY_K, 40},          {KEY_L, 37},
    {KEY_SEMICOLON, 41},  {KEY_APOSTROPHE, 39},
    {KEY_GRAVE, 50},      {KEY_LEFTSHIFT, 56},
    {KEY_BACKSLASH, 42},  {KEY_Z, 6},
    {KEY_X, 7},           {KEY_C, 8},
    {KEY_V, 9},           {KEY_B, 11},
    {KEY_N, 45},          {KEY_M, 46},
    {KEY_COMMA, 43},      {KEY_DOT, 47},
    {KEY_SLASH, 44},      {KEY_RIGHTSHIFT, 60},
    {KEY_KPASTERISK, 67}, {KEY_LEFTALT, 58},
    {KEY_SPACE, 49},      {KEY_CAPSLOCK, 57},
    {KEY_F1, 122},        {KEY_F2, 120},
    {KEY_F3, 99},         {KEY_F4, 118},
    {KEY_F5, 96},         {KEY_F6, 97},
    {KEY_F7, 98},         {KEY_F8, 100},
    {KEY_F9, 101},        {KEY_F10, 109},
    {KEY_NUMLOCK, 71},    {KEY_SCROLLLOCK, 107},  // Num Lock is the keypad's Clear; Scroll Lock F14
    {KEY_KP7, 89},        {KEY_KP8, 91},
    {KEY_KP9, 92},        {KEY_KPMINUS, 78},
    {KEY_KP4, 86},        {KEY_KP5, 87},
    {KEY_KP6, 88},        {KEY_KPPLUS, 69},
    {KEY_KP1, 83},        {KEY_KP2, 84},
    {KEY_KP3, 85},        {KEY_KP0, 82},
    {KEY_KPDOT, 65},      {KEY_102ND, 10},
    {KEY_F11, 103},       {KEY_F12, 111},
    {KEY_KPENTER, 76},    {KEY_RIGHTCTRL, 62},
    {KEY_KPSLASH, 75},    {KEY_SYSRQ, 105},  // Print is F13
    {KEY_RIGHTALT, 61},                      // AltGr is the right Option key
    {KEY_HOME, 115},      {KEY_UP, 126},
    {KEY_PAGEUP, 116},    {KEY_LEFT, 123},
    {KEY_RIGHT, 124},     {KEY_END, 119},
    {KEY_DOWN, 125},      {KEY_PAGEDOWN, 121},
    {KEY_INSERT, 114},  // Insert is the Help key
    {KEY_DELETE, 117},    {KEY_MUTE, 74},
    {KEY_VOLUMEDOWN, 73}, {KEY_VOLUMEUP, 72},
    {KEY_KPEQUAL, 81},    {KEY_PAUSE, 113},     // F15
    {KEY_LEFTMETA, 55},   {KEY_RIGHTMETA, 54},  // Super is Command
    {KEY_COMPOSE, 110},                         // the menu key
    {KEY_F13, 105},       {KEY_F14, 107},
    {KEY_F15, 113},       {KEY_F16, 106},
    {KEY_F17, 64},        {KEY_F18, 79},
    {KEY_F19, 80},        {KEY_F20, 90},
};

// The comparison is >=, so a repeated code is rejected as well as one out of order.
constexpr bool sorted() {
  for (std::size_t i = 1; i < std::size(kTable); ++i) {
    if (kTable[i - 1].first >= kTable[i].first)
      return false;
  }
  return true;
}
// A new row in the wrong place stops the build here; otherwise the binary search could silently
// miss keys.
static_assert(sorted(), "the key table must be sorted by evdev code, each code once");

}  // namespace

std::optional<std::uint16_t> macKeyCode(std::uint32_t evdevCode) {
  const auto* end = std::end(kTable);
  // Finds the first entry whose code isn't below the wanted one. The comparison is made in 32
  // bits, so a large code such as 0x1001E isn't cut down to 0x1E, the code of KEY_A.
  const auto* it = std::lower_bound(std::begin(kTable), end, evdevCode,
                                    [](const auto& e, std::uint32_t c) { return e.first < c; });
  // For a code in a gap the search stops at the next entry: 84 lands on KEY_102ND, which is 86,
  // and is turned down. A code above the last entry gives end, which must be tested before it is
  // read.
  if (it == end || it->first != evdevCode)
    return std::nullopt;
  return it->second;
}

}  // namespace platform::input
