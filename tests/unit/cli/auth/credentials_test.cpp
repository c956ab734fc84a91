/*
 * Checks how command-line words, a config file and KAVRO_TOKEN combine into the profile a command
 * runs with, and which commands need credentials of their own. Words go through parse, then to
 * load_profile or one of the checks around it. The checks that return an optional text give
 * nullopt when all is well and the message otherwise. Tests that touch files or the environment
 * use the Credentials fixture, since environment variables are shared by the whole process.
 */
#include "cli/auth/credentials.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace kavro::cli;
namespace fs = std::filesystem;

namespace {

// Returns empty arguments after a failed parse, so the test is marked as failed but goes on; a
// fatal assertion cannot be used in a function that returns a value.
argv::RawCliArgs parse(std::vector<std::string> words) {
  auto args = argv::parse(words);
  EXPECT_TRUE(args.has_value());
  return args ? *args : argv::RawCliArgs{};
}

// The order of the fields matters: dir_ is initialised from temp_, so temp_ has to be declared
// first.
class Credentials : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both home variables point into the temporary directory, which keeps the developer's own
    // configuration out of the tests.
    env_.set("XDG_CONFIG_HOME", (dir_ / "xdg").string()).set("HOME", dir_.string());
    env_.set("KAVRO_TOKEN", std::nullopt).set("KAVRO_API_ROOT", std::nullopt).set("KAVRO_CA_BUNDLE", std::nullopt);
  }
  void TearDown() override {
    // The tests set KAVRO_TOKEN with plain setenv, going round env_, so it is removed here by
    // hand.
    unsetenv("KAVRO_TOKEN");
  }
  // Each call overwrites the same file. It lies outside the "xdg" directory, and the tests name it
  // with --config.
  fs::path write_config(const std::string& text) {
    auto path = dir_ / "kavro.conf";
    std::ofstream(path) << text;
    return path;
  }
  kavro::testing::TempDir temp_{"cred"};
  const fs::path dir_ = temp_.path();
  kavro::testing::ScopedEnv env_;
};

}  // namespace

