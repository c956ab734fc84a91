#include "shell/run.hpp"

#include <atomic>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "log.hpp"
#include "platform/runtime/wait_queue.hpp"
#include "shell/dispatch.hpp"
#include "shell/draw/frame.hpp"
#include "shell/external.hpp"
#include "shell/external/temp_file.hpp"

namespace kavro::shell {

namespace rt = platform::runtime;
namespace tui = platform::tui;
namespace vc = apps::view_contract;
using responsiveness::Clock;

namespace {

constexpr std::string_view kTarget = "kavro_tui::shell";
constexpr std::string_view kResponsivenessTarget = "kavro_tui::responsiveness";
constexpr std::string_view kPerformanceTarget = "kavro::performance";

// Parked in every view's wake handle for one wait: the first wake-up passes
// on to the shell's own handle.
class RelayWaiter final : public rt::detail::Waiter {
 public:
  explicit RelayWaiter(rt::WakeHandle target) : target_(std::move(target)) {}
  bool wake() override {
    if (done_.exchange(true)) return false;
    target_.notify();
    return true;
  }
  bool pending() const override { return !done_.load(); }
  void finish() { done_.store(true); }

 private:
  rt::WakeHandle target_;
  std::atomic<bool> done_{false};
};

struct LoopState {
  std::unique_ptr<tui::EventStream> events;
  Instant next_interval;
  bool redraw = true;
  bool force = true;
  bool terminal_focused = true;
  bool budget_cut = false;
  std::uint8_t cadence = 0;
  Instant last_frame;
  std::size_t rotation_start = 0;
  responsiveness::ResponsivenessStats stats;
};

std::string io_text(const tui::IoError& e) { return tui::to_string(e); }

void start_session_check(Shell& shell, const rt::WakeHandle& wake) {
  if (!shell.session_check) return;
  shell.session_task = shell.session_check(shell.connection, wake);
}

std::expected<void, std::string> start_events(Shell& shell, LoopState& st, const rt::WakeHandle& wake) {
  if (!shell.host.start_events) return {};
  auto stream = shell.host.start_events([wake] { wake.notify(); });
  if (!stream) return std::unexpected(io_text(stream.error()));
  st.events = std::move(*stream);
  return {};
}

std::expected<void, std::string> draw_frame(Shell& shell, LoopState& st) {
  const Instant start = Clock::now();
  if (shell.terminal) {
    draw::refresh_frame_state(shell, start, std::time(nullptr));
    auto drawn = shell.terminal->draw([&](tui::Frame& frame) { draw::draw_shell(frame, shell); });
    if (!drawn) return std::unexpected(io_text(drawn.error()));
  }
  const Instant end = Clock::now();
  const auto interval = st.terminal_focused ? kFocusedFrameInterval : kUnfocusedFrameInterval;
  st.redraw = st.force = false;
  st.last_frame = end - start < interval ? start : end;
  if (st.stats.active) {
    ++st.stats.frames;
    st.stats.frame_max = std::max(st.stats.frame_max, end - start);
    if (st.stats.first_input) {
      st.stats.input_to_frame_max = std::max(st.stats.input_to_frame_max, end - *st.stats.first_input);
      st.stats.first_input.reset();
    }
    if (end - st.stats.window_start >= std::chrono::seconds(1) && log::enabled(log::Level::Debug, kPerformanceTarget)) {
      log::write(log::Level::Debug, kPerformanceTarget, responsiveness::stats_text(st.stats));
      st.stats.restart(end);
    }
  }
  return {};
}

// A RemoteShell request runs on the loop's runtime; everything else is an
// editor that blocks this thread until it ends.
rt::Task<void> run_one_external(Shell& shell, vc::ExternalRequest request) {
  if (auto* remote = std::get_if<vc::RemoteShell>(&request)) {
    if (!shell.remote_shell) {
      remote->reply.send(vc::RemoteShellOutcome{std::string("Remote shells are not available in this build"), false, 0});
      co_return;
    }
    auto handle = shell.remote_shell(shell.connection, remote->computer_path, remote->command);
    auto result = co_await rt::join(handle);
    if (result) {
      remote->reply.send(std::move(*result));
    } else {
      remote->reply.send(vc::RemoteShellOutcome{rt::to_string(result.error()), false, 0});
    }
    co_return;
  }
  auto run = external::run_editor_request(std::move(request), external::temp_dir());
  if (run.error) shell.error_line = std::move(run.error);
}

// Full-screen mode again after the terminal was away, the reader restarted
// and everything drawn anew (the screen may hold anything by now).
std::expected<void, std::string> take_terminal_back(Shell& shell, LoopState& st, const rt::WakeHandle& wake) {
  if (shell.host.enter) {
    if (auto entered = shell.host.enter(); !entered) return std::unexpected(io_text(entered.error()));
  }
  if (shell.terminal) {
    if (auto cleared = shell.terminal->clear(); !cleared) return std::unexpected(io_text(cleared.error()));
  }
  if (auto started = start_events(shell, st, wake); !started) return started;
  st.redraw = st.force = true;
  return {};
}

// The terminal goes to the program and comes back; false (with the error)
// when it could not be taken back.
rt::Task<std::expected<void, std::string>> hand_over(Shell& shell, LoopState& st, vc::ExternalRequest request,
                                                    const rt::WakeHandle& wake) {
  if (shell.host.leave) {
    if (auto left = shell.host.leave(); !left) {
      log::warn(kTarget, "external program dropped: {}", io_text(left.error()));
      co_return std::expected<void, std::string>();
    }
  }
  st.events.reset();
  co_await run_one_external(shell, std::move(request));
  co_return take_terminal_back(shell, st, wake);
}

// A stop request: the normal screen and line mode go back to the user's
// shell while the process is stopped. A continuation we did not bring
// about: whoever stopped us may have reset the terminal, so full-screen
// mode is switched on anew.
std::expected<void, std::string> follow_job_control(Shell& shell, LoopState& st, tui::JobControl job,
                                                    const rt::WakeHandle& wake) {
  if (shell.host.leave) {
    if (auto left = shell.host.leave(); !left) log::warn(kTarget, "leaving the full screen failed: {}", io_text(left.error()));
  }
  st.events.reset();
  if (job == tui::JobControl::Stop && shell.host.suspend) shell.host.suspend();
  return take_terminal_back(shell, st, wake);
}

Instant earliest(Instant a, Instant b) { return a < b ? a : b; }

}  // namespace

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      blank = true;
      continue;
    }
    if (c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

std::chrono::nanoseconds cadence_interval(std::uint8_t cadence) {
  switch (cadence) {
    case 1: return std::chrono::milliseconds(500);
    case 2: return std::chrono::milliseconds(50);
    case 3: return std::chrono::milliseconds(33);
    default: return kFocusedFrameInterval;
  }
}

TickOutcome tick_phase(Shell& shell, std::size_t& rotation_start, const std::function<Instant()>& clock) {
  TickOutcome out;
  const std::size_t n = shell.windows.size();
  const WindowId focused_id = shell.focused;
  const std::optional<std::size_t> focused = focused_index(shell);
  const responsiveness::TickBudget turn = responsiveness::TickBudget::make(kTurnItems, kTurnSlice, clock());

  auto visit = [&](std::size_t i) -> bool {
    const Instant now = clock();
    if (now >= turn.deadline) {
      out.budget_cut = true;
      return false;
    }
    Window& w = shell.windows[i];
    responsiveness::TickBudget budget = responsiveness::TickBudget::for_window(turn, kWindowItems, kWindowSlice, now);
    if (w.view->tick(budget) && w.id == focused_id) out.redraw = true;
    if (auto update = w.view->take_session_update()) out.session_update.emplace(w.id, std::move(*update));
    return true;
  };

  bool go_on = true;
  if (focused) go_on = visit(*focused);
  for (std::size_t k = 0; go_on && k < n; ++k) {
    const std::size_t i = (rotation_start + k) % n;
    if (focused && i == *focused) continue;
    go_on = visit(i);
  }
  rotation_start = n == 0 ? 0 : (rotation_start + 1) % n;
  return out;
}

bool launch_waits_for_session(const Shell& shell) {
  return shell.pending_launch && shell.session_task &&
         !shell.connection.feature_flags.allows_app(static_cast<std::uint8_t>(shell.pending_launch->kind));
}

void finish_session_check(Shell& shell, SessionResult result) {
  const bool launch_was_waiting = launch_waits_for_session(shell);
  shell.session_task.reset();
  if (!result) {
    log::info(kTarget, "session check failed: {}", result.error());
    // The window the program was started for stays pending (a later session
    // update still opens it), but the user has to learn why it is not there.
    if (launch_was_waiting) {
      shell.error_line = fmt::format("{} cannot open yet: {}", kind_display_name(shell.pending_launch->kind),
                                     one_line(result.error()));
    }
    return;
  }
  vc::SessionUpdate update;
  update.username = std::move(result->username);
  update.connection = shell.connection;
  update.connection.feature_flags = features::FeatureFlags();
  update.connection.feature_flags.replace(std::move(result->feature_flags));
  update.profile_name = shell.profile_name;
  apply_session(shell, 0, std::move(update));
  if (shell.pending_launch) {
    LaunchRequest request = std::move(*shell.pending_launch);
    shell.pending_launch.reset();
    launch(shell, std::move(request));
  }
}

bool shutdown_windows(Shell& shell) {
  const bool any = !shell.windows.empty();
  for (Window& w : shell.windows) w.view->shutdown();
  shell.windows.clear();
  shell.focused = 0;
  return any;
}

rt::Task<void> shutdown(Shell& shell) {
  if (shell.session_task) {
    shell.session_task->abort.abort();
    shell.session_task.reset();
  }
  if (shutdown_windows(shell)) co_await rt::sleep(kShutdownGrace);
}

rt::Task<std::expected<void, std::string>> run(Shell& shell) {
  LoopState st;
  const rt::WakeHandle wake;

  // Start-up.
  const bool explorer_first = shell.pending_launch && shell.pending_launch->kind == ViewKind::Explorer;
  if (!shell.connection.token.empty() && !explorer_first) start_session_check(shell, wake);
  if (shell.pending_launch && !launch_waits_for_session(shell)) {
    LaunchRequest request = std::move(*shell.pending_launch);
    shell.pending_launch.reset();
    launch(shell, std::move(request));
  }
  if (auto started = start_events(shell, st, wake); !started) {
    shutdown_windows(shell);
    co_return std::unexpected(started.error());
  }
  Instant now = Clock::now();
  st.last_frame = now - kFocusedFrameInterval;
  st.next_interval = now + kClockInterval;
  st.stats.active = log::enabled(log::Level::Debug, kResponsivenessTarget);
  st.stats.restart(now);

  // An I/O failure ends the run; the windows are still told to stop first.
  auto fail = [&shell](std::string text) -> std::expected<void, std::string> {
    if (shell.session_task) shell.session_task->abort.abort();
    shell.session_task.reset();
    shutdown_windows(shell);
    return std::unexpected(std::move(text));
  };

  for (;;) {
    // Tick phase.
    const Instant turn_start = Clock::now();
    const WindowId noted = shell.focused;
    TickOutcome ticked = tick_phase(shell, st.rotation_start);
    st.redraw = st.redraw || ticked.redraw;
    st.budget_cut = ticked.budget_cut;
    if (st.stats.active) st.stats.poll_max = std::max(st.stats.poll_max, Clock::now() - turn_start);

    // Requests.
    if (ticked.session_update) {
      apply_session(shell, ticked.session_update->first, std::move(ticked.session_update->second));
      if (shell.pending_launch) {
        LaunchRequest request = std::move(*shell.pending_launch);
        shell.pending_launch.reset();
        launch(shell, std::move(request));
      }
      st.redraw = true;
    }
    if (AppView* view = focused_view(shell); view && view->take_close_request()) {
      if (close_focused(shell)) {
        co_await shutdown(shell);
        co_return std::expected<void, std::string>();
      }
      st.redraw = true;
      continue;
    }
    if (AppView* view = focused_view(shell)) {
      if (auto request = view->take_launch_request()) {
        launch(shell, std::move(*request));
        st.redraw = true;
        continue;
      }
    }
    for (;;) {
      AppView* source = nullptr;
      for (Window& w : shell.windows) {
        if (w.id == noted) source = w.view.get();
      }
      if (!source) break;
      auto request = source->take_external_request();
      if (!request) break;
      auto handed = co_await hand_over(shell, st, std::move(*request), wake);
      if (!handed) co_return fail(std::move(handed.error()));
    }

    // Draw.
    now = Clock::now();
    const auto frame_interval = st.terminal_focused ? kFocusedFrameInterval : kUnfocusedFrameInterval;
    if (st.redraw && (st.force || now - st.last_frame >= frame_interval)) {
      if (auto drawn = draw_frame(shell, st); !drawn) co_return fail(std::move(drawn.error()));
    }

    // Wait.
    const AppView* focused = focused_view(shell);
    st.cadence = focused ? focused->frame_cadence() : 0;
    const Instant frame_deadline = st.last_frame + frame_interval;
    const Instant animation_deadline = st.last_frame + std::max<Clock::duration>(frame_interval, cadence_interval(st.cadence));
    std::vector<rt::WakeHandle> wakes;
    for (const Window& w : shell.windows) {
      if (auto h = w.view->wake_handle()) wakes.push_back(std::move(*h));
    }
    const Instant wait_start = Clock::now();
    const Instant cut_deadline = wait_start + std::chrono::milliseconds(1);

    for (;;) {
      now = Clock::now();
      // Job control comes before the events queued with it.
      if (st.events) {
        if (const tui::JobControl job = st.events->take_job_control(); job != tui::JobControl::None) {
          if (auto back = follow_job_control(shell, st, job, wake); !back) co_return fail(std::move(back.error()));
          break;
        }
      }
      // 0: the next terminal event.
      if (st.events) {
        if (auto event = st.events->try_next()) {
          if (st.stats.active && !st.stats.first_input) st.stats.first_input = now;
          if (std::holds_alternative<tui::FocusGained>(*event)) {
            st.terminal_focused = true;
            st.next_interval = now + kClockInterval;
          } else if (std::holds_alternative<tui::FocusLost>(*event)) {
            st.terminal_focused = false;
          }
          if (dispatch_event(shell, *event, now)) {
            co_await shutdown(shell);
            co_return std::expected<void, std::string>();
          }
          st.redraw = st.force = true;
          break;
        }
      }
      // 1: the session check ended.
      if (shell.session_task && shell.session_task->result.is_ready()) {
        auto received = shell.session_task->result.try_receive();
        SessionResult result = std::unexpected(std::string("the session check did not finish"));
        if (received) result = std::move(*received);
        finish_session_check(shell, std::move(result));
        st.redraw = true;
        break;
      }
      // 2: the clock.
      if (now >= st.next_interval) {
        while (st.next_interval <= now) st.next_interval += kClockInterval;
        st.redraw = st.force = true;
        break;
      }
      // 3: leftover work of a cut tick phase.
      if (st.budget_cut && now >= cut_deadline) break;
      // 4: a frame is due.
      if (st.redraw && now >= frame_deadline) break;
      // 5: an animation frame is due.
      if (st.cadence != 0 && now >= animation_deadline) {
        st.redraw = true;
        break;
      }
      // 6: a view's background work.
      bool woken = false;
      for (const auto& h : wakes) woken = h.try_take() || woken;
      if (woken) break;

      Instant deadline = st.next_interval;
      if (st.budget_cut) deadline = earliest(deadline, cut_deadline);
      if (st.redraw) deadline = earliest(deadline, frame_deadline);
      if (st.cadence != 0) deadline = earliest(deadline, animation_deadline);

      auto relay = std::make_shared<RelayWaiter>(wake);
      bool parked = true;
      for (const auto& h : wakes) parked = h.core().park(relay) && parked;
      if (parked && deadline > now) co_await rt::timeout(deadline - now, rt::notified(wake));
      relay->finish();
    }
  }
}

}  // namespace kavro::shell
