/*
 * Tests the shell's main loop and the steps it consists of: ticking the windows, timing animation
 * frames, finishing the session check and shutting down. The first tests call these steps directly
 * on a FakeShell, with a hand-set clock for the tick turns. The RunLoop tests run the whole loop,
 * mostly with keys from a pipe and the drawn bytes collected in a string. Keys can be written
 * before the run starts, because the pipe holds them until the event stream reads them. A run ends
 * by a quit command, a double Ctrl+C, the closing of the last window or a drawing failure.
 */
#include "shell/run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_view.hpp"
#include "platform/runtime/exit_hold.hpp"
#include "platform/tui/console.hpp"
#include "platform/tui/event_stream.hpp"
#include "platform/tui/pty_fixture.hpp"
#include "services/client/api_failure.hpp"
#include "support/manual_clock.hpp"

namespace kavro::shell {
namespace {

namespace rt = platform::runtime;
namespace tui = platform::tui;
namespace vc = view_contract;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeShell;
using testing::FakeView;

using FakeClock = kavro::testing::ManualClock<Instant>;

TEST(TickPhase, FocusedFirstThenRotationAndOnlyFocusedRedraws) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Grids);
  f.open(ViewKind::Docs);
  focus_window(f.shell, 2);
  for (auto* v : f.views) v->tick_result = true;
  // Only the two background windows report work now, so a redraw could come from nowhere else.
  f.views[1]->tick_result = false;
  f.take_log();
  FakeClock clock;
  std::size_t rotation = 0;
  TickOutcome out = tick_phase(f.shell, rotation, clock.fn());
  EXPECT_FALSE(out.redraw);  // busy background windows do not draw
  EXPECT_FALSE(out.budget_cut);
  EXPECT_THAT(f.take_log(), ElementsAre("grids2:tick", "plots1:tick", "docs3:tick"));
  // The rotation goes up by one per turn and sets where the background windows begin. With 0 the
  // order is 1, 3; with 1 it is 3, 1. This way a turn that is cut short does not leave out the
  // same window each time.
  EXPECT_EQ(rotation, 1u);

  f.views[1]->tick_result = true;
  out = tick_phase(f.shell, rotation, clock.fn());
  EXPECT_TRUE(out.redraw);
  EXPECT_THAT(f.take_log(), ElementsAre("grids2:tick", "docs3:tick", "plots1:tick"));
  EXPECT_EQ(rotation, 2u);
  ASSERT_TRUE(f.views[0]->last_budget);
  // Budget of a background window: 64 items and one millisecond. The clock stands still, so the
  // deadline is exactly its reading plus 1 ms.
  EXPECT_EQ(f.views[0]->last_budget->max_items, 64u);
  EXPECT_EQ(f.views[0]->last_budget->deadline, clock.now + std::chrono::milliseconds(1));
}

TEST(TickPhase, StopsWhenTheTurnSliceIsUsedUp) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Grids);
  f.take_log();
  FakeClock clock;
  int calls = 0;
  auto clock_fn = [&] {
    // The turn starts at t; every later reading is 5 ms on.
    return clock.now + std::chrono::milliseconds(calls++ == 0 ? 0 : 5);
  };
  std::size_t rotation = 0;
  TickOutcome out = tick_phase(f.shell, rotation, clock_fn);
  // The second reading already finds the slice used up, so even the focused window gets no tick.
  // The flag tells the caller that work was left over.
  EXPECT_TRUE(out.budget_cut);
  EXPECT_TRUE(f.take_log().empty());
}

TEST(TickPhase, NoWindows) {
  FakeShell f;
  std::size_t rotation = 0;
  TickOutcome out = tick_phase(f.shell, rotation);
  EXPECT_FALSE(out.redraw);
  // With nothing to visit, the rotation stays where it is.
  EXPECT_EQ(rotation, 0u);
}

