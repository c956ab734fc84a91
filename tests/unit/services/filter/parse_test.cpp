/*
 * Checks how a filter expression such as name=report is split into a column, a value and an
 * operator, and which rows a list of such filters keeps. Single expressions go to parse, whose
 * three parts or exact error text are compared; lists go through next_parsed and parse_all, which
 * stop at the first error; retain_matching then runs whole lists over four fixed rows. The tests
 * share one expected column list, so a change to the columns must be made there too.
 */
#include <gtest/gtest.h>

#include "services/filter.hpp"
#include "services/filter/columns.hpp"

namespace f = kavro::services::filter;
using Json = nlohmann::ordered_json;

namespace {

// Compared word for word with the error text, so the names must stay in alphabetical order with
// the same separators; a new column goes in at its sorted place.
const std::string kValidColumns =
    "bio, conn, fav, groups, id, job_steps, last_run_status, name, public, relation, run_count, schedule, "
    "shared, social, summary, triggers, type, updated, uri, username";

// The caller passes the name as parse reports it, already trimmed, unquoted and in lower case, not
// as it was typed.
std::string unknown(std::string_view column) {
  return "Unknown column: " + std::string(column) + ". Valid columns: " + kValidColumns;
}

}  // namespace

// The first operator outside quotes splits the expression, and later ones belong to the value:
// "name=y=z" gives y=z, and "name~a=b" is a Regex on a=b. Only the column side is trimmed,
// lower-cased and looked up as an alias, so "Name = report" keeps the blank in " report". With no
// operator outside quotes the whole text becomes a Term, its quotes included.
TEST(FilterParse, ExpressionsTable) {
  struct Case {
    std::string expression;
    // Empty for a Term, which is not tied to one column.
    std::optional<std::string> column;
    std::string value;
    f::FilterOp op;
  };
  const Case cases[] = {
      {"name=report", "name", "report", f::FilterOp::Exact},
      {"Name = report", "name", " report", f::FilterOp::Exact},
      {"status~fail", "last_run_status", "fail", f::FilterOp::Regex},
      {"STEPS=3", "job_steps", "3", f::FilterOp::Exact},
      {"\"plot id\"=abc", "id", "abc", f::FilterOp::Exact},
      {"  \" grid id \"  ~x", "id", "x", f::FilterOp::Regex},
      {"\"a=b\"", std::nullopt, "\"a=b\"", f::FilterOp::Term},
      {"name=y=z", "name", "y=z", f::FilterOp::Exact},
      {"name~a=b", "name", "a=b", f::FilterOp::Regex},
      {"name=\"q\"", "name", "\"q\"", f::FilterOp::Exact},
      {"report", std::nullopt, "report", f::FilterOp::Term},
      {"", std::nullopt, "", f::FilterOp::Term},
      {"conn.=F", "conn", "F", f::FilterOp::Exact},
      {"Relations~C", "relation", "C", f::FilterOp::Regex},
      {"p=", "public", "", f::FilterOp::Exact},
      {"url=x", "uri", "x", f::FilterOp::Exact},
      {"trigger=MS", "triggers", "MS", f::FilterOp::Exact},
      {"\xE3\x80\x80name\xC2\xA0=v", "name", "v", f::FilterOp::Exact},  // Unicode blanks are trimmed
  };
  for (const auto& c : cases) {
    auto parsed = f::parse(c.expression);
    // Stops the test on failure, since the lines below dereference the result. The streamed
    // error() is evaluated only when the assertion fails.
    ASSERT_TRUE(parsed.has_value()) << c.expression << ": " << parsed.error();
    EXPECT_EQ(parsed->column, c.column) << c.expression;
    EXPECT_EQ(parsed->value, c.value) << c.expression;
    EXPECT_EQ(parsed->op, c.op) << c.expression;
  }
}

