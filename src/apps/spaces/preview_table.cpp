/*
 * Turns delimited text into the styled lines of a boxed table. table_lines() chooses the delimiter
 * from the path's extension or else from the first record, reads the records, measures the columns
 * and then builds the rules and rows, with the first record as the header. Nothing is kept between
 * calls. Malformed text is not rejected: an unclosed quote runs to the end of the text, and
 * reading stops at the record limit.
 */
#include "apps/spaces/preview_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/ui/text.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::spaces::preview_table {
namespace {

namespace tui = platform::tui;
using tui::Color;
using tui::Line;
using tui::Span;
using tui::Style;

namespace pal = view_contract::palette;
constexpr Color kRule = pal::kTableRule;
// Also lies behind the rules and the message for an empty file, not just the odd rows.
constexpr Color kOdd = pal::kCodeBlockBg;
constexpr Color kEven = pal::kRowEven;
constexpr Color kHeaderBg = pal::kTableHeaderBg;
constexpr Color kAccent = pal::kAccent;
constexpr Color kMuted = pal::kMuted;
constexpr Color kHeaderText = pal::kTableHeaderText;
constexpr Color kNumber = pal::kNumber;
constexpr Color kTrue = pal::kSuccess;
constexpr Color kFalse = pal::kDanger;
constexpr Color kText = pal::kText;

// Takes a string rather than a char because a box-drawing character such as "─" is several bytes
// in UTF-8.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Starts at 1 so that 0 has one digit; 1999 is divided three times and gives 4.
std::size_t digits(std::size_t n) {
  std::size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// A quoted field may hold line breaks or tabs, which would break a one-line row, so they become
// visible marks; "\r\n" gives two. Both measuring and drawing use this text, which keeps the
// widths in step. Going byte by byte cannot split a UTF-8 character, as its multi-byte forms
// contain no ASCII bytes.
std::string cell_text(std::string_view field) {
  std::string out;
  for (char c : field) {
    if (c == '\n' || c == '\r') out += " ↵ ";
    else if (c == '\t') out += " ⇥ ";
    else out += c;
  }
  return out;
}


}  // namespace

std::string extension_of(std::string_view path) {
  std::string_view name = path;
  // The folders are cut off first, so the dot in "v1.2/readme" is not taken for an extension,
  // while "a/b.tar.GZ" gives "gz".
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot at index 0 marks a hidden file, not an extension. In ".." the last dot is at index 1, so
  // that name needs its own test.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!platform::text::is_valid_utf8(ext)) return {};
  return platform::text::to_ascii_lower(ext);
}

std::string_view delimited_kind(std::string_view path) {
  const std::string ext = extension_of(path);
  if (ext == "tsv" || ext == "tab") return "TSV";
  if (ext == "psv") return "PSV";
  return "CSV";
}

// Counts the four candidates up to the first line break outside quotes. Inside quotes a doubled
// quote is skipped as a pair, so it does not end the quoted part.
char sniff_delimiter(std::string_view text) {
  std::size_t comma = 0, semi = 0, tab = 0, bar = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        ++i;
        continue;
      }
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    if (c == ',') ++comma;
    else if (c == ';') ++semi;
    else if (c == '\t') ++tab;
    else if (c == '|') ++bar;
  }
  // Must come before the comparisons: with all counts at zero, the >= tests would choose "|".
  if (comma + semi + tab + bar == 0) return ',';
  // Ties go to the candidate tested first, so "a|b,c" with one of each is split at "|", and a
  // comma wins only with strictly more than the others.
  if (bar >= std::max({comma, semi, tab})) return '|';
  if (tab >= std::max(semi, comma)) return '\t';
  if (semi >= comma) return ';';
  return ',';
}

// A known extension beats the content; a ".csv" is still counted, so one written with semicolons
// is split at them.
char delimiter_for(std::string_view text, std::string_view path) {
  const std::string ext = extension_of(path);
  if (ext == "tsv" || ext == "tab") return '\t';
  if (ext == "psv") return '|';
  return sniff_delimiter(text);
}

// Scans once, building the field, then the record. The line a,"b ""c""" gives the two fields a and
// b "c". Text after a closing quote is joined to the field, so "a"b reads as ab.
std::vector<std::vector<std::string>> read_records(std::string_view text, char delimiter) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool field_started = false;  // something of the current field was read
  // Fields past kMaxFields are read and dropped, so the end of the record is still found. The
  // clear() puts the moved-from string back into a known state.
  auto end_field = [&] {
    if (record.size() < kMaxFields) record.push_back(std::move(field));
    field.clear();
    field_started = false;
  };
  // Ending a record always ends a field too, so a blank line becomes a record with one empty field
  // and "a," becomes two fields.
  auto end_record = [&] {
    end_field();
    records.push_back(std::move(record));
    record.clear();
  };
  std::size_t i = 0;
  while (i < text.size() && records.size() < kMaxRecords) {
    const char c = text[i];
    // A quote opens a quoted field only at the field's start; in 5" pipe it is an ordinary
    // character.
    if (c == '"' && !field_started && field.empty()) {
      // A quoted field: everything up to the closing quote, "" for one quote.
      field_started = true;
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      continue;
    }
    if (c == delimiter) {
      end_field();
      ++i;
      continue;
    }
    // "\n", "\r" and "\r\n" each end one record; without the extra step "\r\n" would add an empty
    // one.
    if (c == '\n' || c == '\r') {
      end_record();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
      continue;
    }
    field += c;
    field_started = true;
    ++i;
  }
  // A final line break adds no empty record.
  if (records.size() < kMaxRecords && (!record.empty() || !field.empty() || field_started)) end_record();
  return records;
}

