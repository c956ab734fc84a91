/*
 * Measures and fits single cell texts for the tables, where escape sequences take up no columns,
 * and builds the short coloured flag cells. find_ansi divides a text into plain stretches and
 * sequences; visible_columns adds up the plain stretches, and append_fitted uses that sum to
 * choose between copying the text whole and cutting it cluster by cluster. Measuring and cutting
 * share find_ansi, so they agree on which bytes are invisible.
 */
#include "cli/output/detail.hpp"

#include <cstring>

#include "platform/fatal.hpp"
#include "platform/regex.hpp"
#include "platform/text/width.hpp"

namespace kavro::cli::output {
namespace detail {
namespace {

// Returns the offset just past the sequence that begins at `esc`, or none when it is malformed or
// the text ends first. For ESC [ 3 1 m at offset 0, the parameters 3 and 1 are skipped, "m" is the
// final byte and the result is 5.
std::optional<std::size_t> sequence_end(std::string_view text, std::size_t esc) {
  std::size_t i = esc + 1;
  if (i >= text.size()) return std::nullopt;
  auto byte = static_cast<unsigned char>(text[i]);
  if (byte != '[') {
    if (byte >= 0x40 && byte <= 0x5F) return i + 1;
    return std::nullopt;
  }
  ++i;
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x30 && static_cast<unsigned char>(text[i]) <= 0x3F) ++i;
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 && static_cast<unsigned char>(text[i]) <= 0x2F) ++i;
  if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x40 && static_cast<unsigned char>(text[i]) <= 0x7E) {
    return i + 1;
  }
  return std::nullopt;
}

void pad(std::string& out, std::size_t count) { out.append(count, ' '); }

bool printable_ascii(char c) { return c >= 0x20 && c < 0x7F; }

// Appends the clusters of `piece` while `used` stays within `budget`; true when a cluster
// did not fit.
bool copy_clusters(std::string& out, std::string_view piece, std::size_t budget, std::size_t& used) {
  // `used` must not exceed `budget` on entry, because budget - used is unsigned. Only what fits is
  // added below, so this holds from one call to the next within a cell.
  std::size_t pos = 0;
  while (pos < piece.size()) {
    // Printable ASCII before printable ASCII is a one-column cluster of its own; the last
    // byte of such a run may combine with what follows, so it takes the general road.
    std::size_t run_end = pos;
    while (run_end < piece.size() && printable_ascii(piece[run_end])) ++run_end;
    if (run_end > pos) {
      // Of five ASCII bytes followed by a non-ASCII one, four are copied here and the fifth goes
      // through grapheme_end, so a combining mark stays with its letter. A run that ends the piece
      // is copied whole.
      std::size_t simple = run_end - pos - (run_end < piece.size() ? 1 : 0);
      std::size_t taken = std::min(simple, budget - used);
      out.append(piece.substr(pos, taken));
      used += taken;
      pos += taken;
      if (taken < simple) return true;
      if (pos >= piece.size()) break;
    }
    std::size_t end = platform::text::grapheme_end(piece, pos);
    std::size_t cluster = platform::text::columns(piece.substr(pos, end - pos));
    if (used + cluster > budget) return true;
    out.append(piece.substr(pos, end - pos));
    used += cluster;
    pos = end;
  }
  return false;
}

}  // namespace

std::optional<Span> find_ansi(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, 0x1B, text.size() - from);
    if (hit == nullptr) return std::nullopt;
    std::size_t esc = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (auto end = sequence_end(text, esc)) return Span{esc, *end};
    // An ESC that starts no sequence counts as plain text. Moving on by a single byte still finds
    // a sequence that begins right after it.
    from = esc + 1;
  }
  return std::nullopt;
}

