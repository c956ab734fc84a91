/*
 * Tests the functions that keep files and directories readable by the current user alone, against
 * real files in a fresh TempDir per test. Helpers set up a path with an exact mode, the function
 * under test examines, repairs or creates it, and the mode is then read back from the disk.
 * Failures are checked by message and kind, and often by what was left untouched. Cases with a
 * foreign owner need root and are left out otherwise; the tests that change the working directory
 * restore it through a guard.
 */
#include "common/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "support/temp_dir.hpp"

namespace kavro::common::private_files {
namespace {

namespace fs = std::filesystem;
using kavro::testing::TempDir;

// A plain number is enough for chown, so no such account has to exist. The cases that use it run
// as root, user 0, so it differs from the current user.
constexpr uid_t kOtherUid = 54321;

// Uses lstat so that a link would report its own mode and not its target's. The struct starts
// zeroed: if the call fails the result is 0, which equals no mode expected in these tests. The
// mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The mode is set by a separate chmod because the process umask limits the mode a file gets at
// creation, but not one set by chmod.
void touch(const fs::path& p, mode_t mode) {
  kavro::testing::write_file(p, "x");
  ::chmod(p.c_str(), mode);
}

// Changing a file's owner needs privileges; these cases run only where we have them.
bool can_chown() { return ::geteuid() == 0; }

// The working directory belongs to the whole process, so a test that changes it must put it back
// even when an ASSERT returns early. Declare the guard after the TempDir: it is then destroyed
// first, and the process has left the directory before the TempDir goes.
class CwdGuard {
 public:
  explicit CwdGuard(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~CwdGuard() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Private means the expected kind with no group or other bits, so 0400 passes as well as 0600,
// while 0620 fails for one group bit. A wrong mode or kind is a normal answer of false; an error
// is kept for paths that cannot be judged, such as a missing one.
TEST(CheckPrivatePath, ModeKindAndOwner) {
  TempDir dir;
  touch(dir / "private", 0600);
  touch(dir / "readonly", 0400);
  touch(dir / "shared", 0644);
  touch(dir / "group", 0620);
  fs::create_directory(dir / "d");
  ::chmod((dir / "d").c_str(), 0700);

  struct Case {
    const char* name;
    bool is_directory;
    bool expected;
  };
  for (const Case& c : {Case{"private", false, true}, Case{"readonly", false, true}, Case{"shared", false, false},
                        Case{"group", false, false}, Case{"d", true, true},
                        // The wrong kind is never private.
                        Case{"private", true, false}, Case{"d", false, false}}) {
    auto checked = check_private_path(dir / c.name, c.is_directory);
    // The result must hold a value before it is dereferenced; an error here is a different outcome
    // from false.
    ASSERT_TRUE(checked) << c.name;
    EXPECT_EQ(*checked, c.expected) << c.name << (c.is_directory ? " as directory" : " as file");
  }

  auto missing = check_private_path(dir / "missing", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

// A path that is not private gets the full owner mode, 0600 for a file and 0700 for a directory.
// One that is already private keeps its mode, so 0400 does not gain the owner's write bit.
TEST(ProtectPath, RepairsOnlyWhatIsNotPrivate) {
  TempDir dir;
  touch(dir / "shared", 0664);
  ASSERT_TRUE(protect_path(dir / "shared", false));
  EXPECT_EQ(mode_of(dir / "shared"), 0600u);

  touch(dir / "readonly", 0400);
  ASSERT_TRUE(protect_path(dir / "readonly", false));
  EXPECT_EQ(mode_of(dir / "readonly"), 0400u);  // already private: untouched

  fs::create_directory(dir / "d");
  ::chmod((dir / "d").c_str(), 0755);
  ASSERT_TRUE(protect_path(dir / "d", true));
  EXPECT_EQ(mode_of(dir / "d"), 0700u);
}

TEST(ProtectPath, RefusesLinksWithoutTouchingTheTarget) {
  TempDir dir;
  touch(dir / "target", 0644);
  fs::create_symlink(dir / "target", dir / "link");
  auto protected_link = protect_path(dir / "link", false);
  ASSERT_FALSE(protected_link);
  EXPECT_EQ(protected_link.error().message, kNotRegularFile);
  // chmod follows links, so a repair made through the link would show up here as 0600.
  EXPECT_EQ(mode_of(dir / "target"), 0644u);
}

TEST(ProtectPath, WrongKindCannotBeVerified) {
  TempDir dir;
  touch(dir / "file", 0644);
  // check_private_path answers false for the wrong kind, but protect_path has to end with a
  // private path and so reports an error.
  auto as_dir = protect_path(dir / "file", true);
  ASSERT_FALSE(as_dir);
  EXPECT_EQ(as_dir.error().message, kNotVerified);
  EXPECT_EQ(as_dir.error().kind, IoErrorKind::PermissionDenied);
}

TEST(ProtectPath, RefusesAnotherAccountsPath) {
  if (!can_chown()) GTEST_SKIP() << "needs privileges to give a file away";
  TempDir dir;
  touch(dir / "theirs", 0644);
  ASSERT_EQ(::chown((dir / "theirs").c_str(), kOtherUid, kOtherUid), 0);
  // A foreign owner is an error even for the plain check, unlike a mode that is too open.
  auto checked = check_private_path(dir / "theirs", false);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, kNotOwned);
  auto protected_theirs = protect_path(dir / "theirs", false);
  ASSERT_FALSE(protected_theirs);
  EXPECT_EQ(protected_theirs.error().message, kNotOwned);
  EXPECT_EQ(protected_theirs.error().kind, IoErrorKind::PermissionDenied);
  // The test runs as root, for whom a chmod would succeed, so the unchanged mode shows that the
  // path was refused and not merely out of reach.
  EXPECT_EQ(mode_of(dir / "theirs"), 0644u);
}

// ensure_private_dir judges an existing directory from its first look when that shows it
// private and the user's, and otherwise looks afresh: either way it ends as protect_path
// ends on a twin of the same directory.
TEST(EnsurePrivateDir, AnExistingDirectoryEndsAsProtectPathLeavesIt) {
  struct Case {
    const char* name;
    mode_t mode;
    bool theirs;  // given to another account (needs privileges)
  };
  const Case cases[] = {
      {"private", 0700, false}, {"read-only private", 0500, false}, {"group open", 0750, false},
      {"open", 0755, false},    {"their private", 0700, true},      {"their open", 0755, true},
  };
  for (const Case& c : cases) {
    // Leaves out just this case; GTEST_SKIP would end the test and drop the cases that need no
    // privileges.
    if (c.theirs && !can_chown()) continue;
    TempDir dir;
    for (const char* twin : {"ensured", "protected"}) {
      fs::create_directory(dir / twin);
      ::chmod((dir / twin).c_str(), c.mode);
      if (c.theirs) ASSERT_EQ(::chown((dir / twin).c_str(), kOtherUid, kOtherUid), 0) << c.name;
    }
    auto ensured = ensure_private_dir(dir / "ensured");
    auto protected_ = protect_path(dir / "protected", true);
    ASSERT_EQ(ensured.has_value(), protected_.has_value()) << c.name;
    // Ownership alone decides success: another account's directory is refused even at 0700.
    EXPECT_EQ(ensured.has_value(), !c.theirs) << c.name;
    if (!ensured) EXPECT_EQ(ensured.error().message, protected_.error().message) << c.name;
    EXPECT_EQ(mode_of(dir / "ensured"), mode_of(dir / "protected")) << c.name;
    // A mode stays when the directory is refused or already private, and otherwise becomes 0700.
    // For example 0500 & 077 is 0, so 0500 stays; 0750 & 077 is 050, so it is repaired; a foreign
    // 0755 stays because it was refused.
    EXPECT_EQ(mode_of(dir / "ensured"), c.theirs || (c.mode & 077) == 0 ? c.mode : 0700u) << c.name;
  }
}

// The effective user is asked of the system once; every later answer is that first one.
TEST(CurrentUser, IsTheEffectiveUser) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(current_user().user, ::geteuid());
    EXPECT_EQ(current_user().owner, ::geteuid());
  }
}

TEST(EnsurePrivateDir, CreatesOrRepairsRealDirectoriesOnly) {
  TempDir dir;
  ASSERT_TRUE(ensure_private_dir(dir / "new"));
  EXPECT_TRUE(fs::is_directory(dir / "new"));
  EXPECT_EQ(mode_of(dir / "new"), 0700u);

  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  ASSERT_TRUE(ensure_private_dir(dir / "open"));
  EXPECT_EQ(mode_of(dir / "open"), 0700u);

  // Mode 0600 would pass as a private file, so the refusal can only come from the kind.
  touch(dir / "file", 0600);
  auto on_file = ensure_private_dir(dir / "file");
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error().message, kNotRealDirectory);
  EXPECT_EQ(on_file.error().kind, IoErrorKind::InvalidInput);

