/*
 * Paints one frame of the explorer from its view and returns where the panes and the popup lie.
 * The area is first split between the main part and the request log, then the current screen fills
 * the main part, and last the current mode may dim everything and lay a popup over it; this order
 * matters, since later drawing covers earlier drawing. Drawing also writes back to the view: focus
 * flags, clamped offsets, visible row counts and expired messages are settled here. A dialog that
 * does not fit is replaced by a notice, decided by the same test that is offered to callers.
 */
#include "view_contract/layout.hpp"
#include "apps/explorer/ui/draw.hpp"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "apps/explorer/worker/bindings.hpp"
#include "apps/explorer/view.hpp"
#include "services/config/app_profile.hpp"
#include "platform/text/chars.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/scrollbar.hpp"
#include "platform/tui/text.hpp"
#include "common/ui/dim.hpp"
#include "view_contract/overlays.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::explorer::ui {

using namespace components;

namespace {

namespace tui = platform::tui;
using tui::Color;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;

// Compared with the age of the tree's error message at draw time, so the message goes away at the
// first draw after the limit.
constexpr auto kErrorShownFor = std::chrono::seconds(3);

Style fg(Color c) { return Style{}.with_fg(c); }

// Sets the text between two tees, so that it reads as an opening in the border line it is placed
// on.
Line caption(std::vector<Span> inner) {
  std::vector<Span> spans;
  spans.emplace_back("┤ ");
  for (auto& s : inner) spans.push_back(std::move(s));
  spans.emplace_back(" ├");
  return Line(std::move(spans));
}

// Focus shows in the border colour alone: the palette's colour for the focused pane, dark grey
// otherwise.
tui::Block pane_block(Line title, bool focused) {
  tui::Block block = tui::Block::bordered();
  block.border_style = fg(focused ? view_contract::palette::kBorder : Color::DarkGray);
  block.title(std::move(title));
  return block;
}

// Below three rows nothing is left between the borders, so no bar is drawn. The bar gets
// max_offset + 1 positions because offsets run from 0 to max_offset inclusive: a largest offset of
// 7 makes 8 positions.
void draw_scrollbar(tui::Buffer& buf, Rect area, std::size_t max_offset, std::size_t offset, std::size_t rows) {
  if (area.height < 3) return;
  tui::Scrollbar bar;
  bar.thumb_style = fg(view_contract::palette::kBorder);
  const Rect track{area.x, static_cast<std::uint16_t>(area.y + 1), area.width, static_cast<std::uint16_t>(area.height - 2)};
  tui::render(bar, track, buf, tui::ScrollbarState{max_offset + 1, offset, rows});
}

// The check keeps the unsigned subtraction from wrapping: 1 row gives 0, 24 rows give 22.
std::size_t rows_inside(Rect area) { return area.height >= 2 ? area.height - 2u : 0u; }

// ---- loading ----------------------------------------------------------------------

void draw_loading(tui::Buffer& buf, Rect area) {
  if (area.is_empty()) return;
  // The frame of the spinner follows from the clock, so no counter has to be kept between draws.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const std::string text = fmt::format("{} Loading...", spinner_frame(ms));
  // Centres a band of three rows and writes on its middle one: 24 rows put the band at row 10 and
  // the text at row 11. In a very low area the minimum holds the text on the last row, so a height
  // of 1 uses row 0.
  const std::uint16_t band_y = static_cast<std::uint16_t>(area.y + (area.height > 3 ? (area.height - 3) / 2 : 0));
  const std::uint16_t y = static_cast<std::uint16_t>(std::min<int>(band_y + 1, area.bottom() - 1));
  Line line(text);
  line.alignment = tui::Alignment::Center;
  tui::render_line(line, Rect{area.x, y, area.width, 1}, buf);
}

// ---- content pane --------------------------------------------------------------------

void draw_content(tui::Buffer& buf, Rect area, ExplorerView& view) {
  // Needs a notice in the snapshot, which draw checks before the call.
  auto& pane = view.content_pane;
  pane.focused = view.snapshot.mode == worker::ExplorerMode::Content;
  const auto& notice = *view.snapshot.notice;
  // The notice is loaded into the pane when its id changes, not on each draw.
  if (!pane.id || *pane.id != notice.id) pane.set_notice(notice);
  pane.area_height = area.height;
  tui::Block block = pane_block(Line(fmt::format("[3] Path: {}", pane.title)), pane.focused);
  const Rect inside = tui::inner(block, area);
  // Height and width are handed to the pane before the offset is clamped, so the limit is asked
  // for with the current size; an offset kept from a larger text or another window size would
  // otherwise point past the last line.
  pane.fit_to(inside.width);
  pane.offset = std::min(pane.offset, pane.max_offset());
  tui::render(block, area, buf);
  const auto& lines = pane.lines.lines;
  for (std::size_t i = 0; i < inside.height && pane.offset + i < lines.size(); ++i) {
    tui::set_line(buf, inside.x, static_cast<std::uint16_t>(inside.y + i), lines[pane.offset + i], inside.width);
  }
  draw_scrollbar(buf, area, pane.max_offset(), pane.offset, pane.visible_rows());
}

// ---- tree pane --------------------------------------------------------------------------

void draw_tree(tui::Frame& frame, Rect area, ExplorerView& view) {
  tui::Buffer& buf = frame.buffer();
  auto& pane = view.tree_pane;
  pane.focused = view.snapshot.mode == worker::ExplorerMode::Tree;
  // A message lasts while the tree has the focus and is dropped at the first draw without it.
  if (!pane.focused) pane.message.reset();
  const bool prompt_open = pane.name_prompt.has_value();

  Rect tree_area = area;
  Rect prompt_area;
  if (prompt_open) {
    // The prompt takes up to three rows from the bottom of the pane and the tree keeps the rest:
    // 20 rows split into 17 and 3, while 2 rows all go to the prompt.
    const std::uint16_t field = std::min<std::uint16_t>(3, area.height);
    tree_area.height = static_cast<std::uint16_t>(area.height - field);
    prompt_area = Rect{area.x, static_cast<std::uint16_t>(area.y + tree_area.height), area.width, field};
  }

  tui::Block block = pane_block(Line(std::vector<Span>{Span("[1] "), Span(pane.header, fg(Color::Cyan))}),
                                pane.focused && !prompt_open);
  // The bottom border has room for one caption, so the search prompt comes before a message and a
  // message before an error.
  if (pane.search_prompt && !pane.search_caption_hidden) {
    block.title_bottom(caption({Span("/", fg(Color::DarkGray)), Span(*pane.search_prompt, fg(Color::Cyan))}));
  } else if (pane.message) {
    block.title_bottom(caption({Span(*pane.message, fg(Color::Cyan))}));
  } else if (pane.error_message) {
    // The age is tested in this branch alone, so an error hidden behind a caption is not removed
    // until the caption is gone.
    if (view.now() - pane.error_message->set_at <= kErrorShownFor) {
      block.title_bottom(caption({Span(pane.error_message->text, fg(Color::Red))}));
    } else {
      pane.error_message.reset();
    }
  }
  tui::render(block, tree_area, buf);
  const Rect inside = tui::inner(block, tree_area);
  pane.inner_area = inside;
  pane.visible_rows = rows_inside(tree_area);

  // The selection has three looks: black on blue while the name prompt is open, white on slate
  // with focus, cyan on black without it.
  Style selected_style = Style{}.with(tui::Modifier::BOLD);
  if (prompt_open) {
    selected_style = selected_style.with_fg(Color::Black).with_bg(Color::Blue);
  } else if (pane.focused) {
    selected_style = selected_style.with_fg(Color::White).with_bg(view_contract::palette::kSlate);
  } else {
    selected_style = selected_style.with_fg(Color::Cyan).with_bg(Color::Black);
  }

  auto& state = pane.tree_state;
  const auto& rows = state.rows(pane.items);
  const std::size_t visible = pane.visible_rows;
  // The largest offset is the one that puts the last row at the bottom: 30 rows with 10 visible
  // give 20.
  state.max_offset = rows.size() > visible ? rows.size() - visible : 0;
  const auto selected = state.selected_index(pane.items);
  // Moves the view by the least that shows the selection. With 10 rows visible, offset 0 and row
  // 25 selected, the offset becomes 16, which shows rows 16 to 25.
  if (state.scroll_to_selected && selected && visible > 0) {
    if (*selected < state.offset) state.offset = *selected;
    if (*selected >= state.offset + visible) state.offset = *selected + 1 - visible;
  }
  // The request holds for one draw, so that scrolling afterwards may leave the selection out of
  // view without being pulled back.
  state.scroll_to_selected = false;
  // Clamped after the move as well, because closing a directory or enlarging the window can leave
  // fewer rows to scroll.
  state.offset = std::min(state.offset, state.max_offset);

  for (std::size_t i = 0; i < inside.height && state.offset + i < rows.size(); ++i) {
    const std::size_t index = state.offset + i;
    const auto& row = rows[index];
    const auto y = static_cast<std::uint16_t>(inside.y + i);
    const Rect row_area{inside.x, y, inside.width, 1};
    const bool is_selected = selected && *selected == index;
    // Two columns of indent per level, held at the right edge, so a deeply nested row cannot start
    // outside the pane.
    std::uint16_t x = static_cast<std::uint16_t>(std::min<std::size_t>(inside.x + row.depth * 2, inside.right()));
    if (!is_selected) {
      const std::string_view symbol = row.item->children.empty() ? "   " : row.open ? " ▿ " : " ▹ ";
      if (x < inside.right()) x = buf.set_stringn(x, y, symbol, inside.right() - x, Style{}).x;
    }
    if (x < inside.right() && !row.item->text.lines.empty()) {
      tui::set_line(buf, x, y, row.item->text.lines.front(), inside.right() - x);
    }
    // Applied after the text and across the full width, so the highlight covers the whole row and
    // not just the words.
    if (is_selected) buf.set_style(row_area, selected_style);
  }

  // The marks column: a marked entry's letter, or the marks hidden below a closed directory.
  if (tree_area.height >= 3) {
    for (std::size_t i = 0; i < inside.height && state.offset + i < rows.size(); ++i) {
      const auto& row = rows[state.offset + i];
      // The last element of a row's path is the key looked up in the mark tables; the path must
      // not be empty.
      const std::string& uri = row.path.back();
      const auto y = static_cast<std::uint16_t>(inside.y + i);
      // The entry's own mark wins over marks below it. Marks go into the first column inside the
      // border, after the rows have been drawn, so they are not overwritten.
      if (auto it = pane.mark_by_uri.find(uri); it != pane.mark_by_uri.end()) {
        buf.set_string(inside.x, y, std::string(1, it->second), fg(Color::Blue));
      } else if (!row.open) {
        if (auto below = pane.marks_below.find(uri); below != pane.marks_below.end()) {
          // A single mark below is shown by its letter, several by a star.
          const std::string mark = below->second.size() == 1 ? std::string(1, *below->second.begin()) : "*";
          buf.set_string(inside.x, y, mark, fg(Color::Yellow));
        }
      }
    }
  }
  draw_scrollbar(buf, tree_area, state.max_offset, state.offset, visible);

  if (prompt_open && !prompt_area.is_empty()) {
    // The open prompt takes the focus at each draw, which makes the field place the terminal
    // cursor; it is drawn after the tree, into the rows the tree gave up.
    pane.name_prompt->input.focused = true;
    pane.name_prompt->input.render(frame, prompt_area);
  }
}

// ---- request log ---------------------------------------------------------------------------

std::string time_text(const worker::api::Clock::time_point t, services::config::TimestampMode mode, bool utc) {
  using T = services::config::TimestampMode;
  // The formats below end in a blank that separates the time from the status, so no timestamp also
  // means no gap.
  if (mode == T::None) return {};
  const std::time_t seconds = worker::api::Clock::to_time_t(t);
  const std::tm tm = utc ? fmt::gmtime(seconds) : fmt::localtime(seconds);
  return mode == T::Time ? fmt::format("{:%T} ", tm) : fmt::format("{:%F %T} ", tm);
}

// Builds the line from columns of fixed width so that entries line up: three cells for the status,
// "ERR" or "...", nine for the duration and seven for the method, then the address.
Line log_line(const worker::api::RequestLogItem& item, const RequestLogPane& pane) {
  std::vector<Span> spans;
  spans.emplace_back(time_text(item.start, pane.timestamps, pane.utc), fg(Color::DarkGray));
  if (item.response) {
    const std::uint16_t status = item.response->status;
    const Color status_colour = status >= 200 && status <= 299   ? Color::Green
                                : status >= 300 && status <= 399 ? Color::Blue
                                                                 : Color::Red;
    spans.emplace_back(fmt::format("{:<3}", status), fg(status_colour));
  } else if (item.error) {
    spans.emplace_back("ERR", fg(Color::Red));
  } else {
    spans.emplace_back("...", fg(Color::DarkGray));
  }
  // The other branch reads the stop time, so an entry that is not pending must have one.
  if (item.pending()) {
    spans.emplace_back(" pending ", fg(Color::DarkGray));
  } else {
    // A stop time before the start is shown as 0ms, not as a negative number. A duration of 42
    // takes the same nine cells as " pending "; from six digits on the rest of the line moves
    // right.
    const auto ms = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(*item.stop - item.start).count());
    spans.emplace_back(fmt::format(" {:>5}ms ", ms), fg(Color::Yellow));
  }
  const Color method_colour = item.method == "GET"                           ? Color::Green
                              : item.method == "PUT" || item.method == "POST" ? Color::Blue
                              : item.method == "DELETE"                      ? Color::Red
                                                                              : Color::DarkGray;
  spans.emplace_back(fmt::format("{:<7}", item.method), fg(method_colour));
  spans.emplace_back(" " + item.url);
  if (item.error) spans.emplace_back(" " + *item.error, fg(Color::Red));
  return Line(std::move(spans));
}

