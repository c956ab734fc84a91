/*
 * Turns the raw bytes a terminal sends into key, mouse, paste and focus events and replies to
 * queries. InputDecoder appends arriving bytes to pending_ and repeatedly decodes its head;
 * decode_input picks a decoder from the first bytes, and the result says how many bytes to
 * consume, or that the input is incomplete and must stay. Feeding lets unfinished input wait for
 * more, whereas flushing settles it at once. A caller therefore has to flush after a pause, or a
 * lone Esc would stay pending until more bytes came.
 */
#include "platform/tui/input_decoder.hpp"

#include <array>
#include <optional>

#include "platform/text.hpp"

namespace kavro::platform::tui {
namespace {

constexpr char kEsc = '\x1b';
// Longest control sequence we wait for; anything longer is noise.
constexpr std::size_t kMaxSequence = 64;
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::string_view kOscStart = "\x1b]";
// A clipboard answer may be long; past this an unterminated one is noise.
constexpr std::size_t kMaxOsc = 1u << 20;

// Consumes nothing, so the same bytes are decoded again from their start once more have arrived.
DecodeResult incomplete() { return DecodeResult{DecodeStatus::Incomplete, 0, Event{}}; }
DecodeResult skipped(std::size_t n) { return DecodeResult{DecodeStatus::Skipped, n, Event{}}; }
DecodeResult item(std::size_t n, InputItem i) { return DecodeResult{DecodeStatus::Item, n, std::move(i)}; }

KeyEvent key(KeyCode code, KeyModifiers mods = key_mod::NONE, KeyEventKind kind = KeyEventKind::Press,
             KeyEventState state = key_state::NONE) {
  return KeyEvent{code, mods, kind, state};
}

DecodeResult key_item(std::size_t n, KeyEvent k) { return item(n, Event{k}); }

// The Unicode Uppercase property, as key specs decide which characters go
// with Shift; "has a lower-case mapping" would leave out letters such as the
// mathematical capitals.
bool is_upper(char32_t c) { return platform::text::is_uppercase(c); }

bool is_ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }

// A character key as legacy terminals report it: an upper-case letter
// carries Shift.
KeyEvent char_key(char32_t c, KeyModifiers mods) {
  if (is_upper(c)) mods |= key_mod::SHIFT;
  return key(KeyCode::character(c), mods);
}

enum class Utf8Status { Ok, Incomplete, Invalid };
struct Utf8 {
  Utf8Status status;
  char32_t cp = 0;
  std::size_t len = 1;
};

// Needs at least one byte. A lead byte from C2 to F4 whose decoded length takes in all the
// remaining bytes counts as cut short: a euro sign arriving as E2 82 waits for its AC. Other bad
// input has length 1, so decoding can pick up again at the very next byte.
Utf8 decode_utf8(std::string_view s) {
  const platform::text::Decoded d = platform::text::decode_maximal_at(s, 0);
  if (d.valid) return {Utf8Status::Ok, d.ch, d.len};
  // Cut short by the end of what has arrived: the rest may be in the next read.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 >= 0xC2 && b0 <= 0xF4 && d.len == s.size()) return {Utf8Status::Incomplete, 0, 1};
  return {Utf8Status::Invalid, 0, 1};
}

// One byte or character that is not the start of an escape sequence.
DecodeResult decode_plain(std::string_view bytes, bool more_may_come) {
  auto b = static_cast<unsigned char>(bytes[0]);
  switch (b) {
    case '\r':
      return key_item(1, key(KeyCode::of(Key::Enter)));
    case '\n':
      // In raw mode Enter sends CR; LF comes from Ctrl+J.
      return key_item(1, key(KeyCode::character(U'j'), key_mod::CONTROL));
    case '\t':
      return key_item(1, key(KeyCode::of(Key::Tab)));
    case 0x7F:
      return key_item(1, key(KeyCode::of(Key::Backspace)));
    case 0x00:
      return key_item(1, key(KeyCode::character(U' '), key_mod::CONTROL));
    default:
      break;
  }
  // Ctrl with a letter arrives as the letter's place in the alphabet: 0x03 gives 'a' + 2, Ctrl+C.
  // Tab, LF and CR lie in this range too, so the switch above must take them first.
  if (b >= 0x01 && b <= 0x1A) {
    return key_item(1, key(KeyCode::character(static_cast<char32_t>(U'a' + (b - 1))), key_mod::CONTROL));
  }
  // 0x1C to 0x1F become Ctrl+4 to Ctrl+7. 0x1B is absent because Esc is the start of a sequence
  // and is handled by decode_input.
  if (b >= 0x1C && b <= 0x1F) {
    return key_item(1, key(KeyCode::character(static_cast<char32_t>(U'4' + (b - 0x1C))), key_mod::CONTROL));
  }
  Utf8 u = decode_utf8(bytes);
  // On a flush the missing bytes are not coming, so the whole fragment is dropped; an invalid byte
  // costs only itself.
  if (u.status == Utf8Status::Incomplete) return more_may_come ? incomplete() : skipped(bytes.size());
  if (u.status == Utf8Status::Invalid) return skipped(1);
  return key_item(u.len, char_key(u.cp, key_mod::NONE));
}

// Parameters of a control sequence: up to 4 fields separated by ';', each
// with up to 3 values separated by ':'. Absent values are nullopt.
struct Params {
  std::array<std::array<std::optional<std::uint32_t>, 3>, 4> v{};
  std::size_t fields = 0;

