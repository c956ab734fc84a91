#include "services/config/timestamp_setting.hpp"

#include <gtest/gtest.h>

#include "services/config/error.hpp"
#include "services/config/loaded_config.hpp"

namespace kavro::services::config {
namespace {

namespace cfg = config;

std::expected<cfg::LoadedConfig, cfg::ConfigError> with_text(std::string_view text) {
  auto file = cfg::parse_ini_text(text, "kavro.conf");
  EXPECT_TRUE(file) << (file ? "" : file.error());
  return timestamp_setting(file ? *file : cfg::ConfigFile{}, std::filesystem::path("/c/kavro.conf"));
}

TEST(TimestampSetting, Modes) {
  const std::vector<std::pair<std::string, TimestampMode>> cases = {
      {"", TimestampMode::Full},  // no key at all
      {"timestamps = full\n", TimestampMode::Full},
      {"timestamps = time\n", TimestampMode::Time},
      {"timestamps = \"time\"\n", TimestampMode::Time},
      {"timestamps = off\n", TimestampMode::None},
      {"timestamps = false\n", TimestampMode::None},
      {"timestamps =\n", TimestampMode::None},
      {"timestamps = 'none'\n", TimestampMode::None},
      {"timestamps = ''\n", TimestampMode::None},
  };
  for (const auto& [body, mode] : cases) {
    auto loaded = with_text("[app:tui.general]\n" + body);
    ASSERT_TRUE(loaded) << body << cfg::to_string(loaded.error());
    EXPECT_EQ(loaded->timestamps, mode) << body;
    EXPECT_EQ(loaded->path, std::filesystem::path("/c/kavro.conf"));
    EXPECT_FALSE(loaded->ca_bundle);
  }
  auto from_default = with_text("[DEFAULT]\ntimestamps = time\n");
  ASSERT_TRUE(from_default);
  EXPECT_EQ(from_default->timestamps, TimestampMode::Time);
}

TEST(TimestampSetting, Failures) {
  for (std::string value : {"Time", "FULL", "'time\"", "sometimes"}) {
    auto loaded = with_text("[app:tui.general]\ntimestamps = " + value + "\n");
    ASSERT_FALSE(loaded) << value;
    EXPECT_EQ(cfg::to_string(loaded.error()), "Invalid time format: " + value + " (`none`, `time`, `full`)");
  }
  auto bad_ref = with_text("[app:tui.general]\ntimestamps = %(x)s\n");
  ASSERT_FALSE(bad_ref);
  ASSERT_TRUE(bad_ref.error().is<cfg::ConfigError::SyntaxError>());
  EXPECT_EQ(cfg::to_string(bad_ref.error()).rfind("Syntax error (in /c/kavro.conf): InterpolationMissingOptionError", 0),
            0u);
}

TEST(Unquote, OnePairOfMatchingQuotes) {
  EXPECT_EQ(unquote("  \"vim\"  "), "vim");
  EXPECT_EQ(unquote("'a'"), "a");
  EXPECT_EQ(unquote("\"\""), "");
  EXPECT_EQ(unquote("\"'a'\""), "'a'");
  EXPECT_EQ(unquote("'a\""), "'a\"");
  EXPECT_EQ(unquote("'"), "'");
  EXPECT_EQ(unquote("plain"), "plain");
}

}  // namespace
}  // namespace kavro::services::config
