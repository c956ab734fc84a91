/*
 * Checks the helpers behind the repository requests with tables of inputs and expected results:
 * request URLs, short commit names, reload ticks, file previews and live patterns. The URL
 * builders return either a URL or a message, and the tables compare whichever came back with one
 * expected string, so good and refused input share a loop. The tests share no state and open no
 * connection; the hosts in the URLs are only text.
 */
#include <gtest/gtest.h>

#include "apps/repos/backend.hpp"

namespace kavro::apps::repos::backend {
namespace {

// Owner and id are one segment each, so a slash inside them is escaped, while a sub-path is split
// at its slashes and its empty parts are dropped. The root loses its query, fragment and closing
// slash. Tabs and line breaks are removed before the check for dot segments, which is why ".\t."
// is refused as "..".
TEST(RepoUrls, RepositoryAndSubPaths) {
  struct Case {
    const char* root;
    const char* owner;
    const char* id;
    const char* sub_path;  // null: the repository itself
    const char* want;      // the URL, or the message
  };
  const Case cases[] = {
      {"https://h/v1/", "ops", "demo", nullptr, "https://h/v1/users/ops/code/repos/demo"},
      {"https://h/v1", "ops", "demo", nullptr, "https://h/v1/users/ops/code/repos/demo"},
      {"https://h/v1/?q=1#top", "ops", "demo", nullptr, "https://h/v1/users/ops/code/repos/demo"},
      {"https://h", "ops", "demo", nullptr, "https://h/users/ops/code/repos/demo"},
      {"https://h/v1/", "o/p", "a b?#%", nullptr, "https://h/v1/users/o%2Fp/code/repos/a%20b%3F%23%25"},
      {"https://h/v1/", "ops", "a\\b\tc\nd\re", nullptr, "https://h/v1/users/ops/code/repos/a%5Cbcde"},
      {"https://h/v1/", "ops", "dé", nullptr, "https://h/v1/users/ops/code/repos/d%C3%A9"},
      {"https://h/v1/", "ops", "demo", "config/branch/default",
       "https://h/v1/users/ops/code/repos/demo/config/branch/default"},
      {"https://h/v1/", "ops", "demo", "/shared//public/", "https://h/v1/users/ops/code/repos/demo/shared/public"},
      {"https://h/v1/", "ops", "..", nullptr, "Invalid path segment `..`"},
      {"https://h/v1/", ".", "demo", nullptr, "Invalid path segment `.`"},
      {"https://h/v1/", "ops", ".\t.", nullptr, "Invalid path segment `..`"},
      {"https://h/v1/", "ops", "demo", "config/../x", "Invalid path segment `..`"},
      {"not a url", "ops", "demo", nullptr, "Invalid API root 'not a url': relative URL without a base"},
      {"mailto:someone@example.com", "ops", "demo", nullptr, "API root cannot contain repository paths"},
  };
  for (const Case& c : cases) {
    auto got = c.sub_path ? repo_path_url(c.root, c.owner, c.id, c.sub_path) : repo_url(c.root, c.owner, c.id);
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.root << " " << c.owner << " " << c.id;
  }
}

// A tag or commit reference stays one segment, so "a/b" becomes "a%2Fb". A file path keeps its
// slashes as separators, loses the outer ones, and may be empty, which gives the root listing. Dot
// segments are refused in both.
TEST(RepoUrls, TagsAccessAndGit) {
  const std::string root = "http://127.0.0.1:9/v1/";
  struct Case {
    // Holds the finished result, so the calls run while the table is being built and the loop only
    // compares.
    std::expected<std::string, std::string> got;
    const char* want;
  };
  const Case cases[] = {
      {repo_tag_url(root, "ops", "demo", "a/b"), "http://127.0.0.1:9/v1/users/ops/code/repos/demo/tags/a%2Fb"},
      {repo_tag_url(root, "ops", "demo", "a b"), "http://127.0.0.1:9/v1/users/ops/code/repos/demo/tags/a%20b"},
      {repo_tag_url(root, "ops", "demo", ".."), "Invalid path segment `..`"},
      {owner_repos_url(root, "ops"), "http://127.0.0.1:9/v1/users/ops/code/repos"},
      {owner_repos_url("http://127.0.0.1:9/v1", "ops"), "http://127.0.0.1:9/v1/users/ops/code/repos"},
      {git_files_url(root, "ops", "demo", "abc", "/src/lib/"),
       "http://127.0.0.1:9/v1/users/ops/code/repos/demo/commits/abc/files/src/lib"},
      {git_files_url(root, "ops", "demo", "abc", "src/lib"),
       "http://127.0.0.1:9/v1/users/ops/code/repos/demo/commits/abc/files/src/lib"},
      {git_files_url(root, "ops", "demo", "abc", ""), "http://127.0.0.1:9/v1/users/ops/code/repos/demo/commits/abc/files"},
      // A branch reference is one segment, whatever it holds.
      {git_files_url(root, "ops", "demo", "feature/x", "a"),
       "http://127.0.0.1:9/v1/users/ops/code/repos/demo/commits/feature%2Fx/files/a"},
      {commit_message_url(root, "ops", "demo", "feature/x"),
       "http://127.0.0.1:9/v1/users/ops/code/repos/demo/commits/feature%2Fx/message"},
      {git_files_url(root, "ops", "demo", "abc", "a/../b"), "Invalid path segment `..`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got ? *c.got : c.got.error(), c.want);
}

// The cut is at eight bytes, not characters. "1234567é" has nine, since é takes two in UTF-8; byte
// eight falls inside it, so the whole text is kept.
TEST(RepoUrls, ShortCommitsAndTicks) {
  EXPECT_EQ(short_commit("c0ffee1234567890"), "c0ffee12");
  EXPECT_EQ(short_commit("main"), "main");
  EXPECT_EQ(short_commit("12345678"), "12345678");
  EXPECT_EQ(short_commit("1234567é"), "1234567é");  // the cut would split a character

  // A fixed instant instead of the clock, so the tick sums are exact.
  const Clock::time_point start{std::chrono::hours(1)};
  const auto ms = [](int n) { return std::chrono::milliseconds(n); };
  const platform::runtime::Grid grid{start, ms(500)};  // the reload interval's ticks
  // The next tick is strictly later than the time given: exactly on a tick, at 500 ms, the answer
  // is 1000 ms.
  EXPECT_EQ(grid.after(start), start + ms(500));
  EXPECT_EQ(grid.after(start + ms(499)), start + ms(500));
  EXPECT_EQ(grid.after(start + ms(500)), start + ms(1000));
  EXPECT_EQ(grid.after(start + ms(2750)), start + ms(3000));  // missed ticks skipped
}

// A text is truncated when its size exceeds the content received: 6 against 5 is, 5 against 5 is
// not, and 10 with no content is. A binary file is never marked so. The blob's own path wins
// unless it is missing or empty. A numeric mode becomes decimal text, and one that is neither text
// nor number becomes empty.
TEST(RepoPreview, TruncationAndPaths) {
  struct Case {
    const char* blob;
    bool truncated;
    const char* path;
    const char* mode;
  };
  const Case cases[] = {
      {R"({"binary":false,"size":10})", true, "asked", ""},
      {R"({"binary":true,"size":1000,"content":"x"})", false, "asked", ""},
      {R"({"size":5,"content":"12345"})", false, "asked", ""},
      {R"({"size":6,"content":"12345","mode":"0644"})", true, "asked", "0644"},
      {R"({"path":"own/path","size":0,"mode":33188})", false, "own/path", "33188"},
      {R"({"path":"","mode":false})", false, "asked", ""},
  };
  for (const Case& c : cases) {
    auto blob = read_blob(c.blob);
    ASSERT_TRUE(blob) << c.blob;
    FilePreview preview = file_preview("o", "r", "c", "asked", std::move(*blob));
    EXPECT_EQ(preview.truncated, c.truncated) << c.blob;
    EXPECT_EQ(preview.path, c.path) << c.blob;
    EXPECT_EQ(preview.mode, c.mode) << c.blob;
    EXPECT_FALSE(preview.loading);
    EXPECT_FALSE(preview.error);
  }
}

// Compares the order as well as the texts. The live loop's tests wait for these same two
// subscriptions, so a changed pattern has to be changed there too.
TEST(RepoLive, Patterns) {
  EXPECT_EQ(live_patterns(), (std::vector<std::string>{"/u/*/i/*/e/*", "/u/*/r/*/e/*"}));
}

}  // namespace
}  // namespace kavro::apps::repos::backend
