/*
 * Checks how an output gets its file name, from the response header to the finished file on disk.
 * Two readers with different rules take a name out of a Content-Disposition value, further
 * functions cut a path down to one harmless component, and free_output_path steps aside for files
 * already there. SavedOutput brings this together: write fills a temporary file, commit gives it
 * the final name, and an output destroyed without commit leaves nothing behind. A creation hook
 * has to be set before the first write, because that write makes the file.
 */
#include "domain/jobs/output_name.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/jobs/saved_output.hpp"
#include "support/temp_dir.hpp"

namespace kavro::domain::jobs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The extended filename* wins over filename, but only as UTF-8 with an empty language: ISO-8859-1
// and UTF-8'en' both fall back to the plain form. Letter case matters for the plain key and not
// for the extended one. A broken escape stays as it is, so %zz%41 gives %zzA. An empty quoted name
// is returned as an empty string, which differs from having no name.
TEST(ContentDispositionFilename, Forms) {
  const struct {
    std::optional<std::string_view> header;
    std::optional<std::string> name;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf; filename=\"fallback.pdf\"", "r\u00e9sum\u00e9.pdf"},
      {"attachment; filename*=ISO-8859-1''r%E9sum%E9.pdf; filename=\"fallback.pdf\"", "fallback.pdf"},
      {"attachment; filename*=UTF-8'en'x.pdf; filename=y.pdf", "y.pdf"},
      {"attachment; FILENAME=a.txt", std::nullopt},
      {"attachment; FileName*=utf-8''%zz%41.txt", "%zzA.txt"},
      {"attachment; filename=\"\"", ""},
      {"attachment; filename=\"a\"b\".txt\"", "a"},
      {"inline", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_disposition_filename(c.header), c.name) << (c.header ? *c.header : "(none)");
  }
}

