#include "services/client/segment_path.hpp"

#include <gtest/gtest.h>

namespace kavro::services::client {
namespace {

// The root, then the segments appended one by one (or split where `split`), and the
// address or the first refusal.
TEST(SegmentPath, Table) {
  struct Case {
    const char* root;
    std::initializer_list<std::string_view> segments;
    const char* split;  // null: none
    const char* want;
  };
  const Case cases[] = {
      {"https://h/v1/?q=1#f", {"users", "o/p"}, nullptr, "https://h/v1/users/o%2Fp"},
      {"https://h", {"a b", "%?#"}, nullptr, "https://h/a%20b/%25%3F%23"},
      {"https://h/", {}, nullptr, "https://h/"},
      {"https://h/v1", {"x"}, "//a//b/", "https://h/v1/x/a/b"},
      {"https://h/v1", {"x"}, "", "https://h/v1/x"},
      // Tab and line ends go as the URL parser would drop them; what is left of a dot
      // segment is still refused.
      {"https://h/v1", {"a\tb\r\n"}, nullptr, "https://h/v1/ab"},
      {"https://h/v1", {"ok", ".\n."}, nullptr, "Invalid path segment `..`"},
      {"https://h/v1", {"ok"}, "a/./b", "Invalid path segment `.`"},
      // A backslash splits paths only under the special schemes.
      {"https://h/v1", {"a\\b"}, nullptr, "https://h/v1/a%5Cb"},
      {"wss://h/v1", {"a\\b"}, nullptr, "wss://h/v1/a%5Cb"},
      {"custom://h/v1", {"a\\b"}, nullptr, "custom://h/v1/a\\b"},
      {"mailto:x", {"a"}, nullptr, "API root cannot contain widget paths"},
  };
  for (const Case& c : cases) {
    auto path = SegmentPath::from_root(c.root, "widget");
    std::string got;
    if (!path) {
      got = path.error();
    } else {
      auto added = path->append_all(c.segments);
      if (added && c.split) added = path->append_split(c.split);
      got = added ? path->finish() : added.error();
    }
    EXPECT_EQ(got, c.want) << c.root;
  }
  auto bad = SegmentPath::from_root("not a url", "widget");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid API root 'not a url': ")) << bad.error();
}

}  // namespace
}  // namespace kavro::services::client
