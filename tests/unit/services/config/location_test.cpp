/*
 * Checks where the configuration file is looked for, how it is loaded, and how a default one is
 * created on first use. The path rules and find_profile take an EnvSnapshot, so their tests
 * describe an environment without changing the real one. bootstrap_config is called without a
 * snapshot, and its fixture points the process variables into a temporary directory before each
 * test. Failures to load and failures to create are different error kinds, and the tests use that
 * to tell which step was reached.
 */
#include "services/config/location.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/config/defaults.hpp"
#include "services/config/interpolate.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kavro::services::config {
namespace {

namespace fs = std::filesystem;
using common::EnvSnapshot;
using kavro::testing::ScopedEnv;
using kavro::testing::TempDir;

using kavro::testing::mode_of;

TEST(ConfigFilePath, PlatformRules) {
  struct Case {
    const char* what;
    EnvSnapshot env;
    std::string expected;  // "!" + error text for a failure
  };
  // The cases also fill in variables that should be ignored, so each one proves precedence and not
  // just that a single variable works.
  auto env = [](bool windows, std::optional<fs::path> home, std::optional<fs::path> xdg, std::optional<fs::path> local,
                std::optional<fs::path> app) {
    EnvSnapshot e;
    e.windows = windows;
    e.home = std::move(home);
    e.xdg_config_home = std::move(xdg);
    e.local_app_data = std::move(local);
    e.app_data = std::move(app);
    return e;
  };
  // On Windows the order is local app data, app data, then AppData/Local under home, and the XDG
  // value is ignored even when it is all there is. Elsewhere the XDG value comes before home and
  // is used as given, even if relative, while the two Windows values are ignored.
  const std::vector<Case> cases = {
      {"xdg as given", env(false, "/home/a", "rel/cfg", "/l", "/a"), "rel/cfg/kavro/kavro.conf"},
      {"home .config", env(false, "/home/a", std::nullopt, "/l", "/a"), "/home/a/.config/kavro/kavro.conf"},
      {"unix without home",
       env(false, std::nullopt, std::nullopt, "/l", "/a"),
       "!Could not determine the Kavro configuration path: XDG_CONFIG_HOME and the home directory are unavailable"},
      {"windows local app data", env(true, "/home/a", "/x", "/l", "/a"), "/l/kavro/kavro.conf"},
      {"windows app data", env(true, "/home/a", "/x", std::nullopt, "/a"), "/a/kavro/kavro.conf"},
      {"windows home", env(true, "/home/a", "/x", std::nullopt, std::nullopt), "/home/a/AppData/Local/kavro/kavro.conf"},
      {"windows without anything",
       env(true, std::nullopt, "/x", std::nullopt, std::nullopt),
       "!Could not determine the Kavro configuration path: LOCALAPPDATA, APPDATA, and the home directory are "
       "unavailable"},
  };
  for (const Case& c : cases) {
    auto path = config_file_path(c.env);
    // The leading "!" marks an expected failure and is cut off before the texts are compared.
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(path) << c.what;
      EXPECT_EQ(path.error(), c.expected.substr(1)) << c.what;
    } else {
      ASSERT_TRUE(path) << c.what;
      EXPECT_EQ(path->string(), c.expected) << c.what;
    }
  }
}

TEST(LoadConfigFile, FailuresAreSyntaxErrorsWithThePath) {
  TempDir dir;
  auto missing = load_config_file(dir / "none.conf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(to_string(missing.error()),
            "Syntax error (in " + (dir / "none.conf").string() + "): No such file or directory");

  fs::path dup = dir / "dup.conf";
  testing::write_file(dup, "[a]\n[a]\n");
  auto broken = load_config_file(dup);
  ASSERT_FALSE(broken);
  // The path appears twice: once from the wrapper, once in the reader's own text.
  EXPECT_EQ(to_string(broken.error()), "Syntax error (in " + dup.string() +
                                           "): DuplicateSectionError: section 'a' already exists in " + dup.string() +
                                           " at line 2");

  fs::path bad_time = dir / "time.conf";
  testing::write_file(bad_time, "[app:tui.general]\ntimestamps = Time\n");
  auto invalid = load_config_file(bad_time);
  ASSERT_FALSE(invalid);
  // The file parses as INI, so this error comes from checking the value afterwards and has no
  // "Syntax error (in ...)" wrapper. The check is case-sensitive: Time is refused where time is
  // accepted.
  EXPECT_EQ(to_string(invalid.error()), "Invalid time format: Time (`none`, `time`, `full`)");
}

