/*
 * Exercises the in-memory tree of listed nodes: display order, lookup by path, merging of a fresh
 * listing, search, and the JSON that goes out or comes in. Small builders make entries whose uri
 * is /v1/ plus the name, and path makes lookups in the same form. apply_listing gets the closest
 * look: it is checked on fixed cases, against a slower merge kept here as a reference, and on
 * failures that must leave the tree as it was. Results are mostly compared as lists of child
 * names.
 */
#include "apps/explorer/worker/tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

namespace kavro::apps::explorer::worker::tree {
namespace {

NodeInfo info(NodeKind kind, std::string name, std::optional<std::int32_t> order = std::nullopt) {
  NodeInfo out;
  out.type_ = kind;
  // Has to come before the move below, which leaves name without a dependable value.
  out.uri = "/v1/" + name;
  out.name = std::move(name);
  out.order = order;
  return out;
}

TreeEntry dir(std::string name, std::vector<TreeEntry> children = {}, std::optional<std::int32_t> order = {}) {
  return TreeEntry{info(NodeKind::Directory, std::move(name), order), Directory{std::move(children)}};
}
TreeEntry file(std::string name, std::optional<std::string> content = {}, std::optional<std::int32_t> order = {}) {
  return TreeEntry{info(NodeKind::File, std::move(name), order), File{std::move(content)}};
}
TreeEntry link(std::string name, std::optional<std::int32_t> order = {}) {
  return TreeEntry{info(NodeKind::Link, std::move(name), order), Link{"/v1/target"}};
}
TreeEntry sys(std::string name) { return TreeEntry{info(NodeKind::SystemFile, std::move(name)), File{}}; }

TreeNode root_of(std::vector<TreeEntry> children) { return Directory{std::move(children)}; }

// Lists the direct children in stored order, without sorting, so tests can see the order itself.
// std::get throws if the node is not a Directory.
std::vector<std::string> names(const TreeNode& node) {
  std::vector<std::string> out;
  for (const auto& child : std::get<Directory>(node).children) out.push_back(child.info.name);
  return out;
}

// A path holds one whole uri per level, not names: path({\"a\", \"b\"}) gives /v1/a, then /v1/b.
// The prefix must stay the same as in info.
Path path(std::initializer_list<std::string> names) {
  Path out;
  for (const auto& name : names) out.push_back("/v1/" + name);
  return out;
}

TEST(TreeDisplayOrder, OrderThenKindThenName) {
  struct Case {
    std::string what;
    std::vector<TreeEntry> children;
    std::vector<std::string> shown;
  };
  // Order decides first, then kind, then name. A missing order counts as 2147483647, so b without
  // an order and a with that number tie, and the name puts a first. Names compare by byte, which
  // places B (0x42) before a (0x61).
  const std::vector<Case> cases = {
      {"orders 2, none, 1", {file("a", {}, 2), file("b"), file("c", {}, 1)}, {"c", "a", "b"}},
      {"same order: directory first", {file("a", {}, 3), dir("z", {}, 3)}, {"z", "a"}},
      {"directories, files, links", {link("a"), file("b"), dir("c"), sys("d")}, {"c", "b", "d", "a"}},
      {"explicit largest order ties with none", {file("b"), file("a", {}, 2147483647)}, {"a", "b"}},
      {"prefix sorts first, bytes not letters", {file("ab"), file("a"), file("B")}, {"B", "a", "ab"}},
      {"negative order first", {file("a"), file("b", {}, -5)}, {"b", "a"}},
  };
  for (const auto& c : cases) {
    // The flag is true so that the system file in the third case stays in the list.
    EXPECT_EQ(names(displayed_tree(root_of(c.children), true)), c.shown) << c.what;
  }
}

TEST(TreeFindNode, WalksUrisLevelByLevel) {
  const TreeNode root = root_of({dir("a", {file("b", "text")}), file("c")});
  const auto at_root = find_node(root, {});
  ASSERT_TRUE(at_root);
  // The root has no entry of its own, so an empty path gives a null entry. Callers must check for
  // that before reading the information.
  EXPECT_EQ(at_root->entry, nullptr);
  // The node is a pointer into the given tree and not a copy, so it is good only as long as that
  // tree is.
  EXPECT_EQ(at_root->node, &root);

  const auto deep = find_node(root, path({"a", "b"}));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->entry->info.name, "b");
  EXPECT_EQ(std::get<File>(*deep->node).content, "text");

