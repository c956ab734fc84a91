/*
 * Tests the operating system helpers against real pipes, temporary files and devices, mostly
 * comparing them with the system's own answers or errno values. Pipe tests with large data put one
 * end on a second thread, and closing the write end is what lets the reading side finish. File
 * reads are checked in two forms, one whose error carries a code and message and one whose error
 * is the bare errno, which have to agree.
 */
#include "platform/os.hpp"
#include "platform/read_code.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/scoped_signal.hpp"
#include "support/temp_dir.hpp"

namespace os = kavro::platform::os;
namespace fs = std::filesystem;

namespace {

using kavro::testing::TempDir;

// Permissions are set after the temporary stream has closed, so a mode without write permission,
// such as owner_read alone, cannot stop the content from being written.
fs::path make_file(const TempDir& dir, const std::string& name, fs::perms perms) {
  auto p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n";
  fs::permissions(p, perms);
  return p;
}

TEST(Os, HostnameIsTheKernelsName) {
  // Zero-filled and passed one byte short, so the name stays terminated even if it fills the
  // buffer.
  char expected[256] = {};
  ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
  EXPECT_EQ(os::hostname(), expected);
}

TEST(Os, HomeDirectoryComesFromThePasswordDatabase) {
  auto home = os::home_directory();
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(home->is_absolute());
}

TEST(Os, FindProgramWalksThePathList) {
  TempDir a, b;
  auto exec_perms = fs::perms::owner_read | fs::perms::owner_exec;
  make_file(a, "tool", fs::perms::owner_read);  // not executable: skipped
  auto in_b = make_file(b, "tool", exec_perms);
  // owner_all gives the directory the execute bit, so a lookup that tested only that bit would
  // wrongly accept it.
  fs::create_directory(a.path() / "dir-tool");
  fs::permissions(a.path() / "dir-tool", fs::perms::owner_all);

  // The search has to pass a directory that does not exist and a non-executable "tool" in a before
  // it reaches the match in b.
  std::string list = "/nonexistent:" + a.path().string() + ":" + b.path().string();
  EXPECT_EQ(os::find_program("tool", list), in_b);
  EXPECT_FALSE(os::find_program("dir-tool", a.path().string()));  // directories are not programs
  EXPECT_FALSE(os::find_program("missing", list));
  EXPECT_FALSE(os::find_program("", list));
  // A name with a slash is taken as it stands.
  EXPECT_EQ(os::find_program(in_b.string(), ""), in_b);
  EXPECT_TRUE(os::find_program("sh").has_value());  // the process's PATH
}

TEST(Os, WriteAllReportsABrokenPipeQuietly) {
  // With the default disposition, writing to a pipe that has no reader would kill the test
  // process; ignored, the write fails with EPIPE instead.
  const kavro::testing::ScopedSignal ignore_pipe(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(os::write_all(fds[1], "hello"));
  char buf[5];
  ASSERT_EQ(::read(fds[0], buf, 5), 5);
  ::close(fds[0]);
  auto written = os::write_all(fds[1], "more");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().broken_pipe);
  ::close(fds[1]);

  // Other write failures keep broken_pipe false and carry their own errno.
  auto bad = os::write_all(-1, "x");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().broken_pipe);
  EXPECT_EQ(bad.error().code, EBADF);
  EXPECT_FALSE(bad.error().message.empty());
}

TEST(Os, WriteAllWritesLargeBuffersCompletely) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // 1 MiB is more than a Linux pipe holds by default (64 KiB), so the write can finish only while
  // the reader thread drains it.
  std::string big(1 << 20, 'z');
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(os::write_all(fds[1], big));
  ::close(fds[1]);
  // The reader sees end of file only once the write end is closed, so the close comes before this
  // join; got is safe to inspect after it.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got.size(), big.size());
}

TEST(Os, ReadAllReadsAPipeToItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string big(1 << 20, 'z');
  // A distinct last byte makes a lost or misplaced tail show up in the comparison.
  big.back() = 'e';
  std::thread writer([&] {
    EXPECT_TRUE(os::write_all(fds[1], big));
    ::close(fds[1]);
  });
  // Returns only after the writer thread closes its end, so the read must run before the join: the
  // writer cannot finish 1 MiB with nobody reading.
  auto read = os::read_all(fds[0]);
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, big);

  auto bad = os::read_all(-1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, EBADF);
  EXPECT_FALSE(bad.error().message.empty());
}

