/*
 * Feeds raw terminal bytes to the decoder and compares the resulting keys, mouse events, pastes
 * and query replies with short text descriptions. Most tests are tables run through decode(),
 * which uses a fresh InputDecoder per case, so no state leaks between cases. Bytes that could
 * still grow into a longer sequence are held until more arrive or flush() settles them. The last
 * tests look at that held state directly, and at decode_input, the stateless step that takes the
 * bytes and reports how many it used.
 */
#include "platform/tui/input_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kavro::platform::tui;

// Replies to queries are not events, so they are told apart first. Paste text is spelled out in
// full so that the tables can compare its content.
std::string describe(const InputItem& item) {
  if (auto* f = std::get_if<KeyboardFlagsReply>(&item)) return "flags " + std::to_string(f->flags);
  if (std::holds_alternative<DeviceAttributesReply>(item)) return "attributes";
  const Event& e = std::get<Event>(item);
  if (auto* p = std::get_if<Paste>(&e)) return "paste:" + p->text;
  return to_string(e);
}

// Feeds the bytes in the given pieces, then lets the Esc time-out pass.
std::vector<std::string> decode(std::vector<std::string> pieces, bool flush = true) {
  // One decoder takes all pieces, so a sequence split over reads is joined again. With flush
  // false, the result shows what the bytes alone decide, before any time-out.
  InputDecoder d;
  std::vector<InputItem> items;
  for (const auto& p : pieces) d.feed(p, items);
  if (flush) d.flush(items);
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(describe(i));
  return out;
}

// The bytes are a std::string because input may hold a NUL; such a case must give its length, or
// the literal would end at the NUL.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> expected;
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(decode({c.bytes}), c.expected) << c.name;
  }
}

// Esc directly before a key means Alt. Literals such as "\x1b" "b" are split because a hex escape
// takes every hex digit that follows, so b would otherwise become part of the number.
TEST(InputDecoder, LegacyKeys) {
  run_cases({
      {"letter", "a", {"key a"}},
      {"upper-case letter carries Shift", "A", {"key S-A"}},
      {"two-byte character", "\xc3\xa9", {"key \xc3\xa9"}},
      {"upper-case non-ASCII carries Shift", "\xc3\x89", {"key S-\xc3\x89"}},
      {"capital without a lower-case form carries Shift", "\xf0\x9d\x90\x80", {"key S-\xf0\x9d\x90\x80"}},
      {"circled capital carries Shift", "\xe2\x92\xb6", {"key S-\xe2\x92\xb6"}},
      {"wide character", "\xe4\xb8\xad", {"key \xe4\xb8\xad"}},
      {"enter", "\r", {"key Enter"}},
      {"line feed is Ctrl+J", "\n", {"key C-j"}},
      {"tab", "\t", {"key Tab"}},
      {"delete byte is Backspace", "\x7f", {"key Backspace"}},
      {"^H is Ctrl+H", "\x08", {"key C-h"}},
      {"ctrl+c", "\x03", {"key C-c"}},
      {"ctrl+space", std::string("\0", 1), {"key C-Space"}},
      {"ctrl+backslash", "\x1c", {"key C-4"}},
      {"lone escape after the time-out", "\x1b", {"key Esc"}},
      {"two escapes are two presses", "\x1b\x1b", {"key Esc", "key Esc"}},
      {"alt+b", "\x1b" "b", {"key M-b"}},
      {"alt+shift+b", "\x1b" "B", {"key M-S-B"}},
      {"alt+backspace", "\x1b\x7f", {"key M-Backspace"}},
      {"alt+ctrl+c", "\x1b\x03", {"key C-M-c"}},
      {"alt+[ after the time-out", "\x1b[", {"key M-["}},
      {"several keys in one read", "ab\r", {"key a", "key b", "key Enter"}},
  });
}

