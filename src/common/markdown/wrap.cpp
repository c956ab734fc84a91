/*
 * Fits styled lines to a width counted in characters. Both forms of append_fitted pass a line
 * through whole when its given count fits and otherwise hand it to append_wrapped, which feeds the
 * spans to a Wrapper and puts the quote gutter back on continuation lines. The Wrapper gathers
 * words as slices and copies them only when a line is flushed, so the input text and styles must
 * stay alive until finish returns. wrap_spans uses the Wrapper directly and repeats no gutter.
 */
#include "common/markdown.hpp"

#include "common/markdown/render_state.hpp"
#include "common/markdown/styles.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::common::markdown {
namespace {

namespace text = platform::text;
using platform::tui::Span;
using platform::tui::Style;

std::size_t line_chars(const Line& line) {
  std::size_t n = 0;
  for (const Span& span : line.spans) n += text::char_count(span.content);
  return n;
}

// Calls f(word, characters) for each word between runs of white space, cut as
// text::split_white_space cuts them, counting as it goes: one pass, no allocation.
template <class F>
void for_each_word(std::string_view s, F&& f) {
  constexpr std::size_t none = std::string_view::npos;
  std::size_t start = none, chars = 0, pos = 0;
  while (pos < s.size()) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    bool space = false;
    std::size_t len = 1;
    if (byte < 0x80) {
      space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
    } else {
      const text::Decoded d = text::decode_at(s, pos);
      // Bytes that do not decode count as part of a word, so malformed text is kept rather than
      // dropped.
      space = d.valid && text::is_white_space(d.ch);
      len = d.len;
    }
    if (space) {
      if (start != none) f(s.substr(start, pos - start), chars);
      start = none;
    } else if (start == none) {
      start = pos;
      chars = 1;
    } else {
      ++chars;
    }
    pos += len;
  }
  // The last word has no white space after it to trigger the call inside the loop.
  if (start != none) f(s.substr(start), chars);
}

