/*
 * Turns key presses into UTF-16 text with xkbcommon, and names the current layout. The keymap
 * comes either from the X server or from layout names; with a server, sync() runs before text or a
 * layout name is produced and rebuilds the keymap when the server's settings have changed. Each
 * lookup builds a fresh state from the modifier and group bits of the key press, so none carry
 * over between keys. Only dead-key sequences last longer, in the DeadKeyState that the caller
 * passes to translate().
 */
#include "platform/input/KeyboardLayout.h"

#include <xcb/xcb.h>
// xcb's XKB header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace platform::input {

namespace {

// A deleter with the release function as a template argument, so it stores nothing and the smart
// pointers stay as small as raw ones.
template <class T, void (*F)(T*)>
struct Unref {
  void operator()(T* p) const { F(p); }
};
using ContextPtr = std::unique_ptr<xkb_context, Unref<xkb_context, xkb_context_unref>>;
using KeymapPtr = std::unique_ptr<xkb_keymap, Unref<xkb_keymap, xkb_keymap_unref>>;
using StatePtr = std::unique_ptr<xkb_state, Unref<xkb_state, xkb_state_unref>>;
using ComposeTablePtr =
    std::unique_ptr<xkb_compose_table, Unref<xkb_compose_table, xkb_compose_table_unref>>;

// Code point 0 stands for no text and gives an empty string. Above 0xFFFF a surrogate pair is
// built: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and lower ten bits 0x200
// give DE00.
std::u16string utf16Of(std::uint32_t cp) {
  if (cp == 0)
    return {};
  if (cp < 0x10000)
    return std::u16string(1, static_cast<char16_t>(cp));
  cp -= 0x10000;
  return {static_cast<char16_t>(0xD800 + (cp >> 10)), static_cast<char16_t>(0xDC00 + (cp & 0x3FF))};
}

std::u16string utf16OfUtf8(const char* s) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    std::uint32_t cp = *p;
    // The lead byte tells how many bytes follow. For C3 A9 that is one: C3 keeps its low five
    // bits, 3, and 3 shifted left by 6 plus 0x29 is 0xE9, é.
    int extra = cp < 0x80 ? 0 : cp < 0xE0 ? 1 : cp < 0xF0 ? 2 : 3;
    cp &= extra == 0 ? 0x7F : extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
    ++p;
    // Stops early at a byte that isn't a continuation byte. The closing NUL is such a byte, so a
    // cut-off sequence never reads past the end.
    for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i, ++p)
      cp = (cp << 6) | (*p & 0x3F);
    out += utf16Of(cp);
  }
  return out;
}

// Keys that only change state and type nothing. Num Lock is listed here, but both callers ask
// specialText() first, which already gives it a character.
bool isModifierSym(xkb_keysym_t sym) {
  return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) ||
         (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Last_Group_Lock) ||
         sym == XKB_KEY_Mode_switch || sym == XKB_KEY_Num_Lock;
}

