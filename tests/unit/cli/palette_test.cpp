/*
 * Checks when palette_for turns colours on, which codes the two palettes hold, and how paint wraps
 * text in them.
 */
#include "cli/palette.hpp"

#include <gtest/gtest.h>

namespace kavro::cli::output {
namespace {

TEST(Palette, WhenColoursAreOn) {
  struct Case {
    bool force;
    const char* term;
    bool out_tty, err_tty;
    bool on;
  };
  // Force is enough by itself, and so is a term of exactly "ANSI". Otherwise both output and error
  // must be terminals: "xterm" with only one of them stays plain.
  const Case table[] = {
      {false, nullptr, false, false, false},  // piped, no --color
      {false, "xterm", true, false, false},   // stderr redirected
      {false, "xterm", true, true, true},
      {true, nullptr, false, false, true},    // --color with both redirected
      {false, "ANSI", false, false, true},
      {false, "ansi", false, false, false},   // case-sensitive
      {false, "", false, false, false},
  };
  for (const Case& c : table) {
    const Palette p = palette_for(c.force, c.term, c.out_tty, c.err_tty);
    EXPECT_EQ(p, c.on ? kColourPalette : kPlainPalette) << c.force << (c.term ? c.term : "(unset)") << c.out_tty
                                                        << c.err_tty;
  }
}

TEST(Palette, TheTenCodes) {
  const Palette& p = kColourPalette;
  EXPECT_EQ(p.blue, "\x1b[94m");
  EXPECT_EQ(p.cyan, "\x1b[96m");
  EXPECT_EQ(p.green, "\x1b[92m");
  EXPECT_EQ(p.yellow, "\x1b[93m");
  EXPECT_EQ(p.red, "\x1b[91m");
  EXPECT_EQ(p.grey, "\x1b[38;5;246m");
  EXPECT_EQ(p.shade, "\x1b[48;5;234m");
  EXPECT_EQ(p.bold, "\x1b[1m");
  EXPECT_EQ(p.reset, "\x1b[0m");
  EXPECT_EQ(p.default_fg, "\x1b[39m");
  const Palette& plain = kPlainPalette;
  // Empty codes let callers join them into their text without asking whether colours are on.
  for (std::string_view code : {plain.blue, plain.cyan, plain.green, plain.yellow, plain.red, plain.grey,
                                plain.shade, plain.bold, plain.reset, plain.default_fg}) {
    EXPECT_TRUE(code.empty());
  }
}

// This must hold wherever the test runs, with or without a terminal.
TEST(Palette, ForcedIsAlwaysOn) { EXPECT_EQ(palette(true), kColourPalette); }

TEST(Paint, WrapsOnlyWithAColour) {
  // The text is closed with the default foreground, not a full reset, so bold or a background set
  // around it stays in force.
  EXPECT_EQ(paint(kColourPalette, kColourPalette.cyan, "name"), "\x1b[96mname\x1b[39m");
  EXPECT_EQ(paint(kPlainPalette, kPlainPalette.cyan, "name"), "name");
}

}  // namespace
}  // namespace kavro::cli::output