void append_fitted(std::string& out, std::string_view text, std::size_t width, Align align) {
  std::size_t text_width = visible_columns(text);
  std::size_t start = out.size();
  std::size_t used = 0;
  if (text_width <= width) {
    out.append(text);
    used = text_width;
  } else if (width == 0) {
    return;
  } else {
    // Cut: copy whole clusters while they fit the budget, and every escape sequence met
    // on the way, so colours stay balanced.
    std::size_t budget = width >= 4 ? width - 3 : width;
    bool copied_escape = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
      auto escape = find_ansi(text, pos);
      std::size_t plain_end = escape ? escape->begin : text.size();
      // Stops before the next sequence is copied once a cluster did not fit, so nothing from
      // beyond the cut gets in.
      if (copy_clusters(out, text.substr(pos, plain_end - pos), budget, used) || !escape) break;
      out.append(text.substr(escape->begin, escape->end - escape->begin));
      copied_escape = true;
      pos = escape->end;
    }
    // Ten letters at width 8 have a budget of 5 and become five letters and "...". Five
    // double-width characters stop at 4 columns, since a third would need 6; with the dots that
    // makes 7, and the padding below adds the last column.
    if (width >= 4) {
      out += "...";
      used += 3;
    }
    // The sequence that ended a colour may lie beyond the cut, so the default foreground is
    // restored before padding or the next cell follows.
    if (copied_escape) out += "\x1b[39m";
  }

  std::size_t spaces = width > used ? width - used : 0;
  switch (align) {
    case Align::Left: pad(out, spaces); break;
    // `out` may already hold earlier cells of the line, so the spaces go in at `start`, not at the
    // front of the string.
    case Align::Right: out.insert(start, spaces, ' '); break;
    // An odd space goes to the right: 5 spaces become 2 before and 3 after.
    case Align::Centre:
      out.insert(start, spaces / 2, ' ');
      pad(out, spaces - spaces / 2);
      break;
  }
}

}  // namespace detail

std::size_t visible_columns(std::string_view text) {
  // Most cells are printable ASCII, a column a byte, and are measured in one pass.
  std::size_t ascii = 0;
  while (ascii < text.size() && detail::printable_ascii(text[ascii])) ++ascii;
  if (ascii == text.size()) return ascii;
  if (text.find('\x1b', ascii) == std::string_view::npos) {
    return ascii + platform::text::columns(text.substr(ascii));
  }
  // The ASCII prefix is already counted; from there on only the stretches between sequences add
  // columns, and the last one is added after the loop.
  std::size_t width = ascii;
  std::size_t pos = ascii;
  while (auto escape = detail::find_ansi(text, pos)) {
    width += platform::text::columns(text.substr(pos, escape->begin - pos));
    pos = escape->end;
  }
  return width + platform::text::columns(text.substr(pos));
}

std::string truncate_cell(std::string_view text, std::size_t width, Align align) {
  std::string out;
  detail::append_fitted(out, text, width, align);
  return out;
}

std::string flag_cell(bool present, std::string_view letter, std::string_view code, const Palette& palette) {
  if (!present) return "-";
  if (code.empty()) return std::string(letter);
  std::string out;
  out.reserve(code.size() + letter.size() + palette.default_fg.size());
  out.append(code).append(letter).append(palette.default_fg);
  return out;
}

// Each flag is a dash or one letter, so apart from colour codes the text is seven characters long
// and the flags line up from row to row.
std::string relation_cell(bool connected, bool follower, bool following, bool ignoring, const Palette& p) {
  std::string relation = flag_cell(connected, "C", p.green, p);
  relation += ' ';
  relation += flag_cell(follower, "F", p.blue, p);
  relation += ' ';
  relation += flag_cell(following, "F", p.cyan, p);
  relation += ' ';
  relation += flag_cell(ignoring, "I", p.red, p);
  return relation;
}

const platform::regex::Regex& ansi_pattern() {
  static const platform::regex::Regex pattern = [] {
    auto compiled = platform::regex::compile(kAnsiPatternText);
    // The dereference below relies on this call not returning.
    if (!compiled) platform::fatal::stop("valid ANSI regex");
    return std::move(*compiled);
  }();
  return pattern;
}

}  // namespace kavro::cli::output
