/*
 * Checks which rows the spaces list shows and how the file tree of one open space behaves. Small
 * builders make rows and entries, and flattening helpers turn results into strings, so a test
 * compares whole ordered lists of keys or drawn paths. List tests change a SpacesState through its
 * model, scope fields and rows, then read the outcome from visible(). Tree tests feed folder
 * listings to a SpaceBrowser with apply_listing, keyed by folder path with "" for the root, and
 * then look at the lines, marks and cursor that result.
 */
#include "apps/spaces/list_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kavro::apps::spaces {
namespace {

// Ownership, visibility and permissions stay at their defaults, so a test that depends on one of
// them sets it on the returned row.
SpaceRow row(std::string owner, std::string id, std::string updated = "", std::vector<std::string> tags = {}) {
  SpaceRow r;
  r.owner = std::move(owner);
  r.id = std::move(id);
  // Copies from r.id because the parameter was moved from on the line above and its content can no
  // longer be relied on.
  r.name = r.id;
  r.updated = std::move(updated);
  r.tags = std::move(tags);
  return r;
}

// Reads visible() rather than rows(), so the answer has scope, search, filter and ignored rows
// already applied, in display order.
std::vector<std::string> keys(const SpacesState& state) {
  std::vector<std::string> out;
  for (const SpaceRow* r : state.list.visible()) out.push_back(space_key(*r));
  return out;
}

// The defaults describe a small file without a content type, which leaves its name as the only
// hint about what it holds.
SpaceEntry entry(std::string name, bool file = true, std::optional<std::string> type = std::nullopt,
                 std::uint64_t size = 10) {
  SpaceEntry e;
  e.name = std::move(name);
  e.is_file = file;
  e.content_type = std::move(type);
  e.size = size;
  return e;
}

// Each string is the branch drawing followed by the full path from the root, so one comparison
// covers order, nesting and which folders are open.
std::vector<std::string> paths(const SpaceBrowser& b) {
  std::vector<std::string> out;
  for (const TreeLine& l : *b.tree_lines()) out.push_back(l.prefix + l.path);
  return out;
}

// Tags outrank dates: the fav row of 2019 comes before the like row of 2020, and both precede the
// untagged row of May 2026. A row with both tags takes the better rank, and a row without a date
// goes after the dated ones of its rank.
TEST(SpacesOrder, TagRankThenNewerThenOwnerThenId) {
  std::vector<SpaceRow> rows = {
      row("b", "x", "2026-01-01T00:00:00Z"),          row("a", "y", "2026-01-01T00:00:00Z"),
      row("a", "x", "2026-01-01T00:00:00Z"),          row("z", "new", "2026-05-01T00:00:00Z"),
      row("z", "undated", ""),                         row("z", "liked", "2020-01-01T00:00:00Z", {"like"}),
      row("z", "both", "2019-01-01T00:00:00Z", {"fav", "like"}),
  };
  // The three rows that share a date go in as b/x, a/y, a/x and must come out as a/x, a/y, b/x. A
  // stable sort would keep the input order if the comparison called them equal, so this proves
  // that owner and then id break the tie.
  std::stable_sort(rows.begin(), rows.end(), list_before);
  std::vector<std::string> got;
  for (const SpaceRow& r : rows) got.push_back(space_key(r));
  EXPECT_EQ(got, (std::vector<std::string>{"z/both", "z/liked", "z/new", "a/x", "a/y", "b/x", "z/undated"}));
}

// The tests write scope, search and filter fields directly, and the next visible() has to reflect
// them without a refresh call in between.
TEST(SpacesState, ScopeSearchAndFilter) {
  SpacesState state;
  auto mine = row("alice", "notes");
  mine.is_mine = true;
  mine.description = "Meeting DOCS";
  auto other = row("bob", "data", "", {"pipeline"});
  other.public_ = true;
  state.replace_rows({mine, other});
  // MY hides bob's space, even when the search would match it.
  state.model().search.query = "pipe";
  EXPECT_TRUE(keys(state).empty());
  state.model().search.query.clear();
  EXPECT_EQ(keys(state), std::vector<std::string>{"alice/notes"});

  state.model().marked.insert("alice/notes");
  state.model().expanded.insert("alice/notes");
  state.show_all = true;
  // After the scope change and this call the marks and open cards are gone, although alice/notes
  // is still listed in the wider scope. Index 1 belongs to bob/data because neither row has a date
  // and the owner decides the order.
  state.select_key(std::string("bob/data"));
  EXPECT_TRUE(state.model().marked.empty());
  EXPECT_TRUE(state.model().expanded.empty());
  EXPECT_EQ(state.model().selected, 1u);

  // The search reads tags and, after "/" and blanks, any letter case of the description.
  state.model().search.query = "pipe";
  EXPECT_EQ(keys(state), std::vector<std::string>{"bob/data"});
  state.model().search.query = "/docs ";
  EXPECT_EQ(keys(state), std::vector<std::string>{"alice/notes"});
  state.model().search.query.clear();

  const std::vector<std::string> args = {"id=data"};
  // The search was cleared first, so the filter alone narrows the list here. Like the search, it
  // works on top of the scope.
  state.model().apply_filter_args(args);
  EXPECT_EQ(keys(state), std::vector<std::string>{"bob/data"});
  const std::vector<std::string> bad = {"(("};
  // A filter made of unclosed brackets shows no rows; it does not fall back to the previous filter
  // or to the full list.
  state.model().apply_filter_args(bad);
  EXPECT_TRUE(keys(state).empty());
}

TEST(SpacesState, SelectKeyFallsBackToTheFirstRow) {
  SpacesState state;
  // An empty list also answers 0, so a selected index of 0 is no proof that there is a row to act
  // on.
  state.select_key(std::string("nobody/none"));
  EXPECT_EQ(state.model().selected, 0u);
  // Without a switchable scope, rows that are not marked as mine are listed too, which lets the
  // plain rows below show up.
  state.scope_switchable = false;
  state.replace_rows({row("a", "1"), row("a", "2")});
  state.select_key(std::string("a/2"));
  EXPECT_EQ(state.model().selected, 1u);
  // An unknown key moves the cursor back to 0 from 1; it does not leave it where it was.
  state.select_key(std::string("a/9"));
  EXPECT_EQ(state.model().selected, 0u);
}

TEST(SpacesState, TagChangesAndIgnore) {
  SpacesState state;
  state.scope_switchable = false;
  state.replace_rows({row("a", "1", "", {"b"}), row("a", "2")});
  state.model().marked.insert("a/1");
  state.apply_tag_change("a/1", "a", true);
  // Adding a tag the row already has changes nothing: one "a" is kept, and it stands ahead of the
  // older "b".
  state.apply_tag_change("a/1", "a", true);
  EXPECT_EQ(state.rows()[0].tags, (std::vector<std::string>{"a", "b"}));
  state.apply_tag_change("a/1", "b", false);
  EXPECT_EQ(state.rows()[0].tags, (std::vector<std::string>{"a"}));
  // The ignore tag takes the row out of view at once and drops its mark too, so an action on
  // marked spaces cannot reach a row the user no longer sees.
  state.apply_tag_change("a/1", "ignore", true);
  EXPECT_EQ(keys(state), std::vector<std::string>{"a/2"});
  EXPECT_FALSE(state.model().marked.contains("a/1"));
}

TEST(SpacesCatalog, MergeRestrictsMarksMineAndIgnores) {
  auto ignored = row("alice", "hidden", "", {"ignore"});
  // The ignore tag is matched with its exact letter case, so "IGNORE" keeps the row, while the
  // owner "Alice" still counts as "alice". The date puts this row ahead of bob's undated one.
  auto upper = row("Alice", "kept", "2026-01-01T00:00:00Z", {"IGNORE"});
  auto other = row("bob", "x");
  const auto rows = prepare_catalog({ignored, upper, other}, "alice", std::nullopt, std::nullopt);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "kept");
  EXPECT_TRUE(rows[0].is_mine) << "owner compared without ASCII case";
  EXPECT_FALSE(rows[1].is_mine);
  // The third argument restricts the catalogue to one owner, whatever the letter case; the fourth
  // restricts it to a set of owner/id keys.
  EXPECT_EQ(prepare_catalog({upper, other}, "alice", std::string("BOB"), std::nullopt).size(), 1u);
  EXPECT_EQ(prepare_catalog({upper, other}, "alice", std::nullopt, std::set<std::string>{"bob/x"})[0].id, "x");

