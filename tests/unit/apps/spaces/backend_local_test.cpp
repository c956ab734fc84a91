// The local disk: listings that describe links as links, previews cut at 256 KiB, the
// tree scan's order and its refusal of links, and deletes that never follow a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "apps/spaces/backend.hpp"
#include "apps/spaces/spaces_support.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace kavro::apps::spaces::backend {
namespace {

namespace fs = std::filesystem;
using kavro::testing::run_task;
using kavro::testing::TempDir;
using kavro::testing::write_file;
using spaces::testing::drain;

TEST(LocalPreview, LimitsAndDecoding) {
  TempDir dir("spaces-preview");
  // Kept are limit - 1 letters and the lone \xC3, which decodes to one U+FFFD; the \xA9 and the
  // tail lie beyond the cut.
  const std::string cut = std::string(kPreviewLimit - 1, 'a') + "\xC3\xA9" + "tail";  // é starts at the last kept byte
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    bool truncated;
  };
  // Truncation is judged by the bytes on disk. In the last case each of the three bad bytes
  // becomes a three-byte replacement, so 7 bytes turn into 13, yet nothing was cut off.
  const Case cases[] = {
      {"empty", "", "", false},
      {"exactly the limit", std::string(kPreviewLimit, 'x'), std::string(kPreviewLimit, 'x'), false},
      {"one byte more", std::string(kPreviewLimit + 1, 'x'), std::string(kPreviewLimit, 'x'), true},
      {"a character cut at the limit", cut, std::string(kPreviewLimit - 1, 'a') + "\xEF\xBF\xBD", true},
      {"invalid UTF-8", "ok\xFF\xFEok\xC3", "ok\xEF\xBF\xBD\xEF\xBF\xBDok\xEF\xBF\xBD", false},
  };
  for (const Case& c : cases) {
    // One name serves each case in turn, so write_file has to replace the former content rather
    // than add to it.
    write_file(dir / "f", c.bytes);
    auto got = read_local_preview(dir / "f");
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->text, c.text) << c.name;
    EXPECT_EQ(got->truncated, c.truncated) << c.name;
  }
  auto missing = read_local_preview(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fmt::format("Could not preview local {}: No such file or directory", (dir / "nope").string()));
  // A named pipe without a writer must not hold the (waiting) backend: it reads as empty.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  // On POSIX a plain open of a pipe for reading waits until some writer opens it, and this test
  // would then hang instead of fail.
  auto pipe = read_local_preview(dir / "pipe");
  ASSERT_TRUE(pipe) << pipe.error();
  EXPECT_EQ(pipe->text, "");
  auto folder = read_local_preview(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), fmt::format("Could not read local {}: Is a directory", dir.path().string()));
}

TEST(LocalDirectory, EntriesDescribeThemselvesLinksIncluded) {
  TempDir dir("spaces-list");
  write_file(dir / "a.txt", "12345");
  write_file(dir / ".hidden", "");
  fs::create_directory(dir / "sub");
  fs::create_directory_symlink(dir / "sub", dir / "link");
  // A Linux file name may hold any byte but a slash and NUL, so it need not be UTF-8; the entry
  // shows the bad byte as U+FFFD.
  write_file(dir / "bad\xFFname", "");
  auto got = read_local_directory(dir.path());
  ASSERT_TRUE(got) << got.error();
  // Looking entries up by name keeps the checks independent of the listing's order.
  std::map<std::string, LocalEntry> by_name;
  for (const LocalEntry& e : *got) by_name[e.name] = e;
  // Counted before the lookups below, because operator[] would add an empty entry for a name that
  // is absent.
  EXPECT_EQ(by_name.size(), 5u);
  EXPECT_EQ(by_name["a.txt"].size, 5u);
  EXPECT_EQ(by_name["a.txt"].path, dir / "a.txt");
  EXPECT_TRUE(by_name["a.txt"].modified.has_value());
  EXPECT_TRUE(by_name["sub"].is_folder);
  EXPECT_FALSE(by_name["link"].is_folder);  // a link to a folder is not a folder
  EXPECT_TRUE(by_name.contains(".hidden"));
  EXPECT_TRUE(by_name.contains("bad\xEF\xBF\xBDname"));

  auto missing = read_local_directory(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fmt::format("Could not read local {}: No such file or directory", (dir / "nope").string()));
}