TEST(NeedsCredentials, OwnCommandsAndResourceCommands) {
  struct Case {
    std::vector<std::string> words;
    bool own;
  };
  // An option with an empty value counts as not given, so "--init=" is false. "--gql" is true
  // alone or with a query, but false with just "-p" beside it, whereas "--get whoami" stays true
  // with or without "-p".
  const Case cases[] = {
      {{"--init"}, true},
      {{"--init="}, false},
      {{"--refresh"}, true},
      {{"--info"}, true},
      {{"--events", "u/x/**"}, true},
      {{"--add-ssh-key"}, true},
      {{"--get", "whoami"}, true},
      {{"--get", "whoami", "-p", "sales"}, true},
      {{"--gql"}, true},
      {{"--gql", "-p", "sales"}, false},
      {{"--gql", "{ me { username } }"}, true},
      {{"-p", "sales"}, false},
      {{"-p"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::needs_credentials(parse(c.words)), c.own) << fmt::format("{}", fmt::join(c.words, " "));
}

TEST(NeedsCredentials, ProfileRequestFromOptions) {
  auto request = auth::profile_request_from_options(
      parse({"--api-url", "http://h/v1/", "--ca-bundle", "b.pem", "--config", "c.conf", "--profile", "work", "--token", ""}));
  EXPECT_EQ(request.api_url, "http://h/v1/");
  EXPECT_EQ(request.ca_bundle, fs::path("b.pem"));
  EXPECT_EQ(request.config_path, fs::path("c.conf"));
  EXPECT_EQ(request.profile, "work");
  EXPECT_EQ(std::get<std::string>(request.token), "");
  // Empty values for the URL and the profile become unset, unlike the empty --token above, which
  // is kept as an empty string. The monostate stands for no --token at all.
  auto empty = auth::profile_request_from_options(parse({"--api-url=", "--profile="}));
  EXPECT_FALSE(empty.api_url);
  EXPECT_FALSE(empty.profile);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(empty.token));
}

TEST_F(Credentials, HeldProfileIsUsedOnce) {
  setenv("KAVRO_TOKEN", "env-token", 1);
  // load_profile takes the held profile by reference and empties it. The first call therefore
  // returns "held" despite the environment, and the second resolves afresh and finds "env-token".
  auth::HeldProfile held = kavro::services::config::Profile{};
  held->token = "held";
  auto args = parse({"-p", "x"});
  EXPECT_EQ(auth::load_profile(args, held)->token, "held");
  EXPECT_FALSE(held.has_value());
  EXPECT_EQ(auth::load_profile(args, held)->token, "env-token");
  EXPECT_EQ(auth::load_profile(parse({"--token"}), held).error(),
            "--token requires a value (use `--init token --token` to prompt securely)");
}

TEST_F(Credentials, NamedProfileMustExist) {
  EXPECT_EQ(auth::require_named_profile(parse({"-p", "x"})), std::nullopt);
  EXPECT_EQ(auth::require_named_profile(parse({"--profile=", "-p", "x"})), std::nullopt);
  // The same text is expected whether there is no config file yet or there is one without that
  // profile.
  const std::string missing =
      "Profile \"work\" doesn't exist in your config. Please add it using:\nkavro --init --profile work";
  EXPECT_EQ(auth::require_named_profile(parse({"--profile", "work"})), missing);
  auto path = write_config("[general]\nprofile = home\n\n[profile:home]\ntoken = t\n");
  EXPECT_EQ(auth::require_named_profile(parse({"--profile", "work", "--config", path.string()})), missing);
  EXPECT_EQ(auth::require_named_profile(parse({"--profile", "home", "--config", path.string()})), std::nullopt);
  // This replaces the good file with one that does not parse. The message must differ from the
  // missing-profile one, which would wrongly advise adding a profile.
  auto broken = write_config("[general\n");
  auto text = auth::require_named_profile(parse({"--profile", "home", "--config", broken.string()}));
  ASSERT_TRUE(text);
  EXPECT_NE(*text, missing);
}

TEST_F(Credentials, TokenRequirement) {
  // Starts from an empty held profile each time, so every call resolves from the options, the file
  // and the environment as they are at that moment.
  auto resolve = [&](std::vector<std::string> words) {
    auth::HeldProfile none;
    auto profile = auth::load_profile(parse(words), none);
    EXPECT_TRUE(profile.has_value());
    return *profile;
  };
  EXPECT_EQ(auth::require_token(resolve({"-p", "x"})), std::string(auth::kNoCredentials));
  EXPECT_EQ(auth::kNoCredentials.size(), 168u);
  setenv("KAVRO_TOKEN", "t", 1);
  EXPECT_EQ(auth::require_token(resolve({"-p", "x"})), std::nullopt);
  // A variable set to nothing is treated like one that is not set.
  setenv("KAVRO_TOKEN", "", 1);
  EXPECT_EQ(auth::require_token(resolve({"-p", "x"})), std::string(auth::kNoCredentials));
  unsetenv("KAVRO_TOKEN");
  // A profile found in the config file passes even without a token; only when no profile and no
  // token turn up is the message given.
  auto path = write_config("[general]\nprofile = home\n\n[profile:home]\nusername = ada\n");
  auto tokenless = resolve({"-p", "x", "--config", path.string()});
  EXPECT_FALSE(tokenless.token);
  EXPECT_EQ(auth::require_token(tokenless), std::nullopt);
}

TEST_F(Credentials, EnvTokenWarning) {
  const std::string warning = "WARN: Both KAVRO_TOKEN and config file token are set. Using config file token.\n";
  auto path = write_config("[general]\nprofile = home\n\n[profile:home]\ntoken = file-token\nusername = ada\n");
  setenv("KAVRO_TOKEN", "env-token", 1);
  auth::HeldProfile none;
  auto profile = auth::load_profile(parse({"-p", "x", "--config", path.string()}), none).value();
  EXPECT_EQ(profile.token, "file-token");
  EXPECT_EQ(auth::env_token_conflict(profile, "env-token"), warning);
  // An empty variable still counts as set, and it differs from the file's token, so the warning is
  // due. An equal or absent one gives none.
  EXPECT_EQ(auth::env_token_conflict(profile, ""), warning);
  EXPECT_EQ(auth::env_token_conflict(profile, "file-token"), std::nullopt);
  EXPECT_EQ(auth::env_token_conflict(profile, std::nullopt), std::nullopt);
  // A token from --token silences the warning although "opt" differs from "env-token" as well: the
  // conflict concerns only tokens that came from the file.
  auto overridden = auth::load_profile(parse({"-p", "x", "--config", path.string(), "--token", "opt"}), none).value();
  EXPECT_EQ(auth::env_token_conflict(overridden, "env-token"), std::nullopt);

  testing::internal::CaptureStderr();
  auth::warn_env_token_conflict(profile);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), warning);
  testing::internal::CaptureStderr();
  // The profile is not loaded again, so the silence that follows shows that the variable is read
  // at the time of the call.
  setenv("KAVRO_TOKEN", "file-token", 1);
  auth::warn_env_token_conflict(profile);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
