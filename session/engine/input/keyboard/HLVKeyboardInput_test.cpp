// The screen view's keyboard, driven with X-like key events (key code and modifier state)
// over keymaps compiled by name: host kind x version x layout x keys -> messages, decoded
// as the fake host decodes them.
#include "session/engine/input/keyboard/HLVKeyboardInput.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <QApplication>
#include <QKeyEvent>

#include <cstdio>
#include <vector>

#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/input/keyboard/HLVKeyboardLayoutSource.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/protocol/ProtocolTestSupport.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "tests/peers/fakehost/InputLog.h"
#include "tests/support/TestSupport.h"

namespace session {
namespace {

using platform::input::KeyboardLayout;
using testing::RecordingSocketReader;

// Host identity as useHost() applies it: os and version go to the app state as strings, major goes
// to the connection's protocol version. The two are set apart because Super depends on major,
// while the Mac message form depends on version.
struct Host {
  const char* os;
  const char* version;
  int major;
};
// The three Macs share major 8 and differ only in version, so they separate the message forms: for
// the A key 7.6.25 gets "5:+61@666", 7.6.22 gets "+61@666", and 7.6.21 gets keysyms without a key
// code.
const Host kMac25{"2", "7.6.25", 8}, kMac22{"2", "7.6.22", 8}, kMac21{"2", "7.6.21", 8},
    kWindows8{"1", "8.0.1", 8}, kWindows7{"1", "7.6.20", 7}, kLinux{"6", "1.0.0", 8};

// One step: a key going down (true) or up (false).
struct Step {
  // A Linux input code, not an X key code; type() adds 8 to get the X one.
  std::uint32_t evdev;
  bool down;
};
std::vector<Step> tap(std::uint32_t k) {
  return {{k, true}, {k, false}};
}
// Nesting closes in reverse order: with(Ctrl, with(Alt, tap(Delete))) gives Ctrl down, Alt down,
// Delete down, Delete up, Alt up, Ctrl up.
std::vector<Step> with(std::uint32_t modifier, std::vector<Step> inner) {
  std::vector<Step> out{{modifier, true}};
  out.insert(out.end(), inner.begin(), inner.end());
  out.push_back({modifier, false});
  return out;
}
std::vector<Step> seq(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The X modifier bit a key holds down, and whether it locks instead.
std::uint32_t xBitOf(std::uint32_t evdev) {
  // The values are X's core modifier masks: Shift 1, Control 4, Mod1 8, Mod4 64, Mod5 128. Left
  // and right Shift, Control or Super share one bit, so releasing either clears it. Caps Lock
  // falls to the default, because type() toggles its bit 2 instead of holding it.
  switch (evdev) {
    case KEY_LEFTSHIFT:
    case KEY_RIGHTSHIFT:
      return 1;
    case KEY_LEFTCTRL:
    case KEY_RIGHTCTRL:
      return 4;
    case KEY_LEFTALT:
      return 8;
    // Right Alt is the AltGr key on many layouts and so has its own bit, apart from left Alt's 8.
    case KEY_RIGHTALT:
      return 128;
    case KEY_LEFTMETA:
    case KEY_RIGHTMETA:
      return 64;
    default:
      return 0;
  }
}

// Runs the real handler from Qt event to wire bytes: type() sends events to the view, the message
// queue writes to reader_, and received() decodes what was recorded.
class KeyboardInputTest : public ::testing::Test {
 protected:
  // The table tests call this again for each row, with no TearDown between. A new reader starts an
  // empty recording and a new view starts with no held keys. xState_ is not reset here, so a row
  // must release its modifiers and tap Caps Lock an even number of times.
  void SetUp() override {
    HLVMessageQueue::resetForTests();
    HLVConnectedHost::resetForTests();
    HLVViewerAppInitializer::resetForTests();
    reader_ = std::make_shared<RecordingSocketReader>();
    HLVConnectedHost::sharedHLVConnectedHost().setSocketReader(reader_);
    window_ = std::make_unique<QWidget>();
    window_->setObjectName("MainViewerWindow");
    // Owned by window_ as its child; the pointer is invalid once window_ is reset or replaced.
    view_ = new QWidget(window_.get());
    attachKeyboardInput(view_);
    attachKeyboardInput(view_);  // a second call adds nothing
  }
  void TearDown() override {
    // Drained first, so that no queued operation is still writing while the window and the
    // connected host are taken down.
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    // The switcher is static and outlives the test, while the lambda a test installs captures that
    // test's locals by reference.
    HLVKeyboardInput::setMonitorSwitcher(nullptr);
    window_.reset();
    setKeyboardLayoutForTests(nullptr);
    HLVConnectedHost::resetForTests();
  }

  void useHost(const Host& host) {
    auto& state = HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
    state.setOsOfHost(host.os);
    state.setVersionOfHost(host.version);
    HLVConnectedHost::sharedHLVConnectedHost().setHostProtocol(host.major, 25);
  }
  // The assertion leaves only this helper: with an unknown layout name the test is marked failed,
  // but its caller carries on with the layout set before.
  void useLayout(const char* layout, const char* variant = "") {
    auto l = KeyboardLayout::fromNames(layout, variant);
    ASSERT_TRUE(l);
    setKeyboardLayoutForTests(std::move(l));
  }

  // Sends the steps as the X server reports them: each event carries the state before it.
  void type(const std::vector<Step>& steps, const QString& text = QString()) {
    for (const Step& s : steps) {
      // Key_A and NoModifier are the same for every event, so the handler can only tell keys apart
      // by the native scan code and native modifier state. For Shift+A the states are 0 for Shift
      // down, 1 for A down, 1 for A up and 1 for Shift up.
      QKeyEvent event(s.down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier,
                      s.evdev + 8, 0, xState_, text);
      QApplication::sendEvent(view_, &event);
      if (s.evdev == KEY_CAPSLOCK) {
        // The first tap carries state 0 on both events and leaves 2 behind, so a following A reads
        // as 0x41. The second tap carries 2 on both events and leaves 0.
        if (!s.down)
          xState_ ^= 2;  // X shows the lock from the key's release on
      } else if (const std::uint32_t bit = xBitOf(s.evdev)) {
        xState_ = s.down ? (xState_ | bit) : (xState_ & ~bit);
      }
    }
  }

  // What the host got, one short text per message: "+61" a press of keysym 0x61, "-61" its
  // release, "@code" when a key code travels, "5:" before a newer Mac's form, "#50" a byte.
  std::vector<std::string> received() {
    // Messages are written by queue operations, so the bytes are complete only after the wait.
    // Nothing is cleared afterwards: a second call returns everything since SetUp again, not just
    // the new messages.
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    std::vector<std::string> out;
    for (const auto& m : halvane::test::ViewerMessageDecoder::decodeAll(reader_->bytes())) {
      // The longest key text is 23 characters: "5:", a sign, 8 hex digits, "@" and an int of up to
      // 11 characters.
      char buf[64];
      if (m["type"] == "key") {
        // A code of 0 prints nothing, so these texts cannot tell a key code of zero from none.
        const int code = m["code"];
        std::snprintf(buf, sizeof buf, "%s%s%x%s", m["form"] == 5 ? "5:" : "",
                      m["pressed"] == 1 ? "+" : "-", m["keysym"].get<unsigned>(),
                      code ? ("@" + std::to_string(code)).c_str() : "");
      } else {
        std::snprintf(buf, sizeof buf, "#%x", m["byte"].get<unsigned>());
      }
      out.emplace_back(buf);
    }
    return out;
  }

  // Members are built before SetUp and destroyed after TearDown, so the root and the bundle path
  // hold for the whole test.
  halvane::test::ScopedRoot root_;
  halvane::test::ScopedEnv bundle_{"HALVANE_BUNDLE_PATH",
                                   "/Library/Application Support/HLVViewForMac/HalvaneView.app"};
  std::shared_ptr<RecordingSocketReader> reader_;
  std::unique_ptr<QWidget> window_;
  QWidget* view_ = nullptr;
  // The X modifier state the next event will carry; it persists between calls to type().
  std::uint32_t xState_ = 0;
};

struct Row {
  const char* name;
  Host host;
  const char* layout;
  const char* variant;
  bool sendKeyCombination;
  std::vector<Step> steps;
  std::vector<std::string> want;
};

TEST_F(KeyboardInputTest, HostKindVersionAndLayoutDecideTheMessages) {
  // Press and release need not match. A keypad operator on Windows goes down as a raw keysym with
  // a code (+ffaa@67) and comes up as its character (-2a). Ctrl+Alt+Delete and Super+L replace the
  // press with a single byte (#50, #51) but still send the key's release. A dead key travels as
  // keysym 0, and the next key carries the composed character both ways (+ea, -ea).
  const std::vector<Row> rows = {
      {"letters on a newer Mac with a US layout",
       kMac25,
       "us",
       "",
       false,
       seq({tap(KEY_A), tap(KEY_B)}),
       {"5:+61@666", "5:-61@666", "5:+62@11", "5:-62@11"}},
      {"letters on a newer Mac with a German layout",
       kMac25,
       "de",
       "",
       false,
       tap(KEY_Y),
       {"+7a@16", "-7a@16"}},
      {"Mac 7.6.22 sends key codes in the plain form",
       kMac22,
       "us",
       "",
       false,
       tap(KEY_A),
       {"+61@666", "-61@666"}},
      {"Shift on Windows",
       kWindows8,
       "us",
       "",
       false,
       with(KEY_LEFTSHIFT, tap(KEY_A)),
       {"+ffe1", "+41", "-41", "-ffe1"}},
      {"Caps Lock on Windows",
       kWindows8,
       "us",
       "",
       false,
       seq({tap(KEY_CAPSLOCK), tap(KEY_A), tap(KEY_CAPSLOCK)}),
       {"+ffe5", "+41", "-41", "-ffe5"}},
      {"fr dead circumflex then e",
       kWindows8,
       "fr",
       "",
       false,
       seq({tap(KEY_LEFTBRACE), tap(KEY_E)}),
       {"+0", "-0", "+ea", "-ea"}},
      {"de dead acute then e on a Mac",
       kMac25,
       "de",
       "",
       false,
       seq({tap(KEY_EQUAL), tap(KEY_E)}),
       {"+0@24", "-0@24", "+e9@14", "-e9@14"}},
      {"keypad operators on Windows travel raw, in typing order",
       kWindows8,
       "us",
       "",
       false,
       seq({tap(KEY_2), tap(KEY_KPASTERISK), tap(KEY_3), tap(KEY_KPPLUS), tap(KEY_KPMINUS)}),
       {"+32", "-32", "+ffaa@67", "-2a", "+33", "-33", "+ffab@69", "-2b", "+ffad@78", "-2d"}},
      {"keypad operators on a Mac are characters",
       kMac25,
       "us",
       "",
       false,
       tap(KEY_KPASTERISK),
       {"5:+2a@67", "5:-2a@67"}},
      {"arrows, F1, Home and Delete",
       kWindows8,
       "us",
       "",
       false,
       seq({tap(KEY_UP), tap(KEY_LEFT), tap(KEY_F1), tap(KEY_HOME), tap(KEY_DELETE)}),
       {"+ff52", "-ff52", "+ff51", "-ff51", "+ffbe", "-ffbe", "+ff50", "-ff50", "+ffff", "-ffff"}},
      {"Super on a version 7 host without key combinations",
       kWindows7,
       "us",
       "",
       false,
       with(KEY_LEFTMETA, tap(KEY_C)),
       {"+63", "-63"}},
      {"Super on a version 7 host with key combinations",
       kWindows7,
       "us",
       "",
       true,
       with(KEY_LEFTMETA, tap(KEY_C)),
       {"+ffeb", "+63", "-63", "-ffeb"}},
      {"Super on a version 8 host",
       kWindows8,
       "de",
       "",
       false,
       with(KEY_LEFTMETA, tap(KEY_Y)),
       {"+ffe9", "+79", "-7a", "-ffe9"}},
      {"Ctrl+Alt+Delete on Windows",
       kWindows8,
       "us",
       "",
       false,
       with(KEY_LEFTCTRL, with(KEY_LEFTALT, tap(KEY_DELETE))),
       {"+ffe3", "+ffe7", "#50", "-ffff", "-ffe7", "-ffe3"}},
      {"Super+L on Windows",
       kWindows8,
       "us",
       "",
       false,
       with(KEY_LEFTMETA, tap(KEY_L)),
       {"+ffe9", "#51", "-6c", "-ffe9"}},
      {"an older Mac host",
       kMac21,
       "us",
       "",
       false,
       with(KEY_LEFTSHIFT, tap(KEY_A)),
       {"+ffe1", "+41", "-41", "-ffe1"}},
      {"a Linux host takes the older path",
       kLinux,
       "us",
       "",
       false,
       tap(KEY_KPPLUS),
       {"+ffab@69", "-2b"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    useHost(r.host);
    useLayout(r.layout, r.variant);
    // Set in every row, true or false, so no row inherits the value of the one before.
    HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setSendKeyCombination(
        r.sendKeyCombination);
    // No text is passed, so the characters expected must come from the layout.
    type(r.steps);
    EXPECT_EQ(received(), r.want);
  }
}

TEST_F(KeyboardInputTest, ControlOptionRightSwitchesMonitorAndStillSendsTheArrow) {
  useHost(kMac25);
  useLayout("us");
  std::vector<int> switches;
  HLVKeyboardInput::setMonitorSwitcher([&](int t) { switches.push_back(t); });
  type(with(KEY_LEFTCTRL, with(KEY_LEFTALT, tap(KEY_RIGHT))));
  // Both modifier bits are clear again by now, so this arrow's state is 0; the earlier one carried
  // 4 + 8 = 12.
  type(tap(KEY_RIGHT));  // without the modifiers: an arrow only
  // A single entry also shows that the arrow's release does not switch a second time.
  EXPECT_EQ(switches, std::vector<int>{2});
  EXPECT_EQ(received(),
            (std::vector<std::string>{"+ffe3@59", "+ffe7@58", "5:+ff53@124", "5:-ff53@124",
                                      "-ffe7@58", "-ffe3@59", "5:+ff53@124", "5:-ff53@124"}));
}

TEST_F(KeyboardInputTest, LosingTheWindowReleasesEveryKeyAndModifierStillDown) {
  useHost(kWindows8);
  useLayout("us", "intl");
  QEvent activate(QEvent::WindowActivate);
  // Activation is sent to the window while keys go to the view; the handler has to follow both.
  QApplication::sendEvent(window_.get(), &activate);
  // Shift+A held, then Control; a dead acute and E (which makes é) held as well.
  type({{KEY_LEFTSHIFT, true}, {KEY_A, true}, {KEY_LEFTCTRL, true}});
  // The state carries on from the previous call. Control and Shift go up before the apostrophe
  // because with Shift the intl layout gives a different dead key. A stays down throughout.
  type({{KEY_LEFTCTRL, false},
        {KEY_LEFTSHIFT, false},
        {KEY_APOSTROPHE, true},
        {KEY_APOSTROPHE, false},
        {KEY_E, true},
        {KEY_LEFTCTRL, true}});
  QEvent deactivate(QEvent::WindowDeactivate);
  QApplication::sendEvent(window_.get(), &deactivate);
  // Held keys are released in the order they went down, each by the character its press sent: A is
  // still -41 although Shift is already up, and E is -e9, not -65. Control follows the keys.
  EXPECT_EQ(received(), (std::vector<std::string>{
                            "+ffe1", "+41", "+ffe3", "-ffe3", "-ffe1", "+0", "-0", "+e9", "+ffe3",
                            // The window is gone: what is still down goes up, keys first.
                            "-41", "-e9", "-ffe3"}));
  // Coming back, nothing is pressed again that is not held.
  QApplication::sendEvent(window_.get(), &activate);
  // The same 12 messages as above, since received() returns the whole recording; a 13th would mean
  // that activation had sent something.
  EXPECT_EQ(received().size(), 12u);
}

TEST_F(KeyboardInputTest, KeysOfAnotherWindowStayLocal) {
  useHost(kWindows8);
  useLayout("us");
  QWidget chat;
  chat.setObjectName("chatWindow");
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, KEY_A + 8, 0, 0, "a");
  QApplication::sendEvent(&chat, &press);
  // Qt offers a key as ShortcutOverride before it looks for shortcuts; accepting it makes the key
  // arrive as an ordinary press. Only the offer is sent here, so the host must get nothing.
  QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier,
                     KEY_RIGHT + 8, 0, 0);
  QApplication::sendEvent(view_, &shortcut);
  EXPECT_TRUE(shortcut.isAccepted()) << "the session's keys are not the program's shortcuts";
  EXPECT_TRUE(received().empty());
}

// Without a keymap of the display's own (the tests run offscreen, as a Wayland session
// would) the keys are read with xkbcommon's default keymap.
TEST_F(KeyboardInputTest, WithoutAnXKeyboardTheDefaultKeymapReadsTheKeys) {
  struct Case {
    const char* name;
    Host host;
    const char* layout;  // XKB_DEFAULT_LAYOUT
    const char* variant;
    std::vector<Step> steps;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a letter after Alt",
       kWindows8,
       "",
       "",
       with(KEY_LEFTALT, tap(KEY_A)),
       {"+ffe7", "-ffe7", "+ffe7", "-ffe7", "+61", "-61", "-ffe7"}},
      {"Control+C on a Mac",
       kMac25,
       "",
       "",
       with(KEY_LEFTCTRL, tap(KEY_C)),
       {"+ffe3@59", "5:+63@8", "5:-63@8", "-ffe3@59"}},
      {"a dead acute, then E",
       kWindows8,
       "us",
       "intl",
       seq({tap(KEY_APOSTROPHE), tap(KEY_E)}),
       {"+0", "-0", "+e9", "-e9"}},
      {"the default layout is the one named", kWindows8, "de", "", tap(KEY_Y), {"+7a", "-7a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    halvane::test::ScopedEnv layout("XKB_DEFAULT_LAYOUT", c.layout);
    halvane::test::ScopedEnv variant("XKB_DEFAULT_VARIANT", c.variant);
    // Forgets any layout already chosen, so the next lookup builds a keymap while the two
    // variables above are set. xkbcommon reads them when the keymap is made, so resetting before
    // setting them could keep the wrong layout.
    setKeyboardLayoutForTests(nullptr);
    useHost(c.host);
    type(c.steps, "\x03");  // the text a display gives Control+C: never sent as it is
    EXPECT_EQ(received(), c.want);
  }
}

}  // namespace
}  // namespace session
