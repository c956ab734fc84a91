#include "cli/sync/tree_load.hpp"

#include <set>

#include <gtest/gtest.h>

#include "cli/sync/tree_dump.hpp"
#include "support/temp_dir.hpp"

namespace kavro::cli::sync {
namespace {

using testing::TempDir;

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  testing::write_file(path, text);
}

TEST(LoadPlan, CreatesOverwritesDeletesAndCountsTheRest) {
  TreeSnapshot remote;
  remote.contents = {{"/a", "1"}, {"/a/b", "2"}, {"/same", "x"}, {"/changed", "old"}, {"/z", "3"}};
  remote.protected_paths = {"/locked"};
  remote.defaults = {"/layout"};
  const LocalTree local = {{"/same", "x"}, {"/changed", "new"}, {"/new2", ""}, {"/new1", "n"},
                           {"/locked", "mine"}, {"/layout", "{}"}};
  const LoadPlan plan = plan_load(local, remote);
  EXPECT_EQ(plan.create, (std::vector<std::string>{"/layout", "/new1", "/new2"}));
  EXPECT_EQ(plan.overwrite, (std::vector<std::string>{"/changed"}));
  EXPECT_EQ(plan.remove, (std::vector<std::string>{"/z", "/a/b", "/a"}));
  EXPECT_EQ(plan.unchanged, 1u);
}

TEST(LoadPlan, OverwriteDetail) {
  struct Case {
    const char* remote;
    const char* local;
    const char* detail;
  };
  const Case table[] = {
      {"a\n", "a", "\"a\" -> \"a\""},
      {"  x ", "y", "\"x\" -> \"y\""},
      {"a\nb", "c", "1 bytes"},
      {"a", "line\nline", "9 bytes"},
      {"a", "abcd\xc3\xa9\n", "\"a\" -> \"abcd\xc3\xa9\""},
      {"a\nb", "abcd\xc3\xa9", "6 bytes"},
  };
  for (const Case& c : table) EXPECT_EQ(overwrite_detail(c.remote, c.local), c.detail) << c.remote << "|" << c.local;
}

TEST(LocalTree, KeysTextsAndTheTopTagsFolder) {
  TempDir dir("tree-load");
  write_file(dir.path() / "data" / "main.csv", "a,b\n");
  write_file(dir.path() / "tags" / "t", "ignored");
  write_file(dir.path() / "x" / "tags" / "a", "kept");
  write_file(dir.path() / "config", "{}");
  auto tree = read_local_tree(dir.path());
  ASSERT_TRUE(tree.has_value()) << tree.error();
  EXPECT_EQ(*tree, (LocalTree{{"/config", "{}"}, {"/data/main.csv", "a,b\n"}, {"/x/tags/a", "kept"}}));
}

// Keys are paths relative to DIR however DIR is spelled, a backslash in a name read as "/".
// What a killed dump or job run leaves, and the dump's own mark, are no files of the tree;
// a file of the same name below the top, or with another tail, is.
TEST(LocalTree, LeavesOutTemporariesAndTheDumpsMark) {
  TempDir dir("tree-load-marks");
  write_file(dir.path() / "a", "1");
  write_file(dir.path() / ".kavro-dump-incomplete", "mark");
  write_file(dir.path() / ".kavro-output-0123abcd", "half");
  write_file(dir.path() / "x" / ".kavro-output-89abcdef", "half");
  write_file(dir.path() / "x" / ".kavro-dump-incomplete", "a remote file of that name");
  write_file(dir.path() / ".kavro-output-0123ABCD", "not a run's name");
  write_file(dir.path() / ".kavro-output-0123abc", "not a run's name");
  write_file(dir.path() / ".a.kavro-12-3", "half");
  auto tree = read_local_tree(dir.path());
  ASSERT_TRUE(tree.has_value()) << tree.error();
  std::vector<std::string> keys;
  for (const auto& [key, text] : *tree) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/.kavro-output-0123ABCD", "/.kavro-output-0123abc", "/a",
                                            "/x/.kavro-dump-incomplete"}));
  EXPECT_TRUE(holds_incomplete_dump(dir.path()));
  std::filesystem::remove(dir.path() / ".kavro-dump-incomplete");
  EXPECT_FALSE(holds_incomplete_dump(dir.path()));
}

// A remote file whose name looks left behind is a file of the tree where a dump recorded
// writing it (at any depth, a folder of such a name included); elsewhere it is skipped.
TEST(LocalTree, ReadsLeftBehindNamesADumpRecordedWriting) {
  TempDir dir("tree-load-recorded");
  write_file(dir.path() / ".a.kavro-12-3", "remote file");
  write_file(dir.path() / ".b.kavro-12-4", "half");
  write_file(dir.path() / "x" / ".kavro-output-0123abcd" / "in.txt", "remote file");
  write_file(dir.path() / "x" / ".kavro-output-89abcdef" / "in.txt", "half");
  const std::set<std::string> written = {"/.a.kavro-12-3", "/x/.kavro-output-0123abcd/in.txt"};
  auto tree = read_local_tree(dir.path(), written);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  std::vector<std::string> keys;
  for (const auto& [key, text] : *tree) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/.a.kavro-12-3", "/x/.kavro-output-0123abcd/in.txt"}));
}

