/*
 * Draws a frame in four bands, header, body, status bar and bottom line, and then lays the open
 * overlays over them. refresh_frame_state has to run first, because the header's layout depends on
 * the width of the clock text it stores. The header is measured before it is drawn: the right text
 * is fitted to what the left leaves, then header_rows decides whether the error fits beside them
 * or needs rows below. render_header gets that decision only through the height of its band, so
 * both must measure the same texts.
 */
#include "shell/draw/frame.hpp"

#include <fmt/format.h>

#include "common/ui/dim.hpp"
#include "common/ui/line_edit.hpp"
#include "common/ui/text.hpp"
#include "platform/text.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/reflow.hpp"
#include "services/config/app_profile.hpp"
#include "shell/draw/help_overlay.hpp"
#include "shell/draw/overlays.hpp"
#include "shell/draw/palette.hpp"
#include "shell/draw/status_bar.hpp"

namespace kavro::shell::draw {

namespace tui = platform::tui;

namespace {

// localtime_r fills the local tm rather than a shared buffer. strftime gives 0 when the text does
// not fit in the 32 bytes, and the result is then empty.
std::string local_time(std::time_t wall, const char* format) {
  std::tm tm{};
  localtime_r(&wall, &tm);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, format, &tm);
  return std::string(text, n);
}

// An error of blanks only counts as none and takes no row.
bool has_error(const Shell& shell) {
  return shell.error_line && !platform::text::trim(*shell.error_line).empty();
}

// An error too long for the header's first row goes on rows of its own
// below it, wrapped at words, so it is read whole rather than cut.
constexpr std::size_t kMaxErrorRows = 4;

std::vector<std::string> error_rows(const Shell& shell, std::uint16_t width) {
  // The width test comes before the subtraction below, which would otherwise wrap round to a huge
  // width.
  if (!has_error(shell) || width < 2) return {};
  const tui::Line line(*shell.error_line);
  std::vector<std::string> rows;
  // Two columns are kept free, one for the blank render_header puts in front and one for the "…"
  // it may put behind: at 80 columns a row holds 78 cells.
  for (const auto& row : tui::wrap_words(line, static_cast<std::uint16_t>(width - 2), true)) {
    std::string text;
    for (const auto& g : row) text += g.symbol;
    rows.push_back(std::move(text));
  }
  return rows;
}

// The header's left text: the title, and the focused view's badges after it.
std::string header_left_text(const Shell& shell) {
  const AppView* view = focused_view(shell);
  std::optional<std::string> badges = view ? view->header_badges() : std::nullopt;
  return badges && !badges->empty() ? fmt::format(" {} | {}", shell.title, *badges) : fmt::format(" {}", shell.title);
}

// The right text for a header row `width` wide: what the left text leaves, less one
// blank between them, and never the whole row.
std::string header_right_for(const Shell& shell, std::uint16_t width) {
  const std::size_t left = platform::text::cells(header_left_text(shell));
  // The comparison guards the unsigned subtraction. At width 80 with a left text of 30 cells the
  // room is 49; once the left text fills the row it is 0 and the right side stays empty.
  const std::size_t room = width > left + 1 ? width - left - 1u : 0u;
  return header_right_fitted(shell, std::min<std::size_t>(room, width > 0 ? width - 1u : 0u));
}

// The header's left text with the error in it fits its first row.
bool error_fits_first_row(const Shell& shell, std::size_t left_width) {
  // Needs a set error_line, so has_error must be tested first. The text is built just as
  // render_header joins it on the first row, or measure and drawing would disagree.
  const std::string left = header_left_text(shell) + fmt::format(" | {}", *shell.error_line);
  return platform::text::cells(left) <= left_width;
}

std::uint16_t header_rows(const Shell& shell, tui::Rect area) {
  if (!has_error(shell)) return 1;
  const std::size_t right = platform::text::cells(header_right_for(shell, area.width));
  const std::size_t left_width = area.width > right ? area.width - right : 1;
  if (error_fits_first_row(shell, left_width)) return 1;
  // An error that wraps to six rows is held to four; on a terminal 24 rows high the room is 21, so
  // the header takes 1 + 4 = 5 rows.
  const std::size_t rows = std::min(error_rows(shell, area.width).size(), kMaxErrorRows);
  // The body keeps at least one row, the status bar its own.
  const std::size_t room = area.height > 3 ? area.height - 3u : 0u;
  return static_cast<std::uint16_t>(1 + std::min(rows, room));
}

void render_header(tui::Frame& frame, tui::Rect whole, const Shell& shell) {
  // The whole band is coloured first, so the error rows and the gaps between texts share the bar's
  // background.
  frame.buffer().set_style(whole, tui::Style::of_bg(kBarBackground));
  const tui::Rect area = whole.row(0);
  const std::string right = header_right_for(shell, area.width);
  const auto right_width = static_cast<std::uint16_t>(platform::text::cells(right));
  // The right part gets exactly the width of its text and the left part the rest, so the left text
  // is clipped before it can run into the clock.
  const auto parts = tui::split(
      tui::Layout::horizontal({tui::Constraint::min(1), tui::Constraint::length(right_width)}), area);

  const tui::Style text = tui::Style::of_fg(kBarText);
  tui::Line left;
  left.spans.emplace_back(header_left_text(shell), text);
  const tui::Style error_style = tui::Style::of_fg(kErrorText).bold();
  // A band of one row means that the error fits here or that there was no space for more rows; in
  // the second case it is cut at the end of the left part.
  if (has_error(shell) && whole.height <= 1) {
    left.spans.emplace_back(fmt::format(" | {}", *shell.error_line), error_style);
  }
  tui::render_line(left, parts[0], frame.buffer());
  tui::render_line(tui::Line(tui::Span(right, text)), parts[1], frame.buffer(), tui::Alignment::Right);
  if (whole.height <= 1) return;
  const auto rows = error_rows(shell, whole.width);
  for (std::uint16_t r = 1; r < whole.height && r - 1u < rows.size(); ++r) {
    // Marks the last visible row when more text follows. With six wrapped rows in a band of five,
    // r = 4 is the last and 6 > 4, so it ends in "…"; with four wrapped rows it does not.
    const bool last_shown = r + 1u == whole.height && rows.size() > whole.height - 1u;
    std::string row_text = " " + rows[r - 1u];
    if (last_shown) row_text += "…";
    tui::render_line(tui::Line(tui::Span(row_text, error_style)), whole.row(r), frame.buffer());
  }
}

// Draws the text in three pieces: before the cursor, the character under it in inverted colours,
// and the rest. For "abc" with the cursor at 1 they are "a", "b" and "c".
void render_prompt(tui::Frame& frame, tui::Rect area, std::string_view label, const std::string& text,
                   std::size_t cursor) {
  // The cursor is a byte offset. It is clamped because substr throws when it starts past the end
  // of the text.
  cursor = std::min(cursor, text.size());
  const std::size_t after = common::ui::line_edit::next_boundary(text, cursor);
  tui::Line line;
  line.spans.emplace_back(fmt::format(" {} ", label), tui::Style::of_fg(kAccent));
  line.spans.emplace_back(text.substr(0, cursor));
  // At the end of the text there is no character to invert, so a blank stands for the cursor.
  line.spans.emplace_back(cursor < text.size() ? text.substr(cursor, after - cursor) : std::string(" "),
                          tui::Style{}.with_fg(tui::Color::Black).with_bg(tui::Color::White));
  if (after < text.size()) line.spans.emplace_back(text.substr(after));
  tui::render_line(line, area.row(0), frame.buffer());
}

}  // namespace