  // A new catalogue: the selection follows its key, marks and cards of rows that left go.
  SpacesState state;
  state.scope_switchable = false;
  state.replace_rows({row("a", "1"), row("a", "2"), row("a", "3")});
  state.model().selected = 1;
  state.model().marked = {"a/1", "a/2"};
  state.model().expanded = {"a/1"};
  // Only a/1 leaves here, while a/2 under the cursor is still present and stays selected.
  state.replace_rows({row("a", "0"), row("a", "2"), row("a", "3")});
  EXPECT_EQ(state.selected_space()->id, "2");
  // Now the selected row itself leaves, and the last mark goes with it. Index 1 is still valid for
  // two rows, so the cursor stays there and lands on a/3.
  state.replace_rows({row("a", "0"), row("a", "3")});
  EXPECT_EQ(state.model().marked, std::set<std::string>{});
  EXPECT_TRUE(state.model().expanded.empty());
  EXPECT_EQ(state.model().selected, 1u) << "a vanished row leaves the cursor in range";
  // An empty catalogue is a finished answer: loading ends even though there are no rows, and the
  // index returns to 0.
  state.replace_rows({});
  EXPECT_EQ(state.model().selected, 0u);
  EXPECT_FALSE(state.model().loading);

  // An open space follows its row, or learns that it left.
  state.replace_rows({row("a", "3")});
  SpaceBrowser open(row("a", "3"));
  // The row neither is mine nor grants "w", so a later true can only be the value set here
  // surviving the update.
  open.writable = true;
  EXPECT_TRUE(open.follow_catalog(state));
  EXPECT_TRUE(open.writable) << "writable, once set, stays";
  SpaceBrowser gone(row("a", "0"));
  EXPECT_FALSE(gone.follow_catalog(state));
}

