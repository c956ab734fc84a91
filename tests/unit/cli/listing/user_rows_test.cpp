#include "cli/listing/user_rows.hpp"

#include <gtest/gtest.h>

namespace kavro::cli::listing {
namespace {

std::vector<output::TableRow> rows(const char* users, const output::Palette& palette = output::kPlainPalette,
                                   UserCountWidths widths = {}) {
  return user_rows(Json::parse(users).get<std::vector<Json>>(), "me", palette, widths);
}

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
  widths.plots = 2;
  const auto plain = rows(R"([{"username": "ann", "name": "Ann", "public": "true", "follower": true,
                               "following": true, "groups": 3, "plots": 4, "jobs": 0, "bio": "two\nlines",
                               "social_connections": 12}])",
                          output::kPlainPalette, widths);
  const auto& row = plain[0];
  EXPECT_EQ(row.get("username"), "ann");
  EXPECT_EQ(row.get("name"), "Ann");
  EXPECT_EQ(row.get("public"), "-");
  EXPECT_EQ(row.get("relation"), "- F F - ");
  EXPECT_EQ(row.get("groups"), "- 3 -");
  EXPECT_EQ(row.get("social"), "12 - -");
  EXPECT_EQ(row.get("content"), " 4 - - - - -");
  EXPECT_EQ(row.get("bio"), "two lines");
  const auto coloured =
      rows(R"([{"public": true, "follower": true, "following": true, "connected": true, "ignoring": true}])",
           output::kColourPalette);
  EXPECT_EQ(coloured[0].get("public"), "\x1b[91mP\x1b[39m");
  EXPECT_EQ(coloured[0].get("relation"),
            "\x1b[92mC\x1b[39m \x1b[94mF\x1b[39m \x1b[96mF\x1b[39m \x1b[91mI\x1b[39m ");
  const auto not_a_record = rows(R"(["x"])");
  EXPECT_EQ(not_a_record[0].get("marker"), "   ");
  EXPECT_EQ(not_a_record[0].get("relation"), "- - - - ");
  EXPECT_EQ(not_a_record[0].get("bio"), "");
}

}  // namespace
}  // namespace kavro::cli::listing