std::string header_right_text(const Shell& shell) {
  const std::string_view user = platform::text::trim(shell.username);
  // The string needs a name of its own: host is only a view into it and would dangle if the call
  // were passed straight to trim.
  const std::string web = services::config::web_base_url(shell.connection.api_root);
  const std::string_view host = platform::text::trim(web);
  std::string identity;
  if (!user.empty() && !host.empty()) {
    identity = fmt::format("{} @ {}", user, host);
  } else {
    identity = std::string(!user.empty() ? user : host);
  }
  return identity.empty() ? fmt::format("{} ", shell.long_clock) : fmt::format("{} | {} ", identity, shell.long_clock);
}

std::string header_right_fitted(const Shell& shell, std::size_t room) {
  std::string whole = header_right_text(shell);
  if (platform::text::cells(whole) <= room) return whole;
  const std::string clock = fmt::format("{} ", shell.long_clock);
  const std::size_t clock_cells = platform::text::cells(clock);
  if (room < clock_cells) return {};
  // The identity keeps at least one character and its "…", or goes.
  const std::string_view tail = " | ";
  // The clock with its blank is 9 cells and the separator 3, so an identity is shown from 14 cells
  // on. A room of 22 leaves it 22 - 9 - 3 = 10 cells.
  if (room >= clock_cells + tail.size() + 2) {
    // An identity is sure to be present here: without one the whole text is the clock, and both
    // ways that could go have returned above. The subtraction of the byte lengths therefore cannot
    // wrap.
    const std::string identity = whole.substr(0, whole.size() - clock.size() - tail.size());
    return common::ui::cut_to_cells(identity, room - clock_cells - tail.size()) + std::string(tail) + clock;
  }
  return clock;
}