// The modifier parameter is one plus a bit mask of Shift 1, Alt 2 and Ctrl 4. So 5 is 1+4, Ctrl,
// and 3 is 1+2, Alt. Dropping an unknown sequence must consume it up to its final byte, or its
// tail would be typed as text.
TEST(InputDecoder, LegacySequences) {
  run_cases({
      {"up", "\x1b[A", {"key Up"}},
      {"ctrl+up", "\x1b[1;5A", {"key C-Up"}},
      {"shift+down", "\x1b[1;2B", {"key S-Down"}},
      {"alt+right", "\x1b[1;3C", {"key M-Right"}},
      {"application-mode left", "\x1bOD", {"key Left"}},
      {"home and end", "\x1b[H\x1b[F", {"key Home", "key End"}},
      {"vt home and end", "\x1b[1~\x1b[4~", {"key Home", "key End"}},
      {"insert delete", "\x1b[2~\x1b[3~", {"key Insert", "key Delete"}},
      {"ctrl+delete", "\x1b[3;5~", {"key C-Delete"}},
      {"page up and down", "\x1b[5~\x1b[6~", {"key PageUp", "key PageDown"}},
      {"back tab", "\x1b[Z", {"key S-BackTab"}},
      {"F1 SS3", "\x1bOP", {"key F1"}},
      {"shift+F1", "\x1b[1;2P", {"key S-F1"}},
      {"F5", "\x1b[15~", {"key F5"}},
      {"F12", "\x1b[24~", {"key F12"}},
      {"linux console F1", "\x1b[[A", {"key F1"}},
      {"keypad enter", "\x1bOM", {"key Enter keypad"}},
      {"unknown sequence is dropped", "\x1b[999;999X" "a", {"key a"}},
      {"invalid byte is dropped", "\xff" "a", {"key a"}},
  });
}

// The form is 27, modifiers, character code. In 27;6;80 the modifiers are 6-1=5, Shift and Ctrl,
// and 80 is P; it is lowered to p so that it equals the report with 112, and a key binding matches
// either.
TEST(InputDecoder, ModifyOtherKeys) {
  run_cases({
      {"shift+enter", "\x1b[27;2;13~", {"key S-Enter"}},
      {"ctrl+i differs from tab", "\x1b[27;5;105~", {"key C-i"}},
      {"ctrl+h differs from backspace", "\x1b[27;5;104~", {"key C-h"}},
      {"ctrl+tab", "\x1b[27;5;9~", {"key C-Tab"}},
      {"ctrl+shift+p as upper case", "\x1b[27;6;80~", {"key C-S-p"}},
      {"ctrl+shift+p as lower case", "\x1b[27;6;112~", {"key C-S-p"}},
      {"alt+a", "\x1b[27;3;97~", {"key M-a"}},
      {"ctrl+backspace", "\x1b[27;5;127~", {"key C-Backspace"}},
      {"tmux csi-u form", "\x1b[13;2u", {"key S-Enter"}},
  });
}

// The modifier field may carry an event type after a colon: 2 is a repeat, 3 a release, and none
// means a press. Super adds 8, so 9 is Super alone. In 49:33 the second code is the shifted
// character, which replaces the first and absorbs Shift: the key is "!", not S-1.
TEST(InputDecoder, KittyProtocol) {
  run_cases({
      {"shift+enter", "\x1b[13;2u", {"key S-Enter"}},
      {"ctrl+i", "\x1b[105;5u", {"key C-i"}},
      {"tab", "\x1b[9u", {"key Tab"}},
      {"shift+tab", "\x1b[9;2u", {"key S-BackTab"}},
      {"ctrl+shift+p", "\x1b[112;6u", {"key C-S-p"}},
      {"ctrl+c", "\x1b[99;5u", {"key C-c"}},
      {"alt+shift+a like legacy", "\x1b[97;4u", {"key M-S-A"}},
      {"escape", "\x1b[27u", {"key Esc"}},
      {"ctrl+backspace", "\x1b[127;5u", {"key C-Backspace"}},
      {"repeat", "\x1b[97;1:2u", {"key a repeat"}},
      {"release", "\x1b[97;1:3u", {"key a release"}},
      {"release of ctrl+up", "\x1b[1;5:3A", {"key C-Up release"}},
      {"release of delete", "\x1b[3;1:3~", {"key Delete release"}},
      {"keypad digit", "\x1b[57399u", {"key 0 keypad"}},
      {"F13", "\x1b[57376u", {"key F13"}},
      {"left shift key", "\x1b[57441;2u", {"key S-Modifier(0)"}},
      {"media play", "\x1b[57428u", {"key Media(0)"}},
      {"super+a", "\x1b[97;9u", {"key D-a"}},
      {"alternate key names the shifted character", "\x1b[49:33;2u", {"key !"}},
      {"flags reply", "\x1b[?3u", {"flags 3"}},
      {"device attributes reply", "\x1b[?62;22c", {"attributes"}},
  });
}