// The gutter units at the start of the line's text, read across span boundaries without
// joining the spans.
std::size_t gutter_levels(std::span<const SpanRef> spans) {
  // The matched count runs over the bytes of the current unit and carries on from one span to the
  // next. A unit left incomplete is not counted: bar, space, bar, space, then text gives 2.
  std::size_t k = 0, matched = 0;
  for (const SpanRef& span : spans) {
    for (char c : span.text) {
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

// One line re-flowed word by word. The words of an output line are gathered as slices of
// the input and become spans only once the line is complete, so that each output line is
// allocated once at its final size.
class Wrapper {
 public:
  // The size of out is remembered so that finish can tell whether this input added a line. The
  // piece buffer is borrowed and cleared here, so a scratch serves one Wrapper at a time. A limit,
  // when given, must be at least 1.
  Wrapper(std::vector<Line>& out, std::optional<std::size_t> limit, WrapScratch& scratch)
      : out_(out), limit_(limit), pieces_(scratch.pieces), first_(out.size()) {
    pieces_.clear();
  }

  void add(std::string_view span_text, const Style& style) {
    for_each_word(span_text, [&](std::string_view word, std::size_t c) { add_word(word, c, style); });
  }

  void finish() {
    flush();
    // Input of white space alone yields no words but must still yield a line: append_wrapped takes
    // wrapped[0] without checking.
    if (out_.size() == first_) out_.emplace_back();
  }

 private:
  void add_word(std::string_view word, std::size_t c, const Style& style) {
    // With limit 10 and 6 characters on the line, a word of 3 needs 6 + 1 + 3 = 10 and fits; a
    // word of 4 needs 11 and goes to the next line.
    const std::size_t need = length_ + c + (length_ > 0 ? 1 : 0);
    if (!limit_ || need <= *limit_) {
      if (length_ > 0) {
        pieces_.push_back({" ", &style, true});
        ++length_;
      }
      pieces_.push_back({word, &style, false});
      length_ += c;
    } else if (c <= *limit_) {
      flush();
      pieces_.push_back({word, &style, false});
      length_ = c;
    } else {
      flush();
      // A word longer than the limit is cut: at limit 4, ten letters become pieces of 4, 4 and 2.
      // The last piece stays open, so a following one-letter word still fits behind it. Flushing
      // at the top of the loop means that an exactly full line is not followed by an empty one.
      std::string_view rest = word;
      while (!rest.empty()) {
        if (length_ >= *limit_) flush();
        const std::size_t take = *limit_ - length_;
        const std::size_t bytes = text::byte_offset_of_char(rest, take);
        pieces_.push_back({rest.substr(0, bytes), &style, false});
        length_ += text::char_count(rest.substr(0, bytes));
        rest.remove_prefix(bytes);
      }
    }
  }

  void flush() {
    if (!pieces_.empty()) {
      Line line;
      line.spans.reserve(pieces_.size());
      for (const WrapScratch::Piece& piece : pieces_) {
        if (piece.space) {
          Style space = *piece.style;
          // Keeps a coloured background, such as that of inline code, from filling the gap between
          // words.
          space.bg.reset();
          line.spans.emplace_back(std::string(" "), space);
        } else {
          line.spans.emplace_back(std::string(piece.text), *piece.style);
        }
      }
      out_.push_back(std::move(line));
      pieces_.clear();
    }
    length_ = 0;
  }

  std::vector<Line>& out_;
  std::optional<std::size_t> limit_;
  std::vector<WrapScratch::Piece>& pieces_;
  std::size_t first_;
  std::size_t length_ = 0;
};

// A line wider than `width`: re-flowed, and a quoted line's gutter repeated on every line
// it becomes, each of those re-flowed again when the gutter pushes it past the width.
void append_wrapped(std::vector<Line>& out, std::span<const SpanRef> spans, std::size_t width, WrapScratch& scratch) {
  const std::size_t k = gutter_levels(spans);
  if (k == 0) {
    Wrapper wrapper(out, width, scratch);
    for (const SpanRef& span : spans) wrapper.add(span.text, *span.style);
    wrapper.finish();
    return;
  }
  std::vector<Line> wrapped;
  {
    Wrapper wrapper(wrapped, width, scratch);
    for (const SpanRef& span : spans) wrapper.add(span.text, *span.style);
    wrapper.finish();
  }
  // The first line still carries its gutter, which went through the wrapper as ordinary words, so
  // only the later lines need one.
  for (std::size_t i = 1; i < wrapped.size(); ++i) insert_gutter(wrapped[i], k);
  out.push_back(std::move(wrapped[0]));
  std::optional<std::size_t> room;
  // Leaves space for the gutter added after the second pass. At width 4 and depth 2 the gutter
  // alone takes all 4, so no limit is set and the line is not broken further.
  if (width > 2 * k) room = width - 2 * k;
  for (std::size_t i = 1; i < wrapped.size(); ++i) {
    if (line_chars(wrapped[i]) <= width) {
      out.push_back(std::move(wrapped[i]));
      continue;
    }
    const std::size_t first = out.size();
    Wrapper wrapper(out, room, scratch);
    for (const Span& span : wrapped[i].spans) wrapper.add(span.content, span.style);
    wrapper.finish();
    // At width 10 and depth 1, "abcd efghi" grows to 12 with its gutter and is re-flowed at 8: the
    // bar stays with "abcd", and "efghi" becomes a line that gets its gutter here.
    for (std::size_t j = first + 1; j < out.size(); ++j) insert_gutter(out[j], k);
  }
}

}  // namespace

// The count must be the line's true character count, as it alone decides whether to wrap. A line
// that fits is moved, not copied.
void append_fitted(std::vector<Line>& out, Line&& line, std::size_t chars, std::size_t width, WrapScratch& scratch) {
  if (chars <= width) {
    out.push_back(std::move(line));
    return;
  }
  std::vector<SpanRef>& refs = scratch.refs;
  refs.clear();
  for (const Span& span : line.spans) refs.push_back({span.content, &span.style});
  append_wrapped(out, refs, width, scratch);
}

// The spans may be scratch.refs itself, as flush_pending passes them, so this path must leave that
// vector untouched; wrapping uses only scratch.pieces.
void append_fitted(std::vector<Line>& out, std::span<const SpanRef> spans, std::size_t chars, std::size_t width,
                   WrapScratch& scratch) {
  if (chars > width) {
    append_wrapped(out, spans, width, scratch);
    return;
  }
  Line line;
  line.spans.reserve(spans.size());
  for (const SpanRef& span : spans) line.spans.emplace_back(std::string(span.text), *span.style);
  out.push_back(std::move(line));
}

// Re-flows even a line that would fit, so runs of white space shrink to one space. Without a limit
// everything ends up on a single line.
std::vector<Line> wrap_spans(const Line& line, std::optional<std::size_t> limit) {
  std::vector<Line> out;
  WrapScratch scratch;
  Wrapper wrapper(out, limit, scratch);
  for (const Span& span : line.spans) wrapper.add(span.content, span.style);
  wrapper.finish();
  return out;
}

std::vector<Line> wrap_lines(std::vector<Line> lines, std::size_t width) {
  if (width == 0) width = 1;
  std::vector<Line> out;
  out.reserve(lines.size());
  WrapScratch scratch;
  for (Line& line : lines) {
    // Counted before the line is moved from in the next statement.
    const std::size_t chars = line_chars(line);
    append_fitted(out, std::move(line), chars, width, scratch);
  }
  return out;
}

}  // namespace kavro::common::markdown