  // Asking for a field that was not sent gives nullopt, so callers can read optional fields
  // without checking the count. `sub` is not checked and must be below 3.
  std::optional<std::uint32_t> get(std::size_t field, std::size_t sub = 0) const {
    return field < fields ? v[field][sub] : std::nullopt;
  }
};

// Splits "97:65;2:3" into 97 and 65 in field 0 and 2 and 3 in field 1. Empty text succeeds with no
// fields, and an empty field stays nullopt, so callers can tell it from 0. A fifth field, a fourth
// value, a number beyond 32 bits or a foreign character fails the whole parse.
std::optional<Params> parse_params(std::string_view text) {
  Params p;
  if (text.empty()) return p;
  std::size_t field = 0, sub = 0;
  p.fields = 1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      auto& slot = p.v[field][sub];
      // Computed in 64 bits so that a value too large for the slot is noticed before it is stored.
      std::uint64_t next = std::uint64_t{slot.value_or(0)} * 10 + static_cast<std::uint64_t>(c - '0');
      if (next > 0xFFFFFFFFu) return std::nullopt;
      slot = static_cast<std::uint32_t>(next);
    } else if (c == ';') {
      if (++field >= p.v.size()) return std::nullopt;
      sub = 0;
      p.fields = field + 1;
    } else if (c == ':') {
      if (++sub >= p.v[0].size()) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return p;
}

struct ModifierState {
  KeyModifiers mods = key_mod::NONE;
  KeyEventState state = key_state::NONE;
};

// "1 + bits" as xterm and the kitty protocol encode modifiers.
ModifierState modifiers_from(std::optional<std::uint32_t> param) {
  ModifierState out;
  std::uint32_t mask = param.value_or(1);
  // Absent and 0 both mean no modifiers. A parameter of 6 gives mask 5, bits 1 and 4, which is
  // Shift with Ctrl.
  mask = mask > 0 ? mask - 1 : 0;
  if (mask & 1) out.mods |= key_mod::SHIFT;
  if (mask & 2) out.mods |= key_mod::ALT;
  if (mask & 4) out.mods |= key_mod::CONTROL;
  if (mask & 8) out.mods |= key_mod::SUPER;
  if (mask & 16) out.mods |= key_mod::HYPER;
  if (mask & 32) out.mods |= key_mod::META;
  if (mask & 64) out.state |= key_state::CAPS_LOCK;
  if (mask & 128) out.state |= key_state::NUM_LOCK;
  return out;
}

// Anything but 2 or 3, including an absent value, is a press, as terminals that do not report
// kinds send none.
KeyEventKind kind_from(std::optional<std::uint32_t> param) {
  switch (param.value_or(1)) {
    case 2:
      return KeyEventKind::Repeat;
    case 3:
      return KeyEventKind::Release;
    default:
      return KeyEventKind::Press;
  }
}

// The kitty protocol's code points for keys without a character.
std::optional<KeyEvent> functional_key(std::uint32_t cp) {
  // 57376 gives F13 and 57398 gives F35.
  if (cp >= 57376 && cp <= 57398) return key(KeyCode::function(static_cast<std::uint8_t>(cp - 57376 + 13)));
  if (cp >= 57399 && cp <= 57408) {
    return key(KeyCode::character(static_cast<char32_t>(U'0' + (cp - 57399))), key_mod::NONE, KeyEventKind::Press,
               key_state::KEYPAD);
  }
  // The casts here and on the next line tie the enumerators of MediaKey and ModifierKey to the
  // protocol's order, counted from its first code point; reordering either enum would change which
  // key is reported.
  if (cp >= 57428 && cp <= 57440) return key(KeyCode::media(static_cast<MediaKey>(cp - 57428)));
  if (cp >= 57441 && cp <= 57454) return key(KeyCode::modifier(static_cast<ModifierKey>(cp - 57441)));
  auto keypad = [](KeyCode c) { return key(c, key_mod::NONE, KeyEventKind::Press, key_state::KEYPAD); };
  switch (cp) {
    case 57358: return key(KeyCode::of(Key::CapsLock));
    case 57359: return key(KeyCode::of(Key::ScrollLock));
    case 57360: return key(KeyCode::of(Key::NumLock));
    case 57361: return key(KeyCode::of(Key::PrintScreen));
    case 57362: return key(KeyCode::of(Key::Pause));
    case 57363: return key(KeyCode::of(Key::Menu));
    case 57409: return keypad(KeyCode::character(U'.'));
    case 57410: return keypad(KeyCode::character(U'/'));
    case 57411: return keypad(KeyCode::character(U'*'));
    case 57412: return keypad(KeyCode::character(U'-'));
    case 57413: return keypad(KeyCode::character(U'+'));
    case 57414: return keypad(KeyCode::of(Key::Enter));
    case 57415: return keypad(KeyCode::character(U'='));
    case 57416: return keypad(KeyCode::character(U','));
    case 57417: return keypad(KeyCode::of(Key::Left));
    case 57418: return keypad(KeyCode::of(Key::Right));
    case 57419: return keypad(KeyCode::of(Key::Up));
    case 57420: return keypad(KeyCode::of(Key::Down));
    case 57421: return keypad(KeyCode::of(Key::PageUp));
    case 57422: return keypad(KeyCode::of(Key::PageDown));
    case 57423: return keypad(KeyCode::of(Key::Home));
    case 57424: return keypad(KeyCode::of(Key::End));
    case 57425: return keypad(KeyCode::of(Key::Insert));
    case 57426: return keypad(KeyCode::of(Key::Delete));
    case 57427: return keypad(KeyCode::of(Key::KeypadBegin));
    default: return std::nullopt;
  }
}

// A key given by code point with modifiers, as the kitty protocol and
// modifyOtherKeys report it. Characters are put in the form legacy input has
// (Shift+a is "A" with Shift) except with Ctrl, where the key is named by
// its unshifted letter ("<C-S-p>").
std::optional<KeyEvent> key_from_code_point(std::uint32_t cp, std::optional<std::uint32_t> shifted,
                                            ModifierState m, KeyEventKind kind) {
  KeyEvent k;
  if (auto f = functional_key(cp)) {
    k = *f;
    // functional_key sets no modifiers itself, so the reported ones are simply added.
    k.modifiers |= m.mods;
  } else {
    switch (cp) {
      case 27: k = key(KeyCode::of(Key::Esc), m.mods); break;
      case 13: k = key(KeyCode::of(Key::Enter), m.mods); break;
      case 9:
        k = key(KeyCode::of((m.mods & key_mod::SHIFT) ? Key::BackTab : Key::Tab), m.mods);
        break;
      case 127:
      case 8: k = key(KeyCode::of(Key::Backspace), m.mods); break;
      default: {
        // Rejects what is not a character: the remaining control codes, surrogates and values
        // beyond Unicode. The controls that name keys were taken by the cases above.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0x20) return std::nullopt;
        auto c = static_cast<char32_t>(cp);
        KeyModifiers mods = m.mods;
        bool ctrl = (mods & key_mod::CONTROL) != 0;
        // The terminal's own shifted character is preferred because it knows the keyboard layout.
        // Shift+1 with '!' as the shifted value becomes "!" without Shift, since the character
        // already shows it, while Shift+a with 'A' keeps Shift.
        if (!ctrl && (mods & key_mod::SHIFT) && shifted && *shifted >= 0x20 && *shifted <= 0x10FFFF &&
            !(*shifted >= 0xD800 && *shifted <= 0xDFFF)) {
          c = static_cast<char32_t>(*shifted);
          if (!is_upper(c)) mods &= static_cast<KeyModifiers>(~key_mod::SHIFT);
        } else if (ctrl && is_ascii_upper(c)) {
          c = c - U'A' + U'a';
          mods |= key_mod::SHIFT;
        } else if (!ctrl && (mods & key_mod::SHIFT) && is_ascii_lower(c)) {
          c = c - U'a' + U'A';
        }
        // An upper-case letter sent without the Shift bit gets it here, so that it equals the key
        // char_key builds from plain input. With Ctrl this is left out, as the letter there stands
        // for the key itself.
        if (!ctrl && is_upper(c)) mods |= key_mod::SHIFT;
        k = key(KeyCode::character(c), mods);
        break;
      }
    }
  }
  k.kind = kind;
  // Added rather than assigned, because functional_key may already have set KEYPAD and the lock
  // states must not erase it.
  k.state |= m.state;
  return k;
}

// Maps the number in "CSI n ~". The function keys are numbered with gaps, so each run has an
// offset of its own: 15 is F5 and 17 is F6, while 16 gives nullopt.
std::optional<KeyCode> tilde_key(std::uint32_t n) {
  switch (n) {
    case 1: case 7: return KeyCode::of(Key::Home);
    case 2: return KeyCode::of(Key::Insert);
    case 3: return KeyCode::of(Key::Delete);
    case 4: case 8: return KeyCode::of(Key::End);
    case 5: return KeyCode::of(Key::PageUp);
    case 6: return KeyCode::of(Key::PageDown);
    case 57427: return KeyCode::of(Key::KeypadBegin);
    default: break;
  }
  if (n >= 11 && n <= 15) return KeyCode::function(static_cast<std::uint8_t>(n - 10));
  if (n >= 17 && n <= 21) return KeyCode::function(static_cast<std::uint8_t>(n - 11));
  if (n >= 23 && n <= 26) return KeyCode::function(static_cast<std::uint8_t>(n - 12));
  if (n >= 28 && n <= 29) return KeyCode::function(static_cast<std::uint8_t>(n - 15));
  if (n >= 31 && n <= 34) return KeyCode::function(static_cast<std::uint8_t>(n - 17));
  return std::nullopt;
}

// Shared by the CSI and SS3 forms, so a letter added here takes effect in both unless decode_ss3
// excludes it.
std::optional<KeyCode> letter_key(char final) {
  switch (final) {
    case 'A': return KeyCode::of(Key::Up);
    case 'B': return KeyCode::of(Key::Down);
    case 'C': return KeyCode::of(Key::Right);
    case 'D': return KeyCode::of(Key::Left);
    case 'H': return KeyCode::of(Key::Home);
    case 'F': return KeyCode::of(Key::End);
    case 'E': return KeyCode::of(Key::KeypadBegin);
    case 'P': return KeyCode::function(1);
    case 'Q': return KeyCode::function(2);
    case 'R': return KeyCode::function(3);
    case 'S': return KeyCode::function(4);
    case 'Z': return KeyCode::of(Key::BackTab);
    default: return std::nullopt;
  }
}

// The button byte of X10, rxvt and SGR mouse reports.
std::optional<MouseEvent> mouse_from_cb(std::uint32_t cb, std::uint32_t column, std::uint32_t row) {
  MouseEvent m;
  // Joins the low two bits with bits 6 and 7 moved down to 2 and 3, which skips the modifier and
  // motion bits between them. A cb of 64 gives 4, scroll up; 35 gives 3 with the motion bit, a
  // plain move; 128 gives 8, which has no case and is rejected.
  std::uint32_t button = (cb & 0x03) | ((cb & 0xC0) >> 4);
  bool dragging = (cb & 0x20) != 0;
  switch (button) {
    case 0: case 1: case 2:
      m.kind = dragging ? MouseEventKind::Drag : MouseEventKind::Down;
      m.button = button == 0 ? MouseButton::Left : button == 1 ? MouseButton::Middle : MouseButton::Right;
      break;
    case 3:
      // Without motion, value 3 is a release that does not say which button, so m.button keeps its
      // default.
      m.kind = dragging ? MouseEventKind::Moved : MouseEventKind::Up;
      break;
    case 4: m.kind = dragging ? MouseEventKind::Moved : MouseEventKind::ScrollUp; break;
    case 5: m.kind = dragging ? MouseEventKind::Moved : MouseEventKind::ScrollDown; break;
    case 6: if (dragging) return std::nullopt; m.kind = MouseEventKind::ScrollLeft; break;
    case 7: if (dragging) return std::nullopt; m.kind = MouseEventKind::ScrollRight; break;
    default: return std::nullopt;
  }
  if (cb & 4) m.modifiers |= key_mod::SHIFT;
  if (cb & 8) m.modifiers |= key_mod::ALT;
  if (cb & 16) m.modifiers |= key_mod::CONTROL;
  // Reports count from 1.
  m.column = static_cast<std::uint16_t>(std::min<std::uint32_t>(column > 0 ? column - 1 : 0, 0xFFFF));
  m.row = static_cast<std::uint16_t>(std::min<std::uint32_t>(row > 0 ? row - 1 : 0, 0xFFFF));
  return m;
}

DecodeResult decode_sgr_mouse(std::string_view bytes, bool more_may_come) {
  // ESC [ < Cb ; Cx ; Cy (M | m)
  std::size_t i = 3;
  while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) ++i;
  // All the bytes so far fit the pattern but the final letter is missing. Past the length limit it
  // is given up even when more may come, so that garbage cannot hold back later input.
  if (i == bytes.size()) {
    if (i > kMaxSequence) return skipped(i);
    return more_may_come ? incomplete() : skipped(i);
  }
  char final = bytes[i];
  // The unexpected byte is not consumed, as it may begin the next key or sequence.
  if (final != 'M' && final != 'm') return skipped(i);
  auto p = parse_params(bytes.substr(3, i - 3));
  if (!p || p->fields != 3 || !p->get(0) || !p->get(1) || !p->get(2)) return skipped(i + 1);
  std::uint32_t cb = *p->get(0);
  // "ESC [ < 0 ; 10 ; 5 M" becomes Left Down at column 9, row 4.
  auto m = mouse_from_cb(cb, *p->get(1), *p->get(2));
  if (!m) return skipped(i + 1);
  if (final == 'm') {
    // A release names its button; wheel reports never end in 'm'.
    std::uint32_t button = cb & 0x03;
    if (button > 2) return skipped(i + 1);
    // Replaces the Down or Drag that mouse_from_cb derived from the button bits; position and
    // modifiers stay as decoded.
    m->kind = MouseEventKind::Up;
    m->button = button == 0 ? MouseButton::Left : button == 1 ? MouseButton::Middle : MouseButton::Right;
  }
  return item(i + 1, Event{*m});
}