// Positions count from 1 on the wire and from 0 in events, so 10;5 becomes 9,4. The button number
// also carries flags: 20 is Shift 4 plus Ctrl 16 on the left button, and 32 marks motion. The X10
// form adds 32 to each byte: "+" is 43, giving column 11 and so 10. The rxvt form adds it to the
// button only.
TEST(InputDecoder, PasteFocusAndMouse) {
  run_cases({
      {"paste", "\x1b[200~hello\r\nworld\x1b[201~", {"paste:hello\r\nworld"}},
      {"paste keeps escapes inside", "\x1b[200~a\x1b[Ab\x1b[201~x", {"paste:a\x1b[Ab", "key x"}},
      {"empty paste", "\x1b[200~\x1b[201~", {"paste:"}},
      {"focus gained", "\x1b[I", {"focus gained"}},
      {"focus lost", "\x1b[O", {"focus lost"}},
      {"sgr press", "\x1b[<0;10;5M", {"mouse down left 9,4"}},
      {"sgr release", "\x1b[<0;10;5m", {"mouse up left 9,4"}},
      {"sgr right press", "\x1b[<2;1;1M", {"mouse down right 0,0"}},
      {"sgr drag", "\x1b[<32;3;4M", {"mouse drag left 2,3"}},
      {"sgr move", "\x1b[<35;3;4M", {"mouse moved 2,3"}},
      {"wheel up", "\x1b[<64;1;1M", {"mouse scroll-up 0,0"}},
      {"wheel down", "\x1b[<65;1;1M", {"mouse scroll-down 0,0"}},
      {"modifiers", "\x1b[<20;1;1M", {"mouse down left 0,0 C-S-"}},
      {"x10 press", "\x1b[M +!", {"mouse down left 10,0"}},
      {"rxvt press", "\x1b[32;11;1M", {"mouse down left 10,0"}},
  });
}

TEST(InputDecoder, IncompleteSequencesWaitForTheirRest) {
  // The cuts fall in the awkward places: after Esc, inside a parameter, inside a UTF-8 character
  // and inside both paste markers.
  EXPECT_EQ(decode({"\x1b[1;5", "A"}, false), (std::vector<std::string>{"key C-Up"}));
  EXPECT_EQ(decode({"\x1b", "[A"}, false), (std::vector<std::string>{"key Up"}));
  EXPECT_EQ(decode({"\x1b", "O", "P"}, false), (std::vector<std::string>{"key F1"}));
  EXPECT_EQ(decode({"\xe4", "\xb8", "\xad"}, false), (std::vector<std::string>{"key \xe4\xb8\xad"}));
  EXPECT_EQ(decode({"\x1b[<0;1", "0;5M"}, false), (std::vector<std::string>{"mouse down left 9,4"}));
  EXPECT_EQ(decode({"\x1b[20", "0~ab", "c\x1b[2", "01~"}, false), (std::vector<std::string>{"paste:abc"}));
  // Nothing is decided before the time-out...
  EXPECT_TRUE(decode({"\x1b"}, false).empty());
  EXPECT_TRUE(decode({"\x1b[1;"}, false).empty());
  // ...and after it the unfinished tail is settled.
  EXPECT_EQ(decode({"\x1b[1;"}), (std::vector<std::string>{}));
  // An unterminated paste still delivers its text, whereas half a character yields nothing, as the
  // next case shows.
  EXPECT_EQ(decode({"\x1b[200~ab"}), (std::vector<std::string>{"paste:ab"}));
  EXPECT_EQ(decode({"x\xe4\xb8"}), (std::vector<std::string>{"key x"}));
}

