/*
 * Tests switching the default profile on real files in a temporary folder. load_profile_choice
 * reads the profiles and the current default, find_profile picks one by name,
 * write_default_profile stores the name, and default_profile_report words the result. The files
 * are compared byte for byte, because a switch may alter only the default's own line or add a
 * missing [general] section.
 */
#include "services/config/default_profile.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace kavro::services::config {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Binary mode here and in read keeps line ends untranslated. The stream closes on return, so the
// text is on disk before the code under test opens the file.
void write(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Has two profiles, one without a username, plus an [app:...] section that must not be counted as
// a profile.
constexpr std::string_view kConf =
    "[general]\n"
    "profile = work\n"
    "timeout = 30\n"
    "\n"
    "[profile:work]\n"
    "api_root = https://api.example.io/v1/\n"
    "token = t1\n"
    "username = ann\n"
    "\n"
    "[profile:bare]\n"
    "api_root = https://other.example.io/v1/\n"
    "token = t2\n"
    "\n"
    "[app:tui.bindings.global]\n"
    "<C-x> = quit\n";

TEST(DefaultProfileSwitch, ChoosesAndRewritesOnlyTheDefault) {
  TempDir dir;
  const fs::path conf = dir.path() / "kavro.conf";
  write(conf, kConf);
  auto choice = load_profile_choice(conf, common::EnvSnapshot{});
  ASSERT_TRUE(choice) << choice.error();
  ASSERT_EQ(choice->entries.size(), 2u);
  EXPECT_EQ(choice->current, "work");

  auto bare = find_profile(*choice, "bare");
  ASSERT_TRUE(bare);
  EXPECT_EQ(default_profile_report(*bare), "Default profile is now bare (other.example.io)");
  // The api. prefix is dropped from the host, but other. in the line above stays. A profile
  // without a username shows the host alone.
  EXPECT_EQ(default_profile_report(*find_profile(*choice, "work")), "Default profile is now work (ann @ example.io)");
  EXPECT_EQ(find_profile(*choice, "Work").error(),
            "no profile Work in " + conf.string() + "; `kavro -P` lists the ones there are");

  ASSERT_TRUE(write_default_profile(conf, "bare"));
  std::string want(kConf);
  // "profile = work" is 14 characters long. The header [profile:work] has a colon and cannot match
  // the search.
  want.replace(want.find("profile = work"), 14, "profile = bare");
  EXPECT_EQ(read(conf), want);  // only the changed line differs
  struct stat st {};
  ASSERT_EQ(::stat(conf.c_str(), &st), 0);
  // The mask drops the file-type bits. The file holds tokens, and after the write only its owner
  // may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The default chosen again is written again.
  ASSERT_TRUE(write_default_profile(conf, "bare"));
  EXPECT_EQ(load_profile_choice(conf, common::EnvSnapshot{})->current, "bare");
}

TEST(DefaultProfileSwitch, GeneralSectionAddedWhenMissing) {
  TempDir dir;
  const fs::path conf = dir.path() / "kavro.conf";
  write(conf, "[profile:solo]\napi_root = https://api.example.io/v1/\ntoken = t\n");
  auto choice = load_profile_choice(conf, common::EnvSnapshot{});
  ASSERT_TRUE(choice) << choice.error();
  EXPECT_FALSE(choice->current);
  ASSERT_TRUE(write_default_profile(conf, "solo"));
  // The new section goes to the end, with a blank line before and after it, and the old text stays
  // as it was.
  EXPECT_EQ(read(conf),
            "[profile:solo]\napi_root = https://api.example.io/v1/\ntoken = t\n\n[general]\nprofile = solo\n\n");
}

TEST(DefaultProfileSwitch, Errors) {
  TempDir dir;
  const fs::path missing = dir.path() / "nope" / "kavro.conf";
  EXPECT_EQ(load_profile_choice(missing, common::EnvSnapshot{}).error(),
            "no configuration at " + missing.string() + "; run `kavro --init` to create one");

  const fs::path empty = dir.path() / "empty.conf";
  // [general] names a default, but no profile section exists, so the list is empty and that is an
  // error of its own.
  write(empty, "[general]\nprofile = x\n");
  EXPECT_EQ(load_profile_choice(empty, common::EnvSnapshot{}).error(),
            empty.string() + " defines no profiles; run `kavro --init` to add one");

  const fs::path broken = dir.path() / "broken.conf";
  write(broken, "no section here\n");
  EXPECT_FALSE(load_profile_choice(broken, common::EnvSnapshot{}));

  // Without a path the environment's configuration folder is looked in.
  common::EnvSnapshot env;
  // The snapshot is passed in, so the search follows this folder and adds kavro/kavro.conf to it.
  env.xdg_config_home = dir.path() / "xdg";
  EXPECT_EQ(load_profile_choice(std::nullopt, env).error(),
            "no configuration at " + (dir.path() / "xdg" / "kavro" / "kavro.conf").string() +
                "; run `kavro --init` to create one");
}

}  // namespace
}  // namespace kavro::services::config
