#include "platform/text/terminal_safe.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/replacement_text.hpp"

namespace kavro::platform::text {
namespace {

struct Case {
  std::string text;
  std::string shown;       // line feeds dropped
  std::string shown_lines;  // line feeds kept
};

using replacement_text::kR;

const Case kCases[] = {
    // Kept as they are.
    {"plain name-1.0", "plain name-1.0", "plain name-1.0"},
    {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
     "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
    {"", "", ""},
    {"\xC2\xA0\xC2\xBF\xE2\x80\x8F\xE2\x81\xA0", "\xC2\xA0\xC2\xBF\xE2\x80\x8F\xE2\x81\xA0",
     "\xC2\xA0\xC2\xBF\xE2\x80\x8F\xE2\x81\xA0"},  // NBSP, U+00BF, RLM, U+2060: not controls
    // CSI, whole.
    {"i0\x1b[2J", "i0", "i0"},
    {"\x1b[31mred\x1b[0m", "red", "red"},
    {"a\x1b[?25lb", "ab", "ab"},
    {"a\x1b[1;2 qb", "ab", "ab"},  // with an intermediate byte
    {"a\x1b[12", "a", "a"},        // cut off by the end
    {"a\x1b[", "a", "a"},
    {"a\x1b[31\x01m", "am", "am"},  // a stray byte ends a malformed CSI
    // OSC, ended by BEL or ST, or by the end.
    {"\x1b]0;title\x07name", "name", "name"},
    {"\x1b]0;title\x1b\\name", "name", "name"},
    {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link", "link"},
    {"a\x1b]0;never ended", "a", "a"},
    {"a\x1b]0;title\x1b", "a", "a"},
    // DCS, SOS, PM, APC strings end only at ST.
    {"a\x1bPq#0;2;0;0;0\x07still\x1b\\b", "ab", "ab"},
    {"a\x1bXsos\x1b\\b", "ab", "ab"},
    {"a\x1b^pm\x1b\\b", "ab", "ab"},
    {"a\x1b_Gf=24;AAAA\x1b\\b", "ab", "ab"},
    {"a\x1b_unterminated", "a", "a"},
    // ESC with intermediates, and two-byte sequences.
    {"a\x1b(0qqq\x1b(Bb", "aqqqb", "aqqqb"},
    {"a\x1b" "cb", "ab", "ab"},
    {"a\x1b" "7b\x1b" "8", "ab", "ab"},
    {"a\x1b#8b", "ab", "ab"},
    {"a\x1b", "a", "a"},
    {"a\x1b\x1b[2Jb", "ab", "ab"},
    {"a\x1b\xC3\xA9", "a\xC3\xA9", "a\xC3\xA9"},  // ESC before a non-ASCII character: the ESC alone
    // C1 introducers in their UTF-8 form start the same sequences.
    {"a\xC2\x9B" "2Jb", "ab", "ab"},
    {"a\xC2\x9D" "0;t\x07" "b", "ab", "ab"},
    {"a\xC2\x90q\xC2\x9C" "b", "ab", "ab"},
    {"a\xC2\x9F" "apc\x1b\\b", "ab", "ab"},
    // Other C0 and C1 controls, and DEL.
    {"a\x01\x08\x0b\x0c\r\x7f" "b", "ab", "ab"},
    {"a\xC2\x80\xC2\x85\xC2\x8D\xC2\x9C\xC2\x9A" "b", "ab", "ab"},
    {"tab\there", "tab here", "tab here"},
    {"two\r\nlines\n", "twolines", "two\nlines\n"},
    // Bidi embeddings, overrides and isolates.
    {"a\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE" "b", "ab", "ab"},
    {"a\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9" "b", "ab", "ab"},
    {"txt.\xE2\x80\xAE" "fdp.exe", "txt.fdp.exe", "txt.fdp.exe"},
    // Ill-formed UTF-8: one U+FFFD per maximal ill-formed subsequence; a raw C1 byte too.
    {"a\xFF" "b", "a" + kR + "b", "a" + kR + "b"},
    {"a\x9B" "2J", "a" + kR + "2J", "a" + kR + "2J"},
    {"a\xE2\x80", "a" + kR, "a" + kR},
    {"a\xF0\x9F\x98", "a" + kR, "a" + kR},
    {"a\xC2", "a" + kR, "a" + kR},  // a C1 control cut in half
    {"\xED\xA0\x80", kR + kR + kR, kR + kR + kR},
    // Long plain runs around what goes (the eight-byte skip).
    {std::string(19, 'x') + "\x1b[2J" + std::string(9, 'y') + "\x7f", std::string(19, 'x') + std::string(9, 'y'),
     std::string(19, 'x') + std::string(9, 'y')},
    {std::string(16, '~') + "\x1f", std::string(16, '~'), std::string(16, '~')},
    // Sign-in texts from the service or a browser.
    {"ok\x1b]0;owned\x07 \x1b[2Jdone\r\n\ttab\x7f\xc2\x9b" "31m", "ok done tab", "ok done\n tab"},
    {"\xC3\xA9 \xE2\x9C\x93 \xff", "\xC3\xA9 \xE2\x9C\x93 " + kR, "\xC3\xA9 \xE2\x9C\x93 " + kR},
};

TEST(TerminalSafe, RemovesWhatATerminalWouldObey) {
  for (const auto& c : kCases) {
    EXPECT_EQ(terminal_safe(c.text), c.shown) << testing::PrintToString(c.text);
    EXPECT_EQ(terminal_safe(c.text, LineFeeds::Keep), c.shown_lines) << testing::PrintToString(c.text);
    EXPECT_EQ(is_terminal_safe(c.text), c.text == c.shown) << testing::PrintToString(c.text);
    EXPECT_EQ(is_terminal_safe(c.text, LineFeeds::Keep), c.text == c.shown_lines) << testing::PrintToString(c.text);
    // What comes out is left alone by a second pass.
    EXPECT_EQ(terminal_safe(c.shown), c.shown) << testing::PrintToString(c.text);
  }
}

TEST(TerminalSafe, AppendsAfterWhatIsThere) {
  std::string out = "\x1b[1m";
  append_terminal_safe(out, "x\x1b[2Jy");
  EXPECT_EQ(out, "\x1b[1mxy");
}

}  // namespace
}  // namespace kavro::platform::text
