// The local workspace's rows: the ".." row, open folders, the search with its ancestors,
// the box-drawing prefixes, and the cache that hands out the same list until a change.
#include "apps/spaces/workspace.hpp"

#include <gtest/gtest.h>

#include "support/keys.hpp"

namespace kavro::apps::spaces {
namespace {

namespace fs = std::filesystem;

LocalEntry entry(const fs::path& folder, const std::string& name, bool is_folder) {
  LocalEntry e;
  e.path = folder / name;
  e.name = name;
  e.is_folder = is_folder;
  return e;
}

// "prefix+name" per row, ".." included.
std::vector<std::string> picture(const Workspace& w) {
  std::vector<std::string> out;
  for (const WorkspaceRow& row : *w.tree_rows()) out.push_back(row.prefix + row.entry.name);
  return out;
}

Workspace sample() {
  Workspace w;
  w.root = "/home/u/work";
  w.listings[w.root] = {entry(w.root, "a", false), entry(w.root, "b", true), entry(w.root, "c", false)};
  w.listings["/home/u/work/b"] = {entry("/home/u/work/b", "x", false), entry("/home/u/work/b", "Src", true)};
  w.listings["/home/u/work/b/Src"] = {entry("/home/u/work/b/Src", "main.cpp", false)};
  return w;
}

TEST(CleanPath, DoubledAndTrailingSeparators) {
  EXPECT_EQ(clean_path("a//b/"), fs::path("a/b"));
  EXPECT_EQ(clean_path("/"), fs::path("/"));
  EXPECT_EQ(clean_path("//x///"), fs::path("/x"));
}

TEST(PathKeys, TrailingAndDoubledSeparatorsAreTheSameKey) {
  PathSet set{"/a/b/"};
  EXPECT_TRUE(set.contains("/a//b"));
  EXPECT_FALSE(set.contains("/a/bc"));
  EXPECT_TRUE(PathOrder{}("/a/B", "/a/b"));  // bytes: upper case first
  EXPECT_TRUE(PathOrder{}("/a", "/a/b"));
  EXPECT_EQ(PathHash{}("/a/b/"), PathHash{}("/a//b"));
}

TEST(NormalizedQuery, TrimsSlashesAndLowersAscii) {
  EXPECT_EQ(normalized_workspace_query(" /Src "), "src");
  EXPECT_EQ(normalized_workspace_query("//  ÉA"), "Éa");
  EXPECT_EQ(normalized_workspace_query("   "), "");
}

TEST(WorkspaceRows, Table) {
  struct Case {
    const char* name;
    std::function<void(Workspace&)> change;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"closed folders show no children", [](Workspace&) {},
       {"..", "├── a", "├── b", "└── c"}},
      {"an open folder shows its listing",
       [](Workspace& w) { w.expanded.insert("/home/u/work/b"); },
       {"..", "├── a", "├── b", "│   ├── x", "│   └── Src", "└── c"}},
      {"open but not listed shows nothing",
       [](Workspace& w) {
         w.expanded.insert("/home/u/work/b");
         w.expanded.insert("/home/u/work/b/Src");
         w.listings.erase("/home/u/work/b/Src");
       },
       {"..", "├── a", "├── b", "│   ├── x", "│   └── Src", "└── c"}},
      {"a search looks into listed folders and keeps ancestors",
       [](Workspace& w) { w.search.query = " /Src "; },
       {"..", "└── b", "    └── Src", "        └── main.cpp"}},
      {"a search by path below the root",
       [](Workspace& w) { w.search.query = "B/X"; },
       {"..", "└── b", "    └── x"}},
      {"nothing matches", [](Workspace& w) { w.search.query = "zzz"; }, {".."}},
      {"a root without a listing", [](Workspace& w) { w.listings.clear(); }, {".."}},
      {"the file-system root has no parent row",
       [](Workspace& w) {
         w.root = "/";
         w.listings.clear();
         w.listings["/"] = {entry("/", "etc", true)};
       },
       {"└── etc"}},
      {"keys ignore doubled and trailing separators",
       [](Workspace& w) {
         w.root = "/home/u//work/";
         w.expanded.insert("/home/u//work/b/");
         auto listing = std::move(w.listings["/home/u/work/b"]);
         w.listings.erase("/home/u/work/b");
         w.listings["/home/u/work//b/"] = std::move(listing);
       },
       {"..", "├── a", "├── b", "│   ├── x", "│   └── Src", "└── c"}},
  };
  for (const Case& c : cases) {
    Workspace w = sample();
    c.change(w);
    EXPECT_EQ(picture(w), c.rows) << c.name;
  }
}

TEST(WorkspaceRows, TheParentRowAndDepths) {
  Workspace w = sample();
  w.expanded.insert("/home/u/work/b");
  auto rows = w.tree_rows();
  const WorkspaceRow& parent = rows->front();
  EXPECT_TRUE(parent.is_parent);
  EXPECT_EQ(parent.path, fs::path("/home/u"));
  EXPECT_EQ(parent.entry.size, 0u);
  EXPECT_EQ(parent.entry.modified, std::nullopt);
  EXPECT_TRUE(parent.entry.is_folder);
  EXPECT_EQ((*rows)[3].depth, 1u);
  EXPECT_EQ((*rows)[3].path, fs::path("/home/u/work/b/x"));
}

TEST(WorkspaceRows, CachedUntilSomethingThatShapesThemChanges) {
  Workspace w = sample();
  auto first = w.tree_rows();
  EXPECT_EQ(w.tree_rows().get(), first.get());  // the same shared list
  w.search.query = "a";
  auto searched = w.tree_rows();
  EXPECT_NE(searched.get(), first.get());
  w.search.query = "";
  auto back = w.tree_rows();
  EXPECT_NE(back.get(), first.get());  // only the latest result is kept
  EXPECT_EQ(*back, *first);            // handed-out lists are untouched
  w.expanded.insert("/home/u/work/b");
  EXPECT_NE(w.tree_rows().get(), back.get());
  auto again = w.tree_rows();
  ++w.generation;
  EXPECT_NE(w.tree_rows().get(), again.get());
}

TEST(WorkspaceRows, SelectedRow) {
  Workspace w = sample();
  w.selection = 2;
  ASSERT_TRUE(w.selected_row());
  EXPECT_EQ(w.selected_row()->entry.name, "b");
  w.selection = w.tree_rows()->size();
  EXPECT_EQ(w.selected_row(), std::nullopt);
}

// The pane's search moves its cursor as every list's does: by path, onto the first row
// that holds the query itself (never ".." nor a folder that only leads to a match); a
// query cleared keeps the row found, opening the folders above it; a query that found
// nothing returns to the row the search started on. "/" opens the field.
TEST(WorkspaceSearch, TheCursorFollowsTheQueryByPath) {
  struct Case {
    const char* name;
    std::size_t start;  // the row under the cursor before the first key
    std::u32string_view keys;
    std::string expected;
  };
  const Case cases[] = {
      {"typed: the first row holding it", 0, U"/main", "/home/u/work/b/Src/main.cpp"},
      {"narrowed: the row still matches", 3, U"/c", "/home/u/work/c"},
      {"cleared: the row found, its folders opened", 0, U"/main<bs><bs><bs><bs>", "/home/u/work/b/Src/main.cpp"},
      {"nothing matched, Esc: the row before", 3, U"/zzz<esc>", "/home/u/work/c"},
      {"nothing matched, deleted: the row before", 3, U"/zz<bs><bs>", "/home/u/work/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w = sample();
    w.selection = c.start;
    for (const platform::tui::KeyEvent& k : kavro::test::keys_of(c.keys)) {
      if (w.search.active) {
        w.search_key(k);
      } else {
        ASSERT_EQ(k.code.ch, U'/');
        w.start_search();
      }
    }
    const auto row = w.selected_row();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->path, fs::path(c.expected));
  }
}

}  // namespace
}  // namespace kavro::apps::spaces
