/*
 * Feeds literal configuration texts to the INI reader and checks the sections, options or exact
 * error message that come back. Most tests turn a text into a ConfigFile with parse_ok and then
 * take one section's options, in file order, with options_of. Error cases call parse_ini_text
 * directly, because a failure is what they expect. The last two tests write files into a temporary
 * directory and go through the path-based readers, which add read failures to the parse errors and
 * must agree on the text of both.
 */
#include "services/config/ini.hpp"
#include "services/config/ini_read.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/temp_dir.hpp"

namespace kavro::services::config {
namespace {

using Options = std::vector<ConfigOption>;

// A failed parse is recorded without stopping the test, and an empty ConfigFile stands in for the
// result. Callers that index into sections or options should therefore check the size with ASSERT
// first. The source name passed here is the one the reader puts into its messages.
ConfigFile parse_ok(std::string_view text) {
  auto parsed = parse_ini_text(text, "kavro.conf");
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
  return parsed ? *parsed : ConfigFile{};
}

// Returns a copy, so the result stays usable after the file is reassigned. A missing section gives
// a recorded failure and an empty list instead of a null dereference.
Options options_of(const ConfigFile& file, std::string_view name) {
  const ConfigSection* s = section(file, name);
  EXPECT_NE(s, nullptr) << "no section " << name;
  return s ? s->options : Options{};
}

TEST(IniReader, KeepsOrderAndTheNamelessSectionFirst) {
  ConfigFile file = parse_ok("# comment\n[general]\nprofile = work\napi_root=https://x/v1/\n\n[profile:work]\n"
                             "token : abc\n[empty]\n");
  ASSERT_EQ(file.sections.size(), 4u);
  EXPECT_FALSE(file.sections[0].name.has_value());
  EXPECT_TRUE(file.sections[0].options.empty());
  EXPECT_EQ(*file.sections[1].name, "general");
  EXPECT_EQ(file.sections[1].options, (Options{{"profile", "work"}, {"api_root", "https://x/v1/"}}));
  EXPECT_EQ(*file.sections[2].name, "profile:work");
  EXPECT_EQ(file.sections[2].options, (Options{{"token", "abc"}}));
  EXPECT_EQ(*file.sections[3].name, "empty");
  EXPECT_TRUE(file.sections[3].options.empty());
  // Comparing addresses shows that the lookup points into the file's own section list and does not
  // hand out a copy.
  EXPECT_EQ(section(file, std::nullopt), &file.sections[0]);
  EXPECT_EQ(section(file, "General"), nullptr);
}

TEST(IniReader, EmptyTextHasOnlyTheNamelessSection) {
  ConfigFile file = parse_ok("");
  ASSERT_EQ(file.sections.size(), 1u);
  // Since the parsed file has one section and equals a default ConfigFile, a default-constructed
  // file already holds the nameless section.
  EXPECT_EQ(file, ConfigFile{});
}

struct ErrorCase {
  const char* what;
  std::string text;
  std::string error;
};

TEST(IniReader, ReportsTheFirstOffendingLine) {
  const std::vector<ErrorCase> cases = {
      {"byte-order mark is not white space", "\xEF\xBB\xBF[general]\nk = v\n",
       "MissingSectionHeaderError: File contains no section headers: kavro.conf at line 1"},
      {"option before any header", "\n# c\nk = v\n",
       "MissingSectionHeaderError: File contains no section headers: kavro.conf at line 3"},
      {"empty brackets before a header", "[]\n[a]\n",
       "MissingSectionHeaderError: File contains no section headers: kavro.conf at line 1"},
      {"empty brackets after a header", "[a]\n[]\n",
       "ParsingError: Source contains parsing errors: kavro.conf at line 2: '[]'"},
      {"repeated named section", "[a]\nk = 1\n[b]\n[a]\n",
       "DuplicateSectionError: section 'a' already exists in kavro.conf at line 4"},
      {"repeated key under DEFAULT", "[DEFAULT]\nk = 1\n[x]\n[DEFAULT]\nk = 2\n",
       "DuplicateOptionError: option 'k' in section 'DEFAULT' already exists in kavro.conf at line 5"},
      {"keys that differ only in case", "[a]\nToken = 1\ntOKEN = 2\n",
       "DuplicateOptionError: option 'token' in section 'a' already exists in kavro.conf at line 3"},
      {"line that begins with a separator", "[a]\n= v\n",
       "ParsingError: Source contains parsing errors: kavro.conf at line 2: '= v'"},
      {"blank key", "[a]\n  \t : v  \n",
       "ParsingError: Source contains parsing errors: kavro.conf at line 2: ': v'"},
      {"no separator", "[a]\n  just words \n",
       "ParsingError: Source contains parsing errors: kavro.conf at line 2: 'just words'"},
      {"unclosed header", "[a]\n[b\n", "ParsingError: Source contains parsing errors: kavro.conf at line 2: '[b'"},
      {"CRLF lines are counted once", "[a]\r\nk = 1\r\nk = 2\r\n",
       "DuplicateOptionError: option 'k' in section 'a' already exists in kavro.conf at line 3"},
  };
  for (const ErrorCase& c : cases) {
    auto parsed = parse_ini_text(c.text, "kavro.conf");
    // This must stop the test, since reading error() from a result that holds a value is
    // undefined.
    ASSERT_FALSE(parsed.has_value()) << c.what;
    EXPECT_EQ(parsed.error(), c.error) << c.what;
  }
}

TEST(IniReader, HeaderNames) {
  // A name runs to the last closing bracket on the line, and text after that is dropped:
  // "[a]b]trailing text" gives "a]b" and "[]]" gives "]". Blanks inside the brackets belong to the
  // name.
  ConfigFile file = parse_ok("[ general ]\n[a]b]trailing text\n[DEFAULT]\nx = 1\n[c]\n[DEFAULT]\ny = 2\n[]]\n");
  EXPECT_NE(section(file, " general "), nullptr);
  EXPECT_EQ(section(file, "general"), nullptr);
  EXPECT_NE(section(file, "a]b"), nullptr);
  EXPECT_NE(section(file, "]"), nullptr);
  EXPECT_EQ(options_of(file, "DEFAULT"), (Options{{"x", "1"}, {"y", "2"}}));
  std::vector<std::string> names;
  for (const auto& s : file.sections) names.push_back(s.name.value_or("<nameless>"));
  // The second [DEFAULT] adds y to the existing section, which keeps its first position, ahead of
  // c.
  EXPECT_EQ(names, (std::vector<std::string>{"<nameless>", " general ", "a]b", "DEFAULT", "c", "]"}));
}

TEST(IniReader, KeyCaseAndSeparators) {
  ConfigFile file = parse_ok(
      "[Profile:Work]\n"
      "API_Root = A: b = c\n"
      "Token: x = y\n"
      "Empty =\n"
      "Hash = value # not a comment ; nor this\n"
      "[app:shell.bindings.global]\n"
      "<C-U> = nav::up\n"
      "[app:tui.bindings.browse]\n"
      "Gg = first\n"
      "[App:Tui.bindings.x]\n"
      "Gg = lowered\n");
  // Whichever separator comes first ends the key: "Token: x = y" splits at the colon and "API_Root
  // = A: b = c" at the equals sign. A '#' or ';' after the value has begun is plain text.
  EXPECT_EQ(options_of(file, "Profile:Work"), (Options{{"api_root", "A: b = c"},
                                                       {"token", "x = y"},
                                                       {"empty", ""},
                                                       {"hash", "value # not a comment ; nor this"}}));
  EXPECT_EQ(options_of(file, "app:shell.bindings.global"), (Options{{"<C-U>", "nav::up"}}));
  EXPECT_EQ(options_of(file, "app:tui.bindings.browse"), (Options{{"Gg", "first"}}));
  // The section name is compared with its case: "App:Tui.bindings.x" does not count as a bindings
  // section, so Gg becomes gg, while under "app:tui.bindings.browse" it stays Gg.
  EXPECT_EQ(options_of(file, "App:Tui.bindings.x"), (Options{{"gg", "lowered"}}));
}

TEST(IniReader, KeysUseFullUnicodeLowerCasing) {
  ConfigFile file = parse_ok("[a]\n\xC4\xB0X = 1\n\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 = 2\n\xC3\x84RGER = 3\n");
  // Mapping one character to one character would fail here. U+0130 becomes two code points, i and
  // U+0307, and a capital sigma at the end of a word becomes U+03C2 instead of U+03C3.
  EXPECT_EQ(options_of(file, "a"), (Options{{"i\xCC\x87x", "1"},                       // İX
                                            {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "2"},  // ΟΔΟΣ -> οδος
                                            {"\xC3\xA4rger", "3"}}));
}

TEST(IniReader, MultiLineValues) {
  struct Case {
    const char* what;
    std::string text;
    std::string value;
  };
  // Blank lines are held back until more value text follows: "one", blank, "two", blank, blank
  // gives "one\n\ntwo". A comment line adds nothing, not even a line break.
  const std::vector<Case> cases = {
      {"two indented lines", "[a]\nk = one\n  two\n\tthree\n", "one\ntwo\nthree"},
      {"comment between lines is skipped", "[a]\nk = one\n  # note\n  two\n", "one\ntwo"},
      {"empty line inside stays, trailing ones go", "[a]\nk = one\n\n  two\n\n\n", "one\n\ntwo"},
      {"a line of spaces is an empty line", "[a]\nk = one\n     \n  two\n", "one\n\ntwo"},
      {"empty first line is kept", "[a]\nk =\n  two\n", "\ntwo"},
      {"indented header under an option is a value line", "[a]\nk = v\n  [b]\n", "v\n[b]"},
      {"trailing Unicode white space is removed", "[a]\nk =\xC2\xA0v\xE3\x80\x80\n", "v"},
      {"a carriage return inside a line is ordinary", "[a]\nk = x\ry\n", "x\ry"},
      {"CRLF line ends", "[a]\r\nk = one\r\n  two\r\n", "one\ntwo"},
      {"last line without a line feed", "[a]\nk = one\n  two", "one\ntwo"},
  };
  for (const Case& c : cases) {
    ConfigFile file = parse_ok(c.text);
    Options opts = options_of(file, "a");
    // The count is part of the test: a continuation line read as an option or header of its own
    // would change it or the value. It also guards opts[0].
    ASSERT_EQ(opts.size(), 1u) << c.what;
    EXPECT_EQ(opts[0].value, c.value) << c.what;
  }
}

TEST(IniReader, IndentationCountsCharactersNotBytes) {
  // U+3000 is one character of three bytes: not deeper than two spaces.
  ConfigFile file = parse_ok("[a]\n  k = v\n\xE3\x80\x80x = y\n");
  EXPECT_EQ(options_of(file, "a"), (Options{{"k", "v"}, {"x", "y"}}));
  // Deeper than the option line: a continuation.
  file = parse_ok("[a]\nk = v\n\xE3\x80\x80x = y\n");
  // One character is deeper than the option's zero, so the line joins the value whole and its "="
  // is not treated as a separator.
  EXPECT_EQ(options_of(file, "a"), (Options{{"k", "v\nx = y"}}));
}

TEST(IniReader, IndentationLevelFollowsTheLastOptionOrHeader) {
  // The second option is indented like the first, so it is not a continuation;
  // after an indented header, an option at the same depth starts a new one.
  ConfigFile file = parse_ok("  [a]\n  k = 1\n  j = 2\n    more\n");
  // Depth must be strictly greater to continue a value: j at 2 is not deeper than k at 2, but
  // "more" at 4 is deeper than j.
  EXPECT_EQ(options_of(file, "a"), (Options{{"k", "1"}, {"j", "2\nmore"}}));
}

TEST(IniReader, SurvivesBinaryAndHugeInput) {
  // The standard fixes the sequence mt19937 gives for a seed, so each run parses the same 4 MiB
  // and a crash can be reproduced.
  std::mt19937 rng(1234);
  std::string noise(4 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  auto parsed = parse_ini_text(noise, "noise");  // any outcome, no crash
  (void)parsed;

  // The length is needed because the text contains NUL bytes, and without it the string would end
  // at the first one. The 20 bytes are the 19 written out plus the literal's terminator.
  std::string nul_heavy("[a]\nk = \0\0\xff\xfe\n\0 = 1\n", 20);
  nul_heavy.append(1 << 20, '\0');
  (void)parse_ini_text(nul_heavy, "nul");

  std::string big;
  for (int i = 0; i < 60000; ++i) big += "[section " + std::to_string(i) + "]\nkey = value " + std::to_string(i) + "\n";
  big += "[long]\nk = " + std::string(2 << 20, 'x') + "\n";
  ConfigFile file = parse_ok(big);
  // 60000 numbered sections, [long] and the nameless one.
  EXPECT_EQ(file.sections.size(), 60002u);
  EXPECT_EQ(options_of(file, "long")[0].value.size(), std::size_t{2} << 20);
}

TEST(ParseConfigText, ReadFailuresAreTheSystemMessage) {
  testing::TempDir dir;
  auto missing = parse_config_text(dir / "nope.conf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  auto directory = parse_config_text(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Is a directory");

  // 0xE9 opens a three-byte UTF-8 sequence, but a line feed follows it, so the file is refused
  // with a message that names no line.
  testing::write_file(dir / "latin1.conf", "[a]\nk = caf\xe9\n");
  auto latin1 = parse_config_text(dir / "latin1.conf");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error(), "stream did not contain valid UTF-8");

  testing::write_file(dir / "dup.conf", "[a]\n[a]\n");
  auto dup = parse_config_text(dir / "dup.conf");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "DuplicateSectionError: section 'a' already exists in " + (dir / "dup.conf").string() +
                             " at line 2");

