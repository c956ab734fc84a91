/*
 * Checks how the terminal's size is added to a request's query parameters for a full-screen view.
 * The function edits the arguments in place and returns an error text only when the size is needed
 * and could not be read.
 */
#include "cli/execute/terminal_query.hpp"

#include <gtest/gtest.h>

using namespace kavro::cli;

namespace {

argv::RawCliArgs with(bool fullscreen, std::optional<std::string> qpr) {
  argv::RawCliArgs args;
  args.fullscreen = fullscreen;
  args.qpr = std::move(qpr);
  return args;
}

const execute::TerminalSize k120x40{120, 40};

}  // namespace

TEST(FitTerminalQuery, AddsTheSizeOnceAfterExistingParameters) {
  auto args = with(true, "theme=dark");
  EXPECT_FALSE(execute::fit_terminal_query(args, 1, k120x40));
  EXPECT_EQ(args.qpr, "theme=dark,cols=120,rows=39");
  EXPECT_FALSE(args.fullscreen);
  // The first call cleared fullscreen, so a second one adds nothing. The rows are 40 less the 1
  // passed in.
  EXPECT_FALSE(execute::fit_terminal_query(args, 1, k120x40));
  EXPECT_EQ(args.qpr, "theme=dark,cols=120,rows=39");

  for (std::optional<std::string> qpr : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto plain = with(true, qpr);
    EXPECT_FALSE(execute::fit_terminal_query(plain, 3, k120x40));
    EXPECT_EQ(plain.qpr, "cols=120,rows=37");
  }
}

TEST(FitTerminalQuery, RowsNeverGoBelowOne) {
  auto args = with(true, std::nullopt);
  // 3 rows less 5 would be negative, so the result is held at 1.
  EXPECT_FALSE(execute::fit_terminal_query(args, 5, execute::TerminalSize{80, 3}));
  EXPECT_EQ(args.qpr, "cols=80,rows=1");
}

TEST(FitTerminalQuery, NothingWithoutFs) {
  auto args = with(false, "a=b");
  const std::expected<execute::TerminalSize, std::string> failed = std::unexpected(std::string("nope"));
  EXPECT_FALSE(execute::fit_terminal_query(args, 1, failed));
  EXPECT_EQ(args.qpr, "a=b");
}

TEST(FitTerminalQuery, UnreadableTerminal) {
  auto args = with(true, "a=b");
  const std::expected<execute::TerminalSize, std::string> failed =
      std::unexpected(std::string("Inappropriate ioctl for device (os error 25)"));
  EXPECT_EQ(execute::fit_terminal_query(args, 1, failed), "OSError: Inappropriate ioctl for device (os error 25)");
  // On failure both the query and the flag stay as they were.
  EXPECT_EQ(args.qpr, "a=b");
  EXPECT_TRUE(args.fullscreen);
}
