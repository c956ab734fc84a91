#include "domain/jobs/output_files.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/jobs/saved_output.hpp"
#include "support/temp_dir.hpp"

namespace kavro::domain::jobs {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> sorted_names(const fs::path& dir) {
  std::vector<std::string> names = testing::dir_names(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The clean-up before a run into a folder takes the outputs a run left there, and never a
// file of the name earlier runs used: a dump writes a remote file of that name.
TEST(StaleOutputs, OnlyARunsOwnNameIsRemoved) {
  struct Case {
    const char* name;
    bool own;  // the name a run gives its output
    bool old;  // untouched for longer than a run takes to lock its file
  };
  const Case table[] = {
      {".kavro-output\\0123abcd", true, true},
      {".kavro-output\\89abcdef", true, false},  // a run may be about to lock it
      {".kavro-output-0123abcd", false, true},    // the earlier name: perhaps a dump's file
      {".kavro-output\\0123ABCD", false, true},
      {".kavro-output\\0123abc", false, true},
      {"report.txt", false, true},
  };
  TempDir dir("stale-outputs");
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  for (const Case& c : table) {
    EXPECT_EQ(is_output_temporary_name(c.name), c.own) << c.name;
    testing::write_file(dir / c.name, "x");
    if (c.old) fs::last_write_time(dir / c.name, long_ago);
  }
  remove_stale_outputs(dir.path());
  std::vector<std::string> kept;
  for (const Case& c : table) {
    if (!(c.own && c.old)) kept.push_back(c.name);
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(sorted_names(dir.path()), kept);
  EXPECT_TRUE(looks_like_output_temporary(".kavro-output-0123abcd"));
  EXPECT_TRUE(looks_like_output_temporary(".kavro-output\\0123abcd"));
  EXPECT_FALSE(looks_like_output_temporary("report.txt"));
}

// The name the clean-up looks for is the one a run's output gets while it arrives.
TEST(StaleOutputs, ARunsTemporaryFileHasTheNameTheCleanUpTakes) {
  TempDir dir("stale-outputs");
  domain::jobs::SavedOutput saved(domain::jobs::output_target(dir.path().string()));
  ASSERT_TRUE(saved.write("partial").has_value());
  ASSERT_TRUE(saved.temporary_path().has_value());
  const std::string name = saved.temporary_path()->filename().string();
  EXPECT_TRUE(is_output_temporary_name(name)) << name;
  EXPECT_NE(name.find('\\'), std::string::npos) << "no name of an API tree holds a backslash";
}

// Outputs held at once (one in each of several windows) are all removed when an ending
// signal ends the process, which still ends by that signal; one taken into its place is
// left alone. Run in a child process that the signal ends.
TEST(GuardedOutputs, EveryHeldOutputGoesWithAnEndingSignal) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir dir("guarded-outputs");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::vector<std::unique_ptr<SavedOutput>> held;
      for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<SavedOutput>(output_target(dir.path().string())));
        held.back()->guard_on_ending_signals();
        if (!held.back()->write("partial").has_value()) ::_exit(2);
      }
      // One of them gets its name: nothing of it is removed.
      if (!held[1]->commit("placed.txt").has_value()) ::_exit(3);
      ::raise(sig);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(sorted_names(dir.path()), std::vector<std::string>{"placed.txt"});
  }
}

// A held output is locked while it waits: a run into the same folder does not take it for
// one left behind, however long it waits.
TEST(GuardedOutputs, AHeldOutputIsNotTakenForALeftover) {
  TempDir dir("guarded-outputs");
  SavedOutput held(output_target(dir.path().string()));
  held.guard_on_ending_signals();
  ASSERT_TRUE(held.write("partial").has_value());
  ASSERT_TRUE(held.temporary_path().has_value());
  fs::last_write_time(*held.temporary_path(), fs::file_time_type::clock::now() - std::chrono::minutes(5));
  remove_stale_outputs(dir.path());
  EXPECT_TRUE(fs::exists(*held.temporary_path()));
}

}  // namespace
}  // namespace kavro::domain::jobs
