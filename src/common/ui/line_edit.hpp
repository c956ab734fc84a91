#pragma once
// Editing one line of text at a cursor: the shared steps of the shell's
// command line and the views' search fields. Cursors are byte offsets on
// character boundaries; limits count characters.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavro::common::ui::line_edit {

// U+0000..U+001F and U+007F..U+009F.
constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::size_t prev_boundary(std::string_view text, std::size_t cursor);
std::size_t next_boundary(std::string_view text, std::size_t cursor);

// Back over white space, then back over the word before it.
std::size_t word_start_before(std::string_view text, std::size_t cursor);
// Forward over white space, then forward over the word (stopping before the
// white space that follows it).
std::size_t word_end_after(std::string_view text, std::size_t cursor);

// Inserts `c` unless it is a control character or the text already holds
// `max_chars` characters; true when inserted.
bool insert_char(std::string& text, std::size_t& cursor, char32_t c, std::size_t max_chars);
// Inserts the text's non-control characters, as many as keep the text within
// `max_chars`; the cursor ends after them.
void insert_text(std::string& text, std::size_t& cursor, std::string_view insert, std::size_t max_chars);

void delete_before(std::string& text, std::size_t& cursor);   // Backspace
void delete_at(std::string& text, std::size_t cursor);         // Delete
void delete_word_before(std::string& text, std::size_t& cursor);  // Ctrl+W
void delete_to_start(std::string& text, std::size_t& cursor);     // Ctrl+U
void delete_to_end(std::string& text, std::size_t cursor);        // Ctrl+K

}  // namespace kavro::common::ui::line_edit
