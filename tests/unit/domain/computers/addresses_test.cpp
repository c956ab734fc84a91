/*
 * Pins the addresses built for a computer, its files, its tags and its owner's list, all derived
 * from an API root plus names. One table drives both computer_url and computer_file_url, and
 * compares whole expected values, so success text and failure text are checked alike. Names are
 * escaped into single segments, while a file path is split at its slashes.
 */
#include "domain/computers/addresses.hpp"

#include <gtest/gtest.h>

namespace kavro::domain::computers {
namespace {

TEST(ComputerAddresses, Table) {
  struct Case {
    const char* root;
    const char* owner;
    const char* name;
    const char* path;  // null: the computer itself
    std::expected<std::string, std::string> url;
  };
  const std::string base = "http://h/v1/users/lab/code/computers/node1";
  // Empty pieces of a file path drop out, so "//config//cpu/" ends in /config/cpu. A query or
  // fragment on the root is discarded. `.` and `..` are refused as name, as owner and inside a
  // path.
  const Case cases[] = {
      {"http://h/v1", "lab", "node1", nullptr, base},
      {"http://h/v1/?q=1#frag", "lab", "node1", nullptr, base},
      {"http://h/v1", "lab", "node1", "config/cpu", base + "/config/cpu"},
      {"http://h/v1/", "lab", "node1", "//config//cpu/", base + "/config/cpu"},
      {"http://h/v1", "a/b", "n%1 #?", nullptr, "http://h/v1/users/a%2Fb/code/computers/n%251%20%23%3F"},
      {"http://h/v1", "lab", "..", nullptr, std::unexpected(std::string("Invalid path segment `..`"))},
      {"http://h/v1", ".", "node1", "info", std::unexpected(std::string("Invalid path segment `.`"))},
      {"http://h/v1", "lab", "node1", "config/../x", std::unexpected(std::string("Invalid path segment `..`"))},
      {"mailto:x", "lab", "node1", nullptr, std::unexpected(std::string("API root cannot contain computer paths"))},
  };
  for (const Case& c : cases) {
    auto url = c.path ? computer_file_url(c.root, c.owner, c.name, c.path) : computer_url(c.root, c.owner, c.name);
    EXPECT_EQ(url, c.url) << c.root << " " << c.owner << " " << c.name;
  }
  auto bad = computer_url("not a url", "lab", "node1");
  ASSERT_FALSE(bad);
  // Only the prefix is compared, leaving the reason after the colon open.
  EXPECT_TRUE(bad.error().starts_with("Invalid API root 'not a url': ")) << bad.error();
  EXPECT_EQ(computer_tag_url("http://h/v1", "lab", "node1", "a/b"), base + "/tags/a%2Fb");
  EXPECT_EQ(owner_computers_url("http://h/v1/", "o w/n"), "http://h/v1/users/o%20w%2Fn/code/computers");
}

}  // namespace
}  // namespace kavro::domain::computers