  EXPECT_FALSE(find_node(root, path({"a", "x"})));
  EXPECT_FALSE(find_node(root, path({"c", "b"})));  // through a file
  EXPECT_FALSE(find_node(root, Path{"a"}));          // uris compare whole
}

TEST(TreeApplyListing, MergesAndPatches) {
  // root: a/ (loaded: x), f (content "old"), gone
  auto start = [] { return root_of({dir("a", {file("x")}), file("f", "old"), file("gone")}); };

  {  // a reappearing directory keeps its loaded children; a file takes the new node; a vanished entry goes
    TreeNode root = start();
    // Given out of display order on purpose; the merge has to sort it to a, f, n.
    TreeNode fresh = Directory{{file("f", "new"), dir("a"), file("n")}};
    // Without information for the root there is nothing to return as its entry, so the call
    // reports an error. The merge has been done all the same, as the checks below show, so an
    // error here does not mean an unchanged tree.
    auto result = apply_listing(root, {}, std::nullopt, fresh);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No meta for root node");
    EXPECT_EQ(names(root), (std::vector<std::string>{"a", "f", "n"}));
    // The fresh a came without children, so x can only be the one loaded before.
    EXPECT_EQ(names(*find_node(root, path({"a"}))->node), std::vector<std::string>{"x"});
    EXPECT_EQ(std::get<File>(*find_node(root, path({"f"}))->node).content, "new");
  }
  {  // the new information replaces the entry's, the node stays found
    TreeNode root = start();
    NodeInfo renamed = info(NodeKind::Directory, "a");
    // The uri stays /v1/a. Entries are found by uri, so a changed name does not break the lookup.
    renamed.name = "A!";
    renamed.permissions.write = true;
    auto result = apply_listing(root, path({"a"}), renamed, Directory{{file("y"), file("x")}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->entry->info, renamed);
    EXPECT_EQ(names(*result->node), (std::vector<std::string>{"x", "y"}));
  }
  {  // unknown last segment with information: appended at the end, unsorted
    TreeNode root = start();
    auto result = apply_listing(root, path({"0new"}), info(NodeKind::File, "0new"), File{"c"});
    ASSERT_TRUE(result) << result.error();
    // In display order the file 0new would stand before f, since the byte 0 is lower. Its place at
    // the end shows that appending does not sort.
    EXPECT_EQ(names(root), (std::vector<std::string>{"a", "f", "gone", "0new"}));
    EXPECT_EQ(result->entry->info.name, "0new");
  }
}

// The merge as first written: both lists stably sorted by uri and walked together,
// then a stable sort into display order. The faster merge must give the same tree.
std::vector<TreeEntry> reference_merge(std::vector<TreeEntry> current, std::vector<TreeEntry> fresh) {
  auto by_uri = [](const TreeEntry& a, const TreeEntry& b) { return a.info.uri < b.info.uri; };
  // Stable, so entries that share a uri keep their order within the list. The pairing below
  // depends on that.
  std::stable_sort(current.begin(), current.end(), by_uri);
  std::stable_sort(fresh.begin(), fresh.end(), by_uri);
  std::vector<TreeEntry> merged;
  auto c = current.begin();
  for (auto& f : fresh) {
    while (c != current.end() && c->info.uri < f.info.uri) ++c;
    // Equal uris are paired one to one. With two current entries and three fresh ones under the
    // same uri, the first two fresh ones each take a partner and the third keeps its own node.
    // Current entries that find no partner are dropped.
    if (c != current.end() && c->info.uri == f.info.uri) {
      // The information comes from the fresh entry in each case, but a loaded Directory node
      // survives. If the kind changed under the same uri, the merged entry has the new kind and
      // still holds the old children.
      merged.push_back(TreeEntry{std::move(f.info), std::holds_alternative<Directory>(c->node) ? std::move(c->node)
                                                                                                : std::move(f.node)});
      // Uses up the partner, so a second fresh entry with this uri cannot take the node that was
      // just moved out.
      ++c;
    } else {
      merged.push_back(std::move(f));
    }
  }
  // Entries that tie in display order stay in uri order, and equal uris stay in the order of the
  // fresh list. The faster merge has to reproduce both.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const TreeEntry& a, const TreeEntry& b) { return displayed_before(a.info, b.info); });
  return merged;
}

TEST(TreeApplyListing, MergesLikeTheReferenceOnGeneratedListings) {
  // Few uris and names, so that repeats (within a listing too), ties of order, kind
  // and name, and kinds changing under a kept uri all come up.
  std::mt19937 random(52);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const NodeKind kinds[] = {NodeKind::Directory, NodeKind::File, NodeKind::Link, NodeKind::SystemDirectory,
                            NodeKind::SystemFile};
  // nullopt is listed twice to come up in a third of the entries. The largest value is there
  // because it ties with a missing order.
  const std::optional<std::int32_t> orders[] = {std::nullopt, std::nullopt, 0, 1, -1, 2147483647};
  int serial = 0;
  auto entries = [&](std::size_t most) {
    // Between 0 and most entries, so empty lists are merged too.
    std::vector<TreeEntry> out(pick(most + 1));
    for (auto& entry : out) {
      entry.info.type_ = kinds[pick(std::size(kinds))];
      entry.info.name = std::string(1, static_cast<char>('a' + pick(3)));
      // With 8 uris for up to 10 entries, repeats within one list are common.
      entry.info.uri = "/v1/" + std::to_string(pick(8));
      entry.info.order = orders[pick(std::size(orders))];
      entry.info.permissions.write = pick(2) == 0;
      // Each node tells where it came from, and directories hold something loaded.
      const std::string mark = std::to_string(++serial);
      if (entry.info.type_ == NodeKind::Link) {
        entry.node = Link{mark};
      } else if (entry.info.type_ == NodeKind::Directory || entry.info.type_ == NodeKind::SystemDirectory) {
        // The child's name carries the serial number, so a comparison can tell whether the old or
        // the fresh directory was kept.
        entry.node = Directory{{file("loaded-" + mark)}};
      } else {
        entry.node = File{mark};
      }
    }
    return out;
  };
  // The merge goes into a directory below the root, because a listing for the root itself ends in
  // an error.
  const Path at = {"/v1/big"};
  const NodeInfo big = info(NodeKind::Directory, "big");
  for (int round = 0; round < 2000; ++round) {
    const std::vector<TreeEntry> current = entries(10);
    const std::vector<TreeEntry> fresh = entries(10);
    // current is copied into the tree, since the reference merge needs the untouched list
    // afterwards.
    TreeNode root = root_of({TreeEntry{big, Directory{current}}});
    auto merged = apply_listing(root, at, big, Directory{fresh});
    ASSERT_TRUE(merged) << merged.error();
    const TreeNode expected = Directory{reference_merge(current, fresh)};
    // The JSON text comes first because it is readable when a round fails. The comparison after it
    // checks the trees themselves.
    ASSERT_EQ(write_json(*merged->node), write_json(expected)) << "round " << round;
    ASSERT_TRUE(*merged->node == expected) << "round " << round;
  }
}

TEST(TreeApplyListing, FailuresLeaveTheTree) {
  struct Case {
    std::string what;
    Path path;
    bool with_info;
    TreeNode node;
    std::string error;
  };
  // The type that is expected follows from the node already in the tree, not from the information
  // passed in. When the path goes below a file or a link, the message names the last segment,
  // /v1/x, and not the file or link that blocks the way.
  const std::vector<Case> cases = {
      {"file where a directory is", path({"a"}), true, File{}, "Error at path /v1/a: Expecting directory"},
      {"directory where a file is", path({"f"}), false, Directory{}, "Error at path /v1/f: Expecting file"},
      {"directory where a link is", path({"l"}), false, Directory{}, "Error at path /v1/l: Expecting link"},
      {"below a file", path({"f", "x"}), true, File{}, "Cannot patch a file: /v1/x"},
      {"below a link", path({"l", "x"}), true, File{}, "Cannot patch a link: /v1/x"},
      {"missing without information", path({"a", "nope"}), false, File{}, "Node not found: /v1/nope"},
  };
  for (const auto& c : cases) {
    const TreeNode before = root_of({dir("a", {file("x")}), file("f", "keep"), link("l")});
    TreeNode root = before;
    std::optional<NodeInfo> given;
    // This information has the uri /v1/z throughout, which none of the messages show: they are
    // built from the path.
    if (c.with_info) given = info(NodeKind::File, "z");
    auto result = apply_listing(root, c.path, given, c.node);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    // Compares the whole tree, so a change made before the error was found would show up, even
    // deep inside a.
    EXPECT_EQ(root, before) << c.what;
  }
}

TEST(TreeSearch, WrapsInsideTheStartDirectoryFirst) {
  // root: d1/ (a1, b, a2), d2/ (a3), top-a
  const TreeNode root =
      root_of({dir("d1", {file("a1"), file("b"), file("a2")}), dir("d2", {file("a3")}), file("top-a")});
  struct Case {
    std::string what;
    std::string query;
    Path start;
    bool backward;
    Path found;
  };
  // The query may stand anywhere in a name: a also finds top-a. From a2 the search goes round to
  // a1 in the same directory, although d2 holds a match further on. From a3 with top, d2 has
  // nothing, so the search moves up one level and finds top-a. Starting at d1 with d skips d1
  // itself, looks through its children, then reaches d2. An empty path as the result means that
  // nothing was found.
  const std::vector<Case> cases = {
      {"from nothing", "a", {}, false, path({"d1", "a1"})},
      {"next in the same directory", "a", path({"d1", "a1"}), false, path({"d1", "a2"})},
      {"wraps in the directory, not on to d2", "a", path({"d1", "a2"}), false, path({"d1", "a1"})},
      {"backward wraps to the last", "a", path({"d1", "a1"}), true, path({"d1", "a2"})},
      {"start entry not tested, subtree is", "d", path({"d1"}), false, path({"d2"})},
      {"moves up when the directory has none", "top", path({"d2", "a3"}), false, path({"top-a"})},
      {"empty query matches the next entry", "", path({"d1", "a1"}), false, path({"d1", "b"})},
      {"case-sensitive", "A", {}, false, {}},
      {"nothing", "zzz", path({"d1"}), false, {}},
      {"backward from nothing finds the last", "a", {}, true, path({"top-a"})},
      {"unknown start searches all", "a3", path({"nope"}), false, path({"d2", "a3"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search(root, c.query, c.start, c.backward), c.found) << c.what;
  }
}

TEST(TreeDisplayedTree, HidesSystemEntriesAtEveryLevel) {
  // sd holds an ordinary file, g. Hiding the system directory takes g out of view with it.
  const TreeNode root = root_of({sys("s1"), dir("d", {sys("s2"), file("f")}),
                                 TreeEntry{info(NodeKind::SystemDirectory, "sd"), Directory{{file("g")}}}});
  EXPECT_EQ(names(displayed_tree(root, false)), std::vector<std::string>{"d"});
  // The node points into the temporary tree, which lives until the end of this statement. names
  // copies the strings before then; keeping the found node for a later line would leave a dangling
  // pointer.
  EXPECT_EQ(names(*find_node(displayed_tree(root, false), path({"d"}))->node), std::vector<std::string>{"f"});
  // The system directory is placed with the directories, ahead of the system file, although s1
  // sorts before sd by name.
  EXPECT_EQ(names(displayed_tree(root, true)), (std::vector<std::string>{"d", "sd", "s1"}));
  EXPECT_EQ(names(displayed_tree(root_of({sys("only")}), false)), std::vector<std::string>{});
}

TEST(TreeWriteJson, CompactWithEveryField) {
  // The quote and the line break make sure that names, uris and contents are escaped.
  TreeEntry a = file("a\"b", "x\ny");
  // In the order read, write, dir, rename, as the text below shows. The alternating values reveal
  // two swapped flags.
  a.info.permissions = {true, false, true, false};
  a.info.order = -3;
  const TreeNode root = root_of({a, link("l"), dir("d")});
  // Each child is a pair of its information and its node, and a node is an object whose one key
  // tells its type. The text is compared byte for byte, so the order of members and the lack of
  // blanks count as well. A missing order is written as null and not left out.
  EXPECT_EQ(write_json(root),
            R"({"Directory":[)"
            R"([{"type_":"File","name":"a\"b","uri":"/v1/a\"b","permissions":{"read":true,"write":false,"dir":true,"rename":false},"order":-3},{"File":"x\ny"}],)"
            R"([{"type_":"Link","name":"l","uri":"/v1/l","permissions":{"read":false,"write":false,"dir":false,"rename":false},"order":null},{"Link":"/v1/target"}],)"
            R"([{"type_":"Directory","name":"d","uri":"/v1/d","permissions":{"read":false,"write":false,"dir":false,"rename":false},"order":null},{"Directory":[]}])"
            R"(]})");
  EXPECT_EQ(write_json(File{}), R"({"File":null})");
}

TEST(TreeReadRevisions, ObjectsOrArrays) {
  // An object is read by member name and may hold unknown members; an array is read by position as
  // id, timestamp and length. The length is signed, so -1 is accepted.
  auto read = read_revisions(R"([{"request_id":"r1","timestamp":"t1","content_length":5,"extra":1},["r2","t2",-1]])");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (std::vector<HistoryRevision>{{"r1", "t1", 5}, {"r2", "t2", -1}}));
  EXPECT_EQ(read_revisions(" [] ").value(), std::vector<HistoryRevision>{});