TEST(LocalScan, DepthFirstSortedAndLinksRefusedAnywhere) {
  TempDir dir("spaces-scan");
  const fs::path top = dir / "top";
  fs::create_directories(top / "c");
  write_file(top / "B.txt", "");
  write_file(top / "a.txt", "");
  write_file(top / "c" / "d.txt", "");
  auto scan = scan_local_tree(top);
  ASSERT_TRUE(scan) << scan.error();
  // Each folder comes before its contents, so whoever walks the list can create it first. Siblings
  // are ordered by byte value, not alphabetically: B (0x42), a (0x61), c (0x63).
  EXPECT_EQ(*scan, (std::vector<LocalScanEntry>{{top, true},
                                                {top / "B.txt", false},
                                                {top / "a.txt", false},
                                                {top / "c", true},
                                                {top / "c" / "d.txt", false}}));
  auto single = scan_local_tree(top / "a.txt");
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, (std::vector<LocalScanEntry>{{top / "a.txt", false}}));

  // The link sorts after d.txt, the last entry, yet the whole scan fails: the caller gets an error
  // and no partial list.
  fs::create_symlink("/etc/passwd", top / "c" / "zz");
  auto linked = scan_local_tree(top);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "Symbolic links are not transferred: " + (top / "c" / "zz").string());
  // A link is refused as the starting point, too, and is not resolved to the file behind it.
  auto itself = scan_local_tree(top / "c" / "zz");
  ASSERT_FALSE(itself);
  EXPECT_EQ(itself.error(), "Symbolic links are not transferred: " + (top / "c" / "zz").string());
  auto missing = scan_local_tree(top / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fmt::format("Could not inspect {}: No such file or directory", (top / "nope").string()));
}

TEST(LocalScan, UnreadableFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  TempDir dir("spaces-unreadable");
  fs::create_directory(dir / "locked");
  // Mode 0 stops the listing but not the inspection, which needs search permission only on the
  // parents. So the error is "Could not read" and not "Could not inspect".
  chmod((dir / "locked").c_str(), 0);
  auto scan = scan_local_tree(dir / "locked");
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), fmt::format("Could not read {}: Permission denied", (dir / "locked").string()));
}

TEST(LocalDelete, FoldersWholeAndLinksAsLinks) {
  TempDir dir("spaces-delete");
  fs::create_directories(dir / "keep" / "inner");
  write_file(dir / "keep" / "inner" / "f", "x");
  fs::create_directories(dir / "gone" / "x");
  // Both links lead to keep, one deleted directly and one met while gone is emptied. Had either
  // been followed, keep/inner/f would be lost.
  fs::create_directory_symlink(dir / "keep", dir / "gone" / "link-inside");
  fs::create_directory_symlink(dir / "keep", dir / "link");
  ASSERT_TRUE(delete_local_path(dir / "link"));
  EXPECT_TRUE(fs::exists(dir / "keep" / "inner" / "f"));
  ASSERT_TRUE(delete_local_path(dir / "gone"));
  EXPECT_FALSE(fs::exists(dir / "gone"));
  EXPECT_TRUE(fs::exists(dir / "keep" / "inner" / "f"));

  write_file(dir / "second", "");
  auto [tx, rx] = platform::runtime::unbounded_channel<SpacesEvent>();
  platform::runtime::WakeHandle wake;
  // The failing item stands first to show that one failure does not end the batch: it travels as
  // the message of its own event, and the second item is still deleted.
  std::vector<LocalDeleteItem> items = {{"first", dir / "nope"}, {"second", dir / "second"}};
  // Runs to its end before the drain, so by then the events are all waiting, in the order of the
  // items.
  run_task(delete_local_paths(items, tx, wake));
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 2u);  // no ContentChanged for local deletes
  const auto& first = std::get<SpacesEvent::OperationItemDone>(events[0].value);
  EXPECT_EQ(first.item_key, "first");
  EXPECT_EQ(first.message, fmt::format("Could not inspect {}: No such file or directory", (dir / "nope").string()));
  const auto& second = std::get<SpacesEvent::OperationItemDone>(events[1].value);
  EXPECT_EQ(second.item_key, "second");
  EXPECT_EQ(second.message, std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "second"));
}

}  // namespace
}  // namespace kavro::apps::spaces::backend
