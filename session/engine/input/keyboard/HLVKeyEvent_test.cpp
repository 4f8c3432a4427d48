// Key messages: the keysym tables and the bytes each host gets.
#include "session/engine/input/keyboard/HLVKeyEvent.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>
#include <algorithm>

#include "session/engine/protocol/ProtocolTestSupport.h"

namespace session {
namespace {

using testing::Bytes;
using testing::RecordingSocketReader;

// Guards the properties the binary search in keysymForCharacter depends on, then the table's
// content by counts, bounds and samples.
TEST(HLVKeysymTableTest, HoldsTheLegacySetsSortedUniqueAndCountedPerRange) {
  // The strict comparison covers both demands: equal neighbours would be a duplicate and a smaller
  // one a break in the order, and either could make the search miss an entry.
  for (std::size_t i = 1; i < std::size(kUcsKeysymTable); ++i)
    ASSERT_LT(kUcsKeysymTable[i - 1].ucs, kUcsKeysymTable[i].ucs) << "sorted and unique at " << i;
  // Each row names a span of keysyms, how many pairs must fall in it, and the lowest and highest
  // character among them. A dropped or altered pair thus shows up in the row of its own set.
  struct Range {
    std::uint16_t first, last;
    int pairs;
    std::uint16_t ucsLow, ucsHigh;
  } ranges[] = {
      {0x01A1, 0x01FF, 57, 0x0102, 0x02DD}, {0x02A1, 0x02FE, 22, 0x0108, 0x016D},
      {0x03A2, 0x03FE, 35, 0x0100, 0x0173}, {0x047E, 0x04DF, 64, 0x203E, 0x30FC},
      {0x05AC, 0x05F2, 48, 0x060C, 0x0652}, {0x06A1, 0x06FF, 93, 0x0401, 0x2116},
      {0x07A1, 0x07F9, 71, 0x0385, 0x2015}, {0x08A1, 0x08FE, 42, 0x0192, 0x250C},
      {0x09E0, 0x09F7, 20, 0x23BA, 0x25C6}, {0x0AA1, 0x0AFE, 77, 0x2002, 0x2720},
      {0x0BA3, 0x0BFC, 12, 0x003C, 0x2395}, {0x0CDF, 0x0CFA, 28, 0x05D0, 0x2017},
      {0x0DA1, 0x0DF9, 83, 0x0E01, 0x0E59}, {0x0EA1, 0x0EFF, 91, 0x11A8, 0x318E},
      {0x13A4, 0x13BE, 4, 0x0152, 0x20AC},
  };
  int total = 0;
  for (const Range& r : ranges) {
    int n = 0;
    // The bounds start at the opposite extremes so that the first matching pair replaces both. A
    // span with no match would keep them and fail the checks below.
    std::uint16_t low = 0xFFFF, high = 0;
    for (const auto& p : kUcsKeysymTable) {
      if (p.keysym >= r.first && p.keysym <= r.last) {
        ++n;
        low = std::min(low, p.ucs);
        high = std::max(high, p.ucs);
      }
    }
    EXPECT_EQ(n, r.pairs) << std::hex << r.first;
    EXPECT_EQ(low, r.ucsLow) << std::hex << r.first;
    EXPECT_EQ(high, r.ucsHigh) << std::hex << r.first;
    total += n;
  }
  // The spans do not overlap, so no pair is counted twice. A sum equal to the table's size then
  // proves that no pair lies outside them.
  EXPECT_EQ(total, 747);
  const std::pair<std::uint16_t, std::uint16_t> named[] = {
      {0x0BA3, 0x003C}, {0x07C1, 0x0391}, {0x06C1, 0x0430}, {0x0CE0, 0x05D0},
      {0x0DA1, 0x0E01}, {0x0AAE, 0x2026}, {0x13A4, 0x20AC}, {0x0EA1, 0x3131}};
  for (const auto& [keysym, ucs] : named) {
    // Searches linearly by character, so this lookup does not itself depend on the order of the
    // table.
    const auto* it = std::find_if(std::begin(kUcsKeysymTable), std::end(kUcsKeysymTable),
                                  [ucs = ucs](const HLVKeysymPair& p) { return p.ucs == ucs; });
    ASSERT_NE(it, std::end(kUcsKeysymTable)) << std::hex << ucs;
    EXPECT_EQ(it->keysym, keysym) << std::hex << ucs;
    // Characters up to 0xFF return from keysymForCharacter before the table is consulted. The pair
    // for 0x003C can therefore be checked in the table but not through the function, which gives
    // 0x3C.
    if (ucs > 0xFF) {
      EXPECT_EQ(keysymForCharacter(ucs, true), keysym) << std::hex << ucs;
    }
  }
  // Pins both ends of the table; with 747 entries the last index is 746.
  EXPECT_EQ(kUcsKeysymTable[0].keysym, 0x0BA3);
  EXPECT_EQ(kUcsKeysymTable[746].keysym, 0x0EF7);
  EXPECT_EQ(kUcsKeysymTable[746].ucs, 0x318E);
}

TEST(HLVKeysymTableTest, EachPairAgreesWithXkbcommonSaveTheEuroSign) {
  for (const auto& p : kUcsKeysymTable) {
    if (p.keysym == 0x13A4)
      continue;  // the table's own: xkbcommon leaves that keysym out
    // An independent source for the pairs: the library must turn each keysym back into the
    // character the table lists beside it.
    EXPECT_EQ(xkb_keysym_to_utf32(p.keysym), p.ucs) << std::hex << p.keysym;
  }
}

TEST(HLVKeysymTableTest, CharactersBecomeKeysyms) {
  // The rows cover each branch: control characters, the function-key page with its edges, table
  // hits and characters passed through. 0x03B1 appears twice because only a Windows host gets the
  // legacy keysym 0x07E1. 0xF710 and 0xF72A sit just beside mapped units and must come back
  // unchanged, as must 0x4E00, which has no table entry.
  struct Row {
    std::uint16_t key;
    bool windows;
    std::uint32_t keysym;
  } rows[] = {
      {'a', false, 0x61},      {9, false, 0xFF09},      {13, false, 0xFF0D},
      {25, false, 0xFF09},     {27, false, 0xFF1B},     {127, false, 0xFF08},
      {0xE9, true, 0xE9},      {0x03B1, true, 0x07E1},  {0x03B1, false, 0x03B1},
      {0x4E00, true, 0x4E00},  {0xF700, false, 0xFF52}, {0xF700, true, 0xFF52},
      {0xF701, false, 0xFF54}, {0xF702, false, 0xFF51}, {0xF703, false, 0xFF53},
      {0xF704, false, 0xFFBE}, {0xF70F, false, 0xFFC9}, {0xF710, true, 0xF710},
      {0xF727, false, 0xFF63}, {0xF728, false, 0xFFFF}, {0xF729, false, 0xFF50},
      {0xF72A, false, 0xF72A}, {0xF72B, false, 0xFF57}, {0xF72C, false, 0xFF55},
      {0xF72D, false, 0xFF56}, {0x20AC, true, 0x13A4},  {0xFF0D, true, 0xFF0D},
  };
  for (const Row& r : rows)
    EXPECT_EQ(keysymForCharacter(r.key, r.windows), r.keysym) << std::hex << r.key;
}

// Builds an event on a recording reader and returns what it wrote, type byte included. It calls
// sendEvent() directly, so the send queue takes no part in these tests.
Bytes sent(
    const std::function<std::unique_ptr<HLVIOEvent>(std::shared_ptr<HLVSocketReader>)>& make) {
  auto reader = std::make_shared<RecordingSocketReader>();
  // The event is a temporary and is gone after this statement; the bytes survive in the reader,
  // which is held here as well.
  make(reader)->sendEvent();
  return reader->bytes();
}

TEST(HLVKeyEventTest, BytesFollowTheHostsKindVersionAndLayout) {
  // The Mac versions straddle both limits in message(): 7621 gets no key code, 7622 gets the key
  // code with a 4 in byte 0, and 7625 gets a 5 if the layout is English. The terms are given
  // explicitly so that the result does not depend on the machine running the test.
  const HLVKeyHostTerms mac25us{"2", 7625, true}, mac25de{"2", 7625, false},
      mac22us{"2", 7622, true}, mac21{"2", 7621, true}, windows{"1", 8000, true},
      linuxHost{"6", 8000, true};
  // In wire the first byte is the type, so byte 0 of the message is the second one listed. The row
  // with mask 65509 (0x0000FFE5) expects 00 00 in the mask's place because only the upper 16 bits
  // are sent.
  struct Row {
    const char* name;
    std::uint16_t key;
    std::uint8_t state;
    std::uint16_t keycode;
    HLVKeyHostTerms terms;
    std::uint32_t maskKey;
    Bytes wire;
  } rows[] = {
      {"A on a newer Mac with a US layout",
       'a',
       1,
       0,
       mac25us,
       0,
       {0x04, 0x05, 0x01, 0x9A, 0x02, 0, 0, 0, 0x61}},
      {"the same with a non-English layout",
       'a',
       1,
       0,
       mac25de,
       0,
       {0x04, 0x04, 0x01, 0x9A, 0x02, 0, 0, 0, 0x61}},
      {"Mac 7.6.22 sends the key code with byte 0 of 4",
       's',
       0,
       1,
       mac22us,
       0,
       {0x04, 0x04, 0x00, 0x01, 0x00, 0, 0, 0, 0x73}},
      {"Mac 7.6.21 sends no key code",
       's',
       1,
       1,
       mac21,
       0,
       {0x04, 0x04, 0x01, 0x00, 0x00, 0, 0, 0, 0x73}},
      {"older hosts get the mask's upper half",
       'a',
       1,
       0,
       mac21,
       65509,
       {0x04, 0x04, 0x01, 0x00, 0x00, 0, 0, 0, 0x61}},
      {"alpha on Windows", 0x03B1, 1, 9, windows, 0, {0x04, 0x04, 0x01, 0, 0, 0, 0, 0x07, 0xE1}},
      {"alpha on Linux", 0x03B1, 1, 9, linuxHost, 0, {0x04, 0x04, 0x01, 0, 0, 0, 0, 0x03, 0xB1}},
      {"e acute on Windows", 0xE9, 1, 14, windows, 0, {0x04, 0x04, 0x01, 0, 0, 0, 0, 0, 0xE9}},
      {"up arrow on Windows",
       0xF700,
       0,
       126,
       windows,
       0,
       {0x04, 0x04, 0x00, 0, 0, 0, 0, 0xFF, 0x52}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(sent([&](auto reader) {
                auto e = std::make_unique<HLVKeyEvent>(r.key, r.state, r.keycode, reader, r.terms);
                // A row with mask 0 leaves the setter uncalled and so exercises the event's
                // default.
                if (r.maskKey)
                  e->setMaskKey(r.maskKey);
                return e;
              }),
              r.wire)
        << r.name;
  }
}

TEST(HLVKeyEventTest, ModifierRawAndSingleByteMessages) {
  // A Windows host gets zeros in bytes 2 and 3 although key code 57 was supplied.
  EXPECT_EQ(sent([](auto reader) {
              return std::make_unique<HLVModifierKeyEvent>(0xFFE5, 1, reader, 57,
                                                           HLVKeyHostTerms{"1", 8000, true});
            }),
            (Bytes{0x04, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xE5}));
  // At 7622 the key code is present: 55 is 0x37, low byte first. Byte 0 is 4, as a modifier
  // message has no 5 form.
  EXPECT_EQ(sent([](auto reader) {
              return std::make_unique<HLVModifierKeyEvent>(0xFFE9, 0, reader, 55,
                                                           HLVKeyHostTerms{"2", 7622, false});
            }),
            (Bytes{0x04, 0x04, 0x00, 0x37, 0x00, 0x00, 0x00, 0xFF, 0xE9}));
  // The raw form carries the key code without asking what the host is: 67 is 0x43.
  EXPECT_EQ(sent([](auto reader) { return std::make_unique<HLVRawKeyEvent>(0xFFAA, 67, reader); }),
            (Bytes{0x04, 0x04, 0x01, 0x43, 0x00, 0x00, 0x00, 0xFF, 0xAA}));
  // The expected output is one byte long, which shows that no type byte is added.
  EXPECT_EQ(sent([](auto reader) { return std::make_unique<HLVKeyByteEvent>(0x51, reader); }),
            (Bytes{0x51}));
}

}  // namespace
}  // namespace session
