/*
 * Checks how resolve_profile combines command-line options, the configuration file and the
 * environment into one Profile. Resolution can stop at several points: no file, no [general]
 * profile key, no section for that profile, no token key, or no username. Each stop leaves the
 * later fields at their defaults and the later parts of the file unread, and several tests put
 * broken values there to prove it. The fixture writes a text and resolves it, while the last tests
 * call select_ca_bundle, parse_i64 and list_profiles directly.
 */
#include "services/config/profile.hpp"

#include <gtest/gtest.h>

#include "services/config/defaults.hpp"
#include "support/temp_dir.hpp"

namespace kavro::services::config {
namespace {

namespace fs = std::filesystem;
using common::EnvSnapshot;
using kavro::testing::TempDir;

class ResolveProfile : public ::testing::Test {
 protected:
  // Resolves with the configuration text (or no file at all) and the request.
  std::expected<Profile, std::string> resolve(std::optional<std::string> text, ProfileRequest request = {}) {
    // Without a text, a file written earlier in the same test stays in place. So nullopt means "no
    // file" just until the first write, and CompleteProfile uses this to resolve its file twice.
    if (text) testing::write_file(path_, *text);
    // Replaces any path the caller set, so a test that needs another path has to call
    // resolve_profile itself.
    request.config_path = path_;
    return resolve_profile(request, env_);
  }
  Profile resolve_ok(std::optional<std::string> text, ProfileRequest request = {}) {
    auto profile = resolve(std::move(text), std::move(request));
    EXPECT_TRUE(profile) << (profile ? "" : profile.error());
    return profile ? *profile : Profile{};
  }
  std::string resolve_error(std::optional<std::string> text, ProfileRequest request = {}) {
    auto profile = resolve(std::move(text), std::move(request));
    EXPECT_FALSE(profile);
    return profile ? std::string() : profile.error();
  }