// The text between the markers is passed on as it is, so escape sequences and line ends in it do
// not turn into keys. A flush closes an unfinished paste with what has arrived, and the remainder
// would then be decoded as typing; in_paste() lets the caller check before flushing.
DecodeResult decode_paste(std::string_view bytes, bool more_may_come) {
  auto end = bytes.find(kPasteEnd, kPasteStart.size());
  if (end == std::string_view::npos) {
    if (more_may_come) return incomplete();
    return item(bytes.size(), Event{Paste{std::string(bytes.substr(kPasteStart.size()))}});
  }
  return item(end + kPasteEnd.size(),
              Event{Paste{std::string(bytes.substr(kPasteStart.size(), end - kPasteStart.size()))}});
}

// An operating system command, "ESC ] ... BEL" or "ESC ] ... ESC \\", is
// only ever a terminal's answer to a query (a colour, the clipboard, the
// title), sent to us when some program asked: it is dropped whole rather
// than typed as text.
DecodeResult decode_osc(std::string_view bytes, bool more_may_come) {
  // With nothing following, these two bytes are also what Alt+] sends, so a flush reports that
  // key.
  if (bytes.size() == 2) {
    return more_may_come ? incomplete() : key_item(2, key(KeyCode::character(U']'), key_mod::ALT));
  }
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\a') return skipped(i + 1);
    // CAN and SUB cancel it.
    if (c == '\x18' || c == '\x1a') return skipped(i + 1);
    if (c == kEsc) {
      // This Esc may be the first half of the "ESC \\" terminator, so the code after the loop
      // decides whether to wait for the other half.
      if (i + 1 == bytes.size()) break;
      if (bytes[i + 1] == '\\') return skipped(i + 2);
      // Another sequence cuts it short and is read on its own.
      return skipped(i);
    }
  }
  if (bytes.size() > kMaxOsc) return skipped(bytes.size());
  return more_may_come ? incomplete() : skipped(bytes.size());
}

