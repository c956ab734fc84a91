/*
 * Checks how the backend builds its two queries, turns answers into rows, and runs its task. Most
 * tests hand a JSON literal to `read_list` or `read_detail` and compare the rows or the error
 * text, so no client is involved. The two readers clean their input by different rules, and the
 * tests fix those differences. The last test drives the real task through its channels: requests
 * are queued first, the task runs to its end, then its events are read.
 */
#include "apps/organisations/backend.hpp"

#include <map>

#include <gtest/gtest.h>

#include "services/service.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::organisations::backend {
namespace {

using platform::json::Value;

// A failed read is recorded but does not stop the test: the caller gets an empty vector, so a size
// check should follow before rows are indexed.
std::vector<OrgRow> list_of(std::string_view data) {
  auto rows = read_list(Value::parse(data));
  EXPECT_TRUE(rows) << (rows ? "" : rows.error());
  return rows ? *rows : std::vector<OrgRow>();
}

// The organisation id is fixed to "acme"; `username` is the person whose own role each group
// reports.
DetailLoaded detail_of(std::string_view data, std::string_view username = "demo") {
  auto detail = read_detail(Value::parse(data), "acme", username);
  EXPECT_TRUE(detail) << (detail ? "" : detail.error());
  return detail ? *detail : DetailLoaded{};
}

std::uint64_t count(const OrgRow& row, Kind kind) { return row.kind_counts[static_cast<std::size_t>(kind)]; }

TEST(OrganisationsBackend, QueryTextsAreAssembledFromTheirBlocks) {
  // Blanks and line breaks are part of the text compared, so re-indenting a query block in the
  // backend fails this test.
  const std::string r =
      "\n    id name type summary description public created updated\n    author { username name }\n";
  // Pins the innermost block first. It recurs nine times in `g`, and `g` once in each of the four
  // `o` blocks of the list query, 36 times in all, so a slip here would be hard to find in the
  // long comparison.
  ASSERT_EQ(r.size(), 90u);
  const std::string g = "\n        id\n        plots { " + r + " } grids { " + r + " }\n        docs { " + r +
                        " } mails { " + r + " }\n        spaces { " + r + " } repos { " + r + " }\n        images { " +
                        r + " } computers { " + r + " }\n        jobs { " + r + " }\n    ";
  const std::string o =
      "\n        id type name summary description public is_open enable_subdomain created updated\n        founders { "
      "username } admins { username } superusers { username } members { username }\n        groups { " +
      g + " }\n    ";
  EXPECT_EQ(list_query(), "query ListOrgs { me {\n        founder { " + o + " } admin { " + o +
                              " }\n        superuser { " + o + " } member { " + o + " }\n    } }");
  // The detail query is checked by its ends and by fragments only. Plots, jobs and computers each
  // ask for extra fields after the common block.
  const std::string detail = detail_query();
  EXPECT_TRUE(detail.starts_with("\nquery OrgDetail($orgId: ID!) {\n  groups(id: $orgId, type: org) {\n"));
  EXPECT_TRUE(detail.ends_with("\n  }\n}\n"));
  EXPECT_NE(detail.find("      plots { " + r + " title } grids { " + r + " } docs { " + r + " }\n"), std::string::npos);
  EXPECT_NE(detail.find("      jobs {\n        " + r +
                        " last_run_status run_count job_steps current_step schedule triggers\n      }\n"),
            std::string::npos);
  EXPECT_NE(detail.find("      computers { " + r + " computer_type status image_ref cpu memory disk }\n"),
            std::string::npos);
}

TEST(OrganisationsBackend, RoleRankIgnoresInvitationMarksAndCase) {
  const std::pair<std::string_view, int> cases[] = {
      {"founder", 4}, {"ADMIN", 3}, {"superuser??", 2}, {"member?", 1}, {"", 0}, {"owner", 0}, {"?admin", 0}};
  for (const auto& [role, rank] : cases) EXPECT_EQ(role_rank(role), rank) << role;
}

TEST(OrganisationsBackend, ListKeepsOrganisationsOnceUnderTheirHighestRole) {
  const auto rows = list_of(R"({"me":{
    "founder":[{"id":"f","type":"org"}],
    "admin":[{"id":"both","type":"org","name":"From admin"},{"id":"upper","type":"ORG"},{"id":"","type":"org"},
             {"id":"grp","type":"org_group"}],
    "member":[{"id":"both","type":"org","name":"From member"},{"id":"m","type":"org",
      "founders":[{},{"name":"x"}],
      "groups":[{"plots":[{"id":"p","author":{"username":"ann"}},{"id":"","author":{"username":"ann"}},
                          {"id":"q","author":{}},{"id":"r"}]},
                {"plots":[{"id":"p","author":{"username":"ann"}}],"jobs":[{"id":"j","author":{"username":"bo"}}]}]}]
  }})");
  // The rows left are "f", "both" and "m". The type must be exactly "org", so "ORG" and
  // "org_group" are dropped, and so is an organisation with an empty id.
  ASSERT_EQ(rows.size(), 3u);
  // Looking rows up by id keeps the test independent of the order in which `read_list` returns
  // them.
  std::map<std::string, OrgRow> by_id;
  for (const OrgRow& row : rows) by_id[row.id] = row;
  EXPECT_EQ(by_id["both"].role, "admin");
  EXPECT_EQ(by_id["both"].name, "From admin");
  EXPECT_EQ(by_id["f"].role, "founder");
  EXPECT_EQ(by_id["f"].group_count, 0u);
  const OrgRow& m = by_id["m"];
  EXPECT_EQ(m.role, "member");
  EXPECT_EQ(m.founder_count, 2u);  // entries count, user names or not
  EXPECT_EQ(m.people_count, 2u);
  EXPECT_EQ(m.group_count, 2u);
  // Plots "q" and "r" add nothing because neither has an author's user name, which leaves "ann/p"
  // and "ann/".
  EXPECT_EQ(count(m, Kind::Plot), 2u);  // "ann/p" shared twice counts once; an empty id still counts
  EXPECT_EQ(count(m, Kind::Job), 1u);
  EXPECT_EQ(count(m, Kind::Grid), 0u);
}

