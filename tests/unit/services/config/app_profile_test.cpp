/*
 * Covers how a profile is put together from the parsed configuration, its TLS settings, the
 * profile list and the short host label. The texts are parsed in memory, and the path in
 * LoadedConfig matters here only for error messages. resolve_app_profile works from the file
 * alone, while tls_settings and list_profile_entries also look at environment variables. The
 * fixture therefore fixes those variables before each of its tests, and tests that need other
 * values set them in a scope of their own.
 */
#include "services/config/app_profile.hpp"

#include <gtest/gtest.h>

#include "services/config/defaults.hpp"
#include "support/scoped_env.hpp"

namespace kavro::services::config {
namespace {

namespace fs = std::filesystem;
using kavro::testing::ScopedEnv;

// On a parse failure the expectation is recorded and an empty ConfigFile is used, so the test goes
// on without reading a missing value. Passing nullopt as path gives a configuration with no file
// behind it.
LoadedConfig loaded(std::string_view text, std::optional<fs::path> path = fs::path("/cfg/kavro.conf")) {
  auto file = parse_ini_text(text, "kavro.conf");
  EXPECT_TRUE(file) << (file ? "" : file.error());
  LoadedConfig config;
  config.file = file ? *file : ConfigFile{};
  config.path = std::move(path);
  return config;
}

class AppProfiles : public ::testing::Test {
 protected:
  // Kept as a member so that the settings last for the whole test body, not just for the lambda.
  ScopedEnv env_ = [] {
    ScopedEnv env;
    env.set("KAVRO_CA_BUNDLE", std::nullopt).set("KAVRO_API_ROOT", std::nullopt);
    return env;
  }();
};

TEST_F(AppProfiles, ResolvesFromTheFileAlone) {
  ScopedEnv env;
  env.set("KAVRO_TOKEN", "ignored").set("KAVRO_API_ROOT", "https://ignored/v1/");
  LoadedConfig config = loaded(
      "[general]\nprofile = work\napi_root = https://g/v1/\n"
      "[profile:work]\ntoken = t\nusername = ann\n"
      "[profile:bare]\n");
  // Without a name, the profile key of [general] decides, here work. Its api_root is missing from
  // the section and so comes from [general], not from the environment value set above.
  auto work = resolve_app_profile(config, std::nullopt);
  ASSERT_TRUE(work) << to_string(work.error());
  EXPECT_EQ(*work, (AppProfile{"work", "ann", "https://g/v1/", "t", CaBundleSetting{}}));

  auto bare = resolve_app_profile(config, "bare");
  ASSERT_TRUE(bare);
  // A missing username becomes an empty string, but a missing token stays nullopt.
  EXPECT_EQ(*bare, (AppProfile{"bare", "", "https://g/v1/", std::nullopt, CaBundleSetting{}}));
}

TEST_F(AppProfiles, Errors) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> name;
    std::string display;
  };
  // Names are case-sensitive: [profile:A] does not answer to a. That row also has no [general],
  // which is an error only when the default name has to be looked up there. The general api_root
  // is expanded even if the profile has its own, so a bad one fails both.
  const std::vector<Case> cases = {
      {"no general", "[profile:a]\napi_root = r\n", std::nullopt, "No general section"},
      {"no default profile", "[general]\napi_root = r\n", std::nullopt, "No default profile"},
      {"no section", "[general]\nprofile = a\n", std::nullopt, "No profile a"},
      {"named, no section", "[profile:A]\n", "a", "No profile a"},
      {"no api root anywhere", "[general]\nprofile = a\n[profile:a]\ntoken = t\n", std::nullopt, "No api_root"},
      {"bad general api_root also fails profiles with their own",
       "[general]\napi_root = %(x)s\n[profile:a]\napi_root = r\n", "a",
       "Syntax error (in /cfg/kavro.conf): InterpolationMissingOptionError: Bad value substitution: option "
       "'api_root' in section 'general' contains an interpolation key 'x' which is not a valid option name. Raw "
       "value: '%(x)s'"},
      {"bad default profile name", "[general]\nprofile = 50%\n", std::nullopt,
       "Syntax error (in /cfg/kavro.conf): InterpolationSyntaxError: '%' must be followed by '%' or '(', found: '%'"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_app_profile(loaded(c.text), c.name);
    ASSERT_FALSE(resolved) << c.what;
    EXPECT_EQ(to_string(resolved.error()), c.display) << c.what;
  }
  auto no_path = resolve_app_profile(loaded("[profile:a]\ntoken = %\n", std::nullopt), "a");
  ASSERT_FALSE(no_path);
  // The offending text is a lone %, but it belongs to a token and is shown as ***. The bad profile
  // name above is printed as it stands. With no path the "(in ...)" part is left out.
  EXPECT_EQ(to_string(no_path.error()),
            "Syntax error: InterpolationSyntaxError: '%' must be followed by '%' or '(', found: '***'");
  EXPECT_EQ(std::get<ConfigError::NoProfile>(resolve_app_profile(loaded(""), "x").error().value).name, "x");
}

TEST_F(AppProfiles, TlsSettingsProfileOverridesGeneral) {
  LoadedConfig config = loaded(
      "[general]\nca_bundle = /g.pem\nignore_ssl_warn = true\n"
      "[profile:a]\nignore_ssl_warn = false\n"
      "[profile:b]\nca_bundle = /b.pem\nignore_ssl_warn = %(x)s\n"
      "[profile:c]\nca_bundle = %(x)s\nignore_ssl_warn = maybe\n");
  // Each setting is looked up separately: the bundle comes from [general] while the flag comes
  // from the profile.
  EXPECT_EQ(tls_settings(config, "profile:a"), (CaBundleSetting{fs::path("/g.pem"), false, CaBundleSource::ConfigKey}));
  // An unreadable flag falls back to the general one; an unreadable bundle too.
  EXPECT_EQ(tls_settings(config, "profile:b"), (CaBundleSetting{fs::path("/b.pem"), true, CaBundleSource::ConfigKey}));
  // The text maybe can be read but does not mean true, so the flag is false. It does not fall back
  // to the general true, as the failed expansion in profile b does.
  EXPECT_EQ(tls_settings(config, "profile:c"), (CaBundleSetting{fs::path("/g.pem"), false, CaBundleSource::ConfigKey}));
  EXPECT_EQ(tls_settings(config, std::nullopt), (CaBundleSetting{fs::path("/g.pem"), true, CaBundleSource::ConfigKey}));

  LoadedConfig plain = loaded("[profile:a]\n");
  {
    ScopedEnv env;
    env.set("KAVRO_CA_BUNDLE", " /env.pem ");
    // The spaces around the variable's value are trimmed.
    EXPECT_EQ(tls_settings(plain, "profile:a"),
              (CaBundleSetting{fs::path("/env.pem"), false, CaBundleSource::Environment}));
    // The variable is still set here, so this shows that the command-line path wins over it.
    plain.ca_bundle = fs::path("/cli.pem");
    EXPECT_EQ(tls_settings(plain, "profile:a"),
              (CaBundleSetting{fs::path("/cli.pem"), false, CaBundleSource::CommandLine}));
  }
}

TEST_F(AppProfiles, ProfileList) {
  LoadedConfig config = loaded(
      "[general]\nprofile = ann\n"
      "[profile:ann]\nusername = ann\napi_root = https://api.kavro.io/v1/\n"
      "[profile:work]\nusername = bob\napi_root = http://localhost:8080/v1\n"
      "[profile:noroot]\nusername = carl\n"
      "[profile:badtoken]\ntoken = %(nope)s\napi_root = r\n"
      "[profile:blank]\napi_root =   \n"
      "[profile:]\napi_root = https://x.org/api/v1/\n");
  std::vector<ProfileEntry> entries = list_profile_entries(config);
  // Read before KAVRO_API_ROOT is set below, so this is the built-in root used for profiles with a
  // missing or blank api_root.
  const std::string fallback = default_api_root();
  // Entries keep file order. badtoken is left out because its token cannot be expanded, yet the
  // profile with an empty name stays. The (@user) suffix appears only for a username that is
  // neither empty nor equal to the profile name.
  EXPECT_EQ(entries, (std::vector<ProfileEntry>{
                         {"ann", "ann", "https://api.kavro.io/v1/", "kavro.io: ann"},
                         {"work", "bob", "http://localhost:8080/v1", "http://localhost:8080: work (@bob)"},
                         {"noroot", "carl", fallback, "kavro.io: noroot (@carl)"},
                         {"blank", "", fallback, "kavro.io: blank"},
                         {"", "", "https://x.org/api/v1/", "x.org/api: "},
                     }));

  ScopedEnv env;
  env.set("KAVRO_API_ROOT", "https://api.env.dev/v1/");
  EXPECT_EQ(list_profile_entries(loaded("[profile:x]\n"))[0].api_root, "https://api.env.dev/v1/");
  // Entries come from [profile:...] sections; a default name without such a section adds none.
  EXPECT_TRUE(list_profile_entries(loaded("[general]\nprofile = x\n")).empty());
}

TEST(WebBaseUrl, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.kavro.io/v1/", "kavro.io"},
      {"https://api.api.kavro.io/v1", "api.kavro.io"},
      {"https://api.https://api.x.io/v1/", "x.io"},
      {"https://https://x.io", "x.io"},
      {"https://kavro.io/v1//", "kavro.io"},
      {"https://h.io/v1/v1/", "h.io"},
      {"http://localhost:8080/v1/", "http://localhost:8080"},
      {"https://h.io/api/v2/", "h.io/api/v2"},
      {"https://", ""},
      {"", ""},
  };
  for (const auto& [root, label] : cases) EXPECT_EQ(web_base_url(root), label) << root;
}

}  // namespace
}  // namespace kavro::services::config
