#include "platform/highlight/lookbehind.hpp"

#include <gtest/gtest.h>

#include "platform/highlight/grammar.hpp"

namespace kavro::platform::highlight {
namespace {

// The rewritten look-behinds compile where the written ones did not, and match the same
// places; what the rewrite must not touch stays byte for byte.
TEST(LookbehindSpread, GroupsOfAlternativesBesideOtherItemsBecomeTopLevelAlternatives) {
  struct Case {
    const char* pattern;
    const char* spread;
  };
  const Case cases[] = {
      // C++'s line comment end: refused as written, and the comment rule with it.
      {R"((?<!\\)(?:(?=\n)|(?<=(?:^|[^\\])\n)(?=$)))", R"((?<!\\)(?:(?=\n)|(?<=^\n|[^\\]\n)(?=$)))"},
      {R"((?<=(?:a|bc)d))", R"((?<=ad|bcd))"},
      {R"((?<!x(?:a|b)y|z))", R"((?<!xay|xby|z))"},
      {R"((?<=(?:a|(?:b|c))d))", R"((?<=ad|bd|cd))"},
      {R"((?<=(?:a|b)))", R"((?<=a|b))"},
      // Left alone: nothing to spread, a capture (its number would move), a quantified
      // group, a class holding "(", escapes, and groups outside look-behinds.
      {R"((?<=abc))", R"((?<=abc))"},
      {R"((?<=(a|b)c))", R"((?<=(a|b)c))"},
      {R"((?<=(?:a|b)+c))", R"((?<=(?:a|b)+c))"},
      {R"((?<=[(|](?:a|b)))", R"((?<=[(|]a|[(|]b))"},
      {R"(\(?<=(?:a|b)c)", R"(\(?<=(?:a|b)c)"},
      {R"((?:a|b)c(?<name>x))", R"((?:a|b)c(?<name>x))"},
      {R"((?<=(?:a|b)c)", R"((?<=(?:a|b)c)"},  // unclosed: copied as it is
  };
  for (const Case& c : cases) {
    const std::string spread = spread_lookbehind_alternatives(c.pattern);
    EXPECT_EQ(spread, c.spread) << c.pattern;
    // Left alone where the library refuses it anyway: a quantified group, an unclosed one.
    if (std::string_view(c.pattern) != "(?<=(?:a|b)c" && std::string_view(c.pattern) != "(?<=(?:a|b)+c)") {
      EXPECT_TRUE(compile_grammar_pattern(spread).has_value()) << spread;
    }
  }
  EXPECT_FALSE(compile_grammar_pattern(R"((?<=(?:^|[^\\])\n))").has_value())
      << "the library takes this form now: the rewrite may no longer be needed";
}

}  // namespace
}  // namespace kavro::platform::highlight
