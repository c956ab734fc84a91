#pragma once
// Colours as terminal escape codes: ten of them, or ten empty texts when colours are off,
// so that callers can always write colour, text and the closing code. The command line
// prints them; the full-screen views turn text written with them into styled lines.
#include <string>
#include <string_view>

namespace kavro::common {

struct Palette {
  std::string_view blue;
  std::string_view cyan;
  std::string_view green;
  std::string_view yellow;
  std::string_view red;
  std::string_view grey;
  std::string_view shade;
  std::string_view bold;
  std::string_view reset;
  std::string_view default_fg;

  friend bool operator==(const Palette&, const Palette&) = default;
};

inline constexpr Palette kColourPalette{"\x1b[94m",       "\x1b[96m",       "\x1b[92m", "\x1b[93m", "\x1b[91m",
                                        "\x1b[38;5;246m", "\x1b[48;5;234m", "\x1b[1m",  "\x1b[0m",  "\x1b[39m"};
inline constexpr Palette kPlainPalette{};

// The text wrapped in the colour and the default foreground; unchanged when the colour is empty.
std::string paint(const Palette& palette, std::string_view colour, std::string_view text);

}  // namespace kavro::common