TEST(OrganisationsBackend, ListAnswersWithoutMeOrListsAreEmpty) {
  EXPECT_TRUE(list_of(R"({"me":null})").empty());
  EXPECT_TRUE(list_of(R"({"me":{}})").empty());
  // A missing or null list reads as empty, but a value of the wrong shape is an error for the
  // whole answer.
  auto bad = read_list(Value::parse(R"({"me":{"founder":{}}})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid GraphQL response: invalid type: map, expected a sequence");
}

TEST(OrganisationsBackend, DetailMembersAreRankedDeduplicatedAndInvitationsLast) {
  // Zed is both a present member and an invited one and keeps the present row; entries with a
  // missing or empty user name are dropped. Only the first element of the outer "groups" is read
  // as the organisation.
  const auto detail = detail_of(R"({"groups":[{
    "founders":[{"username":"fay"}],
    "admins":[{"username":"ada"}],
    "members":[{"username":"zed"},{"username":"grace","name":"Grace"},{"name":"nameless"},{"username":""}],
    "invited":{"admins":[{"username":"grace"}],"members":[{"username":"new"},{"username":"zed"}]}
  },{"founders":[{"username":"ignored"}]}]})");
  std::vector<std::string> order;
  for (const MemberRow& row : detail.members) order.push_back(row.username + (row.invited ? "?" : ""));
  // The invited admin outranks the present member; present people precede invitations of their role.
  EXPECT_EQ(order, (std::vector<std::string>{"fay", "ada", "grace?", "zed", "new?"}));
  // The role is stored without a question mark; the invitation shows only in the `invited` flag.
  EXPECT_EQ(detail.members[2].role, "admin");
  // The answer carries no id for the organisation, so this one comes from the argument.
  EXPECT_EQ(detail.org_id, "acme");
}