// The special forms are tested before the general scan because their contents do not follow its
// grammar: X10 mouse bytes can have any value, and pasted text can contain anything.
DecodeResult decode_csi(std::string_view bytes, bool more_may_come) {
  if (bytes.size() == 2) {
    return more_may_come ? incomplete() : key_item(2, key(KeyCode::character(U'['), key_mod::ALT));
  }
  char b2 = bytes[2];
  if (b2 == '[') {
    // Linux console: ESC [ [ A .. E are F1 .. F5.
    if (bytes.size() == 3) return more_may_come ? incomplete() : skipped(3);
    char c = bytes[3];
    if (c >= 'A' && c <= 'E') return key_item(4, key(KeyCode::function(static_cast<std::uint8_t>(c - 'A' + 1))));
    return skipped(4);
  }
  if (b2 == 'M') {
    // X10 mouse: three bytes, each offset by 32.
    if (bytes.size() < 6) return more_may_come ? incomplete() : skipped(bytes.size());
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    if (byte(3) < 32) return skipped(6);
    // After the offset of 32 the position still counts from 1, so a byte of 33 means column 0 once
    // mouse_from_cb has taken off that 1. Smaller bytes are clamped to 0 to avoid wrapping.
    auto m = mouse_from_cb(byte(3) - 32, byte(4) >= 32 ? byte(4) - 32 : 0, byte(5) >= 32 ? byte(5) - 32 : 0);
    if (!m) return skipped(6);
    return item(6, Event{*m});
  }
  if (b2 == '<') return decode_sgr_mouse(bytes, more_may_come);
  if (bytes.starts_with(kPasteStart)) return decode_paste(bytes, more_may_come);

  std::size_t i = 2;
  // Runs over the parameter and intermediate bytes, 0x20 to 0x3F; a complete sequence then has a
  // final byte from 0x40 to 0x7E.
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x20 &&
         static_cast<unsigned char>(bytes[i]) <= 0x3F) {
    ++i;
  }
  if (i == bytes.size()) {
    if (kPasteStart.starts_with(bytes) && more_may_come) return incomplete();
    if (i > kMaxSequence) return skipped(i);
    return more_may_come ? incomplete() : skipped(i);
  }
  auto final_byte = static_cast<unsigned char>(bytes[i]);
  // A byte that can neither continue nor end the sequence is left for the next call. If it is an
  // Esc, the sequence it starts is still read whole.
  if (final_byte < 0x40 || final_byte > 0x7E) return skipped(i);
  char final = static_cast<char>(final_byte);
  std::size_t consumed = i + 1;
  std::string_view params = bytes.substr(2, i - 2);

  // Replies marked with '?' have to be handled before the general parse, which rejects that
  // character.
  if (!params.empty() && params[0] == '?') {
    if (final == 'u') {
      auto p = parse_params(params.substr(1));
      // Flags that are missing or cannot be parsed are reported as 0, so whoever awaits the reply
      // still gets one.
      std::uint32_t flags = p ? p->get(0).value_or(0) : 0;
      return item(consumed, KeyboardFlagsReply{static_cast<std::uint8_t>(flags & 0xFF)});
    }
    if (final == 'c') return item(consumed, DeviceAttributesReply{});
    return skipped(consumed);
  }
  // Only the bare forms mean focus; with parameters, 'I' and 'O' fall through and are skipped,
  // since letter_key does not know them.
  if (params.empty() && final == 'I') return item(consumed, Event{FocusGained{}});
  if (params.empty() && final == 'O') return item(consumed, Event{FocusLost{}});

  auto p = parse_params(params);
  if (!p) return skipped(consumed);

  switch (final) {
    case 'u': {
      // kitty: CSI code[:shifted[:base]] ; mods[:kind] ; text u
      auto cp = p->get(0);
      if (!cp) return skipped(consumed);
      // "CSI 97:65;2u" passes code 97, shifted 65 and Shift, and yields "A" with Shift. The
      // base-layout value and the text field are not used.
      auto k = key_from_code_point(*cp, p->get(0, 1), modifiers_from(p->get(1)), kind_from(p->get(1, 1)));
      if (!k) return skipped(consumed);
      return key_item(consumed, *k);
    }
    case '~': {
      auto n = p->get(0);
      if (!n) return skipped(consumed);
      // "CSI 27;5;105~" is Ctrl+i, which this form keeps apart from Tab. With fewer fields, 27
      // reaches tilde_key, has no key there and is skipped.
      if (*n == 27 && p->fields >= 3 && p->get(2)) {
        // xterm modifyOtherKeys: CSI 27 ; mods ; code ~
        auto k = key_from_code_point(*p->get(2), std::nullopt, modifiers_from(p->get(1)), KeyEventKind::Press);
        if (!k) return skipped(consumed);
        return key_item(consumed, *k);
      }
      auto code = tilde_key(*n);
      if (!code) return skipped(consumed);
      auto m = modifiers_from(p->get(1));
      KeyEventState state = m.state;
      if (code->key == Key::KeypadBegin) state |= key_state::KEYPAD;
      return key_item(consumed, key(*code, m.mods, kind_from(p->get(1, 1)), state));
    }
    case 'M': {
      // rxvt mouse: CSI Cb ; Cx ; Cy M
      if (p->fields != 3 || !p->get(0) || !p->get(1) || !p->get(2) || *p->get(0) < 32) return skipped(consumed);
      auto m = mouse_from_cb(*p->get(0) - 32, *p->get(1), *p->get(2));
      if (!m) return skipped(consumed);
      return item(consumed, Event{*m});
    }
    default:
      break;
  }
  if (auto code = letter_key(final)) {
    // The modifiers are in the second field: "CSI 1;5C" is Ctrl+Right. The first field is not
    // looked at, and without a second one the key has no modifiers.
    auto m = modifiers_from(p->get(1));
    KeyModifiers mods = m.mods;
    // The usual "CSI Z" has no modifier field, so Shift is added to match the BackTab that
    // key_from_code_point makes from Shift with Tab.
    if (code->key == Key::BackTab) mods |= key_mod::SHIFT;
    return key_item(consumed, key(*code, mods, kind_from(p->get(1, 1)), m.state));
  }
  return skipped(consumed);
}

