/*
 * Checks what EnvSnapshot::capture takes from the process environment. Each test first puts the
 * variables into a known state through ScopedEnv, then captures once per state and compares the
 * fields. Paths and texts follow different rules for empty values and for bytes that are not
 * UTF-8, and two of the tests set these side by side.
 */
#include "common/env_snapshot.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace kavro::common {
namespace {

using kavro::testing::ScopedEnv;

// A variable that capture starts to read belongs in this list too; otherwise the value on the
// developer's machine leaks into the tests that expect it to be absent.
const char* const kAll[] = {"HOME", "XDG_CONFIG_HOME", "LOCALAPPDATA", "APPDATA",
                            "KAVRO_TOKEN", "KAVRO_API_ROOT", "KAVRO_CA_BUNDLE"};

ScopedEnv clear_all() {
  ScopedEnv env;
  for (const char* name : kAll) env.set(name, std::nullopt);
  return env;
}

TEST(EnvSnapshot, CapturesEveryVariable) {
  ScopedEnv env;
  env.set("HOME", "/home/ann")
      .set("XDG_CONFIG_HOME", "cfg")
      .set("LOCALAPPDATA", "/l")
      .set("APPDATA", "/a")
      .set("KAVRO_TOKEN", "tok")
      .set("KAVRO_API_ROOT", "https://h/v1/")
      .set("KAVRO_CA_BUNDLE", " /ca.pem ");
  EnvSnapshot snap = EnvSnapshot::capture();
  EXPECT_EQ(snap.home, std::filesystem::path("/home/ann"));
  EXPECT_EQ(snap.xdg_config_home, std::filesystem::path("cfg"));
  EXPECT_EQ(snap.local_app_data, std::filesystem::path("/l"));
  EXPECT_EQ(snap.app_data, std::filesystem::path("/a"));
  EXPECT_EQ(snap.kavro_token, "tok");
  EXPECT_EQ(snap.kavro_api_root, "https://h/v1/");
  EXPECT_EQ(snap.kavro_ca_bundle, " /ca.pem ");  // kept as given
  EXPECT_FALSE(snap.windows);
}

// An empty path counts as not set, while an empty token stays a present, empty string, so callers
// can tell it from no token.
TEST(EnvSnapshot, EmptyPathsAreAbsentEmptyTextsArePresent) {
  ScopedEnv env = clear_all();
  env.set("XDG_CONFIG_HOME", "").set("LOCALAPPDATA", "").set("APPDATA", "").set("KAVRO_TOKEN", "");
  EnvSnapshot snap = EnvSnapshot::capture();
  EXPECT_FALSE(snap.xdg_config_home);
  EXPECT_FALSE(snap.local_app_data);
  EXPECT_FALSE(snap.app_data);
  EXPECT_EQ(snap.kavro_token, std::optional<std::string>(""));
  EXPECT_FALSE(snap.kavro_api_root);
  EXPECT_FALSE(snap.kavro_ca_bundle);
}

TEST(EnvSnapshot, HomeFallsBackToTheAccountDirectory) {
  // Empty and unset HOME must both lead to the account directory.
  for (std::optional<std::string> home : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv env = clear_all();
    env.set("HOME", home);
    EXPECT_EQ(EnvSnapshot::capture().home, account_home_dir()) << (home ? "empty HOME" : "unset HOME");
  }
}

TEST(EnvSnapshot, TextsThatAreNotUtf8AreAbsentPathsAreKept) {
  ScopedEnv env = clear_all();
  // The byte ff never occurs in UTF-8, and c3 is a lead byte with nothing after it. Both texts are
  // dropped, but a path may hold any bytes and is kept.
  env.set("KAVRO_API_ROOT", "https://h\xff/v1").set("KAVRO_TOKEN", "\xc3").set("XDG_CONFIG_HOME", "/cfg\xff");
  EnvSnapshot snap = EnvSnapshot::capture();
  EXPECT_FALSE(snap.kavro_api_root);
  EXPECT_FALSE(snap.kavro_token);
  EXPECT_EQ(snap.xdg_config_home, std::filesystem::path("/cfg\xff"));
}

}  // namespace
}  // namespace kavro::common