  TempDir dir_;
  // Initialised from dir_, so it must be declared after it.
  fs::path path_ = dir_ / "kavro.conf";
  // Starts empty, and each test gets a new fixture, so variables set by one test do not reach the
  // next.
  EnvSnapshot env_;
};

TEST_F(ResolveProfile, BareTokenFailsAtOnce) {
  ProfileRequest request;
  request.token = BareToken{};
  // The text has a duplicate section, yet the error is about the token: the option is checked
  // before the file is parsed.
  EXPECT_EQ(resolve_error("[a]\n[a]\n", request),
            "--token requires a value (use `--init token --token` to prompt securely)");
}

TEST_F(ResolveProfile, WithoutAFileTheEnvironmentFillsIn) {
  Profile none = resolve_ok(std::nullopt);
  EXPECT_EQ(none.config_path, path_);
  EXPECT_EQ(none.api_root, default_api_root());
  EXPECT_FALSE(none.token);
  EXPECT_FALSE(none.name);
  EXPECT_EQ(none.prompt_lines, 1);
  EXPECT_FALSE(none.from_config || none.striped || none.token_from_config);
  EXPECT_EQ(none.ca_bundle, CaBundleSetting{});

  env_.kavro_token = "env-token";
  env_.kavro_api_root = "https://env/v1/";
  env_.kavro_ca_bundle = " /env.pem ";
  Profile from_env = resolve_ok(std::nullopt);
  EXPECT_EQ(from_env.token, "env-token");
  EXPECT_EQ(from_env.api_root, "https://env/v1/");
  // The blanks around the environment value are trimmed, and the source records where the path
  // came from.
  EXPECT_EQ(from_env.ca_bundle, (CaBundleSetting{fs::path("/env.pem"), false, CaBundleSource::Environment}));

  ProfileRequest request;
  request.api_url = "https://flag/v1/";
  request.token = std::string("flag-token");
  Profile overridden = resolve_ok(std::nullopt, request);
  EXPECT_EQ(overridden.api_root, "https://flag/v1/");
  EXPECT_EQ(overridden.token, "flag-token");

  request.token = std::string();  // an empty --token counts as not given
  EXPECT_EQ(resolve_ok(std::nullopt, request).token, "env-token");

  env_.kavro_token = "";
  // Unlike an empty option, an empty environment token is passed on: the optional holds an empty
  // string and is not unset.
  EXPECT_EQ(resolve_ok(std::nullopt).token, std::optional<std::string>(""));
}

TEST_F(ResolveProfile, ABrokenFileIsAnErrorEvenWithEnvironmentToken) {
  env_.kavro_token = "env-token";
  // A file that exists must parse, even when the environment could supply the token. Just a
  // missing file is passed over.
  EXPECT_EQ(resolve_error("[general]\n[general]\n"),
            "DuplicateSectionError: section 'general' already exists in " + path_.string() + " at line 2");
  fs::create_directory(dir_ / "dir.conf");
  ProfileRequest request;
  request.config_path = dir_ / "dir.conf";
  // Called directly because the fixture's resolve would replace config_path.
  auto directory = resolve_profile(request, env_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Is a directory");
}

TEST_F(ResolveProfile, NoGeneralOrNoDefaultProfileUsesTheEnvironment) {
  env_.kavro_token = "env-token";
  // Without [general] the file contributes nothing, so the token and username under [profile:work]
  // are not used.
  Profile no_general = resolve_ok("[profile:work]\ntoken = file\nusername = ann\n");
  EXPECT_EQ(no_general.token, "env-token");
  EXPECT_FALSE(no_general.from_config);

  // The named profile is not read at all: its bad reference causes no error.
  ProfileRequest request;
  request.profile = "work";
  Profile no_default = resolve_ok("[general]\napi_root = https://g/v1/\n[profile:work]\ntoken = %(nope)s\n", request);
  EXPECT_EQ(no_default.token, "env-token");
  // The missing profile key also discards the api_root beside it, and asking for work by option
  // does not make up for that key.
  EXPECT_EQ(no_default.api_root, default_api_root());
  EXPECT_FALSE(no_default.from_config);
}

TEST_F(ResolveProfile, DefaultProfileWithoutItsSection) {
  env_.kavro_token = "env-token";
  env_.kavro_ca_bundle = "/env.pem";
  // [general] names a profile that has no section. The general values still apply and from_config
  // is true, but the token comes from the environment and name stays unset.
  Profile p = resolve_ok("[general]\nprofile = default\napi_root = https://g/v1/\nca_bundle = /g.pem\n");
  EXPECT_EQ(p.api_root, "https://g/v1/");
  EXPECT_EQ(p.token, "env-token");
  EXPECT_TRUE(p.from_config);
  EXPECT_FALSE(p.token_from_config);
  EXPECT_FALSE(p.name);
  EXPECT_EQ(p.ca_bundle, (CaBundleSetting{fs::path("/g.pem"), false, CaBundleSource::ConfigKey}));

  env_.kavro_api_root = "https://env/v1/";
  Profile empty_root = resolve_ok("[general]\nprofile = default\napi_root =\n");
  // An empty general api_root counts as not set and falls through to the environment.
  EXPECT_EQ(empty_root.api_root, "https://env/v1/");
}

TEST_F(ResolveProfile, CompleteProfile) {
  env_.kavro_token = "env-token";
  Profile p = resolve_ok(
      "[general]\nprofile = work\napi_root = https://g/v1/\n"
      "[profile:work]\ntoken = file-token\nusername = ann\napi_root = https://own/v1/\nca_bundle = /own.pem\n"
      "[app:cli]\nstriped = Yes\nprompt_lines = +3\n");
  EXPECT_EQ(p.config_path, path_);
  EXPECT_EQ(p.name, "work");
  EXPECT_EQ(p.username, "ann");
  EXPECT_EQ(p.token, "file-token");
  EXPECT_TRUE(p.token_from_config);
  EXPECT_EQ(p.api_root, "https://own/v1/");
  EXPECT_EQ(p.ca_bundle, (CaBundleSetting{fs::path("/own.pem"), false, CaBundleSource::ConfigKey}));
  // The number may carry a plus sign.
  EXPECT_EQ(p.prompt_lines, 3);
  EXPECT_TRUE(p.striped);
  EXPECT_TRUE(p.from_config);

  // Options win; an overriding token is not the file's.
  ProfileRequest request;
  request.token = std::string("flag");
  request.api_url = "https://flag/v1/";
  request.profile = "work";
  // Passes no text, so the file written above is read again.
  Profile flagged = resolve_ok(std::nullopt, request);
  EXPECT_EQ(flagged.token, "flag");
  EXPECT_FALSE(flagged.token_from_config);
  EXPECT_EQ(flagged.api_root, "https://flag/v1/");
  EXPECT_EQ(flagged.name, "work");
}

TEST_F(ResolveProfile, ApiRootPrecedence) {
  env_.kavro_api_root = "https://env/v1/";
  // Ends inside [profile:p], so whatever a case appends becomes part of that section.
  const std::string head = "[general]\nprofile = p\napi_root = https://g/v1/\n[profile:p]\ntoken = t\n";
  EXPECT_EQ(resolve_ok(head).api_root, "https://g/v1/");
  // An empty section value hides the general one.
  EXPECT_EQ(resolve_ok(head + "api_root =\n").api_root, "https://env/v1/");
  env_.kavro_api_root.reset();
  EXPECT_EQ(resolve_ok(head + "api_root =\n").api_root, default_api_root());
  EXPECT_EQ(resolve_ok("[general]\nprofile = p\n[profile:p]\ntoken = t\n").api_root, default_api_root());
}

TEST_F(ResolveProfile, TokenFallbacks) {
  env_.kavro_token = "env-token";
  Profile empty = resolve_ok("[general]\nprofile = p\n[profile:p]\ntoken =\nusername = ann\n");
  EXPECT_EQ(empty.token, "env-token");
  EXPECT_FALSE(empty.token_from_config);
  // An empty token key still counts as present, so resolution goes on and fills in the name.
  EXPECT_EQ(empty.name, "p");

  // No token key: returned early, without name.
  Profile absent = resolve_ok("[general]\nprofile = p\n[profile:p]\nusername = ann\n[app:cli]\nstriped = maybe\n");
  EXPECT_EQ(absent.token, "env-token");
  EXPECT_FALSE(absent.name);
  EXPECT_FALSE(absent.username);

  env_.kavro_token.reset();
  Profile empty_no_env = resolve_ok("[general]\nprofile = p\n[profile:p]\ntoken =\nusername = ann\n");
  // Without an environment value the token is unset, and the empty string from the file is not
  // passed on.
  EXPECT_FALSE(empty_no_env.token);
}

TEST_F(ResolveProfile, WithoutUsernameAppCliIsNotRead) {
  // The token is kept, but the missing username ends the resolution before [app:cli], so neither
  // bad value there is noticed.
  Profile p = resolve_ok("[general]\nprofile = p\n[profile:p]\ntoken = t\n[app:cli]\nstriped = maybe\nprompt_lines = x\n");
  EXPECT_EQ(p.token, "t");
  EXPECT_TRUE(p.token_from_config);
  EXPECT_FALSE(p.name);
  EXPECT_FALSE(p.username);
  EXPECT_FALSE(p.striped);
  EXPECT_EQ(p.prompt_lines, 1);
}

TEST_F(ResolveProfile, AppCliSettingsOnTheCompleteRoad) {
  // Ends inside [app:cli], after a profile with both token and username, the combination needed
  // for these settings to be read.
  const std::string head = "[general]\nprofile = p\n[profile:p]\ntoken = t\nusername = ann\n[app:cli]\n";
  EXPECT_EQ(resolve_error(head + "striped = maybe\n"), "Not a boolean: maybe");
  struct Case {
    std::string value;
    std::string reason;
  };
  // The two long numbers lie one step outside the signed 64-bit range, -9223372036854775808 to
  // 9223372036854775807. Too large and too small have different reasons, and the message repeats
  // the value as written.
  for (const Case& c : {Case{"1 2", "invalid digit found in string"}, Case{"x", "invalid digit found in string"},
                        Case{"-", "invalid digit found in string"},
                        Case{"9223372036854775808", "number too large to fit in target type"},
                        Case{"-9223372036854775809", "number too small to fit in target type"}}) {
    EXPECT_EQ(resolve_error(head + "prompt_lines = " + c.value + "\n"),
              "invalid app:cli prompt_lines `" + c.value + "`: " + c.reason);
  }
  EXPECT_EQ(resolve_error(head + "prompt_lines =\n"),
            "invalid app:cli prompt_lines ``: cannot parse integer from empty string");
  // The lowest value itself is accepted, so the range check is exact at the lower end.
  EXPECT_EQ(resolve_ok(head + "prompt_lines = -9223372036854775808\n").prompt_lines, INT64_MIN);
}

TEST_F(ResolveProfile, IgnoreSslWarnIsCombinedWithOr) {
  const std::string tail = "[profile:p]\ntoken = t\n";
  // The profile's false does not undo the general true: either one being true is enough.
  EXPECT_TRUE(resolve_ok("[general]\nprofile = p\nignore_ssl_warn = true\n" + tail + "ignore_ssl_warn = false\n")
                  .ca_bundle.ignore_ssl_warn);
  EXPECT_TRUE(resolve_ok("[general]\nprofile = p\n" + tail + "ignore_ssl_warn = on\n").ca_bundle.ignore_ssl_warn);
  // A value that is no boolean, or whose reference fails, counts as false here and does not end
  // the resolution. This is more lenient than striped or api_root, where the same mistakes are
  // errors.
  EXPECT_FALSE(resolve_ok("[general]\nprofile = p\nignore_ssl_warn = sure\n" + tail).ca_bundle.ignore_ssl_warn);
  EXPECT_FALSE(resolve_ok("[general]\nprofile = p\nignore_ssl_warn = %(x)s\n" + tail).ca_bundle.ignore_ssl_warn);
}

TEST_F(ResolveProfile, CertificateBundleChoice) {
  env_.kavro_ca_bundle = "/env.pem";
  const std::string general = "[general]\nprofile = p\nca_bundle = /g.pem\n";
  // The profile's own bundle comes first, then the general one, then the environment.
  EXPECT_EQ(resolve_ok(general + "[profile:p]\ntoken = t\nca_bundle = /own.pem\n").ca_bundle.path, fs::path("/own.pem"));
  EXPECT_EQ(resolve_ok(general + "[profile:p]\ntoken = t\n").ca_bundle.path, fs::path("/g.pem"));
  EXPECT_EQ(resolve_ok("[general]\nprofile = p\n[profile:p]\ntoken = t\n").ca_bundle,
            (CaBundleSetting{fs::path("/env.pem"), false, CaBundleSource::Environment}));

  // A blank --ca-bundle is not used, and because it was given no file value is read.
  ProfileRequest blank;
  blank.ca_bundle = fs::path("   ");
  EXPECT_EQ(resolve_ok(general + "[profile:p]\ntoken = t\nca_bundle = /own.pem\n", blank).ca_bundle,
            (CaBundleSetting{fs::path("/env.pem"), false, CaBundleSource::Environment}));
  ProfileRequest spaced;
  spaced.ca_bundle = fs::path(" /cli.pem ");
  // A path from the command line keeps its blanks, while those from the file and the environment
  // are trimmed.
  EXPECT_EQ(resolve_ok(std::nullopt, spaced).ca_bundle,
            (CaBundleSetting{fs::path(" /cli.pem "), false, CaBundleSource::CommandLine}));

}

TEST_F(ResolveProfile, InterpolationErrorsEndTheResolution) {
  // The general api_root is expanded even in a file whose profile section is empty, so its bad
  // reference is reported.
  EXPECT_EQ(resolve_error("[general]\nprofile = p\napi_root = %(nope)s\n[profile:p]\n").rfind(
                "InterpolationMissingOptionError: ", 0),
            0u);
  EXPECT_EQ(resolve_error("[general]\nprofile = p\n[profile:p]\ntoken = 5%\n").rfind("InterpolationSyntaxError: ", 0),
            0u);
  // DEFAULT and references apply to what is read.
  Profile p = resolve_ok("[DEFAULT]\nhost = h.io\n[general]\nprofile = p\napi_root = https://%(host)s/v1/\n"
                         "[profile:p]\ntoken = t\n");
  // host is defined in DEFAULT alone, so the reference from [general] finds it there.
  EXPECT_EQ(p.api_root, "https://h.io/v1/");
}

TEST(SelectCaBundle, Precedence) {
  EXPECT_EQ(select_ca_bundle(fs::path("c.pem"), "f.pem", "e.pem"),
            (CaBundleSetting{fs::path("c.pem"), false, CaBundleSource::CommandLine}));
  // The arguments go from strongest to weakest: command line, file, environment. Blank ones are
  // passed over. A blank first argument still lets the file value win here, whereas
  // resolve_profile would not have read the file at all.
  EXPECT_EQ(select_ca_bundle(fs::path(" \t"), " f.pem ", "e.pem"),
            (CaBundleSetting{fs::path("f.pem"), false, CaBundleSource::ConfigKey}));
  EXPECT_EQ(select_ca_bundle(std::nullopt, "  ", " e.pem"),
            (CaBundleSetting{fs::path("e.pem"), false, CaBundleSource::Environment}));
  EXPECT_EQ(select_ca_bundle(std::nullopt, std::nullopt, ""), CaBundleSetting{});
  // A path that is not valid UTF-8 always counts.
  EXPECT_EQ(select_ca_bundle(fs::path("\xff"), "f.pem", std::nullopt).source, CaBundleSource::CommandLine);
}

TEST(ParseI64, Table) {
  EXPECT_EQ(*parse_i64("0"), 0);
  EXPECT_EQ(*parse_i64("+12"), 12);
  EXPECT_EQ(*parse_i64("-12"), -12);
  EXPECT_EQ(*parse_i64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_i64("").error(), "cannot parse integer from empty string");
  EXPECT_EQ(parse_i64("+").error(), "invalid digit found in string");
  EXPECT_EQ(parse_i64(" 1").error(), "invalid digit found in string");
  // Digits are taken from left to right: twenty nines already exceed the range before the x is
  // reached, so overflow is what gets reported.
  EXPECT_EQ(parse_i64("99999999999999999999x").error(), "number too large to fit in target type");
}

TEST(ListProfiles, NamesAndUsernamesInFileOrder) {
  auto file = parse_ini_text("[profile:b]\nusername = bob\n[general]\n[profile:]\n[Profile:x]\n[profile:a]\n", "f");
  ASSERT_TRUE(file);
  auto listed = list_profiles(*file);
  ASSERT_TRUE(listed);
  // The prefix is matched with its case, so [Profile:x] is left out along with [general].
  // [profile:] is listed under an empty name, and a profile without a username gets an empty one.
  EXPECT_EQ(*listed, (std::vector<std::pair<std::string, std::string>>{{"b", "bob"}, {"", ""}, {"a", ""}}));

  // Parsing does not look at references, so this text gives a file that can be dereferenced.
  // Expanding the username fails later, and that one failure makes the whole listing an error.
  auto broken = parse_ini_text("[profile:a]\nusername = %(x)s\n", "f");
  EXPECT_FALSE(list_profiles(*broken));
}

}  // namespace
}  // namespace kavro::services::config
