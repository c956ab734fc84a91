// The lazily listed tree: lines with their prefixes in both glyph sets, the
// search that keeps the folders above a hit, and the cache that must follow
// every change of listings, open folders and search.
#include "view_contract/lazy_tree.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace kavro::view_contract::lazy_tree {
namespace {

struct Entry {
  std::string name;
  bool folder = false;
  std::string kind;  // stands for a content type a view may search in
};

Entry dir(std::string name) { return Entry{std::move(name), true, {}}; }
Entry file(std::string name, std::string kind = {}) { return Entry{std::move(name), false, std::move(kind)}; }

TreeAccess<Entry> access(const TreeGlyphs* glyphs = &kNarrowGlyphs) {
  TreeAccess<Entry> a;
  a.name = [](const Entry& e) { return std::string_view(e.name); };
  a.is_folder = [](const Entry& e) { return e.folder; };
  a.glyphs = glyphs;
  return a;
}

// "prefix|path" per line: the prefix and the path are what a pane draws.
std::vector<std::string> shown(const LazyTree<Entry>& tree, std::string_view query = {}) {
  std::vector<std::string> out;
  for (const auto& line : *tree.lines(search_text(query))) out.push_back(line.prefix + "|" + line.path);
  return out;
}

// Top: src/ (lib/, main.txt) and README.
LazyTree<Entry> sample(const TreeGlyphs* glyphs = &kNarrowGlyphs) {
  LazyTree<Entry> tree(access(glyphs));
  tree.store_listing("", {dir("src"), file("README")});
  tree.store_listing("src", {dir("lib"), file("main.txt")});
  return tree;
}

TEST(LazyTree, LinesFollowOpenFoldersWithNarrowPrefixes) {
  LazyTree<Entry> tree = sample();
  EXPECT_EQ(shown(tree), (std::vector<std::string>{"├─ |src", "└─ |README"}));
  tree.expand("src");
  EXPECT_EQ(shown(tree), (std::vector<std::string>{"├─ |src", "│  ├─ |src/lib", "│  └─ |src/main.txt",
                                                   "└─ |README"}));
  // An open folder whose listing has not arrived shows only its own line.
  EXPECT_TRUE(tree.expand("src/lib"));
  EXPECT_EQ(shown(tree).size(), 4u);
  tree.collapse("src");
  EXPECT_EQ(shown(tree), (std::vector<std::string>{"├─ |src", "└─ |README"}));
}

TEST(LazyTree, WideGlyphsAndALastFolderLeaveBlanksBelowIt) {
  LazyTree<Entry> tree(access(&kWideGlyphs));
  tree.store_listing("", {file("b"), dir("a")});
  tree.store_listing("a", {dir("x"), file("y")});
  tree.store_listing("a/x", {file("z")});
  tree.expand("a");
  tree.expand("a/x");
  EXPECT_EQ(shown(tree), (std::vector<std::string>{"├── |b", "└── |a", "    ├── |a/x", "    │   └── |a/x/z",
                                                   "    └── |a/y"}));
}

// A name may hold "/": the entry stays a line of its own folder, and the lines around it
// are drawn as that folder's (its path's text is not where its folder is read from).
TEST(LazyTree, NamesHoldingASlashStayInTheirFolder) {
  struct Case {
    std::vector<Entry> top;
    std::vector<Entry> in_src;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{dir("src"), file("a/b")},
       {file("x")},
       {"├─ |src", "│  └─ |src/x", "└─ |a/b"}},
      {{dir("src"), file("z")},
       {file("lib/one"), file("two")},
       {"├─ |src", "│  ├─ |src/lib/one", "│  └─ |src/two", "└─ |z"}},
      {{file("x/y"), dir("src")},
       {file("a/b/c")},
       {"├─ |x/y", "└─ |src", "   └─ |src/a/b/c"}},
  };
  for (const Case& c : cases) {
    LazyTree<Entry> tree = sample();
    tree.store_listing("", c.top);
    tree.store_listing("src", c.in_src);
    tree.expand("src");
    EXPECT_EQ(shown(tree), c.lines);
  }
}

