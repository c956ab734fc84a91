#include "cli/sync/tree_files.hpp"

#include <unistd.h>

#include <optional>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "platform/text/utf8.hpp"
#include "support/temp_dir.hpp"

namespace kavro::cli::sync {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A text made valid in pieces is the text made valid whole, wherever the pieces end: in
// the middle of a sequence, of an ill-formed one, or one byte at a time.
TEST(Utf8LossyPieces, SameAsTheWholeTextWhereverItIsCut) {
  const std::string table[] = {
      "plain ascii",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 end",
      "\xff\xfe bad start",
      "cut at the end \xe2\x82",
      "cut four \xf0\x9f\x98",
      "\xe0\x80\x80 overlong, \xed\xa0\x80 surrogate, \xf4\x90\x80\x80 past the last",
      "\xc0\xc1\xf5\xf8 never leads",
      "\xc3\xc3\xa9\xe2\xe2\x82\xac",
      "",
  };
  for (const std::string& text : table) {
    const std::string whole = platform::text::utf8_lossy(std::string_view(text));
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      Utf8LossyPieces pieces;
      std::string out(pieces.take(std::string_view(text).substr(0, cut)));
      out += pieces.take(std::string_view(text).substr(cut));
      out += pieces.finish();
      EXPECT_EQ(out, whole) << text << " cut at " << cut;
    }
    Utf8LossyPieces bytes;
    std::string out;
    for (const char c : text) out += bytes.take(std::string_view(&c, 1));
    out += bytes.finish();
    EXPECT_EQ(out, whole) << text << " a byte at a time";
  }
}

TEST(WholeFileWrite, ReplacesTheFileAndLeavesNoTemporaryFile) {
  TempDir dir("tree-files");
  testing::write_file(dir.path() / "a.txt", "old text that is longer");
  ASSERT_TRUE(write_file_whole(dir.path() / "a.txt", "new").has_value());
  EXPECT_EQ(testing::read_file(dir.path() / "a.txt"), "new");
  ASSERT_TRUE(write_file_whole(dir.path() / "b.txt", "").has_value());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(WholeFileWrite, AFailedWriteLeavesWhatWasThere) {
  TempDir dir("tree-files");
  fs::create_directory(dir.path() / "folder");
  testing::write_file(dir.path() / "folder" / "inside", "kept");
  auto written = write_file_whole(dir.path() / "folder", "text");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(testing::read_file(dir.path() / "folder" / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder"}));
  EXPECT_FALSE(write_file_whole(dir.path() / "missing" / "x", "text").has_value());
}

// The temporary name is longer than the target's: a name near the longest a folder takes
// must still be written, and replaced.
TEST(WholeFileWrite, NamesUpToTheLongestAFolderTakes) {
  for (const std::size_t length : {1, 200, 224, 225, 226, 254, 255}) {
    TempDir dir("tree-files");
    const std::string name(length, 'n');
    ASSERT_TRUE(write_file_whole(dir.path() / name, "text").has_value()) << length;
    EXPECT_EQ(testing::read_file(dir.path() / name), "text") << length;
    ASSERT_TRUE(write_file_whole(dir.path() / name, "again").has_value()) << length;
    EXPECT_EQ(testing::read_file(dir.path() / name), "again") << length;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name}) << length;
  }
}

TEST(WholeFileWrite, ALinkedFolderOnTheWayIsFound) {
  TempDir dir("tree-files");
  TempDir outside("tree-files");
  fs::create_directories(dir.path() / "a" / "b");
  fs::create_directory_symlink(outside.path(), dir.path() / "a" / "out");
  EXPECT_EQ(linked_folder_below(dir.path(), dir.path() / "a" / "b"), std::nullopt);
  EXPECT_EQ(linked_folder_below(dir.path(), dir.path() / "a" / "out" / "c"), dir.path() / "a" / "out");
  // The dump folder itself may be a link: the user named it.
  fs::create_directory_symlink(dir.path() / "a", outside.path() / "link");
  EXPECT_EQ(linked_folder_below(outside.path() / "link", outside.path() / "link" / "b"), std::nullopt);
}

// What a dump killed mid-file leaves behind is no file of the tree: a load skips it and
// the next dump removes it, unless its process still runs.
TEST(DumpTemporaries, NamesAndCleaning) {
  for (const char* name : {".a.txt.kavro-123-0", ".c?d.kavro-99999999-12", "..kavro-1-1.kavro-2-3"}) {
    EXPECT_TRUE(is_dump_temporary_name(name)) << name;
  }
  for (const char* name : {"a.txt.kavro-1-0", ".kavro-1-0", ".a.kavro-1", ".a.kavro-x-1", ".a.kavro-1-", ".a.kavro-1-2x",
                           ".kavro-output-0000abcd", ".env"}) {
    EXPECT_FALSE(is_dump_temporary_name(name)) << name;
  }
  TempDir dir("tree-files");
  fs::create_directory(dir.path() / "sub");
  testing::write_file(dir.path() / ".a.kavro-99999999-0", "half");
  testing::write_file(dir.path() / "sub" / ".b.kavro-99999998-4", "half");
  const std::string mine = ".c.kavro-" + std::to_string(::getpid()) + "-0";
  testing::write_file(dir.path() / mine, "still being written");
  testing::write_file(dir.path() / ".env", "kept");
  fs::create_symlink(dir.path() / ".env", dir.path() / ".d.kavro-99999997-0");
  testing::write_file(dir.path() / "sub" / ".e.kavro-99999996-0", "a remote file a dump wrote");
  remove_stale_temporaries(dir.path(), {"/sub/.e.kavro-99999996-0"});
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{mine, ".d.kavro-99999997-0", ".env", "sub"}));
  EXPECT_EQ(names_in(dir.path() / "sub"), std::vector<std::string>{".e.kavro-99999996-0"});
}

