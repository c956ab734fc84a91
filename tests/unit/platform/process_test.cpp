/*
 * Runs short shell commands through run_and_wait and checks how their endings are reported. A
 * child that ran yields a status with either an exit code or a signal, while a command that could
 * not be started yields an error code. The last test also checks the signal dispositions the child
 * starts with and those left in this process afterwards.
 */
#include "platform/process.hpp"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace proc = kavro::platform::process;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture per test, so each gets its own directory. temp_ must stay
// declared before root_, which is initialised from it.
class ProcessFixture : public ::testing::Test {
 protected:
  kavro::testing::TempDir temp_{"process"};
  const fs::path root_ = temp_.path();
};

using kavro::testing::read_file;

}  // namespace

TEST_F(ProcessFixture, ExitCodesAndSignals) {
  using V = std::vector<std::string>;
  auto ok = proc::run_and_wait(V{"true"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->code, 0);
  auto three = proc::run_and_wait(V{"sh", "-c", "exit 3"});
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->code, 3);
  EXPECT_FALSE(three->signal.has_value());
  // $$ is the shell's own process id, so the shell itself dies by the signal.
  auto killed = proc::run_and_wait(V{"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->signal, SIGTERM);
  EXPECT_FALSE(killed->code.has_value());
}

TEST_F(ProcessFixture, ArgumentsReachTheChildVerbatim) {
  fs::path out = root_ / "out";
  // After -c and the script, sh takes the next argument as $0, here the output path, and the rest
  // as "$@". The four remaining arguments each print with a trailing bar, so the final empty one
  // gives the closing "||".
  std::vector<std::string> argv{"sh", "-c", "printf '%s|' \"$@\" > \"$0\"", out.string(), "a b", "$(touch x)", ";", ""};
  auto status = proc::run_and_wait(argv);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(read_file(out), "a b|$(touch x)|;||");
}

TEST_F(ProcessFixture, StartFailures) {
  using V = std::vector<std::string>;
  auto missing = proc::run_and_wait(V{"kavro-no-such-program-xyz"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().value(), ENOENT);
  EXPECT_EQ(proc::run_and_wait(V{}).error().value(), EINVAL);
  // The explicit length keeps the embedded NUL, which a C argument string cannot carry.
  EXPECT_EQ(proc::run_and_wait(V{"echo", std::string("a\0b", 3)}).error().value(), EINVAL);
}

TEST_F(ProcessFixture, ChildStartsWithDefaultSignalsAndInterruptsComeBack) {
  // An "ignore" set here must not reach the child: its SIGPIPE disposition is the default.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  // Ignored signals stay ignored across exec; had that reached the shell, its kill would do
  // nothing and no signal would be reported.
  auto status = proc::run_and_wait(std::vector<std::string>{"sh", "-c", "kill -PIPE $$"}, {.ignore_interrupts = true});
  // Restored before the ASSERT_, whose early return would otherwise leave SIGPIPE ignored for
  // later tests.
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGPIPE);

  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_IGN);  // restored after the wait
}
