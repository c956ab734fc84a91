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
      terminal::draw_pane(frame.buffer(), body, panes_, &cursor);
      list_area = tui::Rect{body.x, body.y, body.width, 0};
    } else {
      list_area = tui::Rect{body.x, body.y, body.width, static_cast<std::uint16_t>(h - c)};
      terminal::draw_pane(frame.buffer(), tui::Rect{body.x, static_cast<std::uint16_t>(body.y + h - c), body.width, c},
                          panes_, &cursor);
    }
    if (cursor) frame.set_cursor_position(*cursor);
    // With the pane over the whole body the dialogs still need room: they take the body.
    if (!nested) dialog_area = list_area.height > 0 ? list_area : body;
  }
  if (list_area.height > 0) draw::render_list(frame.buffer(), list_area, state_, nested, created_at_);
  overlays_.draw(frame, dialog_area);
}

// ---- Drawing ----

void ComputersView::render_footer(tui::Frame& frame, tui::Rect area) {

  if (area.width == 0 || area.height == 0) return;

  if ((panes_.layout != TerminalLayout::Hidden && !panes_.sessions.empty()) || overlays_.any_open()) return;

  auto& buf = frame.buffer();

  if (state_.detail_key) {

    const bool status = state_.status_message.has_value();

    const std::string text = status ? *state_.status_message

                                    : "o terminal  Shift+R power  L logs  E edit  t tags  D delete  Ctrl+R refresh  q/Esc back";

    tui::set_line(buf, area.x, area.y, tui::Line(tui::Span(fit_left(" " + text, area.width),

                                                           pal::fg(status ? pal::kWarning : pal::kMuted))),

                  area.width);

    return;

  }

  if (auto badge = view_contract::selection_badge(state_.model().marked.size(), "t tag  s share  Space toggle")) {

    tui::set_line(buf, area.x, area.y, *badge, area.width);

    return;

  }

  if (state_.status_message) {

    tui::set_line(buf, area.x, area.y,

                  tui::Line(tui::Span(fit_left(*state_.status_message, area.width), pal::fg(pal::kWarning))),

                  area.width);

    return;

  }

  if (auto spans = search::title_spans(state_.model().search, state_.model().visible_count(), state_.rows().size(),

                                       pal::kAccent)) {

    tui::set_line(buf, area.x, area.y, *spans, area.width);

    return;

  }

  tui::set_line(buf, area.x, area.y,

                tui::Line(tui::Span(fit_left("↑↓/jk move  Space select  Enter toggle  t tag  s share  Shift+R power  "

                                             "Shift+Enter dashboard  o terminal  Ctrl+R refresh",

                                             area.width),

                                    pal::fg(pal::kMuted))),

                area.width);

}

std::optional<std::string> ComputersView::header_badges() const {

  if (state_.detail_key) return std::nullopt;

  const auto now = Clock::now();

  const std::string count = normalise_query(state_.model().search.query).empty()

                                ? fmt::format("{} accessible", state_.rows().size())

                                : fmt::format("{} / {} accessible", state_.model().visible_count(), state_.rows().size());

  std::string badge(view_contract::window_badge(state_.live_state, state_.refresh_mark, now));

  if (!state_.refresh_mark.shown(now) && state_.live_state == LiveState::Live) {

    for (const auto& row : state_.rows()) {

      if (!row.running) continue;

      auto it = state_.metrics.find(row_key(row));

      if (it != state_.metrics.end() && draw::is_stale(it->second, now)) {

        badge = "◌ METRICS DELAYED";

        break;

      }

    }

  }

  return fmt::format("COMPUTERS  {}  {}", badge, count);

}

view_contract::FrameCadence ComputersView::frame_cadence() const {

  using view_contract::FrameCadence;

  const auto now = Clock::now();

  const bool connecting = panes_.layout != TerminalLayout::Hidden &&

                          std::any_of(panes_.sessions.begin(), panes_.sessions.end(), [](const auto& s) {

                            return std::holds_alternative<terminal::Opening>(s.state);

                          });

  if (overlays_.busy() || (log_viewer_ && log_viewer_->loading) || connecting || state_.loading() ||

      state_.refresh_mark.shown(now) || live::settling(state_.live_state)) {

    return FrameCadence::Every33ms;

  }

  bool any_samples = false;

  for (const auto& [key, series] : state_.metrics) {

    if (series.samples.size() >= 2 && series_timing(series, now).progress < 1) return FrameCadence::Every50ms;

    any_samples = any_samples || !series.samples.empty();

  }

  return any_samples ? FrameCadence::Every500ms : FrameCadence::None;

}

}  // namespace kavro::apps::computers::window
