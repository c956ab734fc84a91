/*
 * Shapes text and numbers for the screen. The cutting routines first make the text terminal-safe,
 * return it whole when it fits, and otherwise walk it grapheme by grapheme, keeping one cell free
 * for the "…". cut_to_cells is the base: cut_at_word falls back on it, cut_middle joins its result
 * to that of cut_path_left, and pad_cells fills it up with blanks. truncate_chars, fit_spans and
 * slice_columns count code points instead of cells, so their widths differ for wide characters.
 */
#include "common/ui/text.hpp"

#include <cmath>

#include <fmt/format.h>

#include <utility>

#include "platform/text.hpp"

namespace kavro::common::ui {

namespace uc = platform::text;

namespace {

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, as an empty one matches at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
}

// One decimal, an exact tie going to the even digit (fmt rounds the exact
// binary value correctly).
std::string one_decimal(double value, std::string_view unit) {
  std::string text = fmt::format("{:.1f}{}", value, unit);
  // The unit is part of the pattern, so only a zero decimal right before it goes: 2000 gives
  // "2.0k", then "2k", while 1200 stays "1.2k".
  replace_all(text, fmt::format(".0{}", unit), unit);
  return text;
}

}  // namespace

std::string compact_count(std::uint64_t count) {
  if (count == 0) return "-";
  if (count < 1000) return fmt::format("{}", count);
  // Values just under the limit may round up and still join the next range's style: 99,990 gives
  // "100.0k", shown as "100k".
  if (count < 100'000) return one_decimal(static_cast<double>(count) / 1000.0, "k");
  // Integer division cuts rather than rounds, so 999,999 reads "999k" and never "1000k".
  if (count < 1'000'000) return fmt::format("{}k", count / 1000);
  return one_decimal(static_cast<double>(count) / 1'000'000.0, "M");
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  if (n == 0) return {};
  std::size_t keep_end = 0;  // byte end of the first n - 1 characters
  std::size_t pos = 0;
  for (std::size_t i = 0; pos < text.size(); ++i) {
    // Reached only when text remains after n characters, so a text of exactly n comes back whole.
    // With n = 3, "abcd" has keep_end at 2 and gives "ab…"; with n = 1 keep_end stays 0 and only
    // "…" is left.
    if (i == n) return std::string(text.substr(0, keep_end)) + "\u2026";
    pos += uc::decode_at(text, pos).len;
    if (i + 1 == n - 1) keep_end = pos;
  }
  return std::string(text);
}

std::string cut_to_cells(std::string_view text, std::size_t width) {
  if (width == 0) return {};
  // Table cells are cut on every frame, and nearly all are safe and fit already.
  if (uc::is_terminal_safe(text) && uc::cells(text) <= width) return std::string(text);
  const std::string safe = uc::terminal_safe(text);
  if (uc::cells(safe) <= width) return safe;
  // Room for the "…" (one cell) after what is kept.
  std::size_t used = 0;
  std::size_t keep_end = 0;
  uc::GraphemeCursor cursor(safe);
  uc::Grapheme g;
  while (cursor.next(g)) {
    // The subtraction cannot wrap, because a width of 0 returned at the top.
    if (used + g.width > width - 1) break;
    used += g.width;
    keep_end = cursor.offset();
  }
  return safe.substr(0, keep_end) + "\u2026";
}

std::string cut_at_word(std::string_view text, std::size_t width) {
  if (width == 0) return {};
  const std::string safe = uc::terminal_safe(text);
  if (uc::cells(safe) <= width) return safe;
  // The end of the last word that leaves a cell for the "…".
  std::size_t used = 0;
  std::size_t word_end = 0;
  bool in_word = false;
  uc::GraphemeCursor cursor(safe);
  uc::Grapheme g;
  std::size_t before = 0;
  while (cursor.next(g)) {
    const bool blank = g.text == " ";
    if (used + g.width > width - 1) {
      // The word in progress ends exactly here when the next cluster is a blank.
      if (in_word && blank) word_end = before;
      break;
    }
    if (blank && in_word) word_end = before;
    in_word = !blank;
    used += g.width;
    before = cursor.offset();
  }
  // No word ended within the room, so the first one is cut inside.
  if (word_end == 0) return cut_to_cells(safe, width);
  std::string out = safe.substr(0, word_end);
  // Punctuation that ended a clause reads as a sentence cut short.
  while (!out.empty() && std::string_view(",;:. ").find(out.back()) != std::string_view::npos) out.pop_back();
  return out + "\u2026";
}

std::string cut_path_left(std::string_view text, std::size_t width) {
  if (width == 0) return {};
  const std::string safe = uc::terminal_safe(text);
  const std::size_t total = uc::cells(safe);
  if (total <= width) return safe;
  // Drop leading clusters until what is left and the "…" fit.
  std::size_t dropped = 0;
  uc::GraphemeCursor cursor(safe);
  uc::Grapheme g;
  while (cursor.next(g)) {
    dropped += g.width;
    // For "src/main.cpp" (12 cells) and width 9, clusters go until at most 8 cells remain: after
    // "src/" the result is "…main.cpp".
    if (total - dropped <= width - 1) return "\u2026" + safe.substr(cursor.offset());
  }
  return "\u2026";
}

std::string cut_middle(std::string_view text, std::size_t width) {
  if (width == 0) return {};
  const std::string safe = uc::terminal_safe(text);
  const std::size_t total = uc::cells(safe);
  if (total <= width) return safe;
  // Width 8 gives 3 tail cells; the head gets a width of 5, four cells and its "…", so
  // "abcdefghij" becomes "abcd…hij". Both calls below are sure to cut, since the text is wider
  // than `width` and neither part is given more than that.
  const std::size_t tail_cells = (width - 1) / 2;
  const std::string head = cut_to_cells(safe, width - tail_cells);  // ends in "…"
  const std::string tail = cut_path_left(safe, tail_cells + 1);     // starts with "…"
  if (tail_cells == 0) return head;
  // The tail's own "…" is skipped by its byte length, as the head already ends in one.
  return head + tail.substr(std::string_view("\u2026").size());
}

std::string fit_hints(const std::vector<std::string>& hints, std::string_view separator, std::size_t width,
                      bool keep_last) {
  std::vector<const std::string*> shown;
  for (const std::string& h : hints) shown.push_back(&h);
  auto joined = [&] {
    std::string out;
    for (const std::string* h : shown) {
      if (!out.empty()) out += separator;
      out += *h;
    }
    return out;
  };
  // The joined text is measured again after each drop, so separators count too. If even the last
  // remaining hint is too wide it is dropped as well, and the result is empty.
  while (!shown.empty() && uc::cells(joined()) > width) {
    // end() - 2 is the hint just before the last, hence the check for at least two.
    if (keep_last && shown.size() > 1) shown.erase(shown.end() - 2);
    else shown.pop_back();
  }
  return joined();
}

std::string card_head(std::string_view title) { return "\u2500 " + uc::terminal_safe(title) + " "; }

std::size_t safe_cells(std::string_view text) {
  return uc::is_terminal_safe(text) ? uc::cells(text) : uc::cells(uc::terminal_safe(text));
}

std::string pad_cells(std::string_view text, std::size_t width, bool right_aligned) {
  std::string out = cut_to_cells(text, width);
  // Measured again because a cut can fall short of the width: three two-cell characters cut to 4
  // keep one plus the "…", 3 cells, and need one blank.
  const std::size_t used = uc::cells(out);
  if (used >= width) return out;
  const std::string blanks(width - used, ' ');
  return right_aligned ? blanks + out : out + blanks;
}

std::vector<platform::tui::Span> fit_spans(std::vector<platform::tui::Span> spans, std::size_t width,
                                           platform::tui::Style fill) {
  std::vector<platform::tui::Span> out;
  std::size_t remaining = width;
  for (auto& span : spans) {
    if (remaining == 0) break;
    std::string_view text = span.content;
    std::size_t pos = 0;
    std::size_t taken = 0;
    while (pos < text.size() && taken < remaining) {
      pos += uc::decode_at(text, pos).len;
      ++taken;
    }
    // An empty span takes nothing and is left out of the result.
    if (taken == 0) continue;
    // `pos` is the end of a decoded character, so the cut never splits a UTF-8 sequence.
    if (pos < text.size()) span.content.resize(pos);
    remaining -= taken;
    out.push_back(std::move(span));
  }
  if (remaining > 0) out.emplace_back(std::string(remaining, ' '), fill);
  return out;
}

std::string slice_columns(std::string_view text, std::size_t first, std::size_t count) {
  std::size_t begin = uc::byte_offset_of_char(text, first);
  std::string_view rest = text.substr(begin);
  // The second offset is relative to `rest`, not to the whole text.
  return std::string(rest.substr(0, uc::byte_offset_of_char(rest, count)));
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    uc::Decoded d = uc::decode_at(text, pos);
    if (uc::is_white_space(d.ch)) {
      // White space is only noted here and written before the next visible character, so leading
      // and trailing runs leave no blank.
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(text.substr(pos, d.len));
    }
    pos += d.len;
  }
  return out;
}

std::string human_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{}B", bytes);
  static constexpr std::string_view kUnits[] = {"K", "M", "G"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Tests the value as it will be printed: 1,048,575 bytes is 1023.999 K, which would round to
  // "1024.0K", so it moves on to "1.0M". G is the last unit, so larger sizes keep growing in it.
  while (unit + 1 < std::size(kUnits) && std::round(value * 10.0) >= 10240.0) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f}{}", value, kUnits[unit]);
}

std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

}  // namespace kavro::common::ui
