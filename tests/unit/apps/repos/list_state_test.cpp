// The repositories list and browser models: the display orders, the search and filter
// texts, build status, scope, and the browser's refs, tree listings and cursor.
#include "apps/repos/list_state.hpp"

#include <gtest/gtest.h>

namespace kavro::apps::repos::state {
namespace {

// Type, description and images stay at their defaults, so a test sets only the fields it is about.
// A row without `updated` has no readable time and sorts behind the dated rows of its group.
RepoRow row(std::string owner, std::string id, std::string updated = {}, std::vector<std::string> tags = {}) {
  RepoRow r;
  r.owner = std::move(owner);
  r.id = std::move(id);
  r.updated = std::move(updated);
  r.tags = std::move(tags);
  return r;
}

domain::repos::RepoImage image(std::string status, std::vector<std::string> labels = {}) {
  domain::repos::RepoImage i;
  i.status = std::move(status);
  i.labels = std::move(labels);
  return i;
}

// visible_rows gives indexes into rows(), already filtered and in display order, so one comparison
// of these keys checks both which rows show and where.
std::vector<std::string> keys_of(const ReposState& s) {
  std::vector<std::string> out;
  for (std::size_t i : s.visible_rows()) out.push_back(s.rows()[i].owner + "/" + s.rows()[i].id);
  return out;
}

// Each row settles one rule. "ME" matches the owner "me", which puts the oldest row first. bob/fav
// is a year older than ann/liked and still precedes it, so fav outranks like. The tag "Fav" does
// not count: ann/capfav leads the untagged rows only through its June date. The three April rows
// tie, the RFC 2822 form reading as the same instant, and go by owner and id in byte order, "Zed"
// before "abe". "yesterday" is no time and comes last.
TEST(ReposOrder, OwnFirstThenFavLikeThenNewestThenOwnerAndId) {
  ReposState s;
  s.own_scope = false;
  s.replace_rows({row("ann", "plain", "2026-05-01T00:00:00Z"), row("ann", "liked", "2026-01-01T00:00:00Z", {"like"}),
                  row("bob", "fav", "2025-01-01T00:00:00Z", {"fav"}), row("me", "old", "2020-01-01T00:00:00Z"),
                  row("ann", "capfav", "2026-06-01T00:00:00Z", {"Fav"}), row("Zed", "same", "2026-04-01T00:00:00Z"),
                  row("abe", "same", "2026-04-01T00:00:00Z"), row("abe", "unreadable", "yesterday"),
                  row("abe", "rfc2822", "Wed, 01 Apr 2026 00:00:00 UTC")},
                 "ME");
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"me/old", "bob/fav", "ann/liked", "ann/capfav", "ann/plain",
                                                  "Zed/same", "abe/rfc2822", "abe/same", "abe/unreadable"}));
}

// "main" and "master" are pinned to the top in exactly that spelling; "Main" falls among the rest,
// where byte order puts its capital before "alpha".
TEST(ReposOrder, BranchesCommitsAndEntries) {
  std::vector<BranchItem> branches{{"dev", "", ""}, {"master", "", ""}, {"main", "", ""}, {"alpha", "", ""}, {"Main", "", ""}};
  std::ranges::stable_sort(branches, compare_branches);
  std::vector<std::string> names;
  for (const auto& b : branches) names.push_back(b.name);
  EXPECT_EQ(names, (std::vector<std::string>{"main", "master", "Main", "alpha", "dev"}));

  // Newest first, with "n" from February on top. "a" and "b" share a time and go by id, and the
  // commit whose time cannot be read goes to the end whatever its id.
  std::vector<CommitItem> commits{{"b", "2026-01-01T00:00:00Z"}, {"z", "bad"}, {"a", "2026-01-01T00:00:00Z"},
                                  {"n", "2026-02-01T00:00:00Z"}};
  std::ranges::stable_sort(commits, compare_commits);
  std::vector<std::string> ids;
  for (const auto& c : commits) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"n", "a", "b", "z"}));

  // Folders precede files, then names compare without letter case: byte order would have put
  // "Readme" before "a". Names equal but for case fall back to bytes, so "Readme" precedes
  // "readme" although the input has them the other way round.
  auto entry = [](std::string name, bool file) { return TreeEntry{std::move(name), "", "", 0, file}; };
  std::vector<TreeEntry> entries{entry("b.txt", true), entry("A", false), entry("readme", true), entry("a", true),
                                 entry("src", false), entry("Readme", true)};
  std::ranges::stable_sort(entries, compare_tree_entries);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "src", "a", "b.txt", "Readme", "readme"}));
}

