/*
 * Pins the scores, positions and order that the fuzzy matcher produces. The first tests drive
 * Matcher directly with one query and one text, then come the character classes and case folding
 * beneath it. The last ones run a query over a list of rows: MatchIter keeps the input order,
 * while ranked_matches sorts the hits. Scores are compared exactly, so any change of a bonus or
 * penalty shows up here.
 */
#include "common/fuzzy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavro::common::fuzzy {
namespace {

struct ScoreCase {
  const char* query;
  const char* text;
  std::int32_t score;
  std::vector<std::size_t> positions;
};

TEST(FuzzyMatch, ExactScoresAndPositions) {
  // The start of a word counts for more than closeness: "ab" in "aab" is adjacent at 1 and 2 yet
  // scores 36, while "axxxb" scores 43 with three characters between. Case makes no difference,
  // since "AB" gets the same 56 as "ab".
  const std::vector<ScoreCase> cases = {
      {"ab", "ab", 56, {0, 1}},       {"ab", "AB", 56, {0, 1}},        {"ab", "aab", 36, {1, 2}},
      {"ab", "a-b", 53, {0, 2}},      {"ab", "axxxb", 43, {0, 4}},     {"fb", "foo_bar", 51, {0, 4}},
      {"fb", "foobar", 44, {0, 3}},   {"fbr", "FooBar", 64, {0, 3, 5}}, {"cfg", "config", 57, {0, 3, 5}},
      {"cfg", "my-cfg", 80, {3, 4, 5}}, {"12", "a12", 53, {1, 2}},     {"e", "hello", 16, {1}},
  };
  for (const auto& c : cases) {
    Matcher m(c.query);
    std::vector<std::size_t> positions;
    auto score = m.match(c.text, &positions);
    // ASSERT rather than EXPECT, because the next line dereferences the score.
    ASSERT_TRUE(score.has_value()) << c.query << " / " << c.text;
    EXPECT_EQ(*score, c.score) << c.query << " / " << c.text;
    EXPECT_EQ(positions, c.positions) << c.query << " / " << c.text;
  }
}

TEST(FuzzyMatch, NonMatches) {
  // The pairs fail for different reasons: text too short, wrong order, empty text, and one z that
  // cannot serve both characters of "zz".
  for (auto [query, text] : std::vector<std::pair<const char*, const char*>>{
           {"abc", "ab"}, {"ba", "ab"}, {"x", ""}, {"zz", "z"}}) {
    Matcher m(query);
    EXPECT_FALSE(m.match(text).has_value()) << query << " / " << text;
  }
}

TEST(FuzzyMatch, PositionsCountCharactersNotBytes) {
  Matcher m("b");
  std::vector<std::size_t> positions;
  // The literal is split before the b because b is a hex digit and would be read as part of the
  // escape. The b is at byte 4 but is character 2.
  ASSERT_TRUE(m.match("\xC3\xA9\xC3\xA9" "b", &positions));  // "éé" then b
  EXPECT_EQ(positions, (std::vector<std::size_t>{2}));
}

TEST(FuzzyMatch, CaseInsensitiveBeyondAscii) {
  std::vector<std::size_t> positions;
  // É against é, both ways.
  EXPECT_TRUE(Matcher("\xC3\xA9").match("\xC3\x89t\xC3\xA9", &positions));
  // The first match wins although the é at position 2 has the same case as the query.
  EXPECT_EQ(positions, (std::vector<std::size_t>{0}));
  EXPECT_TRUE(Matcher("\xC3\x89").match("caf\xC3\xA9").has_value());
  // The Kelvin sign lower-cases to k.
  EXPECT_TRUE(Matcher("k").match("\xE2\x84\xAA").has_value());
  // İ lower-cases to i + combining dot: not equal to a plain i.
  EXPECT_FALSE(Matcher("i").match("\xC4\xB0").has_value());
  EXPECT_TRUE(Matcher("\xC4\xB0").match("\xC4\xB0").has_value());
}

TEST(FuzzyMatch, CharClasses) {
  struct Case {
    char32_t c;
    CharClass cls;
  };
  // Classes go beyond ASCII: superscript two and the Arabic-Indic three are numbers, the
  // ideographic space is whitespace, and a Chinese character, having no case, falls under NonWord.
  for (auto [c, cls] : std::vector<Case>{
           {U' ', CharClass::Whitespace},   {U'\t', CharClass::Whitespace}, {U'\r', CharClass::Whitespace},
           {0x3000, CharClass::Whitespace}, {0x85, CharClass::Whitespace},  {U'7', CharClass::Number},
           {U'q', CharClass::Lower},        {U'Q', CharClass::Upper},       {U'@', CharClass::Delimiter},
           {U'_', CharClass::Delimiter},    {U'/', CharClass::Delimiter},   {U'!', CharClass::NonWord},
           {U'~', CharClass::NonWord},      {0xB2, CharClass::Number},      {0x0663, CharClass::Number},
           {0xE9, CharClass::Lower},        {0xC9, CharClass::Upper},       {0x4E2D, CharClass::NonWord},
           {0xAA, CharClass::Lower},        {0xB5, CharClass::Lower},       {0xA9, CharClass::NonWord},
       }) {
    EXPECT_EQ(char_class(c), cls) << static_cast<unsigned>(c);
  }
}

TEST(FuzzyMatch, CharsEqIgnoreCase) {
  EXPECT_TRUE(chars_eq_ignore_case(U'a', U'A'));
  EXPECT_FALSE(chars_eq_ignore_case(U'a', U'b'));
  EXPECT_TRUE(chars_eq_ignore_case(0x03A3, 0x03C3));  // Σ σ
  // These two differ by 0x20, just as a and A do, so folding by that bit alone would wrongly make
  // them equal.
  EXPECT_FALSE(chars_eq_ignore_case(U'[', U'{'));
}

struct Row {
  std::string name;
};

TEST(FuzzyIter, EmptyQueryYieldsEveryItemInOrder) {
  std::vector<Row> rows = {{"beta"}, {"alpha"}, {""}};
  // The function returns a view into the row, so the rows must stay alive and unchanged while the
  // iterator is in use.
  MatchIter iter(std::span<const Row>(rows), "", [](const Row& r) { return std::string_view(r.name); });
  std::vector<std::size_t> seen;
  while (auto hit = next_match(iter)) {
    EXPECT_EQ(hit->score, 0);
    EXPECT_TRUE(hit->positions.empty());
    // The hit points at the caller's own element, not at a copy.
    EXPECT_EQ(hit->item, &rows[hit->index]);
    seen.push_back(hit->index);
  }
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(FuzzyIter, SkipsNonMatchesAndKeepsInputOrder) {
  std::vector<Row> rows = {{"production"}, {"staging"}, {"prod-eu"}, {"dev"}};
  // Both p and d must occur in this order. "staging" and "dev" have no p and are skipped without
  // ending the iteration.
  MatchIter iter(std::span<const Row>(rows), "pd", [](const Row& r) { return std::string_view(r.name); });
  std::vector<std::string> names;
  while (auto hit = iter.next_match()) names.push_back(hit->item->name);
  EXPECT_EQ(names, (std::vector<std::string>{"production", "prod-eu"}));
}

TEST(FuzzyIter, RankedByScoreThenLengthThenInputOrder) {
  // "ab" scores 56 for both "ab" texts; "a-b" 53; "aab" 36; "xab..." is longer.
  std::vector<Row> rows = {{"aab"}, {"ab-long"}, {"a-b"}, {"ab"}, {"AB"}, {"zzz"}};
  auto hits = ranked_matches(std::span<const Row>(rows), "ab", [](const Row& r) { return std::string_view(r.name); });
  std::vector<std::string> names;
  for (const auto& h : hits) names.push_back(h.item->name);
  // "ab-long" ties with the two short texts on score and falls behind them by length; "ab" stays
  // before "AB" because it comes first in the input.
  EXPECT_EQ(names, (std::vector<std::string>{"ab", "AB", "ab-long", "a-b", "aab"}));

  auto all = ranked_matches(std::span<const Row>(rows), "", [](const Row& r) { return std::string_view(r.name); });
  ASSERT_EQ(all.size(), rows.size());
  // An empty query returns the rows untouched; ordering by length would have put "ab" before
  // "aab".
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].index, i);
}

}  // namespace
}  // namespace kavro::common::fuzzy
