/*
 * Draws the launcher, the rename prompt and the welcome page shown when no view is focused. The
 * two boxes are drawn over a finished frame, so each clears its area before its border and text.
 * Drawing the launcher also changes state: the list offset goes into the list and comes back into
 * shell.launcher. The other two leave the shell as it is.
 */
#include "shell/draw/overlays.hpp"

#include <fmt/format.h>

#include "common/ui/line_edit.hpp"
#include "platform/text.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/list.hpp"
#include "platform/tui/paragraph.hpp"
#include "shell/draw/palette.hpp"

namespace kavro::shell::draw {

namespace tui = platform::tui;

namespace {

// Indexed by letter, then by row. All six rows of a letter have the same width, trailing blanks
// included; a shorter row would shift the letters to its right.
constexpr std::array<std::array<std::string_view, 6>, 5> kLetters = {{
    {"██╗  ██╗", "██║ ██╔╝", "█████╔╝ ", "██╔═██╗ ", "██║  ██╗", "╚═╝  ╚═╝"},
    {" █████╗ ", "██╔══██╗", "███████║", "██╔══██║", "██║  ██║", "╚═╝  ╚═╝"},
    {"██╗   ██╗", "██║   ██║", "██║   ██║", "╚██╗ ██╔╝", " ╚████╔╝ ", "  ╚═══╝  "},
    {"██████╗ ", "██╔══██╗", "██████╔╝", "██╔══██╗", "██║  ██║", "╚═╝  ╚═╝"},
    {" ██████╗ ", "██╔═══██╗", "██║   ██║", "██║   ██║", "╚██████╔╝", " ╚═════╝ "},
}};

tui::Block accent_box(std::string_view title) {
  tui::Block block = tui::Block::bordered();
  block.border_style = tui::Style::of_fg(kAccent);
  block.title(tui::Line(std::string(title)));
  return block;
}

tui::Span key_span(std::string_view text) { return tui::Span(std::string(text), tui::Style::of_fg(kAccent)); }
tui::Span word_span(std::string_view text) { return tui::Span(std::string(text), tui::Style::of_fg(kMuted)); }

}  // namespace

const std::array<std::string, 6>& banner_lines() {
  // Joined once, on the first call, and kept until the program ends, so callers may hold the
  // reference. Each line has 1 blank, 42 characters of letters, 4 gaps and 2 blanks, 49 in all,
  // and the equal widths keep the rows aligned when they are centred.
  static const std::array<std::string, 6> lines = [] {
    std::array<std::string, 6> out;
    for (std::size_t row = 0; row < 6; ++row) {
      std::string line = " ";
      for (std::size_t letter = 0; letter < kLetters.size(); ++letter) {
        if (letter > 0) line += ' ';
        line += kLetters[letter][row];
      }
      line += "  ";
      out[row] = std::move(line);
    }
    return out;
  }();
  return lines;
}

void render_launcher(tui::Frame& frame, Shell& shell) {
  const tui::Rect area = frame.area();
  // Four rows are left free above the box and four below; with fewer than 8 the height would wrap
  // round in the cast.
  if (area.height < 8) return;
  // Two columns stay free on each side until the box reaches 64: a terminal of 50 columns gives
  // width 46 and side 2, one of 100 gives 64 and 18.
  const std::uint16_t width = std::min<std::uint16_t>(tui::saturating_sub(area.width, 4), 64);
  const auto side = static_cast<std::uint16_t>((area.width - width) / 2);
  const tui::Rect box{static_cast<std::uint16_t>(area.x + side), static_cast<std::uint16_t>(area.y + 4), width,
                      static_cast<std::uint16_t>(area.height - 8)};
  const tui::Block block = accent_box(" Launch ");
  frame.render_widget(tui::Clear{}, box);
  frame.render_widget(block, box);

  // Title, query, an empty row, the list and the hints; rows[2] is left undrawn as the gap above
  // the list.
  const auto rows = tui::split(tui::Layout::vertical({tui::Constraint::length(1), tui::Constraint::length(1),
                                                      tui::Constraint::length(1), tui::Constraint::min(3),
                                                      tui::Constraint::length(1)}),
                               tui::inner(block, box));
  tui::render_line(tui::Line(tui::Span("Launch Application", tui::Style::of_fg(kAccent).bold())), rows[0],
                   frame.buffer());
  tui::Line query;
  query.spans.push_back(key_span("> "));
  query.spans.emplace_back(shell.launcher.search.query);
  query.spans.push_back(key_span("_"));
  tui::render_line(query, rows[1], frame.buffer());

  tui::List list;
  // matches() gives indices into kLauncherEntries, not entries, so the rows follow its order; with
  // no match the list is drawn empty.
  for (std::size_t index : shell.launcher.matches()) {
    const auto& entry = launcher::kLauncherEntries[index];
    tui::Line line;
    line.spans.push_back(key_span(fmt::format(" {} ", entry.name)));
    line.spans.emplace_back(fmt::format("— {}", entry.description));
    list.items.emplace_back(std::move(line));
  }
  list.highlight_style = tui::Style{}.with_fg(tui::Color::White).with_bg(kBarBackground).bold();
  // The state is a local copy that the draw may change. Storing its offset afterwards lets the
  // next draw go on from the same place instead of from the top.
  tui::ListState state{shell.launcher.list_offset, shell.launcher.list_selection};
  tui::render(list, rows[3], frame.buffer(), state);
  shell.launcher.list_offset = state.offset;

  tui::Line hints;
  hints.spans = {key_span("Tab/C-j"), word_span(" down "), key_span("S-Tab/C-k"), word_span(" up "),
                 key_span("Enter"),   word_span(" select "), key_span("Esc"),     word_span(" cancel")};
  tui::render_line(hints, rows[4], frame.buffer());
}

void render_rename_prompt(tui::Frame& frame, const Shell& shell) {
  const tui::Rect area = frame.area();
  const std::uint16_t width = std::min<std::uint16_t>(tui::saturating_sub(area.width, 4), 40);
  const std::uint16_t height = 5;
  // Centred, so at 80 by 24 the box of 40 by 5 starts at column 20, row 9. On a terminal lower
  // than 5 rows the saturating subtraction gives 0 and the intersection cuts the box to the
  // screen.
  const tui::Rect box = tui::Rect::make(static_cast<std::uint16_t>(area.x + (area.width - width) / 2),
                                        static_cast<std::uint16_t>(area.y + tui::saturating_sub(area.height, height) / 2),
                                        width, height)
                            .intersection(area);
  const tui::Block block = accent_box(" Rename Window ");
  frame.render_widget(tui::Clear{}, box);
  frame.render_widget(block, box);
  const tui::Rect inner = tui::inner(block, box);
  // Without an inner row there is no place for the text, and height - 1 for the hints below would
  // wrap round.
  if (inner.height == 0) return;

  const std::string& text = shell.rename.text;
  const std::size_t cursor = std::min(shell.rename.cursor, text.size());
  // Gives the end of the character at the cursor, so one of several bytes is highlighted whole and
  // not split between spans.
  const std::size_t after = common::ui::line_edit::next_boundary(text, cursor);
  tui::Line line;
  line.spans.emplace_back(text.substr(0, cursor));
  line.spans.emplace_back(cursor < text.size() ? text.substr(cursor, after - cursor) : std::string(" "),
                          tui::Style{}.with_fg(kBarText).with_bg(kAccent).bold());
  if (after < text.size()) line.spans.emplace_back(text.substr(after));
  tui::render_line(line, inner.row(0), frame.buffer());

  tui::Line hints;
  hints.spans = {key_span("a-z 0-9 - /"), key_span("  Enter"), word_span(" confirm  "), key_span("Esc"),
                 word_span(" cancel")};
  // In the full box the inner height is 3: the name is in row 0, the hints are in row 2 and the
  // row between stays blank.
  tui::render_line(hints, inner.row(static_cast<std::uint16_t>(inner.height - 1)), frame.buffer());
}

void render_welcome(tui::Frame& frame, tui::Rect body) {
  // The page keeps margins by percentage, while the minimum sizes ask for space for the text in
  // the middle.
  const auto rows = tui::split(tui::Layout::vertical({tui::Constraint::percentage(15), tui::Constraint::min(10),
                                                      tui::Constraint::percentage(15)}),
                               body);
  const auto columns = tui::split(tui::Layout::horizontal({tui::Constraint::percentage(10), tui::Constraint::min(20),
                                                           tui::Constraint::percentage(10)}),
                                  rows[1]);
  const auto parts =
      tui::split(tui::Layout::vertical({tui::Constraint::length(8), tui::Constraint::min(5)}), columns[1]);

  tui::Text banner;
  for (const auto& line : banner_lines()) banner.lines.emplace_back(tui::Span(line, tui::Style::of_fg(kBanner)));
  tui::Paragraph top;
  top.text = std::move(banner);
  top.alignment = tui::Alignment::Center;
  // At most the six banner rows are used. In the full band of 8 this leaves (8 - 6) / 2 = 1 row
  // above; in a shorter band the minimum keeps that subtraction from going below zero.
  const std::uint16_t banner_rows = std::min<std::uint16_t>(parts[0].height, 6);
  frame.render_widget(top, tui::Rect{parts[0].x,
                                     static_cast<std::uint16_t>(parts[0].y + (parts[0].height - banner_rows) / 2),
                                     parts[0].width, banner_rows});

  tui::Text motd;
  motd.lines.emplace_back(tui::Span("— Message of the Day —", tui::Style::of_fg(kAccent).bold()));
  motd.lines.emplace_back("");
  // The help key last: from it every other key can be found.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> keys = {{
      {"Ctrl+O", "Launch application"},
      {"Ctrl+N", "Next window"},
      {"Ctrl+P", "Previous window"},
      {"Ctrl+C", "Close window / Quit"},
      {"?", "Help: all keys and commands"},
  }};
  // The key names are fixed text and are not looked up in the bindings, so a changed default key
  // must be changed here as well, and in the closing line below for Ctrl+O.
  for (const auto& [key, description] : keys) {
    motd.lines.emplace_back(std::vector<tui::Span>{key_span(key), word_span(" → "), word_span(description)});
  }
  motd.lines.emplace_back("");
  motd.lines.emplace_back(word_span("Press Ctrl+O to launch an application"));
  tui::Paragraph rest;
  rest.text = std::move(motd);
  rest.alignment = tui::Alignment::Center;
  frame.render_widget(rest, parts[1]);
}

}  // namespace kavro::shell::draw
