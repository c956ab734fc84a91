/*
 * Draws a log in a bordered box over the view and scrolls through it by line. set_text stores the
 * loaded text and counts its lines, render records in page_height how many rows the box can show,
 * and handle_scroll_key uses both figures to bound the scroll offset. Closing and reloading are
 * left to the caller, which learns of them from the key handler's return value.
 */
#include "apps/jobs/log_viewer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "apps/view_contract/layout.hpp"
#include "platform/tui/ansi_text.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/paragraph.hpp"
#include "apps/view_contract/palette.hpp"

namespace kavro::apps::jobs {
namespace {

using platform::tui::Color;
using platform::tui::Style;

std::size_t count_lines(const std::string& text) {
  if (text.empty()) return 0;
  // A last line without a newline still counts: "a\nb" has one newline and gives 2, and "a\nb\n"
  // has two and also gives 2.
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
  // Events other than key presses, key releases among them, are reported as handled and change
  // nothing.
  if (!key || key->kind != platform::tui::KeyEventKind::Press) return kHandled;
  const Key k = key->code.key;
  const char32_t c = k == Key::Char ? key->code.ch : 0;
  if (c == U'q' || k == Key::Esc) return kClose;
  if (c == U'R') return kReload;
  // The highest offset puts the last line on the bottom row: 50 lines in 20 rows give 30. A log
  // that fits gives 0, where a plain subtraction would wrap.
  const std::size_t max = lines_ > page_height ? lines_ - page_height : 0;
  // A page keeps one line of the previous one in sight, so 20 rows move by 19; the step never
  // falls below 1.
  const std::size_t page = std::max<std::size_t>(page_height > 1 ? page_height - 1 : 1, 1);
  // The offset is unsigned, so it stops at 0 by comparison before subtracting.
  auto up = [&](std::size_t n) { scroll = n > scroll ? 0 : scroll - n; };
  auto down = [&](std::size_t n) { scroll = std::min(scroll + n, max); };
  if (k == Key::Up || c == U'k') up(1);
  else if (k == Key::Down || c == U'j') down(1);
  else if (k == Key::PageUp) up(page);
  else if (k == Key::PageDown) down(page);
  else if (k == Key::Home || c == U'g') scroll = 0;
  else if (k == Key::End || c == U'G') scroll = max;
  return kHandled;
}

void LogViewer::set_text(std::string loaded) {
  text = std::move(loaded);
  lines_ = count_lines(text);
  const std::size_t max = lines_ > page_height ? lines_ - page_height : 0;
  // A reload may bring a shorter log, so the old offset is pulled back to the new end and
  // otherwise kept.
  scroll = std::min(scroll, max);
  loading = false;
}

void LogViewer::render(platform::tui::Frame& frame, platform::tui::Rect area) {
  if (area.width < 10 || area.height < 5) return;
  // The margin is a tenth of the area, at most 8 columns and 4 rows: 100 by 40 gives a box of 92
  // by 36, set in by 4 and 2.
  const std::uint16_t w = static_cast<std::uint16_t>(area.width - std::min<int>(area.width / 10, 8));
  const std::uint16_t h = static_cast<std::uint16_t>(area.height - std::min<int>(area.height / 10, 4));
  const platform::tui::Rect box{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
                                static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
  auto& buf = frame.buffer();
  platform::tui::Block block = platform::tui::Block::bordered();
  block.border_style = Style{}.with_fg(view_contract::palette::kBorder);
  block.style = Style{}.with_bg(view_contract::palette::kPanel);
  block.title(platform::tui::Line(platform::tui::Span(fmt::format(" LOG {} ", target.label()),
                                                      Style{}.with_fg(view_contract::palette::kAccent))));
  block.title_bottom(platform::tui::Line(platform::tui::Span(" ↑↓/jk scroll  R reload  q/Esc close ",
                                                             Style{}.with_fg(view_contract::palette::kMuted))));
  platform::tui::render(platform::tui::Clear{}, box, buf);
  platform::tui::render(block, box, buf);
  const platform::tui::Rect inner = platform::tui::inner(block, box);
  if (inner.is_empty()) return;
  page_height = std::max<std::size_t>(inner.height, 1);
  // Clamped again because a resize changes page_height without any key or new text.
  scroll = std::min(scroll, lines_ > page_height ? lines_ - page_height : 0);
  platform::tui::Paragraph paragraph;
  // An error hides the text, and the spinner shows only while no text is held, so a reload keeps
  // the old log readable.
  if (error) {
    paragraph.text = platform::tui::Text(platform::tui::Span(*error, Style{}.with_fg(view_contract::palette::kDanger)));
  } else if (text.empty() && loading) {
    paragraph.text = platform::tui::Text(platform::tui::Span(view_contract::spinner_text("Loading log…"),
                                                             Style{}.with_fg(view_contract::palette::kMuted)));
  } else if (auto styled = platform::tui::text_from_ansi(text)) {
    paragraph.text = std::move(*styled);
  } else {
    paragraph.text = platform::tui::Text(platform::tui::strip_ansi_text(text));
  }
  // Capped before the cast to 16 bits, where 65536 would wrap to 0 and jump to the top.
  paragraph.scroll_y = static_cast<std::uint16_t>(std::min<std::size_t>(scroll, 65535));
  platform::tui::render(paragraph, inner, buf);
}

}  // namespace kavro::apps::jobs
