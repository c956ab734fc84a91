/*
 * Comment text becomes terminal lines in two stages. render_body splits it at line feeds, picks a
 * marker for each line (quote, bullet, heading, rule or fence), wraps the rest and hands each
 * piece to render_inline. That runs one replacement pass per kind of mark through replace_all,
 * each reading what the one before it produced, so the order of the passes is part of the result.
 * Widths come from display_width, which skips escape sequences, so coloured markers and prefixes
 * measure as they appear.
 */
#include "common/comments/markup.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"

namespace kavro::common::comments {
namespace json = platform::json;

namespace {

// An empty reset sequence stands for a palette without colours. render_inline asks this before it
// puts in escapes that are written out here and do not come from the palette.
bool colours_on(const Palette& palette) { return !palette.reset.empty(); }

// The pointer leads into `object` and holds only while that value lives unchanged. A missing key,
// a value of another type (a number, say) and a non-object all give null.
const std::string* string_field(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// A number as the service's own reader takes one: decimal or scientific, "inf" and
// "nan", an optional sign; no blanks and no hexadecimal.
std::optional<double> parse_number(std::string_view text) {
  // The filter runs first because strtod alone would skip leading blanks and read hexadecimal;
  // neither a blank nor an "x" gets past it.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E' ||
                         std::string_view("infatyINFATY").find(c) != std::string_view::npos;
    if (!allowed) return std::nullopt;
  }
  std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // The whole text must be used up: "1-2" passes the filter, but strtod stops after "1", so it is
  // no number.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

// Each pass replaces every non-overlapping match from the left. `match` answers the end
// of a match beginning at `at`, with what replaces it.
struct Replacement {
  // An index into the searched text, just past the match. It must lie beyond the match's start, or
  // replace_all would never move on.
  std::size_t end = 0;
  std::string text;
};
using Matcher = std::function<std::optional<Replacement>(std::string_view, std::size_t)>;

// Every match begins with the byte `first`: the text between two of them is copied whole
// rather than offered to the matcher byte by byte (threads of thousands of comments are
// mostly such text).
std::string replace_all(std::string_view text, char first, const Matcher& match) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t next = text.find(first, i);
    if (next == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, next - i));
    i = next;
    // The replacement is not searched again in the same pass. When the matcher declines, only the
    // one opening byte is copied, so a match may still begin at the very next byte.
    if (auto found = match(text, i)) {
      out += found->text;
      i = found->end;
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

// "@_m" and 16 lower-case hexadecimal digits.
std::optional<std::size_t> mention_end(std::string_view text, std::size_t at) {
  if (text.substr(at, 3) != "@_m" || at + 19 > text.size()) return std::nullopt;
  for (std::size_t k = at + 3; k < at + 19; ++k) {
    const char c = text[k];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  // Nothing is asked of the byte after the 16 digits: a 17th digit stays in the text behind the
  // mention.
  return at + 19;
}

// "{/u/OWNER/L/NAME/v/ID}" with L one of p g m d r j: the end of the match.
std::optional<std::size_t> variable_ref_end(std::string_view text, std::size_t at) {
  if (text.substr(at, 4) != "{/u/") return std::nullopt;
  std::size_t k = at + 4;
  // Both helpers move the shared `k`, so the chain below reads the text strictly from left to
  // right. A word takes all it can, which needs no stepping back because "/" and "}" are not word
  // characters. For "{/u/ann/p/cpu/v/main}" at 0 the answer is 21.
  auto word = [&]() {
    const std::size_t start = k;
    while (k < text.size() && is_word_char(text[k])) ++k;
    return k > start;
  };
  auto literal = [&](std::string_view s) {
    if (text.substr(k, s.size()) != s) return false;
    k += s.size();
    return true;
  };
  if (!word() || !literal("/")) return std::nullopt;
  if (k >= text.size() || std::string_view("pgmdrj").find(text[k]) == std::string_view::npos) return std::nullopt;
  ++k;
  if (!literal("/") || !word() || !literal("/v/") || !word() || !literal("}")) return std::nullopt;
  return k;
}

// What ends a span that set its own colours: the terminal's default background and
// foreground, and nothing else, so that a bold or italic text around the span goes on
// after it (a full reset would end those too).
constexpr std::string_view kSpanEnd = "\x1b[49m\x1b[39m";

std::string chip(const json::Value& variable, const std::string& shown) {
  const std::string* type = string_field(variable, "type");
  const std::string* threshold = string_field(variable, "threshold");
  const std::string* value = string_field(variable, "value");
  // The arrow compares the raw value with the threshold, not the text shown: 3.01 against 3 with
  // the format ".0f" shows "▲ 3". When either is missing or no number, the plain chip at the end
  // is used.
  if (type && *type == "relative" && threshold && value) {
    auto limit = parse_number(*threshold);
    auto number = parse_number(*value);
    if (limit && number) {
      if (*number > *limit) return fmt::format("\x1b[48;5;22m{} ▲ {} {}", "\x1b[92m", shown, kSpanEnd);
      if (*number < *limit) return fmt::format("\x1b[48;5;52m{} ▼ {} {}", "\x1b[91m", shown, kSpanEnd);
      return fmt::format("\x1b[48;5;236m\x1b[97m ▶ {} {}", shown, kSpanEnd);
    }
  }
  return fmt::format("\x1b[48;5;236m\x1b[97m {} {}", shown, kSpanEnd);
}

// Delimited spans: `open` text `close`. `lazy_any`: the text is any characters (at least
// one) up to the first `close`; otherwise it holds no `close` character.
Matcher delimited(std::string_view open, std::string_view close, bool lazy_any,
                  std::function<std::string(std::string_view)> wrap) {
  // The matcher keeps `open` and `close` as views, so they must point to text that outlives it;
  // the callers here pass literals.
  return [open, close, lazy_any, wrap](std::string_view text, std::size_t at) -> std::optional<Replacement> {
    if (text.substr(at, open.size()) != open) return std::nullopt;
    const std::size_t start = at + open.size();
    if (start >= text.size()) return std::nullopt;
    std::size_t end;
    if (lazy_any) {
      // At least one character, however many bytes it takes.
      const std::size_t first = start + platform::text::decode_at(text, start).len;
      // The search starts after the first character, so that character may itself be part of a
      // mark: "***a**" gives the group "*a", while "****" has no second "**" left to find and is
      // no match.
      end = text.find(close, std::min(first, text.size()));
    } else {
      end = text.find(close, start);
      // An empty span is no match, so two backticks in a row stay as they are.
      if (end == start) return std::nullopt;
    }
    if (end == std::string_view::npos) return std::nullopt;
    return Replacement{end + close.size(), wrap(text.substr(start, end - start))};
  };
}

// `length` is set whatever the answer is, because callers step by it. Bytes that do not decode are
// never a space.
bool is_unicode_space_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto decoded = platform::text::decode_at(text, at);
  length = decoded.len;
  return decoded.valid && platform::text::is_white_space(decoded.ch);
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t length = 1;
    if (is_unicode_space_at(text, i, length)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::vector<std::string> wrap_text(std::string_view text, std::size_t available) {
  // A text that fits keeps its own spacing. A longer one is rebuilt from its words with one space
  // between them, so runs of blanks shrink to one.
  if (display_width(text) <= available) return {std::string(text)};
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t piece_width = 0;
  for (std::string_view word : words_of(text)) {
    const std::size_t w = display_width(word);
    // The 1 is the joining space. With 7 columns "one two three" gives "one two" (3 + 1 + 3 = 7)
    // and "three". A word wider than the limit is not cut but gets a piece to itself.
    if (!piece.empty() && piece_width + 1 + w > available) {
      pieces.push_back(std::move(piece));
      piece.clear();
      piece_width = 0;
    }
    if (!piece.empty()) {
      piece += ' ';
      ++piece_width;
    }
    piece += word;
    piece_width += w;
  }
  // Pushed even when empty, so a long line of blanks still gives one piece and the caller still
  // draws a line.
  pieces.push_back(std::move(piece));
  return pieces;
}

}  // namespace

MentionMap mention_entries(const json::Value* mentions) {
  MentionMap map;
  if (mentions == nullptr || !mentions->is_array()) return map;
  for (const auto& element : *mentions) {
    const std::string* nonce = string_field(element, "nonce");
    if (!nonce) continue;
    auto user = element.find("user");
    if (user == element.end()) continue;
    const std::string* name = string_field(*user, "username");
    if (!name) continue;
    // When a nonce occurs twice the later entry wins. The nonce includes the leading "_m", since
    // render_inline looks up the 18 characters after the "@".
    map.insert_or_assign(*nonce, *name);
  }
  return map;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // A sequence opened by "[" runs to its first byte in 0x40..0x7E; any other escape takes just
    // one byte more. Both ends are held to the text's size, so a sequence cut short adds no width
    // and is not read past.
    if (text[i] == '\x1b') {
      std::size_t k = i + 1;
      if (k < text.size() && text[k] == '[') {
        ++k;
        while (k < text.size() && !(static_cast<unsigned char>(text[k]) >= 0x40 && static_cast<unsigned char>(text[k]) <= 0x7E)) ++k;
        i = std::min(k + 1, text.size());
      } else {
        i = std::min(k + 1, text.size());
      }
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && text[j] != '\x1b') ++j;
    width += platform::text::columns(text.substr(i, j - i));
    i = j;
  }
  return width;
}

std::string variable_display_text(const json::Value& variable) {
  const std::string* value_field = string_field(variable, "value");
  const std::string value = value_field ? *value_field : std::string();
  const std::string* format_field = string_field(variable, "format");
  const std::string format = format_field ? *format_field : std::string();
  const std::string* type = string_field(variable, "type");
  auto number = parse_number(value);
  // These values are shown untouched: the format "st", the type "text", a format that begins with
  // "%", and whatever does not parse as a number.
  if ((format_field && format == "st") || (type && *type == "text") || format.starts_with('%') || !number) return value;

  double x = *number;
  const bool percent = format.find('%') != std::string::npos;
  if (percent) x *= 100;
  std::uint64_t precision = 0;
  // The first dot followed by digits sets the precision: ",.2f" gives 2. A dot without digits is
  // passed over, and with none left, or with digits too large to hold, it is 0.
  for (std::size_t dot = format.find('.'); dot != std::string::npos; dot = format.find('.', dot + 1)) {
    std::size_t k = dot + 1;
    while (k < format.size() && format[k] >= '0' && format[k] <= '9') ++k;
    if (k == dot + 1) continue;
    const std::string digits = format.substr(dot + 1, k - dot - 1);
    errno = 0;
    const unsigned long long parsed = std::strtoull(digits.c_str(), nullptr, 10);
    precision = errno == ERANGE ? 0 : parsed;
    break;
  }
  // Beyond this no number has more digits to show; the text would only grow.
  if (precision > 65535) return value;
  // The limit above keeps the cast to int in range. The number is formatted without its sign,
  // which goes back in front further down as a real minus sign.
  std::string digits = fmt::format("{:.{}f}", std::fabs(x), static_cast<int>(precision));
  if (format.find(',') != std::string::npos) {
    const std::size_t point = std::min(digits.find('.'), digits.size());
    // The digit test keeps "inf" and "nan" from being grouped; they have no point, so the whole
    // text is looked at. In "1234.50" the point is at 4, and a comma goes in where 3 digits
    // remain: "1,234.50".
    if (std::all_of(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(point), [](char c) { return c >= '0' && c <= '9'; })) {
      std::string grouped;
      for (std::size_t k = 0; k < point; ++k) {
        if (k != 0 && (point - k) % 3 == 0) grouped += ',';
        grouped += digits[k];
      }
      digits = grouped + digits.substr(point);
    }
  }
  std::string out;
  if (x < 0) out = "\u2212";
  else if (format.find('+') != std::string::npos) out = "+";
  out += digits;
  // The currency is put before the sign: -1234.5 with "$,.2f" becomes "$−1,234.50".
  for (std::string_view currency : {"$", "£", "€"}) {
    if (format.starts_with(currency)) {
      out = std::string(currency) + out;
      break;
    }
  }
  if (percent) out += '%';
  return out;
}

std::string render_inline(std::string_view text, const MentionMap& mentions, const VariableMap& variables,
                          const Palette& palette) {
  const bool on = colours_on(palette);
  std::string s = replace_all(text, '@', [&](std::string_view t, std::size_t at) -> std::optional<Replacement> {
    auto end = mention_end(t, at);
    if (!end) return std::nullopt;
    auto it = mentions.find(std::string(t.substr(at + 1, 18)));
    // A mention missing from the map stays in the text exactly as it was typed.
    if (it == mentions.end()) return std::nullopt;
    return Replacement{*end, paint(palette, palette.cyan, "@" + it->second)};
  });
  s = replace_all(s, '{', [&](std::string_view t, std::size_t at) -> std::optional<Replacement> {
    auto end = variable_ref_end(t, at);
    if (!end) return std::nullopt;
    // The two braces are cut off, which leaves the key of `variables`. An unknown variable shows
    // this path in grey; a known one with an empty text vanishes without a chip.
    const std::string path(t.substr(at + 1, *end - at - 2));
    auto it = variables.find(path);
    if (it == variables.end()) return Replacement{*end, paint(palette, palette.grey, path)};
    std::string shown = variable_display_text(it->second);
    if (on && !shown.empty()) shown = chip(it->second, shown);
    return Replacement{*end, std::move(shown)};
  });
  // Without colours the marks are still removed and only the inner text stays. Each closing
  // sequence ends just its own attribute, so styles around the span carry on.
  auto styled = [on](std::string_view open, std::string_view close) {
    return [on, open, close](std::string_view group) {
      return on ? fmt::format("{}{}{}", open, group, close) : std::string(group);
    };
  };
  // Double marks must come before single ones: run first, the single "*" pass would find "*a*"
  // inside "**a**" and leave a star on each side. The "^" and single "~" passes add no style and
  // only drop the marks, so "x^2^" reads "x2".
  s = replace_all(s, '`', delimited("`", "`", false, styled("\x1b[48;5;236m\x1b[37m ", " \x1b[49m\x1b[39m")));
  s = replace_all(s, '*', delimited("**", "**", true, styled("\x1b[1m", "\x1b[22m")));
  s = replace_all(s, '~', delimited("~~", "~~", true, styled("\x1b[9m", "\x1b[29m")));
  s = replace_all(s, '*', delimited("*", "*", false, styled("\x1b[3m", "\x1b[23m")));
  s = replace_all(s, '^', delimited("^", "^", false, styled("", "")));
  s = replace_all(s, '~', delimited("~", "~", false, styled("", "")));
  return replace_all(s, '[', [&](std::string_view t, std::size_t at) -> std::optional<Replacement> {
    if (t[at] != '[') return std::nullopt;
    // The "[" of an escape sequence that an earlier mark put in (bold, code, a mention's
    // colour) opens no link.
    if (at > 0 && t[at - 1] == '\x1b') return std::nullopt;
    const std::size_t close = t.find(']', at + 1);
    if (close == std::string_view::npos || close == at + 1) return std::nullopt;
    if (close + 1 >= t.size() || t[close + 1] != '(') return std::nullopt;
    std::size_t k = close + 2;
    std::size_t scheme = 0;
    // Only http, https and paths from "/" make a link; all else stays as typed. The scheme's
    // length is kept so that an address with nothing after it, such as "(/)", can be refused
    // below.
    if (t.substr(k, 7) == "http://") scheme = 7;
    else if (t.substr(k, 8) == "https://") scheme = 8;
    else if (t.substr(k, 1) == "/") scheme = 1;
    else return std::nullopt;
    std::size_t end = k + scheme;
    while (end < t.size() && t[end] != ')') {
      std::size_t length = 1;
      // A space ends the scan short of the ")", so the test below declines an address that
      // contains one.
      if (is_unicode_space_at(t, end, length)) break;
      end += length;
    }
    if (end == k + scheme || end >= t.size() || t[end] != ')') return std::nullopt;
    const std::string_view label = t.substr(at + 1, close - at - 1);
    const std::string_view address = t.substr(k, end - k);
    // The address is always written out after the label, so "[docs](/help)" without colours
    // becomes "docs (/help)".
    std::string out = on ? fmt::format("\x1b[4m{}\x1b[24m {}({}){}", label, palette.grey, address, palette.default_fg)
                         : fmt::format("{} ({})", label, address);
    return Replacement{end + 1, std::move(out)};
  });
}

std::vector<std::string> render_body(std::string_view text, std::string_view prefix, std::size_t width,
                                     const json::Value* mentions, const VariableMap& variables,
                                     const Palette& palette) {
  const MentionMap names = mention_entries(mentions);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t lf = text.find('\n', start);
    // The rest after the last line feed is pushed even when empty, so an empty text still gives
    // one line, made of the prefix alone.
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  std::vector<std::string> out;
  const std::string p(prefix);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) {
      out.push_back(p);
      continue;
    }
    if (line.size() >= 3 && line.starts_with("```")) {
      const std::string_view language = platform::text::trim(line.substr(3));
      if (!language.empty()) {
        out.push_back(fmt::format("{}{} {} ", p, paint(palette, palette.grey, language), palette.reset));
      }
      // This loop moves the outer index: it stops on the closing fence, which the outer step then
      // skips. A fence that is never closed runs to the end of the text. Lines inside are not
      // wrapped but still go through render_inline.
      for (++i; i < lines.size() && !lines[i].starts_with("```"); ++i) {
        out.push_back(p + render_inline(lines[i], names, variables, palette));
      }
      continue;
    }
    std::string marker;
    std::string_view body;
    bool rule_candidate = false;
    if (line.starts_with("> ")) {
      marker = fmt::format("{}{}│{} ", p, palette.grey, palette.default_fg);
      body = line.substr(2);
    } else if (line.starts_with("- ") || line.starts_with("* ")) {
      marker = p + "• ";
      body = line.substr(2);
    } else if (const auto space = line.find(' ');
               space != std::string_view::npos && space >= 1 && space <= 6 &&
               line.substr(0, space).find_first_not_of('#') == std::string_view::npos) {
      // One to six "#" before the first space make a heading, and they are not shown; with seven
      // the line is plain text.
      marker = p + std::string(palette.bold);
      body = line.substr(space + 1);
    } else {
      marker = p;
      body = line;
      rule_candidate = true;
    }
    if (rule_candidate && line.size() >= 3 && line.find_first_not_of('-') == std::string_view::npos) {
      const std::size_t pw = display_width(p);
      // The test before the subtraction keeps the unsigned difference from wrapping around. A
      // width of 30 with a prefix of 2 draws 28 cells, a width of 100 draws 40.
      const std::size_t n = std::min<std::size_t>(width > pw ? width - pw : 0, 40);
      std::string rule = p + std::string(palette.grey);
      for (std::size_t k = 0; k < n; ++k) rule += "─";
      rule += palette.default_fg;
      out.push_back(std::move(rule));
      continue;
    }
    const std::size_t mw = display_width(marker);
    std::size_t available = width > mw ? width - mw : 0;
    // At least 20 columns are given to the text, so in a very narrow view lines may run past
    // `width`.
    if (available < 20) available = 20;
    const bool heading = marker.find(palette.bold) != std::string::npos;
    // Wrapping comes before rendering, so the limit counts the marks as typed, and a span is
    // recognised only when both its ends fall in one piece. Every piece repeats the marker; a
    // heading therefore opens bold anew on each line and has to be reset on each.
    for (const auto& piece : wrap_text(body, available)) {
      std::string rendered = marker + render_inline(piece, names, variables, palette);
      if (heading) rendered += palette.reset;
      out.push_back(std::move(rendered));
    }
  }
  return out;
}

}  // namespace kavro::common::comments
