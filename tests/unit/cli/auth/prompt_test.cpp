/*
 * Checks how typed answers are read from piped standard input. One function turns a raw line and
 * an optional fallback into an answer, and the two prompts print their text and then take one line
 * each. Input is fed and output captured for the life of two local objects, and errors travel as
 * strings in the unexpected side of the result.
 */
#include "cli/auth/prompt.hpp"

#include <gtest/gtest.h>

#include "cli/auth/console_harness.hpp"

namespace kavro::cli::auth {
namespace {

using test::StdinFeed;
using test::StdoutCapture;

TEST(AnswerFromLine, OnlyTheLineEndIsRemoved) {
  struct Case {
    std::string line;
    std::optional<std::string> fallback;
    std::expected<std::string, std::string> answer;
  };
  // The fallback replaces an empty line only. "\n" with "work" gives "work", while "" means that
  // input ended before any line, which is an error even with a fallback.
  const Case cases[] = {
      {"  alice  \r\n", std::nullopt, "  alice  "},
      {"bob", std::nullopt, "bob"},
      {"x\r\r\n\n", std::nullopt, "x"},
      {"\n", std::string("work"), "work"},
      {"\r\n", std::nullopt, ""},
      {"", std::string("work"), std::unexpected(std::string("EOFError: "))},
      {"caf\xc3\n", std::nullopt, std::unexpected(std::string("stream did not contain valid UTF-8"))},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_from_line(c.line, c.fallback), c.answer) << c.line;
}

TEST(Prompts, PipedAnswersInOrderWithoutExtraLineFeed) {
  StdinFeed input("  alice  \r\nsecret pw\nleft over\n");
  StdoutCapture output;
  EXPECT_EQ(prompt_line(" • kavro username: ", std::string("work")), "  alice  ");
  EXPECT_EQ(prompt_secret(" • kavro password: "), "secret pw");
  EXPECT_EQ(output.finish(), " • kavro username:  • kavro password: ");
  // Nothing was read ahead of the lines asked for.
  char rest[32] = {};
  // A direct read bypasses stdio buffering, so the 10 bytes of "left over\n" show that the prompts
  // took exactly two lines.
  EXPECT_EQ(::read(STDIN_FILENO, rest, sizeof rest), 10);
  EXPECT_STREQ(rest, "left over\n");
}

TEST(Prompts, EndOfInputAndDefaults) {
  {
    StdinFeed input("\n");
    StdoutCapture output;
    EXPECT_EQ(prompt_line("name: ", std::string("work")), "work");
    // The only line went to the prompt before, so this one meets the end of input.
    EXPECT_EQ(prompt_secret("password: "), std::unexpected(std::string("EOFError: ")));
    EXPECT_EQ(prompt_line("again: "), std::unexpected(std::string("EOFError: ")));
  }
  {
    StdinFeed input("no line end");
    StdoutCapture output;
    // Text cut off by the end of input still counts as an answer, because it is not empty.
    EXPECT_EQ(prompt_secret("token: "), "no line end");
  }
}

}  // namespace
}  // namespace kavro::cli::auth