// A missing name before the operator is still a column filter, so "=abc" is refused rather than
// taken as a Term. Blanks inside a name are not collapsed: "Plot  id" with two blanks does not
// match the alias "plot id".
TEST(FilterParse, UnknownColumnsTable) {
  struct Case {
    std::string expression;
    std::string column;
  };
  const Case cases[] = {
      {"x=y=z", "x"}, {"=abc", ""}, {"owner=bob", "owner"}, {"Plot  id=1", "plot  id"}, {"\"\"~a", ""},
  };
  for (const auto& c : cases) {
    auto parsed = f::parse(c.expression);
    ASSERT_FALSE(parsed.has_value()) << c.expression;
    EXPECT_EQ(parsed.error(), unknown(c.column)) << c.expression;
  }
}

// A view's records hold some columns only: a filter on another is refused as unknown (it
// could only hide every row), and the message lists the record's own columns.
TEST(FilterParse, ColumnsOfOneKindOfRecord) {
  const Json job = {{"id", "a"}, {"name", "A"}, {"last_run_status", "ok"}, {"triggers", Json::array()}, {"_x", 1}};
  const Json user = {{"username", "ada"}, {"connected", true}, {"bio", ""}};
  // The list is sorted and holds known columns only, so "_x" drops out. One key can also supply
  // two columns: the user's "connected" yields both conn and relation.
  const std::vector<std::string> job_columns = f::record_columns(job);
  EXPECT_EQ(job_columns, (std::vector<std::string>{"id", "last_run_status", "name", "triggers"}));
  EXPECT_EQ(f::record_columns(user), (std::vector<std::string>{"bio", "conn", "relation", "username"}));
  EXPECT_TRUE(f::record_columns(Json::array()).empty());

  const std::string only_jobs = ". Valid columns: id, last_run_status, name, triggers";
  struct Case {
    std::string expression;
    std::optional<std::string> error;  // none: it parses as it does without columns
  };
  // Aliases are resolved before the check against the record's columns, so "Job ID" passes as id.
  // The error still quotes the typed name in lower case: "Biography" is reported as biography, not
  // as bio.
  const Case cases[] = {
      {"status=running", std::nullopt},
      {"Job ID~^a", std::nullopt},
      {"a bare term", std::nullopt},
      {"bogus=1", "Unknown column: bogus" + only_jobs},
      {"bio=x", "Unknown column: bio" + only_jobs},  // a known column these rows lack
      {"\"Biography\" = x=y", "Unknown column: biography" + only_jobs},
      {"=oops", "Unknown column: " + only_jobs},
  };
  for (const Case& c : cases) {
    auto restricted = f::parse(c.expression, job_columns);
    if (c.error) {
      ASSERT_FALSE(restricted) << c.expression;
      EXPECT_EQ(restricted.error(), *c.error) << c.expression;
    } else {
      ASSERT_TRUE(restricted) << c.expression << ": " << restricted.error();
      // The column list may only refuse expressions; for an accepted one, column and value must
      // equal those of the unrestricted parse.
      auto plain = f::parse(c.expression);
      EXPECT_EQ(restricted->column, plain->column) << c.expression;
      EXPECT_EQ(restricted->value, plain->value) << c.expression;
    }
  }
  // Without columns every column of the table is accepted, as the command line does.
  EXPECT_TRUE(f::parse("bio=x", {}).has_value());
  EXPECT_EQ(f::parse("bogus=1", {}).error(), unknown("bogus"));
}

TEST(FilterParse, AliasTableHas31NamesInOrder) {
  auto aliases = f::column_aliases();
  ASSERT_EQ(aliases.size(), 31u);
  EXPECT_EQ(aliases.front().alias, "plot id");
  EXPECT_EQ(aliases.back().alias, "biography");
  for (const auto& alias : aliases) {
    // Sends each alias through the real parser, so an alias shadowed by an earlier entry for
    // another column would fail here.
    auto parsed = f::parse(std::string(alias.alias) + "=v");
    ASSERT_TRUE(parsed.has_value()) << alias.alias;
    EXPECT_EQ(*parsed->column, alias.column);
  }
}