TEST(LazyTree, SearchKeepsHitsWithTheirFoldersOnly) {
  struct Case {
    const char* query;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // Collapsed folders are searched too; README and lib fall away and src
      // becomes the last (only) top-level line.
      {"main", {"└─ |src", "   └─ |src/main.txt"}},
      {"  /MAIN ", {"└─ |src", "   └─ |src/main.txt"}},
      // A folder that is a hit does not bring its contents along.
      {"lib", {"└─ |src", "   └─ |src/lib"}},
      {"src/", {"└─ |src", "   ├─ |src/lib", "   └─ |src/main.txt"}},
      // A search across the "/" between a folder and a name, and names in capitals.
      {"c/ma", {"└─ |src", "   └─ |src/main.txt"}},
      {"rc/l", {"└─ |src", "   └─ |src/lib"}},
      {"dme", {"└─ |README"}},
      {"nothing", {}},
      // Blank or "/" only is no search at all: src stays collapsed.
      {" / ", {"├─ |src", "└─ |README"}},
  };
  LazyTree<Entry> tree = sample();
  for (const Case& c : cases) EXPECT_EQ(shown(tree, c.query), c.lines) << c.query;
}

TEST(LazyTree, FoldersNotLoadedHoldNoHitsAndHitsDeepDown) {
  LazyTree<Entry> tree = sample();
  tree.store_listing("src/lib", {file("util.hpp")});
  // Nothing open: the hit deep down still brings both its folders.
  EXPECT_EQ(shown(tree, "util"), (std::vector<std::string>{"└─ |src", "   └─ |src/lib", "      └─ |src/lib/util.hpp"}));
  EXPECT_EQ(shown(tree, "b/ut"), (std::vector<std::string>{"└─ |src", "   └─ |src/lib", "      └─ |src/lib/util.hpp"}));
  EXPECT_EQ(shown(tree, "src/lib/"), (std::vector<std::string>{"└─ |src", "   └─ |src/lib", "      └─ |src/lib/util.hpp"}));
  // A listing stored again is searched as it now is.
  tree.store_listing("src/lib", {file("Other.hpp")});
  EXPECT_EQ(shown(tree, "util"), std::vector<std::string>{});
  EXPECT_EQ(shown(tree, "other"), (std::vector<std::string>{"└─ |src", "   └─ |src/lib", "      └─ |src/lib/Other.hpp"}));
  tree.reset();
  tree.store_listing("", {dir("src")});
  EXPECT_EQ(shown(tree, "util"), std::vector<std::string>{});
}

TEST(LazyTree, AViewsOwnMatchRuleReplacesThePathRule) {
  TreeAccess<Entry> a = access(&kWideGlyphs);
  a.matches = [](std::string_view path, const Entry& entry, std::string_view query) {
    return path_contains(path, query) || path_contains(entry.kind, query);
  };
  LazyTree<Entry> tree(a);
  tree.store_listing("", {dir("docs"), file("x.bin")});
  tree.store_listing("docs", {file("a", "application/json"), file("b", "text/plain")});
  EXPECT_EQ(shown(tree, "json"), (std::vector<std::string>{"└── |docs", "    └── |docs/a"}));
  // The same rule given as the text searched beside the path.
  TreeAccess<Entry> beside = access(&kWideGlyphs);
  beside.searched_beside = [](const Entry& entry) { return std::string_view(entry.kind); };
  LazyTree<Entry> other(beside);
  other.store_listing("", {dir("docs"), file("x.bin")});
  other.store_listing("docs", {file("a", "application/JSON"), file("b", "text/plain")});
  for (const char* search : {"json", "docs/a", "x", "plain", "nothing"}) {
    EXPECT_EQ(shown(other, search), shown(tree, search)) << search;
  }
}

TEST(LazyTree, CacheIsSharedUntilSomethingChanges) {
  LazyTree<Entry> tree = sample();
  auto first = tree.lines("");
  EXPECT_EQ(first.get(), tree.lines("").get());
  tree.expand("src");
  auto opened = tree.lines("");
  EXPECT_NE(first.get(), opened.get());
  EXPECT_EQ(first->size(), 2u);  // an earlier holder keeps its lines whole
  EXPECT_EQ(opened->size(), 4u);
  // A change of the open set made by hand, without raising the generation,
  // still shows: the cache compares the set itself.
  tree.expanded.erase("src");
  EXPECT_EQ(tree.lines("")->size(), 2u);
  EXPECT_NE(tree.lines("main").get(), tree.lines("").get());
  tree.store_listing("", {file("only")});
  EXPECT_EQ(shown(tree), std::vector<std::string>{"└─ |only"});
}

