#include "domain/jobs/saved_output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kavro::apps::jobs::domain {
namespace {

namespace fs = std::filesystem;
using kavro::testing::TempDir;

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  nlink_t links = 0;
};

FileId id_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_dev, info.st_ino, info.st_mode & 07777, info.st_uid, info.st_nlink};
}

// Saves "output" to "@PATH" the way a run does: chunk by chunk, then commit.
std::expected<fs::path, std::string> save(const fs::path& file) {
  SavedOutput saved(output_target("@" + file.string()));
  if (auto written = saved.write("out"); !written) return std::unexpected(written.error());
  if (auto written = saved.write("put"); !written) return std::unexpected(written.error());
  return saved.commit(std::nullopt);
}

// An existing file is written in place: its other names, owner and mode stay; a link to
// it stays a link.
TEST(SavedOutput, AnExistingFileIsWrittenInPlace) {
  TempDir dir("saved-output");
  const fs::path file = dir.path() / "kept.txt";
  kavro::testing::write_file(file, "an earlier, longer output");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  fs::create_hard_link(file, dir.path() / "other-name.txt");
  fs::create_symlink("kept.txt", dir.path() / "link.txt");
  // As root the file can belong to someone else, as another user's file shared for writing does.
  const bool chowned = ::geteuid() == 0 && ::chown(file.c_str(), 4321, 4321) == 0;
  const FileId before = id_of(file);

  for (const fs::path& named : {file, dir.path() / "other-name.txt", dir.path() / "link.txt"}) {
    SCOPED_TRACE(named.string());
    auto saved = save(named);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, named);
    EXPECT_EQ(kavro::testing::read_file(file), "output");
    EXPECT_EQ(kavro::testing::read_file(dir.path() / "other-name.txt"), "output");
    const FileId after = id_of(file);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.device, before.device);
    EXPECT_EQ(after.links, 2u);
    EXPECT_EQ(after.mode, 0640u);
    if (chowned) EXPECT_EQ(after.owner, 4321u);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.txt"));
  }
  // One that cannot be written is refused before anything is asked of the service.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(file.c_str(), 0440), 0);
    SavedOutput refused(output_target("@" + file.string()));
    EXPECT_EQ(refused.refusal(), std::optional<std::string>("Could not write " + file.string() + ": Permission denied"));
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", "link.txt", "other-name.txt"})) << "no temporary file left";
}

// A link that leads nowhere: written through only when its target's folder exists; never
// a folder made at the other end of a link. Folders on the path as typed are made.
TEST(SavedOutput, LinksIntoMissingFoldersAreRefused) {
  TempDir dir("saved-output");
  fs::create_directory(dir.path() / "there");
  fs::create_symlink(dir.path() / "there" / "new.txt", dir.path() / "to-new");
  fs::create_symlink(dir.path() / "nowhere" / "deep" / "new.txt", dir.path() / "to-nowhere");
  fs::create_symlink("missing/x.txt", dir.path() / "relative-to-nowhere");

  auto through = save(dir.path() / "to-new");
  ASSERT_TRUE(through.has_value()) << through.error();
  EXPECT_EQ(kavro::testing::read_file(dir.path() / "there" / "new.txt"), "output");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "to-new"));

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"to-nowhere", (dir.path() / "nowhere" / "deep" / "new.txt").string()},
      {"relative-to-nowhere", (dir.path() / "missing/x.txt").string()},
  };
  for (const auto& [name, target] : refused) {
    auto saved = save(dir.path() / name);
    ASSERT_FALSE(saved.has_value()) << name;
    EXPECT_EQ(saved.error(), "Could not write " + (dir.path() / name).string() + ": it is a symbolic link to " + target +
                                 ", whose folder does not exist");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  // The same for a name known only once the output is complete.
  SavedOutput late(OutputTarget{dir.path(), std::nullopt});
  ASSERT_TRUE(late.write("late").has_value());
  auto committed = late.commit_to(dir.path() / "to-nowhere");
  ASSERT_FALSE(committed.has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));

  auto typed = save(dir.path() / "made" / "on" / "the-way.txt");
  ASSERT_TRUE(typed.has_value()) << typed.error();
  EXPECT_EQ(kavro::testing::read_file(dir.path() / "made" / "on" / "the-way.txt"), "output");
}

}  // namespace
}  // namespace kavro::apps::jobs::domain
