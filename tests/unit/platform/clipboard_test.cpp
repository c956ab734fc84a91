/*
 * Checks the escape sequence that carries text to the terminal's clipboard, and that it is written
 * to a pseudo-terminal but refused for a pipe or oversized text.
 */
#include "platform/clipboard.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/tui/pty_fixture.hpp"

namespace kavro::platform::clipboard {
namespace {

TEST(Clipboard, Osc52Sequence) {
  // The text travels as padded base64 between the prefix and a closing BEL, so "hi" becomes aGk=.
  EXPECT_EQ(osc52_sequence("hi"), "\x1b]52;c;aGk=\x07");
  EXPECT_EQ(osc52_sequence(""), "\x1b]52;c;\x07");
  EXPECT_EQ(osc52_sequence("/v1/users/ann"), "\x1b]52;c;L3YxL3VzZXJzL2Fubg==\x07");
}

// The sequence goes to a terminal only; what is not one has no clipboard.
TEST(Clipboard, CopiesThroughATerminalOnly) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(copy_via_terminal(fds[1], "x").error(), "Clipboard not available");
  ::close(fds[0]);
  ::close(fds[1]);

  Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(copy_via_terminal(pty.slave, "/v1/users/ann"));
  EXPECT_EQ(pty.read_output("\x07", 5000), "\x1b]52;c;L3YxL3VzZXJzL2Fubg==\x07");

  // One byte over the limit, 1048576 + 1, is the smallest size that must fail.
  const std::string big(kMaxBytes + 1, 'a');
  EXPECT_EQ(copy_via_terminal(pty.slave, big).error(),
            "Text too large for the clipboard (1048577 bytes, at most 1048576)");
}

}  // namespace
}  // namespace kavro::platform::clipboard
