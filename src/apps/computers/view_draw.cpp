#include "apps/computers/view.hpp"

namespace kavro::apps::computers::window {

// ---- Drawing ----

void ComputersView::render_in(tui::Frame& frame, tui::Rect body, tui::Rect overlay, bool nested) {
  tui::Rect list_area = body;
  tui::Rect dialog_area = nested ? overlay : body;
  if (panes_.layout != TerminalLayout::Hidden && !panes_.sessions.empty()) {
    const std::uint16_t h = body.height;
    const std::uint16_t c = std::max<std::uint16_t>(static_cast<std::uint16_t>(45 * h / 100), 6);
    std::optional<tui::Position> cursor;
    if (panes_.layout == TerminalLayout::Fullscreen || c + 3 >= h) {
      services::terminal::draw_pane(frame.buffer(), body, panes_, &cursor);
      list_area = tui::Rect{body.x, body.y, body.width, 0};
    } else {
      list_area = tui::Rect{body.x, body.y, body.width, static_cast<std::uint16_t>(h - c)};
      services::terminal::draw_pane(frame.buffer(), tui::Rect{body.x, static_cast<std::uint16_t>(body.y + h - c), body.width, c},
                          panes_, &cursor);
    }
    if (cursor) frame.set_cursor_position(*cursor);
    // With the pane over the whole body the dialogs still need room: they take the body.
    if (!nested) dialog_area = list_area.height > 0 ? list_area : body;
  }
  if (list_area.height > 0) draw_body(frame, list_area, nested);
  overlays_.draw(frame, dialog_area);
}

void ComputersView::draw_list(tui::Frame& frame, tui::Rect body, bool nested) {
  draw::render_list(frame.buffer(), body, state_, nested, created_at_);
}

void ComputersView::render_footer(tui::Frame& frame, tui::Rect area) {
  if (area.width == 0 || area.height == 0) return;
  if (overlays_.any_open()) return;
  const bool status = state_.status().has_value();
  // A pane over the list leaves no room for the hints, but marks still decide what the
  // list's actions (power, tags, delete) apply to: their count stays in sight, and so
  // does a message until the next key.
  if (panes_.layout != TerminalLayout::Hidden && !panes_.sessions.empty()) {
    if (!state_.detail_key && (status || !state_.model().marked.empty())) {
      window_.draw_footer(frame.buffer(), area);
    } else if (state_.detail_key && status) {
      tui::set_line(frame.buffer(), area.x, area.y,
                    tui::Line(tui::Span(common::ui::pad_cells(" " + *state_.status(), area.width), pal::fg(pal::kWarning))),
                    area.width);
    }
    return;
  }
  if (!state_.detail_key) {
    window_.draw_footer(frame.buffer(), area);
    return;
  }
  const std::string text =
      status ? *state_.status() : "o terminal  Shift+R power  L logs  E edit  t tags  D delete  Ctrl+R refresh  q/Esc back";
  tui::set_line(frame.buffer(), area.x, area.y,
                tui::Line(tui::Span(common::ui::pad_cells(" " + text, area.width), pal::fg(status ? pal::kWarning : pal::kMuted))),
                area.width);
}

// The window's live label, or, while live, that a running computer's samples are late (the
// window shows a refresh's moment in its place).
std::string ComputersView::badge() const {
  const auto now = Clock::now();
  std::string badge(view_contract::live_label(state_.live_state).text);
  if (!window_.refresh_shown(now) && state_.live_state == LiveState::Live) {
    // Drawn on every frame: the series are walked, and only a stale one's row looked up.
    for (const auto& [key, series] : state_.metrics) {
      if (!draw::is_stale(series, now)) continue;
      if (const ComputerRow* row = state_.row(key); row && row->running) return "◌ METRICS DELAYED";
    }
  }
  return badge;
}

bool ComputersView::busy() const {
  const bool connecting = panes_.layout != TerminalLayout::Hidden &&
                          std::any_of(panes_.sessions.begin(), panes_.sessions.end(), [](const auto& s) {
                            return std::holds_alternative<services::terminal::Opening>(s.state);
                          });
  return (log_viewer_ && log_viewer_->loading) || connecting;
}

// A settling feed moves nothing on the list (its header says "○ CONNECTING" in words);
// only a detail page's badge turns a spinner then (the page's busy). A feed that cannot
// connect stays settling for good, and animation frames for it cost a window 2% of a core.
// Without anything loading, the charts move with their samples.
view_contract::FrameCadence ComputersView::frame_cadence() const {
  const view_contract::FrameCadence list = ListView::frame_cadence();
  return list == view_contract::FrameCadence::None ? series_cadence(state_.metrics) : list;
}

}  // namespace kavro::apps::computers::window