TEST(LoadConfigFile, RecordHoldsFilePathAndMode) {
  TempDir dir;
  fs::path path = dir / "kavro.conf";
  testing::write_file(path, "[app:tui.general]\ntimestamps = 'time'\n");
  auto loaded = load_config_file(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->path, path);
  EXPECT_FALSE(loaded->ca_bundle);
  // The file has 'time' in single quotes, so the quotes are removed before the value is matched.
  EXPECT_EQ(loaded->timestamps, TimestampMode::Time);
  EXPECT_NE(section(loaded->file, "app:tui.general"), nullptr);
}

TEST(WithConfigPath, SetsOrClearsTheCommandLineBundle) {
  LoadedConfig config;
  config = with_config_path(std::move(config), fs::path("/ca.pem"));
  EXPECT_EQ(config.ca_bundle, fs::path("/ca.pem"));
  // An empty path means the same as no path: the earlier bundle is cleared, not kept.
  config = with_config_path(std::move(config), fs::path());
  EXPECT_FALSE(config.ca_bundle);
  // Set again so that the next call has something to clear.
  config.ca_bundle = "/x";
  config = with_config_path(std::move(config), std::nullopt);
  EXPECT_FALSE(config.ca_bundle);
}

class Bootstrap : public ::testing::Test {
 protected:
  // Both variables are redirected before bootstrap_config runs, which keeps the tests away from
  // the real home directory. With XDG_CONFIG_HOME set, the file belongs under cfg, as standard()
  // spells out.
  void SetUp() override {
    env_.set("XDG_CONFIG_HOME", (dir_ / "cfg").string()).set("HOME", (dir_ / "home").string());
  }
  fs::path standard() const { return dir_ / "cfg" / "kavro" / "kavro.conf"; }