  fs::create_directory(dir / "elsewhere");
  ::chmod((dir / "elsewhere").c_str(), 0755);
  fs::create_directory_symlink(dir / "elsewhere", dir / "link");
  auto on_link = ensure_private_dir(dir / "link");
  ASSERT_FALSE(on_link);
  EXPECT_EQ(on_link.error().message, kNotRealDirectory);
  // The link leads to a directory open enough to be repaired, so 0755 here shows that the link was
  // not followed.
  EXPECT_EQ(mode_of(dir / "elsewhere"), 0755u);

  // Only the last level is created; making missing parents is the work of
  // ensure_private_dir_chain.
  auto no_parent = ensure_private_dir(dir / "missing" / "child");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().kind, IoErrorKind::NotFound);
}

TEST(EnsurePrivateDirChain, CreatesMissingLevelsPrivateAndOnlyExaminesExistingOnes) {
  TempDir dir;
  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  // The existing level keeps 0755, where ensure_private_dir would have narrowed it to 0700. The
  // trailing slash must not count as another, empty level below "b".
  ASSERT_TRUE(ensure_private_dir_chain(dir / "open" / "a" / "b/"));
  EXPECT_EQ(mode_of(dir / "open"), 0755u);
  EXPECT_EQ(mode_of(dir / "open" / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "open" / "a" / "b"), 0700u);
  ASSERT_TRUE(ensure_private_dir_chain(dir / "open"));
}

TEST(EnsurePrivateDirChain, StopsAtAnUnsafeAncestor) {
  TempDir dir;
  touch(dir / "file", 0600);
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  for (const char* name : {"file", "link"}) {
    auto chained = ensure_private_dir_chain(dir / name / "x" / "y");
    ASSERT_FALSE(chained) << name;
    EXPECT_EQ(chained.error().message, kUnsafeRoot) << name;
  }
  // If the link had been followed, the new level would have appeared in its target.
  EXPECT_FALSE(fs::exists(dir / "real" / "x"));

  // A plain condition and not GTEST_SKIP, since the checks above have already run and should count
  // as a pass.
  if (can_chown()) {
    fs::create_directory(dir / "theirs");
    ASSERT_EQ(::chown((dir / "theirs").c_str(), kOtherUid, kOtherUid), 0);
    auto chained = ensure_private_dir_chain(dir / "theirs" / "x");
    ASSERT_FALSE(chained);
    EXPECT_EQ(chained.error().message, kUnsafeRoot);
    EXPECT_FALSE(fs::exists(dir / "theirs" / "x"));
  }
}

// Going up from "missing-a/missing-b" gives "missing-a" and then an empty path, so no existing
// directory is found to start from. The working directory is not taken as that start. Moving into
// an empty TempDir makes sure that both names are missing and that anything created would be seen.
TEST(EnsurePrivateDirChain, NoSafeParent) {
  TempDir dir;
  CwdGuard cwd(dir.path());
  auto relative = ensure_private_dir_chain("missing-a/missing-b");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message, kNoSafeParent);
  EXPECT_EQ(relative.error().kind, IoErrorKind::PermissionDenied);
  EXPECT_TRUE(kavro::testing::dir_names(dir.path()).empty());
}