TEST(TickPhase, LaterSessionUpdateWins) {
  FakeShell f;
  f.open(ViewKind::Explorer);
  f.open(ViewKind::Explorer);
  vc::SessionUpdate a;
  a.username = "first";
  vc::SessionUpdate b;
  b.username = "second";
  // Both windows hand in an update during the same turn, but the outcome has room for one, stored
  // with the id of the window that gave it.
  f.views[0]->session_update = a;
  f.views[1]->session_update = b;
  std::size_t rotation = 0;
  FakeClock clock;
  TickOutcome out = tick_phase(f.shell, rotation, clock.fn());
  ASSERT_TRUE(out.session_update);
  // Window 2 is focused and goes first; window 1 is visited later.
  EXPECT_EQ(out.session_update->first, 1u);
  EXPECT_EQ(out.session_update->second.username, "first");
}

TEST(Cadence, Intervals) {
  using std::chrono::nanoseconds;
  // None has the same interval as EveryFrame: a sixtieth of a second, 1,000,000,000 / 60, rounded
  // down to whole nanoseconds.
  EXPECT_EQ(cadence_interval(FrameCadence::None), nanoseconds(16'666'666));
  EXPECT_EQ(cadence_interval(FrameCadence::Every500ms), nanoseconds(500'000'000));
  EXPECT_EQ(cadence_interval(FrameCadence::Every50ms), nanoseconds(50'000'000));
  EXPECT_EQ(cadence_interval(FrameCadence::Every33ms), nanoseconds(33'000'000));
  EXPECT_EQ(cadence_interval(FrameCadence::EveryFrame), nanoseconds(16'666'666));
}

// Half-second frames land on the shared grid, where half-second animations change; the
// other cadences count from the last frame; none comes sooner than the frame interval.
TEST(Cadence, AnimationFramesAreDue) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  const nanoseconds frame(16'666'666);
  // The cases are placed around a real point of the half-second grid, so they hold whenever the
  // test is run.
  const auto grid = common::responsiveness::next_half_second_tick(common::responsiveness::Clock::now());
  struct Case {
    const char* name;
    common::responsiveness::Instant last_frame;
    FrameCadence cadence;
    common::responsiveness::Instant due;
  };
  // One millisecond after a tick, the next one is at grid + 500 ms. Five milliseconds before a
  // tick, that tick is nearer than one frame of about 16.7 ms, so the frame is due a full frame
  // interval after the last one. Exactly on a tick, the following tick counts. The 33 ms cadence
  // ignores the grid: 120 + 33 = 153.
  const Case cases[] = {
      {"half-second, just after a tick", grid + milliseconds(1), FrameCadence::Every500ms, grid + milliseconds(500)},
      {"half-second, a frame just before a tick", grid - milliseconds(5), FrameCadence::Every500ms, grid - milliseconds(5) + frame},
      {"half-second, on a tick", grid, FrameCadence::Every500ms, grid + milliseconds(500)},
      {"every 50 ms", grid + milliseconds(120), FrameCadence::Every50ms, grid + milliseconds(170)},
      {"every 33 ms", grid + milliseconds(120), FrameCadence::Every33ms, grid + milliseconds(153)},
      {"every frame", grid + milliseconds(120), FrameCadence::EveryFrame, grid + milliseconds(120) + frame},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(animation_deadline(c.last_frame, frame, c.cadence), c.due) << c.name;
  }
}

TEST(SessionCheck, SuccessAppliesFlagsThenLaunchesTheHeldBackRequest) {
  FakeShell f;
  // Jobs needs f_jobs, which this shell does not have yet, so the launch has to wait for the
  // check.
  f.shell.pending_launch = launch_request_for(ViewKind::Jobs);
  // An engaged task is enough to count as a check in progress, even with nothing in it.
  f.shell.session_task.emplace();
  EXPECT_TRUE(launch_waits_for_session(f.shell));
  // The flags of the result are applied before the waiting launch is tried. In the other order
  // Jobs would still be refused.
  finish_session_check(f.shell, SessionInfo{"bob", {"f_jobs"}});
  EXPECT_FALSE(f.shell.session_task);
  EXPECT_EQ(f.shell.username, "bob");
  ASSERT_EQ(f.shell.windows.size(), 1u);
  EXPECT_EQ(f.shell.windows[0].view->kind(), ViewKind::Jobs);
  EXPECT_FALSE(f.shell.pending_launch);
}

