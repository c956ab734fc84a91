/*
 * Runs a Console on a pseudo-terminal and compares the exact bytes it writes with the escape
 * sequences expected for each mode. Entering switches modes on and may query the keyboard
 * protocol; leaving undoes what is still on. The pty's output is a stream that each read consumes,
 * so tests drain it before the step they measure. The later tests fork, because restoring on a
 * signal or on terminate can only be seen from outside the process that dies.
 */
#include "platform/tui/console.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <future>
#include <stdexcept>
#include <string>

#include "platform/tui/pty_fixture.hpp"

namespace {

using namespace kavro::platform::tui;

constexpr const char* kModesOn = "\x1b[?1049h\x1b[?1004h\x1b[?2004h";
// The second request asks for device attributes, which terminals commonly answer. A reply to it
// without a keyboard reply before it therefore means the Kitty protocol is not spoken, and the
// wait can end early.
constexpr const char* kQuery = "\x1b[?u\x1b[c";
// Showing the cursor comes last, so tests use that sequence as the marker to read up to.
constexpr const char* kModesOff = "\x1b[?2004l\x1b[?1049l\x1b[?1004l\x1b[?25h";

// Plays a terminal that answers the keyboard query with `reply`.
std::future<std::string> answer_query(Pty& pty, std::string reply) {
  // enter() waits for the reply, so the terminal's side must run on another thread. The pty is
  // captured by reference and has to outlive the future; the reply is copied.
  return std::async(std::launch::async, [&pty, reply] {
    std::string seen = pty.read_output(kQuery);
    pty.type(reply);
    return seen;
  });
}

TEST(Console, EnterAndLeaveWithTheKittyProtocol) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Console console(pty.slave, pty.slave);
  // The typed letter comes ahead of both replies, so the console has to separate user input from
  // answers while it waits.
  auto seen = answer_query(pty, "a\x1b[?0u\x1b[?62;22c");
  ASSERT_TRUE(console.enter());
  EXPECT_EQ(seen.get(), std::string(kModesOn) + kQuery);
  EXPECT_EQ(console.keyboard_protocol(), KeyboardProtocol::Kitty);
  EXPECT_TRUE(console.is_raw_mode());
  EXPECT_FALSE(pty.slave_is_canonical());
  EXPECT_EQ(pty.read_output("\x1b[>3u"), "\x1b[>3u");
  // A key typed while the terminal answered is not lost.
  auto pending = console.take_pending_events();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(to_string(pending[0]), "key a");

  ASSERT_TRUE(console.leave());
  // The keyboard flags are popped before the screen modes are reset, undoing the push that
  // followed them on entry.
  EXPECT_EQ(pty.read_output("\x1b[?25h"), std::string("\x1b[<u") + kModesOff);
  EXPECT_TRUE(pty.slave_is_canonical());
  // Leaving again changes nothing and writes nothing.
  ASSERT_TRUE(console.leave());
  EXPECT_EQ(pty.read_output(), "");
}

TEST(Console, ModifyOtherKeysWhenTheTerminalDoesNotSpeakKitty) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Console console(pty.slave, pty.slave);
  auto seen = answer_query(pty, "\x1b[?62c");
  ASSERT_TRUE(console.enter());
  // Waiting here ensures the helper thread has finished reading, so it can't take bytes that the
  // next read expects.
  seen.get();
  EXPECT_EQ(console.keyboard_protocol(), KeyboardProtocol::ModifyOtherKeys);
  EXPECT_EQ(pty.read_output("\x1b[>4;2m"), "\x1b[>4;2m");
  ASSERT_TRUE(console.leave());
  EXPECT_EQ(pty.read_output("\x1b[?25h"), std::string("\x1b[>4;0m") + kModesOff);
  // Entering again reuses the answer: no second query.
  ASSERT_TRUE(console.enter());
  EXPECT_EQ(pty.read_output("\x1b[>4;2m"), std::string(kModesOn) + "\x1b[>4;2m");
  ASSERT_TRUE(console.leave());
}

TEST(Console, NoEnhancementWhenSwitchedOff) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  // With the first option false no query is sent, so enter() needs no helper thread to answer it.
  Console console(pty.slave, pty.slave, ConsoleOptions{false, 100});
  ASSERT_TRUE(console.enter());
  EXPECT_EQ(console.keyboard_protocol(), KeyboardProtocol::Legacy);
  EXPECT_EQ(pty.read_output(), kModesOn);
  ASSERT_TRUE(console.leave());
  EXPECT_EQ(pty.read_output(), kModesOff);
}

TEST(Console, MouseCaptureIsUndoneOnLeave) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Console console(pty.slave, pty.slave, ConsoleOptions{false, 100});
  ASSERT_TRUE(console.enter());
  ASSERT_TRUE(console.enable_mouse_capture());
  // Discards the bytes of entering and of enabling the mouse, leaving just those of leave() to
  // compare.
  pty.read_output();
  ASSERT_TRUE(console.leave());
  EXPECT_EQ(pty.read_output(), std::string("\x1b[?1006l\x1b[?1002l\x1b[?1000l") + kModesOff);
}

