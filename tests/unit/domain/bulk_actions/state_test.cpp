/*
 * Drives the state behind the bulk action dialog without a screen or a backend: what a typed
 * target means, which candidates and impact rows appear, how the stages follow each other, and how
 * events change the outcomes. StateFixture holds the far ends of the handle's two channels, so a
 * test reads the requests that were sent and plays the backend by sending events. Events take
 * effect only once drain_events has run. The dialog lives inside the handle, and tests often set
 * its fields directly to start from a given stage.
 */
#include "domain/bulk_actions/state.hpp"

#include <gtest/gtest.h>

#include "view_parts/bulk_actions/bulk_targets.hpp"

namespace kavro::domain::bulk_actions {
namespace {

namespace runtime = platform::runtime;
using K = BulkGrantee::Kind;

using view_parts::bulk_actions::testing::target;

// Builds a grantee as the catalogue would hold it, with read access in its spec. For "+acme~ops"
// the id is "ops" and the org "acme"; for "+acme" the id is "acme" and the org stays unset.
BulkGrantee known(K kind, std::string key, std::string role = "member", std::string name = "") {
  BulkGrantee g;
  g.kind = kind;
  g.key = key;
  g.spec = key + "~r";
  g.id = key.substr(key.rfind('~') == std::string::npos ? 1 : key.rfind('~') + 1);
  // Position 0 holds the sigil, so the org starts at 1 and runs up to the first tilde: in
  // "@me~crew" the tilde is at 3, giving the two characters "me".
  if (auto t = key.find('~'); t != std::string::npos) g.org = key.substr(1, t - 1);
  g.role = std::move(role);
  g.name = std::move(name);
  g.known = true;
  return g;
}

// A handle with both channel ends in the test's hands.
struct StateFixture {
  BulkActions handle;
  // Replacing this with an empty receiver makes the handle's sends fail, which is how a test ends
  // the backend.
  RequestReceiver requests;
  EventSender events;