TEST(SessionCheck, FailureKeepsFlagsAndThePendingLaunch) {
  FakeShell f;
  f.shell.pending_launch = launch_request_for(ViewKind::Jobs);
  // The failed result carries just a text. The user name stays the one given to make_shell.
  finish_session_check(f.shell, std::unexpected(std::string("timed out")));
  EXPECT_TRUE(f.shell.pending_launch);
  EXPECT_TRUE(f.shell.windows.empty());
  EXPECT_EQ(f.shell.username, "ann");
}

TEST(SessionCheck, FailureTellsWhyAHeldBackWindowIsMissing) {
  struct Case {
    const char* what;
    // The kind of the launch that is waiting, or nullopt if there is none.
    std::optional<ViewKind> pending;
    bool check_running;
    std::optional<std::string> error_line;
  };
  const Case cases[] = {
      {"held back", ViewKind::Jobs, true,
       "Jobs cannot open yet: ! Your kavro token is invalid or has expired. Re-authenticate with: kavro --init"},
      {"no launch", std::nullopt, true, std::nullopt},
      {"an ungated launch is never held back", ViewKind::Plots, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeShell f;
    if (c.pending) f.shell.pending_launch = launch_request_for(*c.pending);
    if (c.check_running) f.shell.session_task.emplace();
    finish_session_check(f.shell, std::unexpected(std::string(services::client::kReauthHint)));
    // The failure is shown only where it explains a window that did not open. Plots needs no flag,
    // so a failed check does not hold it up and the line stays empty.
    EXPECT_EQ(f.shell.error_line, c.error_line);
    // A failed check neither opens the requested window nor forgets the request.
    EXPECT_EQ(f.shell.pending_launch.has_value(), c.pending.has_value());
    EXPECT_TRUE(f.shell.windows.empty());
  }
}

TEST(OneLine, ControlCharactersAndBlankRunsBecomeOneBlank) {
  // A run of blanks and control characters becomes one blank, and at either end it disappears. The
  // escape sequence loses its ESC byte while its printable rest stays, so it no longer clears a
  // screen. The bytes of a UTF-8 letter such as é are not taken for control characters.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {" a\n   b\r\n c \t", "a b c"},
      {"\x1b[2Jwipe", "[2Jwipe"},
      {"", ""},
      {"é  ü", "é ü"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(one_line(in), out) << in;
}

TEST(Shutdown, EveryWindowInTabOrder) {
  FakeShell f;
  f.open(ViewKind::Plots);
  f.open(ViewKind::Grids);
  focus_window(f.shell, 1);
  f.take_log();
  // True means that there were windows to stop. The second call finds the list empty and returns
  // false.
  EXPECT_TRUE(shutdown_windows(f.shell));
  EXPECT_THAT(f.take_log(), ElementsAre("plots1:shutdown", "grids2:shutdown"));
  EXPECT_FALSE(shutdown_windows(f.shell));
}

// ---- The loop itself, on a pipe and a string terminal --------------------------

struct Harness {
  FakeShell f;
  // The event stream reads from the first descriptor, and type() writes to the second as the
  // keyboard would.
  int pipe_fds[2] = {-1, -1};
  // Collects the output of the whole run, escape sequences included, and is not cleared between
  // frames. A text found here may come from an earlier frame.
  std::string screen;
  int streams_started = 0;
  int enters = 0;
  int leaves = 0;
  // What the terminal answers when asked its size.
  tui::Size size{80, 24};

  // The callbacks capture this, so a Harness must stay where it was built.
  Harness() {
    EXPECT_EQ(::pipe(pipe_fds), 0);
    // The loop calls this again after it has given the terminal away, and the new stream reads
    // from the same pipe.
    f.shell.host.start_events = [this](std::function<void()> wake) {
      ++streams_started;
      return tui::EventStream::start_on_fd(pipe_fds[0], std::move(wake));
    };
    f.shell.host.enter = [this]() -> std::expected<void, tui::IoError> {
      ++enters;
      return {};
    };
    f.shell.host.leave = [this]() -> std::expected<void, tui::IoError> {
      ++leaves;
      return {};
    };
    tui::TerminalOutput out;
    out.write = [this](std::string_view bytes) -> std::expected<void, tui::IoError> {
      screen.append(bytes);
      return {};
    };
    // Reads the field at the moment of asking, so a test can resize the terminal during a run by
    // assigning to size.
    out.size = [this]() -> std::expected<tui::Size, tui::IoError> { return size; };
    f.shell.terminal.emplace(std::move(*tui::Terminal::create(out)));
  }
  ~Harness() {
    ::close(pipe_fds[0]);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  }
  // A short write would silently lose keys, so it counts as a failure. ASSERT_EQ returns from the
  // function it is used in, which is why this one returns void.
  void type(std::string_view bytes) { ASSERT_EQ(::write(pipe_fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

  std::expected<void, std::string> run() {
    // The runtime works on the calling thread, so callbacks that the loop calls need no locking
    // against the test body.
    auto runtime = rt::Runtime::current_thread();
    return rt::block_on(runtime, shell::run(f.shell));
  }
};

TEST(RunLoop, QuitCommandEndsTheRunAfterDrawing) {
  Harness h;
  // In raw mode Enter sends a carriage return, not a newline.
  h.type(":quit\r");
  auto result = h.run();
  EXPECT_TRUE(result);
  // This text shows that a frame was drawn although the quit command was waiting from the start.
  EXPECT_THAT(h.screen, HasSubstr("Message of the Day"));
  EXPECT_EQ(h.streams_started, 1);
}

// A view's error message reaches the header's error line.
TEST(RunLoop, ViewErrorMessageGoesToTheErrorLine) {
  Harness h;
  // A pending launch opens a window without any keys being typed.
  h.f.shell.pending_launch = launch_request_for(ViewKind::Plots);
  h.f.shell.factories[static_cast<std::size_t>(ViewKind::Plots)] = [&](const ViewContext& c) {
    auto view = std::make_unique<testing::FakeView>("plots1", c.kind, h.f.log);
    // Set before the shell sees the view, so the message is there when it is first asked for.
    view->error_message = "Clipboard not available";
    return view;
  };
  h.type(":quit\r");
  EXPECT_TRUE(h.run());
  EXPECT_THAT(h.screen, HasSubstr("Clipboard not available"));
}

TEST(RunLoop, PendingLaunchOpensFirstAndDoubleCtrlCQuits) {
  Harness h;
  h.f.shell.pending_launch = launch_request_for(ViewKind::Plots);
  // Byte 3 is what Ctrl+C sends in raw mode, and two of them in a row quit.
  h.type("\x03\x03");
  auto result = h.run();
  EXPECT_TRUE(result);
  EXPECT_THAT(*h.f.log, ::testing::Contains("plots1:apply_launch"));
  EXPECT_THAT(*h.f.log, ::testing::Contains("plots1:shutdown"));
  EXPECT_TRUE(h.f.shell.windows.empty());
}

// A view that notes the width of each area it is drawn in.
class MeasuredView : public FakeView {
 public:
  MeasuredView(std::string name, ViewKind kind, testing::CallLog log) : FakeView(name, kind, log), log_(log) {}
  void render(tui::Frame& frame, tui::Rect area) override {
    FakeView::render(frame, area);
    // The entry has no view name in front, so a search for "render" does not meet the entries that
    // FakeView makes.
    log_->push_back(fmt::format("render {}", area.width));
    // The hook is taken out before it is called, so it runs once although the view is drawn many
    // times.
    if (after_render) std::exchange(after_render, nullptr)();
  }
  std::function<void()> after_render;

 private:
  testing::CallLog log_;
};

// A key that lands once the terminal has a new size meets a layout of that size, whether
// its Resize came before it, behind it or (here, on a pipe) not at all.
TEST(RunLoop, AKeyAfterTheTerminalChangedSizeMeetsTheNewLayout) {
  Harness h;
  h.size = tui::Size{160, 48};
  h.f.shell.pending_launch = launch_request_for(ViewKind::Plots);
  h.f.shell.factories[static_cast<std::size_t>(ViewKind::Plots)] = [&h](const ViewContext& c) {
    auto view = std::make_unique<MeasuredView>("plots1", c.kind, h.f.log);
    // Right after the first frame, drawn for 160 columns, the terminal shrinks to 40 and a key
    // arrives. The pipe delivers no Resize, so the loop has to notice the new size by asking for
    // it.
    view->after_render = [&h] {
      h.size = tui::Size{40, 12};
      // The x goes to the view and leaves a key entry in the log; the rest ends the run.
      h.type("x:quit\r");
    };
    return view;
  };
  ASSERT_TRUE(h.run());
  const auto& log = *h.f.log;
  const auto key = std::ranges::find_if(log, [](const std::string& e) { return e.starts_with("plots1:key"); });
  ASSERT_NE(key, log.end());
  // Searches backwards from the key for the frame the user was looking at. The reverse iterator
  // made from key starts at the entry just before it.
  const auto render = std::find_if(std::make_reverse_iterator(key), log.rend(),
                                   [](const std::string& e) { return e.starts_with("render"); });
  ASSERT_NE(render, log.rend());
  EXPECT_EQ(*render, "render 40");
}

TEST(RunLoop, ExternalRequestsRunInTurnAndTheTerminalIsRetaken) {
  Harness h;
  h.f.shell.pending_launch = launch_request_for(ViewKind::Plots);
  // The view queues two requests at its first tick; both run before the next
  // frame, each between a leave and an enter.
  auto replies = std::make_shared<std::vector<rt::OneshotReceiver<vc::Done>>>();
  h.f.shell.factories[static_cast<std::size_t>(ViewKind::Plots)] = [&h, replies](const ViewContext& c) {
    auto view = std::make_unique<FakeView>("plots1", c.kind, h.f.log);
    for (int i = 0; i < 2; ++i) {
      auto [tx, rx] = rt::oneshot<vc::Done>();
      // The program "true" succeeds at once without touching the terminal, so what is left to see
      // is the leaving and retaking around it.
      view->external.push_back(vc::OpenPath{"true", "/dev/null", std::move(tx)});
      replies->push_back(std::move(rx));
    }
    view->close_request = false;
    h.f.views.push_back(view.get());
    return view;
  };
  // The keys that quit go in once the terminal is back for good: a stream
  // dropped for an external program drops what it has already read.
  auto start_events = h.f.shell.host.start_events;
  h.f.shell.host.start_events = [&h, start_events](std::function<void()> wake) {
    auto stream = start_events(std::move(wake));
    // One stream is started at the beginning and one after each of the two programs, so the third
    // is the last.
    if (h.streams_started == 3) h.type("\x03\x03");
    return stream;
  };
  auto result = h.run();
  EXPECT_TRUE(result);
  EXPECT_EQ(h.leaves, 2);
  // Two, not three: the run does not call enter when it starts, only after a program has finished.
  EXPECT_EQ(h.enters, 2);
  EXPECT_EQ(h.streams_started, 3);
  for (auto& rx : *replies) EXPECT_TRUE(rx.try_receive().has_value());
}

// Job control arrives from the console's reader: a stop request leaves the
// full screen before the process stops and draws everything once it goes on;
// a continuation it did not cause switches the full screen on anew.
TEST(RunLoop, JobControlLeavesAndRetakesTheTerminal) {
  Harness h;
  Pty pty;
  ASSERT_TRUE(pty.ok());
  tui::Console console(pty.slave, pty.slave, tui::ConsoleOptions{false, 100});
  // Enter is typed as a terminal in raw mode sends it.
  ASSERT_TRUE(console.enable_raw_mode());
  std::vector<std::string> calls;
  // Length of the output at the moment of the stop, so that what was drawn after it can be looked
  // at separately.
  std::size_t screen_at_stop = 0;
  // Atomic because the driver thread reads it while the loop's thread counts up.
  std::atomic<int> started{0};
  h.f.shell.host.start_events = [&](std::function<void()> wake) {
    auto stream = tui::EventStream::start(console, std::move(wake));
    // Counted after the stream has started, so the driver does not send its next signal or key
    // before something is listening.
    ++started;
    return stream;
  };
  h.f.shell.host.leave = [&]() -> std::expected<void, tui::IoError> {
    calls.push_back("leave");
    return {};
  };
  h.f.shell.host.enter = [&]() -> std::expected<void, tui::IoError> {
    calls.push_back("enter");
    return {};
  };
  // Replaces the real stop, which would halt the test program itself.
  h.f.shell.host.suspend = [&] {
    calls.push_back("suspend");
    screen_at_stop = h.screen.size();
  };
  auto wait_for_streams = [&](int n) {
    while (started.load() < n) std::this_thread::yield();
  };
  std::thread driver([&] {
    // Each step waits for the stream that the step before it brings about: the first from the
    // start of the run, the second after the stop, the third after the continuation. Quitting
    // earlier would end the run before both signals were handled.
    wait_for_streams(1);
    ::raise(SIGTSTP);
    wait_for_streams(2);
    ::raise(SIGCONT);
    wait_for_streams(3);
    pty.type(":quit\r");
  });
  auto result = h.run();
  driver.join();
  EXPECT_TRUE(result);
  // The first three calls belong to the stop request. The last two answer the continuation, which
  // the shell did not cause itself and which therefore has no suspend.
  EXPECT_THAT(calls, ElementsAre("leave", "suspend", "enter", "leave", "enter"));
  const std::string after = h.screen.substr(screen_at_stop);
  // This sequence clears the screen, so the text must come again after it. Sending only the
  // changes since the last frame would leave the screen blank.
  const auto cleared = after.find("\x1b[2J");
  ASSERT_NE(cleared, std::string::npos);
  EXPECT_THAT(after.substr(cleared), HasSubstr("Message of the Day"));
}

// A view whose background work (another thread) asks for its window to close.
class ClosingView : public FakeView {
 public:
  using FakeView::FakeView;
  // Set by the worker thread and read by tick() on the loop's thread, hence atomic.
  std::atomic<bool> done{false};
  bool tick(vc::TickBudget& budget) override {
    if (done.load()) close_request = true;
    return FakeView::tick(budget);
  }
};

TEST(RunLoop, WakeHandleLetsTheViewAskToClose) {
  Harness h;
  h.f.shell.pending_launch = launch_request_for(ViewKind::Users);
  rt::WakeHandle wake;
  ClosingView* closing = nullptr;
  h.f.shell.factories[static_cast<std::size_t>(ViewKind::Users)] = [&](const ViewContext& c) {
    auto view = std::make_unique<ClosingView>("users1", c.kind, h.f.log);
    // The view gets a copy of the handle and the worker notifies through the one outside, so a
    // signal must reach the loop through either.
    view->wake = wake;
    closing = view.get();
    return view;
  };
  std::thread worker;
  // Start the worker once the window exists: from the view's first tick on.
  h.f.shell.session_check = nullptr;
  auto runtime = rt::Runtime::current_thread();
  worker = std::thread([&] {
    while (!closing) std::this_thread::yield();
    // The flag is set before the wake, so the tick that follows finds it and asks to close.
    // Closing the last window then ends the run without a key.
    closing->done.store(true);
    wake.notify();
  });
  auto result = rt::block_on(runtime, shell::run(h.f.shell));
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_THAT(*h.f.log, ::testing::Contains("users1:shutdown"));
}

// A window that sent a create (which holds the program's end until it is answered) and
// then closes itself, as the last window.
class CreatingView : public FakeView {
 public:
  using FakeView::FakeView;
  // Taken when the view is built, as though a create were already under way.
  rt::ExitHold sent = rt::hold_exit();
  // The shared log, which the answer still writes to when the view no longer exists.
  testing::CallLog answers;
  bool tick(vc::TickBudget& budget) override {
    close_request = true;
    return FakeView::tick(budget);
  }
  // The backend answers a while after the window went.
  void shutdown() override {
    FakeView::shutdown();
    // The hold and the log are parameters, not captures. A coroutine keeps its parameters in its
    // own frame, whereas captures live in the lambda object, which is gone once shutdown()
    // returns.
    auto answer = [](rt::ExitHold hold, std::shared_ptr<std::vector<std::string>> log) -> rt::Task<void> {
      // Long enough that a run which did not wait for the hold would be over before the answer is
      // logged.
      co_await rt::sleep(std::chrono::milliseconds(50));
      // Logged before the release, because from the release on the run may end.
      log->push_back("answered");
      hold.release();
    };
    // Moves the hold into the task, so that destroying the view does not let go of it.
    rt::spawn(answer(std::move(sent), answers));
  }
};

TEST(RunLoop, ClosingTheLastWindowWaitsForWhatItSent) {
  Harness h;
  h.f.shell.pending_launch = launch_request_for(ViewKind::Users);
  h.f.shell.factories[static_cast<std::size_t>(ViewKind::Users)] = [&](const ViewContext& c) {
    auto view = std::make_unique<CreatingView>("users1", c.kind, h.f.log);
    view->answers = h.f.log;
    return view;
  };
  h.f.shell.session_check = nullptr;
  auto result = h.run();
  EXPECT_TRUE(result);
  EXPECT_THAT(*h.f.log, ::testing::Contains("users1:shutdown"));
  EXPECT_THAT(*h.f.log, ::testing::Contains("answered")) << "the run ended before the answer";
  // A hold left over here would also keep later runs in this program from ending.
  EXPECT_EQ(rt::exit_holds(), 0u);
}

TEST(RunLoop, DrawingFailureEndsTheRunAndStopsTheWindows) {
  Harness h;
  h.f.shell.pending_launch = launch_request_for(ViewKind::Plots);
  tui::TerminalOutput broken;
  // Each write fails, while asking for the size still works, so the error comes from drawing.
  broken.write = [](std::string_view) -> std::expected<void, tui::IoError> {
    return std::unexpected(tui::IoError{5, "Input/output error"});
  };
  broken.size = []() -> std::expected<tui::Size, tui::IoError> { return tui::Size{80, 24}; };
  // Replaces the working terminal that the Harness set up.
  h.f.shell.terminal.emplace(std::move(*tui::Terminal::create(broken)));
  auto result = h.run();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("Input/output error"));
  // The windows are shut down on this way out too, not just after a normal quit.
  EXPECT_THAT(*h.f.log, ::testing::Contains("plots1:shutdown"));
}

TEST(RunLoop, HeldBackLaunchWaitsForTheSessionCheck) {
  Harness h;
  h.f.shell.pending_launch = launch_request_for(ViewKind::Jobs);
  h.f.shell.session_check = [](services::client::Connection, rt::WakeHandle done) {
    auto [tx, rx] = rt::oneshot<SessionResult>();
    auto handle = rt::spawn(rt::current(), [done, tx = std::move(tx)]() mutable -> rt::Task<void> {
      // The result is sent before the wake, so the loop finds it when it looks. It grants f_jobs,
      // which the waiting launch needs.
      tx.send(SessionInfo{"zed", {"f_jobs"}});
      done.notify();
      co_return;
    });
    // The shell gets the receiver for the result and a handle for aborting the task.
    return SessionTask{std::move(rx), handle.abort_handle()};
  };
  // Quit only once the jobs window exists.
  h.f.shell.factories[static_cast<std::size_t>(ViewKind::Jobs)] = [&h](const ViewContext& c) {
    auto view = std::make_unique<FakeView>("jobs1", c.kind, h.f.log);
    // The factory runs only after the check has granted the flag. Keys typed before the run could
    // end it while the launch was still waiting.
    h.type("\x03\x03");
    return view;
  };
  auto result = h.run();
  EXPECT_TRUE(result);
  EXPECT_EQ(h.f.shell.username, "zed");
  EXPECT_THAT(*h.f.log, ::testing::Contains("jobs1:apply_launch"));
}

}  // namespace
}  // namespace kavro::shell
