/*
 * Checks that standard input is read once and then answered from a slot, with text, a read error
 * or no input as the outcome. Pipes and a pseudo-terminal take the place of the real stream.
 */
#include "cli/stdin.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kavro::cli::stdin {
namespace {

// A pipe holding `bytes`, closed for writing; the read end is returned.
int pipe_with(std::string_view bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Nobody reads yet, so the bytes must fit the pipe's buffer or this write would block.
  EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  return fds[0];
}

TEST(ValueOrStdin, ReadsOnceAndKeepsTheFinalNewline) {
  InputSlot slot;
  const int fd = pipe_with("line one\nline two\n");
  Outcome first = value_or_fd(slot, fd);
  ASSERT_TRUE(std::holds_alternative<std::string_view>(first));
  EXPECT_EQ(std::get<std::string_view>(first), "line one\nline two\n");
  // The second call does not read again: the pipe is already drained, yet the text is the same.
  Outcome second = value_or_fd(slot, fd);
  ASSERT_TRUE(std::holds_alternative<std::string_view>(second));
  EXPECT_EQ(std::get<std::string_view>(second), "line one\nline two\n");
  ::close(fd);
}

TEST(ValueOrStdin, EmptyInputIsEmptyText) {
  InputSlot slot;
  const int fd = pipe_with("");
  Outcome out = value_or_fd(slot, fd);
  ASSERT_TRUE(std::holds_alternative<std::string_view>(out));
  EXPECT_EQ(std::get<std::string_view>(out), "");
  ::close(fd);
}

// E2 82 begins a three-byte sequence and lacks the last byte, hence "incomplete" from index 2,
// after a and b. FF can begin no sequence, hence "invalid" from index 1.
TEST(ValueOrStdin, InvalidUtf8FailsTheSameWayTwice) {
  InputSlot slot;
  const int fd = pipe_with("ab\xE2\x82");
  for (int round = 0; round < 2; ++round) {
    Outcome out = value_or_fd(slot, fd);
    ASSERT_TRUE(std::holds_alternative<ReadError>(out));
    EXPECT_EQ(std::get<ReadError>(out).message, "stdin was not valid UTF-8: incomplete utf-8 byte sequence from index 2");
  }
  // The failure is kept too; otherwise the second round would find a drained pipe and report empty
  // text.
  ASSERT_TRUE(slot.has_value());
  ::close(fd);

  InputSlot other;
  const int fd2 = pipe_with("a\xFFz");
  Outcome out = value_or_fd(other, fd2);
  ASSERT_TRUE(std::holds_alternative<ReadError>(out));
  EXPECT_EQ(std::get<ReadError>(out).message, "stdin was not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1");
  ::close(fd2);
}

TEST(ValueOrStdin, ATerminalGivesNoInputAndLeavesTheSlotEmpty) {
  // O_NOCTTY keeps the terminal from becoming the test process's controlling one.
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0) GTEST_SKIP() << "no pseudo-terminal available";
  InputSlot slot;
  EXPECT_TRUE(std::holds_alternative<NoInput>(value_or_fd(slot, fd)));
  EXPECT_FALSE(slot.has_value());
  ::close(fd);
}

TEST(ValueOrStdin, AClosedDescriptorReadsAsEmpty) {
  InputSlot slot;
  // A number assumed not to be open; the failed read counts as empty text, not as a ReadError.
  Outcome out = value_or_fd(slot, 987);
  ASSERT_TRUE(std::holds_alternative<std::string_view>(out));
  EXPECT_EQ(std::get<std::string_view>(out), "");
}

}  // namespace
}  // namespace kavro::cli::stdin