// Differs from std::filesystem's parent_path() in two cases: trailing slashes are ignored, so
// "/a/b//" gives "/a" and not "/a/b", and the root has an empty parent instead of itself, which
// lets a walk upwards end.
TEST(ParentDir, FollowsTheComponents) {
  EXPECT_EQ(parent_dir("/a/b"), fs::path("/a"));
  EXPECT_EQ(parent_dir("/a/b//"), fs::path("/a"));
  EXPECT_EQ(parent_dir("/a"), fs::path("/"));
  EXPECT_EQ(parent_dir("/"), fs::path());
  EXPECT_EQ(parent_dir("a/b"), fs::path("a"));
  EXPECT_EQ(parent_dir("a"), fs::path());
  EXPECT_EQ(parent_dir(""), fs::path());
}

TEST(CreateTempFile, NamesModeAndCleanup) {
  TempDir dir;
  fs::path made;
  {
    auto temp = create_temp_file(dir.path(), ".kavro-config-", ".part", 6);
    ASSERT_TRUE(temp) << temp.error().message;
    // Kept outside the block because the path is needed after the temporary file object is gone.
    made = temp->path();
    EXPECT_EQ(made.parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(made.filename().string(), std::regex(R"(\.kavro-config-[A-Za-z0-9]{6}\.part)")))
        << made;
    EXPECT_EQ(mode_of(made), 0600u);
    ASSERT_TRUE(temp->write_all("data"));
  }
  EXPECT_FALSE(fs::exists(made));  // dropped without persisting

  {
    auto temp = create_temp_file(dir.path(), ".tmp", "", 6);
    ASSERT_TRUE(temp);
    ASSERT_TRUE(temp->write_all("content"));
    // After persist the object still has the file open, so sync can follow the rename, and its
    // destructor must not remove the target.
    ASSERT_TRUE(temp->persist(dir / "target"));
    ASSERT_TRUE(temp->sync());
  }
  EXPECT_EQ(kavro::testing::read_file(dir / "target"), "content");
  EXPECT_EQ(kavro::testing::dir_names(dir.path()), std::vector<std::string>{"target"});
}

