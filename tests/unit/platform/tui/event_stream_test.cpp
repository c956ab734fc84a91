#include "platform/tui/event_stream.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/tui/pty_fixture.hpp"

namespace {

using namespace kavro::platform::tui;
using namespace std::chrono_literals;

std::string next(EventStream& s) {
  auto e = s.wait_next(5s);
  return e ? to_string(*e) : "(nothing)";
}

TEST(EventStream, DecodesKeysInOrderAndWakes) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Console console(pty.slave, pty.slave, ConsoleOptions{false, 100});
  ASSERT_TRUE(console.enable_raw_mode());
  std::atomic<int> wakes{0};
  auto stream = EventStream::start(console, [&] { ++wakes; });
  ASSERT_TRUE(stream);
  pty.type("a\x1b[1;5A\x1b[I");
  EXPECT_EQ(next(**stream), "key a");
  EXPECT_EQ(next(**stream), "key C-Up");
  EXPECT_EQ(next(**stream), "focus gained");
  // The reader's thread wakes its owner just after it queues the events, so a fast reader
  // may have taken them all before the wake lands.
  for (int i = 0; i < 500 && wakes.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(wakes.load(), 1);
  // A lone Esc is a key once the time-out has passed.
  pty.type("\x1b");
  EXPECT_EQ(next(**stream), "key Esc");
  ASSERT_TRUE(console.disable_raw_mode());
}

TEST(EventStream, WindowChangesBecomeResizeEvents) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  pty.set_size(80, 24);
  Console console(pty.slave, pty.slave, ConsoleOptions{false, 100});
  auto stream = EventStream::start(console, nullptr);
  ASSERT_TRUE(stream);
  pty.set_size(100, 30);
  ::raise(SIGWINCH);
  EXPECT_EQ(next(**stream), "resize 100x30");
}

// A stop request is reported to the owner of the stream, who leaves the
// full screen first; the process is not stopped by the signal itself.
TEST(EventStream, JobControlIsReportedToTheOwner) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Console console(pty.slave, pty.slave, ConsoleOptions{false, 100});
  std::atomic<int> wakes{0};
  auto stream = EventStream::start(console, [&] { ++wakes; });
  ASSERT_TRUE(stream);
  auto next_job = [&] {
    for (int i = 0; i < 500; ++i) {
      if (JobControl job = (*stream)->take_job_control(); job != JobControl::None) return job;
      std::this_thread::sleep_for(10ms);
    }
    return JobControl::None;
  };
  ::raise(SIGTSTP);
  EXPECT_EQ(next_job(), JobControl::Stop);
  ::raise(SIGCONT);
  EXPECT_EQ(next_job(), JobControl::Continued);
  EXPECT_EQ((*stream)->take_job_control(), JobControl::None);
  EXPECT_GE(wakes.load(), 1);
}

TEST(EventStream, StopsAndStartsAgain) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  Console console(pty.slave, pty.slave, ConsoleOptions{false, 100});
  ASSERT_TRUE(console.enable_raw_mode());
  {
    auto stream = EventStream::start(console, nullptr);
    ASSERT_TRUE(stream);
    pty.type("x");
    EXPECT_EQ(next(**stream), "key x");
  }
  // Typed while no stream exists: kept by the terminal for the next one.
  pty.type("y");
  auto again = EventStream::start(console, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(next(**again), "key y");
  (*again)->stop();
  (*again)->stop();  // twice is harmless
  ASSERT_TRUE(console.disable_raw_mode());
}

TEST(EventStream, EndOfInputEndsTheStream) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto stream = EventStream::start_on_fd(fds[0], nullptr);
  ASSERT_TRUE(stream);
  std::string bytes = "\x1b[200~pasted\x1b[201~";
  (void)!::write(fds[1], bytes.data(), bytes.size());
  ::close(fds[1]);
  auto e = (*stream)->wait_next(5s);
  ASSERT_TRUE(e);
  ASSERT_TRUE(std::holds_alternative<Paste>(*e));
  EXPECT_EQ(std::get<Paste>(*e).text, "pasted");
  for (int i = 0; i < 500 && !(*stream)->ended(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE((*stream)->ended());
  EXPECT_FALSE((*stream)->error());
  EXPECT_FALSE((*stream)->try_next());
  ::close(fds[0]);
}

}  // namespace