TEST(Os, ReadFileWithItsFailuresAndLimit) {
  TempDir dir;
  const fs::path file = dir.path() / "data";
  std::ofstream(file) << "0123456789";
  EXPECT_EQ(os::read_file(file), "0123456789");
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with EFBIG at 9.
  EXPECT_EQ(os::read_file(file, 10), "0123456789");
  auto over = os::read_file(file, 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, EFBIG);

  std::ofstream(dir.path() / "empty") << "";
  // A limit of 0 still admits an empty file.
  EXPECT_EQ(os::read_file(dir.path() / "empty", 0), "");

  auto missing = os::read_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  auto folder = os::read_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, EISDIR);
}

// The errno-only forms fail exactly where the full ones do, and the full ones' texts are
// the system's for that value: a caller that makes the text later shows the same bytes.
TEST(Os, ReadFileCodeFailsAsReadFileDoes) {
  TempDir dir;
  const fs::path file = dir.path() / "data";
  std::ofstream(file) << "0123456789";
  struct Case {
    fs::path path;
    std::size_t limit;
    int code;  // 0: read whole
  };
  const Case cases[] = {
      {file, os::kNoReadLimit, 0},
      {file, 10, 0},
      {file, 9, EFBIG},
      {dir.path() / "missing", os::kNoReadLimit, ENOENT},
      {file / "below a file", os::kNoReadLimit, ENOTDIR},
      {dir.path(), os::kNoReadLimit, EISDIR},
  };
  for (const Case& c : cases) {
    auto coded = os::read_file_code(c.path, c.limit);
    auto full = os::read_file(c.path, c.limit);
    // Stops the test on a mismatch, so the value and error accesses below match what each result
    // holds.
    ASSERT_EQ(coded.has_value(), c.code == 0) << c.path;
    ASSERT_EQ(full.has_value(), c.code == 0) << c.path;
    if (c.code == 0) {
      EXPECT_EQ(*coded, "0123456789");
      EXPECT_EQ(*full, *coded);
      continue;
    }
    EXPECT_EQ(coded.error(), c.code) << c.path;
    EXPECT_EQ(full.error().code, c.code) << c.path;
    EXPECT_EQ(full.error().message, std::strerror(c.code)) << c.path;
  }
  auto bad = os::read_all_code(-1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), EBADF);
}

TEST(Os, TerminalChecks) {
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(os::is_terminal_fd(fd));
  ::close(fd);
  // Standard input may or may not be a terminal where the tests run, so the expected value comes
  // from isatty.
  EXPECT_EQ(os::is_terminal(os::Stream::in), ::isatty(0) == 1);
}

// A pipe is refused because a write to it can block when it is full. /dev/full is accepted
// although writes to it fail with ENOSPC: they fail at once rather than wait.
TEST(Os, WritesWithoutWaitingOnlyToFilesAndMemoryDevices) {
  TempDir dir;
  const auto file = make_file(dir, "plain", fs::perms::owner_read | fs::perms::owner_write);
  int pipe_fds[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_fds), 0);
  struct Case {
    std::string what;
    int fd;
    bool expected;
  };
  const int file_fd = ::open(file.c_str(), O_WRONLY);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  const int full_fd = ::open("/dev/full", O_WRONLY);
  const Case cases[] = {
      {"regular file", file_fd, true},
      {"/dev/null", null_fd, true},
      {"/dev/full", full_fd, true},
      {"pipe", pipe_fds[1], false},
      {"closed descriptor", -1, false},
  };
  for (const auto& c : cases) {
    // The closed descriptor is -1 on purpose; a negative value in another case means its open
    // failed.
    if (c.what != "closed descriptor") ASSERT_GE(c.fd, 0) << c.what;
    EXPECT_EQ(os::writes_without_waiting(c.fd), c.expected) << c.what;
  }
  for (int fd : {file_fd, null_fd, full_fd, pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

}  // namespace
