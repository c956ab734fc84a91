/*
 * Checks how users become table cells by two routes that must agree: JSON filter rows rendered by
 * user_rows, and UserRecord values rendered by user_table_cells. The helper rows parses a JSON
 * array and renders it with "me" as the viewer, and the marker and flag tests read the resulting
 * cells. The record tests start from nested answers, turn them into records, and compare either
 * the cells of both routes or a record's filter row with the one looked_up builds by plain
 * lookups. Users without a name get a test of their own, because an empty name equals an empty
 * viewer name.
 */
#include "cli/listing/user_rows.hpp"

#include <gtest/gtest.h>

namespace kavro::cli::listing {
namespace {

// The text must be a JSON array, since it is read into a vector of rows. The viewer is fixed as
// "me", so a test chooses between the viewer's own row and a stranger's by the username it writes.
std::vector<output::TableRow> rows(const char* users, const output::Palette& palette = output::kPlainPalette,
                                   UserCountWidths widths = {}) {
  return user_rows(Json::parse(users).get<std::vector<Json>>(), "me", palette, widths);
}

// Being the viewer outranks the type: the first row is an org and still shows ">", the type
// deciding just the colour. Types match as whole words without regard to case, so "Verified" and
// "ORG" are recognised while "verify" leaves the marker blank.
TEST(UserRows, Markers) {
  const auto coloured = rows(R"([
    {"username": "me", "type": "org"},
    {"username": "me", "type": "member"},
    {"username": "x", "type": "Verified"},
    {"username": "x", "type": "verify"},
    {"username": "x", "type": "ORG"},
    {"username": "x", "type": "system"},
    {"username": "x"}])",
                             output::kColourPalette);
  EXPECT_EQ(coloured[0].get("marker"), " \x1b[92m>\x1b[39m ");
  EXPECT_EQ(coloured[1].get("marker"), " > ");
  EXPECT_EQ(coloured[2].get("marker"), " \x1b[94m*\x1b[39m ");
  EXPECT_EQ(coloured[3].get("marker"), "   ");
  EXPECT_EQ(coloured[4].get("marker"), " \x1b[92m+\x1b[39m ");
  EXPECT_EQ(coloured[5].get("marker"), " \x1b[93m\u25C6\x1b[39m ");
  EXPECT_EQ(coloured[6].get("marker"), "   ");
  EXPECT_EQ(rows(R"([{"username": "x", "type": "KAVRO"}])")[0].get("marker"), " \u25C6 ");
}

TEST(UserRows, FlagsCountsAndBiography) {
  UserCountWidths widths;
  widths.orgs = 1;
  widths.groups = 1;
  // counted_column gives the slot of a counted kind by its name. A width of 2 for plots is what
  // pads the count 4 to " 4" in the content cell below.
  widths.counted[*counted_column("plots")] = 2;
  const auto plain = rows(R"([{"username": "ann", "name": "Ann", "public": "true", "follower": true,
                               "following": true, "groups": 3, "plots": 4, "jobs": 0, "bio": "two\nlines",
                               "social_connections": 12}])",
                          output::kPlainPalette, widths);
  const auto& row = plain[0];
  EXPECT_EQ(row.get("username"), "ann");
  EXPECT_EQ(row.get("name"), "Ann");
  // The text "true" is not a boolean, so the flag stays off.
  EXPECT_EQ(row.get("public"), "-");
  // The four places are connected, follower, following and ignoring, in that order; a flag that is
  // off keeps its place as a dash so that rows line up.
  EXPECT_EQ(row.get("relation"), "- F F - ");
  EXPECT_EQ(row.get("groups"), "- 3 -");
  EXPECT_EQ(row.get("social"), "12 - -");
  // The jobs count of 0 prints the same dash as the kinds the row leaves out.
  EXPECT_EQ(row.get("content"), " 4 - - - - -");
  EXPECT_EQ(row.get("bio"), "two lines");
  const auto coloured =
      rows(R"([{"public": true, "follower": true, "following": true, "connected": true, "ignoring": true}])",
           output::kColourPalette);
  EXPECT_EQ(coloured[0].get("public"), "\x1b[91mP\x1b[39m");
  EXPECT_EQ(coloured[0].get("relation"),
            "\x1b[92mC\x1b[39m \x1b[94mF\x1b[39m \x1b[96mF\x1b[39m \x1b[91mI\x1b[39m ");
  // An entry that is a string instead of an object still gives a row, with blank or dashed cells.
  const auto not_a_record = rows(R"(["x"])");
  EXPECT_EQ(not_a_record[0].get("marker"), "   ");
  EXPECT_EQ(not_a_record[0].get("relation"), "- - - - ");
  EXPECT_EQ(not_a_record[0].get("bio"), "");
}

