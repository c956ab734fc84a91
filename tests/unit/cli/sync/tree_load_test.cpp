#include "cli/sync/tree_load.hpp"

#include <optional>
#include <set>

#include <fcntl.h>
#include <unistd.h>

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
  write_file(dir.path() / ".kavro-output-0123ABCD", "not a run's name");
  write_file(dir.path() / ".kavro-output-0123abc", "not a run's name");
  write_file(dir.path() / ".a.kavro-12-3", "half");
  auto tree = read_local_tree(dir.path());
  ASSERT_TRUE(tree.has_value()) << tree.error();
  std::vector<std::string> keys;
  for (const auto& [key, text] : *tree) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/.kavro-output-0123ABCD", "/.kavro-output-0123abc", "/a"}));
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

// A link to a folder that holds it (DIR, an ancestor, or a folder it was reached through)
// would read the same files again under ever longer keys: it is named and not followed,
// as is a link that leads back to itself. Each file is read once per way that does not loop.
TEST(LocalTree, LinksThatLoopAreNamedAndNotFollowed) {
  namespace fs = std::filesystem;
  TempDir base("tree-load-loops");
  const fs::path dir = base.path() / "dir";
  write_file(dir / "f", "x");
  write_file(dir / "a" / "g", "y");
  write_file(dir / "c" / "h", "z");
  fs::create_symlink(".", dir / "loop");
  fs::create_symlink("self", dir / "self");
  fs::create_symlink("..", dir / "a" / "up");
  fs::create_symlink("../c", dir / "a" / "side");
  fs::create_symlink("../a", dir / "c" / "back");
  const fs::path real = fs::canonical(dir);
  LocalSkips skips;
  auto tree = read_local_tree(dir, {}, &skips);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  EXPECT_EQ(*tree, (LocalTree{{"/a/g", "y"}, {"/a/side/h", "z"}, {"/c/back/g", "y"}, {"/c/h", "z"}, {"/f", "x"}}));
  const std::vector<SkippedLink> loops = {
      {dir / "a" / "side" / "back", real / "a", true},
      {dir / "a" / "up", real, true},
      {dir / "c" / "back" / "side", real / "c", true},
      {dir / "c" / "back" / "up", real, true},
      {dir / "loop", real, true},
      {dir / "self", {}, true},
  };
  EXPECT_EQ(skips.links, loops);
  EXPECT_EQ(skipped_link_line(dir, loops[4]), "Skipping link:    " + (dir / "loop").string() + " (a symbolic link to " +
                                                  real.string() + ", a folder that holds it: it loops)\n");
  EXPECT_EQ(skipped_link_line(dir, loops[5]),
            "Skipping link:    " + (dir / "self").string() + " (a symbolic link that leads back to itself: it loops)\n");
}

// Folders made one below the other through descriptors, deeper than a path may name.
class TooLongPath {
 public:
  explicit TooLongPath(const std::filesystem::path& at) : top_(::open(at.c_str(), O_RDONLY | O_DIRECTORY)) {
    const std::string name(200, 'n');
    int fd = ::dup(top_);
    for (int level = 0; level < 24; ++level) {
      EXPECT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(::write(file, "d", 1), 1);
    ::close(file);
    ::close(fd);
  }
  TooLongPath(const TooLongPath&) = delete;
  TooLongPath& operator=(const TooLongPath&) = delete;
  // Removed through descriptors too: no path reaches the bottom.
  ~TooLongPath() {
    const std::string name(200, 'n');
    std::vector<int> fds{::dup(top_)};
    for (int level = 0; level < 24; ++level) fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ::unlinkat(fds.back(), "deep.txt", 0);
    for (int level = 24; level > 0; --level) {
      ::close(fds[level]);
      ::unlinkat(fds[level - 1], name.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
    ::close(top_);
  }

 private:
  int top_;
};

// An error of the walk fails it: a folder read without a path it could not reach would
// plan the deletion of that path's remote files.
TEST(LocalTree, AnErrorOfTheWalkFailsIt) {
  TempDir dir("tree-load-deep");
  write_file(dir.path() / "a.txt", "a");
  const TooLongPath deep(dir.path());
  auto tree = read_local_tree(dir.path());
  ASSERT_FALSE(tree.has_value()) << tree->size() << " files read";
  EXPECT_TRUE(tree.error().starts_with("Could not read " + dir.path().string() + "/nnn")) << tree.error();
  EXPECT_TRUE(tree.error().ends_with(": File name too long")) << tree.error();
}

// A folder below DIR that holds any of a dump's records is a dump of its own: none of its
// files is read, and it is named with the resource its record names, when that is readable.
TEST(LocalTree, FoldersHoldingADumpAreSkipped) {
  struct Case {
    std::string record;
    std::string text;
    std::optional<std::string> source;
  };
  const Case table[] = {
      {".kavro-dump-written", R"({"source": "vis/plots/other", "files": ["/x.txt"]})", "vis/plots/other"},
      {".kavro-dump-written", R"({"source": "vis/plo)", std::nullopt},
      {".kavro-dump-incomplete", "mark", std::nullopt},
      {".kavro-dump-excluded", "[\"data\"]", std::nullopt},
  };
  for (const Case& c : table) {
    TempDir dir("tree-load-nested");
    write_file(dir.path() / "a.txt", "a");
    write_file(dir.path() / ".kavro-dump-written", R"({"source": "vis/plots/mine", "files": ["/a.txt"]})");
    write_file(dir.path() / "deep" / "sub" / "x.txt", "another dump's");
    write_file(dir.path() / "deep" / "sub" / c.record, c.text);
    write_file(dir.path() / "deep" / "y.txt", "y");
    LocalSkips skips;
    auto tree = read_local_tree(dir.path(), {}, &skips);
    ASSERT_TRUE(tree.has_value()) << tree.error();
    EXPECT_EQ(*tree, (LocalTree{{"/a.txt", "a"}, {"/deep/y.txt", "y"}})) << c.record;
    EXPECT_EQ(skips.dumps, (std::vector<NestedDump>{{"/deep/sub", dir.path() / "deep" / "sub", c.source}})) << c.record;
  }
  const NestedDump nested{"/sub", "nest/sub", "vis/plots/other"};
  EXPECT_EQ(nested_dump_line(nested),
            "Skipping folder:  nest/sub (it holds a dump of vis/plots/other: nothing under /sub is read, written or "
            "deleted)\n");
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
    LocalSkips skips;
    auto tree = read_local_tree(spelling, {}, &skips);
    ASSERT_TRUE(tree.has_value()) << spelling << ": " << tree.error();
    EXPECT_EQ(*tree, expected) << spelling;
    EXPECT_EQ(skips.links, (std::vector<SkippedLink>{
                           {spelling / "alias" / "up-and-out", real},
                           {spelling / "etc", "/etc"},
                           {spelling / "mine" / "up-and-out", real},
                           {spelling / "secret", real / "secret.txt"},
                       }))
        << spelling;
  }
  EXPECT_EQ(skipped_link_line(dir, {dir / "secret", real / "secret.txt"}),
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
