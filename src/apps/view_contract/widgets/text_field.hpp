#pragma once
// A one-line text field: a label, the typed text and a cursor.
// Keys reach it through the explorer's binding table in the input context,
// so a user's rebinding of the editing keys applies to every field; the
// owner acts on the outcome (submit, leave, re-filter, or use a navigation
// key the field has no use for).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "apps/explorer/domain/bindings.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/geometry.hpp"
#include "platform/tui/terminal.hpp"

namespace kavro::apps::view_contract::widgets {

enum class InputOutcome : std::uint8_t {
  Abort,    // the user leaves the field
  Select,   // the user submits
  Changed,  // text or cursor changed
  PassOn,   // a navigation the field does not use (up, down, a move that hit an end)
  None,     // nothing happened
};

struct TextInput {
  std::string label;
  std::string text;         // UTF-8
  std::size_t cursor = 0;   // byte offset on a character boundary, at most text.size()
  bool focused = false;
  bool masked = false;      // shown as one "*" per character

  InputOutcome handle_event(std::span<const explorer::domain::bindings::ExplorerBinding> bindings,
                            const platform::tui::Event& event);

  // Where the character before the cursor starts; none at 0.
  std::optional<std::size_t> prev_boundary() const;
  // Byte length of the character at the cursor; none at the end.
  std::optional<std::size_t> next_width() const;
  // Start of the word left of the cursor: back over separators, then over
  // word characters (Unicode letters and digits).
  std::size_t word_left() const;
  // Where a word-right move stops: past the word characters at the cursor,
  // then past the separators.
  std::size_t word_right() const;

  // A bordered box in the top three rows of `area`, titled with the label;
  // places the terminal cursor when focused.
  void render(platform::tui::Frame& frame, platform::tui::Rect area) const;
};

}  // namespace kavro::apps::view_contract::widgets
