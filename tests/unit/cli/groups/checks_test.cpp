/*
 * Pins the helpers that turn service answers, typed names and JSON values into error texts,
 * references, labels and path segments. Most tests walk a table of cases with a single expectation
 * and stream the input into it, so that a failure names its case. In the expected values nullopt
 * stands for no error, or for no usable reference. The last test works differently: it passes one
 * username cell through successive calls, so its statements depend on their order.
 */
#include "cli/groups/checks.hpp"

#include <gtest/gtest.h>

namespace kavro::cli::groups {
namespace {

TEST(GroupChecks, ChangeAnswers) {
  struct Case {
    std::uint16_t status;
    std::string_view body;
    std::optional<std::string> error;
  };
  // A redirect (302) and a conflict (409) pass as success here, the latter even though its body
  // carries a message. For 400 the message is the whole error, while 404 puts "Resource not found:
  // " before it.
  const Case cases[] = {
      {201, "", std::nullopt},
      {204, "", std::nullopt},
      {302, "", std::nullopt},
      {409, R"({"message": "exists"})", std::nullopt},
      {400, R"({"message": "bad name"})", "bad name"},
      {404, R"({"message": "no such group"})", "Resource not found: no such group"},
      // An empty body says the status and its reason.
      {500, "", "HTTP 500 Internal Server Error"},
  };
  for (const Case& c : cases) EXPECT_EQ(change_error(c.status, c.body), c.error) << c.status << " " << c.body;
  // 401 carries the re-authentication hint of every refused token.
  EXPECT_NE(change_error(401, "")->find("kavro --init"), std::string::npos);
}

TEST(GroupChecks, DeletionAnswers) {
  struct Case {
    std::uint16_t status;
    std::string_view body;
    std::optional<std::string> error;
  };
  // Deletion also accepts 409, here with a body that is not JSON. An empty "message" falls back to
  // the raw body, so the 404 prefix is followed by the JSON text itself. Plain text is trimmed
  // first, which is why " \n" ends up with the same status line as an empty body.
  const Case cases[] = {
      {204, "", std::nullopt},
      {409, "conflict", std::nullopt},
      {404, R"({"message": "gone"})", "Resource not found: gone"},
      {404, R"({"message": ""})", R"(Resource not found: {"message": ""})"},
      // Only "message" counts, and the body is not cut.
      {400, R"({"error": "nope"})", R"({"error": "nope"})"},
      {400, "  plain words \n", "plain words"},
      // A body without text says the status and its reason.
      {500, "", "HTTP 500 Internal Server Error"},
      {500, " \n", "HTTP 500 Internal Server Error"},
      {401, "", "HTTP 401 Unauthorized"},
  };
  for (const Case& c : cases) EXPECT_EQ(delete_error(c.status, c.body), c.error) << c.status << " " << c.body;
}

TEST(GroupChecks, ResourceReferences) {
  struct Case {
    const char* resource;
    std::optional<std::string> ref;
  };
  // A reference is the author's username, a slash and the id. Both parts must be non-empty
  // strings, so the number 7, an author given as a plain string and a resource that is not an
  // object give nullopt.
  const Case cases[] = {
      {R"({"id": "p1", "author": {"username": "ann"}})", "ann/p1"},
      {R"({"id": "", "author": {"username": "ann"}})", std::nullopt},
      {R"({"id": "p1"})", std::nullopt},
      {R"({"id": "p1", "author": "ann"})", std::nullopt},
      {R"({"id": 7, "author": {"username": "ann"}})", std::nullopt},
      {R"({"id": "p1", "author": {"username": ""}})", std::nullopt},
      {R"("p1")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resource_ref(Json::parse(c.resource)), c.ref) << c.resource;
}

TEST(GroupChecks, InvitationLabels) {
  struct Case {
    std::string_view name;
    InvitationLabels labels;  // group, kind, owner
  };
  // The leading sign picks the kind and the first "~" splits owner from group, so "@ada~a~b" keeps
  // "a~b" as its group. "I-" is matched with its capital and cut from the owner; "i-xyz" is an
  // ordinary invite url and stays whole.
  const Case cases[] = {
      {"", {"", "invite url", ""}},
      {"@ada", {"", "connection", "@ada"}},
      {"@ada~friends", {"friends", "user group", "@ada"}},
      {"@ada~a~b", {"a~b", "user group", "@ada"}},
      {"+acme", {"", "organisation", "+acme"}},
      {"+acme~team", {"team", "organisation group", "+acme"}},
      {"I-", {"", "personal invite", ""}},
      {"I-xyz", {"", "personal invite", "xyz"}},
      {"i-xyz", {"", "invite url", "i-xyz"}},
      {"abc", {"", "invite url", "abc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(invitation_labels(c.name), c.labels) << c.name;
}

TEST(GroupChecks, TypedNamesStayOneSegmentOfThePath) {
  struct Case {
    std::string_view name;
    std::string_view segment;
  };
  // The slash is escaped, so "a/../b" cannot spread over several segments. The percent sign is
  // escaped too, so text that already holds escapes is escaped once more. Bytes outside ASCII are
  // written one by one in upper-case hex: the two bytes C3 A9 become "%C3%A9".
  const Case cases[] = {
      {"team", "team"},
      {"my-team_2.0~x", "my-team_2.0~x"},
      {"+acme~team", "+acme~team"},
      {"@ada", "@ada"},
      {"...", "..."},
      {"a/../b", "a%2F..%2Fb"},
      {"a?b#c", "a%3Fb%23c"},
      {"50%", "50%25"},
      {"a b\n", "a%20b%0A"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_segment(c.name), c.segment) << c.name;
  // A URL reads these as steps up the path, however they are written.
  EXPECT_EQ(path_segment(".."), std::unexpected("Error: \"..\" cannot be used as a name"));
  EXPECT_EQ(path_segment("."), std::unexpected("Error: \".\" cannot be used as a name"));
}

TEST(GroupChecks, TheFirstSignedInNameStays) {
  services::client::UsernameCell cell;
  // Neither a null "me" nor an empty username may fill the cell, otherwise the real name that
  // follows could no longer be stored.
  EXPECT_EQ(remember_username(cell, Json::parse(R"({"me": null})")), "");
  EXPECT_EQ(remember_username(cell, Json::parse(R"({"me": {"username": ""}})")), "");
  EXPECT_EQ(cell.get(), std::nullopt);
  EXPECT_EQ(remember_username(cell, Json::parse(R"({"me": {"username": "ann"}})")), "ann");
  // The return value follows the answer just read, the cell does not: this call returns "bob"
  // while the cell keeps "ann".
  EXPECT_EQ(remember_username(cell, Json::parse(R"({"me": {"username": "bob"}})")), "bob");
  EXPECT_EQ(cell.get(), "ann");
}

}  // namespace
}  // namespace kavro::cli::groups
