/*
 * Checks the regex wrapper from outside: single patterns through search and match_at, then sets of
 * patterns searched together. Tests whose pattern should compile go through must_compile, which
 * fixes Python syntax, while the error cases call compile directly to read the failure. The set
 * tests use Ruby syntax and treat separately compiled patterns as the reference a set has to agree
 * with. Matches are half-open ranges, so end is one past the last matched byte.
 */
#include "platform/regex.hpp"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace rx = kavro::platform::regex;

namespace {

// The pattern has to be one that compiles. The check is an EXPECT because gtest's ASSERT macros
// return without a value and so cannot be used in a function that returns one.
rx::Regex must_compile(std::string_view pattern, bool ignore_case = false) {
  auto compiled = rx::compile(pattern, {rx::Syntax::Python, ignore_case});
  EXPECT_TRUE(compiled.has_value()) << pattern;
  return std::move(*compiled);
}

}  // namespace

TEST(Regex, SearchFindsLeftmostMatchWithOffsets) {
  auto re = must_compile("b+");
  auto found = re.search("aabbbc");
  ASSERT_TRUE(found);
  EXPECT_EQ(found.match.begin, 2u);
  EXPECT_EQ(found.match.end, 5u);
  EXPECT_EQ(re.search("xyz").status, rx::SearchStatus::NotFound);
  // A start equal to the text's size is still a valid search: nothing is left for "b+" to take, so
  // the answer is NotFound, not Failed.
  EXPECT_EQ(re.search("ab", 2).status, rx::SearchStatus::NotFound);
}

TEST(Regex, IgnoreCaseIsUnicodeAware) {
  auto re = must_compile("straße", true);
  // Case folding can change the length: "ß" folds to "ss", so the pattern matches a text with one
  // more letter.
  EXPECT_TRUE(re.search("STRASSE"));
  EXPECT_TRUE(re.search("Straße"));
  EXPECT_FALSE(must_compile("abc").search("ABC"));
  EXPECT_TRUE(must_compile("abc", true).search("xxABCxx"));
}

TEST(Regex, PythonSyntaxFeatures) {
  // Named groups in the Python spelling, and "." stopping at a line feed.
  EXPECT_TRUE(must_compile("(?P<word>ab)c").search("abc"));
  EXPECT_FALSE(must_compile("a.c").search("a\nc"));
  EXPECT_TRUE(must_compile("^x$").search("x"));
}

TEST(Regex, MatchAtIsAnchoredAtTheGivenByte) {
  auto re = must_compile(".*web.*", true);
  auto at_start = re.match_at("My Web Report");
  ASSERT_TRUE(at_start);
  EXPECT_EQ(at_start.match.begin, 0u);
  EXPECT_EQ(at_start.match.end, 13u);
  // The text has "Web" at byte 3, but match_at tries byte 0 only, where "M" stands.
  EXPECT_FALSE(must_compile("web", true).match_at("My Web"));
  // "." does not cross a line feed, so the anchored match fails on a later line.
  EXPECT_FALSE(re.match_at("first\nweb"));
  // Unlike match_at, search may move its start past the line feed and match from byte 6.
  EXPECT_TRUE(re.search("first\nweb"));
}

TEST(Regex, CompileErrorsCarryTheEngineMessage) {
  struct Case {
    const char* pattern;
    const char* message;
  };
  // Messages are compared word for word, so a change in the engine's wording fails this test.
  const Case cases[] = {
      {"(", "end pattern with unmatched parenthesis"},
      {"[", "premature end of char-class"},
      {"*a", "target of repeat operator is not specified"},
      {"(?P<n>a)(?P<n>b)", "multiplex defined name <n>"},
  };
  for (const auto& c : cases) {
    auto compiled = rx::compile(c.pattern, {rx::Syntax::Python, true});
    ASSERT_FALSE(compiled.has_value()) << c.pattern;
    EXPECT_EQ(compiled.error().message, c.message) << c.pattern;
    EXPECT_LT(compiled.error().code, 0);
  }
}

TEST(Regex, InvalidUtf8TextIsAFailureNotACrash) {
  auto re = must_compile("a.b");
  std::string bad = "a\xE2\x82";  // truncated sequence at the end
  EXPECT_EQ(re.search(bad).status, rx::SearchStatus::Failed);
  EXPECT_EQ(re.match_at(bad).status, rx::SearchStatus::Failed);
}

TEST(Regex, EmptyPatternAndEmptyText) {
  auto re = must_compile("");
  auto found = re.search("");
  ASSERT_TRUE(found);
  EXPECT_EQ(found.match.end, 0u);
  // Both repeats can take nothing, so an anchored match on an empty text succeeds.
  EXPECT_TRUE(must_compile(".*.*").match_at(""));
}

