#pragma once
// Delimited text (CSV, TSV, PSV) read into records and drawn as a boxed table for the
// preview: the delimiter sniffed from the first record, quoted fields, at most 2000
// records of 128 fields, columns 4 to 32 wide, numbers right-aligned and coloured.
#include <string>
#include <string_view>
#include <vector>

#include "platform/tui/text.hpp"

namespace kavro::apps::spaces::preview_table {

inline constexpr std::size_t kMaxRecords = 2000;
inline constexpr std::size_t kMaxFields = 128;

// The last component's extension, ASCII lower case; "" for none (".profile", "..").
std::string extension_of(std::string_view path);
// "TSV" (tsv, tab), "PSV" (psv), else "CSV".
std::string_view delimited_kind(std::string_view path);
// Tab for tsv/tab, "|" for psv, else counted on the first record outside quotes.
char delimiter_for(std::string_view text, std::string_view path);
char sniff_delimiter(std::string_view text);
std::vector<std::vector<std::string>> read_records(std::string_view text, char delimiter);
// A decimal floating-point text: sign, digits with an optional fraction, an optional
// exponent; or inf, infinity, nan in any case.
bool is_number(std::string_view text);
std::vector<platform::tui::Line> table_lines(std::string_view text, std::string_view path);

}  // namespace kavro::apps::spaces::preview_table
