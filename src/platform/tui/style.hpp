/*
 * Defines the value types that describe how text looks: a colour tagged with its kind, a set of
 * modifier bits, and a style made of both in which unset parts mean no change. Styles are combined
 * by laying one over another, and the helpers that change a style return a new one, so calls can
 * be chained. The named constants are declared inside their classes and defined after them,
 * because a class is not yet complete within its own body.
 */
#pragma once
// Colours, text modifiers and styles of the terminal UI toolkit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::platform::tui {

// The 16 named colours keep the usual ANSI order; Indexed addresses the
// 256-colour palette and Rgb a 24-bit colour.
enum class ColorKind : std::uint8_t {
  // The values index the name table in style.cpp, so a new named colour must go in at the same
  // place in both lists, before Indexed.
  Reset,
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  Gray,
  DarkGray,
  LightRed,
  LightGreen,
  LightYellow,
  LightBlue,
  LightMagenta,
  LightCyan,
  White,
  Indexed,
  Rgb,
};

struct Color {
  ColorKind kind = ColorKind::Reset;
  // Indexed keeps its index in `r`; Rgb uses all three.
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend constexpr bool operator==(const Color&, const Color&) = default;

  // Equality compares all four fields, so the factories set the channels a kind does not use to 0;
  // two equal names would otherwise differ by stray channels.
  static constexpr Color named(ColorKind k) { return Color{k, 0, 0, 0}; }
  static constexpr Color indexed(std::uint8_t i) { return Color{ColorKind::Indexed, i, 0, 0}; }
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color{ColorKind::Rgb, r, g, b}; }
  // 0xRRGGBB
  static constexpr Color hex(std::uint32_t v) {
    // The narrowing casts keep the low byte of each shift: 0x3C5A78 gives 0x3C, 0x5A and 0x78, and
    // bits above the lowest 24 are ignored.
    return rgb(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v));
  }
  // Meaningful only for Indexed; for an Rgb colour this is the red channel.
  constexpr std::uint8_t index() const { return r; }

  static const Color Reset, Black, Red, Green, Yellow, Blue, Magenta, Cyan, Gray, DarkGray, LightRed, LightGreen,
      LightYellow, LightBlue, LightMagenta, LightCyan, White;
};

// Being inline, these definitions can stand in a header that several source files include.
inline constexpr Color Color::Reset = Color::named(ColorKind::Reset);
inline constexpr Color Color::Black = Color::named(ColorKind::Black);
inline constexpr Color Color::Red = Color::named(ColorKind::Red);
inline constexpr Color Color::Green = Color::named(ColorKind::Green);
inline constexpr Color Color::Yellow = Color::named(ColorKind::Yellow);
inline constexpr Color Color::Blue = Color::named(ColorKind::Blue);
inline constexpr Color Color::Magenta = Color::named(ColorKind::Magenta);
inline constexpr Color Color::Cyan = Color::named(ColorKind::Cyan);
inline constexpr Color Color::Gray = Color::named(ColorKind::Gray);
inline constexpr Color Color::DarkGray = Color::named(ColorKind::DarkGray);
inline constexpr Color Color::LightRed = Color::named(ColorKind::LightRed);
inline constexpr Color Color::LightGreen = Color::named(ColorKind::LightGreen);
inline constexpr Color Color::LightYellow = Color::named(ColorKind::LightYellow);
inline constexpr Color Color::LightBlue = Color::named(ColorKind::LightBlue);
inline constexpr Color Color::LightMagenta = Color::named(ColorKind::LightMagenta);
inline constexpr Color Color::LightCyan = Color::named(ColorKind::LightCyan);
inline constexpr Color Color::White = Color::named(ColorKind::White);

// "red", "light-blue", "darkgray", "#3c5a78", "42" (palette index).
std::optional<Color> parse_color(std::string_view text);
// Inverse of parse_color: names in lower case, "#rrggbb", decimal index.
std::string to_string(const Color& c);

// A set of flags, one bit each. The operators work as union, intersection and complement of sets.
struct Modifier {
  std::uint16_t bits = 0;

  friend constexpr bool operator==(const Modifier&, const Modifier&) = default;
  constexpr Modifier operator|(Modifier o) const { return {static_cast<std::uint16_t>(bits | o.bits)}; }
  constexpr Modifier operator&(Modifier o) const { return {static_cast<std::uint16_t>(bits & o.bits)}; }
  // The mask keeps the unused high bits at 0, so that complements compare equal as expected: ~BOLD
  // is 0x1FE, not 0xFFFE.
  constexpr Modifier operator~() const { return {static_cast<std::uint16_t>(~bits & ALL_BITS)}; }
  constexpr Modifier& operator|=(Modifier o) { bits |= o.bits; return *this; }
  constexpr Modifier& operator&=(Modifier o) { bits &= o.bits; return *this; }
  // True for an empty `o`, whereas intersects is false for it.
  constexpr bool contains(Modifier o) const { return (bits & o.bits) == o.bits; }
  constexpr bool intersects(Modifier o) const { return (bits & o.bits) != 0; }
  constexpr bool empty() const { return bits == 0; }

