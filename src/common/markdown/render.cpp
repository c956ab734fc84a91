/*
 * Turns Markdown text into styled lines fitted to a width. The render function prepares the source
 * and passes it to md_parse, which calls the block, span and text callbacks in document order with
 * one MarkdownState as their user pointer. Entering a block sets up style, gutter or list marker;
 * text then goes to the open code block, inline code, table cell or pending line, and the leave
 * callbacks flush that line or draw what was collected. All callbacks read the same flags and
 * buffers, so what one sets on entry its counterpart has to put back.
 */
#include <md4c.h>

#include <fmt/format.h>

#include "common/markdown.hpp"
#include "common/markdown/render_state.hpp"
#include "common/markdown/styles.hpp"
#include "platform/dynlib.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::common::markdown {
namespace {

using platform::tui::Modifier;

// CommonMark with tables, strikethrough and task lists; nothing else.
constexpr unsigned kParserFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;

// Built afresh from the two flags rather than by editing the old style, so closing one kind keeps
// the other: when emphasis ends inside strong text, strong is still set and the result is bold
// alone.
Style inline_style(const MarkdownState& s) {
  Style style;
  if (s.emphasis) style.add_modifier |= Modifier::ITALIC;
  if (s.strong) style.add_modifier |= Modifier::BOLD;
  return style;
}

Color heading_color(unsigned level) {
  if (level <= 2) return kHeadingMajor;
  if (level == 3) return kHeadingMinor;
  return kHeadingOther;
}

bool is_blank(std::string_view text) { return platform::text::trim(text).empty(); }

// The entities the parser leaves to its caller; a name we do not know stays as written.
std::string decode_entity(std::string_view entity) {
  // In "&#65;" the size is 5, so the digits are the two bytes from index 2; in "&#x41;" it is 6,
  // so they are the two from index 3. Both give 65, the letter A.
  if (entity.size() >= 4 && entity[1] == '#') {
    bool hex = entity[2] == 'x' || entity[2] == 'X';
    std::string_view digits = entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3));
    char32_t value = 0;
    // Eight digits fit in 32 bits in either base, so an accepted value cannot have wrapped. "&#x;"
    // leaves no digits and is refused.
    bool ok = !digits.empty() && digits.size() <= 8;
    for (char c : digits) {
      int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) ok = false;
      else value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    if (!ok) return std::string(entity);
    // Zero, surrogates and values past U+10FFFF become the replacement character, so append_utf8
    // is given only code points that UTF-8 can encode.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    std::string out;
    platform::text::append_utf8(out, value);
    return out;
  }
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"&amp;", "&"},      {"&lt;", "<"},         {"&gt;", ">"},        {"&quot;", "\""},   {"&apos;", "'"},
      {"&nbsp;", "\u00A0"}, {"&copy;", "\u00A9"}, {"&reg;", "\u00AE"}, {"&trade;", "\u2122"}, {"&hellip;", "\u2026"},
      {"&mdash;", "\u2014"}, {"&ndash;", "\u2013"}, {"&laquo;", "\u00AB"}, {"&raquo;", "\u00BB"}, {"&deg;", "\u00B0"},
      {"&times;", "\u00D7"}, {"&middot;", "\u00B7"}, {"&euro;", "\u20AC"}, {"&larr;", "\u2190"}, {"&rarr;", "\u2192"},
  };
  // The match is exact, with ampersand, semicolon and letter case, so "&AMP;" falls through and is
  // returned as written.
  for (const auto& [name, value] : kNamed) {
    if (entity == name) return std::string(value);
  }
  return std::string(entity);
}

// The wrapper recognises a quoted line only by bars at the very start of its text, so the gutter
// has to be pushed before the line's other spans.
void push_gutter(MarkdownState& s) {
  const Span gutter = gutter_span(s.quote_depth);
  s.push(gutter.content, gutter.style);
}