TEST(FilterParse, NextParsedStopsAtTheFirstError) {
  std::vector<std::string> expressions{"name=a", "owner=b", "type=c", "nope=d"};
  f::ParseState state{expressions, 0, std::nullopt};
  auto first = f::next_parsed(state);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->value, "a");
  EXPECT_FALSE(f::next_parsed(state).has_value());
  EXPECT_EQ(state.error, unknown("owner"));
  // The third call must not move on to "type=c", which would parse: once an error is stored, the
  // state stays stopped and keeps that first error.
  EXPECT_FALSE(f::next_parsed(state).has_value());
  EXPECT_EQ(state.error, unknown("owner"));

  auto all = f::parse_all(expressions);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error(), unknown("owner"));

  std::vector<std::string> good{"name=a", "x"};
  auto parsed = f::parse_all(good);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[1].op, f::FilterOp::Term);
}

// rows() builds a new vector for each call, so a case starts from the full four rows whatever the
// one before did with its own.
class RetainMatching : public ::testing::Test {
 protected:
  std::vector<Json> rows() const {
    return {
        Json{{"id", "a1"}, {"name", "Line chart"}, {"type", "line"}, {"shared", Json::array({"public"})}},
        Json{{"id", "b2"}, {"name", "Bar chart"}, {"type", "bar"}, {"shared", Json::array({"public"})}},
        Json{{"id", "c3"}, {"name", "Other line"}, {"type", "line"}, {"shared", Json::array()}},
        Json{{"id", "d4"}, {"name", "Log report"}, {"type", "line"}, {"shared", Json::array({"public", "@team"})}},
    };
  }
  static std::vector<std::string> ids(const std::vector<Json>& kept) {
    std::vector<std::string> out;
    for (const auto& row : kept) out.push_back(row["id"]);
    return out;
  }
};

// Filters are joined by "and": type=line leaves a1, c3 and d4, then shared~P drops c3, whose share
// list is empty. Kept rows stay in their input order.
TEST_F(RetainMatching, KeepsRowsPassingEveryFilterInOrder) {
  using V = std::vector<std::string>;
  struct Case {
    std::vector<std::string> expressions;
    V kept;
  };
  // Matching ignores case, so "^log" finds "Log report". A bare term may match in one of several
  // fields, and an empty one keeps each row. For d4, shared with a team as well, shared~P matches
  // but shared=P does not.
  const Case cases[] = {
      {{}, V{"a1", "b2", "c3", "d4"}},
      {{"type=line", "shared~P"}, V{"a1", "d4"}},
      {{"type=line", "shared~public"}, V{}},  // shares compare by their marks ("P - - -")
      {{"type=LINE"}, V{"a1", "c3", "d4"}},
      {{"chart"}, V{"a1", "b2"}},
      {{"^log"}, V{"d4"}},
      {{"line$"}, V{"a1", "c3", "d4"}},  // type "line" ends with it
      {{""}, V{"a1", "b2", "c3", "d4"}},
      {{"shared=P"}, V{"a1", "b2"}},
      {{"shared~@"}, V{"d4"}},
      {{"name~[ch]art", "id~^b"}, V{"b2"}},
      {{"name~["}, V{}},  // a bad "~" pattern is looked for literally
  };
  for (const auto& c : cases) {
    auto kept = f::retain_matching(rows(), c.expressions);
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_EQ(ids(*kept), c.kept) << ::testing::PrintToString(c.expressions);
  }
}

// A bare term must be a valid pattern, and a bad one fails the whole call, unlike a bad pattern
// after "~".
TEST_F(RetainMatching, ErrorsComeBeforeAnyRowAndTheFirstOneWins) {
  struct Case {
    std::vector<std::string> expressions;
    std::string error;
  };
  const Case cases[] = {
      {{"("}, "Oniguruma error: end pattern with unmatched parenthesis"},
      {{"name=x", "[a"}, "Oniguruma error: premature end of char-class"},
      {{"(", "owner=x"}, unknown("owner")},  // every expression is parsed before patterns are checked
      {{"owner=x", "nope=y"}, unknown("owner")},
  };
  for (const auto& c : cases) {
    auto kept = f::retain_matching(rows(), c.expressions);
    ASSERT_FALSE(kept.has_value()) << ::testing::PrintToString(c.expressions);
    EXPECT_EQ(kept.error(), c.error);
  }
  // Also with no rows at all: the pattern is still checked.
  auto none = f::retain_matching({}, std::vector<std::string>{"("});
  ASSERT_FALSE(none.has_value());
}