  // The nine flags below, 1 up to 256, add up to this. A new flag must widen it, or operator~
  // would drop the flag and reset() would not remove it.
  static constexpr std::uint16_t ALL_BITS = 0x1FF;
  static const Modifier NONE, BOLD, DIM, ITALIC, UNDERLINED, SLOW_BLINK, RAPID_BLINK, REVERSED, HIDDEN, CROSSED_OUT;
};

// Each flag is a power of two, and its bit position is its index in the name list of to_string.
inline constexpr Modifier Modifier::NONE{0};
inline constexpr Modifier Modifier::BOLD{1};
inline constexpr Modifier Modifier::DIM{2};
inline constexpr Modifier Modifier::ITALIC{4};
inline constexpr Modifier Modifier::UNDERLINED{8};
inline constexpr Modifier Modifier::SLOW_BLINK{16};
inline constexpr Modifier Modifier::RAPID_BLINK{32};
inline constexpr Modifier Modifier::REVERSED{64};
inline constexpr Modifier Modifier::HIDDEN{128};
inline constexpr Modifier Modifier::CROSSED_OUT{256};

// "bold|italic" style names joined with '|', empty for none.
std::string to_string(Modifier m);

// A style is a patch: absent colours and modifiers leave what lies beneath.
struct Style {
  // An absent colour differs from Color::Reset: the first leaves the colour beneath, the second is
  // a set value that replaces it.
  std::optional<Color> fg;
  std::optional<Color> bg;
  std::optional<Color> underline_color;
  Modifier add_modifier;
  // Removal is stored rather than just left out, so that a style can switch off a modifier set by
  // the one beneath. The helpers with and without keep a flag from being in both sets.
  Modifier sub_modifier;

  friend constexpr bool operator==(const Style&, const Style&) = default;

  // `other` laid over this style.
  constexpr Style patch(const Style& other) const {
    Style s = *this;
    if (other.fg) s.fg = other.fg;
    if (other.bg) s.bg = other.bg;
    if (other.underline_color) s.underline_color = other.underline_color;
    // The upper style's removals cancel the lower's additions, and the next line does the reverse.
    // A bold style under one that adds ITALIC and removes BOLD gives add (1 & ~1) | 4 = 4 and sub
    // 0 | 1 = 1. The removal stays in the result, so it still takes effect when that is laid over
    // a third style. If neither input has a flag in both sets, neither does the result.
    s.add_modifier = (s.add_modifier & ~other.sub_modifier) | other.add_modifier;
    s.sub_modifier = (s.sub_modifier & ~other.add_modifier) | other.sub_modifier;
    return s;
  }

  constexpr Style with_fg(Color c) const { Style s = *this; s.fg = c; return s; }
  constexpr Style with_bg(Color c) const { Style s = *this; s.bg = c; return s; }
  constexpr Style with_underline_color(Color c) const { Style s = *this; s.underline_color = c; return s; }
  // Takes the flags out of the removed set as well, so the last call wins: without(m).with(m) ends
  // up adding m.
  constexpr Style with(Modifier m) const {
    Style s = *this;
    s.add_modifier |= m;
    s.sub_modifier &= ~m;
    return s;
  }
  // Does more than undo with: the flags are also marked as removed, which clears them from a style
  // beneath.
  constexpr Style without(Modifier m) const {
    Style s = *this;
    s.add_modifier &= ~m;
    s.sub_modifier |= m;
    return s;
  }
  constexpr Style bold() const { return with(Modifier::BOLD); }
  constexpr Style dim() const { return with(Modifier::DIM); }
  constexpr Style italic() const { return with(Modifier::ITALIC); }
  constexpr Style underlined() const { return with(Modifier::UNDERLINED); }
  constexpr Style reversed() const { return with(Modifier::REVERSED); }
  constexpr Style crossed_out() const { return with(Modifier::CROSSED_OUT); }

  // Every colour Reset and every modifier removed: paints over anything.
  static constexpr Style reset() {
    // The values follow the order of the fields; the last one is the set of removed modifiers.
    return Style{Color::Reset, Color::Reset, Color::Reset, Modifier::NONE, Modifier{Modifier::ALL_BITS}};
  }
  // Starts from an empty style, so everything but this one colour leaves what lies beneath.
  static constexpr Style of_fg(Color c) { return Style{}.with_fg(c); }
  static constexpr Style of_bg(Color c) { return Style{}.with_bg(c); }
};

// Lists only the parts that are set, separated by commas.
std::string to_string(const Style& s);

}  // namespace kavro::platform::tui
