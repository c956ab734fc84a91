/*
 * Covers saving a signed-in profile, from editing the config in memory to the file on disk. The
 * in-memory tests compare rendered text, so the order of keys and sections counts as much as the
 * values. The fixture-based tests write real files in a fresh home, where permissions, the printed
 * confirmation and untouched content matter. The closing tests cover the API root chosen before
 * sign-in and the strict reading of the token record.
 */
#include "cli/auth/profile_writer.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli/auth/console_harness.hpp"
#include "services/config/defaults.hpp"
#include "services/config/writer.hpp"
#include "support/live_services.hpp"

namespace kavro::cli::auth {
namespace {

namespace fs = std::filesystem;
using test::config_in;
using test::env_in;
using test::read_file;
using test::StdoutCapture;
using test::write_file;

// ASSERT macros can't be used in a function that returns a value. Bad text is therefore recorded
// as a failure and an empty config returned, so the error result is never dereferenced.
services::config::ConfigFile parse(const std::string& text) {
  auto file = services::config::parse_ini_text(text, "test");
  EXPECT_TRUE(file) << file.error();
  return file ? *file : services::config::ConfigFile{};
}

// The token name laptop and the token tok-1 are fixed here, and the expected texts below repeat
// them. Tests vary the profile, the user and the root.
SignedInProfile signed_in(std::string profile, std::string user, std::string root = "https://api.example.io/v1/") {
  return SignedInProfile{std::move(profile), std::move(user), std::move(root), "laptop", "tok-1"};
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits, so the result compares directly with values such as 0600.
  return st.st_mode & 0777;
}

TEST(NormalizeApiRoot, EndsInV1Slash) {
  // The root must end in v1 as a whole path segment: /apiv1 does not count and becomes /apiv1/v1/.
  // Extra trailing slashes collapse into one, and an empty root gives the default.
  const std::pair<std::string, std::string> cases[] = {
      {"https://o.io/v1", "https://o.io/v1/"},       {"https://o.io/v1/", "https://o.io/v1/"},
      {"https://o.io/v1//", "https://o.io/v1/"},     {"https://o.io/api", "https://o.io/api/v1/"},
      {"https://o.io", "https://o.io/v1/"},          {"https://o.io/apiv1", "https://o.io/apiv1/v1/"},
      {"", services::config::default_api_root()},
  };
  for (const auto& [root, normal] : cases) EXPECT_EQ(normalize_api_root(root), normal) << root;
}

TEST(SetConfigValue, AddsSectionsAndMovesKeysToTheEnd) {
  services::config::ConfigFile file = parse("[a]\nx = 1\ny = 2\nz = 3\n");
  // Setting an existing key removes it and appends it again, so x leaves the top and lands behind
  // z. The new key w then follows it, and the unknown section b is created at the end.
  set_config_value(file, "a", "x", "new");
  set_config_value(file, "a", "w", "4");
  set_config_value(file, "b", "k", "v");
  EXPECT_EQ(services::config::render_config_text(file), "[a]\ny = 2\nz = 3\nx = new\nw = 4\n\n[b]\nk = v\n\n");
}

TEST(ApplySignedInProfile, FirstSignIn) {
  services::config::ConfigFile file;
  ASSERT_TRUE(apply_signed_in_profile(file, signed_in("ann", "ann"), std::nullopt, {}));
  // An empty config gets [general] filled from this sign-in, plus the app sections even where they
  // have no keys. The profile section has no api_root because its root equals the one in
  // [general].
  EXPECT_EQ(services::config::render_config_text(file),
            "[general]\nprofile = ann\napi_root = https://api.example.io/v1/\n\n[app:cli]\nversion = 1.0.1\n\n"
            "[app:pylib]\n\n[app:fuse]\n\n[profile:ann]\nusername = ann\ntoken_name = laptop\ntoken = tok-1\n\n");
}

TEST(ApplySignedInProfile, LaterSignIns) {
  // The old version, the extra striped key and the profile's own root and bundle are there to show
  // what is replaced, moved or kept. Each block below parses its own copy, so the blocks don't
  // affect each other.
  const std::string existing =
      "[general]\nprofile = ann\napi_root = https://api.example.io/v1/\n\n[app:cli]\nversion = 0.9\nstriped = true\n\n"
      "[profile:ann]\ntoken = old\napi_root = https://old.io/v1/\nusername = ann\nca_bundle = /x.pem\n\n";
  {
    // Another profile on another service: [general] stays, the section gets its root.
    services::config::ConfigFile file = parse(existing);
    // The root differs from the one in [general], so it has to be stored in the profile's section;
    // otherwise the profile would resolve to the wrong service.
    ASSERT_TRUE(apply_signed_in_profile(file, signed_in("work", "bob", "https://other.io/v1/"), std::nullopt, {}));
    const std::string text = services::config::render_config_text(file);
    EXPECT_NE(text.find("[general]\nprofile = ann\napi_root = https://api.example.io/v1/\n\n"), std::string::npos);
    // Updating the version moves it behind striped, as set_config_value does with an existing key.
    EXPECT_NE(text.find("[app:cli]\nstriped = true\nversion = 1.0.1\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("[profile:work]\nusername = bob\napi_root = https://other.io/v1/\ntoken_name = laptop\n"
                               "token = tok-1\n\n"))
        << text;
  }
  {
    // The same profile again: its keys move behind the others; old root and bundle stay.
    services::config::ConfigFile file = parse(existing);
    ASSERT_TRUE(apply_signed_in_profile(file, signed_in("ann", "ann"), std::nullopt, {}));
    const std::string text = services::config::render_config_text(file);
    // The missing app sections are appended after the profile, which keeps its place because it
    // already existed.
    EXPECT_NE(text.find("[profile:ann]\napi_root = https://old.io/v1/\nca_bundle = /x.pem\nusername = ann\n"
                        "token_name = laptop\ntoken = tok-1\n\n[app:pylib]\n\n[app:fuse]\n\n"),
              std::string::npos)
        << text;
  }
  {
    // [general] without a default profile gets the user name; the section is --profile's.
    services::config::ConfigFile file = parse("[general]\napi_root = https://api.example.io/v1/\n");
    // The third argument is the certificate bundle, stored as given under ca_bundle, with its
    // backslash unchanged.
    ASSERT_TRUE(apply_signed_in_profile(file, signed_in("work", "ann"), std::string("certs\\corp.pem"), {}));
    const std::string text = services::config::render_config_text(file);
    EXPECT_TRUE(text.starts_with("[general]\napi_root = https://api.example.io/v1/\nprofile = ann\n\n")) << text;
    EXPECT_TRUE(text.ends_with("[profile:work]\nusername = ann\ntoken_name = laptop\ntoken = tok-1\n"
                               "ca_bundle = certs\\corp.pem\n\n"))
        << text;
  }
  {
    // A root and a profile held by DEFAULT count.
    services::config::ConfigFile file = parse("[DEFAULT]\napi_root = https://api.example.io/v1/\nprofile = x\n[general]\n");
    ASSERT_TRUE(apply_signed_in_profile(file, signed_in("ann", "ann"), std::nullopt, {}));
    // Inherited values satisfy the check without being copied, so [general] itself must stay
    // empty.
    EXPECT_EQ(services::config::section(file, "general")->options.size(), 0u);
  }
}

TEST(ApplySignedInProfile, RefusalsLeaveTheStoreUnchanged) {
  struct Case {
    std::string text;
    SignedInProfile profile;
    std::string error;
  };
  // A [general] that exists without api_root is refused, unlike an empty config, where the section
  // is created and filled. An api_root whose substitution can't be resolved is refused as well.
  const Case cases[] = {
      {"[general]\nprofile = ann\n", signed_in("ann", "ann"), "KeyError: 'api_root'"},
      {"[general]\napi_root = %(missing)s\n", signed_in("ann", "ann"), "Bad value substitution"},
      // A profile name with a line break would leave a file the reader refuses.
      {"", signed_in("", "ann\n"), "Could not save the profile: the profile name 'ann\\n' cannot be stored"},
  };
  for (const auto& c : cases) {
    services::config::ConfigFile file = parse(c.text);
    SignedInProfile profile = c.profile;
    // The empty name in the last case is replaced by the user name, line break included, which
    // makes it the profile name that can't be stored.
    if (profile.profile_name.empty()) profile.profile_name = profile.username;
    // Comparing the whole config with this copy shows that a refusal leaves no partial edit,
    // whichever step failed.
    const services::config::ConfigFile before = file;
    auto applied = apply_signed_in_profile(file, profile, std::nullopt, {});
    ASSERT_FALSE(applied) << c.text;
    EXPECT_NE(applied.error().find(c.error), std::string::npos) << applied.error();
    EXPECT_EQ(file, before);
  }
}

TEST(ApplySignedInProfile, RootFallsBackToTheEnvironmentThenTheDefault) {
  common::EnvSnapshot env;
  // The environment's root is used here because the profile's own is empty. With neither set, the
  // second half expects the built-in default.
  env.kavro_api_root = "http://env.io/v1/";
  services::config::ConfigFile file;
  ASSERT_TRUE(apply_signed_in_profile(file, signed_in("a", "a", ""), std::nullopt, env));
  EXPECT_EQ(*services::config::raw_option(*services::config::section(file, "general"), "api_root"), "http://env.io/v1/");
  services::config::ConfigFile plain;
  ASSERT_TRUE(apply_signed_in_profile(plain, signed_in("a", "a", ""), std::nullopt, {}));
  EXPECT_EQ(*services::config::raw_option(*services::config::section(plain, "general"), "api_root"), services::config::default_api_root());
}

class WriteProfileConfig : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so home has to stand before env, which
  // is built from it.
  fs::path home = kavro::testing::make_temp_dir("auth-writer");
  common::EnvSnapshot env = env_in(home);
  argv::RawCliArgs args;
  void TearDown() override { fs::remove_all(home); }
};

TEST_F(WriteProfileConfig, ComputedPathIsMadePrivate) {
  StdoutCapture output;
  // Passing no path makes the writer compute one from the home in env, and then it also creates
  // and secures the folder.
  auto written = write_profile_config(args, env, std::nullopt, signed_in("ann", "ann"));
  const std::string printed = output.finish();
  ASSERT_TRUE(written) << written.error();
  const fs::path file = config_in(home);
  EXPECT_EQ(printed, fmt::format(" ✓ new token \"laptop\" created and saved to {}\n", file.string()));
  // The file holds the token in plain text, so the file and its folder must be open to their owner
  // alone.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_NE(read_file(file).find("[profile:ann]\nusername = ann\n"), std::string::npos);
}

TEST_F(WriteProfileConfig, ExistingFileKeepsItsOtherSections) {
  const fs::path file = config_in(home);
  // The comment, the unrelated app section and the other profile are content that saving must
  // carry over unchanged.
  write_file(file, "# mine\n[general]\nprofile = old\napi_root = https://api.example.io/v1/\n\n[app:tui.general]\n"
                   "timestamps = relative\n\n[profile:old]\nusername = old\ntoken = t0\n");
  StdoutCapture output;
  args.color = true;
  ASSERT_TRUE(write_profile_config(args, env, std::nullopt, signed_in("ann", "ann")));
  // With colour on, the tick is bright green and the token name bright cyan. Code 39 restores the
  // default text colour after each, so the rest of the line stays plain.
  EXPECT_EQ(output.finish(), fmt::format("\x1b[92m ✓ \x1b[39mnew token \"\x1b[96mlaptop\x1b[39m\" created and saved to {}\n",
                                         file.string()));
  const std::string text = read_file(file);
  // The default profile stays old: signing in as ann adds a section but doesn't switch the
  // default.
  EXPECT_TRUE(text.starts_with("# mine\n[general]\nprofile = old\n")) << text;  // the user's comment kept
  EXPECT_NE(text.find("[app:tui.general]\ntimestamps = relative\n"), std::string::npos);
  EXPECT_NE(text.find("[profile:old]\nusername = old\ntoken = t0\n"), std::string::npos);
  EXPECT_NE(text.find("[profile:ann]\nusername = ann\ntoken_name = laptop\ntoken = tok-1\n"), std::string::npos);
}

TEST_F(WriteProfileConfig, FailuresWriteNothing) {
  const fs::path file = config_in(home);
  // The header lacks its closing bracket, so the file can't be parsed. It must stay byte for byte
  // as it was, because overwriting it would lose the user's settings.
  write_file(file, "[general\nbroken\n");
  StdoutCapture output;
  auto broken = write_profile_config(args, env, std::nullopt, signed_in("ann", "ann"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(read_file(file), "[general\nbroken\n");

  // A given path gets no folder work: its folder must exist.
  auto missing = write_profile_config(args, env, home / "no" / "such" / "kavro.conf", signed_in("ann", "ann"));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(fs::exists(home / "no"));
  // Neither failure may print the confirmation that a token was saved.
  EXPECT_EQ(output.finish(), "");
  // Any other name in the folder would be a leftover from the failed writes, such as a temporary
  // file.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "kavro.conf") << "left behind: " << entry.path();
  }
}

TEST_F(WriteProfileConfig, ConfigDirectoryOfAnotherShapeIsReported) {
  // A regular file takes the place of the config folder, so the folder can't be created or
  // secured. The error has to name that path so the user can find it.
  write_file(home / ".config" / "kavro", "a file where the folder should be");
  StdoutCapture output;
  auto written = write_profile_config(args, env, std::nullopt, signed_in("ann", "ann"));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("could not secure " + (home / ".config" / "kavro").string() + ": "))
      << written.error();
}

TEST(InitApiRoot, ResolvesWithoutTokenAndNormalises) {
  const fs::path home = kavro::testing::make_temp_dir("auth-init-root");
  // The root in the file lacks the version segment, so the result shows that it was both read and
  // normalised, ending in /api/v1/.
  write_file(config_in(home), "[general]\nprofile = ann\napi_root = https://file.io/api\n\n[profile:ann]\n"
                              "username = ann\ntoken = t\n");
  argv::RawCliArgs args;
  args.token = argv::OptionalValue::bare();  // never read here
  auto profile = init_api_root(args, env_in(home));
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->api_root, "https://file.io/api/v1/");
  // A root given on the command line wins over the one in the file and is normalised in the same
  // way.
  args.api_url = "http://127.0.0.1:9/v1";
  profile = init_api_root(args, env_in(home));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->api_root, "http://127.0.0.1:9/v1/");

  const fs::path empty_home = kavro::testing::make_temp_dir("auth-init-root");
  argv::RawCliArgs plain;
  // An empty option counts as not given, so the root from the environment is used; this home has
  // no config file to supply one.
  plain.api_url = "";
  profile = init_api_root(plain, env_in(empty_home, "http://env.io"));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->api_root, "http://env.io/v1/");
  // No source supplies a token here, and resolving must still succeed, since this step comes
  // before signing in.
  EXPECT_FALSE(profile->token);
  fs::remove_all(home);
  fs::remove_all(empty_home);
}

TEST(TokenRecord, ReadsBothMembersStrictly) {
  namespace json = platform::json;
  auto read = [](std::string_view text) {
    return json::read_text(text, [](const json::Value& v) { return json::read<Token>(v); });
  };
  // An unknown member such as x is ignored, while a missing or repeated one is an error that names
  // the field. A JSON array is refused, even though it could list the values in order.
  EXPECT_EQ(read(R"({"token":"t","token_name":"n","x":1})"), (Token{"t", "n"}));
  EXPECT_EQ(read(R"({"token":"t"})").error().message, "missing field `token_name`");
  EXPECT_EQ(read(R"({"token":"t","token":"u","token_name":"n"})").error().message, "duplicate field `token`");
  EXPECT_EQ(read(R"([1])").error().message, "invalid type: sequence, expected struct Token");
}

}  // namespace
}  // namespace kavro::cli::auth