TEST(OrganisationsBackend, DetailGroupsTakeNamesFromTheOrganisationAndDropRepeatedResources) {
  const auto detail = detail_of(R"({"groups":[{
    "members":[{"username":"ann","name":"Ann Org","type":"verified","public":true}],
    "groups":[
      {"id":"g","members":[{"username":"ann","name":"Other","type":"org","public":false},{"username":"Demo"}],
       "jobs":[{"id":"j","author":{"username":"ann"},"run_count":3},{"id":"j","author":{"username":"ann"}},
               {"id":"k","author":{"username":""}},{"id":"","author":{"username":"ann"}}],
       "computers":[{"id":"c","author":{"username":"ann"},"cpu":2,"memory":"4G"}]},
      {"name":"no id"},
      {"id":"h","admins":[{"username":"demo"}],"members":[{"username":"demo"}]}
    ]}]})");
  // The group without an id is dropped, which makes "h" the second record.
  ASSERT_EQ(detail.groups.size(), 2u);
  const GroupRecord& g = detail.groups[0];
  EXPECT_EQ(g.role, "");  // "Demo" is not "demo": the backend compares exactly
  ASSERT_EQ(g.members.size(), 2u);
  EXPECT_EQ(g.members[0].name, "Ann Org");
  EXPECT_EQ(g.members[0].type, "verified");
  EXPECT_TRUE(g.members[0].is_public);
  // Of four jobs one is left: the repeated "j" loses to the first, which has the run count, and an
  // empty owner or an empty id drops the others. The list's counts differ here, as they accept an
  // empty id.
  ASSERT_EQ(g.of(Kind::Job).size(), 1u);
  EXPECT_EQ(g.of(Kind::Job)[0].runs, 3u);
  EXPECT_EQ(g.of(Kind::Job)[0].owner, "ann");
  ASSERT_EQ(g.of(Kind::Computer).size(), 1u);
  EXPECT_EQ(g.of(Kind::Computer)[0].cpu, 2.0);
  EXPECT_EQ(g.of(Kind::Computer)[0].memory, "4G");
  // The user is listed under both admins and members, and the higher role is reported.
  EXPECT_EQ(detail.groups[1].role, "admin");
}

TEST(OrganisationsBackend, DetailWithoutOrganisationFails) {
  // An empty list, a null and an absent field all mean the same: the organisation cannot be seen.
  for (std::string_view data : {R"({"groups":[]})", R"({"groups":null})", "{}"}) {
    auto detail = read_detail(Value::parse(data), "acme", "demo");
    ASSERT_FALSE(detail) << data;
    EXPECT_EQ(detail.error(), "Organisation was not found or is no longer accessible");
  }
  auto bad = read_detail(Value::parse(R"({"groups":[{"founders":[null]}]})"), "acme", "demo");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid GraphQL response: invalid type: null, expected struct UserRaw");
}

// The task's own steps without a network: a client that cannot be built is its one event;
// else the list loads once before the requests are served, and Shutdown ends it. An API
// root without an endpoint fails each load before anything is sent.
TEST(OrganisationsBackend, TheTaskLoadsTheListFirstAndEndsOnShutdown) {
  namespace rt = platform::runtime;
  // Taking the text from the function itself keeps the expected events in step with its wording.
  const std::string no_endpoint = services::graphql_endpoint("::").error();
  struct Case {
    std::string token;
    std::vector<std::string> events;
  };
  // In the second case the first pair of events is the task's own opening load and the second pair
  // answers the one `LoadList` queued before `Shutdown`. In the first token the hex escape ends at
  // the "t"; a letter from a to f there would be read as part of it.
  const Case cases[] = {
      {"bad\x01token", {"Failed:API init error: Invalid API token: failed to parse header value"}},
      {"tok", {"ListLoading", "Failed:" + no_endpoint, "ListLoading", "Failed:" + no_endpoint}},
  };
  for (const Case& c : cases) {
    // All requests are queued before the task starts, so the order of events does not depend on
    // timing.
    auto [request_tx, request_rx] = rt::unbounded_channel<OrganisationsRequest>();
    auto [event_tx, event_rx] = rt::unbounded_channel<OrganisationsEvent>();
    request_tx.send(LoadList{});
    request_tx.send(Shutdown{});
    request_tx.send(LoadList{});  // after Shutdown: never served
    services::client::Connection connection;
    connection.api_root = "::";
    connection.token = c.token;
    kavro::testing::run_task(run(std::move(connection), std::move(request_rx), std::move(event_tx), rt::WakeHandle()));
    std::vector<std::string> seen;
    while (auto event = event_rx.try_receive()) {
      if (const auto* failed = std::get_if<Failed>(&*event)) {
        seen.push_back("Failed:" + failed->message);
      } else {
        // An event of any other type becomes "other", so it fails the comparison instead of being
        // skipped.
        seen.push_back(std::holds_alternative<ListLoading>(*event) ? "ListLoading" : "other");
      }
    }
    EXPECT_EQ(seen, c.events) << c.token;
  }
}

}  // namespace
}  // namespace kavro::apps::organisations::backend