TEST(Console, SingleSteps) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Console console(pty.slave, pty.slave, ConsoleOptions{false, 100});
  ASSERT_TRUE(console.enable_bracketed_paste());
  ASSERT_TRUE(console.enable_bracketed_paste());  // already on: nothing written
  ASSERT_TRUE(console.enter_alternate_screen());
  EXPECT_EQ(pty.read_output(), "\x1b[?2004h\x1b[?1049h");
  ASSERT_TRUE(console.leave_alternate_screen());
  EXPECT_EQ(pty.read_output(), "\x1b[?1049l");
  // What is still on is undone on the way out.
  ASSERT_TRUE(console.leave());
  // The alternate screen was already left by hand, so its off sequence isn't repeated; showing the
  // cursor is written even though nothing here hid it.
  EXPECT_EQ(pty.read_output(), "\x1b[?2004l\x1b[?25h");
}

TEST(Console, RestoreTerminalUndoesEverythingOnce) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Console console(pty.slave, pty.slave, ConsoleOptions{false, 100});
  ASSERT_TRUE(console.enter());
  pty.read_output();
  // It takes no console, so it has to find the active modes through state shared across the
  // process. Unlike leave(), it also resets the text style, with the sequence just before the
  // cursor is shown.
  restore_terminal();
  EXPECT_EQ(pty.read_output(), "\x1b[?2004l\x1b[?1049l\x1b[?1004l\x1b[0m\x1b[?25h");
  EXPECT_TRUE(pty.slave_is_canonical());
  restore_terminal();
  EXPECT_EQ(pty.read_output(), "");
}

TEST(Console, SizeOfTheWindow) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  pty.set_size(132, 43);
  Console console(pty.slave, pty.slave);
  auto size = console.size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (Size{132, 43}));
}

TEST(Console, AWindowOfNoSizeYetIsASizeNotAFailure) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  pty.set_size(0, 0);
  Console console(pty.slave, pty.slave);
  auto size = console.size();
  ASSERT_TRUE(size) << size.error().message;
  EXPECT_EQ(*size, (Size{0, 0}));
}

TEST(Console, IsATerminalOnlyWhenInputAndOutputAre) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_TRUE(Console(pty.slave, pty.slave).is_terminal());
  EXPECT_FALSE(Console(pty.slave, fds[1]).is_terminal());
  EXPECT_FALSE(Console(fds[0], pty.slave).is_terminal());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Console, RawModeFailsOnSomethingThatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Console console(fds[0], fds[1]);
  auto r = console.enable_raw_mode();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ENOTTY);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A child process enters full-screen mode on the pty and dies; the parent
// checks what reached the terminal.
std::string output_of_dying_child(Pty& pty, void (*die)(), int& status) {
  // The child reports through its status: 3 means entering failed, 4 means die() returned, and a
  // death by signal is what the callers expect.
  pid_t pid = ::fork();
  if (pid == 0) {
    // SIGQUIT and the faults would leave a core file behind.
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    Console console(pty.slave, pty.slave, ConsoleOptions{false, 100});
    if (!console.enter()) ::_exit(3);
    install_restore_handlers();
    die();
    ::_exit(4);
  }
  // Reads before reaping, so the child can't stall on a full terminal buffer while the parent
  // waits for it.
  std::string out = pty.read_output("\x1b[?25h", 5000);
  ::waitpid(pid, &status, 0);
  return out;
}

TEST(Console, EndingSignalsRestoreBeforeDying) {
  // Static because the lambda must convert to a plain function pointer and so can't capture. It is
  // set before the fork, which gives the child its copy.
  static int sig_to_raise = 0;
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGUSR1, SIGALRM, SIGRTMIN}) {
    SCOPED_TRACE(strsignal(sig));
    Pty pty;
    ASSERT_TRUE(pty.ok());
    int status = 0;
    sig_to_raise = sig;
    std::string out = output_of_dying_child(pty, [] { ::raise(sig_to_raise); }, status);
    EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos) << out;
    EXPECT_TRUE(pty.slave_is_canonical());
    // Restoring must not turn the death into a normal exit: the parent still has to see the
    // original signal as the cause.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}

TEST(Console, AnIgnoredSignalLeavesTheFullScreenOn) {
  // As under nohup: the hang-up is ignored and the program goes on.
  Pty pty;
  ASSERT_TRUE(pty.ok());
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGHUP, SIG_IGN);
    Console console(pty.slave, pty.slave, ConsoleOptions{false, 100});
    if (!console.enter()) ::_exit(3);
    install_restore_handlers();
    ::raise(SIGHUP);
    (void)console.write("still-here");
    ::_exit(console.is_raw_mode() ? 0 : 4);
  }
  // The marker is written after the signal was raised, so a restore sequence sent by the handler
  // would appear ahead of it in this output.
  std::string out = pty.read_output("still-here", 5000);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(out.find("\x1b[?1049l"), std::string::npos) << out;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Console, TerminateRestoresBeforeAborting) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  int status = 0;
  // std::terminate ends in abort, hence SIGABRT below, but only after the full screen has been
  // left.
  std::string out = output_of_dying_child(pty, [] { std::terminate(); }, status);
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos) << out;
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
}

}  // namespace