// The word comes from the images as a group, building over failed over stale over ready, after
// trimming and without letter case. When no image gives one of these, the type decides: a pod is
// "unbuilt", while code or an empty type is "n/a", even if code has an image marked unbuilt.
TEST(ReposBuildStatus, FromImagesElseFromType) {
  struct Case {
    const char* name;
    std::vector<std::string> statuses;
    std::string type;
    std::string_view word;
  };
  const Case cases[] = {
      {"success in capitals", {"  SUCCESS "}, "code", "ready"},
      {"unknown counts as unbuilt", {"queued"}, "pod", "unbuilt"},
      {"code with only unbuilt images", {"unbuilt"}, "CODE", "n/a"},
      {"pod with blanks, no images", {}, " Pod ", "unbuilt"},
      {"building wins over failed", {"failed", "building"}, "code", "building"},
      {"failed over stale and ready", {"ready", "ready (stale)", "failure"}, "code", "failed"},
      {"stale over ready", {"ready", "stale"}, "code", "stale"},
      {"no images, no type", {}, "", "n/a"},
  };
  for (const Case& c : cases) {
    RepoRow r = row("o", "r");
    r.type = c.type;
    for (const auto& s : c.statuses) r.images.push_back(image(s));
    EXPECT_EQ(build_word(r), c.word) << c.name;
  }
}

// The two rows are built so that each query can match through one field only: the build word, the
// description, an image label or a tag. bob/tool has type code and no images, so its build word is
// "n/a".
TEST(ReposSearch, QueryRulesAndFieldsSearched) {
  ReposState s;
  s.own_scope = false;
  RepoRow ready = row("ann", "site", "2026-01-01T00:00:00Z");
  ready.images = {image("ready", {" web ", "", "api", "web"})};
  RepoRow described = row("bob", "tool", "2026-01-02T00:00:00Z", {"fav"});
  described.description = "Hidden Gem";
  described.type = "code";
  s.replace_rows({ready, described}, "me");
  struct Case {
    const char* query;
    std::vector<std::string> keys;
  };
  // A leading slash and the blanks after it are dropped, so "/  READY" searches for "ready"; the
  // slash inside "n/a" stays part of the text. The empty query keeps both rows, the fav one first.
  const Case cases[] = {
      {"/  READY", {"ann/site"}},
      {"n/a", {"bob/tool"}},
      {"gem", {"bob/tool"}},
      {"api", {"ann/site"}},
      {"fav", {"bob/tool"}},
      {"", {"bob/tool", "ann/site"}},
  };
  for (const Case& c : cases) {
    // The query is written straight into the model with no further call, so visible_rows must
    // notice the change by itself.
    s.model().search.query = c.query;
    EXPECT_EQ(keys_of(s), c.keys) << c.query;
  }
  // Labels come out trimmed, without blanks or duplicates, and sorted: " web ", "", "api", "web"
  // leaves two.
  EXPECT_EQ(image_labels(ready), (std::vector<std::string>{"api", "web"}));
}

// A new state starts in own scope, so "theirs" finds nothing although the row is loaded. Selecting
// a hidden key puts the cursor on the first row instead of leaving it nowhere. Either switch
// alone, all_owners on or own_scope off, brings the other owner's row back.
TEST(ReposScope, OwnScopeHidesOthersEvenWhenSearchedAndSelectKeyFallsBack) {
  ReposState s;
  s.replace_rows({row("me", "mine"), row("ann", "theirs")}, "me");
  s.model().search.query = "theirs";
  EXPECT_TRUE(keys_of(s).empty());
  s.model().search.query.clear();
  s.select_key(std::string("ann/theirs"));
  EXPECT_EQ(s.model().selected, 0u);
  EXPECT_EQ(s.selected_key(), "me/mine");
  s.all_owners = true;
  EXPECT_EQ(keys_of(s).size(), 2u);
  s.own_scope = false;
  s.all_owners = false;
  EXPECT_EQ(keys_of(s).size(), 2u);
}

