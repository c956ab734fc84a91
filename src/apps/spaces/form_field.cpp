/*
 * Edits a single line of UTF-8 text at a byte cursor, and counts the rows a text needs when
 * wrapped. edit maps a key to one of the small operations, and typed and pasted characters both
 * end in insert, which alone applies the control character filter and the limit. The cursor has to
 * stay on a character boundary: the operations move it by whole characters, and code that sets
 * text or cursor directly must keep to that.
 */
#include "apps/spaces/form_field.hpp"

#include <algorithm>

#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::spaces {
namespace {

bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Steps back one byte, then over UTF-8 continuation bytes (10xxxxxx) to the byte that starts the
// character. In "aé", 3 bytes long, position 3 goes to 2, a continuation byte, and then to 1.
std::size_t prev_boundary(std::string_view text, std::size_t at) {
  if (at == 0) return 0;
  --at;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::size_t next_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

}  // namespace

void FormField::insert(char32_t c) {
  // The limit counts characters, not bytes, and is 0 until the owner sets it, so a field left at
  // the default takes no input.
  if (control(c) || platform::text::char_count(text) >= limit) return;
  std::string encoded;
  platform::text::append_utf8(encoded, c);
  text.insert(cursor, encoded);
  cursor += encoded.size();
}

void FormField::paste(std::string_view pasted) {
  // Goes through insert one character at a time, so a control character in the middle is skipped
  // and the rest still goes in; once the limit is reached the remaining ones have no effect.
  for (char32_t c : platform::text::utf8_code_points(pasted)) insert(c);
}

void FormField::backspace() {
  if (cursor == 0) return;
  const std::size_t from = prev_boundary(text, cursor);
  text.erase(from, cursor - from);
  cursor = from;
}

void FormField::delete_forward() {
  if (cursor >= text.size()) return;
  text.erase(cursor, next_boundary(text, cursor) - cursor);
}

void FormField::left() { cursor = prev_boundary(text, cursor); }
void FormField::right() { cursor = next_boundary(text, cursor); }

bool FormField::edit(const platform::tui::KeyEvent& key) {
  using platform::tui::Key;
  const bool ctrl = (key.modifiers & platform::tui::key_mod::CONTROL) != 0;
  const bool alt = (key.modifiers & platform::tui::key_mod::ALT) != 0;
  switch (key.code.key) {
    case Key::Backspace: backspace(); return true;
    case Key::Delete: delete_forward(); return true;
    case Key::Left: left(); return true;
    case Key::Right: right(); return true;
    case Key::Home: cursor = 0; return true;
    case Key::End: cursor = text.size(); return true;
    case Key::Char: break;
    default: return false;
  }
  const char32_t c = key.code.ch;
  // A character held with Ctrl or Alt is not inserted. Other than the Ctrl shortcuts here it
  // changes nothing, yet the answer is still true, so a caller wanting such a key for itself must
  // look at it first.
  if (ctrl && (c == U'h' || c == U'H')) left();
  else if (ctrl && (c == U'l' || c == U'L')) right();
  else if (ctrl && c == U'u') {
    text.clear();
    cursor = 0;
  } else if (!ctrl && !alt) {
    insert(c);
  }
  return true;
}

std::uint16_t wrapped_line_count(std::string_view text, std::size_t width) {
  if (width == 0) width = 1;
  std::size_t total = 0;
  // Each line of the text starts on a row of its own, an empty one too.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    std::size_t rows = 1, column = 0;
    bool first = true;
    for (std::string_view word : platform::text::split_white_space(line)) {
      const std::size_t n = platform::text::char_count(word);
      // A word joins the row if it fits together with one blank. At width 10, "hello world foo"
      // puts "hello" at column 5, "world" would need 11 and opens row 2, and "foo" ends at column
      // 9 there: 2 rows.
      if (!first && column + 1 + n <= width) {
        column += 1 + n;
        continue;
      }
      // A word longer than the row is broken across rows.
      rows += (n - 1) / width + (first ? 0 : 1);
      // A word that exactly fills its last row leaves the column at width, not 0, so the next word
      // opens a new row. At width 10, 25 characters take 3 rows and end at column 5; 20 take 2
      // rows and end at column 10.
      column = n % width == 0 ? width : n % width;
      first = false;
    }
    total = std::min<std::size_t>(total + rows, 65535);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return static_cast<std::uint16_t>(std::clamp<std::size_t>(total, 1, 65535));
}

}  // namespace kavro::apps::spaces
