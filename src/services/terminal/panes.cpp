/*
 * Carries a remote shell's output to a drawn pane, and key presses back to the shell as bytes.
 * pump_session takes a session's events, feeds output into its emulator and moves its state from
 * Opening to Running or Ended; draw_pane then copies the selected emulator's cells into the
 * buffer. In the other direction pane_key_action decides what a key does, key_to_bytes encodes it
 * and send_input queues the bytes, on the channel that also carries resizes and the emulator's
 * replies. session.scroll is shared: scroll_by_page moves it, new output resets it to 0, and
 * draw_pane applies it again after a resize.
 */
#include "services/terminal/panes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"
#include "common/tick_drain.hpp"
#include "platform/tui/block.hpp"
#include "common/ui/sanitize.hpp"
#include "common/ui/text.hpp"

namespace kavro::services::terminal {
namespace {

namespace tui = platform::tui;
using compute::TerminalEvent;
using compute::TerminalInput;

// A result of 1 means no modifier, which the encoders below test for to choose the short form of a
// sequence. Ctrl+Shift gives 1 + 1 + 4 = 6.
int modifier_parameter(tui::KeyModifiers mods) {
  return 1 + ((mods & tui::key_mod::SHIFT) ? 1 : 0) + ((mods & tui::key_mod::ALT) ? 2 : 0) +
         ((mods & tui::key_mod::CONTROL) ? 4 : 0);
}

std::optional<char> control_byte(char32_t c) {
  if (c >= U'a' && c <= U'z') return static_cast<char>(c - U'a' + 1);
  if (c >= U'A' && c <= U'Z') return static_cast<char>(c - U'A' + 1);
  switch (c) {
    case U' ': case U'2': case U'@': return '\x00';
    case U'3': case U'[': return '\x1b';
    case U'4': case U'\\': return '\x1c';
    case U'5': case U']': return '\x1d';
    case U'6': case U'^': return '\x1e';
    case U'7': case U'_': return '\x1f';
    case U'8': case U'?': return '\x7f';
    default: return std::nullopt;
  }
}

// F5..F12, PageUp and friends: ESC [ code ~, or ESC [ code ; m ~ with modifiers.
std::string tilde_key(int code, int m) {
  return m == 1 ? fmt::format("\x1b[{}~", code) : fmt::format("\x1b[{};{}~", code, m);
}

tui::Color color_of(const tui::TermColor& c) {
  switch (c.kind) {
    case tui::TermColor::Kind::Default: return tui::Color::Reset;
    case tui::TermColor::Kind::Indexed: return tui::Color::indexed(c.index);
    case tui::TermColor::Kind::Rgb: return tui::Color::rgb(c.r, c.g, c.b);
  }
  // Reached only if `kind` holds a value outside the three enumerators.
  return tui::Color::Reset;
}

// Decides how end_line joins two lines: after "Failed:" a blank is enough, while "Failed" needs a
// full stop first. The ellipsis takes several bytes in UTF-8, so it is compared as a string.
bool ends_sentence(std::string_view text) {
  return text.ends_with('.') || text.ends_with('!') || text.ends_with('?') || text.ends_with(':') ||
         text.ends_with("…");
}

// The bottom border of an ended pane. With the focus, which keeps the keys, the way out is
// always on screen: the end text is cut to what the keys leave of the border.
std::string ended_hint(std::string_view end, bool focused, std::size_t border_width) {
  if (!focused) return fmt::format(" {} — W to close ", end_line(end));
  const std::string_view keys = "W close · Esc back to the list";
  const std::size_t key_chars = platform::text::char_count(keys);
  const std::size_t frame = 2 + 2 + 3;  // corners, the blanks at both ends, " — "
  // Keeps the unsigned subtraction below from wrapping. The keys take 30 characters and the frame
  // 7, so a border of 37 or less shows the keys alone, and one of 80 leaves 43 characters for the
  // end text.
  if (border_width <= frame + key_chars) return fmt::format(" {} ", keys);
  return fmt::format(" {} — {} ", common::ui::truncate_chars(end_line(end), border_width - frame - key_chars), keys);
}

}  // namespace

// Leaves the channel ends, the window and the wake handle unset; whoever creates the session
// attaches them. The drawn size starts equal to the emulator's, so the first draw sends a resize
// only if the pane differs from it.
TerminalSession::TerminalSession(std::string owner_, std::string computer_, std::uint64_t instance_,
                                 std::uint16_t rows, std::uint16_t cols)
    : owner(std::move(owner_)),
      computer(std::move(computer_)),
      instance(instance_),
      emulator(rows, cols, kScrollback),
      drawn_rows(rows),
      drawn_cols(cols) {}

TerminalSession::~TerminalSession() {
  if (input.valid()) input.send(TerminalInput{TerminalInput::Close{}});
  if (window) window->close();
}

std::string TerminalSession::label() const {
  return instance > 1 ? fmt::format("{} ({})", computer, instance) : computer;
}

std::uint64_t next_instance(const TerminalPanes& panes, std::string_view owner, std::string_view computer) {
  // Ended sessions count as taken until their pane is closed. With 1 and 3 open the result is 2;
  // with k sessions open the loop ends by k + 1 at the latest.
  for (std::uint64_t n = 1;; ++n) {
    const bool taken = std::any_of(panes.sessions.begin(), panes.sessions.end(), [&](const TerminalSession& s) {
      return s.owner == owner && s.computer == computer && s.instance == n;
    });
    if (!taken) return n;
  }
}

std::string cursor_key_bytes(char letter, bool application_cursor, int m) {
  // Application cursor mode matters only for unmodified keys: Up is ESC O A or ESC [ A, but
  // Ctrl+Right is ESC [1;5C in both modes.
  if (m > 1) return fmt::format("\x1b[1;{}{}", m, letter);
  return application_cursor ? fmt::format("\x1bO{}", letter) : fmt::format("\x1b[{}", letter);
}

// Nothing means the key has no encoding and there is nothing to send. Alt is sent as a leading ESC
// for characters and Backspace, so Ctrl+Alt+C becomes ESC and byte 3; cursor, editing and function
// keys carry their modifiers as a number instead. Enter, Tab and Esc ignore modifiers.
std::optional<std::string> key_to_bytes(const tui::KeyEvent& key, bool application_cursor) {
  const int m = modifier_parameter(key.modifiers);
  const bool alt = (key.modifiers & tui::key_mod::ALT) != 0;
  const bool ctrl = (key.modifiers & tui::key_mod::CONTROL) != 0;
  const std::string alt_prefix = alt ? "\x1b" : "";
  switch (key.code.key) {
    case tui::Key::Char: {
      if (ctrl) {
        auto byte = control_byte(key.code.ch);
        if (!byte) return std::nullopt;
        return alt_prefix + std::string(1, *byte);
      }
      std::string out = alt_prefix;
      platform::text::append_utf8(out, key.code.ch);
      return out;
    }
    case tui::Key::Backspace: return alt_prefix + "\x7f";
    case tui::Key::Enter: return std::string("\r");
    case tui::Key::Tab: return std::string("\t");
    case tui::Key::BackTab: return std::string("\x1b[Z");
    case tui::Key::Esc: return std::string("\x1b");
    // Built by count, because a string made from the literal "\0" would be empty and send_input
    // would drop it.
    case tui::Key::Null: return std::string(1, '\0');
    case tui::Key::Up: return cursor_key_bytes('A', application_cursor, m);
    case tui::Key::Down: return cursor_key_bytes('B', application_cursor, m);
    case tui::Key::Right: return cursor_key_bytes('C', application_cursor, m);
    case tui::Key::Left: return cursor_key_bytes('D', application_cursor, m);
    case tui::Key::Home: return cursor_key_bytes('H', application_cursor, m);
    case tui::Key::End: return cursor_key_bytes('F', application_cursor, m);
    case tui::Key::PageUp: return tilde_key(5, m);
    case tui::Key::PageDown: return tilde_key(6, m);
    case tui::Key::Delete: return tilde_key(3, m);
    case tui::Key::Insert: return tilde_key(2, m);
    case tui::Key::F: {
      const int n = key.code.number;
      if (n >= 1 && n <= 4) {
        // F1 to F4 end in the letters P to S: F3 is 'P' + 3 - 1 = 'R'.
        const char letter = static_cast<char>('P' + n - 1);
        return m == 1 ? fmt::format("\x1bO{}", letter) : fmt::format("\x1b[1;{}{}", m, letter);
      }
      // Indexed by n - 5, so F5 is 15 and F12 is 24. The numbers 16 and 22 are skipped in xterm's
      // numbering, which is why this is a table and not a sum.
      static constexpr int kCodes[] = {15, 17, 18, 19, 20, 21, 23, 24};
      if (n >= 5 && n <= 12) return tilde_key(kCodes[n - 5], m);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

void send_input(const platform::runtime::UnboundedSender<TerminalInput>& input, std::string bytes) {
  // Empty input is ordinary here: pump_session passes on the emulator's replies after each chunk,
  // and there are often none.
  if (bytes.empty() || !input.valid()) return;
  input.send(TerminalInput{TerminalInput::Data{std::move(bytes)}});
}

std::string paste_bytes(std::string_view text, bool bracketed) {
  if (!bracketed) return std::string(text);
  return fmt::format("\x1b[200~{}\x1b[201~", text);
}

void scroll_by_page(TerminalSession& session, bool up) {
  const std::size_t page = std::max<std::size_t>(session.emulator.rows(), 1);
  // Both ends are clamped. With 24 rows, 1992 goes up to 2000 and not 2016, and 10 goes down to 0;
  // the comparison before the subtraction keeps the unsigned value from wrapping.
  session.scroll = up ? std::min(session.scroll + page, kScrollback) : (session.scroll > page ? session.scroll - page : 0);
  session.emulator.set_scrollback(session.scroll);
}

PaneKey pane_key_action(const tui::KeyEvent& key, bool ended) {
  const bool ctrl = (key.modifiers & tui::key_mod::CONTROL) != 0;
  const bool alt = (key.modifiers & tui::key_mod::ALT) != 0;
  const bool shift = (key.modifiers & tui::key_mod::SHIFT) != 0;
  const bool is_char = key.code.key == tui::Key::Char;
  if (ctrl && is_char && (key.code.ch == U'\\' || key.code.ch == U'4')) return PaneKey::Release;
  if (shift && key.code.key == tui::Key::PageUp) return PaneKey::ScrollUp;
  if (shift && key.code.key == tui::Key::PageDown) return PaneKey::ScrollDown;
  if (!ended) return PaneKey::Send;
  if (key.code.key == tui::Key::Esc && !ctrl && !alt) return PaneKey::Release;
  // Only the capital letter closes; a lower-case w is swallowed like other typed text.
  if (is_char && key.code.ch == U'W' && !ctrl && !alt) return PaneKey::Close;
  return PaneKey::Swallow;
}

std::string end_line(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further line break find gives npos, and min turns that into the end of the text.
    const std::size_t stop = std::min(text.find('\n', start), text.size());
    const std::string part = common::ui::collapse_whitespace(common::ui::sanitize_line(text.substr(start, stop - start)));
    // Moved on before the blank-line test, or an empty line would repeat forever. After the last
    // line it passes text.size() and ends the loop. "No route\n\nTry again." becomes "No route.
    // Try again."
    start = stop + 1;
    if (part.empty()) continue;
    if (!out.empty()) out += ends_sentence(out) ? " " : ". ";
    out += part;
  }
  return out;
}

// Besides drawing, this keeps the selected session's size in step with the pane. Without a
// selected session it draws nothing. `cursor` may be null, and it is written only when a cursor
// should show, so the caller sets its starting value.
void draw_pane(tui::Buffer& buf, tui::Rect area, TerminalPanes& panes, std::optional<tui::Position>* cursor) {
  TerminalSession* selected = panes.current();
  if (!selected) return;
  const tui::Style active = tui::Style::of_fg(tui::Color::Cyan).bold();
  const tui::Style muted = tui::Style::of_fg(tui::Color::DarkGray);

  tui::Line tabs;
  tabs.push(tui::Span(" "));
  for (std::size_t i = 0; i < panes.sessions.size(); ++i) {
    const TerminalSession& s = panes.sessions[i];
    const bool is_selected = i == panes.selected;
    const char* marker = is_selected && panes.sessions.size() >= 2 ? "▸" : "";
    const char* glyph = std::holds_alternative<Opening>(s.state) ? "○" : std::holds_alternative<Running>(s.state) ? "●" : "×";
    tabs.push(tui::Span(fmt::format("{}{} {} ", marker, glyph, s.label()), is_selected ? active : muted));
  }

  tui::Line hint;
  if (const auto* ended = std::get_if<Ended>(&selected->state)) {
    hint = tui::Line(tui::Span(ended_hint(ended->text, panes.focus, area.width), tui::Style::of_fg(tui::Color::Yellow)));
  } else if (panes.focus) {
    hint = tui::Line(tui::Span(" ^\\ release · S-PgUp scroll ", muted));
  } else if (panes.sessions.size() == 1) {
    hint = tui::Line(tui::Span(" o focus · N new · F fullscreen · W close ", muted));
  } else {
    hint = tui::Line(tui::Span(" o focus · ] next · N new · F fullscreen · W close ", muted));
  }

  tui::Block block = tui::Block::bordered();
  block.border_style = panes.focus ? tui::Style::of_fg(tui::Color::Cyan) : muted;
  block.title(std::move(tabs));
  block.title_bottom(std::move(hint));
  const tui::Rect inner = tui::inner(block, area);
  tui::render(block, area, buf);
  // Leaves before any size is stored, so a pane squeezed to nothing keeps the last usable size and
  // neither the emulator nor the remote side is resized to zero.
  if (inner.width == 0 || inner.height == 0) return;

  panes.pane_size = PaneSize{inner.height, inner.width};
  // Compared with the last drawn size so that a resize goes out once per change and not on each
  // draw. Sessions in the background keep their old size until they are selected and drawn.
  if (selected->drawn_rows != inner.height || selected->drawn_cols != inner.width) {
    selected->drawn_rows = inner.height;
    selected->drawn_cols = inner.width;
    selected->emulator.resize(inner.height, inner.width);
    selected->emulator.set_scrollback(selected->scroll);
    if (selected->input.valid()) selected->input.send(TerminalInput{TerminalInput::Resize{inner.height, inner.width}});
  }

  if (std::holds_alternative<Opening>(selected->state)) {
    const std::string text = selected->waiting ? fmt::format("Waiting for @{} to come up…", selected->label())
                                               : fmt::format("Opening a shell on @{}…", selected->label());
    buf.set_stringn(inner.x, inner.y, text, inner.width, muted);
    return;
  }

  tui::Emulator& screen = selected->emulator;
  // Stays within both the pane and the emulator's grid, in case the two differ.
  const std::uint16_t rows = std::min(inner.height, screen.rows());
  const std::uint16_t cols = std::min(inner.width, screen.cols());
  for (std::uint16_t row = 0; row < rows; ++row) {
    for (std::uint16_t col = 0; col < cols; ++col) {
      auto term = screen.cell(row, col);
      // The right half of a wide character is already covered by the symbol written one column
      // earlier; writing here would damage it.
      if (!term || term->wide_right) continue;
      tui::Style style = tui::Style{}.with_fg(color_of(term->fg)).with_bg(color_of(term->bg));
      if (term->bold) style = style.with(tui::Modifier::BOLD);
      if (term->italic) style = style.with(tui::Modifier::ITALIC);
      if (term->underline) style = style.with(tui::Modifier::UNDERLINED);
      if (term->inverse) style = style.with(tui::Modifier::REVERSED);
      // A wide character cut by the pane's right edge would spill onto the border.
      const bool cut = term->wide && col + 1 >= cols;
      const std::string_view symbol = term->text.empty() || cut ? std::string_view(" ") : std::string_view(term->text);
      buf.set_symbol(static_cast<std::uint16_t>(inner.x + col), static_cast<std::uint16_t>(inner.y + row), symbol, style);
    }
  }

  // The cursor belongs to the live screen, so it is hidden while the view is scrolled back, and
  // also when the pane lacks the focus, the shell is not running or the program has hidden it.
  if (cursor && panes.focus && std::holds_alternative<Running>(selected->state) && !screen.cursor_hidden() &&
      screen.scrollback() == 0) {
    const auto [row, col] = screen.cursor();
    if (row < inner.height && col < inner.width) {
      *cursor = tui::Position{static_cast<std::uint16_t>(inner.x + col), static_cast<std::uint16_t>(inner.y + row)};
    }
  }
}

void close_selected(TerminalPanes& panes) {
  if (panes.selected >= panes.sessions.size()) return;
  auto it = panes.sessions.begin() + static_cast<std::ptrdiff_t>(panes.selected);
  // Moved out first, so the session outlives its slot in the vector and can still be told to
  // close.
  TerminalSession removed = std::move(*it);
  panes.sessions.erase(it);
  if (removed.input.valid()) removed.input.send(TerminalInput{TerminalInput::Close{}});
  if (!panes.sessions.empty()) {
    // The index stays, which selects the session that followed; closing the last of three moves it
    // from 2 to 1. With none left, focus and layout are reset as well, so keys do not go to a pane
    // that is gone.
    panes.selected = std::min(panes.selected, panes.sessions.size() - 1);
  } else {
    panes.selected = 0;
    panes.focus = false;
    panes.layout = TerminalLayout::Hidden;
  }
  // `removed` goes here: its window closes, so a task parked on a full window ends too.
}

bool pump_session(TerminalSession& session, common::responsiveness::TickBudget& share) {
  using common::responsiveness::Took;
  // At most 32 full chunks of 4096 bytes per call, so one noisy session cannot hold up the tick
  // even when `share` would allow more.
  std::size_t allowance = kPerTick;
  const bool changed = common::responsiveness::drain_steps(share, [&](common::responsiveness::TickBudget& budget) {
    if (allowance == 0) return Took::Nothing;
    // Pending output goes before the next event. That keeps the order of arrival, and an exit is
    // taken only after the output ahead of it has reached the screen.
    if (session.fed < session.pending.size()) {
      if (session.scroll != 0) {
        session.scroll = 0;
        session.emulator.set_scrollback(0);
      }
      const std::size_t n = std::min({kChunk, session.pending.size() - session.fed, allowance});
      session.emulator.feed(std::string_view(session.pending).substr(session.fed, n));
      // A program that asked where the cursor is (or what the terminal is) waits for the answer.
      send_input(session.input, session.emulator.take_replies());
      session.fed += n;
      if (session.fed >= session.pending.size()) {
        session.pending.clear();
        session.fed = 0;
      }
      --budget.max_items;
      allowance -= n;
      return Took::Changed;
    }
    if (session.finished || !session.events.valid()) return Took::Nothing;
    // Charged before the receive, so finding the queue empty costs an item too.
    --budget.max_items;
    auto got = session.events.try_receive();
    if (!got) return Took::Nothing;
    TerminalEvent& event = *got;
    if (auto* output = std::get_if<TerminalEvent::Output>(&event.value)) {
      // Gives the sender room for as many bytes as were taken. The size must be read before the
      // next line moves the string away.
      if (session.window) session.window->release(output->bytes.size());
      session.pending = std::move(output->bytes);
      session.fed = 0;
      // Nothing is visible yet; the next steps feed these bytes and report the change.
      return Took::Unchanged;
    }
    if (std::holds_alternative<TerminalEvent::Waiting>(event.value)) {
      session.waiting = true;
    } else if (std::holds_alternative<TerminalEvent::Connected>(event.value)) {
      session.state = Running{};
    } else if (const auto* exited = std::get_if<TerminalEvent::Exited>(&event.value)) {
      // A failed exit is not told as a clean one.
      const compute::SessionOutcome& outcome = exited->outcome;
      // A signal is reported ahead of the exit code, and a code other than 0 is shown with its
      // number.
      session.state = Ended{outcome.signal      ? std::string("Shell closed by a signal")
                            : outcome.code != 0 ? fmt::format("Shell closed (status {})", outcome.code)
                                                : std::string("Shell closed")};
      session.finished = true;
    } else if (auto* failed = std::get_if<TerminalEvent::Failed>(&event.value)) {
      session.state = Ended{failed->text.empty() ? std::string("Shell closed") : failed->text};
      session.finished = true;
    }
    return Took::Changed;
  });
  // Work can remain when the allowance or the budget ran out, and without a wake it could sit
  // until something else caused a tick. A finished session takes no more events, so its queue must
  // not count, or it would keep waking for nothing.
  if (session.fed < session.pending.size() || (!session.finished && session.events.valid() && session.events.queued() > 0)) {
    session.wake.notify();
  }
  return changed;
}

}  // namespace kavro::services::terminal