// Keys whose text is one of the platform's function-key characters or a control character
// the host tables expect; nullopt for keys that type ordinary text.
std::optional<std::u16string> specialText(xkb_keysym_t sym) {
  auto one = [](char16_t c) { return std::optional<std::u16string>(std::u16string(1, c)); };
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F35)
    return one(static_cast<char16_t>(0xF704 + (sym - XKB_KEY_F1)));
  switch (sym) {
    case XKB_KEY_Up:
    case XKB_KEY_KP_Up:
      return one(0xF700);
    case XKB_KEY_Down:
    case XKB_KEY_KP_Down:
      return one(0xF701);
    case XKB_KEY_Left:
    case XKB_KEY_KP_Left:
      return one(0xF702);
    case XKB_KEY_Right:
    case XKB_KEY_KP_Right:
      return one(0xF703);
    case XKB_KEY_Insert:
    case XKB_KEY_KP_Insert:
      return one(0xF727);
    case XKB_KEY_Delete:
    case XKB_KEY_KP_Delete:
      return one(0xF728);
    case XKB_KEY_Home:
    case XKB_KEY_KP_Home:
      return one(0xF729);
    case XKB_KEY_Begin:
    case XKB_KEY_KP_Begin:
      return one(0xF72A);
    case XKB_KEY_End:
    case XKB_KEY_KP_End:
      return one(0xF72B);
    case XKB_KEY_Prior:
    case XKB_KEY_KP_Prior:
      return one(0xF72C);
    case XKB_KEY_Next:
    case XKB_KEY_KP_Next:
      return one(0xF72D);
    case XKB_KEY_Print:
      return one(0xF72E);
    case XKB_KEY_Scroll_Lock:
      return one(0xF72F);
    case XKB_KEY_Pause:
      return one(0xF730);
    case XKB_KEY_Menu:
      return one(0xF735);
    case XKB_KEY_Num_Lock:
      return one(0xF739);  // the keypad's Clear key
    case XKB_KEY_Help:
      return one(0xF746);
    case XKB_KEY_BackSpace:
      return one(127);
    case XKB_KEY_KP_Enter:
      // Keypad Enter and Return differ, 3 against 13, so the two keys can be told apart by their
      // text.
      return one(3);
    case XKB_KEY_Return:
      return one(13);
    case XKB_KEY_Tab:
    case XKB_KEY_KP_Tab:
      return one(9);
    case XKB_KEY_ISO_Left_Tab:
      // Shift+Tab usually arrives as this separate keysym, and gets 25 where a plain Tab gets 9.
      return one(25);
    case XKB_KEY_Escape:
      return one(27);
    default:
      return std::nullopt;
  }
}

std::string localeName() {
  // The usual POSIX order: LC_ALL overrides LC_CTYPE, which overrides LANG. A variable that is set
  // but empty counts as unset.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v)
      return v;
  }
  return "C";
}

std::vector<std::string> splitComma(const std::string& s) {
  // Starts with one empty entry, so an empty string gives one empty name, and empty places are
  // kept: ",nodeadkeys" gives "" and "nodeadkeys". Layouts and variants are paired by position, so
  // dropping empty ones would shift the pairs.
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == ',')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

xkb_layout_index_t groupOf(std::uint32_t xState) {
  // Bits 13 and 14 of an X event's state hold the keyboard group, 0 to 3: 0x2000 is group 1.
  return (xState >> 13) & 3;
}

}  // namespace

// Holds the keymap and its source. With a connection the keymap follows the X server; without one
// it stays as compiled and sync() does nothing.
struct KeyboardLayout::Impl {
  ContextPtr context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
  KeymapPtr keymap;
  ComposeTablePtr compose;
  xcb_connection_t* connection = nullptr;  // nullptr: a compiled keymap
  std::int32_t device = -1;
  xcb_atom_t rulesAtom = XCB_ATOM_NONE;
  xcb_window_t root = 0;
  std::string rulesNames;  // the raw property the keymap was built for
  std::vector<std::string> layouts{""}, variants{""};

  Impl() {
    // Left without a context, the object is of no use; the factories check for this and return
    // nullptr.
    if (!context)
      return;
    const std::string locale = localeName();
    compose.reset(xkb_compose_table_new_from_locale(context.get(), locale.c_str(),
                                                    XKB_COMPOSE_COMPILE_NO_FLAGS));
    // Not every locale has a compose table, "C" for one, so the US English one is tried next. If
    // that fails too, compose stays null and translate() works without dead keys.
    if (!compose) {
      compose.reset(xkb_compose_table_new_from_locale(context.get(), "en_US.UTF-8",
                                                      XKB_COMPOSE_COMPILE_NO_FLAGS));
    }
  }

