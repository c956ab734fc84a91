/*
 * Edits a UTF-8 string around a byte-offset cursor and turns terminal events into those edits.
 * `handle` passes keys to `edit` and pastes to `insert`; `edit` picks one editing method and
 * translates its bool into moved, changed or unchanged. Limits and columns count characters while
 * the cursor and erasures count bytes, so offsets are found by decoding whole characters.
 * `cursor_spans` and `cursor_cells` only read the field, for drawing.
 */
#include "view_contract/widgets/text_field.hpp"

#include <algorithm>
#include <variant>

#include "common/ui/line_edit.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/width.hpp"

namespace kavro::view_contract::widgets {

namespace {

namespace tui = platform::tui;
namespace text = platform::text;

bool is_word_char(char32_t ch) { return text::is_alphabetic(ch) || text::is_numeric(ch); }

// Steps that keep moving over text that is not UTF-8 (a text set by the owner), one
// byte at a time there.
std::size_t step_back(std::string_view s, std::size_t at) {
  return at == 0 ? 0 : at - text::decode_before(s, at).len;
}
std::size_t step_forward(std::string_view s, std::size_t at) {
  return at >= s.size() ? s.size() : at + text::decode_at(s, at).len;
}

// What of `typed` may enter a field with `breaks`.
std::string admitted(std::string_view typed, LineBreaks breaks) {
  std::string kept;
  for (std::size_t i = 0; i < typed.size();) {
    const text::Decoded d = text::decode_at(typed, i);
    i += d.len;
    char32_t c = d.ch;
    if (breaks == LineBreaks::Keep) {
      if (c == U'\r') {
        // `i` is already past the "\r", so skipping a following "\n" makes the pair one break:
        // "a\r\nb" becomes "a\nb".
        if (i < typed.size() && typed[i] == '\n') ++i;
        c = U'\n';
      } else if (c == U'\t') {
        c = U' ';
      }
      if (c == U'\n') {
        // Appended here because the control check below must not see a break that is to be kept.
        kept += '\n';
        continue;
      }
    }
    if (!common::ui::line_edit::is_control(c)) text::append_utf8(kept, c);
  }
  return kept;
}

// False means the cursor was already there, which `edit` reports as `Unchanged`.
bool moved_to(std::size_t& cursor, std::size_t to) {
  if (to == cursor) return false;
  cursor = to;
  return true;
}

// Erases the bytes from `from` up to but not including `to`. An empty range changes nothing and
// answers false, which is how deletions at either end of the text report that they had nothing to
// do.
bool erase_between(std::string& s, std::size_t& cursor, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  s.erase(from, to - from);
  cursor = from;
  return true;
}

}  // namespace

TextField TextField::with(std::string_view value, FieldOptions options) {
  // The limit is not applied, so the text may start out longer than `options.limit`; `insert` and
  // `full` allow for that.
  return TextField{std::string(value), value.size(), options};
}

void TextField::replace(std::string_view value) {
  const std::size_t n = text::char_count(value);
  // The limit is in characters but `substr` needs bytes: with a limit of 2, "aéb" is cut at byte 3
  // and leaves "aé".
  text = n <= options.limit ? std::string(value) : std::string(value.substr(0, text::byte_offset_of_char(value, options.limit)));
  cursor = text.size();
}

bool TextField::insert(std::string_view typed) {
  // The inner `min` stops the subtraction from wrapping when the text is over its limit: 130
  // characters against 128 leave room for 0.
  std::size_t room = options.limit - std::min(options.limit, text::char_count(text));
  if (room == 0) return false;
  // Filtered before counting, so dropped characters use up no room: with room for 2 in a one-line
  // field, "x\nyz" puts in "xy".
  const std::string kept = admitted(typed, options.breaks);
  std::size_t end = 0;
  while (end < kept.size() && room > 0) {
    end += text::decode_at(kept, end).len;
    --room;
  }
  if (end == 0) return false;
  text.insert(cursor, kept, 0, end);
  cursor += end;
  return true;
}

// Goes through `insert` so that a single character meets the same filter and limit as a paste.
bool TextField::insert_char(char32_t c) {
  std::string encoded;
  text::append_utf8(encoded, c);
  return insert(encoded);
}

bool TextField::backspace() { return erase_between(text, cursor, step_back(text, cursor), cursor); }

bool TextField::delete_forward() {
  // The erased range starts at the cursor, which therefore stays put; `at` takes the position that
  // `erase_between` writes.
  std::size_t at = cursor;
  return erase_between(text, at, cursor, step_forward(text, cursor));
}

bool TextField::delete_word_before() {
  // The word's start is sought on a copy, since `cursor` must still mark the end of the range.
  // With the cursor at the end of "foo bar, ", the probe stops at 4 and "foo " is left.
  const std::size_t from = [this] {
    TextField probe = *this;
    probe.word_left();
    return probe.cursor;
  }();
  return erase_between(text, cursor, from, cursor);
}

bool TextField::delete_to_start() { return erase_between(text, cursor, 0, cursor); }

bool TextField::delete_to_end() {
  std::size_t at = cursor;
  return erase_between(text, at, cursor, text.size());
}

bool TextField::clear() {
  const bool had = !text.empty();
  text.clear();
  cursor = 0;
  return had;
}

bool TextField::left() { return moved_to(cursor, step_back(text, cursor)); }
bool TextField::right() { return moved_to(cursor, step_forward(text, cursor)); }
bool TextField::home() { return moved_to(cursor, 0); }
bool TextField::end() { return moved_to(cursor, text.size()); }

// Skips separators first, then the word, so it stops on a word's first character or at 0. Testing
// `at > 0` first keeps the decoder from reading before the start.
bool TextField::word_left() {
  std::size_t at = cursor;
  auto before_is_word = [&] { return is_word_char(text::decode_before(text, at).ch); };
  while (at > 0 && !before_is_word()) at = step_back(text, at);
  while (at > 0 && before_is_word()) at = step_back(text, at);
  return moved_to(cursor, at);
}

// Leaves the current word first, then the separators, so it stops at the start of the next word,
// not at the end of this one: in "foo, bar" it goes from 0 to 5.
bool TextField::word_right() {
  std::size_t at = cursor;
  auto at_word = [&] { return is_word_char(text::decode_at(text, at).ch); };
  while (at < text.size() && at_word()) at = step_forward(text, at);
  while (at < text.size() && !at_word()) at = step_forward(text, at);
  return moved_to(cursor, at);
}

// The column is counted in characters, not bytes or cells. From the end of "héllo\nab" (byte 9,
// column 2), a step up lands on byte 3, after "hé". Any step that is not negative goes down.
bool TextField::move_line(int step) {
  const std::size_t line_start = cursor == 0 ? 0 : [&] {
    // Searching from `cursor - 1` passes over a "\n" at the cursor itself, which ends this line
    // rather than the one above.
    const std::size_t nl = text.rfind('\n', cursor - 1);
    return nl == std::string::npos ? 0 : nl + 1;
  }();
  const std::size_t column = text::char_count(std::string_view(text).substr(line_start, cursor - line_start));
  std::size_t from = 0, to = 0;
  if (step < 0) {
    if (line_start == 0) return false;
    to = line_start - 1;  // the "\n" that ends the line above
    // With `to` at 0 the line above is an empty first line; `to - 1` would wrap and make `rfind`
    // search the whole text.
    const std::size_t nl = to == 0 ? std::string::npos : text.rfind('\n', to - 1);
    from = nl == std::string::npos ? 0 : nl + 1;
  } else {
    const std::size_t nl = text.find('\n', cursor);
    if (nl == std::string::npos) return false;
    from = nl + 1;
    // Without a further "\n" the line below is the last and runs to the end of the text.
    const std::size_t next = text.find('\n', from);
    to = next == std::string::npos ? text.size() : next;
  }
  const std::string_view target = std::string_view(text).substr(from, to - from);
  return moved_to(cursor, from + text::byte_offset_of_char(target, column));
}

Edit TextField::edit(const tui::KeyEvent& key) {
  if (key.kind == tui::KeyEventKind::Release) return Edit::Ignored;
  const auto moved = [](bool did) { return did ? Edit::Moved : Edit::Unchanged; };
  const auto changed = [](bool did) { return did ? Edit::Changed : Edit::Unchanged; };
  switch (key.code.key) {
    case tui::Key::Backspace: return changed(backspace());
    case tui::Key::Delete: return changed(delete_forward());
    case tui::Key::Left: return moved(left());
    case tui::Key::Right: return moved(right());
    case tui::Key::Home: return moved(home());
    case tui::Key::End: return moved(end());
    case tui::Key::Char: break;
    default: return Edit::Ignored;
  }
  const char32_t ch = key.code.ch;
  // Tested before Alt, and every path in the block returns, so Ctrl+Alt+H still moves left and no
  // Control combination is typed as text.
  if ((key.modifiers & tui::key_mod::CONTROL) != 0) {
    switch (ch) {
      case U'h': case U'H': return moved(left());
      case U'l': case U'L': return moved(right());
      case U'w': case U'W': return changed(delete_word_before());
      case U'u':
        // Only the lower-case letter: Ctrl+Shift+U is another key.
        if ((key.modifiers & tui::key_mod::SHIFT) != 0) return Edit::Ignored;
        // With "ab" before the cursor and "cd" after it, `Whole` leaves nothing and `BeforeCursor`
        // leaves "cd".
        return changed(options.ctrl_u == ClearRule::Whole ? clear() : delete_to_start());
      default: return Edit::Ignored;
    }
  }
  // Answering `Ignored` here leaves the key to the owner; `insert` would drop a control character
  // and report `Unchanged`.
  if ((key.modifiers & tui::key_mod::ALT) != 0 || common::ui::line_edit::is_control(ch)) return Edit::Ignored;
  return changed(insert_char(ch));
}

Edit TextField::handle(const tui::Event& event) {
  if (const auto* key = std::get_if<tui::KeyEvent>(&event)) return edit(*key);
  if (const auto* paste = std::get_if<tui::Paste>(&event)) return insert(paste->text) ? Edit::Changed : Edit::Unchanged;
  return Edit::Ignored;
}

bool TextField::full() const { return text::char_count(text) >= options.limit; }

std::string TextField::shown() const {
  if (!options.masked) return text;
  return std::string(text::char_count(text), '*');
}

std::size_t TextField::cursor_cells() const {
  // The `min` keeps a cursor that the owner left past the end of the text within range.
  const std::string_view before = std::string_view(text).substr(0, std::min(cursor, text.size()));
  return options.masked ? text::char_count(before) : text::cells(before);
}

// Gives three spans even when some are empty; `typed_spans` in type_to_confirm.cpp reads the first
// two by index.
std::vector<tui::Span> cursor_spans(const TextField& field, tui::Style text_style, tui::Style cursor_style) {
  const std::string shown = field.shown();
  // Masked, every character is one "*": the cursor's byte offset becomes its character index.
  const std::size_t at = field.options.masked
                             ? std::min(text::char_count(std::string_view(field.text).substr(0, field.cursor)), shown.size())
                             : std::min(field.cursor, shown.size());
  // Steps over a whole character, so a multi-byte one is not split between spans. `next` equals
  // `at` only at the end, where a blank stands in for the cursor.
  const std::size_t next = step_forward(shown, at);
  std::vector<tui::Span> spans;
  spans.emplace_back(shown.substr(0, at), text_style);
  spans.emplace_back(next > at ? shown.substr(at, next - at) : std::string(" "), cursor_style);
  spans.emplace_back(shown.substr(next), text_style);
  return spans;
}

}  // namespace kavro::view_contract::widgets