TEST(CreateTempFile, RelativeDirectoryIsTakenFromTheWorkingDirectory) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  CwdGuard cwd(dir.path());
  auto temp = create_temp_file("sub", ".tmp", "", 6);
  ASSERT_TRUE(temp);
  EXPECT_TRUE(temp->path().is_absolute());
  // Compared with current_path() and not dir.path(): the system reports the working directory with
  // links resolved, so the two may differ in spelling.
  EXPECT_EQ(temp->path().parent_path(), fs::current_path() / "sub");
}

TEST(CreateTempFile, GivesUpWhenEveryNameIsTaken) {
  TempDir dir;
  // A constant source makes each attempt produce the same name. The first file must stay alive, as
  // dropping it would free that name for the second call.
  NameCharSource always_a = [] { return std::size_t{0}; };
  auto first = create_temp_file(dir.path(), ".tmp", "", 6, always_a);
  ASSERT_TRUE(first);
  auto second = create_temp_file(dir.path(), ".tmp", "", 6, always_a);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(second.error().message, "too many temporary files exist at path " + dir.path().string());
}

TEST(CreateTempFile, OtherFailuresNameTheAttemptedPath) {
  TempDir dir;
  NameCharSource always_a = [] { return std::size_t{0}; };
  auto failed = create_temp_file(dir / "missing", ".tmp", "", 6, always_a);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, IoErrorKind::NotFound);
  // Index 0 stands for "A", so six draws give ".tmpAAAAAA". This message names the full attempted
  // path, while running out of names reports only the directory.
  EXPECT_EQ(failed.error().message, "No such file or directory at path " + (dir / "missing" / ".tmpAAAAAA").string());
}

TEST(WritePrivateFile, ReplacesTheTargetPrivately) {
  TempDir dir;
  // Starts open to others so that the 0600 below shows the old file's mode is not carried over.
  touch(dir / "cache.json", 0644);
  ASSERT_TRUE(write_private_file(dir / "cache.json", "{\"version\":1}"));
  EXPECT_EQ(kavro::testing::read_file(dir / "cache.json"), "{\"version\":1}");
  EXPECT_EQ(mode_of(dir / "cache.json"), 0600u);
  EXPECT_EQ(kavro::testing::dir_names(dir.path()), std::vector<std::string>{"cache.json"});

  // A target that cannot be replaced keeps what it had; no temporary is left.
  fs::create_directories(dir / "busy" / "inside");
  EXPECT_FALSE(write_private_file(dir / "busy", "new"));
  EXPECT_TRUE(fs::is_directory(dir / "busy" / "inside"));
  // The two names are "cache.json" and "busy"; a leftover temporary would be a third.
  EXPECT_EQ(kavro::testing::dir_names(dir.path()).size(), 2u);
}

TEST(WriteRecordVersion, Member) {
  // The last argument tells whether this is the first member: true writes no comma, false puts one
  // before it. The closing brace is left to the caller.
  std::string out = "{";
  write_record_version(out, 3, true);
  EXPECT_EQ(out, "{\"version\":3");
  out = "{\"a\":1";
  write_record_version(out, 1, false);
  EXPECT_EQ(out, "{\"a\":1,\"version\":1");
}

}  // namespace
}  // namespace kavro::common::private_files
