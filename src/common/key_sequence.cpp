/*
 * Turns the text of a key binding into chords and chords back into text. The parser walks the text
 * once, passing each "<...>" group to parse_bracketed and each other character to char_chord, and
 * stops at the first error. The formatter writes chords one after another with modifiers in a
 * fixed order. Its output is for display and not for parsing back: "<S-Return>" is shown as
 * "<S-Enter>", a key name the parser does not take.
 */
#include "common/key_sequence.hpp"

#include <fmt/format.h>

#include <optional>

#include "platform/text.hpp"

namespace kavro::common::key_sequence {

namespace uc = platform::text;

namespace {

// Shift goes with a character that is typed with it.
bool is_upper(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && uc::is_uppercase(c)); }

// Tells format_chord where Shift can be left out because the letter itself shows it. 0xAA is the
// first alphabetic character beyond ASCII.
bool is_letter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xAA && uc::is_alphabetic(c));
}

// "G" becomes the character G with SHIFT, "g" the character g with no modifier. Chord equality
// compares modifier bits, so "G" and "<S-G>" give equal chords.
KeyChord char_chord(char32_t c) {
  return KeyChord::key(KeyCode::character(c), is_upper(c) ? key_mod::SHIFT : key_mod::NONE);
}

struct NamedKey {
  std::string_view name;  // lower case
  KeyChord chord;
};

// Compared with the lower-cased name from the spec, so an entry with a capital letter would never
// be found.
constexpr NamedKey kNamedKeys[] = {
    {"up", KeyChord::key(KeyCode::of(Key::Up))},
    {"down", KeyChord::key(KeyCode::of(Key::Down))},
    {"left", KeyChord::key(KeyCode::of(Key::Left))},
    {"right", KeyChord::key(KeyCode::of(Key::Right))},
    {"home", KeyChord::key(KeyCode::of(Key::Home))},
    {"end", KeyChord::key(KeyCode::of(Key::End))},
    {"pageup", KeyChord::key(KeyCode::of(Key::PageUp))},
    {"pagedown", KeyChord::key(KeyCode::of(Key::PageDown))},
    {"tab", KeyChord::key(KeyCode::of(Key::Tab))},
    {"return", KeyChord::key(KeyCode::of(Key::Enter))},
    {"esc", KeyChord::key(KeyCode::of(Key::Esc))},
    {"backspace", KeyChord::key(KeyCode::of(Key::Backspace))},
    {"space", KeyChord::key(KeyCode::character(U' '))},
    {"colon", KeyChord::key(KeyCode::character(U':'))},
    {"char", KeyChord::any_char()},
};

// "f" and 1..12 as an unsigned 8-bit number (leading zeros allowed). The
// outer optional is empty when the name is not of that shape at all; the
// inner one when the number is out of range.
std::optional<std::optional<std::uint8_t>> function_key(std::string_view lowered) {
  // A lone "f" is not a function key; it falls through to the single-character case, so "<C-f>"
  // works.
  if (lowered.size() < 2 || lowered[0] != 'f') return std::nullopt;
  unsigned value = 0;
  bool overflow = false;
  for (char c : lowered.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Pinning the value at 256 keeps a long row of digits from wrapping round into the valid
    // range.
    if (value > 255) overflow = true, value = 256;
  }
  // "f0" and "f13" have the right shape but no key. The empty inner optional makes the caller
  // report an unknown key instead of trying the name as a character.
  if (overflow || value < 1 || value > 12) return std::optional<std::uint8_t>{};
  return std::optional<std::uint8_t>{static_cast<std::uint8_t>(value)};
}

// For "C-S-p" the name is "p" and the modifier text "C-S". The name is resolved first, so a bad
// name is reported before a bad modifier.
std::expected<KeyChord, std::string> parse_bracketed(std::string_view inner) {
  // Pieces split at every "-": the last is the key name, the others modifiers.
  std::size_t last_dash = inner.rfind('-');
  std::string_view name = last_dash == std::string_view::npos ? inner : inner.substr(last_dash + 1);
  std::string_view modifier_text = last_dash == std::string_view::npos ? std::string_view{} : inner.substr(0, last_dash);
  bool has_modifiers = last_dash != std::string_view::npos;

  std::string lowered = platform::text::to_lower(name);
  // BackTab carries SHIFT whether or not the spec spells it out.
  if (lowered == "backtab") return KeyChord::key(KeyCode::of(Key::BackTab), key_mod::SHIFT);

  std::optional<KeyChord> chord;
  for (const NamedKey& named : kNamedKeys) {
    if (named.name == lowered) {
      chord = named.chord;
      break;
    }
  }
  if (!chord) {
    if (auto f = function_key(lowered)) {
      if (!*f) return std::unexpected(fmt::format("Unknown key: {}", name));
      chord = KeyChord::key(KeyCode::function(**f));
    }
  }
  if (!chord) {
    // Reached for "<>" and for a group that ends in a dash, such as "<C-->", where nothing follows
    // the last dash.
    if (name.empty()) return std::unexpected(fmt::format("`<{}>` cannot parse char from empty string", inner));
    // Uses the name as written, not the lower-cased copy: "<C-P>" must keep its capital and so
    // gain SHIFT. The length check counts bytes, so a single multi-byte character passes.
    uc::Decoded d = uc::decode_at(name, 0);
    if (d.len != name.size()) return std::unexpected(fmt::format("`<{}>` too many characters in string", inner));
    chord = char_chord(d.ch);
  }

  // Modifiers from the one nearest the key name leftwards.
  KeyModifiers added = key_mod::NONE;
  // The flag is needed besides the text: in "<-a>" the modifier text is empty, yet a dash was
  // there, and the empty piece is rejected as an unknown modifier.
  if (has_modifiers) {
    std::string_view rest = modifier_text;
    for (;;) {
      std::size_t dash = rest.rfind('-');
      std::string_view piece = dash == std::string_view::npos ? rest : rest.substr(dash + 1);
      // Modifier letters are case-sensitive, unlike key names. Repeating one changes nothing,
      // since the bits are or-ed together.
      if (piece == "C") {
        added |= key_mod::CONTROL;
      } else if (piece == "S") {
        added |= key_mod::SHIFT;
      } else if (piece == "M") {
        added |= key_mod::ALT;
      } else {
        return std::unexpected(fmt::format("Unknown modifier: {}", piece));
      }
      if (dash == std::string_view::npos) break;
      rest = rest.substr(0, dash);
    }
  }
  // For "<Char>" the modifiers are still checked for spelling, but they are not stored, as they
  // have no meaning for that kind.
  if (chord->kind == ChordKind::Key) chord->modifiers |= added;
  return *chord;
}

