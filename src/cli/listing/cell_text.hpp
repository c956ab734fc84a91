#pragma once
// Service texts shown in table cells: made safe for the terminal (platform::text::
// terminal_safe: escape sequences, controls and bidi overrides removed, a tab shown as a
// space so that the columns stay aligned) with line feeds removed, since a row is one line.
#include <string>
#include <string_view>

#include "cli/palette.hpp"
#include "common/timestamps.hpp"

namespace kavro::cli::listing {

std::string clean_cell_text(std::string_view text);
// The same appended to `out`.
void append_clean_cell_text(std::string& out, std::string_view text);
// output::paint of the cleaned text, appended.
void append_painted_cell(std::string& out, std::string_view colour, std::string_view text,
                         const output::Palette& palette);
// The age of a service time (common::time_format::relative_time), or the text cleaned
// when it does not read as a time.
void append_age_cell(std::string& out, std::string_view time, bool short_form, common::time_format::Instant now);
// output::flag_cell, appended.
void append_flag(std::string& out, bool present, std::string_view letter, std::string_view colour,
                 const output::Palette& palette);
// The same, changing the text only when it holds something to remove.
void clean_cell_text_in_place(std::string& text);

}  // namespace kavro::cli::listing