// A search that every line matches shows the lines of no search, and hands out those
// very lines even after a narrower search in between (the first letter typed again in
// a large folder whose names share it); any change makes them be built again.
TEST(LazyTree, ASearchEveryLineMatchesSharesTheLinesOfNoSearch) {
  LazyTree<Entry> tree = sample();
  tree.expand("src");
  auto all = tree.lines("");
  EXPECT_EQ(tree.lines("r").get(), all.get());  // src, src/lib, src/main.txt, README
  EXPECT_EQ(shown(tree, "main"), (std::vector<std::string>{"└─ |src", "   └─ |src/main.txt"}));
  EXPECT_EQ(tree.lines("r").get(), all.get());
  EXPECT_EQ(tree.lines("").get(), all.get());
  tree.store_listing("", {dir("src"), file("README"), file("rc")});
  EXPECT_NE(tree.lines("r").get(), all.get());
  EXPECT_EQ(shown(tree, "r"), (std::vector<std::string>{"├─ |src", "│  ├─ |src/lib", "│  └─ |src/main.txt",
                                                        "├─ |README", "└─ |rc"}));
}

TEST(LazyTree, LoadingAndFailureMarks) {
  LazyTree<Entry> tree(access());
  tree.mark_loading("");
  EXPECT_TRUE(tree.loading.contains(""));
  tree.fail_listing("", "boom");
  EXPECT_FALSE(tree.loading.contains(""));
  EXPECT_EQ(tree.errors.at(""), "boom");
  tree.mark_loading("");
  EXPECT_FALSE(tree.errors.contains(""));
  tree.store_listing("", {dir("d")});
  EXPECT_TRUE(tree.loading.empty());
  // Opening asks for a listing only once, while it is neither loaded nor loading.
  EXPECT_TRUE(tree.expand("d"));
  tree.mark_loading("d");
  tree.collapse("d");
  EXPECT_FALSE(tree.expand("d"));
  tree.store_listing("d", {});
  tree.collapse("d");
  EXPECT_FALSE(tree.expand("d"));
  std::uint64_t before = tree.generation;
  tree.reset();
  EXPECT_GT(tree.generation, before);
  EXPECT_TRUE(tree.listings.empty() && tree.expanded.empty() && tree.loading.empty() && tree.errors.empty());
}

TEST(LazyTree, PathHelpers) {
  EXPECT_EQ(child_path("", "a"), "a");
  EXPECT_EQ(child_path("/src/", "a"), "src/a");
  EXPECT_EQ(parent_path("docs/readme.md"), "docs");
  EXPECT_EQ(parent_path("docs/"), "");
  EXPECT_EQ(parent_path("readme.md"), "");
  EXPECT_EQ(parent_path("/readme.md"), "");
  EXPECT_EQ(parent_path("a/b/c"), "a/b");
  // One round only: a "/" behind a blank stays.
  EXPECT_EQ(search_text("\t/ /Src "), "/src");
  EXPECT_EQ(search_text(" //Src/ "), "src/");
}

TEST(LazyTree, FindLine) {
  LazyTree<Entry> tree = sample();
  tree.expand("src");
  auto lines = tree.lines("");
  EXPECT_EQ(find_line(*lines, "src/main.txt"), 2u);
  EXPECT_EQ(find_line(*lines, "gone"), std::nullopt);
  // The same name in two folders, and a name that ends another: the whole path decides.
  tree.store_listing("", {dir("a"), dir("b"), file("main.txt")});
  tree.store_listing("a", {file("x")});
  tree.store_listing("b", {file("x"), file("ax")});
  tree.expand("a");
  tree.expand("b");
  lines = tree.lines("");
  EXPECT_EQ(find_line(*lines, "b/x"), 3u);
  EXPECT_EQ(find_line(*lines, "a/x"), 1u);
  EXPECT_EQ(find_line(*lines, "x"), std::nullopt);
  EXPECT_EQ(find_line(*lines, "main.txt"), 5u);
  EXPECT_EQ(find_line(*lines, "b/ax"), 4u);
  EXPECT_EQ(find_line(*lines, "b"), 2u);
}

// An entry that counts its copies.
struct Counted {
  static inline int copies = 0;
  std::string name;
  bool folder = false;
  Counted(std::string n, bool f) : name(std::move(n)), folder(f) {}
  Counted(const Counted& other) : name(other.name), folder(other.folder) { ++copies; }
  Counted(Counted&&) = default;
  Counted& operator=(const Counted& other) {
    name = other.name;
    folder = other.folder;
    ++copies;
    return *this;
  }
  Counted& operator=(Counted&&) = default;
};