// The result names the folder listings to fetch again, from the root down to the parent of the new
// path, so folders created on the way appear as well. A trailing slash marks the path itself as a
// folder, which is why "docs/new/" stops at "docs", and empty parts between slashes are skipped.
TEST(SpacesTree, CreatedPathReloads) {
  EXPECT_EQ(created_path_reloads("docs/2024/report.md"), (std::vector<std::string>{"", "docs", "docs/2024"}));
  EXPECT_EQ(created_path_reloads("docs/new/"), (std::vector<std::string>{"", "docs"}));
  EXPECT_EQ(created_path_reloads("notes.txt"), (std::vector<std::string>{""}));
  EXPECT_EQ(created_path_reloads("a//b.txt"), (std::vector<std::string>{"", "a"}));
}

TEST(SpacesWritable, MineOrW) {
  auto r = row("x", "y");
  r.permissions = "r";
  EXPECT_FALSE(is_writable(r));
  r.permissions = "rw";
  EXPECT_TRUE(is_writable(r));
  // With the permissions empty, ownership alone has to make the space writable.
  r.permissions.clear();
  r.is_mine = true;
  EXPECT_TRUE(is_writable(r));
}

// A trailing slash belongs to the folder's own name, so "docs/" has the root as its parent, just
// like "readme.md".
TEST(SpacesTree, ParentPath) {
  EXPECT_EQ(parent_path("docs/readme.md"), "docs");
  EXPECT_EQ(parent_path("docs/"), "");
  EXPECT_EQ(parent_path("readme.md"), "");
  EXPECT_EQ(parent_path("a/b/c/"), "a/b");
}

