/*
 * Checks that the output width comes from COLUMNS, then the terminal, then a fallback, less two
 * columns and not below 0.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "cli/output.hpp"

namespace out = kavro::cli::output;

TEST(OutputTerminalWidth, FromColumnsThenTerminalThenFallback) {
  struct Case {
    std::optional<std::string_view> columns;
    std::optional<std::size_t> terminal;
    std::size_t width;
  };
  // "0" is a valid number, so the terminal's 100 is not consulted. Text that is no number falls
  // through to the terminal, or to 118.
  const Case cases[] = {
      {"80", std::nullopt, 78},
      {"80", 200, 78},
      {"1", std::nullopt, 0},
      {"2", std::nullopt, 0},
      {"0", 100, 0},
      {"+100", std::nullopt, 98},
      {"", 100, 98},
      {"abc", 100, 98},
      {"-5", std::nullopt, 118},
      {"++5", std::nullopt, 118},
      {"+", std::nullopt, 118},
      {" 80", std::nullopt, 118},
      {"99999999999999999999999", 50, 48},  // overflow is no number
      {std::nullopt, 50, 48},
      {std::nullopt, 1, 0},
      {std::nullopt, std::nullopt, 118},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(out::terminal_width_from(c.columns, c.terminal), c.width) << c.columns.value_or("<unset>");
  }
}

TEST(OutputTerminalWidth, ReadsColumns) {
  const char* old = std::getenv("COLUMNS");
  // The value is copied because setenv may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  setenv("COLUMNS", "80", 1);
  EXPECT_EQ(out::terminal_width(), 78u);
  if (old) setenv("COLUMNS", saved.c_str(), 1);
  else unsetenv("COLUMNS");
}
