#pragma once
// The command line's colours: ten escape codes, or ten empty texts when colours are off,
// so that callers can always write colour, text and the closing code.
#include <string>
#include <string_view>

namespace kavro::cli::output {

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

// Colours are on with --color (`force`), with TERM exactly "ANSI", or when standard output
// and standard error are both terminals. Decided anew on every call.
Palette palette(bool force);

// The same decision from its inputs; `term` is null when TERM is unset or unreadable.
Palette palette_for(bool force, const char* term, bool stdout_is_terminal, bool stderr_is_terminal);

// The text wrapped in the colour and the default foreground; unchanged when the colour is empty.
std::string paint(const Palette& palette, std::string_view colour, std::string_view text);

}  // namespace kavro::cli::output