// Either a known extension or a text-like content type is enough, both compared without letter
// case, but folders and files over the size limit are refused. The limit is inclusive: 2097152
// bytes is 2 * 1024 * 1024 and passes, while 3 * 1024 * 1024 does not.
TEST(SpacesTree, TextLike) {
  struct Case {
    SpaceEntry e;
    bool want;
  } cases[] = {
      {entry("Makefile"), false},
      {entry("notes.MD"), true},
      {entry("big.txt", true, std::nullopt, 3 * 1024 * 1024), false},
      {entry("x.bin", true, "application/ld+json"), true},
      {entry("x.bin", true, "TEXT/plain"), true},
      {entry("x.bin", true, "application/octet-stream"), false},
      {entry("docs", false), false},
      {entry("trailing."), false},
      {entry("exact.txt", true, std::nullopt, 2097152), true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_text_like(c.e), c.want) << c.e.name;
}

TEST(SpacesTree, ListingOrderMarksAndPendingSelection) {
  SpaceBrowser b(row("a", "s"));
  b.tree.loading.insert("");
  // Folders come before files, and each group is sorted without letter case. Plain byte order
  // would put B.txt ahead of a.txt.
  b.apply_listing("", {entry("B.txt"), entry("b", false), entry("a.txt"), entry("A", false)}, false);
  EXPECT_EQ(paths(b), (std::vector<std::string>{"├── A", "├── b", "├── a.txt", "└── B.txt"}));
  EXPECT_TRUE(b.tree.loading.empty());

  // A listing that drops a marked entry unmarks it; the cursor follows its path.
  b.marked = {"a.txt", "B.txt"};
  b.cursor = 3;  // B.txt
  // The lines are now A, b, 0.txt, B.txt: a.txt takes its mark along, and the cursor stays on
  // B.txt.
  b.apply_listing("", {entry("B.txt"), entry("0.txt"), entry("b", false), entry("A", false)}, true);
  EXPECT_EQ(b.marked, (std::unordered_set<std::string>{"B.txt"}));
  EXPECT_EQ(b.selected_line()->path, "B.txt");
  EXPECT_TRUE(b.writable);
  b.apply_listing("", {entry("B.txt")}, false);
  EXPECT_TRUE(b.writable) << "a writable listing keeps the space writable while it is open";

  // A created path is selected once a listing shows it.
  b.pending_selection = "b/new.txt";
  // The listing shows folder b but not its content, so the wanted path has no line yet and the
  // request must be kept.
  b.apply_listing("", {entry("b", false), entry("B.txt")}, false);
  EXPECT_TRUE(b.pending_selection.has_value());
  // The folder has to be open, or its new listing would add no line that the cursor could move to.
  b.tree.expanded.insert("b");
  b.apply_listing("b", {entry("new.txt")}, false);
  EXPECT_FALSE(b.pending_selection.has_value());
  EXPECT_EQ(b.selected_line()->path, "b/new.txt");
}

// A listing drops the marks of entries it no longer holds, in its own folder and nowhere
// else: marks in other open folders stay, however many are open, and so do marks in a
// folder below it whose listing is still held.
TEST(SpacesTree, AListingDropsOnlyTheMarksItsFolderLost) {
  SpaceBrowser b(row("a", "s"));
  b.apply_listing("", {entry("docs", false), entry("img", false), entry("top.txt")}, false);
  b.apply_listing("docs", {entry("a.md"), entry("b.md"), entry("old", false)}, false);
  b.apply_listing("docs/old", {entry("x.md")}, false);
  // A folder's listing stored under its path with a trailing "/".
  b.apply_listing("img/", {entry("cat.png"), entry("dog.png")}, false);
  b.marked = {"top.txt", "docs/a.md", "docs/b.md", "docs/old/x.md", "img/cat.png", "img/dog.png"};

  b.apply_listing("docs", {entry("b.md"), entry("new.md")}, false);
  EXPECT_EQ(b.marked, (std::unordered_set<std::string>{"top.txt", "docs/b.md", "docs/old/x.md", "img/cat.png",
                                                       "img/dog.png"}))
      << "a.md vanished from docs; docs/old is still held";

  b.apply_listing("img/", {entry("dog.png")}, false);
  EXPECT_EQ(b.marked, (std::unordered_set<std::string>{"top.txt", "docs/b.md", "docs/old/x.md", "img/dog.png"}));

  // The root's listing looks at every mark: those of held folders stay, a vanished
  // top-level file goes.
  b.apply_listing("", {entry("docs", false), entry("img", false)}, false);
  EXPECT_EQ(b.marked, (std::unordered_set<std::string>{"docs/b.md", "docs/old/x.md", "img/dog.png"}));

  // A folder whose name starts like another's is another folder.
  b.apply_listing("do", {entry("b.md")}, false);
  EXPECT_EQ(b.marked.size(), 3u);
  // An empty listing is still a listing: it clears the mark of x.md, which survived while the old
  // listing was held.
  b.apply_listing("docs/old", {}, false);
  EXPECT_EQ(b.marked, (std::unordered_set<std::string>{"docs/b.md", "img/dog.png"}));

  // The img listing was stored as "img/", yet its entry is found by the plain joined path. The
  // path asked for must be in that plain form: a leading or doubled slash finds nothing.
  EXPECT_TRUE(b.holds_path("img/dog.png"));
  EXPECT_TRUE(b.holds_path("docs"));
  EXPECT_FALSE(b.holds_path("img/cat.png"));
  EXPECT_FALSE(b.holds_path("/docs/b.md"));
  EXPECT_FALSE(b.holds_path("docs//b.md"));
}

TEST(SpacesTree, PrefixesExpansionAndSearch) {
  SpaceBrowser b(row("a", "s"));
  b.apply_listing("", {entry("a", false), entry("b")}, false);
  b.apply_listing("a", {entry("x"), entry("y", true, "application/json")}, false);
  // Loaded but collapsed: no children.
  EXPECT_EQ(paths(b), (std::vector<std::string>{"├── a", "└── b"}));
  b.tree.expanded.insert("a");
  // Below a folder with a later sibling the prefix continues with a bar; below a last one it would
  // be blanks.
  EXPECT_EQ(paths(b), (std::vector<std::string>{"├── a", "│   ├── a/x", "│   └── a/y", "└── b"}));
  // Expanded without a listing: nothing under it.
  b.apply_listing("a", {entry("deep", false)}, false);
  b.tree.expanded.insert("a/deep");
  EXPECT_EQ(paths(b), (std::vector<std::string>{"├── a", "│   └── a/deep", "└── b"}));
  b.apply_listing("a/deep", {entry("hit.md"), entry("miss.md")}, false);

  // A search keeps hits with their ancestors, collapsed ones too, and nothing else.
  b.tree.expanded.clear();
  b.search.query = "/HIT";
  // Branches are drawn for the lines that remain: with b filtered out, a becomes the last entry,
  // so its descendants are indented with blanks instead of a bar.
  EXPECT_EQ(paths(b), (std::vector<std::string>{"└── a", "    └── a/deep", "        └── a/deep/hit.md"}));
  // A content type matches too.
  b.apply_listing("", {entry("a", false), entry("b"), entry("c", true, "application/json")}, false);
  b.search.query = "json";
  EXPECT_EQ(paths(b), (std::vector<std::string>{"└── c"}));
}

TEST(SpacesTree, LinesAreCachedUntilSomethingChanges) {
  SpaceBrowser b(row("a", "s"));
  b.apply_listing("", {entry("a")}, false);
  // Holding the first result keeps its memory in use, so new lines cannot get the same address and
  // the pointer comparison stays meaningful.
  const TreeLines first = b.tree_lines();
  EXPECT_EQ(first.get(), b.tree_lines().get());
  // No folder has this name and the drawn lines would be equal, but a change to the open set is
  // enough to build them anew.
  b.tree.expanded.insert("zzz");
  EXPECT_NE(first.get(), b.tree_lines().get());
}

}  // namespace
}  // namespace kavro::apps::spaces