TEST(Regex, MovedFromIsInvalid) {
  auto re = must_compile("x");
  rx::Regex other = std::move(re);
  EXPECT_TRUE(other.valid());
  EXPECT_FALSE(re.valid());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(re.search("x").status, rx::SearchStatus::Failed);
}

TEST(Regex, ArbitraryBytesNeverCrashASearch) {
  std::vector<rx::Regex> patterns;
  for (const char* p : {".", "a.b", ".*x.*", "\\w+", "[^a]", "(?i)\xC3\xA9"}) patterns.push_back(must_compile(p, true));
  // The fixed seed gives the same texts on every run, so a failure can be reproduced.
  std::mt19937 random(9);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    int length = static_cast<int>(random() % 8);
    for (int j = 0; j < length; ++j) text += static_cast<char>(random() % 256);
    for (const auto& re : patterns) {
      auto found = re.search(text);
      // Random bytes are often invalid UTF-8, so no status is required here; a reported match only
      // has to end within the text.
      if (found) {
        EXPECT_LE(found.match.end, text.size());
      }
      (void)re.match_at(text);
    }
  }
}

// A set must answer as searching its patterns one by one and keeping the leftmost match
// (the first pattern on a tie) does: checked against exactly that, from every start.
TEST(RegexSet, AgreesWithSearchingOneByOne) {
  struct Case {
    std::vector<std::string_view> patterns;
    std::string_view text;
  };
  // Traced for the first case: from 0 the patterns match at 4, 3 and 2, so index 2 wins; from 3
  // they match at 4, 3 and 5, so index 1 wins.
  const Case cases[] = {
      {{"c", "b", "a"}, "xxabcabc"},               // leftmost wins over order
      {{"ab", "a", "(a)(b)?"}, "zab ab a"},        // ties go to the first; groups
      {{"\\Gx", "y"}, "xxyx"},                     // \G is the start of the search
      {{"(?<=a)b", "\\bb"}, "ab b"},               // looking behind the start
      {{"$", "(?=q)"}, "pq"},                      // empty matches, at the end too
      {{"é+", "[^\\x00-\\x7f]"}, "aé€é"},           // multi-byte characters
      {{"nothing", "here"}, "abc"},
  };
  rx::CompileOptions options;
  options.syntax = rx::Syntax::Ruby;
  options.capture_groups = true;
  for (const Case& c : cases) {
    auto set = rx::compile_set(c.patterns, options);
    ASSERT_TRUE(set.has_value()) << c.text;
    std::vector<rx::Regex> singles;
    for (auto p : c.patterns) singles.push_back(std::move(*rx::compile(p, options)));
    // The end of the text is a start too, since an empty match such as "$" can still be found
    // there.
    for (std::size_t from = 0; from <= c.text.size(); ++from) {
      // Stays -1 when no pattern matches, which is also what the set has to return then.
      int expected = -1;
      std::vector<rx::Match> expected_groups, groups;
      for (std::size_t i = 0; i < singles.size(); ++i) {
        if (singles[i].search_groups(c.text, from, groups) != rx::SearchStatus::Found) continue;
        // The strict comparison keeps the earlier pattern on a tie. Testing expected first
        // matters, as expected_groups is empty until a pattern has matched.
        if (expected < 0 || groups[0].begin < expected_groups[0].begin) {
          expected = static_cast<int>(i);
          expected_groups = groups;
        }
      }
      std::vector<rx::Match> got;
      int index = set->search_groups(c.text, from, got);
      ASSERT_EQ(index, expected) << c.text << " from " << from;
      if (expected < 0) continue;
      // Has to be fatal, because the loop below indexes both vectors by the same group number.
      ASSERT_EQ(got.size(), expected_groups.size());
      for (std::size_t g = 0; g < got.size(); ++g) {
        EXPECT_EQ(got[g].begin, expected_groups[g].begin) << c.text << " from " << from << " group " << g;
        EXPECT_EQ(got[g].end, expected_groups[g].end) << c.text << " from " << from << " group " << g;
      }
    }
  }
}

TEST(RegexSet, PatternThatDoesNotCompileFailsTheSet) {
  rx::CompileOptions options;
  options.syntax = rx::Syntax::Ruby;
  auto set = rx::compile_set({"a", "(b"}, options);
  ASSERT_FALSE(set.has_value());
  EXPECT_FALSE(set.error().message.empty());
  // Past the end of the text there is nothing to search.
  auto ok = rx::compile_set({"a"}, options);
  std::vector<rx::Match> groups;
  EXPECT_EQ(ok->search_groups("a", 2, groups), rx::kSetFailed);
}