TEST(ReposFilter, StatusFilterAndBadArgument) {
  ReposState s;
  s.own_scope = false;
  RepoRow failed = row("a", "broken");
  failed.images = {image("failed")};
  s.replace_rows({failed, row("a", "fine")}, "me");
  // The record carries "status"; the filter's alias table sends a "status" column to the
  // jobs' "last_run_status", so the row is filtered here by its id.
  const std::vector<std::string> status{"id=broken"};
  // The result tests true when an argument is refused, so false here means that the filter was
  // taken.
  EXPECT_FALSE(s.model().apply_filter_args(status));
  EXPECT_EQ(keys_of(s), std::vector<std::string>{"a/broken"});
  const std::vector<std::string> bad{"=oops"};
  EXPECT_TRUE(s.model().apply_filter_args(bad));
  // A refused argument leaves an empty list, neither the earlier filter's row nor the full list,
  // so a mistyped filter cannot pass for a match.
  EXPECT_TRUE(keys_of(s).empty());
  const auto record = filter_record(failed);
  EXPECT_EQ(record["status"], "failed");
  EXPECT_EQ(record.begin().key(), "id");
}

// Replacing the rows carries the cursor over by key: a/two was second, as the older row, and is
// first once a/one has gone. Marks and opened cards of rows that went are dropped with them. The
// row tagged "ignore" does not show, even with every owner in scope.
TEST(ReposCatalogue, IgnoredRowsMarksAndCursorFollowTheKey) {
  ReposState s;
  s.own_scope = false;
  s.replace_rows({row("a", "one", "2026-01-03T00:00:00Z"), row("a", "two", "2026-01-02T00:00:00Z")}, "me");
  s.model().selected = 1;
  s.model().marked = {"a/one", "a/two"};
  s.model().expanded = {"a/one"};
  s.replace_rows({row("a", "two", "2026-01-02T00:00:00Z"), row("a", "hidden", "", {"ignore"})}, "me");
  EXPECT_EQ(keys_of(s), std::vector<std::string>{"a/two"});
  EXPECT_EQ(s.selected_key(), "a/two");
  EXPECT_EQ(s.model().marked, std::set<std::string>{"a/two"});
  EXPECT_TRUE(s.model().expanded.empty());
  // The catalogue compares owners without letter case; set_user byte for byte.
  s.replace_rows({row("ops", "x")}, "Ops");
  EXPECT_TRUE(s.rows()[0].mine);
  s.set_user("Ops");
  EXPECT_FALSE(s.rows()[0].mine);
}

// ---- Browser ----

TreeEntry dir(std::string name) { return TreeEntry{std::move(name), "", "", 0, false}; }
TreeEntry file(std::string name) { return TreeEntry{std::move(name), "", "", 0, true}; }

// Joins the branch drawing with the full path, so a line shows its depth and its place in the
// repository together.
std::vector<std::string> lines_of(const RepoBrowser& b) {
  std::vector<std::string> out;
  for (const auto& l : *b.tree_lines()) out.push_back(l.prefix + l.path);
  return out;
}

// Cursors set before the refs arrive may point past the end: 5 becomes 1 with two branches and 0
// with one commit. A commit that is asked for wins over the one under the cursor, even if it is
// not in the list; without either there is nothing to open.
TEST(RepoBrowserModel, RefsClampCursorsAndChooseTheCommit) {
  RepoBrowser b(row("me", "r"));
  b.branch_cursor = 5;
  b.commit_cursor = 5;
  b.apply_refs({{"dev", "d1", ""}, {"main", "m1", ""}}, {{"c1", "2026-01-01T00:00:00Z"}});
  EXPECT_FALSE(b.refs_loading);
  EXPECT_EQ(b.branches[0].name, "main");
  EXPECT_EQ(b.branch_cursor, 1u);
  EXPECT_EQ(b.commit_cursor, 0u);
  EXPECT_EQ(b.commit_to_open(std::string("x")), "x");
  EXPECT_EQ(b.commit_to_open(std::nullopt), "c1");
  b.apply_refs({}, {});
  EXPECT_EQ(b.commit_to_open(std::nullopt), std::nullopt);
}