  // X: rebuilds the keymap when the server's layout names changed since it was built.
  void sync() {
    if (!connection)
      return;
    // The length is counted in 32-bit units, so up to 4096 bytes are read. Each call is a round
    // trip to the server.
    auto cookie = xcb_get_property(connection, 0, root, rulesAtom, XCB_ATOM_STRING, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    std::string names;
    if (reply) {
      names.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      // xcb allocates replies with malloc, so they are released with free.
      std::free(reply);
    }
    // The first call has no keymap yet and goes on to build one even if the property is empty or
    // couldn't be read.
    if (keymap && names == rulesNames)
      return;
    KeymapPtr fresh(xkb_x11_keymap_new_from_device(context.get(), connection, device,
                                                   XKB_KEYMAP_COMPILE_NO_FLAGS));
    // On failure the old keymap stays in use. rulesNames isn't updated either, so the next call
    // tries again.
    if (!fresh)
      return;
    keymap = std::move(fresh);
    rulesNames = names;
    // rules, model, layout, variant, options: NUL-separated.
    std::vector<std::string> fields(1);
    for (char c : names) {
      if (c == '\0')
        fields.emplace_back();
      else
        fields.back() += c;
    }
    // Makes sure that indices 2 and 3 exist when the property is short or empty. For layouts
    // "us,de" with variants ",nodeadkeys", group 1 becomes de with nodeadkeys.
    fields.resize(5);
    layouts = splitComma(fields[2]);
    variants = splitComma(fields[3]);
  }

  StatePtr stateFor(std::uint32_t xState, const xkb_keymap* map = nullptr) const {
    // xkb_state_new takes a non-const keymap, hence the cast.
    xkb_keymap* km = const_cast<xkb_keymap*>(map ? map : keymap.get());
    StatePtr state(xkb_state_new(km));
    // The low eight bits are the X modifiers, from Shift and Lock up to Mod5, passed as held down.
    // The group goes in as the locked layout.
    if (state)
      xkb_state_update_mask(state.get(), xState & 0xFF, 0, 0, 0, 0, groupOf(xState));
    return state;
  }

  std::u16string textOf(const KeyPress& key, std::uint32_t xState) {
    sync();
    if (!keymap)
      return {};
    StatePtr state = stateFor(xState);
    if (!state)
      return {};
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), key.keycode);
    // Asked before the general lookup, which would give other characters for some keys: BackSpace
    // would be 8 instead of 127.
    if (auto special = specialText(sym))
      return *special;
    if (isModifierSym(sym))
      return {};
    // xkbcommon applies Control here, so Ctrl+C gives the character 3 and not "c". A key without
    // text gives 0 and so an empty string.
    return utf16Of(xkb_state_key_get_utf32(state.get(), key.keycode));
  }
};

DeadKeyState::DeadKeyState() = default;
DeadKeyState::~DeadKeyState() {
  // xkbcommon accepts null here, which is the case when translate() never had to create a state.
  xkb_compose_state_unref(compose_);
}
void DeadKeyState::reset() {
  if (compose_)
    xkb_compose_state_reset(compose_);
}
bool DeadKeyState::pending() const {
  return compose_ && xkb_compose_state_get_status(compose_) == XKB_COMPOSE_COMPOSING;
}