TEST(LocalTree, KeysDoNotDependOnHowTheFolderIsNamed) {
  TempDir dir("tree-load");
  write_file(dir.path() / "d" / "a", "1");
  write_file(dir.path() / "d" / "sub" / "b", "2");
  write_file(dir.path() / "d" / "x\\y", "3");
  write_file(dir.path() / "d" / "tags" / "t", "ignored");
  write_file(dir.path() / "d" / ".a.kavro-99999999-0", "half");
  const LocalTree expected{{"/a", "1"}, {"/sub/b", "2"}, {"/x/y", "3"}};
  const std::string base = dir.path().string();
  for (const std::string& spelling : {base + "/d", base + "/d/", base + "//d//", base + "/d/.", base + "/./d",
                                      base + "/d/../d", base + "/d/sub/.."}) {
    auto tree = read_local_tree(spelling);
    ASSERT_TRUE(tree.has_value()) << spelling << ": " << tree.error();
    EXPECT_EQ(*tree, expected) << spelling;
  }
  auto single = read_local_tree(dir.path() / "d" / "a");
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(*single, (LocalTree{{"", "1"}}));
}

TEST(LocalTree, NotUtf8FailsWithThePath) {
  TempDir dir("tree-load");
  write_file(dir.path() / "bad.bin", "\xff\xfe");
  auto tree = read_local_tree(dir.path());
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error(), "Could not read " + (dir.path() / "bad.bin").string() + ": stream did not contain valid UTF-8");
}

TEST(LocalTree, LinkLoopsEndWithAnError) {
  TempDir dir("tree-load");
  write_file(dir.path() / "a" / "f", "x");
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "a" / "up");
  auto tree = read_local_tree(dir.path());
  ASSERT_FALSE(tree.has_value());
  EXPECT_NE(tree.error().find("nested too deep"), std::string::npos) << tree.error();
}

// A load uploads what is inside its folder: a link there is read as what it leads to,
// and one that leads outside (a file beside the folder, a system folder) is not read but
// named. However the folder is spelled, through a link of its own too.
TEST(LocalTree, LinksAreFollowedOnlyInsideTheFolder) {
  TempDir base("tree-load-links");
  const std::filesystem::path dir = base.path() / "dir";
  write_file(dir / "a.txt", "a");
  write_file(dir / "mine" / "b.txt", "b");
  write_file(base.path() / "secret.txt", "outside");
  namespace fs = std::filesystem;
  fs::create_symlink("a.txt", dir / "copy");
  fs::create_symlink(dir / "a.txt", dir / "absolute");
  fs::create_symlink("mine", dir / "alias");
  fs::create_symlink("../secret.txt", dir / "secret");
  fs::create_symlink("/etc", dir / "etc");
  fs::create_symlink("../..", dir / "mine" / "up-and-out");
  fs::create_symlink("nowhere", dir / "dangling");
  fs::create_directory_symlink(dir, base.path() / "link-to-dir");
  const std::filesystem::path real = fs::canonical(base.path());
  const LocalTree expected{{"/a.txt", "a"}, {"/absolute", "a"}, {"/alias/b.txt", "b"}, {"/copy", "a"}, {"/mine/b.txt", "b"}};
  for (const std::filesystem::path& spelling : {dir, base.path() / "link-to-dir", dir / "mine" / ".."}) {
    std::vector<OutsideLink> outside;
    auto tree = read_local_tree(spelling, {}, &outside);
    ASSERT_TRUE(tree.has_value()) << spelling << ": " << tree.error();
    EXPECT_EQ(*tree, expected) << spelling;
    EXPECT_EQ(outside, (std::vector<OutsideLink>{
                           {spelling / "alias" / "up-and-out", real},
                           {spelling / "etc", "/etc"},
                           {spelling / "mine" / "up-and-out", real},
                           {spelling / "secret", real / "secret.txt"},
                       }))
        << spelling;
  }
  EXPECT_EQ(outside_link_line(dir, {dir / "secret", real / "secret.txt"}),
            "Skipping link:    " + (dir / "secret").string() + " (a symbolic link to " + (real / "secret.txt").string() +
                ", outside \"" + dir.string() + "\")\n");
}

TEST(LoadDir, MissingOrSingleFileFoldersAreRefused) {
  TempDir dir("tree-load");
  write_file(dir.path() / "file", "x");
  EXPECT_NE(unusable_load_dir(dir.path() / "missing"), std::nullopt);
  EXPECT_NE(unusable_load_dir(dir.path() / "file"), std::nullopt);
  EXPECT_EQ(unusable_load_dir(dir.path()), std::nullopt);
}

TEST(DumpExcludes, Normalised) {
  EXPECT_EQ(normalise_excludes({"./data/", "/data", "/", "././a//", ".//b"}, false),
            (std::vector<std::string>{"data", "data", "a", "b"}));
  EXPECT_EQ(normalise_excludes({}, true), (std::vector<std::string>{"commits"}));
}

}  // namespace
}  // namespace kavro::cli::sync