// The jobs window's reading: only the exact plain form, quotes of either kind stripped
// at both ends, and the name's last component.
TEST(DispositionFilename, PlainFormOnly) {
  // For the header with quotes inside the name this reader gives a"b".txt, where
  // content_disposition_filename stops at the second quote and gives a. It also declines names
  // with bytes outside ASCII, and cuts the value at the next semicolon along with the blanks
  // before it.
  const struct {
    std::string_view value;
    std::optional<std::string> name;
  } cases[] = {
      {"attachment; filename=report.csv", "report.csv"},
      {"attachment; filename=\"report.csv\"", "report.csv"},
      {"attachment;filename='r.csv' ; x=y", "r.csv"},
      {"attachment; filename*=UTF-8''r.csv", std::nullopt},
      {"attachment; FILENAME=a.txt", std::nullopt},
      {"attachment; filename=\"caf\xc3\xa9\"", std::nullopt},
      {"attachment; filename=\"a\"b\".txt\"", "a\"b\".txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(disposition_filename(c.value), c.name) << c.value;
}

// Both slash and backslash separate components. A trailing slash or a final "." is passed over, so
// dir/ gives dir and a/. gives a, but a final ".." gives no name at all. A control character such
// as the tab also refuses the name.
TEST(FinalComponent, NeverClimbsOut) {
  const struct {
    std::string_view path;
    std::optional<std::string> name;
  } cases[] = {
      {"../r.csv", "r.csv"}, {"a\\b\\c.txt", "c.txt"}, {"dir/", "dir"}, {"a/.", "a"},
      {"a/..", std::nullopt}, {"..", std::nullopt}, {"", std::nullopt}, {"/", std::nullopt}, {"x\ty", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(final_component(c.path), c.name) << c.path;
}

TEST(PlainFileName, NamesFromTheServiceStayInTheChosenFolder) {
  // Stricter than final_component about the end of the path: dir/ names a folder and is refused
  // here. The case with the NUL passes its length of 3, because a view made from the bare literal
  // would end after the first letter.
  const struct {
    std::string_view suggested;
    std::optional<std::string> plain;
  } cases[] = {
      {"report.txt", "report.txt"},
      {"../../etc/passwd", "passwd"},
      {"/etc/cron.d/job", "job"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"C:\\Windows\\x.dll", "x.dll"},
      {"a/..", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"dir/", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},
      {"line\nbreak.txt", std::nullopt},
      {"\x1b[31mred", std::nullopt},
      {".env", ".env"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_file_name(c.suggested), c.plain) << c.suggested;
}

// The number goes before the last extension only, so archive.tar.gz becomes archive.tar (1).gz.
// The leading dot of .env starts no extension, and the number goes to the end.
TEST(FreeOutputPath, CountsUpFromTheFirstFreeName) {
  TempDir dir("free");
  const struct {
    std::string existing;
    std::string first_free;
  } cases[] = {
      {"report.txt", "report (1).txt"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {".env", ".env (1)"},
      {"plain", "plain (1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(free_output_path(dir / c.existing), dir / c.existing) << "nothing there yet";
    write_file(dir / c.existing, "x");
    EXPECT_EQ(free_output_path(dir / c.existing), dir / c.first_free);
  }
  // With both report.txt and report (1).txt taken, the count has to go on to 2.
  write_file(dir / "report (1).txt", "x");
  EXPECT_EQ(free_output_path(dir / "report.txt"), dir / "report (2).txt");
}

TEST(SavedOutput, OnlyACompleteOutputGetsItsName) {
  TempDir dir("saved");
  {
    SavedOutput output(output_target((dir / "out").string()));
    ASSERT_TRUE(output.write("partial"));
    // Dropped without a commit, as a failed run does.
  }
  EXPECT_EQ(testing::dir_names(dir / "out"), std::vector<std::string>{}) << "no partial file, no temporary file";

  // Both runs suggest the same name. The first gets escape.txt, with the climb out of the folder
  // cut off, and the second must not overwrite it, so it gets escape (1).txt.
  for (int run = 0; run < 2; ++run) {
    SavedOutput output(output_target((dir / "out").string()));
    ASSERT_TRUE(output.write("body"));
    auto path = output.commit("../escape.txt");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, dir / "out" / (run == 0 ? "escape.txt" : "escape (1).txt"));
    EXPECT_EQ(testing::read_file(*path), "body");
  }
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));

  // "@PATH" replaces what is there, and creates the missing folders.
  write_file(dir / "exists.txt", "old");
  // A target with "@" names the file itself, so the name passed to commit has no effect and no
  // number is added when the file exists.
  for (const fs::path target : {dir / "exists.txt", dir / "new/deeper/file.bin"}) {
    SavedOutput output(output_target("@" + target.string()));
    ASSERT_TRUE(output.write("new"));
    auto path = output.commit("ignored.txt");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, target);
    EXPECT_EQ(testing::read_file(target), "new");
  }
}

// Whoever removes the temporary file on a signal learns its name before the file exists,
// so that no moment holds a file nobody would remove; a name taken by another file is
// given back (a null path) and never left as ours.
TEST(SavedOutput, TheTemporaryNameIsToldBeforeTheFileExists) {
  TempDir dir("creating");
  SavedOutput output(output_target((dir / "out").string()));
  std::vector<std::optional<fs::path>> told;
  std::vector<bool> existed;
  // Each call records the name and whether a file of that name exists at that very moment, which
  // could not be found out after write has returned.
  output.on_creating([&](const fs::path* name) {
    told.push_back(name ? std::optional<fs::path>(*name) : std::nullopt);
    existed.push_back(name && fs::exists(*name));
  });
  ASSERT_TRUE(output.write("partial"));
  ASSERT_EQ(told.size(), 1u);
  ASSERT_TRUE(told[0].has_value());
  EXPECT_FALSE(existed[0]) << "told after the file was made";
  EXPECT_EQ(output.temporary_path(), told[0]);
  // A second write goes on in the same temporary file, so the hook is not called again.
  ASSERT_TRUE(output.write("more"));
  EXPECT_EQ(told.size(), 1u) << "one file, one name";
}

}  // namespace
}  // namespace kavro::domain::jobs
