#include "cli/groups.hpp"

#include <gtest/gtest.h>

#include "cli/resource_catalog.hpp"

using namespace kavro::cli;
using Words = std::vector<std::string>;

namespace {

argv::RawCliArgs parse(Words words) {
  auto args = argv::parse(words);
  EXPECT_TRUE(args.has_value()) << (args ? "" : args.error().message);
  return args ? *args : argv::RawCliArgs{};
}

}  // namespace

TEST(Groups, SelectorOrderPutsMailBeforeGrid) {
  // The parser lets one selector through; a record built otherwise still has one answer.
  argv::RawCliArgs both;
  both.grid = argv::OptionalValue::bare();
  both.mail = argv::OptionalValue::of("m");
  EXPECT_EQ(groups::next_selected_kind(both), resource_catalog::kMail);
  both.plot = argv::OptionalValue::of("");
  EXPECT_EQ(groups::next_selected_kind(both), resource_catalog::kMail);
  EXPECT_EQ(groups::next_selected_kind(parse({"-i", "x"})), resource_catalog::kImage);
  EXPECT_EQ(groups::next_selected_kind(parse({"-O", "acme"})), std::nullopt);
}

TEST(Groups, OnlyUnscopedBareSelectorsAreListings) {
  EXPECT_EQ(groups::listing_kind(parse({"-p"})), resource_catalog::kPlot);
  EXPECT_EQ(groups::listing_kind(parse({"-j", "-l", "-f", "name~x"})), resource_catalog::kJob);
  EXPECT_EQ(groups::listing_kind(parse({"-p", "-u", "bob"})), resource_catalog::kPlot);
  EXPECT_EQ(groups::listing_kind(parse({"-p", "--all"})), resource_catalog::kPlot);
  EXPECT_EQ(groups::listing_kind(parse({"-p", "name"})), std::nullopt);
  EXPECT_EQ(groups::listing_kind(parse({"-p", "-O", "a", "-G", "b"})), std::nullopt);
  argv::RawCliArgs users = parse({"-p"});
  users.for_user = argv::OptionalValue::bare();
  EXPECT_EQ(groups::listing_kind(users), std::nullopt);
  EXPECT_EQ(groups::listing_kind(parse({"-u"})), std::nullopt);
}