// No line is ended here, so a paragraph inside a list item continues on the line that already
// holds the item's marker. Only a later paragraph outside lists and quotes gets a blank line
// before it.
void paragraph_start(MarkdownState& s) {
  if (s.first_paragraph || !s.lists.empty() || s.quote_depth > 0) {
    if (s.quote_depth > 0) push_gutter(s);
  } else if (!s.lines.empty()) {
    s.blank_line();
  }
  s.first_paragraph = false;
}

void heading_start(MarkdownState& s, unsigned level) {
  s.heading_level = level;
  // Flushing first makes lines.back() the true previous line. A blank line follows it only if it
  // shows some text, which avoids two blank lines in a row.
  s.end_line();
  if (!s.lines.empty()) {
    bool has_text = false;
    for (const Span& span : s.lines.back().spans) has_text = has_text || !is_blank(span.content);
    if (has_text) s.blank_line();
  }
  s.style = Style{};
  s.style.fg = heading_color(level);
  s.style.add_modifier = Modifier::BOLD;
}

void heading_end(MarkdownState& s) {
  s.style.bg.reset();
  // A heading without content yields neither line nor rule, but the style set by heading_start
  // still has to be undone.
  if (s.pending.empty()) {
    s.style.fg.reset();
    s.style.add_modifier = Modifier::NONE;
    return;
  }
  // Read before end_line, which flushes the line and sets the count back to zero.
  const std::size_t n = s.pending_chars;
  s.end_line();
  s.style.fg.reset();
  s.style.add_modifier = Modifier::NONE;
  if (n > 0 && s.heading_level <= 2) {
    // A heading of 12 characters at width 80 gets a rule of 12; one of 100 characters is wrapped
    // and its rule stops at 80.
    const std::size_t count = std::min(s.width, n);
    const std::string_view unit = s.heading_level == 1 ? "\u2501" : "\u2500";
    std::string rule;
    rule.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) rule += unit;
    Style style;
    style.fg = s.heading_level == 1 ? kHeadingMajor : kBorder;
    s.add_line(Line(Span(std::move(rule), style)), count);
  }
}

void quote_end(MarkdownState& s) {
  s.end_line();
  // The depth is unsigned, so the last level is set to zero instead of being decremented past it.
  // Only leaving the outermost quote clears the style, since text after an inner quote is still
  // quoted.
  if (s.quote_depth >= 2) {
    --s.quote_depth;
  } else {
    s.quote_depth = 0;
    s.style = Style{};
  }
}

void item_start(MarkdownState& s) {
  if (s.lists.empty()) return;
  ListLevel& level = s.lists.back();
  ++level.count;
  std::string marker;
  // Two spaces for each enclosing list: at the third level the marker starts after four. The count
  // was raised before use, so an ordered list begins at 1.
  for (std::size_t i = 1; i < s.lists.size(); ++i) marker += "  ";
  marker += level.ordered ? fmt::format("{}. ", level.count) : std::string("\u2022 ");
  Style style;
  style.fg = kYellow;
  s.push(marker, style);
}

void code_block_start(MarkdownState& s, const MD_BLOCK_CODE_DETAIL* detail) {
  // Has to come before in_code is set: what is pending belongs to the text before the block and
  // must become a line of its own.
  s.end_line();
  s.code.code.clear();
  s.code.language.reset();
  // An indented block has a fence_char of zero and no info string. The info text is not
  // null-terminated, hence the explicit size.
  if (detail && detail->fence_char != 0 && detail->info.size > 0) {
    s.code.language = std::string(detail->info.text, detail->info.size);
  }
  s.code.in_code = true;
}

void code_block_end(MarkdownState& s) {
  s.end_line();
  // Drawn before the clearing below, because the collected code and language are handed over only
  // through the state. An empty block is not drawn.
  if (!s.code.code.empty()) draw_code_block(s);
  s.code.code.clear();
  s.code.language.reset();
  s.code.in_code = false;
  s.style = Style{};
}

