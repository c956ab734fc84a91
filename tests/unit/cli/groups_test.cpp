#include "cli/groups.hpp"

#include <gtest/gtest.h>

#include "services/resource_catalog.hpp"
#include "support/cli_args.hpp"

using namespace kavro::cli;
using kavro::testing::parse_args;

TEST(Groups, SelectorOrderPutsMailBeforeGrid) {
  // The parser lets one selector through; a record built otherwise still has one answer.
  argv::RawCliArgs both;
  both.grid = argv::OptionalValue::bare();
  both.mail = argv::OptionalValue::of("m");
  EXPECT_EQ(groups::next_selected_kind(both), kavro::services::resource_catalog::Kind::Mail);
  both.plot = argv::OptionalValue::of("");
  EXPECT_EQ(groups::next_selected_kind(both), kavro::services::resource_catalog::Kind::Mail);
  EXPECT_EQ(groups::next_selected_kind(parse_args({"-i", "x"})), kavro::services::resource_catalog::Kind::Image);
  EXPECT_EQ(groups::next_selected_kind(parse_args({"-O", "acme"})), std::nullopt);
}

TEST(Groups, OnlyUnscopedBareSelectorsAreListings) {
  EXPECT_EQ(groups::listing_kind(parse_args({"-p"})), kavro::services::resource_catalog::Kind::Plot);
  EXPECT_EQ(groups::listing_kind(parse_args({"-j", "-l", "-f", "name~x"})), kavro::services::resource_catalog::Kind::Job);
  EXPECT_EQ(groups::listing_kind(parse_args({"-p", "-u", "bob"})), kavro::services::resource_catalog::Kind::Plot);
  EXPECT_EQ(groups::listing_kind(parse_args({"-p", "--all"})), kavro::services::resource_catalog::Kind::Plot);
  EXPECT_EQ(groups::listing_kind(parse_args({"-p", "name"})), std::nullopt);
  EXPECT_EQ(groups::listing_kind(parse_args({"-p", "-O", "a", "-G", "b"})), std::nullopt);
  argv::RawCliArgs users = parse_args({"-p"});
  users.for_user = argv::OptionalValue::bare();
  EXPECT_EQ(groups::listing_kind(users), std::nullopt);
  EXPECT_EQ(groups::listing_kind(parse_args({"-u"})), std::nullopt);
}

TEST(Groups, DecisionTable) {
  using groups::Action;
  using kavro::services::resource_catalog::Kind;
  struct Case {
    std::vector<std::string> words;
    Action action;
    std::optional<kavro::services::resource_catalog::Kind> kind = std::nullopt;
    bool credentials = false;
    // Options set bare after parsing: combinations the parser refuses on its own, which
    // this layer still answers for whatever record it is given.
    std::vector<argv::OptionalValue argv::RawCliArgs::*> bare = {};
  };
  using R = argv::RawCliArgs;
  const Case cases[] = {
      // 1: --comments needs a named group, unless a selector is named.
      {{"--comments", "-O", "acme"}, Action::CommentsNeedGroup},
      {{"--comments", "-G"}, Action::CommentsNeedGroup},
      {{"--comments", "-O", "acme", "-G="}, Action::CommentsNeedGroup},
      {{"--comments", "-p", "myplot", "-O", "acme"}, Action::ResourceCommand, Kind::Plot},
      // 2: a named organisation and group.
      {{"-O", "acme", "-G", "team", "-p"}, Action::GroupResources, Kind::Plot},
      {{"-O", "acme", "-G", "team", "-g"}, Action::GroupResources, Kind::Mail, false, {&R::mail}},
      {{"-O", "acme", "-G", "team", "-g"}, Action::GroupResources, Kind::Grid, false, {&R::for_user}},
      {{"-O", "acme", "-G", "team", "-u"}, Action::GroupMembers},
      {{"-O", "acme", "-G", "team", "-p", "myplot"}, Action::ResourceCommand, Kind::Plot},
      {{"-O", "acme", "-G", "team"}, Action::Nothing, std::nullopt, true},
      // 3: a named organisation alone.
      {{"-O", "acme", "-u"}, Action::OrgMembers},
      {{"-O", "acme", "-u"}, Action::OrgMembers, std::nullopt, false, {&R::group}},
      {{"-O", "acme", "-G"}, Action::OrgGroups},
      {{"-O", "acme", "-G", "--invite", "bob"}, Action::OrgGroups},
      {{"-O", "acme"}, Action::Nothing, std::nullopt, true},
      // 4 and 5.
      {{"-u"}, Action::Users},
      {{"-u", "--gql"}, Action::Users},
      {{"-u"}, Action::Users, std::nullopt, false, {&R::group}},
      {{"-p"}, Action::ResourceCommand, Kind::Plot},
      {{"-p"}, Action::ResourceCommand, Kind::Plot, false, {&R::invite}},
      {{"-p"}, Action::ResourceCommand, Kind::Plot, false, {&R::org}},
      // 6: invitations, after the credential check.
      {{"--invites"}, Action::ListInvitations, std::nullopt, true},
      {{"--invites", "-O", "acme", "-G", "team"}, Action::ListInvitations, std::nullopt, true},
      {{"--invites", "17", "--accept"}, Action::AcceptInvitation, std::nullopt, true},
      {{"--invites", "17", "--accept", "--reject"}, Action::AcceptInvitation, std::nullopt, true},
      {{"--invites", "17", "--reject"}, Action::RejectInvitation, std::nullopt, true},
      {{"--invites", "42"}, Action::Nothing, std::nullopt, true},
      // 7 to 9.
      {{"--invite", "bob"}, Action::InviteNeedsGroup},
      {{"--invite", "bob", "-O", "acme"}, Action::InviteNeedsGroup},
      {{"-O"}, Action::Orgs},
      {{"-O"}, Action::Orgs, std::nullopt, false, {&R::group}},
      {{"-l"}, Action::Incomplete},
      // 10: a named group, the reachable groups, or nothing.
      {{"-G", "team", "-C"}, Action::CreateGroup, std::nullopt, true},
      {{"-G", "team", "-C", "-D"}, Action::CreateGroup, std::nullopt, true},
      {{"-O", "acme", "-G", "team", "-D"}, Action::DeleteGroup, std::nullopt, true},
      {{"-G", "team", "--invite", "bob"}, Action::InviteMember, std::nullopt, true},
      {{"-G", "team", "--comments"}, Action::GroupComments, std::nullopt, true},
      {{"-G", "team"}, Action::Nothing, std::nullopt, true},
      {{"-G"}, Action::AccessibleGroups, std::nullopt, true},
      {{"-G", "--invite", "bob"}, Action::AccessibleGroups, std::nullopt, true},
      {{"-O=", "-G"}, Action::Nothing, std::nullopt, true},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    argv::RawCliArgs options = parse_args(c.words);
    for (auto field : c.bare) {
      options.*field = argv::OptionalValue::bare();
      line += "(+bare) ";
    }
    const groups::Decision decision = groups::decide(options);
    EXPECT_EQ(decision.action, c.action) << line;
    EXPECT_EQ(decision.kind, c.kind) << line;
    EXPECT_EQ(decision.check_credentials, c.credentials) << line;
  }
}
