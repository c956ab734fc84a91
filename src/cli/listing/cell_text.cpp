#include "cli/listing/cell_text.hpp"

namespace kavro::cli::listing {

namespace {

// A byte that is removed (C0 but tab, DEL) or may start a removed C1 character.
bool special(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F || c == 0xC2; }

bool needs_cleaning(std::string_view text) {
  for (unsigned char c : text) {
    if (special(c)) return true;
  }
  return false;
}

}  // namespace

void append_clean_cell_text(std::string& out, std::string_view text) {
  // Runs without anything to remove are copied whole: most texts are one such run.
  std::size_t run = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!special(c)) {
      ++i;
      continue;
    }
    std::size_t skip = 0;
    if (c != 0xC2) {
      skip = 1;
    } else if (i + 1 < n) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) skip = 2;  // U+0080 to U+009F
    }
    if (skip == 0) {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    i += skip;
    run = i;
  }
  out.append(text.data() + run, n - run);
}

std::string clean_cell_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_clean_cell_text(out, text);
  return out;
}

void append_painted_cell(std::string& out, std::string_view colour, std::string_view text,
                         const output::Palette& palette) {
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

void clean_cell_text_in_place(std::string& text) {
  if (needs_cleaning(text)) text = clean_cell_text(text);
}

}  // namespace kavro::cli::listing