  explicit StateFixture(std::string user = "me") {
    auto [rtx, rrx] = runtime::unbounded_channel<BulkRequest>();
    auto [etx, erx] = runtime::unbounded_channel<BulkEvent>();
    handle.user = std::move(user);
    handle.requests = std::move(rtx);
    handle.events = std::move(erx);
    requests = std::move(rrx);
    events = std::move(etx);
  }
  // Empties the queue and gives the variant index of each request. A second call therefore reports
  // only what was sent since the first.
  std::vector<std::size_t> sent() {
    std::vector<std::size_t> out;
    while (auto r = requests.try_receive()) out.push_back(r->index());
    return out;
  }
  // The reference points into the handle, so it is good only while the fixture and its dialog
  // live.
  BulkDialog& open_with(BulkActionKind action, std::vector<BulkTarget> targets) {
    open(handle, action, std::move(targets));
    return *handle.dialog;
  }
};

// These must follow the order of the alternatives in BulkRequest, since sent() compares by index.
constexpr std::size_t kSetUser = 0, kLoadCatalog = 1, kUpdateTag = 2, kUpdateSharing = 3, kInvite = 4, kShutdown = 5;

TEST(BulkDialogState, TypedTargets) {
  struct Case {
    const char* input;
    const char* key;  // nullptr: no typed target
    const char* spec;
    K kind;
  };
  // Input is trimmed and lowered, and gets "~r" when no access is typed. A last part made of
  // access letters is read as access, otherwise as a group name, so "@ann~rw" is a user and
  // "@ann~team" a group. The access keeps its typed order, as "wr" shows. One-letter names, a bare
  // org and names that look like access give no target.
  const Case cases[] = {
      {"@ann", "@ann", "@ann~r", K::User},
      {"  @Ann~RW ", "@ann", "@ann~rw", K::User},
      {"@ann~team", "@ann~team", "@ann~team~r", K::UserGroup},
      {"+acme~ops~rwx", "+acme~ops", "+acme~ops~rwx", K::OrgGroup},
      {"+acme~ops~wr", "+acme~ops", "+acme~ops~wr", K::OrgGroup},
      {"@ann~", nullptr, nullptr, K::User},
      {"@ann~~r", nullptr, nullptr, K::User},
      {"+acme", nullptr, nullptr, K::User},
      {"@ann~t", nullptr, nullptr, K::User},
      {"@rw", nullptr, nullptr, K::User},
      {"@x", nullptr, nullptr, K::User},
      {"+acme~rw", nullptr, nullptr, K::User},
      {"@a~b~c", nullptr, nullptr, K::User},
      {"ann", nullptr, nullptr, K::User},
      {"@ann~Team.X", nullptr, nullptr, K::User},
  };
  for (const Case& c : cases) {
    auto got = typed_target(c.input);
    // Rows without a key end here, so the kind written in them is not compared.
    if (c.key == nullptr) {
      EXPECT_FALSE(got) << c.input << " gave " << got->key;
      continue;
    }
    ASSERT_TRUE(got) << c.input;
    EXPECT_EQ(got->key, c.key) << c.input;
    EXPECT_EQ(got->spec, c.spec) << c.input;
    EXPECT_EQ(got->kind, c.kind) << c.input;
    EXPECT_FALSE(got->known);
  }
  EXPECT_EQ(typed_target("@ann")->summary, "Unknown user · Dravik will verify visibility");
  EXPECT_EQ(typed_target("@ann~team")->summary, "Group does not exist");
}

// Groups come before users. The catalogue lists the groups out of order, so the expected order of
// their keys must come from sorting.
TEST(BulkDialogState, CandidatesOrderAndTypedAccess) {
  StateFixture f;
  f.handle.catalog.groups = {known(K::UserGroup, "@me~crew"), known(K::OrgGroup, "+acme~ops", "admin", "Ops"),
                             known(K::Org, "+acme", "founder", "Acme"), known(K::OrgGroup, "+acme~docs", "member")};
  f.handle.catalog.users = {{"ann", "Ann A", "user", "likes acme"}, {"bob", "Bob", "user", ""}};
  BulkDialog& d = f.open_with(BulkActionKind::Share, {target("p1")});
  auto keys = [&] {
    std::vector<std::string> out;
    for (const BulkGrantee& g : grantee_candidates(f.handle, d)) out.push_back(g.spec);
    return out;
  };
  EXPECT_EQ(keys(), (std::vector<std::string>{"+acme~r", "+acme~docs~r", "+acme~ops~r", "@me~crew~r", "@ann~r", "@bob~r"}));
  // The search also looks at the text about a user: ann stays because hers says "likes acme", and
  // bob drops out.
  d.input = "acme";
  EXPECT_EQ(keys(), (std::vector<std::string>{"+acme~r", "+acme~docs~r", "+acme~ops~r", "@ann~r"}));
  d.input = "+acme~ops~rw";  // the catalogue entry, moved up, with the typed access
  auto typed = grantee_candidates(f.handle, d);
  ASSERT_FALSE(typed.empty());
  EXPECT_EQ(typed[0].spec, "+acme~ops~rw");
  // The name and the known flag come from the catalogue entry, only the spec from the typed text.
  // A bare typed target would have neither.
  EXPECT_EQ(typed[0].name, "Ops");
  EXPECT_TRUE(typed[0].known);
  d.input = "@ann";  // users are searched for the whole key: the typed user comes first alone
  EXPECT_EQ(keys(), (std::vector<std::string>{"@ann~r"}));
  // The row is the typed target and not the catalogue's ann, hence it is not known.
  EXPECT_FALSE(grantee_candidates(f.handle, d)[0].known);

  d.action = BulkActionKind::Invite;  // admin and founder groups only, no users, no parsing
  d.input.clear();
  EXPECT_EQ(keys(), (std::vector<std::string>{"+acme~r", "+acme~ops~r"}));
}

TEST(BulkDialogState, TagPicksFollowTheMode) {
  StateFixture f;
  // Both targets carry fav and only p2 carries wip, which gives one tag held by all and one held
  // by some.
  BulkDialog& d = f.open_with(BulkActionKind::Tag, {target("p1", {"fav"}), target("p2", {"fav", "wip"})});
  // Submit acts on the row under the cursor, so the cursor goes back to the first match of the new
  // search text.
  auto pick = [&](std::string_view tag) {
    d.input = std::string(tag);
    d.cursor = 0;
    submit(f.handle, d);
  };
  pick("fav");  // every target carries it: Auto removes
  pick("wip");  // some carry it: Auto attaches
  EXPECT_EQ(d.tag_changes, (std::vector<BulkTagChange>{{"fav", false}, {"wip", true}}));
  pick("wip");  // picked again: withdrawn
  EXPECT_EQ(d.tag_changes, (std::vector<BulkTagChange>{{"fav", false}}));
  d.mode = BulkChangeMode::Add;
  // The plan held a removal and Add wants the opposite, so the entry is replaced. Under Auto the
  // same pick would have withdrawn it.
  pick("fav");  // another mode: turned around
  EXPECT_EQ(d.tag_changes, (std::vector<BulkTagChange>{{"fav", true}}));
  EXPECT_EQ(tag_presence(d.targets, "wip"), "SOME");
  EXPECT_EQ(tag_presence(d.targets, "fav"), "ALL");
  EXPECT_EQ(tag_presence(d.targets, "like"), "NONE");
  pick("+brand-new");  // the create row plans the typed tag
  // The planned tag keeps its leading plus.
  EXPECT_EQ(d.tag_changes.back(), (BulkTagChange{"+brand-new", true}));
}

TEST(BulkDialogState, GrantsUpsertAndGroupCreation) {
  // The capital letter matters: "@me~crew" further down must still count as this user's own group.
  StateFixture f("Me");
  f.handle.catalog.admin_orgs = {"acme"};
  BulkDialog& d = f.open_with(BulkActionKind::Share, {target("p1")});
  auto pick = [&](std::string_view typed) {
    d.input = std::string(typed);
    d.cursor = 0;
    submit(f.handle, d);
  };
  // Grants are matched by key, and both picks have the key "@ann". A different spec replaces the
  // grant, an equal one withdraws it.
  pick("@ann");
  pick("@ann~rw");  // another access replaces
  ASSERT_EQ(d.grants.size(), 1u);
  EXPECT_EQ(d.grants[0].grantee.spec, "@ann~rw");
  pick("@ann~rw");  // the same again withdraws
  EXPECT_TRUE(d.grants.empty());

  pick("@bob~team");  // not ours to create
  EXPECT_EQ(d.notice, "@bob~team does not exist, or you cannot create it");
  EXPECT_TRUE(d.grants.empty());
  EXPECT_FALSE(can_create(*typed_target("+other~ops"), "me", f.handle.catalog.admin_orgs));
  // The typed org is lowered to "acme" before it is looked up among the admin orgs.
  EXPECT_TRUE(can_create(*typed_target("+ACME~ops"), "me", f.handle.catalog.admin_orgs));

  pick("@me~crew");  // ours: name and description first
  EXPECT_EQ(d.stage, BulkStage::Name);
  insert_text(d, "Crew");
  submit(f.handle, d);
  EXPECT_EQ(d.stage, BulkStage::Description);
  insert_text(d, "draft");
  // False means that the dialog stays open; back has only moved it one stage down, from
  // Description to Name.
  EXPECT_FALSE(back(d));  // back keeps the description and shows the name again
  EXPECT_EQ(d.input, "Crew");
  submit(f.handle, d);
  EXPECT_EQ(d.input, "");  // the description is typed afresh
  insert_text(d, "final");
  submit(f.handle, d);
  EXPECT_EQ(d.stage, BulkStage::Choose);
  // The group enters the plan only after both texts are given, as one grant that carries its
  // creation.
  ASSERT_EQ(d.grants.size(), 1u);
  ASSERT_TRUE(d.grants[0].creation);
  EXPECT_EQ(d.grants[0].creation->name, "Crew");
  EXPECT_EQ(d.grants[0].creation->description, "final");
  EXPECT_FALSE(d.chosen);
}

TEST(BulkDialogState, ImpactRowsAndCounters) {
  StateFixture f;
  // The three targets cover the cases for ann: held with more access, held under another letter
  // case, and not held. Only p2 is shared with acme.
  BulkDialog& d = f.open_with(BulkActionKind::Share,
                              {target("p1", {}, {"@ann~rw"}), target("p2", {}, {"@ANN~r", "+acme~r"}), target("p3")});
  // The flag tells a grant from a withdrawal, so ann gains access here and acme loses it.
  d.grants.push_back({*typed_target("@ann~r"), true, std::nullopt});
  d.grants.push_back({known(K::Org, "+acme"), false, std::nullopt});
  BulkImpact review = impact(f.handle, d);
  std::vector<std::string> rows;
  for (const BulkImpactRow& r : review.rows) rows.push_back(std::string(r.change) + " " + r.detail + " " + r.target_label);
  // The rows follow the order of the grants. For acme, the untouched p1 and p3 stand before p2,
  // which loses its share.
  EXPECT_EQ(rows, (std::vector<std::string>{"CHANGE @ann~rw → @ann~r @ann/p1", "CHANGE @ANN~r → @ann~r @ann/p2",
                                            "GAIN @ann~r @ann/p3", "SAME +acme @ann/p1", "SAME +acme @ann/p3",
                                            "LOSE +acme @ann/p2"}));
  // The two CHANGE rows count as gains along with the single GAIN, even though p1 goes from rw
  // down to r.
  EXPECT_EQ(review.gain, 3u);
  EXPECT_EQ(review.lose, 1u);
  EXPECT_EQ(review.unchanged, 2u);
  EXPECT_EQ(review.verified, 0u);

  // A share known only by its display name could be the grantee: left to the service.
  d.targets = {target("p4", {}, {"Ada's friends"})};
  BulkImpact unknown = impact(f.handle, d);
  // Both grants meet the one unclear target, and each pair adds a row to be checked.
  EXPECT_EQ(unknown.verified, 2u);
  EXPECT_EQ(unknown.rows[0].change, "CHECK");

  // Invitations: without a member map every target is left to the service.
  StateFixture g;
  BulkTarget user = target("bob");
  user.is_resource = false;
  BulkDialog& inv = g.open_with(BulkActionKind::Invite, {user, target("Carol")});
  inv.chosen = ChosenGrantee{known(K::UserGroup, "@me~crew", "admin"), true};
  EXPECT_EQ(impact(g.handle, inv).verified, 2u);
  // Carol is found although the member map writes her name in lower case.
  g.handle.catalog.group_members["@me~crew"] = {{"carol", "member"}, {"bob", "admin"}};
  inv.role = "admin";
  BulkImpact members = impact(g.handle, inv);
  ASSERT_EQ(members.rows.size(), 2u);
  // This row is Carol's, though she is the second target: bob, who is already admin, comes after
  // the real change.
  EXPECT_EQ(members.rows[0].detail, "member → admin");
  EXPECT_EQ(members.rows[1].detail, "already admin");
}

TEST(BulkDialogState, StagesOfAnInvitation) {
  StateFixture f;
  f.handle.catalog.groups = {known(K::OrgGroup, "+acme~ops", "admin")};
  BulkTarget bob = target("bob");
  bob.is_resource = false;
  BulkDialog& d = f.open_with(BulkActionKind::Invite, {bob});
  // This also empties the queue, so the later check sees the invitation alone.
  EXPECT_EQ(f.sent(), (std::vector<std::size_t>{kLoadCatalog}));
  review_now(f.handle, d);  // no plan yet: acts as Enter, which chooses the group
  EXPECT_EQ(d.stage, BulkStage::Role);
  // The roles are a list of three with admin at index 2, so one step up from the first lands
  // there.
  move_cursor(f.handle, d, -1);  // wraps to admin
  EXPECT_FALSE(back(d));  // Esc keeps the chosen group
  EXPECT_EQ(d.stage, BulkStage::Choose);
  ASSERT_TRUE(d.chosen);
  review_now(f.handle, d);
  EXPECT_EQ(d.stage, BulkStage::Review);
  // Moving the cursor does not choose a role. It was not submitted before going back, so the role
  // is still member.
  EXPECT_EQ(d.role, "member");
  EXPECT_FALSE(back(d));
  EXPECT_EQ(d.stage, BulkStage::Role);
  // Submitting the role leads back to Review, and only the next submit sends the invitation.
  d.cursor = 2;
  submit(f.handle, d);
  EXPECT_EQ(d.role, "admin");
  submit(f.handle, d);  // apply
  EXPECT_EQ(d.stage, BulkStage::Applying);
  EXPECT_EQ(f.sent(), (std::vector<std::size_t>{kInvite}));
  ASSERT_EQ(d.outcomes.size(), 1u);
  EXPECT_EQ(d.outcomes[0].change, BulkChange(InviteChange{"+acme~ops", "admin"}));
  EXPECT_FALSE(back(d));  // pending: stays open
}

TEST(BulkHandle, ApplyFeedsProgressAndAPartialFailureNamesEveryTarget) {
  StateFixture f;
  BulkDialog& d = f.open_with(BulkActionKind::Tag, {target("p1"), target("p2"), target("p3")});
  d.tag_changes = {{"fav", true}, {"wip", false}};
  d.stage = BulkStage::Review;
  submit(f.handle, d);
  // Each tag is one request that covers all the targets, while the outcomes are kept for each
  // pair: 2 tags times 3 targets make 6.
  EXPECT_EQ(f.sent(), (std::vector<std::size_t>{kLoadCatalog, kUpdateTag, kUpdateTag}));
  ASSERT_EQ(d.outcomes.size(), 6u);
  // The target p1 is listed on both sides and the success wins. The batch is matched to its
  // outcomes by the change it carries, so the three for wip stay pending.
  f.events.send(BatchFinished{{"ann/p2", "ann/p1"}, {{"ann/p3", "@ann/p3", "refused"}, {"ann/p1", "@ann/p1", "late"}},
                              TagChange{"fav", true}});
  common::responsiveness::TickBudget budget = common::responsiveness::TickBudget::make(64, std::chrono::seconds(5));
  EXPECT_TRUE(drain_events(f.handle, budget));
  Progress p = progress(d);
  EXPECT_EQ(p.pending, 3u);
  EXPECT_EQ(p.succeeded, 2u);  // listed as succeeded and failed: done
  EXPECT_EQ(p.failed, 1u);
  // Outcomes are grouped by change, then follow the order of the targets: index 2 is fav on p3.
  EXPECT_EQ(d.outcomes[2].status, BulkOutcome::Status::Failed);
  EXPECT_EQ(d.outcomes[2].error, "refused");
  EXPECT_FALSE(batch_complete(d));
  f.events.send(BatchFinished{{}, {{"ann/p1", "@ann/p1", "a"}, {"ann/p2", "@ann/p2", "b"}, {"ann/p3", "@ann/p3", "c"}},
                              TagChange{"wip", false}});
  EXPECT_TRUE(drain_events(f.handle, budget));
  EXPECT_TRUE(batch_complete(d));
  // One failure from fav and three from wip.
  EXPECT_EQ(progress(d).failed, 4u);  // nothing reports success for a failed request
  EXPECT_EQ(f.handle.finished_batches.size(), 2u);
  // With nothing pending any more, back now lets the dialog close.
  EXPECT_TRUE(back(d));

  f.handle.requests = RequestSender{};  // the backend has gone
  BulkDialog& again = f.open_with(BulkActionKind::Tag, {target("p1")});
  again.tag_changes = {{"fav", true}};
  again.stage = BulkStage::Review;
  submit(f.handle, again);
  // A send that fails must not enter Applying, where the dialog would wait for an answer that
  // cannot come.
  EXPECT_EQ(again.stage, BulkStage::Review);
  EXPECT_EQ(again.notice, "The bulk action service is unavailable");
}

TEST(BulkHandle, DrainSpendsItsShareAndWakesForTheRest) {
  // One count lies above the share of 32 and one below it.
  for (std::size_t queued : {40u, 3u}) {
    StateFixture f;
    for (std::size_t i = 0; i < queued; ++i) f.events.send(BatchFinished{{}, {}, TagChange{"fav", true}});
    // Half of 64 is 32 events, and the five seconds are meant to be long enough that the count
    // alone ends the drain.
    common::responsiveness::TickBudget budget = common::responsiveness::TickBudget::make(64, std::chrono::seconds(5)).split(2);
    EXPECT_TRUE(drain_events(f.handle, budget));
    EXPECT_EQ(f.handle.finished_batches.size(), std::min<std::size_t>(queued, 32));
    // With 40 queued, 8 remain and the handle must ask to be woken again. With 3 nothing remains,
    // and a wake would be needless.
    EXPECT_EQ(f.handle.wake.try_take(), queued > 32) << queued;
  }
}

TEST(BulkHandle, CatalogueFollowsTheUser) {
  StateFixture f("me");
  open(f.handle, BulkActionKind::Tag, {target("p1")});
  // The first request is still unanswered, so opening again must not send another.
  open(f.handle, BulkActionKind::Tag, {target("p2")});
  EXPECT_EQ(f.sent(), (std::vector<std::size_t>{kLoadCatalog}));  // once
  open(f.handle, BulkActionKind::Tag, {});
  EXPECT_EQ(f.handle.dialog->targets[0].name, "p2");  // an empty selection leaves the dialog

  set_current_user(f.handle, "you");
  EXPECT_EQ(f.sent(), (std::vector<std::size_t>{kSetUser, kLoadCatalog}));
  BulkCatalog old;
  old.tags = {"stale"};
  // The answer for the former user arrives after the switch and must be dropped, or its tags would
  // be shown to the new one.
  f.events.send(CatalogLoaded{"me", old});
  BulkCatalog fresh;
  fresh.tags = {"fav"};
  fresh.warnings = {"users down", "tags down"};
  f.events.send(CatalogLoaded{"you", fresh});
  common::responsiveness::TickBudget budget = common::responsiveness::TickBudget::make(8, std::chrono::seconds(5));
  drain_events(f.handle, budget);
  EXPECT_EQ(f.handle.catalog.tags, (std::vector<std::string>{"fav"}));
  EXPECT_TRUE(f.handle.catalog_loaded);
  EXPECT_FALSE(f.handle.catalog_requested);
  // Warnings do not stop the catalogue from loading; they are joined into one notice.
  EXPECT_EQ(f.handle.dialog->notice, "users down · tags down");

  StateFixture quiet("me");
  set_current_user(quiet.handle, "you");
  EXPECT_EQ(quiet.sent(), (std::vector<std::size_t>{kSetUser}));  // never opened: no load

  quiet.requests = RequestReceiver{};  // the backend has ended
  open(quiet.handle, BulkActionKind::Share, {target("p1")});
  EXPECT_EQ(quiet.handle.dialog->notice, kWorkerStopped);
  // The request never got out, so the flag must not stay set, or later openings would wait for an
  // answer instead of asking again.
  EXPECT_FALSE(quiet.handle.catalog_requested);
  // A failure is shown even though it names another user, unlike a loaded catalogue, which must
  // match the current one.
  quiet.events.send(CatalogFailed{"someone else", "client broken"});
  drain_events(quiet.handle, budget);
  EXPECT_EQ(quiet.handle.dialog->notice, "client broken");

  StateFixture closing;
  drop(closing.handle);
  EXPECT_EQ(closing.sent(), (std::vector<std::size_t>{kShutdown}));
  // Sending fails because drop has also let go of the handle's receiving end.
  EXPECT_FALSE(closing.events.send(BatchFinished{}));
}

TEST(BulkDialogInput, InsertAndDeleteWords) {
  BulkDialog d;
  // Input is cut at 128 characters, so 72 of the 200 are lost.
  insert_text(d, std::string(200, 'x'));
  EXPECT_EQ(d.input.size(), 128u);
  BulkDialog e;
  e.cursor = 3;
  e.notice = "old";
  // Control characters are left out, including U+0085, which takes two bytes in UTF-8. New text
  // also moves the row cursor to the top and clears the old notice.
  insert_text(e, "a\x01\tb\u0085c");
  EXPECT_EQ(e.input, "abc");
  EXPECT_EQ(e.cursor, 0u);
  EXPECT_FALSE(e.notice);

  struct Case {
    const char* text;
    const char* left;
  };
  // A tilde or a sigil ends a word and is kept, while spaces after a word go with it: "one two  "
  // leaves "one ".
  const Case cases[] = {{"+acme~ops", "+acme~"}, {"+acme~", "+acme~"}, {"one two  ", "one "}, {"@ann", "@"}, {"", ""}};
  for (const Case& c : cases) {
    std::string text = c.text;
    // This cursor is a place in the text, unlike the dialog's own, which picks a row.
    std::size_t cursor = text.size();
    delete_word(text, cursor);
    EXPECT_EQ(text, c.left) << c.text;
    EXPECT_EQ(cursor, text.size());
  }
}

}  // namespace
}  // namespace kavro::view_parts::bulk_actions
