#include "cli/groups.hpp"

#include <gtest/gtest.h>

#include "cli/resource_catalog.hpp"
#include "support/cli_args.hpp"

using namespace kavro::cli;
using kavro::testing::parse_args;

TEST(Groups, SelectorOrderPutsMailBeforeGrid) {
  // The parser lets one selector through; a record built otherwise still has one answer.
  argv::RawCliArgs both;
  both.grid = argv::OptionalValue::bare();
  both.mail = argv::OptionalValue::of("m");
  EXPECT_EQ(groups::next_selected_kind(both), resource_catalog::kMail);
  both.plot = argv::OptionalValue::of("");
  EXPECT_EQ(groups::next_selected_kind(both), resource_catalog::kMail);
  EXPECT_EQ(groups::next_selected_kind(parse_args({"-i", "x"})), resource_catalog::kImage);
  EXPECT_EQ(groups::next_selected_kind(parse_args({"-O", "acme"})), std::nullopt);
}

TEST(Groups, OnlyUnscopedBareSelectorsAreListings) {
  EXPECT_EQ(groups::listing_kind(parse_args({"-p"})), resource_catalog::kPlot);
  EXPECT_EQ(groups::listing_kind(parse_args({"-j", "-l", "-f", "name~x"})), resource_catalog::kJob);
  EXPECT_EQ(groups::listing_kind(parse_args({"-p", "-u", "bob"})), resource_catalog::kPlot);
  EXPECT_EQ(groups::listing_kind(parse_args({"-p", "--all"})), resource_catalog::kPlot);
  EXPECT_EQ(groups::listing_kind(parse_args({"-p", "name"})), std::nullopt);
  EXPECT_EQ(groups::listing_kind(parse_args({"-p", "-O", "a", "-G", "b"})), std::nullopt);
  argv::RawCliArgs users = parse_args({"-p"});
  users.for_user = argv::OptionalValue::bare();
  EXPECT_EQ(groups::listing_kind(users), std::nullopt);
  EXPECT_EQ(groups::listing_kind(parse_args({"-u"})), std::nullopt);
}
