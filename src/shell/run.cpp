#include "shell/run.hpp"

#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/runtime/exit_hold.hpp"
#include "shell/dispatch.hpp"
#include "shell/draw/frame.hpp"
#include "shell/external.hpp"
#include "shell/external/temp_file.hpp"
#include "view_contract/view_gate.hpp"

namespace kavro::shell {

namespace rt = platform::runtime;
namespace tui = platform::tui;
namespace vc = view_contract;
using common::responsiveness::Clock;

namespace {

constexpr std::string_view kResponsivenessTarget = "kavro_tui::responsiveness";
constexpr std::string_view kPerformanceTarget = "kavro::performance";

struct LoopState {
  std::unique_ptr<tui::EventStream> events;
  Instant next_interval;
  bool redraw = true;
  bool force = true;
  bool terminal_focused = true;
  bool budget_cut = false;
  FrameCadence cadence = FrameCadence::None;
  Instant last_frame;
  std::size_t rotation_start = 0;
  common::responsiveness::ResponsivenessStats stats;
};

std::string io_text(const tui::IoError& e) { return tui::to_string(e); }

void begin_session_check(Shell& shell, const rt::WakeHandle& wake) {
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
    if (end - st.stats.window_start >= std::chrono::seconds(1) && common::log::enabled(common::log::Level::Debug, kPerformanceTarget)) {
      common::log::write(common::log::Level::Debug, kPerformanceTarget, common::responsiveness::stats_text(st.stats));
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
      common::log::warn(kShellLogTarget, "external program dropped: {}", io_text(left.error()));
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
    if (auto left = shell.host.leave(); !left) common::log::warn(kShellLogTarget, "leaving the full screen failed: {}", io_text(left.error()));
  }
  st.events.reset();
  if (job == tui::JobControl::Stop && shell.host.suspend) shell.host.suspend();
  return take_terminal_back(shell, st, wake);
}

Instant earliest(Instant a, Instant b) { return a < b ? a : b; }

// Whether an event is judged by what the screen shows: keys, pastes and clicks.
bool acts_on_screen(const tui::Event& event) {
  return std::holds_alternative<tui::KeyEvent>(event) || std::holds_alternative<tui::Paste>(event) ||
         std::holds_alternative<tui::MouseEvent>(event);
}

// A key acts on the screen the user sees when it lands. The terminal may already have
// its new size while its Resize is still on the way, or queued behind the key: that size
// is laid out first, so a dialog it leaves no room for takes nothing.
std::expected<void, std::string> lay_out_new_size(Shell& shell, LoopState& st) {
  if (!shell.terminal) return {};
  auto changed = shell.terminal->size_changed();
  if (!changed) return std::unexpected(io_text(changed.error()));
  if (!*changed) return {};
  return draw_frame(shell, st);
}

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

std::chrono::nanoseconds cadence_interval(FrameCadence cadence) {
  switch (cadence) {
    case FrameCadence::Every500ms: return std::chrono::milliseconds(500);
    case FrameCadence::Every50ms: return std::chrono::milliseconds(50);
    case FrameCadence::Every33ms: return std::chrono::milliseconds(33);
    default: return kFocusedFrameInterval;
  }
}

Instant animation_deadline(Instant last_frame, std::chrono::nanoseconds frame_interval, FrameCadence cadence) {
  const Instant after_frame = last_frame + frame_interval;
  if (cadence == FrameCadence::Every500ms) {
    return std::max(after_frame, common::responsiveness::next_half_second_tick(last_frame));
  }
  return last_frame + std::max<Clock::duration>(frame_interval, cadence_interval(cadence));
}

TickOutcome tick_phase(Shell& shell, std::size_t& rotation_start, const std::function<Instant()>& clock) {
  TickOutcome out;
  const std::size_t n = shell.windows.size();
  const WindowId focused_id = shell.focused;
  const std::optional<std::size_t> focused = focused_index(shell);
  const common::responsiveness::TickBudget turn = common::responsiveness::TickBudget::make(kTurnItems, kTurnSlice, clock());

  auto visit = [&](std::size_t i) -> bool {
    const Instant now = clock();
    if (now >= turn.deadline) {
      out.budget_cut = true;
      return false;
    }
    Window& w = shell.windows[i];
    common::responsiveness::TickBudget budget = common::responsiveness::TickBudget::for_window(turn, kWindowItems, kWindowSlice, now);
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
         !view_contract::allows_view(shell.connection.feature_flags, shell.pending_launch->kind);
}

void finish_session_check(Shell& shell, SessionResult result) {
  const bool launch_was_waiting = launch_waits_for_session(shell);
  shell.session_task.reset();
  if (!result) {
    common::log::info(kShellLogTarget, "session check failed: {}", result.error());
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
  update.connection.feature_flags = services::features::FeatureFlags();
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
  // A create or an edit sent by a window just closed is answered (done, or rolled back),
  // and a transfer finishes, before the program ends, as it does while another window is
  // open. The screen says why the program is still there.
  if (rt::exit_holds() > 0 && shell.terminal) {
    shell.error_line = std::string(kFinishingText);
    draw::refresh_frame_state(shell, Clock::now(), std::time(nullptr));
    (void)shell.terminal->draw([&](tui::Frame& frame) { draw::draw_shell(frame, shell); });
  }
  co_await rt::exit_released();
}

namespace {

// What a step of the loop leaves the loop to do.
enum class Next : std::uint8_t {
  Proceed,   // on to the loop's next step
  NextTurn,  // straight to the next turn's tick phase
  Quit,      // the shell ends (the windows are already shut down)
};

// An I/O failure ends the run; the windows are still told to stop first.
std::unexpected<std::string> fail(Shell& shell, std::string text) {
  if (shell.session_task) shell.session_task->abort.abort();
  shell.session_task.reset();
  shutdown_windows(shell);
  return std::unexpected(std::move(text));
}

void open_pending_launch(Shell& shell) {
  if (!shell.pending_launch) return;
  LaunchRequest request = std::move(*shell.pending_launch);
  shell.pending_launch.reset();
  launch(shell, std::move(request));
}

// The session check (unless the explorer opens first: it checks its own
// session), the start-up window unless it waits for the check, the terminal's
// event stream, and the loop's clocks.
std::expected<void, std::string> start_up(Shell& shell, LoopState& st, const rt::WakeHandle& wake) {
  const bool explorer_first = shell.pending_launch && shell.pending_launch->kind == ViewKind::Explorer;
  if (!shell.connection.token.empty() && !explorer_first) begin_session_check(shell, wake);
  if (!launch_waits_for_session(shell)) open_pending_launch(shell);
  if (auto started = start_events(shell, st, wake); !started) {
    shutdown_windows(shell);
    return std::unexpected(started.error());
  }
  const Instant now = Clock::now();
  st.last_frame = now - kFocusedFrameInterval;
  st.next_interval = now + kClockInterval;
  st.stats.active = common::log::enabled(common::log::Level::Debug, kResponsivenessTarget);
  st.stats.restart(now);
  return {};
}

TickOutcome tick_windows(Shell& shell, LoopState& st) {
  const Instant turn_start = Clock::now();
  TickOutcome ticked = tick_phase(shell, st.rotation_start);
  st.redraw = st.redraw || ticked.redraw;
  st.budget_cut = ticked.budget_cut;
  if (st.stats.active) st.stats.poll_max = std::max(st.stats.poll_max, Clock::now() - turn_start);
  return ticked;
}

// What the windows asked for in this turn: a session update, the focused
// window's close or launch request, and the external programs of the window
// that was focused when the turn began (`noted`).
rt::Task<std::expected<Next, std::string>> carry_out_requests(Shell& shell, LoopState& st, TickOutcome ticked,
                                                             WindowId noted, const rt::WakeHandle& wake) {
  if (AppView* view = focused_view(shell)) {
    if (auto message = view->take_error_message()) {
      shell.error_line = std::move(*message);
      st.redraw = true;
    }
  }
  if (ticked.session_update) {
    apply_session(shell, ticked.session_update->first, std::move(ticked.session_update->second));
    open_pending_launch(shell);
    st.redraw = true;
  }
  if (AppView* view = focused_view(shell); view && view->take_close_request()) {
    if (close_focused(shell)) {
      co_await shutdown(shell);
      co_return Next::Quit;
    }
    st.redraw = true;
    co_return Next::NextTurn;
  }
  if (AppView* view = focused_view(shell)) {
    if (auto request = view->take_launch_request()) {
      launch(shell, std::move(*request));
      st.redraw = true;
      co_return Next::NextTurn;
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
    if (!handed) co_return fail(shell, std::move(handed.error()));
  }
  co_return Next::Proceed;
}

std::chrono::nanoseconds frame_interval(const LoopState& st) {
  return st.terminal_focused ? kFocusedFrameInterval : kUnfocusedFrameInterval;
}

std::expected<void, std::string> draw_when_due(Shell& shell, LoopState& st) {
  const Instant now = Clock::now();
  if (st.redraw && (st.force || now - st.last_frame >= frame_interval(st))) return draw_frame(shell, st);
  return {};
}

// Waits for the next reason to run a turn, in this order of precedence: job
// control (a stop or a continuation), a terminal event, the end of the session
// check, the clock, leftover work of a cut tick phase, a due frame, a due
// animation frame, a view's background work. Quit when a key asked the shell
// to end; the error when the terminal could not be taken back.
rt::Task<std::expected<Next, std::string>> wait_for_next(Shell& shell, LoopState& st, const rt::WakeHandle& wake) {
  const AppView* focused = focused_view(shell);
  st.cadence = focused ? focused->frame_cadence() : FrameCadence::None;
  const auto interval = frame_interval(st);
  const Instant frame_deadline = st.last_frame + interval;
  const Instant animation_due = animation_deadline(st.last_frame, interval, st.cadence);
  // The shell's own handle (terminal events, the session check) first, then
  // every window's.
  std::vector<rt::WakeHandle> wakes{wake};
  for (const Window& w : shell.windows) {
    if (auto h = w.view->wake_handle()) wakes.push_back(std::move(*h));
  }
  const std::span<const rt::WakeHandle> view_wakes = std::span(wakes).subspan(1);
  const Instant cut_deadline = Clock::now() + std::chrono::milliseconds(1);
  bool view_woke = false;

  for (;;) {
    const Instant now = Clock::now();
    // Job control comes before the events queued with it.
    if (st.events) {
      if (const tui::JobControl job = st.events->take_job_control(); job != tui::JobControl::None) {
        if (auto back = follow_job_control(shell, st, job, wake); !back) co_return fail(shell, std::move(back.error()));
        co_return Next::Proceed;
      }
    }
    if (st.events) {
      if (auto event = st.events->try_next()) {
        if (st.stats.active && !st.stats.first_input) st.stats.first_input = now;
        if (std::holds_alternative<tui::FocusGained>(*event)) {
          st.terminal_focused = true;
          st.next_interval = now + kClockInterval;
        } else if (std::holds_alternative<tui::FocusLost>(*event)) {
          st.terminal_focused = false;
        }
        if (acts_on_screen(*event)) {
          if (auto laid = lay_out_new_size(shell, st); !laid) co_return fail(shell, std::move(laid.error()));
        }
        if (dispatch_event(shell, *event, now)) {
          co_await shutdown(shell);
          co_return Next::Quit;
        }
        st.redraw = st.force = true;
        co_return Next::Proceed;
      }
    }
    if (shell.session_task && shell.session_task->result.is_ready()) {
      auto received = shell.session_task->result.try_receive();
      SessionResult result = std::unexpected(std::string("the session check did not finish"));
      if (received) result = std::move(*received);
      finish_session_check(shell, std::move(result));
      st.redraw = true;
      co_return Next::Proceed;
    }
    if (now >= st.next_interval) {
      while (st.next_interval <= now) st.next_interval += kClockInterval;
      st.redraw = st.force = true;
      co_return Next::Proceed;
    }
    if (st.budget_cut && now >= cut_deadline) co_return Next::Proceed;
    if (st.redraw && now >= frame_deadline) co_return Next::Proceed;
    if (st.cadence != FrameCadence::None && now >= animation_due) {
      st.redraw = true;
      co_return Next::Proceed;
    }
    for (const auto& h : view_wakes) view_woke = h.try_take() || view_woke;
    if (view_woke) co_return Next::Proceed;

    Instant deadline = st.next_interval;
    if (st.budget_cut) deadline = earliest(deadline, cut_deadline);
    if (st.redraw) deadline = earliest(deadline, frame_deadline);
    if (st.cadence != FrameCadence::None) deadline = earliest(deadline, animation_due);
    // A view's notification taken here still counts once the terminal, the
    // session check and the clocks have had their look.
    const auto woken = co_await rt::wait_any(wakes, deadline);
    if (woken && *woken > 0) view_woke = true;
  }
}

}  // namespace

rt::Task<std::expected<void, std::string>> run(Shell& shell) {
  LoopState st;
  const rt::WakeHandle wake;
  if (auto started = start_up(shell, st, wake); !started) co_return std::unexpected(std::move(started.error()));

  for (;;) {
    const WindowId noted = shell.focused;
    TickOutcome ticked = tick_windows(shell, st);
    auto carried = co_await carry_out_requests(shell, st, std::move(ticked), noted, wake);
    if (!carried) co_return std::unexpected(std::move(carried.error()));
    if (*carried == Next::Quit) co_return std::expected<void, std::string>();
    if (*carried == Next::NextTurn) continue;

    if (auto drawn = draw_when_due(shell, st); !drawn) co_return fail(shell, std::move(drawn.error()));

    auto waited = co_await wait_for_next(shell, st, wake);
    if (!waited) co_return std::unexpected(std::move(waited.error()));
    if (*waited == Next::Quit) co_return std::expected<void, std::string>();
  }
}

}  // namespace kavro::shell