// The order is always C, M, S, so "<S-C-p>" is shown as "<C-S-p>". The caller adds the dash before
// the key name.
std::string modifier_prefix(KeyModifiers m) {
  std::string out;
  auto add = [&](KeyModifiers bit, char letter) {
    if (!(m & bit)) return;
    if (!out.empty()) out.push_back('-');
    out.push_back(letter);
  };
  add(key_mod::CONTROL, 'C');
  add(key_mod::ALT, 'M');
  add(key_mod::SHIFT, 'S');
  return out;
}

std::string key_code_name(const KeyCode& code) {
  switch (code.key) {
    case Key::Backspace: return "Backspace";
    case Key::Enter: return "Enter";
    case Key::Left: return "Left";
    case Key::Right: return "Right";
    case Key::Up: return "Up";
    case Key::Down: return "Down";
    case Key::Home: return "Home";
    case Key::End: return "End";
    case Key::PageUp: return "PageUp";
    case Key::PageDown: return "PageDown";
    case Key::Tab: return "Tab";
    case Key::BackTab: return "BackTab";
    case Key::Delete: return "Delete";
    case Key::Insert: return "Insert";
    case Key::F: return fmt::format("F{}", code.number);
    case Key::Char: {
      std::string s;
      uc::append_utf8(s, code.ch);
      return s;
    }
    case Key::Null: return "Null";
    case Key::Esc: return "Esc";
    case Key::CapsLock: return "CapsLock";
    case Key::ScrollLock: return "ScrollLock";
    case Key::NumLock: return "NumLock";
    case Key::PrintScreen: return "PrintScreen";
    case Key::Pause: return "Pause";
    case Key::Menu: return "Menu";
    case Key::KeypadBegin: return "KeypadBegin";
    case Key::Media: return fmt::format("Media({})", code.number);
    case Key::Modifier: return fmt::format("Modifier({})", code.number);
  }
  // Reached only by a key value that none of the cases covers.
  return "?";
}

}  // namespace

std::expected<KeySpec, std::string> parse_key_spec(std::string_view text) {
  // Rejecting empty text here is what makes every returned spec non-empty, since each step of the
  // loop adds a chord or returns an error.
  if (text.empty()) return std::unexpected(fmt::format("Empty binding spec: `{}`", text));
  KeySpec spec;
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '<') {
      std::size_t close = text.find('>', pos + 1);
      if (close == std::string_view::npos) return std::unexpected(fmt::format("Unterminated '<' in `{}`", text));
      // In "<C-c>" the brackets stand at 0 and 4, so the inner text is the 3 bytes from 1.
      auto chord = parse_bracketed(text.substr(pos + 1, close - pos - 1));
      if (!chord) return std::unexpected(std::move(chord.error()));
      spec.push_back(*chord);
      pos = close + 1;
      continue;
    }
    // Outside brackets each character is a key of its own: "gg" gives two chords, and a lone ">"
    // stands for itself.
    uc::Decoded d = uc::decode_at(text, pos);
    spec.push_back(char_chord(d.ch));
    pos += d.len;
  }
  return spec;
}

std::string format_chord(const KeyChord& chord) {
  if (chord.kind == ChordKind::AnyChar) return "<Char>";
  const KeyModifiers m = chord.modifiers;
  if (chord.code.key == Key::Char) {
    // A blank would read as no key at all where the chord is shown.
    if (chord.code.ch == U' ') return m == key_mod::NONE ? "<Space>" : fmt::format("<{}-Space>", modifier_prefix(m));
    std::string ch = key_code_name(chord.code);
    // G with SHIFT is shown as "G", but "!" with SHIFT as "<S-!>", because only a letter's case
    // tells that Shift is held.
    bool bare = m == key_mod::NONE || (is_letter(chord.code.ch) && m == key_mod::SHIFT);
    if (bare) return ch;
    return fmt::format("<{}-{}>", modifier_prefix(m), ch);
  }
  if (m == key_mod::NONE) return fmt::format("<{}>", key_code_name(chord.code));
  return fmt::format("<{}-{}>", modifier_prefix(m), key_code_name(chord.code));
}

std::string format_key_spec(std::span<const KeyChord> spec) {
  std::string out;
  for (const KeyChord& chord : spec) out += format_chord(chord);
  return out;
}

std::string key_name(const KeyCode& code) { return key_code_name(code); }

}  // namespace kavro::common::key_sequence
