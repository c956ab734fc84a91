/*
 * Turns colours, modifiers and styles into text, and text back into colours. One table of names
 * serves both directions: parsing searches it by name, printing indexes it by the colour's kind.
 * The text of a style is put together from the texts of its colours and modifiers.
 */
#include "platform/tui/style.hpp"

#include <array>
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"

namespace kavro::platform::tui {
namespace {

struct NamedColor {
  std::string_view name;
  ColorKind kind;
};

// The order must match ColorKind, because to_string uses the kind's value as the index. Indexed
// and Rgb have no entry and are handled before the lookup.
constexpr std::array<NamedColor, 17> kNames{{
    {"reset", ColorKind::Reset},
    {"black", ColorKind::Black},
    {"red", ColorKind::Red},
    {"green", ColorKind::Green},
    {"yellow", ColorKind::Yellow},
    {"blue", ColorKind::Blue},
    {"magenta", ColorKind::Magenta},
    {"cyan", ColorKind::Cyan},
    {"gray", ColorKind::Gray},
    {"darkgray", ColorKind::DarkGray},
    {"lightred", ColorKind::LightRed},
    {"lightgreen", ColorKind::LightGreen},
    {"lightyellow", ColorKind::LightYellow},
    {"lightblue", ColorKind::LightBlue},
    {"lightmagenta", ColorKind::LightMagenta},
    {"lightcyan", ColorKind::LightCyan},
    {"white", ColorKind::White},
}};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Color> parse_color(std::string_view text) {
  // A '#' with any other length falls through to the names and fails there, so "#fff" is not
  // accepted.
  if (text.size() == 7 && text[0] == '#') {
    std::uint32_t v = 0;
    for (char c : text.substr(1)) {
      int d = hex_digit(c);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return Color::hex(v);
  }
  // The empty check is needed because all_of is true for an empty range. Three digits give at most
  // 999, so the sum cannot overflow before the range check; "007" is index 7 and "256" is refused.
  if (!text.empty() && text.size() <= 3 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned v = 0;
    for (char c : text) v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
    return Color::indexed(static_cast<std::uint8_t>(v));
  }
  // Names compare without case, blanks, hyphens or underscores; "grey" and
  // "silver" are accepted spellings.
  std::string key;
  for (char c : text) {
    if (c == ' ' || c == '-' || c == '_') continue;
    key.push_back(platform::text::ascii_lower(c));
  }
  // Runs after the clean-up above, so "Dark-Grey" has already become "darkgrey" and ends as
  // "darkgray".
  if (key == "grey" || key == "silver") key = "gray";
  if (key == "darkgrey") key = "darkgray";
  for (const auto& n : kNames) {
    if (n.name == key) return Color::named(n.kind);
  }
  return std::nullopt;
}

std::string to_string(const Color& c) {
  switch (c.kind) {
    case ColorKind::Indexed:
      return fmt::format("{}", c.r);
    case ColorKind::Rgb:
      return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b);
    default:
      return std::string(kNames[static_cast<std::size_t>(c.kind)].name);
  }
}

std::string to_string(Modifier m) {
  static constexpr std::array<std::string_view, 9> kModifierNames{
      "bold", "dim", "italic", "underlined", "slow_blink", "rapid_blink", "reversed", "hidden", "crossed_out"};
  std::string out;
  for (std::size_t i = 0; i < kModifierNames.size(); ++i) {
    // Bit `i` belongs to name `i`, so the names must follow the values of the Modifier constants.
    if (m.bits & (1u << i)) {
      if (!out.empty()) out.push_back('|');
      out.append(kModifierNames[i]);
    }
  }
  return out;
}

std::string to_string(const Style& s) {
  std::string out;
  auto add = [&](std::string part) {
    if (!out.empty()) out.push_back(',');
    out += part;
  };
  // Red on black that adds bold and italic and removes dim reads
  // "fg=red,bg=black,+bold|italic,-dim"; a style with nothing set gives an empty string.
  if (s.fg) add("fg=" + to_string(*s.fg));
  if (s.bg) add("bg=" + to_string(*s.bg));
  if (s.underline_color) add("ul=" + to_string(*s.underline_color));
  if (!s.add_modifier.empty()) add("+" + to_string(s.add_modifier));
  if (!s.sub_modifier.empty()) add("-" + to_string(s.sub_modifier));
  return out;
}

}  // namespace kavro::platform::tui