TEST(UserRows, RecordsOfAnAnswerGiveTheRowsOfTheirFilterRows) {
  const Json users = Json::parse(R"([
    {"username": "me", "name": "Me", "type": "org", "relationship": {"orgs": 2, "groups": 11, "connected": true},
     "social": {"followers": 5}, "plots": [{"id": "a"}], "jobs": [1, 2]},
    {"username": "ann", "bio": "a\nb", "public": true, "relationship": {"follower": true, "ignoring": true}}])");
  std::vector<UserRecord> records;
  std::vector<Json> rows;
  for (const Json& user : users) {
    records.push_back(user_record(user));
    rows.push_back(user_filter_row(records.back()));
  }
  EXPECT_EQ(rows[0]["groups"], 11u);
  EXPECT_EQ(rows[0]["plots"], 1u);
  EXPECT_EQ(rows[1]["follower"], true);
  const UserCountWidths widths = user_record_widths(records);
  // The widest groups count is 11, which takes two digits.
  EXPECT_EQ(widths.groups, 2u);
  const auto table = user_rows(rows, "me", output::kColourPalette, widths);
  // The order {1, 0} sets which record is shown first, but cells.get is still addressed by the
  // record's own index. That is why the loop can compare cells.get(i, k) with table[i] directly,
  // and shown_row(0) is 1.
  const output::TableCells cells = user_table_cells(records, {1, 0}, "me", output::kColourPalette, widths);
  ASSERT_EQ(cells.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t k = 0; k < cells.keys().size(); ++k) {
      EXPECT_EQ(cells.get(i, k), table[i].get(cells.keys()[k])) << i << " " << cells.keys()[k];
    }
  }
  EXPECT_EQ(cells.shown_row(0), 1u);
  // The viewer's row comes first: ann moves ahead of a user who is connected.
  EXPECT_EQ(user_order(records, "ann"), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(user_order(records, "me"), (std::vector<std::size_t>{0, 1}));
}

// A user read field by field, as the service's answer names its members: the plain
// reference the one-pass reading must agree with.
Json looked_up(const Json& user) {
  // Gives null both for a missing key and for something that is no object, so callers need one
  // test. The pointer refers into the given object and is valid as long as that object is.
  auto at = [](const Json& object, const char* key) -> const Json* {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  auto text = [&](const Json& object, const char* key) {
    const Json* v = at(object, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  auto truth = [&](const Json& object, const char* key) {
    const Json* v = at(object, key);
    return v && v->is_boolean() && v->get<bool>();
  };
  auto count = [&](const Json* object, const char* key) -> std::uint64_t {
    const Json* v = object ? at(*object, key) : nullptr;
    if (!v) return 0;
    // The unsigned case has to come first: is_number_integer is also true for unsigned values, and
    // 18446744073709551615 read as a signed number would turn negative and count as 0. A float
    // such as 2.0 passes neither test and gives 0.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return 0;
  };
  const Json* relation = at(user, "relationship");
  const Json* social = at(user, "social");
  // The rows are compared as dumped text, so if Json keeps insertion order, the order of these
  // assignments is part of what must match.
  Json row = Json::object();
  row["username"] = text(user, "username");
  row["name"] = text(user, "name");
  row["type"] = text(user, "type");
  row["bio"] = text(user, "bio");
  row["public"] = truth(user, "public");
  for (const char* key : {"connected", "follower", "following", "ignoring"}) row[key] = relation && truth(*relation, key);
  row["orgs"] = count(relation, "orgs");
  row["groups"] = count(relation, "groups");
  row["social_connections"] = count(social, "connections");
  row["social_followers"] = count(social, "followers");
  row["social_following"] = count(social, "following");
  for (const char* kind : {"plots", "grids", "mails", "docs", "repos", "jobs"}) {
    const Json* list = at(user, kind);
    // The array test matters because an object has a size too: {"id": "p"} would otherwise count
    // as one plot.
    row[kind] = list && list->is_array() ? list->size() : 0;
  }
  return row;
}

TEST(UserRows, RecordsReadInOnePassAsFieldByField) {
  // The inputs cover full, reordered, mistyped and missing members. In "nested", the inner orgs of
  // 1 and the outer orgs of 5 must both be ignored, giving 0, because a count is read just one
  // level down in "relationship".
  const char* users[] = {
      R"({"username": "a", "name": "A", "type": "user", "bio": "b", "public": true,
          "relationship": {"orgs": 2, "groups": 3, "follower": true, "connected": false, "following": true, "ignoring": true},
          "social": {"followers": 4, "following": 5, "connections": 6}, "plots": [{}, {}], "jobs": [{}]})",
      R"({"bio": "b", "jobs": [1, 2, 3], "username": "order", "social": {"connections": 1}, "public": false})",
      R"({"username": 7, "name": null, "type": ["user"], "bio": {"x": 1}, "public": "true"})",
      R"({"username": "kinds", "relationship": [true], "social": "many", "plots": {"id": "p"}, "grids": null, "docs": 3})",
      R"({"username": "counts", "relationship": {"orgs": -1, "groups": 2.0, "connected": 1}, "social": {"followers": 18446744073709551615}})",
      R"({"username": "nested", "relationship": {"relationship": {"orgs": 1}}, "social": {"social": {"followers": 1}}, "orgs": 5, "followers": 6})",
      R"({"username": "empty", "relationship": {}, "social": null, "repos": [], "mails": [[]]})",
      R"("not a user")",
  };
  for (const char* user : users) {
    const Json parsed = Json::parse(user);
    EXPECT_EQ(user_filter_row(user_record(parsed)).dump(), looked_up(parsed).dump()) << user;
  }
}

TEST(UserRows, ARowWithoutANameIsNeverTheViewers) {
  // An answer that names neither the viewer nor the user must not mark every such row ">".
  EXPECT_EQ(rows(R"([{"username": ""}])")[0].get("marker"), "   ");
  // Here viewer and user are both empty, so a bare comparison of names would match.
  EXPECT_EQ(user_rows(Json::parse(R"([{"username": ""}])").get<std::vector<Json>>(), "", output::kPlainPalette, {})[0]
                .get("marker"),
            "   ");
  const std::vector<UserRecord> nameless{user_record(Json::parse(R"({"username": "", "relationship": {"connected": true}})")),
                                         user_record(Json::parse(R"({"username": "b"})"))};
  EXPECT_EQ(user_order(nameless, ""), (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace kavro::cli::listing
