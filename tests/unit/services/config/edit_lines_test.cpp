/*
 * Tests editing configuration text in place, so that hand-written comments and layout survive a
 * save. Each case compares an old text with a wanted ConfigFile; edit_config_lines returns the new
 * text, or nothing when it cannot make the edit. Where it succeeds, two things must hold: the
 * exact bytes match, and parsing them gives back the wanted store. The helpers named, set and
 * erase change a ConfigFile in memory and never touch text.
 */
#include "services/config/edit_lines.hpp"

#include <gtest/gtest.h>

#include "services/config/ini_text.hpp"
#include "services/config/writer.hpp"

namespace kavro::services::config {
namespace {

using ini_text::parse;

// Adds the section at the end if it is missing. The reference is good only until another section
// is added, since the vector may then move its elements.
ConfigSection& named(ConfigFile& file, std::string_view name) {
  if (ConfigSection* s = section(file, name)) return *s;
  file.sections.push_back(ConfigSection{std::string(name), {}});
  return file.sections.back();
}

// Replaces a value where it stands, so the option keeps its place; a new key goes last. Keys are
// compared exactly, so they must be given as the reader stores them.
void set(ConfigFile& file, std::string_view name, std::string key, std::string value) {
  ConfigSection& s = named(file, name);
  for (ConfigOption& o : s.options) {
    if (o.key == key) {
      o.value = std::move(value);
      return;
    }
  }
  s.options.push_back({std::move(key), std::move(value)});
}

void erase(ConfigFile& file, std::string_view name, std::string_view key) {
  std::erase_if(named(file, name).options, [&](const ConfigOption& o) { return o.key == key; });
}

// Holds the hard spots: comments above sections, a # that is part of a value, and a multi-line
// value with a comment line in it.
constexpr std::string_view kOld =
    "# kavro settings, kept by hand\n"
    "\n"
    "[general]\n"
    "# the profile used when none is named\n"
    "profile = main\n"
    "\n"
    "; work account\n"
    "[profile:main]\n"
    "api_root = https://a.example/v1\n"
    "token = old   # inline, part of the value\n"
    "notes = first\n"
    "  # a comment inside the value\n"
    "  second\n"
    "\n"
    "# spare account\n"
    "[profile:spare]\n"
    "api_root = https://b.example/v1\n";

// Every edit reads back as the wanted store, and the lines nobody changed
// (comments and blank lines among them) stay byte for byte.
TEST(EditConfigLines, KeepsCommentsAndUntouchedLines) {
  struct Case {
    const char* what;
    std::function<void(ConfigFile&)> change;
    std::string want;
  };
  // A replaced value takes its old lines with it: the inline # text after the token goes, and so
  // does the comment inside notes. Further lines of a new value are written with a leading tab. An
  // added option follows the last one of its section, before the blank line. Removing a section
  // leaves the comment above its header, since that lies outside the section.
  const std::vector<Case> cases = {
      {"nothing changed", [](ConfigFile&) {}, std::string(kOld)},
      {"a value changed",
       [](ConfigFile& f) { set(f, "general", "profile", "spare"); },
       "# kavro settings, kept by hand\n\n[general]\n# the profile used when none is named\nprofile = spare\n\n"
       "; work account\n[profile:main]\napi_root = https://a.example/v1\ntoken = old   # inline, part of the value\n"
       "notes = first\n  # a comment inside the value\n  second\n\n# spare account\n[profile:spare]\n"
       "api_root = https://b.example/v1\n"},
      {"a token replaced, a multi-line value replaced",
       [](ConfigFile& f) {
         set(f, "profile:main", "token", "new");
         set(f, "profile:main", "notes", "one\ntwo");
       },
       "# kavro settings, kept by hand\n\n[general]\n# the profile used when none is named\nprofile = main\n\n"
       "; work account\n[profile:main]\napi_root = https://a.example/v1\ntoken = new\nnotes = one\n\ttwo\n\n"
       "# spare account\n[profile:spare]\napi_root = https://b.example/v1\n"},
      {"an option added and one removed",
       [](ConfigFile& f) {
         erase(f, "profile:main", "notes");
         set(f, "profile:main", "username", "ann");
       },
       "# kavro settings, kept by hand\n\n[general]\n# the profile used when none is named\nprofile = main\n\n"
       "; work account\n[profile:main]\napi_root = https://a.example/v1\ntoken = old   # inline, part of the value\n"
       "username = ann\n\n# spare account\n[profile:spare]\napi_root = https://b.example/v1\n"},
      {"a section added at the end",
       [](ConfigFile& f) { set(f, "profile:new", "api_root", "https://c.example/v1"); },
       std::string(kOld) + "\n[profile:new]\napi_root = https://c.example/v1\n\n"},
      {"a section removed with its lines",
       [](ConfigFile& f) { std::erase_if(f.sections, [](const ConfigSection& s) { return s.name == "profile:main"; }); },
       "# kavro settings, kept by hand\n\n[general]\n# the profile used when none is named\nprofile = main\n\n"
       "; work account\n\n# spare account\n[profile:spare]\napi_root = https://b.example/v1\n"},
  };
  for (const Case& c : cases) {
    // Parsed afresh for each case, so one case's change cannot carry over into the next.
    ConfigFile wanted = parse(kOld);
    c.change(wanted);
    auto edited = edit_config_lines(kOld, wanted);
    ASSERT_TRUE(edited) << c.what;
    EXPECT_EQ(*edited, c.want) << c.what;
    // Guards against text that looks right but would be read back differently.
    EXPECT_EQ(parse(*edited), wanted) << c.what;
  }
}

// A section opened before an old one in the wanted order goes before it.
TEST(EditConfigLines, NewSectionTakesItsPlaceInTheOrder) {
  // The comment at the top stays first, and the new section is put directly before the header of
  // [profile:main], followed by a blank line.
  const std::string old = "# top\n[profile:main]\ntoken = t\n";
  // Built by hand and not parsed from the old text, because the order of the set calls is what
  // puts general first.
  ConfigFile wanted;
  set(wanted, "general", "profile", "main");
  set(wanted, "profile:main", "token", "t");
  auto edited = edit_config_lines(old, wanted);
  ASSERT_TRUE(edited);
  EXPECT_EQ(*edited, "# top\n[general]\nprofile = main\n\n[profile:main]\ntoken = t\n");
  EXPECT_EQ(parse(*edited), wanted);
}

// What cannot be edited in place is left to a full rewrite.
TEST(EditConfigLines, GivesUpWhereAnEditWouldNotReadBack) {
  // Both texts hold the same sections and values; only the order differs, and that alone is enough
  // to refuse.
  ConfigFile reordered = parse("[b]\nk = 1\n[a]\nk = 2\n");
  EXPECT_FALSE(edit_config_lines("[a]\nk = 2\n[b]\nk = 1\n", reordered));
  EXPECT_FALSE(edit_config_lines("[DEFAULT]\nx = 1\n[a]\nk = 2\n[DEFAULT]\ny = 2\n", parse("[a]\nk = 2\n")));
  EXPECT_FALSE(edit_config_lines("not ini\n", parse("[a]\nk = 2\n")));
}

// Keys keep their case in binding sections and are compared lower-cased
// elsewhere, as the reader stores them; CRLF lines stay CRLF.
TEST(EditConfigLines, KeysAsTheReaderStoresThemAndLineEndsKept) {
  const std::string old = "[General]\r\nProfile = main\r\n# c\r\n[app:tui.bindings.browse]\r\n<C-x> = quit\r\n";
  // The reader stores Profile as profile, so the set call below must use lower case or it would
  // append a second option. The section name General keeps its capital.
  ConfigFile wanted = parse(old);
  set(wanted, "General", "profile", "spare");
  auto edited = edit_config_lines(old, wanted);
  ASSERT_TRUE(edited);
  // The replaced line is written with the stored key and ends in a plain \n, while each untouched
  // line keeps its \r\n. The <C-x> key keeps its capital.
  EXPECT_EQ(*edited, "[General]\r\nprofile = spare\n# c\r\n[app:tui.bindings.browse]\r\n<C-x> = quit\r\n");
  EXPECT_EQ(parse(*edited), wanted);
}

}  // namespace
}  // namespace kavro::services::config