// A file's entry path below a folder, however the folder was spelt: what a directory
// iterator of that spelling gives, without its folder's text.
TEST(DumpFolderReading, EntryPathsWhateverTheFolderSpelling) {
  TempDir base("tree-files");
  fs::create_directories(base.path() / "d" / "sub");
  fs::create_directory(base.path() / "x");
  testing::write_file(base.path() / "d" / "top.txt", "t");
  testing::write_file(base.path() / "d" / "sub" / "deep.txt", "d");
  const std::string root = base.path().native();
  for (const std::string& dir : {root + "/d", root + "/d/", root + "/d//", root + "/./d", root + "/x/../d"}) {
    std::set<std::string> keys;
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      keys.insert(entry_path_below(dir, entry.path()));
      names.insert(std::string(file_name_of(entry.path())));
    }
    EXPECT_EQ(keys, (std::set<std::string>{"/sub", "/sub/deep.txt", "/top.txt"})) << dir;
    EXPECT_EQ(names, (std::set<std::string>{"sub", "deep.txt", "top.txt"})) << dir;
  }
}

// The record of what a dump wrote reads back as written; a folder without it (an older
// dump) reads as nothing recorded, and a broken one is an error naming it.
TEST(DumpRecords, WrittenFilesRoundTrip) {
  TempDir dir("tree-files");
  auto none = recorded_dump_written(dir.path());
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(*none, std::nullopt);
  const DumpWritten written{"vis/plots/sales\n\"x\"", {"/a", "/d/\u00e9.txt", "/.kavro-output-0123abcd"}};
  ASSERT_EQ(record_dump_written(dir.path(), written), std::nullopt);
  auto read = recorded_dump_written(dir.path());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, std::optional<DumpWritten>(written));
  EXPECT_TRUE(is_dump_record_path("/" + std::string(kDumpWrittenRecord)));

  const std::vector<std::pair<std::string, std::string>> broken = {
      {"[\"a\"]", "invalid type: sequence, expected a map"},
      {"{\"files\": []}", "missing field `source`"},
      {"{\"source\": \"s\"}", "missing field `files`"},
      {"{\"source\": 1, \"files\": []}", "invalid type: integer `1`, expected a string"},
      {"{\"source\": \"s\", \"files\": \"a\"}", "invalid type: string \"a\", expected a sequence"},
      {"{\"source\": \"s\", \"files\": [null]}", "invalid type: null, expected a string"},
  };
  const fs::path record = dir.path() / std::string(kDumpWrittenRecord);
  for (const auto& [text, cause] : broken) {
    testing::write_file(record, text);
    auto read = recorded_dump_written(dir.path());
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), "Could not read " + record.string() + ": " + cause);
  }
}