// Runs at the end of a row and again at the end of the head. The header row closes first, while
// in_head is still set, and so becomes the header; the second call then finds cell and row empty
// and changes nothing.
void table_row_end(MarkdownState& s) {
  TableState& t = s.table;
  if (!t.cell.empty()) {
    t.row.push_back(std::move(t.cell));
    // A moved-from string holds unspecified content, so it is emptied explicitly before the next
    // cell appends to it.
    t.cell.clear();
  }
  if (!t.row.empty()) {
    if (t.in_head) t.header = std::move(t.row);
    else t.rows.push_back(std::move(t.row));
    t.row.clear();
  }
}

int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
  auto& s = *static_cast<MarkdownState*>(user);
  switch (type) {
    case MD_BLOCK_P: paragraph_start(s); break;
    case MD_BLOCK_H: heading_start(s, static_cast<MD_BLOCK_H_DETAIL*>(detail)->level); break;
    case MD_BLOCK_QUOTE:
      // Ends the line at the old depth, so that text waiting from outside the quote is finished
      // before the deeper gutter applies.
      s.end_line();
      ++s.quote_depth;
      s.style = Style{};
      s.style.fg = kDarkGrey;
      break;
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
      // A list nested in a tight item would otherwise continue the item's own line, and
      // its markers' indentation expects to start one.
      s.end_line();
      s.lists.push_back({type == MD_BLOCK_OL, 0});
      // Tested after end_line, so a line that was only just flushed also counts as something to
      // keep apart from the list.
      if (!s.lines.empty()) s.blank_line();
      break;
    case MD_BLOCK_LI: item_start(s); break;
    case MD_BLOCK_CODE: code_block_start(s, static_cast<MD_BLOCK_CODE_DETAIL*>(detail)); break;
    case MD_BLOCK_TABLE:
      s.table.header.clear();
      s.table.rows.clear();
      s.table.row.clear();
      s.table.cell.clear();
      s.table.in_table = true;
      if (!s.lines.empty()) s.blank_line();
      break;
    case MD_BLOCK_THEAD: s.table.in_head = true; break;
    case MD_BLOCK_TR: s.table.row.clear(); break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD: s.table.cell.clear(); break;
    default: break;
  }
  // Zero tells md4c to go on; a nonzero result from a callback would stop the parse.
  return 0;
}

int leave_block(MD_BLOCKTYPE type, void*, void* user) {
  auto& s = *static_cast<MarkdownState*>(user);
  switch (type) {
    case MD_BLOCK_P: s.end_line(); break;
    case MD_BLOCK_H: heading_end(s); break;
    case MD_BLOCK_QUOTE: quote_end(s); break;
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
      if (!s.lists.empty()) s.lists.pop_back();
      break;
    // A tight item has no paragraph events, so its text is still pending here. After a loose
    // item's paragraph there is nothing left and this does nothing.
    case MD_BLOCK_LI: s.end_line(); break;
    case MD_BLOCK_CODE: code_block_end(s); break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      // Pushed even when empty, so that the cells after it keep their column.
      s.table.row.push_back(std::move(s.table.cell));
      s.table.cell.clear();
      break;
    case MD_BLOCK_THEAD:
      table_row_end(s);  // same rule as a row's end while the head is open
      s.table.in_head = false;
      break;
    case MD_BLOCK_TR: table_row_end(s); break;
    case MD_BLOCK_TABLE:
      if (!s.table.header.empty()) draw_table(s);
      s.table.header.clear();
      s.table.rows.clear();
      s.table.in_table = false;
      break;
    default: break;
  }
  return 0;
}