// Filtering a folder keeps places in the listings: no entry is copied and no line's text
// made until a line is asked for, which is what keeps a first letter that keeps most of a
// large folder within a frame.
TEST(LazyTree, ASearchCopiesNoEntryAndLinesAreMadeWhenAsked) {
  TreeAccess<Counted> a;
  a.name = [](const Counted& e) { return std::string_view(e.name); };
  a.is_folder = [](const Counted& e) { return e.folder; };
  a.glyphs = &kWideGlyphs;
  LazyTree<Counted> tree(a);
  std::vector<Counted> top;
  top.emplace_back("docs", true);
  for (int i = 0; i < 50; ++i) top.emplace_back(i % 10 == 0 ? "image-" + std::to_string(i) : "report-" + std::to_string(i), false);
  tree.store_listing("", std::move(top));
  std::vector<Counted> docs;
  docs.emplace_back("old", true);
  docs.emplace_back("readme", false);
  tree.store_listing("docs", std::move(docs));
  std::vector<Counted> old;
  old.emplace_back("notes", false);
  tree.store_listing("docs/old", std::move(old));
  Counted::copies = 0;
  for (const char* search : {"r", "re", "e", "", "o", "report-4"}) tree.lines(search);
  EXPECT_EQ(Counted::copies, 0);

  // "o": docs, docs/old, docs/old/notes and docs/readme (every path holds it), then the reports.
  const auto lines = tree.lines("o");
  ASSERT_GE(lines->size(), 4u);
  EXPECT_EQ(lines->path(2), "docs/old/notes");
  EXPECT_EQ(lines->prefix(2), "│   │   └── ");
  EXPECT_EQ(lines->depth(2), 2u);
  EXPECT_EQ(lines->entry(2).name, "notes");
  EXPECT_EQ(Counted::copies, 0);
  // The whole line, made on demand, agrees with its parts.
  const TreeLine<Counted> line = (*lines)[1];
  EXPECT_EQ(line.path, "docs/old");
  EXPECT_EQ(line.prefix, "│   ├── ");
  EXPECT_EQ(line.depth, 1u);
  EXPECT_EQ(Counted::copies, 1);
}

// The lines of no search follow each change by walking only the folder that changed; after
// every step they must be what a tree holding the same listings and open folders finds
// whole, down to the places and ends of the lines, and a path must be found where it is.
TEST(LazyTree, LinesFollowingEachChangeAreTheLinesFoundWhole) {
  using Step = std::function<void(LazyTree<Entry>&)>;
  auto list = [](std::string folder, std::vector<Entry> entries) {
    return Step([folder, entries](LazyTree<Entry>& t) { t.store_listing(folder, entries); });
  };
  auto open = [](std::string folder) { return Step([folder](LazyTree<Entry>& t) { t.expand(folder); }); };
  auto close = [](std::string folder) { return Step([folder](LazyTree<Entry>& t) { t.collapse(folder); }); };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"folders opened one after another, each listed after it opened",
       {list("", {dir("a"), dir("b"), dir("c"), file("z")}), open("a"), list("a", {file("1"), file("2")}), open("b"),
        list("b", {file("3")}), open("c"), list("c", {file("4"), file("5"), file("6")})}},
      {"an early folder opened below later open ones, then closed",
       {list("", {dir("a"), dir("b")}), list("b", {file("x"), file("y")}), open("b"), list("a", {dir("m"), file("n")}),
        open("a"), close("a"), open("a")}},
      {"a nested folder listed again bigger, then smaller, then empty",
       {list("", {dir("a"), file("b")}), list("a", {dir("m"), file("n")}), list("a/m", {file("p")}), open("a"),
        open("a/m"), list("a/m", {file("p"), file("q"), dir("r")}), list("a/m", {file("q")}), list("a/m", {})}},
      {"a folder listed again while a folder in it is open",
       {list("", {dir("a"), dir("c")}), list("a", {dir("m"), file("n")}), list("a/m", {file("p")}), open("a"),
        open("a/m"), open("c"), list("c", {file("k")}), list("a", {file("n"), dir("m"), file("o")})}},
      {"a folder closed with open folders in it, which stay open",
       {list("", {dir("a"), file("b")}), list("a", {dir("m")}), list("a/m", {file("p")}), open("a"), open("a/m"),
        close("a"), list("a/m", {file("q")}), open("a")}},
      {"names holding a \"/\", and a folder and a name sharing a path",
       {list("", {dir("a"), dir("a/b"), file("c")}), list("a", {dir("b")}), list("a/b", {file("x")}), open("a"),
        open("a/b"), list("a/b", {file("y")}), close("a")}},
      {"a folder not shown: closed above it, or not listed yet",
       {list("", {dir("a")}), open("a/m"), list("a", {dir("m")}), list("a/m", {file("p")}), open("a"),
        close("a/m")}},
      {"the top folder listed again between changes",
       {list("", {dir("a")}), list("a", {file("x")}), open("a"), list("", {dir("a"), dir("b")}), open("b"),
        list("b", {file("y")})}},
      {"folders opened and closed by hand, with and without a generation",
       {list("", {dir("a"), dir("b")}), list("a", {file("x")}), list("b", {file("y")}),
        Step([](LazyTree<Entry>& t) { t.expanded.insert("a"); }),
        Step([](LazyTree<Entry>& t) {
          t.expanded.insert("b");
          ++t.generation;
        }),
        Step([](LazyTree<Entry>& t) { t.expanded.erase("a"); })}},
  };
  auto places = [](const ShownLines<Entry>& lines) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto& slot = lines.slots()[i];
      out.push_back(lines.prefix(i) + "|" + lines.path(i) + "|" +
                    (slot.parent == ShownLines<Entry>::kTop ? std::string("top") : std::to_string(slot.parent)) + "|" +
                    std::to_string(slot.end));
    }
    return out;
  };
  for (const Case& c : cases) {
    LazyTree<Entry> tree(access());
    for (std::size_t step = 0; step < c.steps.size(); ++step) {
      c.steps[step](tree);
      const auto lines = tree.lines("");
      LazyTree<Entry> whole(access());
      whole.listings = tree.listings;
      whole.expanded = tree.expanded;
      const auto want = whole.lines("");
      EXPECT_EQ(places(*lines), places(*want)) << c.what << ", step " << step;
      for (std::size_t i = 0; i < want->size(); ++i) {
        EXPECT_EQ(lines->find(want->path(i)), want->find(want->path(i))) << c.what << ", step " << step;
      }
    }
  }
}

