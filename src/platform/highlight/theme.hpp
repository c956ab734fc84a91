#pragma once
// Colour themes for highlighted code: a table of scope selectors with a foreground and a
// font style each. The one theme the program ships is our own table with the colours of
// "base16-ocean.dark".
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kavro::platform::highlight {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// Font style bits.
inline constexpr std::uint8_t kBold = 1;
inline constexpr std::uint8_t kItalic = 2;
inline constexpr std::uint8_t kUnderline = 4;

// What one scope asks for; unset parts leave the enclosing scopes' choice in force.
struct ScopeStyle {
  std::optional<Rgb> foreground;
  std::optional<std::uint8_t> font_style;
};

struct ThemeRule {
  std::string_view selector;  // a dotted scope prefix: "string", "entity.name.function"
  std::optional<Rgb> foreground;
  std::optional<std::uint8_t> font_style;
};

struct Theme {
  std::string_view name;
  Rgb foreground;  // for text no rule colours
  std::vector<ThemeRule> rules;

  // The rule with the longest selector that is a dot-boundary prefix of `scope`, per property.
  ScopeStyle match(std::string_view scope) const;
};

// A built-in theme by name; none when unknown.
const Theme* find_theme(std::string_view name);

}  // namespace kavro::platform::highlight