int enter_span(MD_SPANTYPE type, void*, void* user) {
  auto& s = *static_cast<MarkdownState*>(user);
  switch (type) {
    case MD_SPAN_EM:
      // The flag has to change before inline_style is called, since the style is computed from it.
      s.emphasis = true;
      s.style = inline_style(s);
      break;
    case MD_SPAN_STRONG:
      s.strong = true;
      s.style = inline_style(s);
      break;
    case MD_SPAN_CODE:
      s.in_inline_code = true;
      s.inline_code.clear();
      break;
    default: break;
  }
  return 0;
}

int leave_span(MD_SPANTYPE type, void*, void* user) {
  auto& s = *static_cast<MarkdownState*>(user);
  switch (type) {
    case MD_SPAN_EM:
      s.emphasis = false;
      s.style = inline_style(s);
      break;
    case MD_SPAN_STRONG:
      s.strong = false;
      s.style = inline_style(s);
      break;
    case MD_SPAN_CODE: {
      s.in_inline_code = false;
      // A table cell holds plain text, so the code joins it without colours. Elsewhere it becomes
      // one span padded with a space on both sides: a code text of 3 characters takes 5. The
      // current style is left alone, so the text that follows resumes it.
      if (s.table.in_table && !s.code.in_code) {
        s.table.cell += s.inline_code;
      } else {
        Style style;
        style.fg = kInlineCodeFg;
        style.bg = kInlineCodeBg;
        s.push_joined({" ", s.inline_code, " "}, style);
      }
      s.inline_code.clear();
      break;
    }
    default: break;
  }
  return 0;
}

// The order of the tests matters: inline code comes before the table, so code inside a cell is
// gathered on its own and joined to the cell by leave_span.
void add_text(MarkdownState& s, std::string_view text) {
  if (s.code.in_code) {
    s.code.code += text;
  } else if (s.in_inline_code) {
    s.inline_code += text;
  } else if (s.table.in_table) {
    s.table.cell += text;
  } else {
    s.push(text, s.style);
  }
}

int on_text(MD_TEXTTYPE type, const MD_CHAR* data, MD_SIZE size, void* user) {
  auto& s = *static_cast<MarkdownState*>(user);
  std::string_view chunk(data, size);
  switch (type) {
    case MD_TEXT_NORMAL:
    case MD_TEXT_CODE: add_text(s, chunk); break;
    case MD_TEXT_NULLCHAR: add_text(s, "\uFFFD"); break;
    // The decoded string is a temporary that lives until add_text returns, which is enough because
    // its text is appended to a buffer there.
    case MD_TEXT_ENTITY: add_text(s, decode_entity(chunk)); break;
    // In running text a source line break is just a space, but a quote keeps its source lines and
    // starts the next one with its own gutter.
    case MD_TEXT_SOFTBR:
      if (s.in_inline_code) {
        s.inline_code += ' ';
      } else if (s.code.in_code || s.table.in_table) {
        add_text(s, " ");
      } else if (s.quote_depth > 0) {
        s.break_line();
        push_gutter(s);
      } else {
        s.push(" ", Style{});
      }
      break;
    case MD_TEXT_BR:
      if (s.in_inline_code || s.code.in_code || s.table.in_table) break;
      s.break_line();
      if (s.quote_depth > 0) push_gutter(s);
      break;
    default: break;  // raw HTML is dropped with its content
  }
  return 0;
}

}  // namespace

void MarkdownState::push(std::string_view text, const Style& span_style) {
  // The position is kept as an offset because appending may reallocate the buffer and would leave
  // a view dangling. It is taken before the append: with "abc" waiting, "de" is stored as begin 3
  // and size 2.
  pending.push_back({pending_text.size(), text.size(), span_style});
  pending_text += text;
  pending_chars += platform::text::char_count(text);
}

void MarkdownState::push_joined(std::initializer_list<std::string_view> pieces, const Style& span_style) {
  const std::size_t begin = pending_text.size();
  for (std::string_view piece : pieces) pending_text += piece;
  // Viewed only once all pieces are in, since each append may move the buffer.
  const std::string_view joined = std::string_view(pending_text).substr(begin);
  pending.push_back({begin, joined.size(), span_style});
  pending_chars += platform::text::char_count(joined);
}

