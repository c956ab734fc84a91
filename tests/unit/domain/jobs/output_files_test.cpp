#include "cli/jobs/output_files.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/jobs/saved_output.hpp"
#include "support/temp_dir.hpp"

namespace kavro::cli::jobs {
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

}  // namespace
}  // namespace kavro::cli::jobs
