#include "platform/tui/external_guard.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kavro::platform::tui;

// A stand-in for the program: a child that waits to be ended.
pid_t start_waiting_child() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::pause();
  }
  return pid;
}

bool still_running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

int ending_signal(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status)) return 0;
  return WTERMSIG(status);
}

// An ending signal can arrive while the program already runs but its starter has not yet
// learnt its pid: it is held for the starter, never acted on with no target (the program
// would be left behind).
TEST(ExternalGuard, ASignalWhileTheProgramStartsIsHeldForItsStarter) {
  struct Case {
    const char* what;
    int signals[2];  // delivered while starting (0: none)
    int held;        // what the starter is handed back
  };
  const Case cases[] = {
      {"no signal", {0, 0}, 0},
      {"one signal", {SIGTERM, 0}, SIGTERM},
      {"a second signal keeps the first", {SIGHUP, SIGTERM}, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = start_waiting_child();
    ASSERT_GT(pid, 0);
    begin_external_program();
    for (int sig : c.signals) {
      if (sig != 0) EXPECT_TRUE(end_external_program(sig));
    }
    EXPECT_TRUE(still_running(pid));
    EXPECT_EQ(guard_external_program(pid), c.held);
    // With the target known, the (re-raised or next) signal ends the program.
    EXPECT_FALSE(end_external_program(SIGTERM));
    EXPECT_EQ(ending_signal(pid), SIGTERM);
    // Ending clears the target: a later signal ends nothing and is not held.
    EXPECT_FALSE(end_external_program(SIGTERM));
    EXPECT_EQ(guard_external_program(0), 0);
  }
}

TEST(ExternalGuard, NoProgramNoTargetNothingHeld) {
  EXPECT_EQ(guard_external_program(0), 0);
  EXPECT_FALSE(end_external_program(SIGTERM));
  // A program that was started and has ended leaves nothing to end.
  const pid_t pid = start_waiting_child();
  ASSERT_GT(pid, 0);
  begin_external_program();
  EXPECT_EQ(guard_external_program(pid), 0);
  EXPECT_EQ(guard_external_program(0), 0);
  EXPECT_FALSE(end_external_program(SIGTERM));
  EXPECT_TRUE(still_running(pid));
  ::kill(pid, SIGKILL);
  EXPECT_EQ(ending_signal(pid), SIGKILL);
}

}  // namespace
