/*
 * Checks that key names become lower-case identifiers with dashes for spaces, dots and `@`,
 * trimmed at both ends, so that a name without usable characters gives an empty slug.
 */
#include "cli/execute/slug.hpp"

#include <gtest/gtest.h>

using kavro::cli::execute::slug;

TEST(Slug, KeyNamesBecomePathIdentifiers) {
  struct Case {
    std::string name;
    std::string slug;
  };
  const Case cases[] = {
      {"Dev Box.Main", "dev-box-main"},
      {"Alice Laptop", "alice-laptop"},
      {"Work.Key@Home", "work-key-home"},
      {"--x--", "x"},
      {"a - b", "a-b"},
      {"under_score", "under_score"},
      {"Ünïcode ключ", "ncode"},
      {"host.example.com", "host-example-com"},
      {"!!!", ""},
      {"", ""},
      {"@", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(slug(c.name), c.slug) << c.name;
}