// Offset, limit and scrollbar count entries, not drawn lines. A search hides lines among the
// entries of the current window and does not bring in matches from outside it.
void draw_log(tui::Buffer& buf, Rect area, ExplorerView& view) {
  auto& pane = view.log_pane;
  pane.focused = view.snapshot.mode == worker::ExplorerMode::Log;
  const std::size_t visible = rows_inside(area);
  const std::size_t max_offset = pane.entries.size() > visible ? pane.entries.size() - visible : 0;
  // Settled before drawing and kept in the pane with the row count, so that both fit the current
  // window size.
  pane.offset = std::min(pane.offset, max_offset);
  pane.viewport = visible;

  tui::Block block = pane_block(Line("[2] Log"), pane.focused);
  if (pane.search) {
    block.title_bottom(caption({Span("/", fg(Color::DarkGray)), Span(*pane.search, fg(Color::Cyan))}));
  }
  tui::render(block, area, buf);
  const Rect inside = tui::inner(block, area);
  const std::string needle = pane.search ? platform::text::to_lower(*pane.search) : std::string();
  std::uint16_t y = inside.y;
  for (std::size_t i = pane.offset; i < pane.entries.size() && i < pane.offset + visible && y < inside.bottom(); ++i) {
    // An empty slot takes no row.
    if (!pane.entries[i]) continue;
    Line line = log_line(*pane.entries[i], pane);
    if (!needle.empty()) {
      // Matches against the line as displayed, time, status and method included, so a search for
      // "err" finds failed requests.
      std::string joined;
      for (const auto& span : line.spans) joined += span.content;
      if (platform::text::to_lower(joined).find(needle) == std::string::npos) continue;
    }
    const Rect row{inside.x, y, inside.width, 1};
    tui::set_line(buf, inside.x, y, line, inside.width);
    // The selection is an index into the entries, not a screen row, so it stays on its entry while
    // a search hides others.
    if (pane.selected && *pane.selected == i) {
      buf.set_style(row, pane.focused ? Style{}.with_fg(Color::White).with_bg(view_contract::palette::kSlate)
                                      : Style{}.with_bg(Color::DarkGray));
    }
    // Advances for drawn entries alone, so filtered ones leave no gaps.
    ++y;
  }
  draw_scrollbar(buf, area, max_offset, pane.offset, visible);
}

}  // namespace