// A terminal's OSC answer (to a colour or clipboard query some program made)
// is dropped whole, never typed as text.
TEST(InputDecoder, OscAnswersAreDropped) {
  // BEL or ST ends an answer and CAN cancels it. An Esc that doesn't form ST also ends it, but
  // then begins a sequence of its own, so the arrow key after a cut answer survives.
  run_cases({
      {"ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07", {}},
      {"ended by ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\", {}},
      {"keys around it", "a\x1b]52;c;aGVsbG8=\x07" "b", {"key a", "key b"}},
      {"cancelled by CAN", "\x1b]11;rgb\x18x", {"key x"}},
      {"cut short by another sequence", "\x1b]11;rgb:00\x1b[A", {"key Up"}},
      {"empty", "\x1b]\x07", {}},
      {"unfinished at the time-out", "\x1b]11;rgb:00", {}},
      {"alt+] alone after the time-out", "\x1b]", {"key M-]"}},
  });
  // Split over reads: the tail is not typed either.
  EXPECT_EQ(decode({"\x1b]11;rgb:1", "234/5678/9abc", "\x1b", "\\q"}, false), (std::vector<std::string>{"key q"}));
  // Steps through one answer by hand, as the flag changes with the first byte after the bracket.
  InputDecoder d;
  std::vector<InputItem> items;
  d.feed("\x1b]", items);
  EXPECT_FALSE(d.in_osc());  // may still be Alt+]
  d.feed("11;rgb", items);
  EXPECT_TRUE(d.in_osc());
  d.feed("\x07", items);
  EXPECT_FALSE(d.has_pending());
  EXPECT_TRUE(items.empty());
}

TEST(InputDecoder, PendingState) {
  InputDecoder d;
  std::vector<InputItem> items;
  // Text is held back until the end marker, so the two reads give one paste rather than two.
  d.feed("\x1b[200~some", items);
  EXPECT_TRUE(items.empty());
  EXPECT_TRUE(d.has_pending());
  EXPECT_TRUE(d.in_paste());
  d.feed(" text\x1b[201~q", items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(describe(items[0]), "paste:some text");
  EXPECT_FALSE(d.has_pending());
  EXPECT_FALSE(d.in_paste());
}

TEST(InputDecoder, PureStepReportsWhatItConsumed) {
  // The second argument says whether more bytes may follow. With true a lone Esc stays undecided;
  // with false, as after the time-out, the same byte is the Esc key.
  auto r = decode_input("\x1b", true);
  EXPECT_EQ(r.status, DecodeStatus::Incomplete);
  r = decode_input("\x1b", false);
  ASSERT_EQ(r.status, DecodeStatus::Item);
  EXPECT_EQ(r.consumed, 1u);
  r = decode_input("\x1b[1;5Arest", true);
  ASSERT_EQ(r.status, DecodeStatus::Item);
  // Esc, [, 1, ;, 5 and A make six bytes; "rest" is left for the next call.
  EXPECT_EQ(r.consumed, 6u);
  EXPECT_EQ(std::get<KeyEvent>(std::get<Event>(r.item)),
            (KeyEvent{KeyCode::of(Key::Up), key_mod::CONTROL, KeyEventKind::Press, key_state::NONE}));
  r = decode_input("\x1b[99X", true);
  EXPECT_EQ(r.status, DecodeStatus::Skipped);
  // A skipped sequence still reports its length, so the caller can step past it.
  EXPECT_EQ(r.consumed, 5u);
  // A runaway parameter list is dropped rather than waited for forever.
  r = decode_input("\x1b[" + std::string(100, '1'), true);
  EXPECT_EQ(r.status, DecodeStatus::Skipped);
}

}  // namespace