// The whole text must match, so callers trim it first. "1.", ".5" and "-2E+3" pass; ".", "1e",
// "1,000" and "12px" do not.
bool is_number(std::string_view text) {
  const std::string lower = platform::text::to_ascii_lower(text);
  std::string_view t = lower;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  if (t == "inf" || t == "infinity" || t == "nan") return true;
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    ++i;
    ++int_digits;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ++i;
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < t.size() && t[i] == 'e') {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      ++i;
      ++exp;
    }
    if (exp == 0) return false;
  }
  return i == t.size();
}

std::vector<Line> table_lines(std::string_view text, std::string_view path) {
  const auto records = read_records(text, delimiter_for(text, path));
  // Besides giving a message, this return guarantees that records[0] exists for the header below.
  if (records.empty()) return {Line(Span(" Empty delimited file ", Style{}.with_fg(kMuted).with_bg(kOdd)))};
  std::size_t columns = 0;
  for (const auto& r : records) columns = std::max(columns, r.size());
  std::vector<std::size_t> widths(columns, 4);
  for (const auto& r : records) {
    for (std::size_t c = 0; c < r.size(); ++c) {
      // The lower bound is the width so far, so a column only grows: from 4, cells of 10, 6 and 50
      // give 10, 10 and 32.
      widths[c] = std::clamp<std::size_t>(platform::text::cells(cell_text(r[c])), widths[c], 32);
    }
  }
  // The header has no number of its own, so 11 records are numbered 1 to 10 and need a gutter of
  // 2.
  const std::size_t gutter = digits(records.size() > 1 ? records.size() - 1 : 1);
  // The two extra dashes per column match the space that row() puts on either side of a label or
  // cell; change both together or the borders no longer meet.
  auto rule = [&](std::string_view left, std::string_view junction, std::string_view right) {
    std::string text_line = std::string(left) + repeat("─", gutter + 2);
    for (std::size_t w : widths) text_line += std::string(junction) + repeat("─", w + 2);
    text_line += right;
    return Line(Span(std::move(text_line), Style{}.with_fg(kRule).with_bg(kOdd)));
  };
  // A record with fewer fields than the widest gets empty cells, which keeps the right border in
  // line. The trimmed field decides the colour and alignment, but the untrimmed one is shown.
  auto row = [&](const std::string& label, const std::vector<std::string>& fields, bool header, bool even) {
    const Color bg = header ? kHeaderBg : even ? kEven : kOdd;
    const Style base = Style{}.with_bg(bg);
    Line line;
    line.spans.emplace_back("│", base.with_fg(kRule));
    const std::string gut = fmt::format(" {:>{}} ", label, gutter);
    line.spans.emplace_back(gut, header ? base.with_fg(kAccent).with(tui::Modifier::BOLD) : base.with_fg(kMuted));
    for (std::size_t c = 0; c < widths.size(); ++c) {
      line.spans.emplace_back("│", base.with_fg(kRule));
      const std::string field = c < fields.size() ? fields[c] : std::string();
      const std::string_view trimmed = platform::text::trim(field);
      const bool number = !header && is_number(trimmed);
      std::string shown = common::ui::pad_cells(cell_text(field), widths[c], number);
      Style style = base.with_fg(kText);
      const std::string lower = platform::text::to_ascii_lower(trimmed);
      // The header test comes first, so a column titled "true" or "2024" keeps the header style.
      if (header) style = base.with_fg(kHeaderText).with(tui::Modifier::BOLD);
      else if (trimmed.empty() || lower == "null") style = base.with_fg(kMuted);
      else if (number) style = base.with_fg(kNumber);
      else if (lower == "true") style = base.with_fg(kTrue);
      else if (lower == "false") style = base.with_fg(kFalse);
      line.spans.emplace_back(" " + shown + " ", style);
    }
    line.spans.emplace_back("│", base.with_fg(kRule));
    return line;
  };
  std::vector<Line> lines;
  // The three extra lines are the rules at the top, under the header and at the bottom.
  lines.reserve(records.size() + 3);
  lines.push_back(rule("┌", "┬", "┐"));
  lines.push_back(row("#", records[0], true, false));
  lines.push_back(rule("├", "┼", "┤"));
  for (std::size_t i = 1; i < records.size(); ++i) lines.push_back(row(std::to_string(i), records[i], false, i % 2 == 0));
  lines.push_back(rule("└", "┴", "┘"));
  return lines;
}

}  // namespace kavro::apps::spaces::preview_table