DecodeResult decode_ss3(std::string_view bytes, bool more_may_come) {
  // ESC O [digits] letter; older xterms put a modifier digit before the letter.
  std::size_t i = 2;
  while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') ++i;
  if (i == bytes.size()) return more_may_come ? incomplete() : skipped(i);
  char final = bytes[i];
  std::size_t consumed = i + 1;
  ModifierState m;
  // "ESC O 5 P" has modifier value 5, mask 4, and gives Ctrl+F1. A number too large to parse
  // leaves the key without modifiers.
  if (i > 2) {
    auto p = parse_params(bytes.substr(2, i - 2));
    if (p) m = modifiers_from(p->get(0));
  }
  // 'E' is held back so that the switch below can report it with the KEYPAD state; 'Z' ends up
  // skipped.
  if (final != 'Z' && final != 'E') {
    if (auto code = letter_key(final)) return key_item(consumed, key(*code, m.mods));
  }
  auto keypad = [&](KeyCode c) { return key_item(consumed, key(c, m.mods, KeyEventKind::Press, key_state::KEYPAD)); };
  if (final == 'M') return keypad(KeyCode::of(Key::Enter));
  // The letters p to y are the keypad digits 0 to 9, so 's' gives '3'.
  if (final >= 'p' && final <= 'y') return keypad(KeyCode::character(static_cast<char32_t>(U'0' + (final - 'p'))));
  switch (final) {
    case 'j': return keypad(KeyCode::character(U'*'));
    case 'k': return keypad(KeyCode::character(U'+'));
    case 'l': return keypad(KeyCode::character(U','));
    case 'm': return keypad(KeyCode::character(U'-'));
    case 'n': return keypad(KeyCode::character(U'.'));
    case 'o': return keypad(KeyCode::character(U'/'));
    case 'X': return keypad(KeyCode::character(U'='));
    case 'E': return keypad(KeyCode::of(Key::KeypadBegin));
    default: return skipped(consumed);
  }
}

}  // namespace

