#include "apps/spaces/form_field.hpp"

#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::spaces {
namespace {

bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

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
  if (control(c) || platform::text::char_count(text) >= limit) return;
  std::string encoded;
  platform::text::append_utf8(encoded, c);
  text.insert(cursor, encoded);
  cursor += encoded.size();
}

void FormField::paste(std::string_view pasted) {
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

std::size_t wrapped_line_count(std::string_view text, std::size_t width) {
  if (width == 0) return 1;
  std::size_t rows = 1, used = 0;
  for (std::string_view word : platform::text::split_white_space(text)) {
    std::size_t n = platform::text::char_count(word);
    if (used > 0 && used + 1 + n <= width) {
      used += 1 + n;
      continue;
    }
    if (used > 0) ++rows;
    // A word longer than the row is broken across rows.
    while (n > width) {
      n -= width;
      ++rows;
    }
    used = n;
  }
  return rows;
}

}  // namespace kavro::apps::spaces
