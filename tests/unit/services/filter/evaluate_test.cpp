#include <random>

#include <gtest/gtest.h>

#include "services/filter.hpp"

namespace f = kavro::services::filter;
using Json = nlohmann::ordered_json;

namespace {

f::Filter parsed(std::string_view expression) {
  auto filter = f::parse(expression);
  EXPECT_TRUE(filter.has_value()) << expression;
  return filter.value_or(f::Filter{});
}

struct Case {
  std::string expression;
  Json row;
  bool expected;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    f::Filter filter = parsed(c.expression);
    EXPECT_EQ(f::matches(c.row, filter), c.expected) << c.expression << " on " << c.row.dump();
    // The prepared form must agree with the one-shot form.
    EXPECT_EQ(f::matches(c.row, f::prepare(filter)), c.expected) << c.expression << " (prepared)";
  }
}

Json shares(std::vector<Json> items) {
  Json row = Json::object();
  row["shared"] = Json(std::move(items));
  return row;
}

}  // namespace

TEST(FilterMatches, Terms) {
  Json report{{"id", "r1"}, {"name", "My Web Report"}, {"type", "bar"}, {"summary", "web"}};
  check({
      {"web", report, true},
      {"WEB", report, true},
      {"^web", report, false},
      {"^my", report, true},
      {"report$", report, true},
      {"^r1$", report, true},
      {"bar", report, true},
      {"", report, true},
      {"", Json::object(), true},
      {"summary", report, false},  // a term never looks beyond id, name and type
      {"123", Json{{"id", 123}, {"name", "x"}}, false},
      {"^$", Json{{"id", 123}}, true},  // a numeric id is the empty text
      {"web", Json{{"name", "first\nMy web"}}, false},  // "." stops at a line feed; the match must start the text
      {"b.r", report, true},
      {"(", Json{{"name", "a(.*b"}}, false},  // bad term: padded text ".*(.*" taken literally
      {"(", Json{{"name", "x.*(.*y"}}, true},
  });
}

TEST(FilterMatches, EqualityAndPatternsOnMembers) {
  Json row{{"name", "abc"}, {"fav", true}, {"groups", Json::array({"x", "y"})}, {"run_count", 12},
           {"updated", nullptr}, {"social", Json{{"views", 3}}}};
  check({
      {"name=ABC", row, true},
      {"name=abcd", row, false},
      {"name= abc", row, false},
      {"fav=true", row, true},
      {"fav=TRUE", row, true},
      {"groups=x y", row, true},
      {"groups=x", row, false},
      {"groups~y", row, true},
      {"runs=12", row, true},
      {"runs~^1", row, true},
      {"updated=", row, true},
      {"summary=", row, true},
      {"summary~.", row, false},
      {"social={\"views\":3}", row, true},
      {"name~[", Json{{"name", "a[b"}}, true},  // bad pattern: literal comparison
      {"name~[", Json{{"name", "ab"}}, false},
      {"name~B", row, true},
  });
}

TEST(FilterMatches, SharedMarks) {
  Json public_only = shares({"public"});
  Json public_and_group = shares({"public", Json{{"type", "user_group"}}});
  Json connected = shares({Json{{"type", "CONNECTED"}}});
  Json org = shares({"org-group", Json{{"type", "org"}}});
  Json none = shares({});
  check({
      {"shared=P", public_only, true},
      {"shared=P", public_and_group, false},
      {"shared~P", public_and_group, true},
      {"shared=", none, true},
      {"shared=", Json::object(), true},
      {"shared=", public_only, false},
      {"shared=p @", public_and_group, true},
      {"shared=P - @ -", public_and_group, true},
      {"shared=@p", public_and_group, true},
      {"shared=public", shares({"public", "code"}), true},  // read letter by letter: P and C
      {"shared=C", connected, true},
      {"shared=+", org, true},
      {"shared~", none, true},
      {"shared~p@", public_and_group, true},
      {"shared~p@", public_only, false},
      {"shared~^P - @", public_and_group, true},  // not a letter set: a pattern on the mark text
      {"shared~+", shares({"+friends"}), true},
  });
}

TEST(FilterMatches, PublicMarks) {
  Json yes{{"public", true}};
  Json no{{"public", false}};
  Json text{{"public", "true"}};
  check({
      {"public=p", yes, true},
      {"p=P", yes, true},
      {"public=p", no, false},
      {"public~p", yes, true},
      {"public~p", no, false},
      {"public=-", no, true},
      {"public=", no, true},
      {"public=", yes, false},
      {"public=p", text, false},  // only the boolean true is public
      {"public=true", yes, false},
      {"public~^-$", no, true},
  });
}

TEST(FilterMatches, TriggerMarks) {
  Json mail_schedule{{"triggers", Json::array({"mail", "schedule"})}};
  Json api{{"triggers", Json::array({"api", 7, "commit"})}};
  Json none{{"triggers", Json::array()}};
  check({
      {"triggers=MS", mail_schedule, true},
      {"triggers=mail schedule", mail_schedule, true},
      {"triggers=sm", mail_schedule, true},
      {"triggers=M", mail_schedule, false},
      {"triggers~A", api, true},
      {"triggers~A", mail_schedule, false},
      {"triggers~ac", api, true},
      {"triggers=M S - -", none, true},
      {"triggers=M S - -", mail_schedule, false},
      {"triggers=", Json::object(), true},
      {"triggers~", mail_schedule, true},
      {"triggers~^M S", mail_schedule, true},
  });
  EXPECT_EQ(f::trigger_marks(" ms "), "M S - -");
  EXPECT_EQ(f::trigger_marks("Commit\tAPI"), "- - A C");
  EXPECT_EQ(f::trigger_marks("M S - -"), "- - - -");
  EXPECT_EQ(f::trigger_marks(""), "- - - -");
}