// Decodes one item from the start of `bytes`. Incomplete comes back only for empty input or while
// more may come, and this is what lets a flush empty the buffer.
DecodeResult decode_input(std::string_view bytes, bool more_may_come) {
  if (bytes.empty()) return incomplete();
  if (bytes[0] != kEsc) return decode_plain(bytes, more_may_come);
  // One Esc can be the key or the start of a sequence, and only the absence of further bytes tells
  // them apart.
  if (bytes.size() == 1) return more_may_come ? incomplete() : key_item(1, key(KeyCode::of(Key::Esc)));
  char b1 = bytes[1];
  if (b1 == '[') return decode_csi(bytes, more_may_come);
  if (b1 == 'O') {
    // Cut off here, the bytes are an Alt key press whose letter is upper case, hence Shift as
    // well.
    if (bytes.size() == 2) {
      return more_may_come ? incomplete()
                           : key_item(2, key(KeyCode::character(U'O'), key_mod::ALT | key_mod::SHIFT));
    }
    return decode_ss3(bytes, more_may_come);
  }
  if (b1 == ']') return decode_osc(bytes, more_may_come);
  // Two Escs in a row are two presses of Esc, not Alt+Esc.
  if (b1 == kEsc) return key_item(1, key(KeyCode::of(Key::Esc)));
  // Esc before a key is how legacy terminals send Alt.
  DecodeResult rest = decode_plain(bytes.substr(1), more_may_come);
  // A multi-byte character after Esc may be split between reads; waiting keeps the Esc with it, so
  // that Alt is not lost.
  if (rest.status == DecodeStatus::Incomplete) return rest;
  if (rest.status == DecodeStatus::Item) {
    if (auto* ev = std::get_if<Event>(&rest.item)) {
      if (auto* k = std::get_if<KeyEvent>(ev)) {
        k->modifiers |= key_mod::ALT;
        return key_item(rest.consumed + 1, *k);
      }
    }
  }
  // What followed was no valid character. Only the Esc is consumed, and the next call deals with
  // the rest on its own.
  return key_item(1, key(KeyCode::of(Key::Esc)));
}