// Opening and listing a folder changes the lines of no search where they are when nobody
// else holds them; a holder keeps the lines it has, as they were.
TEST(LazyTree, LinesNobodyHoldsChangeInPlaceAndHeldOnesStay) {
  LazyTree<Entry> tree = sample();
  const auto* first = tree.lines("").get();
  tree.expand("src");
  EXPECT_EQ(tree.lines("").get(), first);
  auto held = tree.lines("");
  ASSERT_EQ(held->size(), 4u);
  tree.store_listing("src/lib", {file("a.hpp")});
  tree.expand("src/lib");
  const auto opened = tree.lines("");
  EXPECT_NE(opened.get(), held.get());
  EXPECT_EQ(held->size(), 4u);
  EXPECT_EQ(held->path(2), "src/main.txt");
  EXPECT_EQ(shown(tree), (std::vector<std::string>{"├─ |src", "│  ├─ |src/lib", "│  │  └─ |src/lib/a.hpp",
                                                   "│  └─ |src/main.txt", "└─ |README"}));
}

// The lines of a search are found in room kept from earlier searches; room goes back only
// from lines nobody holds, so lines a caller keeps stay whole whatever is typed next.
TEST(LazyTree, SearchesReuseRoomOnlyOfLinesNobodyHolds) {
  LazyTree<Entry> tree = sample();
  tree.expand("src");
  tree.expand("src/lib");
  tree.store_listing("src/lib", {file("a.hpp"), file("b.cpp"), file("main.hpp")});
  const auto held = tree.lines("main");
  const std::vector<std::string> held_paths = {"src", "src/lib", "src/lib/main.hpp", "src/main.txt"};
  const auto paths = [](const ShownLines<Entry>& lines) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines.size(); ++i) out.push_back(lines.path(i));
    return out;
  };
  ASSERT_EQ(paths(*held), held_paths);
  std::set<const void*> rooms;
  for (const char* query : {"a", "b", "hpp", "cpp", "a", "readme", "b"}) {
    const auto lines = tree.lines(query);
    rooms.insert(lines->slots().data());
    EXPECT_EQ(paths(*held), held_paths) << query;
  }
  EXPECT_EQ(shown(tree, "hpp"), (std::vector<std::string>{"└─ |src", "   └─ |src/lib", "      ├─ |src/lib/a.hpp",
                                                          "      └─ |src/lib/main.hpp"}));
  // Two rooms take turns: the lines shown and those being found.
  EXPECT_LE(rooms.size(), 2u);
  EXPECT_EQ(paths(*held), held_paths);
}

}  // namespace
}  // namespace kavro::view_contract::lazy_tree
