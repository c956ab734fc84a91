// The repository dialog and the delete dialog on screen.
#include <algorithm>

#include <fmt/format.h>

#include "apps/repos/draw.hpp"
#include "common/ui/tags.hpp"
#include "common/ui/text.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::repos::draw {

namespace pal = view_contract::palette;
namespace text = platform::text;
using tui::Color;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;

namespace {

// Foreground on background, optionally bold; the shorthand the drawing code below uses for its
// spans.
Style st(Color fg, Color bg, bool bold = false) {
  Style s = pal::on(fg, bg);
  return bold ? s.with(tui::Modifier::BOLD) : s;
}

// The size must not exceed the area, or the offset turns negative; the caller clamps both sides
// first. An 86-wide box in a 100-wide area starts 7 columns in.
Rect centred(Rect area, std::uint16_t w, std::uint16_t h) {
  return Rect{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
              static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
}

// Rows of the error wrapped at the width, each line and each over-long word counted.
std::size_t wrapped_count(std::string_view message, std::size_t w) {
  // Only Text's splitting of the message into lines is used here; nothing is drawn. The count
  // feeds the dialog's height.
  tui::Paragraph p;
  p.text = tui::Text(message);
  p.wrap = tui::Wrap{false};
  // The width is a divisor below, so zero has to leave early.
  if (w == 0) return 1;
  std::size_t rows = 0;
  for (const Line& line : p.text.lines) {
    std::string joined;
    for (const Span& s : line.spans) joined += s.content;
    // r counts the rows of this line, starting at 1 so that an empty line still takes one; fill is
    // the number of characters already on the current row.
    std::size_t r = 1, fill = 0;
    std::size_t i = 0;
    while (i < joined.size()) {
      while (i < joined.size() && joined[i] == ' ') ++i;
      std::size_t j = i;
      while (j < joined.size() && joined[j] != ' ') ++j;
      // Only trailing spaces were left, so there is no further word.
      if (j == i) break;
      const std::size_t L = text::char_count(std::string_view(joined).substr(i, j - i));
      // The word joins the row with one space before it. At width 10, words of 4, 4 and 4 give 4,
      // then 9, then 14, which is too long, so the third starts row 2.
      if (fill > 0 && fill + 1 + L <= w) {
        fill += 1 + L;
      } else {
        if (fill > 0) ++r;
        // A word longer than the row is cut across several: 25 characters at width 10 add 2 rows
        // and leave 5 on the last one.
        r += L > w ? (L - 1) / w : 0;
        // An exact multiple leaves a full row, not an empty one: 20 characters at width 10 give a
        // fill of 10. With 0 here, the next word would be counted on that row.
        fill = L % w == 0 ? w : L % w;
      }
      i = j;
    }
    rows += r;
  }
  return std::max<std::size_t>(rows, 1);
}

// Draws a label and its value in one of two shapes, chosen by the row's height: a single line with
// the label padded to a fixed column, or the label as title of a box with a bottom border. Takes
// the value's spans by value and moves them into the line.
void render_field_row(tui::Buffer& buf, Rect row, std::string_view label, std::vector<Span> value, bool focused,
                      Color bg) {
  if (row.height == 0 || row.width == 0) return;
  if (row.height == 1) {
    std::vector<Span> spans{Span(" " + pad_right(label, 15), st(focused ? pal::kAccent : pal::kMuted, bg, true))};
    for (Span& s : value) spans.push_back(std::move(s));
    // Styles the whole row first, so the background also covers the cells to the right of the
    // text.
    buf.set_style(row, pal::on(pal::kText, bg));
    tui::set_line(buf, row.x, row.y, Line(std::move(spans)), row.width);
    return;
  }
  tui::Block box;
  box.borders = tui::borders::BOTTOM;
  box.border_style = pal::fg(focused ? pal::kAccent : pal::kBorder);
  box.style = pal::on(pal::kText, bg);
  box.title(Line(Span(fmt::format(" {} ", label), st(focused ? pal::kAccent : pal::kMuted, bg, focused))));
  tui::render(box, row, buf);
  // The value beside the label, on the box's first row.
  const std::size_t at = std::min<std::size_t>(row.width, text::char_count(label) + 3);
  tui::set_line(buf, static_cast<std::uint16_t>(row.x + at), row.y, Line(std::move(value)),
                static_cast<std::size_t>(row.width - at));
}

// A read-only field never shows a cursor or the highlight, but when focused its label still gets
// the accent colour, so the user can see where the focus is.
void render_text_field(tui::Buffer& buf, Rect row, std::string_view label, const TextField& field, bool focused,
                       bool read_only) {
  const bool editing = focused && !read_only;
  const Color bg = editing ? pal::kHighlight : pal::kField;
  std::vector<Span> value;
  if (!editing)
    value.emplace_back(field.text, st(read_only ? pal::kMuted : pal::kText, bg));
  else
    value = view_contract::widgets::cursor_spans(field, st(Color::White, pal::kHighlight), st(pal::kPanel, pal::kAccent, true));
  render_field_row(buf, row, label, std::move(value), focused, bg);
}

}  // namespace

// Draws the create or edit dialog over the area from the dialog's state, which it does not change.
// The order is size, cleared box and frame, then thirteen rows from intro to key hints. An area
// too small for it gets nothing.
void render_repo_dialog(tui::Buffer& buf, Rect area, const RepoDialog& d) {
  // Signed, so that an area under two cells gives a negative size and is caught by the next check.
  // The two cells taken off leave a margin around the box.
  const int W = area.width - 2, H = area.height - 2;
  if (W < 10 || H < 10) return;
  const std::uint16_t width = static_cast<std::uint16_t>(std::min(W, 86));
  // Two cells of border and two of padding leave 23 content rows. The fixed rows take 20 of them
  // when fields are two high, which leaves 3 for the message.
  std::size_t height = 27;
  // The same precedence as the message row below: while saving or loading, a spinner stands in the
  // error's place, so the error must not stretch the box.
  if (d.error && !d.saving && !d.settings_loading) {
    // The 6 are the borders and the two-column padding on each side, so this is the width the
    // error is drawn in: 80 for a box of 86. An error of 5 rows makes the box 29 high.
    const std::size_t lines = wrapped_count(*d.error, width > 6 ? width - 6 : 1);
    if (lines > 3) height += lines - 3;
  }
  const Rect box = centred(area, width, static_cast<std::uint16_t>(std::min<std::size_t>(height, H)));
  // Erases what the view drew underneath; the frame and the rows come on top.
  tui::render(tui::Clear{}, box, buf);
  tui::Block frame = tui::Block::bordered();
  frame.border_style = st(pal::kAccent, pal::kPanel);
  frame.style = pal::on(pal::kText, pal::kPanel);
  frame.title(Line(Span(d.edit_mode ? " EDIT REPOSITORY " : " CREATE REPOSITORY ", st(pal::kAccent, pal::kPanel, true))));
  tui::render(frame, box, buf);
  const Rect inside = tui::inner(frame, box);
  // Guards the unsigned sizes below, where a smaller box would wrap round to a huge width or
  // height.
  if (inside.width < 4 || inside.height < 2) return;
  const Rect content{static_cast<std::uint16_t>(inside.x + 2), static_cast<std::uint16_t>(inside.y + 1),
                     static_cast<std::uint16_t>(inside.width - 4), static_cast<std::uint16_t>(inside.height - 2)};
  // Two rows per field need 20 fixed rows and 3 for the message. Below 23, each field shrinks to
  // one line, and render_field_row switches shape by itself.
  const std::uint16_t g = content.height >= 23 ? 2 : 1;
  using C = tui::Constraint;
  const auto rows = tui::split(tui::Layout::vertical({C::length(1), C::length(g), C::length(g), C::length(g), C::length(g),
                                                      C::length(g), C::length(g), C::length(g), C::length(1), C::length(g),
                                                      C::min(1), C::length(1), C::length(1)}),
                               content);
  const std::string intro =
      d.edit_mode ? fmt::format("@{}/{}  ·  ID and Git history are preserved", d.owner, text::trim(d.id.text))
                  : "Create the resource first; branches and builds appear as Git content arrives";
  tui::set_line(buf, rows[0].x, rows[0].y, Line(Span(common::ui::cut_at_word(intro, rows[0].width), st(pal::kMuted, pal::kPanel))),
                rows[0].width);
  // The id can be typed only when creating; in edit mode it is shown read-only.
  render_text_field(buf, rows[1], "ID", d.id, d.focus == kId, d.edit_mode);
  render_text_field(buf, rows[2], "NAME", d.name, d.focus == kName, false);
  render_text_field(buf, rows[3], "SUMMARY", d.summary, d.focus == kSummary, false);
  render_text_field(buf, rows[4], "DESCRIPTION", d.description, d.focus == kDescription, false);
  {
    const bool focused = d.focus == kType;
    const Color bg = focused ? pal::kHighlight : pal::kField;
    const Color arrows = focused ? pal::kAccent : pal::kMuted;
    // The modulo keeps the index inside the table whatever number the dialog holds.
    const RepoType& type = kRepoTypes[d.type % kRepoTypes.size()];
    render_field_row(buf, rows[5], "TYPE",
                     {Span(" ◀ ", st(arrows, bg)), Span(text::to_ascii_upper(type.name), st(Color::White, bg, true)),
                      Span(" ▶  ", st(arrows, bg)), Span(std::string(type.description), st(pal::kMuted, bg))},
                     focused, bg);
  }
  render_text_field(buf, rows[6], "BUILD DISK", d.build_disk, d.focus == kBuildDisk, false);
  render_text_field(buf, rows[7], "DEFAULT BRANCH", d.default_branch, d.focus == kDefaultBranch, false);
  {
    const Color bg = d.focus == kVisibility ? pal::kHighlight : pal::kPanel;
    buf.set_style(rows[8], pal::on(pal::kText, bg));
    tui::set_line(buf, rows[8].x, rows[8].y,
                  Line(std::vector<Span>{Span(" VISIBILITY  ", st(pal::kMuted, bg)),
                                         d.is_public ? Span("● PUBLIC", st(pal::kSuccess, bg, true))
                                                     : Span("○ PRIVATE", st(pal::kMuted, bg, true)),
                                         Span("  Space / Enter toggle", st(pal::kMuted, bg))}),
                  rows[8].width);
  }
  {
    const bool focused = d.focus == kTags;
    const Color bg = focused ? pal::kHighlight : pal::kPanel;
    // With one-line fields the label is padded to the same 15 columns as in render_field_row, so
    // the tags line up with the values above.
    std::vector<Span> spans{Span(g == 2 ? std::string(" TAGS  ") : " " + pad_right("TAGS", 15),
                                 st(focused ? pal::kAccent : pal::kMuted, bg, true))};
    const auto sorted = common::ui::sorted_tags_from_set(d.tags);
    for (const std::string& t : sorted) spans.emplace_back(fmt::format(" {} {} ", common::ui::tag_glyph(t), t), st(common::ui::tag_color(t), bg));
    if (sorted.empty()) spans.emplace_back("none", st(pal::kMuted, bg));
    spans.emplace_back("  Enter manage", st(pal::kMuted, bg));
    buf.set_style(rows[9], pal::on(pal::kText, bg));
    tui::set_line(buf, rows[9].x, rows[9].y, Line(std::move(spans)), rows[9].width);
  }
  {
    tui::Paragraph p;
    p.wrap = tui::Wrap{false};
    // One row serves three states, with saving first, then loading, then the error. With none of
    // them, an empty paragraph is drawn.
    if (d.saving)
      p.text = tui::Text(Line(Span(view_contract::spinner_text("Saving repository…"), st(pal::kAccent, pal::kPanel))));
    else if (d.settings_loading)
      p.text = tui::Text(Line(Span(view_contract::spinner_text("Loading repository configuration…"), st(pal::kMuted, pal::kPanel))));
    else if (d.error) {
      p.text = tui::Text(*d.error);
      p.text.style = st(pal::kDanger, pal::kPanel);
    }
    tui::render(p, rows[10], buf);
  }
  {
    // While saving, the submit button is grey even when it has the focus; the cancel button keeps
    // its usual look.
    const Style first = d.saving ? pal::on(Color::DarkGray, pal::kPanel)
                        : d.focus == kSubmit ? st(pal::kAccent, pal::kPanel, true)
                                             : st(pal::kText, pal::kPanel);
    const Style cancel = d.focus == kCancel ? st(pal::kAccent, pal::kPanel, true) : st(pal::kText, pal::kPanel);
    Line buttons(std::vector<Span>{Span(d.edit_mode ? "[SAVE]" : "[CREATE]", first), Span("        ", st(pal::kText, pal::kPanel)),
                                   Span("[CANCEL]", cancel)});
    buttons.alignment = tui::Alignment::Center;
    tui::Paragraph p;
    p.text = tui::Text(buttons);
    tui::render(p, rows[11], buf);
    // The hints are fitted to the row's width before they are centred.
    Line hints(Span(common::ui::fit_hints({"Tab / Ctrl-j,k fields", "←→ choices", "Enter activate", "Esc cancel"}, "  ·  ",
                                          rows[12].width, true),
                    st(pal::kMuted, pal::kPanel)));
    hints.alignment = tui::Alignment::Center;
    tui::Paragraph h;
    h.text = tui::Text(hints);
    tui::render(h, rows[12], buf);
  }
}

}  // namespace kavro::apps::repos::draw