void MarkdownState::flush_pending() {
  std::vector<SpanRef>& refs = scratch.refs;
  refs.clear();
  const std::string_view text = pending_text;
  // These views and style pointers hold only while pending and pending_text stay unchanged, so
  // both are cleared after append_fitted has made its own copies. With nothing pending, as
  // break_line allows, the result is an empty line.
  for (const PendingSpan& span : pending) refs.push_back({text.substr(span.begin, span.size), &span.style});
  append_fitted(lines, refs, pending_chars, width, scratch);
  pending.clear();
  pending_text.clear();
  pending_chars = 0;
}

// Spaces may stand before each marker, so "> > a" and ">> a" both count as 2. Counting stops at
// the first other character.
std::size_t quote_markers(std::string_view line) {
  std::size_t count = 0, i = 0;
  for (;;) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (line.substr(i).starts_with("> ")) {
      i += 2;
      ++count;
    } else if (i < line.size() && line[i] == '>') {
      ++i;
      ++count;
    } else {
      return count;
    }
  }
}

// Where the depth changes, a line with the markers of the shallower side is put in between. Under
// CommonMark, "b" after "> a" would otherwise continue the quoted paragraph; depths 1 and 0 give
// an empty line, which ends the quote. Between depths 2 and 1 the added line is "> ", which ends
// only the inner one.
std::string separate_quote_levels(std::string_view text) {
  if (text.empty()) return std::string();
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t previous = 0;
  bool first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    // Only a carriage return that belongs to a line ending is dropped. Output lines end in a
    // newline alone, and the last one gains it even if the source had none.
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    std::size_t depth = quote_markers(line);
    if (!first && depth != previous) {
      for (std::size_t i = 0; i < std::min(depth, previous); ++i) out += "> ";
      out += '\n';
    }
    out += line;
    out += '\n';
    previous = depth;
    first = false;
    // Adding 1 to npos would wrap to 0 and start over from the top, so the last line jumps to the
    // end instead.
    start = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return out;
}

// An empty source line still pushes an empty span and so keeps its place in the output. A newline
// at the very end of the text adds no further line.
void show_unparsed(MarkdownState& state, std::string_view reason, std::string_view text) {
  state.push(reason, Style{.fg = Color::Red});
  state.break_line();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    state.push(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start), Style{});
    state.break_line();
    start = nl == std::string_view::npos ? text.size() : nl + 1;
  }
}

std::vector<Line> render(std::string_view text, std::size_t width) {
  // The wrapper cuts long words into pieces of at most this many characters; at zero it would take
  // nothing each time and never finish.
  if (width == 0) width = 1;
  MarkdownState state;
  state.width = width;
  // Must stay alive through the md_parse call, which reads it in place.
  std::string source = separate_quote_levels(text);
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = kParserFlags;
  parser.enter_block = enter_block;
  parser.leave_block = leave_block;
  parser.enter_span = enter_span;
  parser.leave_span = leave_span;
  parser.text = on_text;
  // The parser's library is opened on first use; without it the text is shown as
  // written, under the loader's reason, rather than not at all.
  static const auto parse = KAVRO_DYNLIB_FUNCTION(platform::dynlib::Library::md4c, md_parse);
  if (parse) {
    (*parse)(source.data(), static_cast<MD_SIZE>(source.size()), &parser, &state);
  } else {
    // Passes the caller's text rather than source, which may contain added separator lines.
    show_unparsed(state, parse.error(), text);
  }
  state.end_line();
  // The result has at least one line, even for empty input.
  if (state.lines.empty()) state.blank_line();
  // A member is not moved implicitly on return, so without the move the whole vector would be
  // copied.
  return std::move(state.lines);
}

}  // namespace kavro::common::markdown