  testing::write_file(dir / "ok.conf", "[a]\nk = v\n");
  auto ok = parse_config_text(dir / "ok.conf");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*raw_option(*section(*ok, "a"), "k"), "v");
}

// The reader that makes no text for a missing file says which failures are a missing
// file, and gives every failure the same text as parse_config_text when asked.
TEST(ReadConfigFile, MissingIsToldApartAndTextsMatch) {
  testing::TempDir dir;
  testing::write_file(dir / "latin1.conf", "[a]\nk = caf\xe9\n");
  testing::write_file(dir / "dup.conf", "[a]\n[a]\n");
  testing::write_file(dir / "ok.conf", "[a]\nk = v\n");
  struct Case {
    std::filesystem::path path;
    bool ok;
    bool missing;
  };
  // A path below a regular file fails on POSIX with "Not a directory", a different system error
  // from an absent name, yet both count as missing. A directory exists, so it does not.
  const Case cases[] = {
      {dir / "nope.conf", false, true},
      {dir / "ok.conf" / "below a file", false, true},
      {dir.path(), false, false},
      {dir / "latin1.conf", false, false},
      {dir / "dup.conf", false, false},
      {dir / "ok.conf", true, false},
  };
  for (const Case& c : cases) {
    auto read = read_config_file(c.path);
    auto parsed = parse_config_text(c.path);
    ASSERT_EQ(read.has_value(), c.ok) << c.path;
    ASSERT_EQ(parsed.has_value(), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(*read, *parsed);
      // The checks below read error(), which is valid just for a failed result.
      continue;
    }
    EXPECT_EQ(read.error().missing(), c.missing) << c.path;
    EXPECT_EQ(to_string(read.error()), parsed.error()) << c.path;
  }
}

}  // namespace
}  // namespace kavro::services::config
