#pragma once
// Terminal input events: keys with modifiers and kinds, mouse, paste, focus
// and resize.
#include <cstdint>
#include <string>
#include <variant>

namespace kavro::platform::tui {

// Numbered as key specs and bindings store them; do not reorder.
enum class Key : std::uint8_t {
  Backspace = 0,
  Enter = 1,
  Left = 2,
  Right = 3,
  Up = 4,
  Down = 5,
  Home = 6,
  End = 7,
  PageUp = 8,
  PageDown = 9,
  Tab = 10,
  BackTab = 11,
  Delete = 12,
  Insert = 13,
  F = 14,
  Char = 15,
  Null = 16,
  Esc = 17,
  CapsLock = 18,
  ScrollLock = 19,
  NumLock = 20,
  PrintScreen = 21,
  Pause = 22,
  Menu = 23,
  KeypadBegin = 24,
  Media = 25,
  Modifier = 26,
};

enum class MediaKey : std::uint8_t {
  Play,
  Pause,
  PlayPause,
  Reverse,
  Stop,
  FastForward,
  Rewind,
  TrackNext,
  TrackPrevious,
  Record,
  LowerVolume,
  RaiseVolume,
  MuteVolume,
};

enum class ModifierKey : std::uint8_t {
  LeftShift,
  LeftControl,
  LeftAlt,
  LeftSuper,
  LeftHyper,
  LeftMeta,
  RightShift,
  RightControl,
  RightAlt,
  RightSuper,
  RightHyper,
  RightMeta,
  IsoLevel3Shift,
  IsoLevel5Shift,
};

// A key code with its payload. The factories keep unused payload fields zero,
// so the defaulted equality compares payloads only where the key has one.
struct KeyCode {
  Key key = Key::Null;
  std::uint8_t number = 0;  // F: function-key number; Media/Modifier: the kind
  char32_t ch = 0;          // Char: the character

  friend constexpr bool operator==(const KeyCode&, const KeyCode&) = default;

  static constexpr KeyCode of(Key k) { return KeyCode{k, 0, 0}; }
  static constexpr KeyCode character(char32_t c) { return KeyCode{Key::Char, 0, c}; }
  static constexpr KeyCode function(std::uint8_t n) { return KeyCode{Key::F, n, 0}; }
  static constexpr KeyCode media(MediaKey m) { return KeyCode{Key::Media, static_cast<std::uint8_t>(m), 0}; }
  static constexpr KeyCode modifier(ModifierKey m) {
    return KeyCode{Key::Modifier, static_cast<std::uint8_t>(m), 0};
  }
  constexpr bool is_char(char32_t c) const { return key == Key::Char && ch == c; }
};

// Modifier bits of a key event: Shift 1, Ctrl 2, Alt 4 as the bindings store
// them, then the keys only the kitty protocol reports.
using KeyModifiers = std::uint8_t;
namespace key_mod {
inline constexpr KeyModifiers NONE = 0;
inline constexpr KeyModifiers SHIFT = 1;
inline constexpr KeyModifiers CONTROL = 2;
inline constexpr KeyModifiers ALT = 4;
inline constexpr KeyModifiers SUPER = 8;
inline constexpr KeyModifiers HYPER = 16;
inline constexpr KeyModifiers META = 32;
}  // namespace key_mod

enum class KeyEventKind : std::uint8_t { Press, Repeat, Release };

// Extra key state that only the kitty protocol reports.
using KeyEventState = std::uint8_t;
namespace key_state {
inline constexpr KeyEventState NONE = 0;
inline constexpr KeyEventState KEYPAD = 1;
inline constexpr KeyEventState CAPS_LOCK = 2;
inline constexpr KeyEventState NUM_LOCK = 4;
}  // namespace key_state

struct KeyEvent {
  KeyCode code;
  KeyModifiers modifiers = key_mod::NONE;
  KeyEventKind kind = KeyEventKind::Press;
  KeyEventState state = key_state::NONE;

  friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;

  constexpr bool is_press() const { return kind == KeyEventKind::Press; }
};

enum class MouseButton : std::uint8_t { Left, Right, Middle };

enum class MouseEventKind : std::uint8_t { Down, Up, Drag, Moved, ScrollDown, ScrollUp, ScrollLeft, ScrollRight };

struct MouseEvent {
  MouseEventKind kind = MouseEventKind::Moved;
  MouseButton button = MouseButton::Left;  // for Down, Up and Drag
  std::uint16_t column = 0;
  std::uint16_t row = 0;
  KeyModifiers modifiers = key_mod::NONE;

  friend constexpr bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct FocusGained {
  friend constexpr bool operator==(const FocusGained&, const FocusGained&) = default;
};
struct FocusLost {
  friend constexpr bool operator==(const FocusLost&, const FocusLost&) = default;
};
struct Paste {
  std::string text;
  friend bool operator==(const Paste&, const Paste&) = default;
};
struct Resize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  friend constexpr bool operator==(const Resize&, const Resize&) = default;
};

using Event = std::variant<FocusGained, FocusLost, KeyEvent, MouseEvent, Paste, Resize>;

// Readable forms for logs and test failures, e.g. "C-S-p press",
// "Enter", "mouse down left 3,4", "paste(5 bytes)".
std::string to_string(const KeyCode& code);
std::string to_string(const KeyEvent& key);
std::string to_string(const Event& event);

}  // namespace kavro::platform::tui