  struct Case {
    std::string text;
    std::string error_begins;
  };
  // Only the beginning of each message is fixed, so more text may follow it. A number in quotes is
  // not converted, and a repeated member is an error here instead of the last one winning.
  const std::vector<Case> failures = {
      {R"([{"request_id":"r","content_length":1}])", "missing field `timestamp`"},
      {R"([{"request_id":"r","request_id":"s","timestamp":"t","content_length":1}])", "duplicate field `request_id`"},
      {R"([{"request_id":"r","timestamp":"t","content_length":"1"}])", "invalid type: string \"1\", expected i64"},
      {R"({"request_id":"r"})", "invalid type: map, expected a sequence"},
      {"[", "EOF while parsing a list"},
  };
  for (const auto& c : failures) {
    auto failed = read_revisions(c.text);
    ASSERT_FALSE(failed) << c.text;
    // substr stops at the end of a short message, so a message shorter than the expected beginning
    // simply fails the comparison.
    EXPECT_EQ(failed.error().substr(0, c.error_begins.size()), c.error_begins) << c.text << " → " << failed.error();
  }
}

TEST(TreeNodeKind, FromApiType) {
  EXPECT_EQ(node_kind_from_api_type("system_dir").value(), NodeKind::SystemDirectory);
  EXPECT_EQ(node_kind_from_api_type("link").value(), NodeKind::Link);
  // The case counts, and the rejected text is repeated in the message unchanged.
  EXPECT_EQ(node_kind_from_api_type("Dir").error(), "Invalid API type: Dir");
  EXPECT_EQ(node_kind_from_api_type("").error(), "Invalid API type: ");
}

}  // namespace
}  // namespace kavro::apps::explorer::worker::tree
