/*
 * Pins down the orders and small classifications that listings rest on. The order of a whole
 * listing is tested from outside: entries go through the program's table code and their ids are
 * read back in sequence. Name and user comparisons are called directly, since their ties and odd
 * inputs are easier to see that way. The remaining tests cover repository types, the header and
 * field order of the counted kinds, and the recognition of a server's refusal of the timezone
 * field.
 */
#include "cli/listing/order.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/listing/program_table.hpp"

namespace kavro::cli::listing {
namespace {

// The text has to be a JSON array. Its elements may be of any type, which lets the tests mix in
// entries that are not records.
std::vector<Json> docs(const char* text) { return Json::parse(text).get<std::vector<Json>>(); }

// The ids of a listing of these entries, in the listing's order ("?" for none).
std::string ids_after_sort(const std::vector<Json>& entries) {
  // The table fills in its ids on request, so print_ids has to be set. One-letter ids make the
  // joined string readable as the order itself.
  testing::ProgramOptions options;
  options.print_ids = true;
  const auto table = testing::program_table(services::resource_catalog::Kind::Space, Json(entries), {}, options);
  std::string out;
  for (const auto& id : table.rows.ids) out += id.empty() ? "?" : id;
  return out;
}

// A favourite beats a like, so "c" leads. In the second listing "r" is an hour newer than "n",
// which is half a second newer than "o". Both date formats are therefore read, and fractions
// count. "x" and "y" have no readable time and follow in their given order.
TEST(ListingOrder, FavouritesThenLikesThenNewest) {
  EXPECT_EQ(ids_after_sort(docs(R"([{"id":"a","tags":[]},{"id":"b","tags":[{"id":"like"}]},
                                    {"id":"c","tags":[{"id":"fav"},{"id":"like"}]}])")),
            "cba");
  // Same class: readable times first, newest first; unreadable ones keep their order.
  EXPECT_EQ(ids_after_sort(docs(R"([
      {"id":"x","updated":"nope"},
      {"id":"o","updated":"2024-01-01T00:00:00Z"},
      {"id":"y","updated":17},
      {"id":"n","updated":"2024-01-01T00:00:00.5Z"},
      {"id":"r","updated":"Mon, 01 Jan 2024 01:00:00 GMT"}])")),
            "rnoxy");
  // Tags that are not an array count as no tags. "s" and the text entry then tie, without a time,
  // and keep their order behind the favourite.
  EXPECT_EQ(ids_after_sort(docs(R"([{"id":"s","tags":5},"text",{"id":"f","tags":[{"id":"fav"}]}])")), "fs?");
}

TEST(ListingOrder, Names) {
  const Json beta = {{"name", "beta"}}, alpha_cap = {{"name", "Alpha"}}, alpha = {{"name", "alpha"}},
             beta_cap = {{"name", "Beta"}}, none = Json::object(), prefix = {{"name", "alph"}};
  // The plain comparison goes by bytes, where "B" is less than "a", while the other one ignores
  // case. A missing name sorts as the empty string, and so comes first.
  EXPECT_TRUE(cmp_name_ci(alpha_cap, beta));
  EXPECT_TRUE(cmp_name(alpha_cap, beta));
  EXPECT_TRUE(cmp_name(beta_cap, alpha));   // capitals first
  EXPECT_FALSE(cmp_name_ci(beta_cap, alpha));
  EXPECT_TRUE(cmp_name_ci(none, alpha));
  EXPECT_TRUE(cmp_name_ci(prefix, alpha));
  // Names that differ only in case are equal here, so neither is less than the other. A sort needs
  // that: a comparison that is true both ways would break it.
  EXPECT_FALSE(cmp_name_ci(alpha, alpha_cap));
}

// The signed-in user leads, then connected users, then followed ones, whatever their groups. The
// rest go by groups and then orgs, larger first: zed has 5 groups, while bob and Amy have 2 each
// and bob's 3 orgs beat her 1. The entry that is not a record ends up last.
TEST(ListingOrder, Users) {
  auto users = docs(R"([
      {"username":"zed","groups":5},
      {"username":"fan","following":true},
      {"username":"pal","connected":true},
      {"username":"Amy","groups":2,"orgs":1},
      {"username":"bob","groups":2,"orgs":3},
      "not a record",
      {"username":"me"}])");
  std::stable_sort(users.begin(), users.end(), [](const Json& a, const Json& b) { return cmp_users(a, b, "me"); });
  std::vector<std::string> order;
  for (const auto& u : users) order.push_back(u.is_object() ? u.value("username", "") : "<none>");
  EXPECT_EQ(order, (std::vector<std::string>{"me", "pal", "fan", "zed", "bob", "Amy", "<none>"}));