  // Members are destroyed in reverse order, so env_ goes before the directory that its variables
  // point into.
  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(Bootstrap, CreatesThePrivateDefaultFileWhenNoneExists) {
  auto loaded = bootstrap_config(std::nullopt);
  ASSERT_TRUE(loaded) << to_string(loaded.error());
  EXPECT_EQ(loaded->path, standard());
  // The whole text is compared, so key order, the blank line between the sections and the one at
  // the end are all fixed.
  EXPECT_EQ(testing::read_file(standard()),
            "[general]\nprofile = default\napi_root = " + default_config_api_root() + "\n\n[profile:default]\ntoken = " +
                std::string(kPlaceholderToken) + "\n\n");
  // Here cfg did not exist and is created private as well. An existing cfg keeps its mode, as the
  // next test shows.
  EXPECT_EQ(mode_of(dir_ / "cfg"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "cfg" / "kavro"), 0700u);
  EXPECT_EQ(mode_of(standard()), 0600u);
  auto token = get_option(loaded->file, "profile:default", "token");
  ASSERT_TRUE(token && token->has_value());
  EXPECT_EQ(**token, kPlaceholderToken);
}

TEST_F(Bootstrap, MakesAnExistingKavroDirectoryPrivate) {
  // Directories made here get a mode that depends on the umask, so both are set to 0755 explicitly
  // to give a known start.
  fs::create_directories(dir_ / "cfg" / "kavro");
  ::chmod((dir_ / "cfg").c_str(), 0755);
  ::chmod((dir_ / "cfg" / "kavro").c_str(), 0755);
  ASSERT_TRUE(bootstrap_config(std::nullopt));
  EXPECT_EQ(mode_of(dir_ / "cfg"), 0755u);  // the folder above is only examined
  EXPECT_EQ(mode_of(dir_ / "cfg" / "kavro"), 0700u);
}

TEST_F(Bootstrap, LoadsAnExistingFileAndNeverReplacesABrokenOne) {
  fs::create_directories(standard().parent_path());
  testing::write_file(standard(), "[general]\nprofile = mine\n");
  auto loaded = bootstrap_config(std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(**get_option(loaded->file, "general", "profile"), "mine");

  testing::write_file(standard(), "[a]\n[a]\n");
  auto broken = bootstrap_config(std::nullopt);
  ASSERT_FALSE(broken);
  // A SyntaxError shows that the file was found and loading failed. The bytes are compared next to
  // show that the default text was not written over it.
  EXPECT_TRUE(broken.error().is<ConfigError::SyntaxError>());
  EXPECT_EQ(testing::read_file(standard()), "[a]\n[a]\n");

  fs::remove(standard());
  fs::create_directory(standard());  // exists, but is no file
  auto directory = bootstrap_config(std::nullopt);
  ASSERT_FALSE(directory);
  // A directory at the path counts as existing, so the error is again one of loading. An attempt
  // to create the file would end in a WriteError.
  EXPECT_TRUE(directory.error().is<ConfigError::SyntaxError>());
  EXPECT_TRUE(fs::is_directory(standard()));
}

TEST_F(Bootstrap, ExplicitPathInAMissingDirectory) {
  // Both some and where are missing, so more than one level of directories has to be created.
  fs::path explicit_path = dir_ / "some" / "where" / "my.conf";
  auto loaded = bootstrap_config(explicit_path);
  ASSERT_TRUE(loaded) << to_string(loaded.error());
  EXPECT_EQ(loaded->path, explicit_path);
  EXPECT_TRUE(fs::exists(explicit_path));
  EXPECT_FALSE(fs::exists(standard()));
  auto profile = get_option(loaded->file, "general", "profile");
  EXPECT_EQ(**profile, "default");
}

TEST_F(Bootstrap, UnsafeFolderAboveTheKavroDirectory) {
  testing::write_file(dir_ / "file", "");
  fs::create_directory(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  for (const char* folder : {"file", "link"}) {
    // Replaces the fixture's XDG_CONFIG_HOME for this round of the loop. HOME still points into
    // the temporary directory.
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", (dir_ / folder).string());
    auto loaded = bootstrap_config(std::nullopt);
    ASSERT_FALSE(loaded) << folder;
    EXPECT_EQ(to_string(loaded.error()), "Could not create " + (dir_ / folder / "kavro" / "kavro.conf").string() +
                                             ": cache root is not a safe current-user directory")
        << folder;
  }
  // The link leads to a real, writable directory, so an empty one here proves that the link was
  // refused before anything was created through it.
  EXPECT_TRUE(testing::dir_names(dir_ / "real").empty());
}

TEST_F(Bootstrap, WriteFailureIsAWriteError) {
  // The explicit path names a directory that cannot be created under a file.
  testing::write_file(dir_ / "plain", "");
  auto loaded = bootstrap_config(dir_ / "plain" / "sub" / "kavro.conf");
  ASSERT_FALSE(loaded);
  ASSERT_TRUE(loaded.error().is<ConfigError::WriteError>());
  // The system's reason follows the colon, so just the fixed part of the message is compared.
  EXPECT_EQ(to_string(loaded.error()).rfind("Could not create " + (dir_ / "plain" / "sub" / "kavro.conf").string() + ": ", 0),
            0u);
}

TEST(FindProfile, MissingFileIsFalseBrokenFileIsAnError) {
  TempDir dir;
  EnvSnapshot env;
  env.xdg_config_home = dir / "cfg";
  // Having no file is an ordinary answer, a success holding false. The next two checks therefore
  // test the result first and the value in it second.
  auto absent = find_profile(std::nullopt, "work", env);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);

  fs::create_directories(dir / "cfg" / "kavro");
  // The second header has nothing after the colon, which makes a profile with an empty name that
  // can be looked up like any other.
  testing::write_file(dir / "cfg" / "kavro" / "kavro.conf", "[profile:work]\n[profile:]\n");
  EXPECT_TRUE(*find_profile(std::nullopt, "work", env));
  EXPECT_TRUE(*find_profile(std::nullopt, "", env));
  EXPECT_FALSE(*find_profile(std::nullopt, "Work", env));

  testing::write_file(dir / "other.conf", "k = v\n");
  auto broken = find_profile(dir / "other.conf", "work", env);
  ASSERT_FALSE(broken);
  // The reader's text arrives as it is, without the "Syntax error (in ...)" wrapper that
  // load_config_file adds.
  EXPECT_EQ(broken.error().rfind("MissingSectionHeaderError: ", 0), 0u);

  // With no variables at all there is no path to look at, and that is an error, unlike a path at
  // which no file exists.
  EnvSnapshot nowhere;
  auto no_path = find_profile(std::nullopt, "work", nowhere);
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(),
            "Could not determine the Kavro configuration path: XDG_CONFIG_HOME and the home directory are unavailable");
}

}  // namespace
}  // namespace kavro::services::config