// Starting a commit marks the root, whose path is "", as loading. A stored listing shows only once
// its folder is expanded, so "src" stays one line at first.
TEST(RepoBrowserModel, TreeLinesWithPrefixesAndSearch) {
  RepoBrowser b(row("me", "r"));
  b.reset_for_commit("c");
  EXPECT_TRUE(b.tree.loading.contains(""));
  b.store_listing("", {file("README"), dir("src")});
  b.store_listing("src", {file("main.txt"), dir("lib")});
  EXPECT_EQ(lines_of(b), (std::vector<std::string>{"├─ src", "└─ README"}));
  b.tree.expanded.insert("src");
  // The expanded set was changed directly, so the generation, which marks a change of the tree,
  // has to be raised by hand.
  ++b.tree.generation;
  EXPECT_EQ(lines_of(b), (std::vector<std::string>{"├─ src", "│  ├─ src/lib", "│  └─ src/main.txt", "└─ README"}));
  b.search.query = "main";
  // A match keeps the folders above it. With README and src/lib gone, "src" is the last line of
  // its level, so its connector closes and its child is indented with blanks instead of a bar.
  EXPECT_EQ(lines_of(b), (std::vector<std::string>{"└─ src", "   └─ src/main.txt"}));
}

// The folder "a" is open but not yet listed, so the lines are a, z. Its listing puts a/x and a/y
// between them, and the cursor moves from 1 to 3 to stay on z.
TEST(RepoBrowserModel, CursorStaysOnItsPathWhileListingsArriveAbove) {
  RepoBrowser b(row("me", "r"));
  b.reset_for_commit("c");
  b.store_listing("", {dir("a"), file("z")});
  b.tree.expanded.insert("a");
  ++b.tree.generation;
  b.tree_cursor = 1;  // z
  b.store_listing("a", {file("x"), file("y")});
  EXPECT_EQ(b.selected_line()->path, "z");
  EXPECT_EQ(b.tree_cursor, 3u);
  // Closing the folder above lowers the cursor to the last line.
  b.tree_cursor = 2;  // a/y
  b.tree.collapse("a");
  b.clamp_tree_cursor();
  EXPECT_EQ(b.tree_cursor, 1u);
}

// A returned path is a folder the caller still has to fetch. Nothing comes back when the folder
// closes, when its listing is already held, or when the cursor is on a file.
TEST(RepoBrowserModel, ToggleFolderAsksOnlyForUnlistedFolders) {
  RepoBrowser b(row("me", "r"));
  b.reset_for_commit("c");
  b.store_listing("", {dir("a"), dir("b")});
  EXPECT_EQ(b.toggle_folder(), "a");
  b.store_listing("a", {file("f")});
  EXPECT_EQ(b.toggle_folder(), std::nullopt);  // closes
  EXPECT_EQ(b.toggle_folder(), std::nullopt);  // opens, already listed
  b.tree_cursor = 1;  // a/f
  EXPECT_EQ(b.toggle_folder(), std::nullopt);  // a file
}

// Resetting for a commit also moves the commit cursor to it, drops the listings and the preview,
// and marks the root as loading again. The lines taken earlier are a snapshot: `before` still
// holds its one line after the tree has been emptied.
TEST(RepoBrowserModel, AnotherCommitStartsTheTreeOverAndRaisesTheGeneration) {
  RepoBrowser b(row("me", "r"));
  b.apply_refs({{"main", "m1", ""}}, {{"m1", ""}, {"m0", ""}});
  b.reset_for_commit("m1");
  b.store_listing("", {file("f")});
  b.preview.path = "f";
  const auto generation = b.tree.generation;
  const auto before = b.tree_lines();
  EXPECT_EQ(b.commit_cursor, 1u);  // m0 sorts first: equal (unreadable) times go by id
  b.reset_for_commit("m0");
  EXPECT_GT(b.tree.generation, generation);
  EXPECT_EQ(b.commit_cursor, 0u);
  EXPECT_TRUE(b.tree_lines()->empty());
  EXPECT_EQ(before->size(), 1u);
  EXPECT_TRUE(b.preview.path.empty());
  EXPECT_TRUE(b.tree.loading.contains(""));
}

}  // namespace
}  // namespace kavro::apps::repos::state
