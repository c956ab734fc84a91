#pragma once
// The state of one render call, shared by the renderer's parts. Internal to common/markdown.
//
// Lines are fitted to the width as they are finished rather than all at the end: a line
// that fits moves straight into the result, and the text of the line under construction
// sits in one buffer that is reused from line to line, so a long document costs no more
// than the spans it yields.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/highlight/highlighter.hpp"
#include "platform/highlight/syntax.hpp"
#include "platform/highlight/theme.hpp"
#include "platform/tui/text.hpp"

namespace kavro::common::markdown {

using platform::tui::Line;
using platform::tui::Span;
using platform::tui::Style;

struct ListLevel {
  bool ordered = false;
  std::size_t count = 0;
};

struct TableState {
  bool in_table = false;
  bool in_head = false;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
};

struct CodeBlockState {
  bool in_code = false;
  std::optional<std::string> language;
  std::string code;
};

// A span of the line under construction; its text is a slice of the line's buffer.
struct PendingSpan {
  std::size_t begin = 0;
  std::size_t size = 0;
  Style style;
};

// A span as the wrapper reads it, whatever holds its text.
struct SpanRef {
  std::string_view text;
  const Style* style = nullptr;
};

// What the wrapper keeps between lines so that it does not allocate for each one.
struct WrapScratch {
  struct Piece {
    std::string_view text;
    const Style* style = nullptr;
    bool space = false;  // an inserted space: the style without its background
  };
  std::vector<Piece> pieces;
  std::vector<SpanRef> refs;
};

// Appends `line`, of `chars` characters, to `out` fitted to `width`: unchanged when it fits,
// else re-flowed with its quote gutter repeated.
void append_fitted(std::vector<Line>& out, Line&& line, std::size_t chars, std::size_t width, WrapScratch& scratch);
// The same for a line given as spans that `out` does not own.
void append_fitted(std::vector<Line>& out, std::span<const SpanRef> spans, std::size_t chars, std::size_t width,
                   WrapScratch& scratch);

struct MarkdownState {
  std::size_t width = 1;
  std::vector<Line> lines;  // already fitted to the width
  std::vector<PendingSpan> pending;
  std::string pending_text;
  std::size_t pending_chars = 0;
  Style style;
  bool emphasis = false;
  bool strong = false;
  unsigned heading_level = 1;
  std::size_t quote_depth = 0;
  std::vector<ListLevel> lists;
  bool first_paragraph = true;
  CodeBlockState code;
  TableState table;
  // Inline code arrives in pieces between its start and end.
  bool in_inline_code = false;
  std::string inline_code;
  WrapScratch scratch;
  // Code blocks of one document mostly share a few languages: each is looked up once, and
  // its highlighter is kept warm from one block to the next (restarted, so each block is
  // highlighted as on its own).
  std::vector<std::pair<std::string, const platform::highlight::Syntax*>> syntaxes;
  std::vector<std::pair<const platform::highlight::Syntax*, platform::highlight::HighlightState>> highlighters;
  const platform::highlight::Theme* theme = nullptr;

  void push(std::string_view text, const Style& span_style);
  // Several pieces as one span.
  void push_joined(std::initializer_list<std::string_view> pieces, const Style& span_style);
  void end_line() {
    if (!pending.empty()) flush_pending();
  }
  void break_line() { flush_pending(); }
  void blank_line() { lines.emplace_back(); }
  // A finished line of `chars` characters, fitted on its way in.
  void add_line(Line&& line, std::size_t chars) { append_fitted(lines, std::move(line), chars, width, scratch); }

 private:
  void flush_pending();
};

// Tables and code blocks are collected while open and drawn whole when they end.
void draw_table(MarkdownState& state);
void draw_code_block(MarkdownState& state);

}  // namespace kavro::common::markdown