KeyboardLayout::KeyboardLayout(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
KeyboardLayout::~KeyboardLayout() = default;

// Returns nullptr when any required step fails. The connection is only borrowed: it isn't closed
// here and must outlive the layout.
std::unique_ptr<KeyboardLayout> KeyboardLayout::fromX11(xcb_connection_t* connection) {
  if (!connection || xcb_connection_has_error(connection))
    return nullptr;
  if (!xkb_x11_setup_xkb_extension(
          connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  if (!impl->context)
    return nullptr;
  impl->connection = connection;
  impl->device = xkb_x11_get_core_keyboard_device_id(connection);
  if (impl->device < 0)
    return nullptr;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  // Takes the root window of the first screen, from which sync() reads the layout names.
  impl->root = xcb_setup_roots_iterator(setup).data->root;
  static const char kRules[] = "_XKB_RULES_NAMES";
  // The 1 asks for the atom only if it exists already, so looking it up doesn't create it on the
  // server.
  auto atomCookie = xcb_intern_atom(connection, 1, sizeof kRules - 1, kRules);
  if (auto* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr)) {
    impl->rulesAtom = atom->atom;
    std::free(atom);
  }
  // Builds the first keymap. Connection, device, root and atom must all be set by now, since
  // sync() uses them.
  impl->sync();
  if (!impl->keymap)
    return nullptr;
  return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(std::move(impl)));
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromNames(const std::string& layout,
                                                          const std::string& variant) {
  auto impl = std::make_unique<Impl>();
  if (!impl->context)
    return nullptr;
  // Null for rules, model and options leaves these to xkbcommon's defaults.
  const xkb_rule_names names{nullptr, nullptr, layout.c_str(), variant.c_str(), nullptr};
  impl->keymap.reset(
      xkb_keymap_new_from_names(impl->context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!impl->keymap)
    return nullptr;
  impl->layouts = splitComma(layout);
  impl->variants = splitComma(variant);
  return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(std::move(impl)));
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromDefaults() {
  // Named here rather than left to xkbcommon, so that the layout's name is known too.
  const char* layout = std::getenv("XKB_DEFAULT_LAYOUT");
  const char* variant = std::getenv("XKB_DEFAULT_VARIANT");
  // A layout that is unset, empty or can't be compiled falls through to plain "us".
  if (layout && *layout) {
    if (auto named = fromNames(layout, variant ? variant : ""))
      return named;
  }
  return fromNames("us");
}

KeyboardLayout& KeyboardLayout::us() {
  // Built on first use and then shared by the whole process. It has no connection, so using it
  // costs no round trips to the server.
  static std::unique_ptr<KeyboardLayout> layout = fromNames("us");
  return *layout;
}

std::u16string KeyboardLayout::characters(const KeyPress& key) {
  return impl_->textOf(key, key.state);
}

std::u16string KeyboardLayout::charactersIgnoringModifiers(const KeyPress& key) {
  // Keeps Shift and the group, and drops the other bits, such as Control and Caps Lock. 3u << 13
  // is 0x6000, the same two bits that groupOf() reads, so the text still comes from the active
  // layout.
  return impl_->textOf(key, (key.state & kXShift) | (key.state & (3u << 13)));
}

std::u16string KeyboardLayout::translate(const KeyPress& key, DeadKeyState& deadKeys) {
  impl_->sync();
  if (!impl_->keymap)
    return {};
  StatePtr state = impl_->stateFor(key.state);
  if (!state)
    return {};
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), key.keycode);
  if (auto special = specialText(sym)) {
    // A key with fixed text, such as an arrow or Escape, abandons a dead key that was waiting.
    deadKeys.reset();
    return *special;
  }
  // Returns before the compose state is fed, so pressing Shift between a dead key and its letter
  // doesn't disturb the sequence.
  if (isModifierSym(sym))
    return {};
  const std::u16string own = utf16Of(xkb_state_key_get_utf32(state.get(), key.keycode));
  if (!impl_->compose)
    return own;
  // Created on the first key that needs it and kept by the caller's DeadKeyState, so a sequence
  // can span several calls and separate callers don't mix theirs.
  if (!deadKeys.compose_)
    deadKeys.compose_ = xkb_compose_state_new(impl_->compose.get(), XKB_COMPOSE_STATE_NO_FLAGS);
  if (!deadKeys.compose_)
    return own;
  xkb_compose_state_feed(deadKeys.compose_, sym);
  switch (xkb_compose_state_get_status(deadKeys.compose_)) {
    case XKB_COMPOSE_COMPOSING:
      // In the middle of a sequence nothing is typed yet; pending() now returns true.
      return {};
    // The sequence is complete: a dead acute followed by e gives é in place of both keys. The
    // state is reset so that the next key starts afresh.
    case XKB_COMPOSE_COMPOSED: {
      char buf[64] = {};
      xkb_compose_state_get_utf8(deadKeys.compose_, buf, sizeof buf);
      xkb_compose_state_reset(deadKeys.compose_);
      return utf16OfUtf8(buf);
    }
    // The key doesn't continue the sequence. The dead key is dropped and this key types its own
    // text.
    case XKB_COMPOSE_CANCELLED:
      xkb_compose_state_reset(deadKeys.compose_);
      return own;
    case XKB_COMPOSE_NOTHING:
    default:
      return own;
  }
}

std::u16string KeyboardLayout::usLayoutText(const KeyPress& key) {
  KeyboardLayout& layout = us();
  // Only Shift is passed on, so the group is 0 and the result depends on the key's position, not
  // on the user's layout. At most one UTF-16 unit is returned, and an empty text stays empty.
  const std::u16string text = layout.impl_->textOf(key, key.state & kXShift);
  return text.substr(0, 1);
}

// Returns 1 for on, 0 for off and -1 when it can't be known, either without a connection or
// without a reply. It looks at the locked modifiers, so merely holding a key down doesn't count.
int KeyboardLayout::capsLockState() {
  if (!impl_->connection)
    return -1;
  auto cookie =
      xcb_xkb_get_state(impl_->connection, static_cast<xcb_xkb_device_spec_t>(impl_->device));
  xcb_xkb_get_state_reply_t* reply = xcb_xkb_get_state_reply(impl_->connection, cookie, nullptr);
  if (!reply)
    return -1;
  const int on = (reply->lockedMods & XCB_MOD_MASK_LOCK) ? 1 : 0;
  std::free(reply);
  return on;
}

std::string KeyboardLayout::layoutName() {
  impl_->sync();
  // Without a connection or a reply, the first layout is assumed.
  std::size_t group = 0;
  if (impl_->connection) {
    auto cookie =
        xcb_xkb_get_state(impl_->connection, static_cast<xcb_xkb_device_spec_t>(impl_->device));
    if (auto* reply = xcb_xkb_get_state_reply(impl_->connection, cookie, nullptr)) {
      group = reply->group;
      std::free(reply);
    }
  }
  // The server may report a group beyond the listed names; that gives an empty name instead of a
  // read out of bounds.
  const std::string layout = group < impl_->layouts.size() ? impl_->layouts[group] : "";
  const std::string variant = group < impl_->variants.size() ? impl_->variants[group] : "";
  if (layout.empty())
    return {};
  // For example "de" without a variant and "de(nodeadkeys)" with one. inputSourceId() takes this
  // form apart again.
  return variant.empty() ? layout : layout + "(" + variant + ")";
}

std::string KeyboardLayout::inputSourceId() {
  const std::string name = layoutName();
  if (name.empty())
    return {};
  const auto open = name.find('(');
  const std::string layout = name.substr(0, open);
  // Cuts out the text between the brackets: in "us(intl)" the bracket is at 2 and the size is 8,
  // so 4 characters are taken from 3 on.
  const std::string variant =
      open == std::string::npos ? "" : name.substr(open + 1, name.size() - open - 2);
  const std::string english = englishIdentifier(layout, variant);
  // Layouts outside the table keep their own name behind a prefix, such as "xkb:de(nodeadkeys)".
  return english.empty() ? "xkb:" + name : english;
}

int KeyboardLayout::keyboardType() {
  const char* v = std::getenv("HALVANE_KEYBOARD_TYPE");
  if (!v || !*v)
    return 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  // The whole string must be a number from 0 to 999: "40x" leaves end on the x and gives 0. A
  // number too large for long is clamped by strtol and fails the upper limit.
  return (*end == '\0' && n >= 0 && n < 1000) ? static_cast<int>(n) : 0;
}

std::string KeyboardLayout::englishIdentifier(const std::string& layout,
                                              const std::string& variant) {
  struct Row {
    const char* layout;
    const char* variant;
    const char* id;
  };
  static const Row kRows[] = {
      {"us", "mac", "com.apple.keylayout.ABC"},
      {"us", "altgr-intl", "com.apple.keylayout.USExtended"},
      {"in", "eng", "com.apple.keylayout.ABC-India"},
      {"au", "", "com.apple.keylayout.Australian"},
      {"gb", "mac", "com.apple.keylayout.British"},
      {"gb", "", "com.apple.keylayout.British-PC"},
      {"ca", "eng", "com.apple.keylayout.Canadian"},
      {"us", "colemak", "com.apple.keylayout.Colemak"},
      {"us", "dvorak", "com.apple.keylayout.Dvorak"},
      {"us", "dvorak-l", "com.apple.keylayout.Dvorak-Left"},
      {"us", "dvorak-mac", "com.apple.keylayout.DVORAK-QWERTYCMD"},
      {"us", "dvorak-r", "com.apple.keylayout.Dvorak-Right"},
      {"ie", "", "com.apple.keylayout.Irish"},
      {"us", "", "com.apple.keylayout.US"},
      {"us", "intl", "com.apple.keylayout.USInternational-PC"},
  };
  for (const Row& row : kRows) {
    // Both parts must match exactly. A us variant that isn't listed gives an empty result and
    // doesn't fall back to the plain us row.
    if (layout == row.layout && variant == row.variant)
      return row.id;
  }
  return {};
}

}  // namespace platform::input
