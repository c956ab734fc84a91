/*
 * Guards the option table, the text printed after the options, and the reader for numbers of
 * seconds. The table checks walk kOptions for clashes and then look up single entries by id.
 */
#include "cli/argv/catalogue.hpp"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

namespace kavro::cli::argv {
namespace {

TEST(Catalogue, NamesAreUniqueAndHeadingsFollowTheTable) {
  std::set<std::string_view> longs;
  std::set<char> shorts;
  for (const OptionDef& def : kOptions) {
    // Long names and aliases go into the same set, because an alias equal to another option's long
    // name would be a clash too.
    if (!def.long_name.empty()) EXPECT_TRUE(longs.insert(def.long_name).second) << def.long_name;
    if (!def.alias.empty()) EXPECT_TRUE(longs.insert(def.alias).second) << def.alias;
    if (def.short_name != 0) EXPECT_TRUE(shorts.insert(def.short_name).second) << def.short_name;
    EXPECT_LE(def.min_values, def.max_values);
  }
  // The letter is kept free for the help flag, which the help text lists although it has no entry
  // in this table.
  EXPECT_FALSE(shorts.contains('h'));
  EXPECT_EQ(option(OptionId::all).heading, kCommon);
  EXPECT_EQ(option(OptionId::content_type).heading, kPlot);
  // The ids and the spellings are crossed: invite_user is typed --invite, and invite is typed
  // --invites.
  EXPECT_EQ(option(OptionId::invite_user).long_name, "invite");
  EXPECT_EQ(option(OptionId::invite).long_name, "invites");
  EXPECT_EQ(option(OptionId::config_path).alias, "config");
  EXPECT_EQ(kApiUrlHelp, fmt::format("API URL to use (default: {})", kDefaultApiRoot));
}

TEST(Catalogue, AfterHelpDescriptionsStartInColumn34) {
  std::string_view rest = kAfterHelp;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (line.starts_with("  kavro ")) {
      // The search starts at 2 to step over the indent, so it finds the gap between command and
      // description. Column 34 is index 33.
      const std::size_t gap = line.find("  ", 2);
      EXPECT_EQ(line.find_first_not_of(' ', gap), 33u) << line;
    }
    // Without this exit, npos + 1 would wrap to zero, remove nothing and repeat the last line
    // forever.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  EXPECT_FALSE(kAfterHelp.ends_with('\n'));
}

TEST(ReadSeconds, DecimalNumbers) {
  EXPECT_EQ(read_seconds("90"), 90.0);
  EXPECT_EQ(read_seconds("2.5"), 2.5);
  EXPECT_EQ(read_seconds("+2.5"), 2.5);
  EXPECT_EQ(read_seconds(".5"), 0.5);
  EXPECT_EQ(read_seconds("5."), 5.0);
  EXPECT_EQ(read_seconds("1e3"), 1000.0);
  // The marker in front of a negative number is dropped before the number is read.
  EXPECT_EQ(read_seconds(std::string(kNegativeNumberMarker) + "-0.25"), -0.25);
  EXPECT_TRUE(std::isinf(*read_seconds("inf")));
  // A number too large for a double becomes infinity and is not an error.
  EXPECT_TRUE(std::isinf(*read_seconds("1e999")));
  EXPECT_TRUE(std::isnan(*read_seconds("NaN")));
  // The whole text must be a decimal number, so surrounding spaces, hex digits and an unfinished
  // exponent are refused.
  for (const char* bad : {"", "abc", "0x10", " 5", "5 ", "1e", "-", ".", "1.2.3"}) {
    auto v = read_seconds(bad);
    ASSERT_FALSE(v.has_value()) << bad;
    EXPECT_EQ(v.error(), fmt::format("invalid float value: '{}'", bad));
  }
}

}  // namespace
}  // namespace kavro::cli::argv
