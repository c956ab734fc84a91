/*
 * Builds the text of single table cells: service text passes through one cleaning step that drops
 * its line feeds, and colour sequences are added around the cleaned result, because the cleaning
 * would strip them as escape sequences too.
 */
#include "cli/listing/cell_text.hpp"

#include "platform/text/terminal_safe.hpp"

namespace kavro::cli::listing {

void append_clean_cell_text(std::string& out, std::string_view text) {
  platform::text::append_terminal_safe(out, text, platform::text::LineFeeds::Drop);
}

std::string clean_cell_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_clean_cell_text(out, text);
  return out;
}

void append_painted_cell(std::string& out, std::string_view colour, std::string_view text,
                         const output::Palette& palette) {
  // An empty colour leaves out default_fg as well, so an unpainted cell holds its cleaned text
  // alone.
  if (colour.empty()) {
    append_clean_cell_text(out, text);
    return;
  }
  out += colour;
  append_clean_cell_text(out, text);
  out += palette.default_fg;
}

void append_age_cell(std::string& out, std::string_view time, bool short_form, common::time_format::Instant now) {
  namespace tf = common::time_format;
  if (auto t = tf::parse_api_timestamp(time)) {
    tf::append_age_text(out, platform::timefmt::seconds_between(*t, now), short_form);
  } else {
    append_clean_cell_text(out, time);
  }
}

void append_flag(std::string& out, bool present, std::string_view letter, std::string_view colour,
                 const output::Palette& palette) {
  if (!present) {
    out += '-';
    return;
  }
  if (colour.empty()) {
    out += letter;
    return;
  }
  out += colour;
  out += letter;
  out += palette.default_fg;
}

// Tested first so that a text with nothing to remove keeps its buffer instead of being copied.
void clean_cell_text_in_place(std::string& text) {
  if (!platform::text::is_terminal_safe(text)) text = clean_cell_text(text);
}

}  // namespace kavro::cli::listing
