/*
 * Checks how bulk actions reach the service: building paths, loading the catalogue of users,
 * groups and tags, and sending tag, sharing and invitation batches. The first tests call plain
 * functions on values made by target, group and raw. The BulkBackend tests talk to a double of the
 * service, set its answers before a call and read its log afterwards. What load_catalog fetches
 * goes into assemble_catalog, while a batch ends in a BatchFinished with its successes, failures
 * and change. The last test drives run, which takes requests from one channel and sends events on
 * another.
 */
#include "view_parts/bulk_actions/backend.hpp"

#include <gtest/gtest.h>

#include "services/service.hpp"
#include "services/client/backend.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"

namespace kavro::view_parts::bulk_actions::backend {
namespace {

using kavro::testing::run_task;
using services::resource_catalog::Kind;
using nlohmann::json;

// id and label are built before owner and name are moved from; the other way round they would be
// put together from moved-from strings. Owner ann and name sales give the ID ann/sales and the
// label @ann/sales.
BulkTarget target(std::string owner, std::string name, Kind kind = Kind::Plot) {
  BulkTarget t;
  t.id = owner + "/" + name;
  t.label = "@" + owner + "/" + name;
  t.owner = std::move(owner);
  t.name = std::move(name);
  t.kind = kind;
  return t;
}

// The key depends on kind and org. A UserGroup crew with org demo is @demo~crew, where org holds
// the owning user; an OrgGroup ops of acme is +acme~ops; an Org acme, which has no org, is +acme.
// The spec is the key with ~r added.
BulkGrantee group(BulkGrantee::Kind kind, std::string id, std::optional<std::string> org) {
  BulkGrantee g;
  g.kind = kind;
  g.id = std::move(id);
  g.org = std::move(org);
  g.key = g.org ? fmt::format("{}{}~{}", kind == BulkGrantee::Kind::UserGroup ? "@" : "+", *g.org, g.id) : "+" + g.id;
  g.spec = g.key + "~r";
  return g;
}

TEST(BulkPaths, JoinApiPath) {
  struct Case {
    const char* root;
    std::vector<std::string> segments;
    std::string want;  // a failure text starts with "!"
  };
  // A trailing slash, the query and the fragment of the root are dropped before the segments are
  // added. A segment stays one segment: the slash in a/b becomes %2F, the sign in 50% becomes %25,
  // and ünï is encoded by its UTF-8 bytes. Dot segments are refused, since URL rules resolve them
  // and .. would lead to the parent path.
  const Case cases[] = {
      {"https://api.example.test/v1", {"users", "ann"}, "https://api.example.test/v1/users/ann"},
      {"https://api.example.test/v1/", {"users", "ann"}, "https://api.example.test/v1/users/ann"},
      {"https://api.example.test/v1?x=1#top", {"tags"}, "https://api.example.test/v1/tags"},
      {"https://api.example.test", {"tags"}, "https://api.example.test/tags"},
      {"https://api.example.test/v1", {"a/b", "c?d#e", "50%", "x y", "back\\slash"},
       "https://api.example.test/v1/a%2Fb/c%3Fd%23e/50%25/x%20y/back%5Cslash"},
      {"https://api.example.test/v1", {"ünï"}, "https://api.example.test/v1/%C3%BCn%C3%AF"},
      {"https://api.example.test/v1", {"tags", ".."}, "!Invalid path segment `..`"},
      {"https://api.example.test/v1", {".", "tags"}, "!Invalid path segment `.`"},
      {"not a url", {"tags"}, "!Invalid API root `not a url`: "},
      {"mailto:ops@example.test", {"tags"}, "!API root cannot contain resource paths"},
  };
  for (const Case& c : cases) {
    auto got = join_api_path(c.root, c.segments);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got) << c.root << " gave " << *got;
      // Only the start is compared, because the text for a bad root goes on with a reason that the
      // case does not spell out.
      EXPECT_TRUE(got.error().starts_with(c.want.substr(1))) << got.error();
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(BulkPaths, TargetUrlsAndAdministrationPaths) {
  const std::string root = "http://h/v1";
  EXPECT_EQ(*target_url(root, target("ann", "sales"), "tags", "fav"), "http://h/v1/users/ann/vis/plots/sales/tags/fav");
  EXPECT_EQ(*target_url(root, target("ann", "nightly", Kind::Job), "shared", "@bob~r"),
            "http://h/v1/users/ann/code/jobs/nightly/shared/@bob~r");
  EXPECT_EQ(*target_url(root, target("ann", "box", Kind::Computer), "tags", "+x"),
            "http://h/v1/users/ann/code/computers/box/tags/+x");
  EXPECT_EQ(*target_url(root, target("ann", "memo", Kind::Doc), "tags", "x"), "http://h/v1/users/ann/vis/docs/memo/tags/x");
  // An invitation's user is no resource: nothing of its name becomes a resource path.
  BulkTarget user = target("ann", "bob");
  user.is_resource = false;
  EXPECT_FALSE(target_url(root, user, "tags", "+x"));
  // A name from a row that tries to climb out of its own path is refused, not sent.
  EXPECT_FALSE(target_url(root, target("ann", ".."), "tags", "fav"));
  // This tag is not itself a dot segment, and its slashes are encoded, so it is sent as one
  // segment where the name .. above is refused.
  EXPECT_EQ(*target_url(root, target("ann", "sales"), "tags", "a/../b"),
            "http://h/v1/users/ann/vis/plots/sales/tags/a%2F..%2Fb");

  using K = BulkGrantee::Kind;
  // The owner ann is not part of a user group's path. An organisation's group does need its
  // organisation in the path, so without one it is refused below, like a plain user.
  EXPECT_EQ(*admin_segments(group(K::UserGroup, "team", "ann")), (std::vector<std::string>{"admin", "groups", "team"}));
  EXPECT_EQ(*admin_segments(group(K::Org, "acme", std::nullopt)), (std::vector<std::string>{"admin", "orgs", "acme"}));
  EXPECT_EQ(*admin_segments(group(K::OrgGroup, "ops", "acme")),
            (std::vector<std::string>{"admin", "orgs", "acme", "groups", "ops"}));
  for (const BulkGrantee& g : {group(K::OrgGroup, "ops", std::nullopt), group(K::User, "ann", std::nullopt)}) {
    auto got = admin_segments(g);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "The selected target is not a group");
  }
}

TEST(BulkCatalogue, QueriesAreTheDocumentsTheServiceKnows) {
  // The lengths pin the query texts, so a character added or dropped fails here. The double
  // answers its exact documents, which means a changed query has to change there too.
  EXPECT_EQ(kUsersQuery.size(), 121u);
  EXPECT_EQ(kGroupsQuery.size(), 1170u);
  EXPECT_EQ(role_rank("founder"), 4);
  EXPECT_EQ(role_rank("member"), 1);
  // Ranks go by the exact lower-case word: Admin with a capital gets 0, below member.
  EXPECT_EQ(role_rank("Admin"), 0);
  GroupRaw g;
  // Ann and ann count as one person, because names are put in lower case, and the admin entry wins
  // over the member entry.
  g.members = {"Ann", "bob"};
  g.admins = {"ann"};
  EXPECT_EQ(member_roles(g), (MemberRoles{{"ann", "admin"}, {"bob", "member"}}));
}

GroupRaw raw(std::string id, std::string type, std::vector<GroupRaw> subs = {}) {
  GroupRaw g;
  g.id = std::move(id);
  g.type = std::move(type);
  g.name = "Name of " + g.id;
  g.groups = std::move(subs);
  return g;
}

TEST(BulkCatalogue, AssemblyFlattensRolesAndKeepsTheLastVisit) {
  BulkCatalogLoad load;
  // ME is the user itself in another case and is left out, the second ann replaces the first, and
  // the row without a username is dropped. That leaves ann:A2 and zed:Zed, in sorted order.
  load.users = std::vector<UserRaw>{{"zed", "Zed", "user", ""}, {"ME", "Me", "user", ""}, {"ann", "A1", "", ""},
                                    {"ann", "A2", "", ""}, {"", "blank", "", ""}};
  MeRaw me;
  GroupRaw member_sub = raw("ops", "org_group");
  member_sub.admins = {"me"};  // an admin of the group while a member of its organisation
  me.member.push_back(raw("acme", "org", {member_sub, raw("docs", "org_group")}));
  // This group is listed outside its organisation, so the first part of its key comes from
  // parent_id: +beta~eng.
  GroupRaw top_level = raw("eng", "org_group");
  top_level.parent_id = "beta";
  me.admin.push_back(raw("BETA", "org", {raw("team", "org_group")}));
  me.member.push_back(top_level);
  GroupRaw users_group = raw("friends", "user_group");
  users_group.owner = "me";
  me.founder.push_back(users_group);
  me.member.push_back(users_group);  // seen again later: the member entry stays
  me.member.push_back(raw("", "org"));
  me.member.push_back(raw("nobody", "user_group"));  // no owner
  load.groups = std::optional<MeRaw>(me);
  load.tags = std::unexpected(std::string("tags down"));

  auto catalog = assemble_catalog(std::move(load), "me");
  ASSERT_TRUE(catalog) << catalog.error();
  std::vector<std::string> users;
  for (const UserRaw& u : catalog->users) users.push_back(u.username + ":" + u.name);
  EXPECT_EQ(users, (std::vector<std::string>{"ann:A2", "zed:Zed"}));
  std::vector<std::string> groups;
  for (const BulkGrantee& g : catalog->groups) groups.push_back(g.key + " " + g.role + " " + g.spec);
  // The order is by bytes: + comes before @ and capitals before small letters, so +BETA precedes
  // +acme. The groups docs and team list no members and take the role held in their organisation,
  // member and admin. The group ops lists me as admin, which counts for more than the member role
  // in acme.
  EXPECT_EQ(groups, (std::vector<std::string>{"+BETA admin +BETA~r", "+BETA~team admin +BETA~team~r",
                                              "+acme member +acme~r", "+acme~docs member +acme~docs~r",
                                              "+acme~ops admin +acme~ops~r", "+beta~eng member +beta~eng~r",
                                              "@me~friends member @me~friends~r"}));
  // The set holds the ID in lower case, while the key above keeps BETA as it came.
  EXPECT_EQ(catalog->admin_orgs, (std::set<std::string>{"beta"}));
  EXPECT_EQ(catalog->group_members.at("+acme~ops"), (MemberRoles{{"me", "admin"}}));
  EXPECT_EQ(catalog->warnings, (std::vector<std::string>{"tags down"}));
  EXPECT_EQ(catalog->tags, system_tags());  // the system tags stay when the tag lists failed

  // One failed part is just a warning, as with the tags above. With all three failed there is no
  // catalogue, and the error joins the texts in the order users, groups, tags.
  BulkCatalogLoad failed{std::unexpected(std::string("u")), std::unexpected(std::string("g")),
                         std::unexpected(std::string("t"))};
  auto none = assemble_catalog(std::move(failed), "me");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "u · g · t");
}

// One double for the file; each test starts from a clean log and no injected answers.
class BulkBackend : public kavro::testing::DoubleSuite {
 protected:
  // Changes the bulk fixture for this test (the reset restores it).
  static void set_bulk(const json& patch) {
    // This is a copy, so it has to be put back after the change. A merge patch replaces an array
    // whole, removes a member given as null and leaves members it does not name alone.
    json bulk = state()["bulk"];
    bulk.merge_patch(patch);
    put_state("bulk", bulk);
  }
  // Matching is by prefix, so the path of a group also finds the requests below it, such as its
  // profile/name. The entries are copies in log order.
  static std::vector<json> requests(const std::string& method, const std::string& prefix) {
    std::vector<json> out;
    for (const json& e : double_->log()) {
      if (e["method"] == method && e["path"].get<std::string>().starts_with(prefix)) out.push_back(e);
    }
    return out;
  }
  static std::vector<BulkTarget> targets(int n, const std::string& owner = "bulk") {
    std::vector<BulkTarget> out;
    for (int i = 0; i < n; ++i) out.push_back(target(owner, "r" + std::to_string(i)));
    return out;
  }
};

TEST_F(BulkBackend, SendRequestCountsConflictAsSuccessAndWordsFailures) {
  set_bulk({{"conflict", {"dup"}}});
  platform::http::Request put;
  put.method = "PUT";
  put.url = *target_url(root(), target("bulk", "dup"), "tags", "fav");
  // The service answers 409 Conflict for dup, and send_request reports that like any success, so
  // its caller cannot tell the two apart.
  EXPECT_TRUE(run_task(send_request(client(), put, "Could not tag")));
  EXPECT_EQ(requests("PUT", "/v1/users/bulk/vis/plots/dup/tags/fav").at(0)["headers"]["accept"], "application/json");

  double_->inject({{"path", "/v1/users/bulk/vis/plots/gone/tags/fav"}, {"status", 404}, {"body", {{"message", "No such plot"}}}});
  put.url = *target_url(root(), target("bulk", "gone"), "tags", "fav");
  auto refused = run_task(send_request(client(), put, "Could not tag"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not tag (HTTP 404 Not Found): No such plot");

  // With no listener on the port there is no HTTP answer and so no status in the text. The rest of
  // the message comes from the transport and is left open.
  kavro::test::ClosedPort closed;
  put.url = fmt::format("http://127.0.0.1:{}/v1/x", closed.port());
  auto unreachable = run_task(send_request(client(), put, "Could not tag"));
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Could not tag: ")) << unreachable.error();
}

TEST_F(BulkBackend, TagListsMergeOrFallBack) {
  auto both = run_task(load_tags(client(), root()));
  ASSERT_TRUE(both) << both.error();
  // Merging trims the tags: the wip that /tags sends with a blank on either side, as the next part
  // shows, appears here without them.
  EXPECT_EQ(*both, (std::vector<std::string>{"fav", "like", "follow", "ignore", "wip", "archived", "+mine", "+team",
                                             "=public-data"}));

  // With /t refused, the list from /tags is the whole result. It has no +mine and no fav, so
  // neither the merging nor the system tags are applied to it.
  double_->inject({{"path", "/v1/t"}, {"status", 404}});
  auto one = run_task(load_tags(client(), root()));
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(*one, (std::vector<std::string>{"+team", "=public-data", " wip "}));  // as it came

  double_->reset();
  // Both lists fail now, one by its status and the other by its shape, a map where a list is due.
  // The error carries both texts, the one for /tags first.
  double_->inject({{"path", "/v1/tags"}, {"status", 500}, {"times", 1}});
  double_->inject({{"path", "/v1/t"}, {"status", 200}, {"body", {{"not", "a list"}}}, {"times", 1}});
  auto none = run_task(load_tags(client(), root()));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "Could not load /tags tags (HTTP 500 Internal Server Error): injected failure · Invalid /t tags response: "
            "invalid type: map, expected a sequence");

  // The root does not parse, so the error comes from building the path and not from an answer.
  auto bad_root = run_task(load_tag_catalog(client(), "::", "tags"));
  ASSERT_FALSE(bad_root);
  EXPECT_TRUE(bad_root.error().starts_with("Invalid API root `::`: ")) << bad_root.error();
}

TEST_F(BulkBackend, CatalogueFromTheDouble) {
  auto endpoint = services::graphql_endpoint(root());
  ASSERT_TRUE(endpoint);
  auto load = run_task(load_catalog(client(), *endpoint, root()));
  auto catalog = assemble_catalog(std::move(load), "demo");
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_TRUE(catalog->warnings.empty()) << catalog->warnings.at(0);
  std::vector<std::string> users;
  for (const UserRaw& u : catalog->users) users.push_back(u.username);
  EXPECT_EQ(users, (std::vector<std::string>{"Bob", "acme", "ada", "grace", "linus"}));  // demo itself left out
  std::vector<std::string> keys;
  for (const BulkGrantee& g : catalog->groups) keys.push_back(g.key + "=" + g.role);
  // acme is met as founder and, later, as member: the member visit stays, and its
  // groups take the role their own member lists give demo.
  EXPECT_EQ(keys, (std::vector<std::string>{"+acme=member", "+acme~Ops=admin", "+acme~team=member", "+zeta=member",
                                            "@ada~friends=member", "@demo~friends=founder"}));
  EXPECT_EQ(catalog->admin_orgs, (std::set<std::string>{"acme"}));
  // The double answers only its exact documents and variables: both were accepted.
  std::vector<std::string> operations;
  for (const json& e : double_->log()) {
    if (e.contains("operation")) operations.push_back(e["operation"]);
  }
  // Sorted because the order in which the two queries reach the double is not what is checked.
  std::sort(operations.begin(), operations.end());
  EXPECT_EQ(operations, (std::vector<std::string>{"BulkActionGroups", "BulkActionUsers"}));
}

TEST_F(BulkBackend, CatalogueFetchFailures) {
  auto endpoint = *services::graphql_endpoint(root());
  struct Case {
    json rule;
    std::string want;
  };
  // Errors in the answer win over data sent with them, and their messages are joined. An empty
  // error list is no error, so that case fails on the missing data instead. A null in place of the
  // list is refused as the wrong type.
  const Case cases[] = {
      {{{"body", {{"errors", {{{"message", "a"}}, {{"message", "b"}}}}, {"data", {{"users", json::array()}}}}}}, "a, b"},
      {{{"body", {{"errors", nullptr}, {"data", {{"users", json::array()}}}}}},
       "Invalid users response: invalid type: null, expected a sequence"},
      {{{"body", {{"errors", json::array()}}}}, "users response contained no data"},
      {{{"status", 502}}, "Could not load users (HTTP 502 Bad Gateway): injected failure"},
      {{{"body", {{"data", {{"users", {{{"username", 5}}}}}}}}},
       "Invalid users response: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    // Clears the rule of the case before, which is for the same operation.
    double_->reset();
    json rule = c.rule;
    rule["operation"] = "BulkActionUsers";
    // The 502 case brings its own status. The others are answered with 200, so that it is the body
    // that fails.
    if (!rule.contains("status")) rule["status"] = 200;
    double_->inject(rule);
    auto users = run_task(fetch_users(client(), endpoint));
    ASSERT_FALSE(users) << c.want;
    EXPECT_EQ(users.error(), c.want);
  }
  double_->reset();
  // Data without users is an empty list, not an error. In the same way a null me below is a
  // success without a value, so has_value must be checked before the result is used.
  double_->inject({{"operation", "BulkActionUsers"}, {"status", 200}, {"body", {{"data", json::object()}}}});
  auto empty = run_task(fetch_users(client(), endpoint));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  double_->inject({{"operation", "BulkActionGroups"}, {"status", 200}, {"body", {{"data", {{"me", nullptr}}}}}});
  auto no_me = run_task(fetch_groups(client(), endpoint));
  ASSERT_TRUE(no_me) << no_me.error();
  EXPECT_FALSE(no_me->has_value());
}

TEST_F(BulkBackend, TagBatchKeepsEightInFlightAndNamesEveryFailure) {
  // The delay holds requests open so that they overlap, and 20 targets are more than eight, so
  // maxInFlight can show that the limit is reached and not passed.
  set_bulk({{"delayMs", 60}, {"gate", 8}, {"conflict", {"r3"}}});
  double_->inject({{"path", "/v1/users/bulk/vis/plots/r5/tags/+team"}, {"status", 403}, {"body", {{"message", "Not yours"}}}});
  double_->inject({{"path", "/v1/users/bulk/vis/plots/r9/tags/+team"}, {"drop", true}});
  UpdateTag request{targets(20), "+team", true};
  BatchFinished batch = run_task(apply_tag(client(), root(), std::move(request)));
  EXPECT_EQ(state()["bulk"]["maxInFlight"], 8);
  // 20 targets less r5, refused with 403, and r9, whose connection is dropped. Neither one stops
  // the rest of the batch.
  EXPECT_EQ(batch.succeeded.size(), 18u);  // r3's 409 is a success
  ASSERT_EQ(batch.failed.size(), 2u);
  // Looked up by label, so the test does not depend on the order in which the failures are listed.
  std::map<std::string, std::string> failures;
  for (const BulkFailure& f : batch.failed) failures[f.label] = f.error;
  EXPECT_EQ(failures.at("@bulk/r5"), "Could not update tag `+team` on @bulk/r5 (HTTP 403 Forbidden): Not yours");
  EXPECT_TRUE(failures.at("@bulk/r9").starts_with("Could not update tag `+team` on @bulk/r9: ")) << failures.at("@bulk/r9");
  EXPECT_EQ(batch.change, BulkChange(TagChange{"+team", true}));
  // One request per target (the transport may reconnect once for the dropped one).
  std::set<std::string> paths;
  for (const json& e : requests("PUT", "/v1/users/bulk/vis/plots/")) paths.insert(e["path"].get<std::string>());
  EXPECT_EQ(paths.size(), 20u);
}

TEST_F(BulkBackend, SharingCreatesTheGroupFirstOrFailsEveryTarget) {
  using K = BulkGrantee::Kind;
  UpdateSharing ok;
  ok.targets = targets(3);
  ok.grantee = group(K::UserGroup, "crew", "demo");
  // A creation has the group put in place before it is given access to the targets. The name is
  // sent as it stands, blanks included, whereas a description of nothing but blanks is not sent.
  ok.creation = std::make_unique<BulkGroupCreation>(BulkGroupCreation{ok.grantee, " Crew ", "   "});
  BatchFinished shared = run_task(apply_sharing(client(), root(), std::move(ok)));
  EXPECT_EQ(shared.succeeded.size(), 3u);
  EXPECT_EQ(requests("PUT", "/v1/admin/groups/crew").size(), 2u);  // the group and its name, not the blank description
  auto name = requests("PUT", "/v1/admin/groups/crew/profile/name");
  ASSERT_EQ(name.size(), 1u);
  EXPECT_EQ(name[0]["body"], " Crew ");
  EXPECT_EQ(requests("PUT", "/v1/users/bulk/vis/plots/r0/shared/@demo~crew~r").size(), 1u);

  double_->reset();
  // The refusal is for the group itself, so no request goes out for the targets. All three are
  // still listed as failed with the creation's error, which keeps the batch accounting for each
  // target.
  double_->inject({{"path", "/v1/admin/groups/crew"}, {"status", 403}, {"body", {{"message", "No"}}}});
  UpdateSharing refused;
  refused.targets = targets(3);
  refused.grantee = group(K::UserGroup, "crew", "demo");
  refused.creation = std::make_unique<BulkGroupCreation>(BulkGroupCreation{refused.grantee, "", ""});
  BatchFinished failed = run_task(apply_sharing(client(), root(), std::move(refused)));
  EXPECT_TRUE(failed.succeeded.empty());
  ASSERT_EQ(failed.failed.size(), 3u);
  for (const BulkFailure& f : failed.failed) {
    EXPECT_EQ(f.error, "Could not create @demo~crew (HTTP 403 Forbidden): No");
  }
  EXPECT_TRUE(requests("PUT", "/v1/users/").empty());

  UpdateSharing unshare;
  unshare.targets = targets(1);
  unshare.grantee = group(K::Org, "acme", std::nullopt);
  unshare.share = false;
  BatchFinished removed = run_task(apply_sharing(client(), root(), std::move(unshare)));
  EXPECT_EQ(requests("DELETE", "/v1/users/bulk/vis/plots/r0/shared/+acme").size(), 1u);  // the key, not the spec
  // The change names the grantee by its spec, with ~r, although the path of the DELETE ends in the
  // key.
  EXPECT_EQ(removed.change, BulkChange(ShareChange{"+acme~r", false}));
}

TEST_F(BulkBackend, InvitationsUseThePluralRoleAndNeedAGroup) {
  Invite invite{{"ada", "grace"}, group(BulkGrantee::Kind::OrgGroup, "team", "acme"), "member"};
  BatchFinished batch = run_task(invite_users(client(), root(), std::move(invite)));
  EXPECT_EQ(batch.succeeded.size(), 2u);
  // The role member becomes members in the path, with one request for each user. The change below
  // keeps the singular and names the group by its key, without ~r, unlike a sharing change.
  EXPECT_EQ(requests("PUT", "/v1/admin/orgs/acme/groups/team/roles/members/").size(), 2u);
  EXPECT_EQ(batch.change, BulkChange(InviteChange{"+acme~team", "member"}));

  Invite to_user{{"ada"}, group(BulkGrantee::Kind::User, "bob", std::nullopt), "admin"};
  BatchFinished refused = run_task(invite_users(client(), root(), std::move(to_user)));
  ASSERT_EQ(refused.failed.size(), 1u);
  // The text is the one admin_segments gives for a grantee that is no group. It is reported for
  // the invited user, with the plain name as ID and the name with @ as label.
  EXPECT_EQ(refused.failed[0], (BulkFailure{"ada", "@ada", "The selected target is not a group"}));

  // A batch without targets finishes with both lists empty and is not an error.
  BatchFinished none = run_task(apply_tag(client(), root(), UpdateTag{{}, "fav", true}));
  EXPECT_TRUE(none.succeeded.empty());
  EXPECT_TRUE(none.failed.empty());
}

namespace runtime = platform::runtime;
using services::client::Connection;

// Sends the requests, then reads the events the task sends until it ends.
runtime::Task<std::vector<BulkEvent>> converse(Connection settings, std::vector<BulkRequest> requests, bool keep_open) {
  auto [request_tx, request_rx] = runtime::unbounded_channel<BulkRequest>();
  auto [event_tx, event_rx] = runtime::unbounded_channel<BulkEvent>();
  // The channel is unbounded, so all requests can be queued before run starts to read.
  for (BulkRequest& r : requests) request_tx.send(std::move(r));
  // Giving up the sender closes the channel, and run ends after the queued requests. With
  // keep_open the sender lives on, so a Shutdown among the requests has to end it; otherwise the
  // wait below would not finish.
  if (!keep_open) request_tx = RequestSender{};
  runtime::WakeHandle wake;
  co_await run(std::move(settings), "demo", std::move(request_rx), std::move(event_tx), wake);
  std::vector<BulkEvent> events;
  while (auto e = event_rx.try_receive()) events.push_back(std::move(*e));
  // run has ended by now, so the loop has taken every event. The wake must be set if there was an
  // event and must not be set if there was none.
  EXPECT_EQ(wake.try_take(), !events.empty());
  co_return events;
}

TEST_F(BulkBackend, TheTaskServesRequestsInOrderForTheUserOfTheMoment) {
  // SetUser sends no event but changes the user for the requests after it, and the UpdateTag
  // without targets still gets its answer. The five requests read up to Shutdown therefore give
  // three events.
  std::vector<BulkRequest> requests;
  requests.emplace_back(LoadCatalog{});
  requests.emplace_back(SetUser{"ada"});
  requests.emplace_back(LoadCatalog{});
  requests.emplace_back(UpdateTag{});
  requests.emplace_back(Shutdown{});
  requests.emplace_back(LoadCatalog{});  // after Shutdown: never read
  auto events = run_task(converse(Connection{root(), double_->token, {}}, std::move(requests), true));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<CatalogLoaded>(events[0]).user, "demo");
  EXPECT_EQ(std::get<CatalogLoaded>(events[1]).user, "ada");
  EXPECT_TRUE(std::holds_alternative<BatchFinished>(events[2]));

  std::vector<BulkRequest> more;
  more.emplace_back(LoadCatalog{});
  // The control character \x01 is not allowed in a header value, so the token is refused. The
  // failure arrives as the answer to LoadCatalog, and run still ends normally when its channel is
  // closed.
  auto broken = run_task(converse(Connection{root(), "bad\x01token", {}}, std::move(more), false));
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(std::get<CatalogFailed>(broken[0]).error, "Invalid API token: failed to parse header value");

  std::vector<BulkRequest> bad_root;
  bad_root.emplace_back(LoadCatalog{});
  // A root that does not parse is reported in the same way, as a single CatalogFailed event.
  auto no_endpoint = run_task(converse(Connection{"::", double_->token, {}}, std::move(bad_root), false));
  ASSERT_EQ(no_endpoint.size(), 1u);
  EXPECT_TRUE(std::get<CatalogFailed>(no_endpoint[0]).error.starts_with("Invalid API root")) << std::get<CatalogFailed>(no_endpoint[0]).error;
}

}  // namespace
}  // namespace kavro::view_parts::bulk_actions::backend
