/*
 * Checks how get_option finds an option, in its section and then in DEFAULT, and expands the
 * %(name)s references in its value. A lookup can end in three ways: an error, success without a
 * value, or a value. The read_ok helper accepts the last and read_error the first, so tests for
 * absent options inspect the result themselves. Later tests set the limits on depth and size, call
 * interpolate directly, and check the words parse_bool accepts.
 */
#include "services/config/interpolate.hpp"

#include <gtest/gtest.h>

#include "services/config/ini_text.hpp"

namespace kavro::services::config {
namespace {

using ini_text::parse;

std::string read_ok(const ConfigFile& file, std::optional<std::string_view> section_name, std::string_view key) {
  auto value = get_option(file, section_name, key);
  EXPECT_TRUE(value) << (value ? "" : value.error());
  EXPECT_TRUE(value && value->has_value()) << "absent: " << key;
  return value && value->has_value() ? **value : std::string("<none>");
}

// An absent option is a successful lookup, so it fails this expectation just as a value does.
std::string read_error(const ConfigFile& file, std::string_view section_name, std::string_view key) {
  auto value = get_option(file, section_name, key);
  EXPECT_FALSE(value) << "read " << key << " without error";
  return value ? std::string() : value.error();
}

TEST(GetOption, SectionThenDefault) {
  ConfigFile file = parse("[DEFAULT]\nshared = d\nown = from default\n[a]\nown = mine\n");
  EXPECT_EQ(read_ok(file, "a", "own"), "mine");
  EXPECT_EQ(read_ok(file, "a", "shared"), "d");
  EXPECT_EQ(read_ok(file, "missing", "shared"), "d");  // also for a section that does not exist
  auto absent = get_option(file, "a", "nothing");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  // Exact keys: lookups do not lower-case.
  auto upper = get_option(file, "a", "OWN");
  ASSERT_TRUE(upper);
  EXPECT_FALSE(upper->has_value());
}

TEST(GetOption, Interpolation) {
  ConfigFile file = parse(
      "[DEFAULT]\nhost = example.org\n"
      "[a]\n"
      "root = https://%(host)s/v1\n"
      "pct = 100%%\n"
      "chain = %(root)s/%(Leaf)s\n"
      "leaf = end\n"
      "nested = %(chain)s!\n"
      "[b]\n"
      "other = %(leaf)s\n");
  EXPECT_EQ(read_ok(file, "a", "root"), "https://example.org/v1");
  EXPECT_EQ(read_ok(file, "a", "pct"), "100%");
  // %(root)s is expanded through its own reference to host before "/" and the value of leaf are
  // added. %(Leaf)s finds leaf because the reference is lower-cased, as the reader did with the
  // key.
  EXPECT_EQ(read_ok(file, "a", "chain"), "https://example.org/v1/end");  // names are lower-cased
  EXPECT_EQ(read_ok(file, "a", "nested"), "https://example.org/v1/end!");
  // A reference is looked up in the section being read and in DEFAULT. The leaf in [a] is not
  // visible from [b].
  EXPECT_EQ(read_error(file, "b", "other"),
            "InterpolationMissingOptionError: Bad value substitution: option 'other' in section 'b' contains an "
            "interpolation key 'leaf' which is not a valid option name. Raw value: '%(leaf)s'");
}

TEST(GetOption, InterpolationFailures) {
  ConfigFile file = parse(
      "[a]\n"
      "lone = 50%\n"
      "bad = x %y\n"
      "unclosed = %(name\n"
      "no_s = %(name)d\n"
      "empty = %()s\n"
      "self = %(self)s\n"
      "[app:tui.bindings.x]\n"
      "Up = u\n"
      "ref = %(Up)s\n");
  // The text after "found:" runs from the offending percent sign to the end of the value, so "50%"
  // reports '%' and "x %y" reports '%y'.
  EXPECT_EQ(read_error(file, "a", "lone"), "InterpolationSyntaxError: '%' must be followed by '%' or '(', found: '%'");
  EXPECT_EQ(read_error(file, "a", "bad"), "InterpolationSyntaxError: '%' must be followed by '%' or '(', found: '%y'");
  EXPECT_EQ(read_error(file, "a", "unclosed"),
            "InterpolationSyntaxError: bad interpolation variable reference '%(name'");
  EXPECT_EQ(read_error(file, "a", "no_s"), "InterpolationSyntaxError: bad interpolation variable reference '%(name)d'");
  // "%()s" is well formed, so it passes the syntax check and fails later, when no option with an
  // empty name is found.
  EXPECT_EQ(read_error(file, "a", "empty"),
            "InterpolationMissingOptionError: Bad value substitution: option 'empty' in section 'a' contains an "
            "interpolation key '' which is not a valid option name. Raw value: '%()s'");
  EXPECT_EQ(read_error(file, "a", "self"),
            "InterpolationDepthError: Recursion limit exceeded in value substitution: option 'self' in section 'a' "
            "contains an interpolation key which cannot be substituted in 10 steps. Raw value: '%(self)s'");
  // Reference names are lower-cased even where keys keep their case.
  EXPECT_EQ(read_error(file, "app:tui.bindings.x", "ref"),
            "InterpolationMissingOptionError: Bad value substitution: option 'ref' in section 'app:tui.bindings.x' "
            "contains an interpolation key 'up' which is not a valid option name. Raw value: '%(Up)s'");
}

TEST(GetOption, ErrorsNeverShowTheToken) {
  ConfigFile file = parse(
      "[a]\n"
      "token = se%cret\n"
      "[b]\n"
      "token = se%(cret)s\n"
      "[c]\n"
      "token = se%(cret\n"
      "[d]\n"
      "token = %(token)s\n");
  // For an option called token, the found text, the reference name and the raw value are each
  // replaced by '***'. The option and section names remain, so the message still tells where to
  // look.
  EXPECT_EQ(read_error(file, "a", "token"), "InterpolationSyntaxError: '%' must be followed by '%' or '(', found: '***'");
  EXPECT_EQ(read_error(file, "b", "token"),
            "InterpolationMissingOptionError: Bad value substitution: option 'token' in section 'b' contains an "
            "interpolation key '***' which is not a valid option name. Raw value: '***'");
  EXPECT_EQ(read_error(file, "c", "token"), "InterpolationSyntaxError: bad interpolation variable reference '***'");
  EXPECT_EQ(read_error(file, "d", "token"),
            "InterpolationDepthError: Recursion limit exceeded in value substitution: option 'token' in section 'd' "
            "contains an interpolation key which cannot be substituted in 10 steps. Raw value: '***'");
}

TEST(GetOption, AtMostTenReferencesDeep) {
  // v0 -> v1 -> ... -> v10: v10 is read at depth 10 and holds no "%".
  std::string ok = "[a]\n";
  for (int i = 0; i < 10; ++i) ok += "v" + std::to_string(i) + " = %(v" + std::to_string(i + 1) + ")s\n";
  ok += "v10 = end\n";
  EXPECT_EQ(read_ok(parse(ok), "a", "v0"), "end");

  std::string deep = "[a]\n";
  // One link more than above: v10 now holds %(v11)s, and a reference met at depth 10 is refused
  // even though v11 is plain text.
  for (int i = 0; i < 11; ++i) deep += "v" + std::to_string(i) + " = %(v" + std::to_string(i + 1) + ")s\n";
  deep += "v11 = end\n";
  // Searching backwards from position 0 can match just at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(read_error(parse(deep), "a", "v0").rfind("InterpolationDepthError: ", 0), 0u);
}

TEST(GetOption, RefusesExponentialExpansion) {
  // Each level doubles ten times: 1024^10 copies if expanded naively.
  std::string text = "[a]\n";
  for (int level = 0; level < 10; ++level) {
    std::string line = "l" + std::to_string(level) + " = ";
    for (int i = 0; i < 1024; ++i) line += "%(l" + std::to_string(level + 1) + ")s";
    text += line + "\n";
  }
  // The chain ends at depth 10 in plain text, so the depth limit alone would let it pass. Full
  // expansion would be 2^100 copies of 16 characters, and a separate limit on size has to stop it.
  text += "l10 = xxxxxxxxxxxxxxxx\n";
  std::string error = read_error(parse(text), "a", "l0");
  EXPECT_EQ(error.rfind("InterpolationError: value substitution of option 'l0' in section 'a' is too large", 0), 0u)
      << error.substr(0, 200);
}

TEST(GetOption, PublicInterpolateStartsAtTheGivenDepth) {
  ConfigFile file = parse("[a]\nx = 1\n");
  // k is not an option of the file: the text to expand is passed in directly. At depth 9 the
  // reference leads to x at depth 10, which is plain. Starting at 10, the same reference is
  // already too deep.
  auto at_nine = interpolate(file, "a", "k", "raw", "%(x)s", 9);
  ASSERT_TRUE(at_nine);
  EXPECT_EQ(*at_nine, "1");
  auto at_ten = interpolate(file, "a", "k", "raw", "%(x)s", 10);
  ASSERT_FALSE(at_ten);
  EXPECT_EQ(at_ten.error().rfind("InterpolationDepthError: ", 0), 0u);
}

TEST(ParseBool, Table) {
  // Case and surrounding white space, including tabs and line feeds, do not matter.
  const std::vector<std::pair<std::string, bool>> good = {
      {"1", true},  {"yes", true},   {"true", true}, {"on", true},    {" Yes ", true}, {"TRUE", true},
      {"0", false}, {"no", false},   {"false", false}, {"off", false}, {"\tOFF\n", false}};
  for (const auto& [text, value] : good) {
    auto parsed = parse_bool(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, value) << text;
  }
  // The message repeats the text untrimmed, so " nope " keeps its blanks. The loop variable is a
  // std::string because two string literals cannot be joined with "+".
  for (std::string text : {"2", "", " ", "y", "enabled", " nope "}) {
    auto parsed = parse_bool(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "Not a boolean: " + text);
  }
}

}  // namespace
}  // namespace kavro::services::config
