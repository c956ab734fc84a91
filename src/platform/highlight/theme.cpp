/*
 * Holds the built-in colour table and picks the style for one scope from it. find_theme builds the
 * table on its first call and hands out a pointer to that single copy. Theme::match then scans all
 * the rules and keeps the longest matching selector, so the order of the rows does not decide
 * between a general selector and a more specific one.
 */
#include "platform/highlight/theme.hpp"

namespace kavro::platform::highlight {
namespace {

// The casts keep the low eight bits of each shift: 0x65737e gives 0x65, then 0x6573 cut to 0x73,
// then 0x7e.
constexpr Rgb hex(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The base16 "ocean" palette, dark variant.
constexpr Rgb base03 = hex(0x65737e), base05 = hex(0xc0c5ce), base08 = hex(0xbf616a), base09 = hex(0xd08770),
              base0A = hex(0xebcb8b), base0B = hex(0xa3be8c), base0C = hex(0x96b5b4), base0D = hex(0x8fa1b3),
              base0E = hex(0xb48ead), base0F = hex(0xab7967), base07 = hex(0xeff1f5);

Theme make_base16_ocean_dark() {
  Theme t{"base16-ocean.dark", base05, {}};
  auto add = [&](std::string_view selector, std::optional<Rgb> fg, std::optional<std::uint8_t> font = {}) {
    // The rule stores a view of the selector and not a copy, so the text must outlive the theme;
    // the string literals below do.
    t.rules.push_back({selector, fg, font});
  };
  add("variable.parameter.function", base05);
  add("comment", base03);
  add("punctuation.definition.comment", base03);
  // Rows with the default colour still have an effect: without this one, a scope such as
  // punctuation.definition.string.begin would match no rule and leave the enclosing scopes' colour
  // in force.
  add("punctuation.definition.string", base05);
  add("punctuation.definition.variable", base05);
  add("punctuation.definition.parameters", base05);
  add("punctuation.definition.array", base05);
  add("keyword.operator", base05);
  add("keyword", base0E);
  add("variable", base08);
  add("entity.name.function", base0D);
  add("meta.require", base0D);
  add("support.function.any-method", base0D);
  add("support.class", base0A);
  add("entity.name.class", base0A);
  add("entity.name.type.class", base0A);
  add("meta.class", base07);
  add("keyword.other.special-method", base0D);
  add("storage", base0E);
  add("support.function", base0C);
  add("string", base0B);
  add("constant.other.symbol", base0B);
  add("entity.other.inherited-class", base0B);
  add("constant.numeric", base09);
  add("constant", base09);
  add("entity.name.tag", base08);
  add("entity.other.attribute-name", base09);
  add("entity.other.attribute-name.id", base0D);
  add("punctuation.definition.entity", base0D);
  add("meta.selector", base0E);
  // Only rows that pass a font set one; for the others the font style stays unset and match()
  // leaves it to the enclosing scopes.
  add("markup.heading", base0D, kBold);
  add("entity.name.section", base0D, kBold);
  add("keyword.other.unit", base09);
  add("markup.bold", base0A, kBold);
  add("punctuation.definition.bold", base0A, kBold);
  add("markup.italic", base0E, kItalic);
  add("punctuation.definition.italic", base0E, kItalic);
  add("markup.raw.inline", base0B);
  add("string.other.link", base08);
  add("meta.link", base09);
  add("markup.list", base08);
  add("markup.quote", base09);
  add("markup.inserted", base0B);
  add("markup.deleted", base08);
  add("markup.changed", base0E);
  add("constant.other.color", base0C);
  add("string.regexp", base0C);
  add("constant.character.escape", base0C);
  add("punctuation.section.embedded", base0F);
  add("variable.interpolation", base0F);
  add("invalid.illegal", base07);
  return t;
}

// "string" matches "string" and "string.quoted" but not "strings", since the next character must
// be a dot. The length test comes first and keeps the index in range.
bool is_prefix_scope(std::string_view selector, std::string_view scope) {
  return scope.size() >= selector.size() && scope.compare(0, selector.size(), selector) == 0 &&
         (scope.size() == selector.size() || scope[selector.size()] == '.');
}

}  // namespace

ScopeStyle Theme::match(std::string_view scope) const {
  ScopeStyle out;
  // Colour and font keep separate best lengths, so they may come from different rules. For
  // "keyword.operator.assignment" both "keyword" (7) and "keyword.operator" (16) match, and 16
  // wins with base05. The strict comparison lets the first of two equal selectors win and means an
  // empty selector sets nothing.
  std::size_t fg_len = 0, font_len = 0;
  for (const ThemeRule& rule : rules) {
    if (!is_prefix_scope(rule.selector, scope)) continue;
    if (rule.foreground && rule.selector.size() > fg_len) {
      out.foreground = rule.foreground;
      fg_len = rule.selector.size();
    }
    if (rule.font_style && rule.selector.size() > font_len) {
      out.font_style = rule.font_style;
      font_len = rule.selector.size();
    }
  }
  return out;
}

const Theme* find_theme(std::string_view name) {
  static const Theme ocean = make_base16_ocean_dark();
  // The name must match exactly, case included. The pointer refers to the static theme, so callers
  // do not free it.
  return name == ocean.name ? &ocean : nullptr;
}

}  // namespace kavro::platform::highlight