TEST(FilterMatches, RelationMarks) {
  Json follower{{"relationship", Json{{"follower", true}}}};
  Json following{{"relationship", Json{{"following", true}}}};
  Json both{{"relationship", Json{{"connected", true}, {"follower", true}, {"following", true}}}};
  Json flat{{"connected", true}, {"ignoring", true}};
  Json odd{{"relationship", "friends"}, {"connected", true}};
  check({
      {"conn=F", follower, true},
      {"conn=F", following, false},
      {"conn~F", following, true},
      {"conn=CFF", both, true},
      {"relation=ffc", both, true},
      {"conn=C", both, false},
      {"conn~C", both, true},
      {"conn=CI", flat, true},
      {"conn~I", flat, true},
      {"conn=", odd, true},  // a relationship that is no object has no marks
      {"conn~", odd, true},
      {"conn~^- F", follower, true},
  });
}

TEST(FilterValueText, JsonKinds) {
  EXPECT_EQ(f::value_text(Json()), "");
  EXPECT_EQ(f::value_text(Json(true)), "true");
  EXPECT_EQ(f::value_text(Json(-12)), "-12");
  EXPECT_EQ(f::value_text(Json(18446744073709551615ull)), "18446744073709551615");
  EXPECT_EQ(f::value_text(Json(2.5)), "2.5");
  EXPECT_EQ(f::value_text(Json("a b")), "a b");
  EXPECT_EQ(f::value_text(Json::array({"x", 1, Json::array({"y", nullptr}), false})), "x 1 y  false");
  EXPECT_EQ(f::value_text(Json{{"b", 1}, {"a", "x"}}), "{\"b\":1,\"a\":\"x\"}");
}

TEST(FilterRegexMatches, AnchoredAndFallback) {
  EXPECT_TRUE(f::regex_matches("b", "abc", false));
  EXPECT_FALSE(f::regex_matches("b", "abc", true));
  EXPECT_TRUE(f::regex_matches("A", "abc", true));
  EXPECT_TRUE(f::regex_matches("x(", "AX(Y", false));  // does not compile: substring ignoring case
  EXPECT_FALSE(f::regex_matches("x(", "AXY", false));
  EXPECT_FALSE(f::regex_matches("a", "a\xE2\x82", false));  // text that is not UTF-8: no match, no crash
}

TEST(FilterRowHelpers, SharesTagsAndArrays) {
  std::vector<std::string> targets{"team", "@bob"};
  EXPECT_EQ(f::share_names(true, targets), (std::vector<std::string>{"public", "team", "@bob"}));
  EXPECT_EQ(f::share_names(false, targets), targets);
  EXPECT_EQ(f::json_string_array(targets).dump(), "[\"team\",\"@bob\"]");
  EXPECT_EQ(f::json_string_array({}).dump(), "[]");
  using V = std::vector<std::string>;
  EXPECT_EQ(f::social_marks(V{"like", "x", "fav"}), "*+");
  EXPECT_EQ(f::social_marks(V{"fav"}), "*");
  EXPECT_EQ(f::social_marks(V{"Like"}), "");
  EXPECT_EQ(f::social_marks(V{}), "");
}

TEST(FilterPrepare, PatternsAreCompiledOnceAndShared) {
  f::PreparedFilter prepared = f::prepare(parsed("name~^a"));
  ASSERT_TRUE(prepared.compiled);
  f::PreparedFilter copy = prepared;
  EXPECT_EQ(copy.compiled.get(), prepared.compiled.get());
  EXPECT_TRUE(f::matches(Json{{"name", "abc"}}, copy));

  f::PreparedFilter bad = f::prepare(parsed("("));
  EXPECT_FALSE(bad.compiled);
  EXPECT_EQ(bad.pattern_error, "end pattern with unmatched parenthesis");
  EXPECT_EQ(bad.pattern, ".*(.*");

  // Letter sets and empty values need no pattern at all.
  EXPECT_FALSE(f::prepare(parsed("shared~P@")).compiled);
  EXPECT_FALSE(f::prepare(parsed("triggers~")).compiled);
}

// Plain-text patterns on ASCII text skip the engine; the answer must be the engine's.
TEST(FilterMatches, PlainTextShortcutAgreesWithTheEngine) {
  const std::vector<std::string> alphabet{"a", "B", "k", "S", " ", "-", "\n", "\r", "\t", "x", "\xC3\xA9",
                                          "\xE2\x84\xAA" /* Kelvin sign */, "\xC5\xBF" /* long s */};
  const std::vector<std::string> values{"", "a", "ab", "K", "s", "b a", "x-", "-", "SS", "kx", "ba"};
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    int length = static_cast<int>(random() % 8);
    for (int j = 0; j < length; ++j) text += alphabet[random() % alphabet.size()];
    const std::string& value = values[random() % values.size()];

    Json row{{"id", text}, {"name", text}, {"type", text}};
    bool term = f::matches(row, f::prepare(f::Filter{value, std::nullopt, f::FilterOp::Term}));
    EXPECT_EQ(term, f::regex_matches(".*" + value + ".*", text, true)) << "term " << value << " on " << text;
    bool pattern = f::matches(row, f::prepare(f::Filter{value, "name", f::FilterOp::Regex}));
    EXPECT_EQ(pattern, f::regex_matches(value, text, false)) << "pattern " << value << " on " << text;
  }
}
