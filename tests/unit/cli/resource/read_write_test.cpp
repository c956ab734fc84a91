/*
 * Checks the text that resource commands build from their arguments and from replies: request
 * paths and queries, messages for failed writes, and the names and labels of tags and shares.
 * Arguments go through parse_args first, so the path tests also depend on how options are parsed.
 * Functions that can refuse a name return the error text as the unexpected value, and the tests
 * compare that wording exactly.
 */
#include "cli/resource/read_write.hpp"

#include <string>

#include <gtest/gtest.h>

#include "cli/resource/membership.hpp"
#include "cli/resource/paths.hpp"
#include "support/cli_args.hpp"

namespace kavro::cli::resource {
namespace {

using services::resource_catalog::Kind;

TEST(ResourcePaths, JoinAndScope) {
  // Slashes at the join collapse into one, however many either side has.
  EXPECT_EQ(join_path("vis/plots/a//", "//data"), "vis/plots/a/data");
  // An empty second part still leaves the slash at the end.
  EXPECT_EQ(join_path("vis/plots/a", ""), "vis/plots/a/");
  EXPECT_EQ(resource_path(testing::parse_args({"-p", "sales", "-u", "bob"}), Kind::Plot, "sales"), "users/bob/vis/plots/sales");
  // An empty user counts as none, so the "users/" prefix is left out.
  EXPECT_EQ(resource_path(testing::parse_args({"-p", "sales", "-u="}), Kind::Plot, "sales"), "vis/plots/sales");
  EXPECT_EQ(resource_path(testing::parse_args({"-j", "nightly"}), Kind::Job, "nightly"), "code/jobs/nightly");
  EXPECT_EQ(render_query(testing::parse_args({"-p", "x", "--qpr", "w=1,h=2"}), Kind::Plot), "w=1&h=2");
  // Only the plot gets a query here; the same option on a job gives none. An empty option, below,
  // also gives no query rather than an empty one.
  EXPECT_EQ(render_query(testing::parse_args({"-j", "x", "--qpr", "w=1,h=2"}), Kind::Job), std::nullopt);
  EXPECT_EQ(render_query(testing::parse_args({"-p", "x", "--qpr="}), Kind::Plot), std::nullopt);
}

// A name or user typed by the user or taken from a listing is one segment of the path,
// whatever it holds; "." and ".." cannot be sent.
TEST(ResourcePaths, NamesAreOneEncodedSegment) {
  const auto plain = testing::parse_args({"-p", "x"});
  EXPECT_EQ(resource_path(plain, Kind::Plot, "rev#frag"), "vis/plots/rev%23frag");
  // Encoding the slashes keeps the whole name in one segment, so its ".." parts cannot climb out
  // of "vis/plots".
  EXPECT_EQ(resource_path(plain, Kind::Plot, "../../admin/groups/v/"), "vis/plots/..%2F..%2Fadmin%2Fgroups%2Fv%2F");
  // The percent sign is itself encoded, so decoding once gives back the typed name and not "..".
  EXPECT_EQ(resource_path(plain, Kind::Plot, "%2e%2e"), "vis/plots/%252e%252e");
  EXPECT_EQ(resource_path(plain, Kind::Plot, "r?x=1 y"), "vis/plots/r%3Fx=1%20y");
  EXPECT_EQ(resource_path(testing::parse_args({"-p", "x", "-u", "a/b"}), Kind::Plot, "s"), "users/a%2Fb/vis/plots/s");
  // Percent-encoding leaves dots as they are, so a name that is nothing but ".." has to be refused
  // instead.
  EXPECT_EQ(resource_path(plain, Kind::Plot, ".."), std::unexpected(std::string("Error: \"..\" cannot be used as a name")));
  EXPECT_EQ(resource_path(testing::parse_args({"-p", "x", "-u", "."}), Kind::Plot, "s"),
            std::unexpected(std::string("Error: \".\" cannot be used as a name")));
  // Here slashes do separate segments, and each segment is encoded by itself.
  EXPECT_EQ(sub_path("files/a#b/c d"), "files/a%23b/c%20d");
  EXPECT_EQ(sub_path("a/"), "a/");
  // A dot segment is refused wherever it stands, and the message quotes the whole path.
  EXPECT_EQ(sub_path("a/../b"), std::unexpected(std::string("Error: \"a/../b\" cannot be used in a path")));
  EXPECT_EQ(sub_path("./b"), std::unexpected(std::string("Error: \"./b\" cannot be used in a path")));
}

TEST(WriteErrorText, Wording) {
  // A rejected entry needs both a line and a reason to be listed, and a line that is not a string
  // shows as empty: four entries become "[: r; 4: s]". Without a usable message, that is one
  // missing, empty or not a string, the body itself is shown. A body of only white space counts as
  // empty.
  const struct {
    std::uint16_t status;
    std::string body;
    std::string text;
  } cases[] = {
      // What failed and its status come first, then the service's words.
      {422, R"({"message":"Bad data","rejected":[{"line":"3","reason":"not a number"}]})",
       "Could not write resource (HTTP 422): Bad data [3: not a number]"},
      {422, R"({"message":"Bad","rejected":[{"line":3,"reason":"r"},{"line":"x"},{"reason":"y"},{"line":"4","reason":"s"}]})",
       "Could not write resource (HTTP 422): Bad [: r; 4: s]"},
      {500, "", "Could not write resource (HTTP 500)"},
      {500, " \n\t ", "Could not write resource (HTTP 500)"},
      {502, "  upstream down\n", "Could not write resource (HTTP 502): upstream down"},
      {400, R"({"message":""})", R"(Could not write resource (HTTP 400): {"message":""})"},
      {404, R"({"message":"gone"})", "Resource not found: gone"},
      {422, R"({"rejected":[{"line":"1","reason":"r"}]})",
       R"(Could not write resource (HTTP 422): {"rejected":[{"line":"1","reason":"r"}]} [1: r])"},
      {429, R"({"message": 42, "error": [1,2]})", R"(Could not write resource (HTTP 429): {"message": 42, "error": [1,2]})"},
      // An error page stands for its title, not its markup.
      {503, "<!DOCTYPE html><html><head><title>Service Unavailable</title></head><body>" + std::string(5000, 'x') + "</body></html>",
       "Could not write resource (HTTP 503): Service Unavailable"},
  };
  // The 404 case shows that the phrase passed in is not used for every status.
  for (const auto& c : cases) {
    EXPECT_EQ(write_error_text("Could not write resource", c.status, c.body), c.text) << c.body;
  }
}

TEST(MembershipNames, AddableAndLabels) {
  // A bare "word" is dropped for tags while "fav" and "archived" stay, so a tag without a prefix
  // has to be one the code knows. For shares, below, "word" is kept and only the empty name goes.
  EXPECT_EQ(keep_addable_names(MembershipKind::Tags, {"fav", "word", "+word", "=cat", "", "archived"}),
            (std::vector<std::string>{"fav", "+word", "=cat", "archived"}));
  EXPECT_EQ(keep_addable_names(MembershipKind::Shares, {"word", "", "+g~t"}), (std::vector<std::string>{"word", "+g~t"}));
  // For shares the tilde makes the group: "+acme~team" is an org group, but "+acme" alone is a
  // claim. For tags the first character decides, "+" for user and "=" for category, and a bare
  // name is either system or custom.
  const struct {
    MembershipKind kind;
    std::string_view name;
    std::string_view type;
  } cases[] = {
      {MembershipKind::Shares, "chat", "veltrin"},       {MembershipKind::Shares, "public", "special"},
      {MembershipKind::Shares, "+acme~team", "org group"}, {MembershipKind::Shares, "@ada~friends", "user group"},
      {MembershipKind::Shares, "+acme", "claim"},        {MembershipKind::Shares, "", "claim"},
      {MembershipKind::Tags, "wip", "system"},           {MembershipKind::Tags, "+mine", "user"},
      {MembershipKind::Tags, "=cat", "category"},        {MembershipKind::Tags, "other", "custom"},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_label(c.kind, c.name).type, c.type) << c.name;
}

}  // namespace
}  // namespace kavro::cli::resource
