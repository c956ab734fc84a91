#include "platform/tui/job_control.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using namespace kavro::platform::tui;

// A child stops in its own process group (a group whose parent is in the
// same session is not orphaned, so a stop signal is not discarded), the
// parent sees the stop and continues it; the child's exit code says
// whether a continuation was noted on the pipe (1) or not (0).
struct StopCase {
  const char* what;
  void (*stop)();
  int stop_signal;
  int noted_continuation;
};

TEST(JobControl, TheProcessStopsAndNotesOnlyContinuationsItDidNotCause) {
  const StopCase cases[] = {
      // The next reader is told, in case the full screen was being set up.
      {"SIGTSTP without a listener stops as by default", [] { ::raise(SIGTSTP); }, SIGTSTP, 1},
      {"suspend_process: its caller takes the terminal back", [] { suspend_process(); }, SIGTSTP, 0},
      {"a stop by someone else", [] { ::raise(SIGSTOP); }, SIGSTOP, 1},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      auto fd = signal_pipe();
      if (!fd) ::_exit(10);
      c.stop();
      char buf[16];
      const ssize_t n = ::read(*fd, buf, sizeof buf);
      const bool continued = n > 0 && std::string(buf, static_cast<std::size_t>(n)).find(kNoteContinued) != std::string::npos;
      // After the stop the handler is back in place for the next one.
      struct sigaction now {};
      ::sigaction(SIGTSTP, nullptr, &now);
      if (now.sa_handler == SIG_DFL) ::_exit(11);
      ::_exit(continued ? 1 : 0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(WSTOPSIG(status), c.stop_signal);
    ::kill(pid, SIGCONT);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.noted_continuation);
  }
}

}  // namespace
