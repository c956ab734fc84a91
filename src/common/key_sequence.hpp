#pragma once
// Key specs: the short texts that name the keys of a binding ("<C-c>", "gg",
// "<S-Return>", "m<Char>"), their parsed form and their display form.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tui/event.hpp"

namespace kavro::common::key_sequence {

using platform::tui::Key;
using platform::tui::KeyCode;
using platform::tui::KeyModifiers;
namespace key_mod = platform::tui::key_mod;

enum class ChordKind : std::uint8_t { Key = 0, AnyChar = 1 };

// One key of a binding: a key code with its modifier set, or "<Char>", which
// stands for any printable character. The modifier set and the key code mean
// something for Key chords only.
struct KeyChord {
  ChordKind kind = ChordKind::Key;
  KeyModifiers modifiers = key_mod::NONE;
  KeyCode code;

  static constexpr KeyChord key(KeyCode code, KeyModifiers modifiers = key_mod::NONE) {
    return KeyChord{ChordKind::Key, modifiers, code};
  }
  static constexpr KeyChord any_char() { return KeyChord{ChordKind::AnyChar, key_mod::NONE, KeyCode{}}; }

  // Two AnyChar chords are equal whatever they carry; Key chords compare key
  // code, payload and modifier bits.
  friend constexpr bool operator==(const KeyChord& a, const KeyChord& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == ChordKind::AnyChar) return true;
    return a.code == b.code && a.modifiers == b.modifiers;
  }
};

// Non-empty: a binding fires when typed keys match its chords one by one.
using KeySpec = std::vector<KeyChord>;

// Parses a key spec; failures are the error text (e.g. "Unknown modifier: x").
std::expected<KeySpec, std::string> parse_key_spec(std::string_view text);

// Display form for the help overlay: "<C-S-p>", "G", "<S-Enter>", ":".
std::string format_key_spec(std::span<const KeyChord> spec);
std::string format_chord(const KeyChord& chord);
// A key code alone: "Enter", "Esc", "F5", the character itself.
std::string key_name(const KeyCode& code);

}  // namespace kavro::common::key_sequence