// A negative time is taken as 0, since the cast to unsigned would turn it into a huge number.
std::string_view spinner_frame(std::int64_t unix_ms) {
  return view_contract::spinner_frame(unix_ms < 0 ? 0 : static_cast<std::uint64_t>(unix_ms));
}

// Leaves 10 columns at each side and 5 rows above and below: 80x24 gives 60x14 at column 10, row
// 5. Smaller areas return an empty rectangle, because the subtraction would go below zero; callers
// test for that before drawing.
Rect popup_area(Rect area) {
  if (area.width < 20 || area.height < 10) return Rect{};
  return Rect{static_cast<std::uint16_t>(area.x + 10), static_cast<std::uint16_t>(area.y + 5),
              static_cast<std::uint16_t>(area.width - 20), static_cast<std::uint16_t>(area.height - 10)};
}

namespace {

// The profile selector: the window less 20 columns at each side and 8 rows above and
// below; empty below 40x16.
Rect selector_area(Rect area) {
  // The limits are the sums of the margins, so the subtractions below cannot go under zero; 80x24
  // gives 40x8.
  if (area.width < 40 || area.height < 16) return Rect{};
  return Rect{static_cast<std::uint16_t>(area.x + 20), static_cast<std::uint16_t>(area.y + 8),
              static_cast<std::uint16_t>(area.width - 40), static_cast<std::uint16_t>(area.height - 16)};
}

}  // namespace

