/*
 * Edits a UTF-8 string by whole characters for the dialogs' text inputs. The two key handlers turn
 * a key press into a call on the field, and typed or pasted text goes through insert(), which
 * filters it and holds it to the limit. The cursor is a byte offset while the limit and the
 * columns count characters, so the methods convert between the two. Each edit has to leave the
 * cursor on a character boundary inside the text, since the next one starts from there.
 */
#include "apps/jobs/text_edit.hpp"

#include "platform/text/utf8.hpp"

namespace kavro::apps::jobs {
namespace tui = platform::tui;

namespace {

bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C; }

// Steps back one byte, then on over UTF-8 continuation bytes (10xxxxxx) to the byte that starts
// the character. With "é" (C3 A9) and pos 2 it passes A9 at 1 and returns 0.
std::size_t prev_boundary(const std::string& s, std::size_t pos) {
  if (pos == 0) return 0;
  --pos;
  while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

std::size_t next_boundary(const std::string& s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

// The cursor must not lie past the end of the text, or std::string::insert throws.
void TextField::insert(std::string_view typed, bool keep_breaks) {
  std::size_t count = platform::text::char_count(text);
  if (count >= limit) return;
  std::string add;
  for (char32_t c : platform::text::utf8_code_points(typed)) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    // Tested before the limit, so a dropped character takes no room: with one place left, "\x01a"
    // still inserts the "a".
    if (control && !(keep_breaks && (c == U'\n' || c == U'\t'))) continue;
    if (count >= limit) break;
    platform::text::append_utf8(add, c);
    ++count;
  }
  text.insert(cursor, add);
  cursor += add.size();
}

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

void TextField::insert_line(std::string_view pasted) {
  std::string kept;
  for (char32_t c : platform::text::utf8_code_points(pasted)) {
    if (!is_control(c)) platform::text::append_utf8(kept, c);
  }
  insert(kept);
}

void TextField::insert_multiline(std::string_view pasted) {
  std::string kept;
  const std::u32string chars = platform::text::utf8_code_points(pasted);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if (c == U'\r') {
      // The "\n" of a "\r\n" pair is skipped here, or the pair would give two line breaks:
      // "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
      c = U'\n';
    } else if (c == U'\t') {
      c = U' ';
    }
    if (c == U'\n' || !is_control(c)) platform::text::append_utf8(kept, c);
  }
  // Without the flag insert() would drop the "\n" characters just kept.
  insert(kept, true);
}

// Finds the byte range of the neighbouring line, then places the cursor by character column. In
// "ab\ncdef" with the cursor at 6 the column is 3; going up, the line "ab" is shorter, so the
// cursor lands at 2. The column is not remembered: going down again leads to 5, not 6.
void TextField::move_line(int step) {
  const std::size_t line_start = cursor == 0 ? 0 : [&] {
    // The search starts before the cursor because a "\n" at the cursor ends this line rather than
    // the one above. At cursor 0 the subtraction would wrap around, hence the separate case.
    const std::size_t nl = text.rfind('\n', cursor - 1);
    return nl == std::string::npos ? 0 : nl + 1;
  }();
  const std::size_t column = platform::text::char_count(std::string_view(text).substr(line_start, cursor - line_start));
  std::size_t from = 0, to = 0;
  if (step < 0) {
    if (line_start == 0) return;
    to = line_start - 1;  // the "\n" that ends the line above
    // When `to` is 0 the line above is empty and starts the text; `to - 1` would wrap around.
    const std::size_t nl = to == 0 ? std::string::npos : text.rfind('\n', to - 1);
    from = nl == std::string::npos ? 0 : nl + 1;
  } else {
    const std::size_t nl = text.find('\n', cursor);
    if (nl == std::string::npos) return;
    from = nl + 1;
    const std::size_t next = text.find('\n', from);
    to = next == std::string::npos ? text.size() : next;
  }
  const std::string_view target = std::string_view(text).substr(from, to - from);
  cursor = from + platform::text::byte_offset_of_char(target, column);
}

void TextField::handle_key(const tui::KeyEvent& key) {
  const bool ctrl = (key.modifiers & tui::key_mod::CONTROL) != 0;
  const bool alt = (key.modifiers & tui::key_mod::ALT) != 0;
  const char32_t ch = key.code.key == tui::Key::Char ? key.code.ch : 0;
  switch (key.code.key) {
    case tui::Key::Backspace: backspace(); return;
    case tui::Key::Delete: delete_forward(); return;
    case tui::Key::Left: left(); return;
    case tui::Key::Right: right(); return;
    case tui::Key::Home: home(); return;
    case tui::Key::End: end(); return;
    default: break;
  }
  if (ch == 0) return;
  if (ctrl) {
    if (ch == U'h' || ch == U'H') left();
    if (ch == U'l' || ch == U'L') right();
    if (ch == U'u') clear();
    // Other Ctrl combinations end here, so their letter is not typed into the field.
    return;
  }
  if (alt || is_control(ch)) return;
  std::string s;
  platform::text::append_utf8(s, ch);
  insert(s);
}

// A new string is built before the assignment, so `value` may be a view of this very text.
void TextField::replace_text(std::string_view value) {
  const std::size_t n = platform::text::char_count(value);
  text = n <= limit ? std::string(value) : std::string(value.substr(0, platform::text::byte_offset_of_char(value, limit)));
  cursor = text.size();
}

void TextField::backspace() {
  if (cursor == 0) return;
  const std::size_t from = prev_boundary(text, cursor);
  text.erase(from, cursor - from);
  cursor = from;
}

void TextField::delete_forward() {
  if (cursor >= text.size()) return;
  text.erase(cursor, next_boundary(text, cursor) - cursor);
}

void TextField::left() { cursor = prev_boundary(text, cursor); }
void TextField::right() { cursor = next_boundary(text, cursor); }

void TextField::delete_to_start() {
  text.erase(0, cursor);
  cursor = 0;
}

// Passes the blanks before the cursor first, then the word before them. "foo bar  " with the
// cursor at 9 goes to 7, then to 4, and leaves "foo ". Text after the cursor stays.
void TextField::delete_word() {
  std::size_t pos = cursor;
  while (pos > 0) {
    const std::size_t p = prev_boundary(text, pos);
    if (!is_space(platform::text::decode_at(text, p).ch)) break;
    pos = p;
  }
  while (pos > 0) {
    const std::size_t p = prev_boundary(text, pos);
    if (is_space(platform::text::decode_at(text, p).ch)) break;
    pos = p;
  }
  text.erase(pos, cursor - pos);
  cursor = pos;
}

bool edit_field(TextField& field, const tui::KeyEvent& key, bool ctrl_u_clears) {
  const bool ctrl = (key.modifiers & tui::key_mod::CONTROL) != 0;
  const bool alt = (key.modifiers & tui::key_mod::ALT) != 0;
  const char32_t ch = key.code.key == tui::Key::Char ? key.code.ch : 0;
  switch (key.code.key) {
    case tui::Key::Backspace: field.backspace(); return true;
    case tui::Key::Delete: field.delete_forward(); return true;
    case tui::Key::Left: field.left(); return true;
    case tui::Key::Right: field.right(); return true;
    case tui::Key::Home: field.home(); return true;
    case tui::Key::End: field.end(); return true;
    default: break;
  }
  if (ch == 0) return false;
  // Looked at before Alt, so Ctrl+Alt+H acts as Ctrl+H.
  if (ctrl) {
    switch (ch) {
      case U'h': case U'H': field.left(); return true;
      case U'l': case U'L': field.right(); return true;
      case U'w': case U'W': field.delete_word(); return true;
      case U'u': case U'U':
        if (ctrl_u_clears) {
          field.clear();
        } else {
          field.delete_to_start();
        }
        return true;
      default: return false;
    }
  }
  if (alt) return false;
  std::string s;
  platform::text::append_utf8(s, ch);
  field.insert(s);
  // The key counts as taken even when insert() added nothing, for instance because the field is
  // full.
  return true;
}

}  // namespace kavro::apps::jobs
