/*
 * Checks read_line on three kinds of descriptor: a pipe, an invalid one, and the slave end of a
 * pseudo-terminal. The terminal tests type by writing to the master, read on the slave, then look
 * at what the terminal echoed back and at its ECHO flag. Hidden reads run in a thread or a forked
 * child, so the test can wait for echo to go off before it types or sends a signal.
 */
#include "platform/terminal_input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <string>

namespace kavro::platform::terminal_input {
namespace {

struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    // O_NOCTTY keeps either end from becoming the controlling terminal of the test process.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  // Collects echoed output until the master has been silent for 200 ms, so a check that text is
  // absent also waits for late echo.
  std::string drain() const {
    std::string out;
    char buffer[256];
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // The modes belong to the terminal, not to a descriptor, so this sees changes made by another
  // thread or process.
  bool echo_on() const {
    termios modes{};
    ::tcgetattr(slave, &modes);
    return (modes.c_lflag & ECHO) != 0;
  }
};

// Closes the write end, so the reader meets end of input after the text; the caller closes the
// returned end.
int pipe_with(const std::string& text) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  return fds[0];
}

TEST(ReadLine, PipeGivesOneLineAtATime) {
  const int fd = pipe_with("first\nsecond\r\nlast");
  EXPECT_EQ(read_line(fd, true), "first\n");
  EXPECT_EQ(read_line(fd, false), "second\r\n");
  // End of input ends this line without a newline, and the next read gives an empty string rather
  // than an error.
  EXPECT_EQ(read_line(fd, true), "last");
  EXPECT_EQ(read_line(fd, false), "");
  ::close(fd);
}

TEST(ReadLine, ReadFailureIsTheSystemMessage) {
  auto failed = read_line(-1, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Bad file descriptor");
}

TEST(ReadLine, TerminalHidesTheSecretAndRestoresEcho) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  ASSERT_TRUE(pty.echo_on());
  std::expected<std::string, std::string> hidden;
  std::thread reader([&] { hidden = read_line(pty.slave, true); });
  // What is typed once echo is off never shows.
  while (pty.echo_on()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(::write(pty.master, "hunter2\n", 8), 8);
  reader.join();
  EXPECT_EQ(hidden, "hunter2\n");
  EXPECT_TRUE(pty.echo_on());
  EXPECT_EQ(pty.drain().find("hunter2"), std::string::npos);

  // A line typed ahead (a pasted user name and password) is not thrown away.
  ASSERT_EQ(::write(pty.master, "ahead\n", 6), 6);
  EXPECT_EQ(read_line(pty.slave, true), "ahead\n");
  (void)pty.drain();

  // Without hiding, the terminal echoes as usual.
  ASSERT_EQ(::write(pty.master, "visible\n", 8), 8);
  EXPECT_EQ(read_line(pty.slave, false), "visible\n");
  EXPECT_NE(pty.drain().find("visible"), std::string::npos);
}

TEST(ReadLine, SignalDuringHiddenReadRestoresEcho) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    // Tell the parent once echo is off, then wait for the signal inside the read.
    std::thread([fd = pty.slave, w = ready[1]] {
      for (;;) {
        termios modes{};
        ::tcgetattr(fd, &modes);
        if ((modes.c_lflag & ECHO) == 0) break;
        ::usleep(1000);
      }
      (void)!::write(w, "x", 1);
    }).detach();
    (void)read_line(pty.slave, true);
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // The byte arrives only after echo is off, so the signal lands while the terminal is hidden.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child must die of SIGTERM itself; reaching _exit(0) would fail here.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(pty.echo_on());
}

}  // namespace
}  // namespace kavro::platform::terminal_input
