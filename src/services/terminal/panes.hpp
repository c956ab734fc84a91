#pragma once
// The terminal panes of the computers view: the sessions it holds open, the one pane
// that shows the selected session, the bytes a key stands for, and the output pump that
// moves a session's output into its screen within a tick's budget.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/responsiveness.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/event.hpp"
#include "platform/tui/vterm.hpp"
#include "services/compute/terminal_session.hpp"

namespace kavro::services::terminal {

inline constexpr std::size_t kScrollback = 2'000;
inline constexpr std::size_t kChunk = 4'096;
inline constexpr std::size_t kPerTick = 131'072;
inline constexpr std::uint16_t kDefaultRows = 24;
inline constexpr std::uint16_t kDefaultCols = 80;

struct Opening {};
struct Running {};
struct Ended {
  std::string text;
};
using SessionState = std::variant<Opening, Running, Ended>;

struct TerminalSession {
  std::string owner;
  std::string computer;
  std::uint64_t instance = 1;
  platform::tui::Emulator emulator;
  std::string pending;  // output received, not yet fed
  std::size_t fed = 0;  // how much of `pending` was fed
  SessionState state = Opening{};
  platform::runtime::UnboundedSender<compute::TerminalInput> input;
  platform::runtime::UnboundedReceiver<compute::TerminalEvent> events;
  compute::WindowRef window;
  platform::runtime::WakeHandle wake;
  bool finished = false;
  bool waiting = false;
  std::size_t scroll = 0;  // lines above the live screen
  std::uint16_t drawn_rows = kDefaultRows;
  std::uint16_t drawn_cols = kDefaultCols;

  TerminalSession(std::string owner, std::string computer, std::uint64_t instance, std::uint16_t rows,
                  std::uint16_t cols);
  TerminalSession(TerminalSession&&) noexcept = default;
  TerminalSession& operator=(TerminalSession&&) noexcept = default;
  // Closing a session tells its task, and frees the task if it waits for room to send
  // output nobody will take any more.
  ~TerminalSession();

  bool unfinished() const { return !std::holds_alternative<Ended>(state); }
  // "name", or "name (2)" for a second session on the same computer.
  std::string label() const;
};

enum class TerminalLayout : std::uint8_t { Hidden = 0, Split = 1, Fullscreen = 2 };

struct PaneSize {
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};

struct TerminalPanes {
  std::vector<TerminalSession> sessions;
  std::size_t selected = 0;
  std::optional<PaneSize> pane_size;
  bool focus = false;
  TerminalLayout layout = TerminalLayout::Hidden;

  TerminalSession* current() { return selected < sessions.size() ? &sessions[selected] : nullptr; }
  const TerminalSession* current() const { return selected < sessions.size() ? &sessions[selected] : nullptr; }
};

// The smallest instance number from 1 up that no open session of the computer carries.
std::uint64_t next_instance(const TerminalPanes& panes, std::string_view owner, std::string_view computer);

// ---- Keys ----

// Modifier parameter of xterm's key sequences: 1 + Shift 1 + Alt 2 + Ctrl 4.
std::string cursor_key_bytes(char letter, bool application_cursor, int modifier_parameter);
std::optional<std::string> key_to_bytes(const platform::tui::KeyEvent& key, bool application_cursor);
// Empty bytes send nothing; a closed channel drops them.
void send_input(const platform::runtime::UnboundedSender<compute::TerminalInput>& input, std::string bytes);
// The pasted text, wrapped in the paste markers when the remote program asked for them.
std::string paste_bytes(std::string_view text, bool bracketed);
// Scroll-back by whole screens: PageUp adds the screen's rows, PageDown takes them off.
void scroll_by_page(TerminalSession& session, bool up);

// What a key press does in the pane that has the focus. A live session gets the bytes of
// every key but the pane's own few. An ended one keeps the focus and swallows the rest:
// text typed into a shell that is gone must never reach the list's bindings (a name
// with an R and two Enters would apply the power dialog), so only W (close the pane) and
// Esc or Ctrl+\ (back to the list) leave it, and the pane says so.
enum class PaneKey : std::uint8_t { Send, Release, ScrollUp, ScrollDown, Close, Swallow };
PaneKey pane_key_action(const platform::tui::KeyEvent& key, bool ended);

// An end text on one line: a multi-line error (a message and its hint) reads as
// sentences instead of running together.
std::string end_line(std::string_view text);

// ---- Pane ----

void draw_pane(platform::tui::Buffer& buf, platform::tui::Rect area, TerminalPanes& panes,
               std::optional<platform::tui::Position>* cursor);
void close_selected(TerminalPanes& panes);

// ---- Output ----

// One session's turn of a tick within `share`: feeds pending output in chunks (one item
// each, at most kPerTick bytes in all), takes events when nothing is pending. True when
// something visible changed. Wakes the session's wake handle when work is left.
bool pump_session(TerminalSession& session, common::responsiveness::TickBudget& share);

}  // namespace kavro::services::terminal
