#include "platform/fatal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/tui/console.hpp"
#include "platform/tui/pty_fixture.hpp"

namespace {

using namespace kavro::platform;

TEST(FatalStopDeathTest, PrintsTheTextAndAborts) {
  EXPECT_DEATH(fatal::stop("Default config is valid"), "Default config is valid\n$");
}

// The console writes its modes to standard error here, so the order of the restore and
// the text can be read from what the dying process printed: the text must come after
// the alternate screen is left, or it would vanish with it.
TEST(FatalStopDeathTest, GivesTheTerminalBackBeforeTheText) {
  EXPECT_DEATH(
      {
        Pty pty;
        if (!pty.ok()) std::abort();
        tui::Console console(pty.slave, STDERR_FILENO, tui::ConsoleOptions{false, 100});
        if (!console.enter()) std::abort();
        fatal::stop("valid ANSI regex");
      },
      "\x1b\\[\\?1049l.*valid ANSI regex\n$");
}

}  // namespace
