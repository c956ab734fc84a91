/*
 * Builds the help text afresh for each draw from the bindings and the focused view, filters it by
 * the search text and shows the part that fits in a box. help_lines sets the order of the
 * sections, and filter_help_lines works on the finished lines, so the search covers keys, labels
 * and headings alike. The scroll position lives in shell.help and is corrected here, since only
 * the draw knows both the number of lines and the height of the page.
 */
#include "shell/draw/help_overlay.hpp"

#include <fmt/format.h>

#include "common/key_sequence.hpp"
#include "platform/text.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/scrollbar.hpp"
#include "shell/draw/action_names.hpp"
#include "shell/draw/palette.hpp"
#include "shell/views.hpp"

namespace kavro::shell::draw {

namespace tui = platform::tui;

namespace {

tui::Line heading(std::string text) { return tui::Line(tui::Span(std::move(text), tui::Style::of_fg(kAccent).bold())); }

// The key column is padded by characters, not display cells (fmt would pad
// by cells), so a wide or combining character takes one place like any other.
std::string key_column(std::string_view keys) {
  std::string text = fmt::format("  {}", keys);
  const std::size_t chars = platform::text::char_count(keys);
  // "Ctrl+N" has 6 characters and gets 9 blanks, so labels start after 2 + 15 characters. Keys of
  // 15 or more are kept whole without padding; the test also keeps the unsigned subtraction from
  // wrapping.
  if (chars < 15) text.append(15 - chars, ' ');
  return text;
}

tui::Line binding_line(std::string_view keys, std::string_view label) {
  tui::Line line;
  line.spans.emplace_back(key_column(keys), tui::Style::of_fg(kAccent));
  line.spans.emplace_back(std::string(label), tui::Style::of_fg(kMuted));
  return line;
}

// Adds the bindings of one scope without a heading, and nothing for a scope that has none; callers
// that want no empty section test for that first.
void append_scope(std::vector<tui::Line>& lines, const Shell& shell, std::string_view scope) {
  for (const view_contract::bindings::Binding* b : view_contract::bindings::bindings_for_scope(shell.bindings.bindings, scope)) {
    lines.push_back(binding_line(common::key_sequence::format_key_spec(b->keys), action_label(b->action)));
  }
}

}  // namespace

std::string line_text(const tui::Line& line) {
  std::string text;
  for (const auto& span : line.spans) text += span.content;
  return text;
}

std::vector<tui::Line> help_lines(const Shell& shell) {
  std::vector<tui::Line> lines;
  lines.push_back(tui::Line(tui::Span("kavro Help", tui::Style::of_fg(kAccent).bold())).aligned(tui::Alignment::Center));
  lines.push_back(tui::Line(tui::Span("Press / to search, q or Esc to close", tui::Style::of_fg(kMuted)))
                      .aligned(tui::Alignment::Center));
  lines.emplace_back("");
  lines.push_back(heading("Shell"));
  lines.emplace_back("");
  append_scope(lines, shell, view_contract::bindings::kGlobalScope);

  if (const AppView* view = focused_view(shell)) {
    // A view without a section of its own reads the shell's keys, listed once above: its
    // own help groups are headed by its window title rather than by "global".
    const bool own_scope = view->binding_scope() != view_contract::bindings::kGlobalScope;
    const std::string scope(own_scope ? view->binding_scope() : window_title(view->kind()));
    // The heading is written only when the scope has bindings. The view's built-in groups below do
    // not depend on this and may follow without it.
    if (own_scope && !view_contract::bindings::bindings_for_scope(shell.bindings.bindings, scope).empty()) {
      lines.emplace_back("");
      lines.push_back(heading(fmt::format("{} ({})", scope, view->short_code())));
      lines.emplace_back("");
      append_scope(lines, shell, scope);
    }
    for (const HelpGroup& group : builtin_view_key_help(view->kind())) {
      lines.emplace_back("");
      // A group without a context of its own is headed by the scope name or window title chosen
      // above.
      lines.push_back(heading(fmt::format("{} ({})", group.context.value_or(scope), view->short_code())));
      lines.emplace_back("");
      for (const HelpBinding& entry : group.entries) lines.push_back(binding_line(entry.keys, entry.action));
    }
    // Two things can be absent: the callback itself, which must be tested before the call, and its
    // result. In either case the explorer's section is left out.
    if (view->kind() == ViewKind::Explorer && shell.explorer_help) {
      if (auto groups = shell.explorer_help()) {
        for (const HelpGroup& group : *groups) {
          lines.emplace_back("");
          lines.push_back(heading(fmt::format("Explorer {}", group.context.value_or("Global"))));
          lines.emplace_back("");
          for (const HelpBinding& entry : group.entries) lines.push_back(binding_line(entry.keys, entry.action));
        }
      }
    }
  }

  // The log panel's keys are listed whatever view is focused, as this stands outside the view's
  // block.
  if (!view_contract::bindings::bindings_for_scope(shell.bindings.bindings, "log").empty()) {
    lines.emplace_back("");
    lines.push_back(heading("Log Panel"));
    append_scope(lines, shell, "log");
  }
  return lines;
}

std::vector<tui::Line> filter_help_lines(std::vector<tui::Line> lines, std::string_view query) {
  const std::string q = platform::text::to_lower(query);
  std::vector<tui::Line> kept;
  for (auto& line : lines) {
    // The text is compared before the line is moved away. An empty query is found at the start of
    // every line and keeps them all; any other query drops the empty spacer lines too.
    if (platform::text::to_lower(line_text(line)).find(q) != std::string::npos) kept.push_back(std::move(line));
  }
  return kept;
}

void render_help_overlay(tui::Frame& frame, Shell& shell) {
  const tui::Rect area = frame.area();
  // Below this size the subtractions for the box would go negative and turn into huge 16-bit
  // values. At 80 by 24 the box starts at column 10, row 4, and measures 60 by 16.
  if (area.width < 20 || area.height < 8) return;
  const tui::Rect box{static_cast<std::uint16_t>(area.x + 10), static_cast<std::uint16_t>(area.y + 4),
                      static_cast<std::uint16_t>(area.width - 20), static_cast<std::uint16_t>(area.height - 8)};

  tui::Block block = tui::Block::bordered();
  block.border_style = tui::Style::of_fg(kAccent);
  block.title(tui::Line(" Help "));
  if (shell.help.search) {
    block.title(tui::Line(std::vector<tui::Span>{tui::Span("┤ "), tui::Span("/"), tui::Span(*shell.help.search),
                                                 tui::Span(" ├")}));
  }
  // The view is already drawn underneath, so the box is wiped before its border and lines go in;
  // otherwise old text would show beside short lines.
  frame.render_widget(tui::Clear{}, box);
  frame.render_widget(block, box);

  std::vector<tui::Line> lines = help_lines(shell);
  if (shell.help.search) lines = filter_help_lines(std::move(lines), *shell.help.search);

  // The border takes two rows, so a box of 16 shows 14 lines.
  const std::size_t page = box.height >= 2 ? box.height - 2u : 0u;
  shell.help.page_rows = page;
  const std::size_t max_scroll = lines.size() > page ? lines.size() - page : 0;
  // The list can shrink between draws, by a search or a change of bindings, so an old scroll may
  // lie past the end. With 40 lines and a page of 14 the limit is 26.
  shell.help.scroll = std::min(shell.help.scroll, max_scroll);

  const tui::Rect inner = tui::inner(block, box);
  for (std::size_t row = 0; row < inner.height && shell.help.scroll + row < lines.size(); ++row) {
    tui::render_line(lines[shell.help.scroll + row], inner.row(static_cast<std::uint16_t>(row)), frame.buffer());
  }

  if (lines.size() > page && box.height > 2) {
    tui::Scrollbar bar;
    bar.thumb_symbol = "█";
    bar.thumb_style = tui::Style::of_fg(kAccent);
    // The track leaves out the top and bottom border rows, so the bar does not draw over the
    // corners or the titles.
    const tui::Rect track{box.x, static_cast<std::uint16_t>(box.y + 1), box.width,
                          static_cast<std::uint16_t>(box.height - 2)};
    // The length given is the number of scroll positions, not of lines: 40 - 14 + 1 = 27 for
    // scrolls 0 to 26, so the last scroll is also the last position of the bar.
    tui::ScrollbarState state{lines.size() - page + 1, shell.help.scroll, 0};
    tui::render(bar, track, frame.buffer(), state);
  }
}

}  // namespace kavro::shell::draw
