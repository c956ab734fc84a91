#pragma once
// Where a terminal event goes: the shell's own input surfaces first (command
// line, rename prompt, launcher, help overlay), a view that wants raw keys,
// the Ctrl+C rule, the global bindings, and last the focused view.
#include "platform/tui/event.hpp"
#include "common/responsiveness.hpp"
#include "view_contract/bindings/actions.hpp"
#include "shell/mod.hpp"

namespace kavro::shell {

// Two Ctrl+C presses closer than this end the shell.
inline constexpr std::chrono::milliseconds kDoubleCtrlC{500};

// Routes one event; true when the shell must quit.
bool dispatch_event(Shell& shell, const platform::tui::Event& event, Instant now = common::responsiveness::Clock::now());

// Runs a matched action: the shell's own (0..9) or the focused view's.
// True when the shell must quit.
bool run_action(Shell& shell, const view_contract::bindings::Action& action);

}  // namespace kavro::shell
