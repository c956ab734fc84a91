#include "domain/jobs/saved_output.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kavro::domain::jobs {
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

// An output of many writeback steps, in pieces that cut across them: nothing takes the
// final name until the commit, which then holds every byte in order, in a new file and in
// an existing one alike, and leaves no temporary file behind.
TEST(SavedOutput, ALargeOutputReachesItsNameWholeOnlyAtTheCommit) {
  TempDir dir("saved-output");
  std::string output(20 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < output.size(); ++i) output[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  const fs::path existing = dir.path() / "existing.bin";
  kavro::testing::write_file(existing, "older");
  struct Case {
    OutputTarget target;
    std::optional<std::string_view> suggested;
    fs::path expected;
  };
  const Case cases[] = {
      {output_target(dir.path().string()), "named.bin", dir.path() / "named.bin"},
      {output_target("@" + existing.string()), std::nullopt, existing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.string());
    const FileId before = fs::exists(c.expected) ? id_of(c.expected) : FileId{};
    SavedOutput saved(c.target);
    for (std::size_t at = 0; at < output.size(); at += 1000003) {
      auto written = saved.write(std::string_view(output).substr(at, 1000003));
      ASSERT_TRUE(written.has_value()) << written.error();
    }
    ASSERT_TRUE(saved.temporary_path().has_value());
    EXPECT_EQ(fs::file_size(*saved.temporary_path()), output.size());
    if (before.inode == 0) {
      EXPECT_FALSE(fs::exists(c.expected));
    } else {
      EXPECT_EQ(kavro::testing::read_file(c.expected), "older");
    }
    auto committed = saved.commit(c.suggested);
    ASSERT_TRUE(committed.has_value()) << committed.error();
    EXPECT_EQ(*committed, c.expected);
    EXPECT_TRUE(kavro::testing::read_file(c.expected) == output);
    if (before.inode != 0) {
      EXPECT_EQ(id_of(c.expected).inode, before.inode);
    }
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"existing.bin", "named.bin"})) << "no temporary file left";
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

