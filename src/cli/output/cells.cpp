#include "cli/output/detail.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/regex.hpp"
#include "platform/text_width.hpp"

namespace kavro::cli::output {
namespace detail {
namespace {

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

}  // namespace

std::optional<Span> find_ansi(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, 0x1B, text.size() - from);
    if (hit == nullptr) return std::nullopt;
    std::size_t esc = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (auto end = sequence_end(text, esc)) return Span{esc, *end};
    from = esc + 1;
  }
  return std::nullopt;
}

void append_fitted(std::string& out, std::string_view text, std::size_t width, Align align) {
  std::size_t text_width = display_width(text);
  std::size_t used = 0;
  if (text_width <= width) {
    used = text_width;
    std::size_t spaces = width - used;
    if (align == Align::Right) pad(out, spaces);
    if (align == Align::Centre) pad(out, spaces / 2);
    out.append(text);
    if (align == Align::Left) pad(out, spaces);
    if (align == Align::Centre) pad(out, spaces - spaces / 2);
    return;
  }
  if (width == 0) return;

  // Cut: copy whole clusters while they fit the budget, and every escape sequence met
  // on the way, so colours stay balanced.
  std::size_t budget = width >= 4 ? width - 3 : width;
  std::string cut;
  bool copied_escape = false;
  std::size_t pos = 0;
  bool full = false;
  while (pos < text.size() && !full) {
    auto escape = find_ansi(text, pos);
    std::size_t plain_end = escape ? escape->begin : text.size();
    while (pos < plain_end) {
      std::size_t end = platform::text_width::grapheme_end(text.substr(0, plain_end), pos);
      std::size_t cluster = platform::text_width::display_width(text.substr(pos, end - pos));
      if (used + cluster > budget) {
        full = true;
        break;
      }
      cut.append(text.substr(pos, end - pos));
      used += cluster;
      pos = end;
    }
    if (full || !escape) break;
    cut.append(text.substr(escape->begin, escape->end - escape->begin));
    copied_escape = true;
    pos = escape->end;
  }
  if (width >= 4) {
    cut += "...";
    used += 3;
  }
  if (copied_escape) cut += "\x1b[39m";

  std::size_t spaces = width > used ? width - used : 0;
  if (align == Align::Right) pad(out, spaces);
  if (align == Align::Centre) pad(out, spaces / 2);
  out += cut;
  if (align == Align::Left) pad(out, spaces);
  if (align == Align::Centre) pad(out, spaces - spaces / 2);
}

}  // namespace detail

std::size_t display_width(std::string_view text) {
  if (text.find('\x1b') == std::string_view::npos) return platform::text_width::display_width(text);
  std::size_t width = 0;
  std::size_t pos = 0;
  while (auto escape = detail::find_ansi(text, pos)) {
    width += platform::text_width::display_width(text.substr(pos, escape->begin - pos));
    pos = escape->end;
  }
  return width + platform::text_width::display_width(text.substr(pos));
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

const platform::regex::Regex& ansi_pattern() {
  static const platform::regex::Regex pattern = [] {
    auto compiled = platform::regex::compile(kAnsiPatternText);
    if (!compiled) {
      std::fputs("valid ANSI regex\n", stderr);
      std::abort();
    }
    return std::move(*compiled);
  }();
  return pattern;
}

}  // namespace kavro::cli::output
