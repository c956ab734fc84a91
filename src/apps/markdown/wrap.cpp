/*
 * Breaks styled lines to a width at white space and repeats a leading gutter on the lines that
 * follow. wrap_lines() passes on lines that fit and gives the others to wrap_spans(), which
 * rebuilds them word by word. Where the added gutter makes a line too wide, that line is wrapped a
 * second time with less room.
 */
#include "apps/markdown.hpp"

#include "apps/markdown/styles.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::markdown {
namespace {

using platform::tui::Span;
using platform::tui::Style;

std::size_t line_chars(const Line& line) {
  std::size_t n = 0;
  for (const Span& span : line.spans) n += platform::text::char_count(span.content);
  return n;
}

// The gutter units at the start of the line's text, read across span boundaries without
// joining the spans.
std::size_t gutter_levels(const Line& line) {
  std::size_t k = 0, matched = 0;
  for (const Span& span : line.spans) {
    for (char c : span.content) {
      // Compares bytes, and a unit counts only when complete; the first byte that differs ends the
      // count.
      if (c != kGutterUnit[matched]) return k;
      if (++matched == kGutterUnit.size()) {
        ++k;
        matched = 0;
      }
    }
  }
  return k;
}

void insert_gutter(Line& line, std::size_t levels) { line.spans.insert(line.spans.begin(), gutter_span(levels)); }

}  // namespace

// Runs of white space shrink to one blank, and the result has at least one line, which
// wrap_lines() relies on when it takes element 0. Without a limit all words end up on one line. A
// limit must be at least 1.
std::vector<Line> wrap_spans(const Line& line, std::optional<std::size_t> limit) {
  std::vector<Line> out;
  Line current;
  std::size_t length = 0;
  auto flush = [&] {
    if (!current.spans.empty()) out.push_back(std::move(current));
    current = Line{};
    length = 0;
  };
  for (const Span& span : line.spans) {
    for (std::string_view word : platform::text::split_white_space(span.content)) {
      std::size_t c = platform::text::char_count(word);
      std::size_t need = length + c + (length > 0 ? 1 : 0);
      if (!limit || need <= *limit) {
        if (length > 0) {
          Style space = span.style;
          // The joining blank has the style of the word after it, but no background, so a coloured
          // background does not run into the gap.
          space.bg.reset();
          current.spans.emplace_back(" ", space);
          ++length;
        }
        current.spans.emplace_back(std::string(word), span.style);
        length += c;
      } else if (c <= *limit) {
        flush();
        current.spans.emplace_back(std::string(word), span.style);
        length = c;
      } else {
        flush();
        std::string_view rest = word;
        // Cuts a word longer than a line: with limit 4, "abcdefghij" gives "abcd", "efgh" and
        // "ij". The last piece stays in `current`, so a following "k" still fits as "ij k".
        while (!rest.empty()) {
          if (length >= *limit) flush();
          std::size_t take = *limit - length;
          std::size_t bytes = platform::text::byte_offset_of_char(rest, take);
          std::size_t taken = platform::text::char_count(rest.substr(0, bytes));
          current.spans.emplace_back(std::string(rest.substr(0, bytes)), span.style);
          length += taken;
          rest.remove_prefix(bytes);
        }
      }
    }
  }
  flush();
  if (out.empty()) out.emplace_back();
  return out;
}

std::vector<Line> wrap_lines(std::vector<Line> lines, std::size_t width) {
  // At width 0 the cutting loop in wrap_spans() would take no characters and never end.
  if (width == 0) width = 1;
  std::vector<Line> out;
  out.reserve(lines.size());
  for (Line& line : lines) {
    if (line_chars(line) <= width) {
      out.push_back(std::move(line));
      continue;
    }
    std::size_t k = gutter_levels(line);
    std::vector<Line> wrapped = wrap_spans(line, width);
    if (k == 0) {
      for (Line& l : wrapped) out.push_back(std::move(l));
      continue;
    }
    // The first line still has its gutter from the original text, so only the later ones get one.
    for (std::size_t i = 1; i < wrapped.size(); ++i) insert_gutter(wrapped[i], k);
    out.push_back(std::move(wrapped[0]));
    std::optional<std::size_t> room;
    // Room for text beside the gutter: width 20 with 2 levels leaves 16. If the gutter alone fills
    // the width there is no limit, and the line stays whole.
    if (width > 2 * k) room = width - 2 * k;
    for (std::size_t i = 1; i < wrapped.size(); ++i) {
      if (line_chars(wrapped[i]) <= width) {
        out.push_back(std::move(wrapped[i]));
        continue;
      }
      std::vector<Line> again = wrap_spans(wrapped[i], room);
      out.push_back(std::move(again[0]));
      for (std::size_t j = 1; j < again.size(); ++j) {
        insert_gutter(again[j], k);
        out.push_back(std::move(again[j]));
      }
    }
  }
  return out;
}

}  // namespace kavro::apps::markdown
