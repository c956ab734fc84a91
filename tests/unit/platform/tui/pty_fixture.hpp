/*
 * Opens a master and slave pair, sets the window size, types input and collects output under a
 * deadline. A test checks ok() first, hands the slave to the code under test and uses the master
 * itself.
 */
#pragma once
// A pseudo-terminal for tests: the console under test works on the slave
// side; the test plays the terminal on the master side.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

// Owns both descriptors and closes them at the end of its scope, so the code under test must be
// finished with the slave by then.
struct Pty {
  int master = -1;
  int slave = -1;

  // The slave can be opened only after grantpt() and unlockpt(). A failure at any step leaves
  // slave at -1, which ok() reports. O_NOCTTY keeps the pair from becoming the test process's
  // controlling terminal.
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    const char* name = ::ptsname(master);
    if (name) slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  bool ok() const { return master >= 0 && slave >= 0; }

  void set_size(unsigned short cols, unsigned short rows) {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    ::ioctl(master, TIOCSWINSZ, &ws);
  }

  void type(const std::string& bytes) { (void)!::write(master, bytes.data(), bytes.size()); }

  // What the program wrote, collected until `until` appears or the time
  // runs out.
  std::string read_output(const std::string& until = "", int timeout_ms = 2000) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (until.empty() || out.find(until) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master, POLLIN, 0};
      // Without a text to wait for, 50 ms of silence counts as the end of the output. With one,
      // the wait may use all the time that is left.
      int wait = until.empty() ? std::min<int>(50, static_cast<int>(left.count())) : static_cast<int>(left.count());
      if (::poll(&p, 1, wait) <= 0) {
        if (until.empty()) break;
        // Nothing arrived or poll() was interrupted; the deadline check at the top of the loop
        // decides whether to go on.
        continue;
      }
      char buf[1024];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

  // Canonical mode means line-wise input, so false is what a test expects once raw mode has been
  // switched on.
  bool slave_is_canonical() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return (t.c_lflag & ICANON) != 0;
  }
};
