#include "cli/resource/terminal_colours.hpp"

#include <gtest/gtest.h>

namespace kavro::cli::resource {
namespace {

TEST(TerminalColours, KeepsColourAndDropsEveryOtherCommand) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case table[] = {
      {"\x1b[31mred\x1b[0m \x1b[1;38;5;196mbold\x1b[m", "\x1b[31mred\x1b[0m \x1b[1;38;5;196mbold\x1b[m"},
      {"\x1b[38:2::1:2:3mtrue\x1b[39m", "\x1b[38:2::1:2:3mtrue\x1b[39m"},
      {"a\nb\r\n\tc", "a\nb\n\tc"},
      // A carriage return or a backspace would write over what the line showed.
      {"rm -rf /\rls -la   ", "rm -rf /ls -la   "},
      {"secret\b\b\b\b\b\bpublic", "secretpublic"},
      // So would the bidirectional overrides and isolates reorder it.
      {"a\u202eb\u202cc\u2067d\u2069", "abcd"},
      // Window title, clipboard, hyperlink, screen clear, cursor moves, modes, charsets.
      {"\x1b]0;title\x07x", "x"},
      {"\x1b]52;c;Zm9v\x1b\\x", "x"},
      {"\x1b]8;;http://e\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b[2J\x1b[H\x1b[10;5Hx\x1b[?1049h\x1b[?25l", "x"},
      {"\x1b(0x\x1b(B\x1b" "cy\x1b=", "xy"},
      {"\x1bP1$qm\x1b\\x\x1b_apc\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\", "x"},
      // An SGR look-alike with other parameters or intermediates is no colour.
      {"\x1b[>4;2mx\x1b[1 m", "x"},
      // C1 controls in UTF-8: CSI and OSC introducers start sequences of their own.
      {"\xc2\x9b" "2Jx\xc2\x9d" "0;t\x07y\xc2\x85z", "xyz"},
      // Other controls and DEL go; text of any script stays.
      {"a\x07" "b\x7f" "c\x01" "d\xc3\xa9\xe2\x9c\x93", "abcd\xc3\xa9\xe2\x9c\x93"},
      // Cut off by the end of the text.
      {"x\x1b[31", "x"},
      {"x\x1b]0;never ended", "x"},
      {"x\x1b", "x"},
  };
  for (const Case& c : table) EXPECT_EQ(keep_colour_only(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kavro::cli::resource