worker::ScreenLayout draw(tui::Frame& frame, Rect area, ExplorerView& view) {
  using worker::ExplorerMode;
  using worker::ExplorerScreen;
  tui::Buffer& buf = frame.buffer();
  worker::ScreenLayout layout;
  auto& snap = view.snapshot;

  Rect main = area;
  Rect log_area;
  if (snap.log_visible) {
    // The main part gets 60 percent of the height and the log what remains: 40 rows split into 24
    // and 16.
    const auto parts = tui::split(tui::Layout::vertical({tui::Constraint::percentage(60), tui::Constraint::fill()}), area);
    main = parts[0];
    log_area = parts[1];
  }

  switch (snap.screen) {
    case ExplorerScreen::Loading: draw_loading(buf, main); break;
    case ExplorerScreen::SignIn: view.sign_in.render(frame, main); break;
    case ExplorerScreen::Ready: {
      view.tree_pane.header =
          fmt::format("{} @ {}", snap.profile.username, services::config::web_base_url(snap.profile.api_root));
      Rect tree_area;
      Rect content_area = main;
      if (snap.tree_visible) {
        // Terminal cells are taller than wide, so the width is compared with twice the height. At
        // 100x40 the tree stands at the left with at most 50 columns; at 80x40 it lies on top with
        // at most 15 rows.
        if (main.width > 2 * main.height) {
          const auto parts =
              tui::split(tui::Layout::horizontal({tui::Constraint::max(50), tui::Constraint::fill()}), main);
          tree_area = parts[0];
          content_area = parts[1];
        } else {
          const auto parts = tui::split(tui::Layout::vertical({tui::Constraint::max(15), tui::Constraint::fill()}), main);
          tree_area = parts[0];
          content_area = parts[1];
        }
      }
      // Without a tree this rectangle stays empty and the content has the whole main part.
      layout.tree = tree_area;
      layout.main = content_area;
      if (snap.notice) draw_content(buf, content_area, view);
      if (snap.tree_visible) draw_tree(frame, tree_area, view);
      break;
    }
  }

  // With neither tree nor notice to show, the log takes the whole area even if it was not switched
  // on. The area is cleared first, and the else keeps the log from being drawn twice.
  if (!snap.tree_visible && !snap.notice && snap.screen == ExplorerScreen::Ready) {
    tui::render(tui::Clear{}, area, buf);
    draw_log(buf, area, view);
    layout.log = area;
  } else if (snap.log_visible) {
    draw_log(buf, log_area, view);
    layout.log = log_area;
  }

  const Rect popup = popup_area(area);
  // Called before a popup is drawn, so that the panes behind it are dimmed and the popup is not.
  auto dim = [&] { common::ui::dim_area(buf, area); };
  switch (snap.mode) {
    case ExplorerMode::SignIn:
      // Signing in from the ready screen adds a profile in a popup; on the sign-in screen the form
      // has already been drawn in the main part.
      if (snap.screen == ExplorerScreen::Ready) {
        dim();
        if (!popup.is_empty()) {
          tui::render(tui::Clear{}, popup, buf);
          tui::Block box = tui::Block::bordered();
          box.title(Line("New Profile"));
          tui::render(box, popup, buf);
          view.sign_in.render(frame, popup);
        }
        layout.popup = popup;
      }
      break;
    case ExplorerMode::Help:
      dim();
      if (!popup.is_empty()) view.help_popup.render(frame, popup, "Help", help_lines(snap.bindings.bindings));
      layout.popup = popup;
      break;
    case ExplorerMode::RequestDetails:
      // Without a selected entry there are no details, so the panes are neither dimmed nor covered
      // and the popup rectangle stays empty.
      if (const auto* details = view.log_pane.selected_details(worker::api::Clock::now())) {
        dim();
        if (!popup.is_empty()) view.details_popup.render(frame, popup, "Request details", *details);
        layout.popup = popup;
      }
      break;
    case ExplorerMode::ResourceLog:
      if (snap.popup) {
        dim();
        if (!popup.is_empty()) {
          view.resource_log_popup.render(frame, popup, fmt::format("Log: {}", snap.popup->title),
                                         body_lines(snap.popup->body));
        }
        layout.popup = popup;
      }
      break;
    case ExplorerMode::ProfileSelector:
      // The mode alone is not enough: as with the history and the confirmation, the data to draw
      // must be present too.
      if (view.profile_selector) {
        dim();
        const Rect selector = selector_area(area);
        if (!selector.is_empty()) components::profile_selector::render(*view.profile_selector, frame, selector);
        layout.popup = selector;
      }
      break;
    case ExplorerMode::History:
      if (snap.history) {
        dim();
        if (!popup.is_empty()) view.history_modal.render(*snap.history, frame, popup);
        layout.popup = popup;
      }
      break;
    case ExplorerMode::Confirm:
      if (view.confirm) {
        dim();
        const tui::Size size = confirmation_size(area.width, view.confirm->message);
        // Checked before the box is centred, since a dialog larger than the area would make the
        // differences negative. A dialog 40 wide in 80 columns starts at column 20.
        if (dialog_fits(view, area)) {
          const Rect box{static_cast<std::uint16_t>(area.x + (area.width - size.width) / 2),
                         static_cast<std::uint16_t>(area.y + (area.height - size.height) / 2), size.width,
                         size.height};
          view.confirm->render(frame, box);
          layout.popup = box;
        }
      }
      break;
    default: break;
  }
  // A dialog that would be cut is not drawn: a question seen in part (a deletion
  // without its path) must not be answered.
  if (!dialog_fits(view, area)) view_contract::draw_too_small(buf, area);
  return layout;
}

// Tells whether the dialog of the current mode can be shown in the area. The conditions mirror
// those in draw and must change along with them; a mode whose dialog has no data counts as
// fitting, because nothing would be drawn.
bool dialog_fits(const ExplorerView& view, Rect area) {
  const auto& snap = view.snapshot;
  switch (snap.mode) {
    case worker::ExplorerMode::Confirm: {
      if (!view.confirm) return true;
      const tui::Size size = confirmation_size(area.width, view.confirm->message);
      // The outer size is not enough: the message must also be shown whole at that width.
      return size.width <= area.width && size.height <= area.height &&
             view_contract::widgets::confirmation_whole(size.width, view.confirm->message);
    }
    case worker::ExplorerMode::History: return !snap.history || !popup_area(area).is_empty();
    case worker::ExplorerMode::SignIn:
      return snap.screen != worker::ExplorerScreen::Ready || !popup_area(area).is_empty();
    case worker::ExplorerMode::ProfileSelector: return !view.profile_selector || !selector_area(area).is_empty();
    // Help, request details and the resource log end up here, so a small window leaves them out
    // without the notice that a dialog gets.
    default: return true;
  }
}

}  // namespace kavro::apps::explorer::ui