// Adds to `out` without clearing it. Bytes of an unfinished sequence stay in pending_ and are
// joined with the next read.
void InputDecoder::feed(std::string_view bytes, std::vector<InputItem>& out) {
  pending_.append(bytes);
  drain(true, out);
}

void InputDecoder::flush(std::vector<InputItem>& out) { drain(false, out); }

// drain stops at the first unfinished item and removes all before it, so checking the head of
// pending_ is enough to recognise a paste still waiting for its end.
bool InputDecoder::in_paste() const { return std::string_view(pending_).starts_with(kPasteStart); }

bool InputDecoder::in_osc() const {
  // Must be longer than the two opening bytes, because those alone may be Alt+], which a flush
  // should be able to deliver.
  return pending_.size() > kOscStart.size() && std::string_view(pending_).starts_with(kOscStart);
}

void InputDecoder::drain(bool more_may_come, std::vector<InputItem>& out) {
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    DecodeResult r = decode_input(std::string_view(pending_).substr(pos), more_may_come);
    if (r.status == DecodeStatus::Incomplete) break;
    if (r.status == DecodeStatus::Item) out.push_back(std::move(r.item));
    // Advancing by at least one byte guarantees that the loop ends even if a decoder reports
    // nothing consumed.
    pos += r.consumed > 0 ? r.consumed : 1;
  }
  // Erased once after the loop, so that the remaining bytes are moved a single time and not after
  // each item.
  pending_.erase(0, pos);
}

}  // namespace kavro::platform::tui