void refresh_frame_state(Shell& shell, Instant now, std::time_t wall) {
  // Only the front is tested, which relies on the times being added in order. A frame exactly one
  // second old still counts, and the count is at least 1 because the new frame is added before it
  // is taken.
  while (!shell.frame_times.empty() && now - shell.frame_times.front() > std::chrono::seconds(1)) {
    shell.frame_times.pop_front();
  }
  shell.frame_times.push_back(now);
  shell.frame_count = static_cast<std::uint32_t>(shell.frame_times.size());
  shell.long_clock = local_time(wall, "%H:%M:%S");
  shell.short_clock = local_time(wall, "%H:%M");
}

void draw_shell(tui::Frame& frame, Shell& shell) {
  AppView* view = focused_view(shell);
  const bool has_footer = view && view->has_footer();
  // The focused view sets the height of the bottom band; without a view one row is kept there.
  const std::uint16_t bottom_rows = view ? view->footer_height() : 1;
  const auto rows = tui::split(tui::Layout::vertical({tui::Constraint::length(header_rows(shell, frame.area())),
                                                      tui::Constraint::min(1),
                                                      tui::Constraint::length(1), tui::Constraint::length(bottom_rows)}),
                               frame.area());

  render_header(frame, rows[0], shell);
  if (view) {
    view->render(frame, rows[1]);
  } else {
    render_welcome(frame, rows[1]);
  }

  std::vector<WindowEntry> snapshot;
  snapshot.reserve(shell.windows.size());
  for (const Window& w : shell.windows) snapshot.emplace_back(w.id, w.title);
  render_status_bar(frame, rows[2], shell, snapshot, view ? view->status_text() : std::nullopt);

  if (view) {
    // One band serves three uses: the command line hides the view's search prompt, and that prompt
    // hides the key hints.
    if (shell.command.open) {
      render_prompt(frame, rows[3], ":", shell.command.text, shell.command.cursor);
    } else if (auto prompt = view->search_prompt()) {
      render_prompt(frame, rows[3], prompt->label, prompt->query, prompt->cursor);
    } else if (has_footer) {
      view->render_footer(frame, rows[3]);
    }
  }

  // Overlays come last because dimming works on cells already drawn. Each one dims the whole frame
  // again, so if two are open the later one stands bright over the earlier.
  if (shell.help.open) {
    common::ui::dim_area(frame.buffer(), frame.area());
    render_help_overlay(frame, shell);
  }
  if (shell.launcher.open) {
    common::ui::dim_area(frame.buffer(), frame.area());
    render_launcher(frame, shell);
  }
  if (shell.rename.open) {
    common::ui::dim_area(frame.buffer(), frame.area());
    render_rename_prompt(frame, shell);
  }
}

}  // namespace kavro::shell::draw
