/*
 * Checks the line format of log records and the rules for opening the log file. format_record is
 * tested alone with a fixed time, while the fixture tests install a logger on a temporary
 * directory and read back what was written. The logger is shared by the whole process, so the
 * tests depend on its being removed after each one.
 */
#include "common/log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kavro::common::log {
namespace {

bool full_match(const std::string& text, const char* pattern) {
  return std::regex_match(text, std::regex(pattern));
}

namespace fs = std::filesystem;

class LogFile : public ::testing::Test {
 protected:
  // Without this a logger left by one test would break the checks that max_level() is 0.
  void TearDown() override { uninstall(); }
  std::string read(const fs::path& p) { return kavro::testing::read_file(p); }
  // Must stay above dir_, which is initialised from it; members are built in the order of their
  // declaration.
  kavro::testing::TempDir temp_{"log"};
  const fs::path dir_ = temp_.path();
};

TEST(LogFormat, DebugRecordsCarryThreadAndTarget) {
  // The last argument is the second of the day: 3 * 3600 + 4 * 60 + 5 gives 03:04:05.
  EXPECT_EQ(format_record(Level::Debug, 3, "kavro_tui::shell", "hello", 3 * 3600 + 4 * 60 + 5),
            "03:04:05 [DEBUG] (3) kavro_tui::shell: hello");
  EXPECT_EQ(format_record(Level::Warn, 3, "kavro_tui::shell", "careful", 86399), "23:59:59 [WARN] careful");
  EXPECT_EQ(format_record(Level::Error, 1, "t", "x", 0), "00:00:00 [ERROR] x");
}

TEST_F(LogFile, NothingIsWrittenWithoutALogger) {
  EXPECT_EQ(max_level(), 0);
  EXPECT_FALSE(enabled(Level::Error, "x"));
  debug("x", "{}", 1);  // no crash, no file
}

TEST_F(LogFile, CreatesAnOwnerOnlyFileAndMasksSecrets) {
  const fs::path path = dir_ / "log.txt";
  {
    std::ofstream old(path);
    old << "old content\n";
  }
  ::chmod(path.c_str(), 0644);
  // The file already exists with old content and mode 0644, so the install has to empty it and
  // narrow its mode too.
  ASSERT_TRUE(install_file_logger(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // Has to come before the record that holds the secret, since masking happens as records are
  // written.
  add_secret("s3cret-token");
  info("kavro_tui::entry", "token is {}", "s3cret-token");
  // The line break must turn into a space, so that one record stays one line.
  debug("kavro_tui::responsiveness", "line\nbreak");
  write(Level::Trace, "t", "never");
  // Read while the logger is still installed, so records must reach the file without waiting for
  // it to close.
  const std::string text = read(path);
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("old content")));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("s3cret")));
  // The pattern has to match the whole file, which also proves that the Trace record was dropped.
  EXPECT_PRED2(full_match, text, ("[0-9]{2}:[0-9]{2}:[0-9]{2} \\[INFO\\] token is \\*\\*\\*\n"
                                            "[0-9]{2}:[0-9]{2}:[0-9]{2} \\[DEBUG\\] \\([0-9]+\\) "
                                            "kavro_tui::responsiveness: line break\n"));
}

TEST_F(LogFile, RefusesLinksAndNonRegularFiles) {
  const fs::path target = dir_ / "elsewhere";
  { std::ofstream(target) << "keep"; }
  const fs::path link = dir_ / "log.txt";
  fs::create_symlink(target, link);
  EXPECT_FALSE(install_file_logger(link));
  // The link must be refused before anything is truncated, or the target would have lost its
  // content.
  EXPECT_EQ(read(target), "keep");

  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain open for writing blocks on a FIFO without a reader, so the install must return false
  // instead of hanging.
  EXPECT_FALSE(install_file_logger(fifo));
  EXPECT_FALSE(install_file_logger(dir_));
  EXPECT_EQ(max_level(), 0);
}

}  // namespace
}  // namespace kavro::common::log