  // A negative count becomes 0, and the name is kept in lower case for comparing. The test for the
  // user's own name does not fold case, so "Amy" is not "amy".
  const UserSortKey key = user_sort_key(Json::parse(R"({"username":"Amy","follower":true,"groups":-1})"), "amy");
  EXPECT_TRUE(key.not_me);  // byte for byte
  EXPECT_FALSE(key.not_follower);
  EXPECT_EQ(key.groups, 0u);
  EXPECT_EQ(key.name, "amy");
}

// Types are trimmed and matched in any case, but as whole words: "jobs" is not "job". Image and
// pod share one class.
TEST(ListingOrder, RepoTypes) {
  EXPECT_EQ(parse_repo_type("code"), RepoTypeClass::Code);
  EXPECT_EQ(parse_repo_type("  Image "), RepoTypeClass::ImageOrPod);
  EXPECT_EQ(parse_repo_type("POD"), RepoTypeClass::ImageOrPod);
  EXPECT_EQ(parse_repo_type("Job"), RepoTypeClass::Job);
  EXPECT_EQ(parse_repo_type("jobs"), RepoTypeClass::Other);
  EXPECT_EQ(parse_repo_type(""), RepoTypeClass::Other);
}

TEST(ListingOrder, CountsHeaderAndLastRunColumn) {
  UserCountWidths widths;
  // Each letter is right-aligned in its column's width and the columns are joined by a space.
  // Width 3 gives "  P" and width 2 gives " J", while the widths left alone take one character.
  widths.counted[*counted_column("plots")] = 3;
  widths.counted[*counted_column("jobs")] = 2;
  EXPECT_EQ(group_content_counts(widths), "  P G M D R  J");
  const auto column = last_run_column();
  EXPECT_EQ(column.title, "Last Run");
  EXPECT_EQ(column.key, "last_run");
  EXPECT_FALSE(column.color || column.drop_priority || column.keep || column.blank_rule || column.no_gap);
  EXPECT_EQ(column.shrink, 0);
  // A width this large is refused with an exception instead of being cut down to some smaller
  // number.
  widths.counted[*counted_column("docs")] = 70000;
  EXPECT_THROW(group_content_counts(widths), std::out_of_range);
}

// The user, organisation, group and member tables count these kinds, in this order, under
// these letters; no other record field is a counted kind's.
TEST(ListingOrder, CountedKindsFieldsLettersAndColumns) {
  // The two arrays run in parallel, and a field's position is also its index into the widths.
  // Reordering one without the other would put counts under the wrong letter.
  EXPECT_EQ(kCountedFields, (std::array<std::string_view, 6>{"plots", "grids", "mails", "docs", "repos", "jobs"}));
  EXPECT_EQ(kCountLetters, (std::array<std::string_view, 6>{"P", "G", "M", "D", "R", "J"}));
  for (std::size_t k = 0; k < kCountedFields.size(); ++k) EXPECT_EQ(counted_column(kCountedFields[k]), k);
  // The match is exact, so the singular and the capitalised form are no counted fields either.
  for (std::string_view field : {"spaces", "computers", "images", "plot", "Plots", "orgs", ""}) {
    EXPECT_EQ(counted_column(field), std::nullopt) << field;
  }
}

TEST(ListingOrder, UnknownTimezoneErrors) {
  struct Case {
    std::optional<std::string_view> body;
    bool unknown;
  };
  // A match needs a list of errors and one message that both rejects a field and names timezone in
  // quotes or backticks. Case does not matter, and the message need not come first. Unquoted
  // names, other fields and messages that merely mention timezone do not match.
  const Case table[] = {
      {std::nullopt, false},
      {"not json", false},
      {R"([1])", false},
      {R"({"message":"x"})", false},
      {R"({"errors":{"message":"Cannot query field \"timezone\""}})", false},
      {R"({"errors":[{"message":"CANNOT QUERY FIELD \"TIMEZONE\" on type \"User\"."}]})", true},
      {R"({"errors":[{"message":"other"},{"message":"Unknown field `timezone`"}]})", true},
      {R"({"errors":[{"message":"unknown field 'timezone' here"}]})", true},
      {R"({"errors":[{"message":"Cannot query field \"tz\" on type \"User\"."}]})", false},
      {R"({"errors":[{"message":"Cannot query field timezone on type User."}]})", false},
      {R"({"errors":[{"message":5},{"message":"\"timezone\" is slow"}]})", false},
  };
  for (const auto& c : table) EXPECT_EQ(is_unknown_timezone_error(c.body), c.unknown) << c.body.value_or("(none)");
}

}  // namespace
}  // namespace kavro::cli::listing