TEST(DumpRecords, RecordedAtOrBelow) {
  const std::set<std::string> written = {"/a/b.txt", "/ab", "/c"};
  const std::vector<std::pair<std::string, bool>> table = {
      {"/a/b.txt", true}, {"/a", true}, {"/ab", true}, {"/c", true},
      {"/a/b", false},    {"/b", false}, {"/c/d", false}, {"/", false},
  };
  for (const auto& [key, expected] : table) EXPECT_EQ(recorded_at_or_below(written, key), expected) << key;
}

// The records' names at any depth, and everything in a remote folder of such a name: at the
// top that folder would have to stand where the record is, and below it a folder holding
// such a name reads as a dump of its own.
TEST(DumpRecords, PathsAtAndBelowTheirNames) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> table = {
      {"/.kavro-dump-written", "/.kavro-dump-written"},
      {"/.kavro-dump-written/x", "/.kavro-dump-written"},
      {"/.kavro-dump-incomplete/deep/y.txt", "/.kavro-dump-incomplete"},
      {"/.kavro-dump-excluded/z", "/.kavro-dump-excluded"},
      {"/data/.kavro-dump-written", "/data/.kavro-dump-written"},
      {"/data/.kavro-dump-excluded/z/.kavro-dump-written", "/data/.kavro-dump-excluded"},
      {"/data/x.kavro-dump-written", std::nullopt},
      {"/.kavro-dump-written-not", std::nullopt},
      {"/.kavro-dump", std::nullopt},
      {".kavro-dump-written", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, record] : table) {
    EXPECT_EQ(dump_record_at(path), record) << path;
    EXPECT_EQ(is_dump_record_path(path), record.has_value()) << path;
  }
}

// Where a link below a folder leads, when that is outside the folder.
TEST(FolderLinks, TargetsOutsideTheFolder) {
  TempDir base("tree-files");
  const fs::path root = fs::canonical(base.path()) / "dir";
  fs::create_directories(root / "in");
  fs::create_directories(base.path() / "dir-sibling");
  testing::write_file(base.path() / "secret.txt", "s");
  testing::write_file(root / "in" / "a.txt", "a");
  const std::vector<std::tuple<std::string, fs::path, std::optional<fs::path>>> table = {
      {"file-inside", "in/a.txt", std::nullopt},
      {"folder-inside", "in", std::nullopt},
      {"the-folder", ".", std::nullopt},
      {"absolute-inside", root / "in" / "a.txt", std::nullopt},
      {"outside-file", "../secret.txt", fs::canonical(base.path()) / "secret.txt"},
      {"parent", "..", fs::canonical(base.path())},
      {"sibling-with-a-longer-name", "../dir-sibling", fs::canonical(base.path()) / "dir-sibling"},
      {"root", "/", fs::path("/")},
      {"dangling", "../nowhere", std::nullopt},
  };
  for (const auto& [name, target, outside] : table) {
    fs::create_symlink(target, root / name);
    EXPECT_EQ(link_target_outside(root, root / name), outside) << name;
  }
  // Through a link inside that leads to one outside.
  fs::create_symlink("outside-file", root / "chain");
  EXPECT_EQ(link_target_outside(root, root / "chain"), fs::canonical(base.path()) / "secret.txt");
}

}  // namespace

}  // namespace kavro::cli::sync
