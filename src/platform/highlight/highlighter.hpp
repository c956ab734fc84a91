#pragma once
// Line-by-line highlighting with a syntax and a theme. The state carries the grammar's open
// rules from one line to the next, so lines must be given in order, each with its line
// ending, as TextMate grammars expect.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/highlight/syntax.hpp"
#include "platform/highlight/theme.hpp"

namespace kavro::platform::highlight {

// A run of one line in one style: byte offsets into the line.
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  Rgb foreground;
  std::uint8_t font_style = 0;
  friend bool operator==(const Piece&, const Piece&) = default;
};

enum class LineError : unsigned char {
  InvalidUtf8,  // the grammar's patterns can only read UTF-8
};

// How the patterns of a rule are searched; every way gives the same pieces. Adaptive tries
// both on the first lines and keeps the faster for the grammar at hand, and remembers the
// pieces of lines it has met before with the same rules open; the others are for tests
// that check each way on its own, and search every line.
enum class SearchWay : unsigned char { Adaptive, OneByOne, Sets };

class HighlightState {
 public:
  HighlightState(const Syntax& syntax, const Theme& theme, SearchWay way = SearchWay::Adaptive);
  ~HighlightState();
  HighlightState(HighlightState&&) noexcept;
  HighlightState& operator=(HighlightState&&) noexcept;

  // The pieces of `line` in order, covering it whole (empty for an empty line). Adjacent
  // runs of one style come as one piece.
  std::expected<std::vector<Piece>, LineError> highlight_line(std::string_view line);

  // Begins a new text: the grammar's open rules are dropped, so the next lines get the
  // pieces a new highlighter would give them, while what this one has learnt is kept (the
  // styles of scope names, compiled end patterns, pattern sets, the faster way of
  // searching). Many short texts of one syntax (a document's code blocks) then cost what
  // one long text does.
  void restart();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavro::platform::highlight
