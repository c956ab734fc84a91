/*
 * Edits a UTF-8 string at a byte cursor. prev_boundary and next_boundary step over one character,
 * and the word functions repeat those steps while the neighbouring character is, or is not, white
 * space. The delete functions erase the bytes between the cursor and a boundary or an end of the
 * text. Those that remove text before the cursor also move it back, while the others leave it in
 * place.
 */
#include "common/ui/line_edit.hpp"

#include "platform/text.hpp"

namespace kavro::common::ui::line_edit {

namespace uc = platform::text;

std::size_t prev_boundary(std::string_view text, std::size_t cursor) {
  if (cursor == 0) return 0;
  // A cursor past the end counts as the end. Bytes of the form 10xxxxxx continue a character, so
  // in "aé" (3 bytes) cursor 3 steps over one of them to 1.
  std::size_t i = std::min(cursor, text.size()) - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::size_t next_boundary(std::string_view text, std::size_t cursor) {
  if (cursor >= text.size()) return text.size();
  return cursor + uc::decode_at(text, cursor).len;
}

namespace {

bool white_before(std::string_view text, std::size_t cursor) {
  const std::size_t p = prev_boundary(text, cursor);
  return uc::is_white_space(uc::decode_at(text, p).ch);
}

bool white_at(std::string_view text, std::size_t cursor) { return uc::is_white_space(uc::decode_at(text, cursor).ch); }

}  // namespace

// For "foo bar" followed by two spaces, cursor 9 goes back to 7 over the spaces, then to 4 over
// the word.
std::size_t word_start_before(std::string_view text, std::size_t cursor) {
  std::size_t i = std::min(cursor, text.size());
  while (i > 0 && white_before(text, i)) i = prev_boundary(text, i);
  while (i > 0 && !white_before(text, i)) i = prev_boundary(text, i);
  return i;
}

std::size_t word_end_after(std::string_view text, std::size_t cursor) {
  std::size_t i = std::min(cursor, text.size());
  while (i < text.size() && white_at(text, i)) i = next_boundary(text, i);
  while (i < text.size() && !white_at(text, i)) i = next_boundary(text, i);
  return i;
}

bool insert_char(std::string& text, std::size_t& cursor, char32_t c, std::size_t max_chars) {
  if (is_control(c) || uc::char_count(text) >= max_chars) return false;
  std::string bytes;
  uc::append_utf8(bytes, c);
  text.insert(cursor, bytes);
  cursor += bytes.size();
  return true;
}

// Existing characters count towards the limit, skipped control characters do not: with 8
// characters and a limit of 10, inserting "a", a line feed and "bc" adds "ab". The cursor must not
// lie past the end, because std::string::insert throws there.
void insert_text(std::string& text, std::size_t& cursor, std::string_view insert, std::size_t max_chars) {
  std::size_t count = uc::char_count(text);
  std::string bytes;
  for (std::size_t i = 0; i < insert.size() && count < max_chars;) {
    const auto d = uc::decode_at(insert, i);
    if (!is_control(d.ch)) {
      uc::append_utf8(bytes, d.ch);
      ++count;
    }
    i += d.len;
  }
  text.insert(cursor, bytes);
  cursor += bytes.size();
}

void delete_before(std::string& text, std::size_t& cursor) {
  if (cursor == 0) return;
  const std::size_t start = prev_boundary(text, cursor);
  text.erase(start, cursor - start);
  cursor = start;
}

void delete_at(std::string& text, std::size_t cursor) {
  if (cursor >= text.size()) return;
  text.erase(cursor, next_boundary(text, cursor) - cursor);
}

void delete_word_before(std::string& text, std::size_t& cursor) {
  const std::size_t start = word_start_before(text, cursor);
  text.erase(start, cursor - start);
  cursor = start;
}

void delete_to_start(std::string& text, std::size_t& cursor) {
  text.erase(0, cursor);
  cursor = 0;
}

// The clamp matters because std::string::erase throws for a position past the end.
void delete_to_end(std::string& text, std::size_t cursor) { text.erase(std::min(cursor, text.size())); }

}  // namespace kavro::common::ui::line_edit