// A target that cannot take the output is known before the run: a folder given as the
// "@" file, a file given as the folder or standing on its path, a link there that leads
// nowhere, a folder that cannot be written in. Nothing is made while asking.
TEST(SavedOutput, ATargetThatCannotTakeTheOutputIsRefusedBeforeTheRun) {
  TempDir dir("saved-output");
  const fs::path folder = dir.path() / "folder";
  const fs::path file = dir.path() / "file.txt";
  fs::create_directory(folder);
  kavro::testing::write_file(file, "kept");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  struct Case {
    std::string value;
    std::optional<std::string> refusal;
  };
  const std::string not_folder = ": Not a directory";
  std::vector<Case> table = {
      {"@" + folder.string(), "Could not write " + folder.string() + ": Is a directory"},
      {"@" + folder.string() + "/", "Could not write " + folder.string() + "/: Is a directory"},
      {file.string(), "Could not create " + file.string() + not_folder},
      {"@" + file.string() + "/x", "Could not create " + file.string() + not_folder},
      {(file / "a" / "b").string(), "Could not create " + (file / "a" / "b").string() + not_folder},
      {"@" + (file / "a" / "x").string(), "Could not create " + (file / "a").string() + not_folder},
      {(dir.path() / "dangling" / "in").string(), "Could not create " + (dir.path() / "dangling" / "in").string() + ": File exists"},
      {folder.string(), std::nullopt},
      {(folder / "new" / "deeper").string(), std::nullopt},
      {"@" + (folder / "out.txt").string(), std::nullopt},
      {"@" + (dir.path() / "new" / "out.txt").string(), std::nullopt},
      {"@" + file.string(), std::nullopt},
      {"@/dev/null", std::nullopt},
  };
  // The superuser writes in any folder.
  if (::geteuid() != 0) {
    const fs::path locked = dir.path() / "locked";
    fs::create_directory(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
    table.push_back({locked.string(), "Could not write " + locked.string() + ": Permission denied"});
    table.push_back({"@" + (locked / "out.txt").string(), "Could not write " + (locked / "out.txt").string() + ": Permission denied"});
    table.push_back({(locked / "sub").string(), "Could not create " + (locked / "sub").string() + ": Permission denied"});
  }
  for (const Case& c : table) {
    SavedOutput saved(output_target(c.value));
    EXPECT_EQ(saved.refusal(), c.refusal) << c.value;
  }
  EXPECT_EQ(kavro::testing::read_file(file), "kept");
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

// The copy into an existing file is all or nothing: a file that cannot take the whole new
// content (here a limit on file sizes, which makes writes past it fail as a full disk
// does) keeps its old content whole. Each case runs in a child process of its own, whose
// limit is lowered once the output is in its temporary file.
TEST(SavedOutput, AFileThatCannotTakeTheNewContentKeepsTheOld) {
  const std::string old_content(20000, 'o');
  const std::string new_content(65536, 'n');
  struct Case {
    rlim_t limit;
    bool fits;
  };
  const Case cases[] = {{16384, false}, {65535, false}, {65536, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    TempDir dir("saved-output");
    const fs::path file = dir.path() / "kept.txt";
    kavro::testing::write_file(file, old_content);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      int code = 2;
      {
        SavedOutput saved(output_target("@" + file.string()));
        if (saved.write(new_content)) {
          ::signal(SIGXFSZ, SIG_IGN);
          const struct rlimit limit{c.limit, c.limit};
          ::setrlimit(RLIMIT_FSIZE, &limit);
          auto committed = saved.commit(std::nullopt);
          const std::string said = committed ? std::string() : committed.error();
          if (::write(pipe_fds[1], said.data(), said.size()) < 0) code = 3;
          else code = committed ? 0 : 1;
        }
      }
      ::_exit(code);
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Compared whole but shown by size: the contents are tens of KiB of one letter.
    const std::string content = kavro::testing::read_file(file);
    if (c.fits) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << said;
      EXPECT_TRUE(content == new_content) << content.size() << " bytes, starting " << content.substr(0, 8);
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_EQ(said, "Could not write " + file.string() + ": File too large");
      EXPECT_TRUE(content == old_content) << content.size() << " bytes, starting " << content.substr(0, 8);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kept.txt"}) << "no temporary file left";
  }
}

// A folder that becomes unwritable while the run writes: the output cannot take its name,
// nor can its temporary file be removed, so the failure names that file, which holds the
// whole output. Each case runs in a child process that owns the folder (the superuser
// writes in any folder, so a child of the superuser becomes "nobody" first).
TEST(SavedOutput, AFolderThatBecameUnwritableNamesTheFileHoldingTheOutput) {
  struct Case {
    std::string target;  // below the folder "out"
    std::string named;   // the name the output could not take
  };
  const Case cases[] = {{"@out/result.txt", "out/result.txt"}, {"out", "out/output"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TempDir dir("saved-output");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const fs::path folder = dir.path() / "out";
    const std::string value = c.target.starts_with('@') ? "@" + (dir.path() / c.target.substr(1)).string()
                                                        : (dir.path() / c.target).string();
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(4);
      if (::mkdir(folder.c_str(), 0700) != 0) ::_exit(5);
      int code = 2;
      {
        SavedOutput saved(output_target(value));
        if (saved.write("the whole output")) {
          ::chmod(folder.c_str(), 0500);
          auto committed = saved.commit(std::nullopt);
          const std::string said = committed ? std::string() : committed.error();
          if (::write(pipe_fds[1], said.data(), said.size()) < 0) code = 3;
          else code = committed ? 0 : 1;
        }
      }
      ::_exit(code);
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 1) << said;
    const std::string head = "Could not write " + (dir.path() / c.named).string() + ": Permission denied; the output is left in ";
    ASSERT_TRUE(said.starts_with(head)) << said;
    const fs::path left(said.substr(head.size()));
    EXPECT_EQ(left.parent_path(), folder);
    EXPECT_EQ(kavro::testing::read_file(left), "the whole output");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{left.filename().string()});
  }
}

}  // namespace
}  // namespace kavro::domain::jobs
