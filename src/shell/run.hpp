#pragma once
// The shell's main loop: turns of ticking the windows within a budget,
// carrying out what they ask, drawing when a frame is due, and waiting for the
// next reason to run (a terminal event, the session check, the clock, a frame
// or animation deadline, a view's wake-up).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/responsiveness.hpp"
#include "platform/runtime/async.hpp"
#include "shell/mod.hpp"

namespace kavro::shell {

inline constexpr std::chrono::milliseconds kTurnSlice{4};
inline constexpr std::uint64_t kTurnItems = 256;
inline constexpr std::uint64_t kWindowItems = 64;
inline constexpr std::chrono::milliseconds kWindowSlice{1};
inline constexpr std::chrono::nanoseconds kFocusedFrameInterval{16'666'666};
inline constexpr std::chrono::nanoseconds kUnfocusedFrameInterval{250'000'000};
inline constexpr std::chrono::seconds kClockInterval{1};
inline constexpr std::chrono::seconds kSessionCheckLimit{5};
inline constexpr std::chrono::milliseconds kShutdownGrace{150};
// Shown while the program waits, its windows closed, for what they sent to be done.
inline constexpr std::string_view kFinishingText = "Finishing what the closed windows sent before kavro ends…";

using view_contract::FrameCadence;

// The redraw interval a view's frame_cadence asks for (none and every frame:
// the frame interval).
std::chrono::nanoseconds cadence_interval(FrameCadence cadence);
// When the next animation frame is due after `last_frame`, frames `frame_interval` apart at
// the most. A half-second cadence draws on the shared half-second grid, where the views'
// half-second animations change (a spinner's step, a sample's glow starting), rather than
// half a second after whatever frame came last.
common::responsiveness::Instant animation_deadline(common::responsiveness::Instant last_frame,
                                                   std::chrono::nanoseconds frame_interval, FrameCadence cadence);

struct TickOutcome {
  bool redraw = false;      // the focused window changed something visible
  bool budget_cut = false;  // the turn's time ran out before every window had its slice
  std::optional<std::pair<WindowId, SessionUpdate>> session_update;  // the last one taken
};

// One tick phase: the focused window first, then the others from the
// rotation start; `clock` reads the time (a test can pass its own).
TickOutcome tick_phase(Shell& shell, std::size_t& rotation_start,
                       const std::function<Instant()>& clock = [] { return common::responsiveness::Clock::now(); });

// What the shell does when the session check ends: a success becomes a
// session update from the shell itself, then a held-back launch is opened;
// a failure changes nothing.
void finish_session_check(Shell& shell, SessionResult result);

// A text for the header's single line: control characters (line breaks of
// multi-line failures) and runs of blanks become one blank, none at the ends.
std::string one_line(std::string_view text);

// Whether the pending start-up launch has to wait for the session check.
bool launch_waits_for_session(const Shell& shell);

// Every window's shutdown, in tab order; the windows are dropped afterwards.
// True when there was at least one (the caller then grants the grace period).
bool shutdown_windows(Shell& shell);

// Runs the shell until the user quits. The terminal is already in full-screen
// mode; the error is an input/output failure of the terminal.
platform::runtime::Task<std::expected<void, std::string>> run(Shell& shell);

// Aborts the session check, shuts every window down and waits the grace
// period when there was one.
platform::runtime::Task<void> shutdown(Shell& shell);

}  // namespace kavro::shell
