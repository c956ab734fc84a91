/*
 * Builds short readable text for input events, the larger forms out of the smaller ones: an
 * event's text contains the key's, which joins a modifier prefix, the key code and suffixes. Fixed
 * names come from tables indexed by enum value, so a change to those enums must be matched here.
 */
#include "platform/tui/event.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace kavro::platform::tui {
namespace {

// Indexed by Key, so Esc, number 17, finds "Esc". F, Char, Media and Modifier are formatted before
// the lookup, but their entries hold the later names in place.
constexpr std::array<std::string_view, 27> kKeyNames{
    "Backspace", "Enter", "Left", "Right", "Up", "Down", "Home", "End", "PageUp",
    "PageDown", "Tab", "BackTab", "Delete", "Insert", "F", "Char", "Null", "Esc",
    "CapsLock", "ScrollLock", "NumLock", "PrintScreen", "Pause", "Menu", "KeypadBegin", "Media", "Modifier"};

// The order is fixed whatever the bits: CONTROL|SHIFT, which is 3, gives "C-S-", and no modifiers
// give an empty string.
std::string modifier_prefix(KeyModifiers m) {
  std::string out;
  auto add = [&](KeyModifiers bit, const char* name) {
    if (m & bit) {
      out += name;
      out += '-';
    }
  };
  add(key_mod::CONTROL, "C");
  add(key_mod::ALT, "M");
  add(key_mod::SHIFT, "S");
  add(key_mod::SUPER, "D");
  add(key_mod::HYPER, "H");
  add(key_mod::META, "Meta");
  return out;
}

}  // namespace

std::string to_string(const KeyCode& code) {
  switch (code.key) {
    case Key::Char: {
      std::string out;
      if (code.ch == U' ') return "Space";
      // Control characters are shown as numbers so that they cannot disturb the output: a tab
      // becomes "Char(0x09)".
      if (code.ch < 0x20 || code.ch == 0x7F) return fmt::format("Char(0x{:02x})", static_cast<unsigned>(code.ch));
      platform::text::append_utf8(out, code.ch);
      return out;
    }
    case Key::F:
      return fmt::format("F{}", code.number);
    case Key::Media:
      return fmt::format("Media({})", code.number);
    case Key::Modifier:
      return fmt::format("Modifier({})", code.number);
    default: {
      auto i = static_cast<std::size_t>(code.key);
      // A value cast from outside the enum ends as "Unknown" instead of reading past the table.
      return i < kKeyNames.size() ? std::string(kKeyNames[i]) : "Unknown";
    }
  }
}

std::string to_string(const KeyEvent& key) {
  std::string out = modifier_prefix(key.modifiers) + to_string(key.code);
  // A press gets no suffix, so Ctrl+P held down reads "C-p" first and "C-p repeat" afterwards.
  if (key.kind == KeyEventKind::Repeat) out += " repeat";
  if (key.kind == KeyEventKind::Release) out += " release";
  if (key.state & key_state::KEYPAD) out += " keypad";
  return out;
}

std::string to_string(const Event& event) {
  struct Visitor {
    std::string operator()(const FocusGained&) const { return "focus gained"; }
    std::string operator()(const FocusLost&) const { return "focus lost"; }
    std::string operator()(const KeyEvent& k) const { return "key " + to_string(k); }
    std::string operator()(const MouseEvent& m) const {
      // Both tables follow the order of their enums and are indexed without a bounds check.
      static constexpr std::array<std::string_view, 8> kinds{"down", "up", "drag", "moved",
                                                              "scroll-down", "scroll-up", "scroll-left", "scroll-right"};
      static constexpr std::array<std::string_view, 3> buttons{"left", "right", "middle"};
      std::string out = fmt::format("mouse {}", kinds[static_cast<std::size_t>(m.kind)]);
      // Moves and scrolls leave button at its default, Left, which would mislead if printed.
      if (m.kind == MouseEventKind::Down || m.kind == MouseEventKind::Up || m.kind == MouseEventKind::Drag) {
        out += fmt::format(" {}", buttons[static_cast<std::size_t>(m.button)]);
      }
      out += fmt::format(" {},{}", m.column, m.row);
      if (m.modifiers) out += " " + modifier_prefix(m.modifiers);
      return out;
    }
    // Gives the size alone, which keeps pasted text out of logs.
    std::string operator()(const Paste& p) const { return fmt::format("paste({} bytes)", p.text.size()); }
    std::string operator()(const Resize& r) const { return fmt::format("resize {}x{}", r.columns, r.rows); }
  };
  return std::visit(Visitor{}, event);
}

}  // namespace kavro::platform::tui
