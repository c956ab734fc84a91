/*
 * Checks how share entries and tags become display texts, how share types become scope flags, and
 * how the JSON readers treat missing and null fields. Where cases form a table, one loop runs them
 * and streams the input into the failure message, so a failing row can be told from its
 * neighbours. JSON cases go through the parsing helper first and a typed reader second. The tests
 * share no state and can run in any order.
 */
#include "domain/records/sharing.hpp"

#include <gtest/gtest.h>

namespace kavro::domain::records {
namespace {

// ASSERT cannot be used in a function that returns a value, so a parse failure is recorded by
// EXPECT and the test carries on with a default value.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

// Both share texts side by side: a list's plain label, and the mark with and without a
// mark of its own for connections. Kinds are matched trimmed and case-folded, exactly.
TEST(SharingRecords, ShareTexts) {
  struct Case {
    GqlShare share;
    std::optional<std::string> label, mark, mark_with_code;
  };
  // The label is the first of id, name and type that is not blank after trimming: {"", " Mine ",
  // "user-group"} gives Mine.
  const Case cases[] = {
      {{"  g1 ", "Group", " ORG "}, "g1", "+", "+"},
      {{"g1", "", "org_group"}, "g1", "+", "+"},
      {{"", "", "org-group"}, "org-group", "org-group", "org-group"},  // only the exact kind counts
      {{"u", "", "User_Group"}, "u", "@", "@"},
      {{"", " Mine ", "user-group"}, "Mine", "Mine", "Mine"},
      {{"c", "", "connected"}, "c", "c", "code"},
      {{"", "", " Code "}, "Code", "code", "code"},  // the label keeps the type as sent
      {{"", " n ", ""}, "n", "n", "n"},
      {{" ", "\t", " "}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string where = c.share.id + "|" + c.share.name + "|" + c.share.type;
    EXPECT_EQ(share_label(c.share), c.label) << where;
    EXPECT_EQ(share_mark(c.share, ConnectionShares::named), c.mark) << where;
    EXPECT_EQ(share_mark(c.share, ConnectionShares::marked), c.mark_with_code) << where;
  }
}

TEST(SharingRecords, ListsAreSortedUniqueAndSkipBlanks) {
  // Duplicates are judged on the trimmed label, so " fav " and "fav" become one entry, and the
  // name "x" is not used because that tag has an id. Sorting is by byte value, which puts "Work"
  // before "b".
  const std::vector<GqlTag> tags = {{" fav ", std::nullopt}, {"", " Work"}, {"", std::nullopt},
                                    {"", "  "},              {"fav", "x"},   {"b", std::nullopt}};
  EXPECT_EQ(tag_labels(tags), (std::vector<std::string>{"Work", "b", "fav"}));
  const std::vector<GqlShare> shares = {{"z", "", "org"}, {"", "", "org_group"}, {"", "", ""}, {"a", "", "code"}};
  EXPECT_EQ(share_labels(shares), (std::vector<std::string>{"a", "org_group", "z"}));
  // org and org_group both give "+", which is listed once. The share with id "a" is a connection,
  // so it shows as "code" here and under its own label in the next check.
  EXPECT_EQ(share_marks(shares, ConnectionShares::marked), (std::vector<std::string>{"+", "code"}));
  EXPECT_EQ(share_marks(shares, ConnectionShares::named), (std::vector<std::string>{"+", "a"}));
}

TEST(SharingRecords, ScopeFromTypesAsSent) {
  struct Case {
    std::vector<std::string> types;
    ShareScope scope;
  };
  // Types match in any case and with a hyphen or an underscore, unlike the marks above, where
  // "org-group" is no known kind.
  const Case cases[] = {
      {{}, {}},
      {{"+"}, {false, false, false, true}},
      {{"ORG-GROUP", "user-group"}, {false, false, true, true}},
      {{" org", "org ", "group"}, {}},  // white space is not trimmed here
      {{"Connected", "@"}, {false, true, true, false}},
      {{"code", "org_group", "USER_GROUP"}, {false, true, true, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(share_scope(false, c.types), c.scope) << testing::PrintToString(c.types);
    std::vector<GqlShare> shares;
    for (const std::string& type : c.types) shares.push_back({"id", "", type});
    // The overload that takes shares must agree with the one that takes plain types; the public
    // flag comes from the first argument alone and leaves the other flags as they were.
    ShareScope with_public = c.scope;
    with_public.is_public = true;
    EXPECT_EQ(share_scope(true, shares), with_public) << testing::PrintToString(c.types);
  }
  EXPECT_EQ((ShareScope{true, false, true, false}).packed(), 0x00010001u);
}

// The two author rules: a catalogue that skips rows without an owner reads a missing
// user name as empty; one whose answer must name every owner fails instead.
TEST(SharingRecords, AuthorRules) {
  struct Case {
    const char* text;
    const char* lenient;  // the user name, or the error's text
    const char* strict;
  };
  // The rules differ just for an absent name. A null name or a null author fails under both, and a
  // name that is read keeps its blanks.
  const Case cases[] = {
      {R"({"username":" ann "})", " ann ", " ann "},
      {R"({})", "", "missing field `username`"},
      {R"({"username":null})", "invalid type: null, expected a string", "invalid type: null, expected a string"},
      {R"(null)", "invalid type: null, expected struct GqlAuthor", "invalid type: null, expected struct GqlAuthor"},
  };
  // Folds a result into one text, so that a table column can hold either a user name or an error.
  auto text_of = [](const std::expected<GqlAuthor, json::Error>& got) {
    return got ? got->username : json::to_string(got.error());
  };
  for (const Case& c : cases) {
    const json::Value value = parsed(c.text);
    EXPECT_EQ(text_of(json::read<GqlAuthor>(value)), c.lenient) << c.text;
    EXPECT_EQ(text_of(read_named_author(value)), c.strict) << c.text;
  }
}

TEST(SharingRecords, ShareAndTagReaders) {
  auto share = json::read<GqlShare>(parsed(R"({"type":"org","extra":1})"));
  ASSERT_TRUE(share);
  EXPECT_EQ(share->id, "");
  EXPECT_EQ(share->type, "org");
  // A tag's name may be null, while a missing id reads as empty text.
  auto tag = json::read<std::vector<GqlTag>>(parsed(R"([{"id":"a","name":null},{"name":"b"}])"));
  ASSERT_TRUE(tag);
  EXPECT_EQ((*tag)[0].name, std::nullopt);
  EXPECT_EQ((*tag)[1].id, "");
  EXPECT_EQ((*tag)[1].name, "b");
  auto wrong = json::read<GqlShare>(parsed(R"({"id":7})"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(json::to_string(wrong.error()), "invalid type: integer `7`, expected a string");
}

}  // namespace
}  // namespace kavro::domain::records
