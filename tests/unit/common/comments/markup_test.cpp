/*
 * Pins the exact strings that variable_display_text, render_inline and render_body return, escape
 * sequences included, so a change of one space or one colour code makes a test fail. The cases sit
 * largely in tables that a loop walks, printing the failing input beside the mismatch. Inline
 * cases run the same source text through the plain and the colour palette, which ties both outputs
 * together. Body cases add what works on whole lines: the prefix, wrapping, bullets, quotes,
 * fences and rules.
 */
#include "common/comments/markup.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kavro::common::comments {
namespace {

namespace json = platform::json;
using common::kColourPalette;
using common::kPlainPalette;

// A null argument leaves its key out of the object altogether, so the tests can tell a missing
// format, type or threshold from one that is present.
json::Value var(const char* value, const char* format, const char* type = nullptr, const char* threshold = nullptr) {
  json::Value v = {{"id", "x"}, {"value", value}};
  if (format) v["format"] = format;
  if (type) v["type"] = type;
  if (threshold) v["threshold"] = threshold;
  return v;
}

TEST(VariableText, NumberFormats) {
  struct Case {
    json::Value variable;
    const char* shown;
  };
  // With no format the number is rounded to a whole one, so 3.7 shows as 4. The sign goes between
  // currency and digits and is U+2212, not a hyphen. A value that is not a number, a format that
  // is not understood ("st") and the type "text" all give the value back as written. A JSON number
  // instead of a string shows nothing.
  const Case table[] = {
      {var("1234567.891", ",.2f"), "1,234,567.89"},
      {var("0.256", ".1%"), "25.6%"},
      {var("-1500", "$,.0f"), "$\u22121,500"},
      {var("0", "+.1f"), "+0.0"},
      {var("3.7", nullptr), "4"},
      {var("2.5e3", "\xe2\x82\xac,.1f"), "\xe2\x82\xac" "2,500.0"},
      {var("-0.5", "%.2f"), "-0.5"},   // a format beginning with % shows the value as written
      {var("abc", ",.2f"), "abc"},
      {var("12", "st"), "12"},
      {var("12", ".2f", "text"), "12"},
      {var("7", ".99999999999999999999f"), "7"},  // precision digits beyond 64 bits count as 0
      {var("", ".2f"), ""},
      {json::Value{{"id", "x"}, {"value", 5}}, ""},
  };
  for (const Case& c : table) EXPECT_EQ(variable_display_text(c.variable), c.shown) << c.variable.dump();
}

TEST(InlineMarkup, ColoursOffAndOn) {
  // The key is the whole token after the @, and the name is stored without the @ that the output
  // shows. The second table row changes only the last digit of the token, so it finds no entry and
  // stays as typed.
  const MentionMap names{{"_m0123456789abcdef", "user1"}};
  // The threshold picks the arrow: 5 against 3 gives the upward one on green, 5 against 5 the
  // sideways one on grey. Without a threshold there is no arrow, and an empty value draws nothing,
  // not even the coloured padding.
  const VariableMap vars{{"/u/ada/p/chart/v/total", var("5", nullptr, "relative", "3")},
                         {"/u/ada/p/chart/v/flat", var("5", nullptr, "relative", "5")},
                         {"/u/ada/p/chart/v/big", var("1234.5", ",.1f")},
                         {"/u/ada/p/chart/v/none", var("", nullptr)}};
  struct Case {
    const char* text;
    const char* plain;
    const char* coloured;
  };
  // An unknown variable with a /p/ path loses its braces and shows the path, but the /s/ form is
  // not taken as a variable and keeps them. The link target file.txt and the one with a space
  // leave the markup untouched. In "***a**" the first two stars open the bold, so the third is
  // plain text.
  const Case table[] = {
      {"Hello @_m0123456789abcdef", "Hello @user1", "Hello \x1b[96m@user1\x1b[39m"},
      {"Hello @_m0123456789abcdee", "Hello @_m0123456789abcdee", "Hello @_m0123456789abcdee"},
      {"{/u/ada/p/chart/v/total}", "5", "\x1b[48;5;22m\x1b[92m \xe2\x96\xb2 5 \x1b[49m\x1b[39m"},
      {"{/u/ada/p/chart/v/flat}", "5", "\x1b[48;5;236m\x1b[97m \xe2\x96\xb6 5 \x1b[49m\x1b[39m"},
      {"{/u/ada/p/chart/v/big}", "1,234.5", "\x1b[48;5;236m\x1b[97m 1,234.5 \x1b[49m\x1b[39m"},
      {"[{/u/ada/p/chart/v/none}]", "[]", "[]"},
      {"{/u/user2/p/chart/v/total}", "/u/user2/p/chart/v/total", "\x1b[38;5;246m/u/user2/p/chart/v/total\x1b[39m"},
      {"{/u/ada/s/space/v/x}", "{/u/ada/s/space/v/x}", "{/u/ada/s/space/v/x}"},
      {"**bold** and *it* ~~gone~~", "bold and it gone", "\x1b[1mbold\x1b[22m and \x1b[3mit\x1b[23m \x1b[9mgone\x1b[29m"},
      {"a `x` b", "a x b", "a \x1b[48;5;236m\x1b[37m x \x1b[49m\x1b[39m b"},
      {"e=mc^2^ H~2~O", "e=mc2 H2O", "e=mc2 H2O"},
      {"***a**", "*a", "\x1b[1m*a\x1b[22m"},
      {"**", "**", "**"},
      {"[docs](/docs/intro)", "docs (/docs/intro)", "\x1b[4mdocs\x1b[24m \x1b[38;5;246m(/docs/intro)\x1b[39m"},
      {"[x](https://e.org/a)", "x (https://e.org/a)", "\x1b[4mx\x1b[24m \x1b[38;5;246m(https://e.org/a)\x1b[39m"},
      {"[x](file.txt)", "[x](file.txt)", "[x](file.txt)"},
      {"[x](/a b)", "[x](/a b)", "[x](/a b)"},
  };
  for (const Case& c : table) {
    EXPECT_EQ(render_inline(c.text, names, vars, kPlainPalette), c.plain) << c.text;
    EXPECT_EQ(render_inline(c.text, names, vars, kColourPalette), c.coloured) << c.text;
  }
}

// A mark followed by a link: the escape sequences an earlier mark put in hold a "[" that
// must not be read as the start of the link's label.
TEST(InlineMarkup, MarksBeforeAndAfterLinks) {
  const MentionMap names{{"_m0123456789abcdef", "user1"}};
  const VariableMap vars;
  // Each part ends with its own code: 24 stops the underline of the label and 39 restores the
  // default foreground after the address.
  constexpr const char* kLink = "\x1b[4ml\x1b[24m \x1b[38;5;246m(http://x)\x1b[39m";
  struct Case {
    std::string text;
    std::string plain;
    std::string coloured;
  };
  // The last row nests the other way round: the bold sits inside the label, so its end code must
  // come before the one that ends the underline.
  const Case table[] = {
      {"**b** [l](http://x)", "b l (http://x)", std::string("\x1b[1mb\x1b[22m ") + kLink},
      {"[l](http://x) **b**", "l (http://x) b", std::string(kLink) + " \x1b[1mb\x1b[22m"},
      {"*i* [l](http://x)", "i l (http://x)", std::string("\x1b[3mi\x1b[23m ") + kLink},
      {"~~s~~ [l](http://x)", "s l (http://x)", std::string("\x1b[9ms\x1b[29m ") + kLink},
      {"`c` [l](http://x)", "c l (http://x)", std::string("\x1b[48;5;236m\x1b[37m c \x1b[49m\x1b[39m ") + kLink},
      {"@_m0123456789abcdef [l](http://x)", "@user1 l (http://x)", std::string("\x1b[96m@user1\x1b[39m ") + kLink},
      {"**b** *i* [l](http://x) **c**", "b i l (http://x) c",
       std::string("\x1b[1mb\x1b[22m \x1b[3mi\x1b[23m ") + kLink + " \x1b[1mc\x1b[22m"},
      {"[**b**](http://x)", "b (http://x)", "\x1b[4m\x1b[1mb\x1b[22m\x1b[24m \x1b[38;5;246m(http://x)\x1b[39m"},
  };
  for (const Case& c : table) {
    EXPECT_EQ(render_inline(c.text, names, vars, kPlainPalette), c.plain) << c.text;
    EXPECT_EQ(render_inline(c.text, names, vars, kColourPalette), c.coloured) << c.text;
  }
}

// A span with colours of its own inside bold or italic text ends with its colours only:
// the text after it keeps the enclosing style until that style's own end.
TEST(InlineMarkup, SpansInsideStylesLeaveThemOn) {
  const VariableMap vars;
  const MentionMap names;
  const std::string cases[] = {"**[bl](http://y) more bold**", "*`c` more italic*", "**a `c` b [l](http://x) c**"};
  for (const std::string& text : cases) {
    const std::string out = render_inline(text, names, vars, kColourPalette);
    // A full reset would also switch off the enclosing bold or italic, and the words after the
    // span would lose their style.
    EXPECT_EQ(out.find("\x1b[0m"), std::string::npos) << out;
    // The enclosing style is ended once, at the end of the text.
    const bool bold = text.starts_with("**");
    // 22 ends bold and 23 ends italic, so each leaves colours and underline alone.
    const std::string close = bold ? "\x1b[22m" : "\x1b[23m";
    EXPECT_TRUE(out.ends_with(close)) << out;
    // find returns the first match, so its being at the very end proves that the code occurs just
    // once.
    EXPECT_EQ(out.find(close), out.size() - close.size()) << out;
  }
  EXPECT_EQ(render_inline("**[bl](http://y) more bold**", names, vars, kColourPalette),
            "\x1b[1m\x1b[4mbl\x1b[24m \x1b[38;5;246m(http://y)\x1b[39m more bold\x1b[22m");
}

TEST(BodyMarkup, LineKindsWithColoursOff) {
  const VariableMap none;
  struct Case {
    const char* body;
    std::vector<std::string> lines;
  };
  // Width 30 less the two columns of the prefix leaves 28, hence the 28 dashes of the rule. "• one
  // two three four five" takes 25 columns and " six" would make 29, so the rest moves to a new
  // line that repeats the bullet. A word of 30 characters is not cut but overflows. An unclosed
  // fence runs to the end of the body, and its lines are not read as bullets.
  const Case table[] = {
      {"## Title", {"│ Title"}},
      {"#hashtag words", {"│ #hashtag words"}},
      {"####### seven", {"│ ####### seven"}},
      {"---", {"│ " + [] { std::string r; for (int i = 0; i < 28; ++i) r += "─"; return r; }()}},
      {"--", {"│ --"}},
      {"> quoted", {"│ │ quoted"}},
      {"- item\n* other", {"│ • item", "│ • other"}},
      {"text\n", {"│ text", "│ "}},
      {"```python\n  x = 1  **y**\n```\nafter", {"│ python  ", "│   x = 1  y", "│ after"}},
      {"```\nunclosed\n- not a bullet", {"│ unclosed", "│ - not a bullet"}},
      {"- one two three four five six seven eight", {"│ • one two three four five", "│ • six seven eight"}},
      {"abcdefghijklmnopqrstuvwxyz0123 end", {"│ abcdefghijklmnopqrstuvwxyz0123", "│ end"}},
      {"a\r", {"│ a\r"}},
  };
  for (const Case& c : table) {
    EXPECT_EQ(render_body(c.body, "│ ", 30, nullptr, none, kPlainPalette), c.lines) << c.body;
  }
}

TEST(BodyMarkup, ColouredMarkersAndMentions) {
  const VariableMap none;
  // The same nonce occurs twice and the later entry wins, so the mention shows ada. The entries
  // with a numeric or missing nonce must not upset the lookup.
  const json::Value mentions = json::Value::parse(
      R"([{"nonce":"_m0000000000000001","user":{"username":"old"}},{"nonce":"_m0000000000000001","user":{"username":"ada"}},
          {"nonce":5},{"user":{"username":"x"}}])");
  // The heading itself closes with a full reset, while the mention inside it closes with 39 so
  // that the bold is still on after the name.
  EXPECT_EQ(render_body("## Hi @_m0000000000000001", "│ ", 40, &mentions, none, kColourPalette),
            (std::vector<std::string>{"│ \x1b[1mHi \x1b[96m@ada\x1b[39m\x1b[0m"}));
  EXPECT_EQ(render_body("> q", "", 40, nullptr, none, kColourPalette),
            (std::vector<std::string>{"\x1b[38;5;246m│\x1b[39m q"}));
  // The rule stops at 40 dashes although the width is 100. The size is in bytes, and each dash
  // takes three in UTF-8.
  EXPECT_EQ(render_body("---", "│ ", 100, nullptr, none, kColourPalette)[0].size(),
            std::string("│ \x1b[38;5;246m\x1b[39m").size() + 40 * 3);
}

}  // namespace
}  // namespace kavro::common::comments
