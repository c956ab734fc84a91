#include "services/config/writer.hpp"

#include <gtest/gtest.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "services/config/ini_text.hpp"
#include "support/temp_dir.hpp"

namespace kavro::services::config {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using ini_text::parse;

using kavro::testing::mode_of;

bool no_temp_files(const fs::path& dir) {
  for (const auto& name : testing::dir_names(dir)) {
    if (name.starts_with(".kavro-config-")) return false;
  }
  return true;
}

TEST(RenderConfigText, Layout) {
  ConfigFile file;
  file.sections[0].options.push_back({"hidden", "never written"});
  file.sections.push_back({"general", {{"profile", "default"}, {"empty", ""}, {"pct", "50%"}}});
  file.sections.push_back({"lonely", {}});
  file.sections.push_back({"multi", {{"k", "one\n\ntwo\nthree"}}});
  EXPECT_EQ(render_config_text(file),
            "[general]\nprofile = default\nempty = \npct = 50%\n\n"
            "[lonely]\n\n"
            "[multi]\nk = one\n\t\n\ttwo\n\tthree\n\n");
  EXPECT_EQ(render_config_text(ConfigFile{}), "");
}

TEST(RenderConfigText, ReadsBackToTheSameStore) {
  ConfigFile file = parse(
      "[DEFAULT]\nx = 1\n[general]\nProfile: work\napi_root = https://h/v1/\n  # gone\n"
      "[profile:work]\ntoken =\nnotes = first\n\n  second\n\n  third # kept\n"
      "[app:shell.bindings.global]\n<C-U> = nav::up\n[DEFAULT]\ny = %(x)s\n[a]b]\nk = [not] a header\n"
      "[empty]\n");
  auto again = parse_ini_text(render_config_text(file), "again");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, file);
}

TEST(WriteConfigFile, CreatesAPrivateFile) {
  TempDir dir;
  fs::path target = dir / "kavro.conf";
  ConfigFile file = parse("[general]\nprofile = default\n");
  ASSERT_TRUE(write_config_file(file, target));
  EXPECT_EQ(testing::read_file(target), "[general]\nprofile = default\n\n");
  EXPECT_EQ(mode_of(target), 0600u);

  // Rewriting a file that others could read makes it private again.
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_config_file(parse("[b]\n"), target));
  EXPECT_EQ(testing::read_file(target), "[b]\n\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_TRUE(no_temp_files(dir.path()));
}

// Rewriting an existing file edits its lines: the user's comments and blank
// lines survive, and the file still reads back as what was written.
TEST(WriteConfigFile, KeepsTheCommentsOfAnExistingFile) {
  TempDir dir;
  fs::path target = dir / "kavro.conf";
  const std::string old = "# mine\n[general]\n; default below\nprofile = a\n\n[profile:a]\ntoken = t\n";
  {
    std::ofstream(target) << old;
  }
  ConfigFile file = parse(old);
  section(file, "general")->options[0].value = "b";
  ASSERT_TRUE(write_config_file(file, target));
  EXPECT_EQ(testing::read_file(target), "# mine\n[general]\n; default below\nprofile = b\n\n[profile:a]\ntoken = t\n");
  EXPECT_EQ(parse(testing::read_file(target)), file);
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(WriteConfigFile, MissingDirectoryIsAnUpdateError) {
  TempDir dir;
  fs::path target = dir / "missing" / "kavro.conf";
  auto written = write_config_file(ConfigFile{}, target);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind("could not update " + target.string() + ": No such file or directory at path ", 0),
            0u)
      << written.error();
}

TEST(WriteConfigFile, FollowsLinksAndKeepsThem) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "links");
  testing::write_file(dir / "real" / "kavro.conf", "old");
  // A relative target is taken from the link's own directory.
  fs::create_symlink("../real/kavro.conf", dir / "links" / "second");
  fs::create_symlink(dir / "links" / "second", dir / "first");

  ASSERT_TRUE(write_config_file(parse("[a]\n"), dir / "first"));
  EXPECT_TRUE(fs::is_symlink(dir / "first"));
  EXPECT_TRUE(fs::is_symlink(dir / "links" / "second"));
  EXPECT_EQ(testing::read_file(dir / "real" / "kavro.conf"), "[a]\n\n");
  EXPECT_TRUE(no_temp_files(dir / "real"));

  // A dangling link gets its target created.
  fs::create_symlink("made.conf", dir / "dangling");
  ASSERT_TRUE(write_config_file(parse("[b]\n"), dir / "dangling"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(testing::read_file(dir / "made.conf"), "[b]\n\n");
}

TEST(WriteConfigFile, TooManyLinks) {
  TempDir dir;
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  auto cycle = write_config_file(ConfigFile{}, dir / "a");
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error(), "could not resolve config path " + (dir / "a").string() + ": too many symbolic links");

  // 39 links end at a file: fine. 40 links fail before the last target is examined.
  for (int i = 0; i < 39; ++i) fs::create_symlink("l" + std::to_string(i + 1), dir / ("l" + std::to_string(i)));
  testing::write_file(dir / "l39", "file");
  EXPECT_TRUE(write_config_file(ConfigFile{}, dir / "l0"));  // l0..l38 are 39 links
  fs::remove(dir / "l39");
  fs::create_symlink("end", dir / "l39");
  auto forty = write_config_file(ConfigFile{}, dir / "l0");
  ASSERT_FALSE(forty);
  EXPECT_EQ(forty.error(), "could not resolve config path " + (dir / "l0").string() + ": too many symbolic links");
  EXPECT_FALSE(fs::exists(dir / "end"));
}

TEST(WriteConfigFile, FailedReplacementKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  // The target is a non-empty directory: the rename fails after the content was written.
  fs::create_directories(dir / "kavro.conf" / "inside");
  auto written = write_config_file(parse("[a]\n"), dir / "kavro.conf");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind("could not replace " + (dir / "kavro.conf").string() + ": ", 0), 0u)
      << written.error();
  EXPECT_TRUE(fs::is_directory(dir / "kavro.conf" / "inside"));
  EXPECT_TRUE(no_temp_files(dir.path()));
}

TEST(WriteConfigFile, InspectFailure) {
  TempDir dir;
  testing::write_file(dir / "plain", "");
  auto written = write_config_file(ConfigFile{}, dir / "plain" / "kavro.conf");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            "could not inspect config path " + (dir / "plain" / "kavro.conf").string() + ": Not a directory");
}

}  // namespace
}  // namespace kavro::services::config
