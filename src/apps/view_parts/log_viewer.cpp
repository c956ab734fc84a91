#include "apps/view_parts/log_viewer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "apps/view_contract/layout.hpp"
#include "platform/tui/ansi_text.hpp"
#include "apps/view_contract/palette.hpp"

namespace kavro::apps::view_parts {
namespace {

using platform::tui::Color;
using platform::tui::Style;

std::size_t count_lines(const std::string& text) {
  if (text.empty()) return 0;
  std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (text.back() != '\n') ++n;
  return n;
}

}  // namespace

std::string LogTarget::label() const {
  std::string out = fmt::format("@{}/{}", owner, name);
  if (run) out += fmt::format(" · {}", *run);
  return out;
}

int LogViewer::handle_scroll_key(const platform::tui::Event& event) {
  using platform::tui::Key;
  const auto* key = std::get_if<platform::tui::KeyEvent>(&event);
  if (!key || key->kind != platform::tui::KeyEventKind::Press) return kHandled;
  const Key k = key->code.key;
  const char32_t c = k == Key::Char ? key->code.ch : 0;
  if (c == U'q' || k == Key::Esc) return kClose;
  if (c == U'R') return kReload;
  Pager::handle_scroll_key(*key, lines_);
  return kHandled;
}

std::string LogViewer::status_text() const {
  return fmt::format("Viewing logs for {}{}", target.label(), loading ? " · refreshing…" : "");
}

void LogViewer::set_text(std::string loaded) {
  text = std::move(loaded);
  lines_ = count_lines(text);
  clamp(lines_);
  loading = false;
}

void LogViewer::render(platform::tui::Frame& frame, platform::tui::Rect area) {
  namespace palette = view_contract::palette;
  if (area.width < 10 || area.height < 5) return;
  const std::uint16_t w = static_cast<std::uint16_t>(area.width - std::min<int>(area.width / 10, 8));
  const std::uint16_t h = static_cast<std::uint16_t>(area.height - std::min<int>(area.height / 10, 4));
  const platform::tui::Rect box{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
                                static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
  auto& buf = frame.buffer();
  const platform::tui::Rect inner = view_contract::draw_page_frame(
      buf, box, Style{}.with_fg(palette::kBorder), Style{}.with_bg(palette::kPanel),
      platform::tui::Line(platform::tui::Span(fmt::format(" LOG {} ", target.label()), Style{}.with_fg(palette::kAccent))),
      platform::tui::Line(platform::tui::Span(" ↑↓/jk scroll  R reload  q/Esc close ", Style{}.with_fg(palette::kMuted))));
  if (inner.is_empty()) return;
  platform::tui::Text shown;
  if (error) {
    shown = platform::tui::Text(platform::tui::Span(*error, Style{}.with_fg(palette::kDanger)));
  } else if (text.empty() && loading) {
    shown = platform::tui::Text(
        platform::tui::Span(view_contract::spinner_text("Loading log…"), Style{}.with_fg(palette::kMuted)));
  } else {
    shown = platform::tui::text_from_ansi_or_plain(text);
  }
  view_contract::draw_page(buf, inner, shown.lines, *this, Style{});
}

view_contract::Overlay overlay(std::optional<LogViewer>& viewer, std::function<void()> reload) {
  return {.open = [&viewer] { return viewer.has_value(); },
          .keys = [&viewer, reload = std::move(reload)](const platform::tui::Event& event) {
            const int asked = viewer->handle_scroll_key(event);
            if (asked == LogViewer::kClose) viewer.reset();
            else if (asked == LogViewer::kReload) reload();
          },
          .draw = [&viewer](platform::tui::Frame& frame, platform::tui::Rect area) { viewer->render(frame, area); },
          .busy = [&viewer] { return viewer->loading; }};
}

}  // namespace kavro::apps::view_parts
