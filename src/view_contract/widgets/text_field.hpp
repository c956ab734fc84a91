#pragma once
// The text field of every dialog and prompt: a text, a cursor on a character
// boundary, and the options that tell one field from another (how many
// characters it holds, whether it keeps line breaks, whether it is masked, what
// Ctrl+U removes). The steps are `common/ui/line_edit`'s; this adds the keys every field
// shares, so that Backspace, Ctrl+W or a paste do the same in every view.
//
// The owner keeps the keys that mean something around the field (Enter, Esc,
// Tab, Up and Down) and hands the rest to `handle`.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tui/event.hpp"
#include "platform/tui/style.hpp"
#include "platform/tui/text.hpp"

namespace kavro::view_contract::widgets {

enum class LineBreaks : std::uint8_t {
  // One line: every control character typed or pasted is dropped.
  Drop,
  // Several lines: "\r\n" and "\r" become "\n", a tab becomes a blank, "\n" is
  // kept and the other control characters are dropped.
  Keep,
};

// What Ctrl+U removes.
enum class ClearRule : std::uint8_t { Whole, BeforeCursor };

struct FieldOptions {
  std::size_t limit = 128;  // characters; typing and pastes stop there
  LineBreaks breaks = LineBreaks::Drop;
  bool masked = false;      // drawn as one "*" per character
  ClearRule ctrl_u = ClearRule::Whole;

  friend bool operator==(const FieldOptions&, const FieldOptions&) = default;
};

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// What a key did to the field.
enum class Edit : std::uint8_t {
  Ignored,    // not an editing key: the owner may use it
  Unchanged,  // an editing key that had nothing to do (Backspace at the start, a full field)
  Moved,      // the cursor moved
  Changed,    // the text changed
};

struct TextField {
  std::string text;         // UTF-8
  std::size_t cursor = 0;   // byte offset on a character boundary, at most text.size()
  FieldOptions options;

  // A field holding `value` whole (a loaded record: cutting it would lose data on a
  // save), the cursor at its end.
  static TextField with(std::string_view value, FieldOptions options = {});

  // The whole text replaced by what the user chose elsewhere (a picked entry, an
  // edited file), cut to the limit; the cursor at its end. Controls are the caller's.
  void replace(std::string_view value);
  // Typed or pasted text at the cursor, controls handled by the line-break rule and as
  // many characters as the limit leaves room for; the cursor ends after them. False
  // when nothing went in.
  bool insert(std::string_view typed);
  bool insert_char(char32_t c);

  // Each false when it had nothing to do.
  bool backspace();
  bool delete_forward();
  bool delete_word_before();  // Ctrl+W: back over separators, then over the word
  bool delete_to_start();
  bool delete_to_end();
  bool clear();
  bool left();
  bool right();
  bool home();
  bool end();
  // Words are runs of Unicode letters and digits; everything else separates them.
  bool word_left();
  bool word_right();
  // The cursor to the line above (-1) or below (+1), in the same column where that line
  // is long enough and at its end otherwise; false past the first or last line.
  bool move_line(int step);

  // The keys every field shares: Backspace, Delete, Left/Ctrl+H, Right/Ctrl+L, Home,
  // End, Ctrl+W, Ctrl+U (by `options.ctrl_u`) and typed characters (not with Control or
  // Alt). Releases are ignored.
  Edit edit(const platform::tui::KeyEvent& key);
  // `edit` for a key, `insert` for a paste; any other event is ignored.
  Edit handle(const platform::tui::Event& event);

  bool full() const;
  // The text as drawn: one "*" per character when masked.
  std::string shown() const;
  // Where the cursor stands in `shown()`, in display cells.
  std::size_t cursor_cells() const;

  friend bool operator==(const TextField&, const TextField&) = default;
};

// The field's line with the cursor as a cell of its own: the text before it, the
// character under it (a blank at the end) in `cursor_style`, the rest.
std::vector<platform::tui::Span> cursor_spans(const TextField& field, platform::tui::Style text_style,
                                              platform::tui::Style cursor_style);

}  // namespace kavro::view_contract::widgets
