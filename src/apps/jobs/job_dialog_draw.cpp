// Drawing the job dialog: the framed form with its field rows, the runtime selector, the
// grammar pane, the repository pick list, the message, buttons and hint rows.
#include <algorithm>

#include <fmt/format.h>

#include "apps/jobs/job_dialog.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/widgets/modal.hpp"

namespace kavro::apps::jobs::job_dialog {
namespace tui = platform::tui;
namespace palette = view_contract::palette;
using tui::Color;
using tui::Line;
using tui::Modifier;
using tui::Rect;
using tui::Span;
using tui::Style;

namespace {

// Drawn only while the grammar field is empty and not being edited, and never written into the
// field. A compact pane of four rows has two inside its border, so there just the first two lines
// show.
constexpr std::string_view kExampleGrammar = "A <- @kavro/extract\nB <- @kavro/render\n\nA -> B";

Color label_colour(bool focused) { return focused ? palette::kAccent : palette::kMuted; }

// " LABEL" padded to `width` characters after the blank.
std::string label_piece(std::string_view label, std::size_t width) {
  std::string out = " ";
  out += label;
  const std::size_t n = platform::text::char_count(label);
  // The test keeps the unsigned subtraction from wrapping; a label longer than `width` is left
  // whole. At width 15, "ID" gives one blank, two letters and 13 blanks, so the values of one-row
  // fields all start 16 characters in.
  if (n < width) out.append(width - n, ' ');
  return out;
}

// A box with only its bottom border, titled on its first row. A box of two rows has no
// row between the title and the border, so there its content follows the title.
Rect bottom_box(tui::Buffer& buf, Rect area, std::string_view label, bool focused, Color background,
                std::size_t& title_end) {
  tui::Block block;
  block.borders = tui::borders::BOTTOM;
  block.border_style = palette::fg(focused ? palette::kAccent : palette::kBorder);
  block.style = Style{}.with_bg(background);
  const std::string title = fmt::format(" {} ", label);
  block.title(Line(Span(title, palette::fg(label_colour(focused)))));
  tui::render(block, area, buf);
  // One column past the title, for content that has to share its row: "ID" makes the title " ID ",
  // four characters, so content starts at offset 5.
  title_end = platform::text::char_count(title) + 1;
  const Rect inner = tui::inner(block, area);
  // Only the first inner row is handed back, since a field value is one line however tall its box
  // is.
  if (inner.height > 0) return Rect{inner.x, inner.y, inner.width, 1};
  // Without this the width below would wrap around when the title fills the row. The empty
  // rectangle tells `field_frame` to leave the value out.
  if (area.width <= title_end) return Rect{};
  return Rect{static_cast<std::uint16_t>(area.x + title_end), area.y, static_cast<std::uint16_t>(area.width - title_end), 1};
}

// Turns a field into spans for one row. A field not being edited is a single span; one being
// edited is split in three, the text before the cursor, the character under it in inverse colours,
// and the rest. The split is made on the stored text and only then is each piece passed to
// `display_text`, because that changes lengths and would shift the cursor's byte offset.
std::vector<Span> value_spans(const TextField& field, bool editing, bool read_only) {
  if (!editing) {
    return {Span(display_text(field.text), palette::on(read_only ? palette::kMuted : palette::kText, palette::kField))};
  }
  const std::size_t cursor = std::min(field.cursor, field.text.size());
  const std::string_view text = field.text;
  std::size_t after = cursor;
  // At the end of the text no character is under the cursor, so a blank carries its colours and
  // the cursor stays visible.
  std::string under = " ";
  if (cursor < text.size()) {
    // The cursor is a byte offset, so the character's encoded length is needed to avoid cutting it
    // in half. With "añb" and the cursor at 1, `after` becomes 3 and the spans are "a", "ñ" and
    // "b".
    after = cursor + platform::text::decode_at(text, cursor).len;
    under = std::string(text.substr(cursor, after - cursor));
  }
  const Style plain = Style{}.with_fg(Color::White).with_bg(palette::kHighlight);
  return {Span(display_text(text.substr(0, cursor)), plain),
          Span(display_text(under), palette::on(palette::kPanel, palette::kAccent).with(Modifier::BOLD)),
          Span(display_text(text.substr(after)), plain)};
}

// One field row, or a boxed field when the row is two or more tall.
void field_frame(tui::Buffer& buf, Rect area, std::string_view label, bool focused, Color background,
                 std::vector<Span> value) {
  if (area.is_empty()) return;
  if (area.height == 1) {
    // Colours the whole row first, so that the background reaches the right edge even when label
    // and value are short.
    buf.set_style(area, Style{}.with_bg(background));
    Line line;
    line.spans.emplace_back(label_piece(label, 15), palette::bold(label_colour(focused)).with_bg(background));
    for (Span& s : value) line.spans.push_back(std::move(s));
    tui::set_line(buf, area.x, area.y, line, area.width);
    return;
  }
  std::size_t title_end = 0;
  const Rect row = bottom_box(buf, area, label, focused, background, title_end);
  if (!row.is_empty()) tui::set_line(buf, row.x, row.y, Line(std::move(value)), row.width);
}

// The selector is an ordinary field row whose value is built here. `d.runtime` indexes both the
// names and the blurbs unchecked, so it must stay below 3.
void draw_runtime(tui::Buffer& buf, Rect area, const JobDialog& d, bool focused) {
  if (area.is_empty()) return;
  const Color background = focused ? palette::kHighlight : palette::kField;
  const Style label = palette::fg(label_colour(focused)).with_bg(background);
  std::vector<Span> pieces{
      Span(" ◀ ", label),
      Span(platform::text::to_ascii_upper(kRuntimes[d.runtime]), Style{}.with_fg(Color::White).with_bg(background).bold()),
      Span(" ▶  ", label), Span(std::string(kRuntimeBlurbs[d.runtime]), palette::on(palette::kMuted, background))};
  field_frame(buf, area, "TYPE", focused, background, std::move(pieces));
}

// Rows the message takes at the dialog's width, one at least.
std::size_t message_rows(const std::optional<std::string>& message, std::size_t width) {
  // One row is reserved even with no error, because the saving and loading texts use it too.
  // `draw` takes that row off again and grows the dialog only by what is beyond it.
  if (!message) return 1;
  // The six columns are the frame and padding around the content. The lower bound of 1 keeps the
  // division below from dividing by zero in a very narrow dialog.
  const std::size_t per_row = std::max<std::size_t>(width > 6 ? width - 6 : 0, 1);
  std::size_t rows = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = message->find('\n', start);
    const std::string_view piece =
        std::string_view(*message).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Rounds each piece up to whole rows, and an empty piece still takes one. At width 90 a row
    // holds 84 characters, so a piece of 100 gives (100 + 83) / 84 = 2 rows. The cap keeps the sum
    // within 16-bit screen coordinates.
    rows = std::min<std::size_t>(rows + (std::max<std::size_t>(platform::text::char_count(piece), 1) + per_row - 1) / per_row,
                                 65535);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return rows;
}

// Builds the rows first, as their number decides the box's height, then hangs the box directly
// under `field` and draws over whatever form rows lie there.
void draw_picker(tui::Buffer& buf, Rect field, const JobDialog& d) {
  std::vector<Line> rows;
  // Stays empty while loading, and when `d.pick` is past the last candidate, so that no row is
  // highlighted.
  std::optional<std::size_t> picked;
  if (d.repos_loading) {
    rows.emplace_back(Span(fmt::format(" {}", view_contract::spinner_text("Loading repositories…")),
                           palette::on(palette::kText, palette::kPanel)));
  } else {
    const auto candidates = repo_candidates(d);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const bool on = i == d.pick;
      if (on) picked = i;
      rows.emplace_back(Span(fmt::format(" {} {}", on ? "›" : " ", candidates[i]->display),
                             on ? Style{}.with_fg(Color::White).with_bg(palette::kPicked)
                                : palette::on(palette::kText, palette::kPanel)));
    }
    if (rows.empty()) {
      rows.emplace_back(Span(" No matching repositories · custom refs are accepted",
                             palette::on(palette::kText, palette::kPanel)));
    }
  }
  const Rect screen = buf.area();
  const std::uint32_t top = static_cast<std::uint32_t>(field.y) + field.height;
  // Asks for two rows more than the list, at most 7, then cuts at the bottom of the screen. Five
  // candidates give a box of 7; the single loading or no-match row gives 3. The sums are made in
  // 32 bits so that a field near the coordinate limit can't wrap.
  const std::uint32_t bottom = std::min<std::uint32_t>(top + std::min<std::size_t>(rows.size() + 2, 7),
                                                        std::min<std::uint32_t>(65535, screen.y + screen.height));
  // A field on the last screen row leaves nothing below it to draw in.
  if (top >= bottom || field.width == 0) return;
  const Rect box{field.x, static_cast<std::uint16_t>(top), field.width, static_cast<std::uint16_t>(bottom - top)};
  // Wipes the form's characters first; the block's style alone would recolour them and leave their
  // text showing in the unused cells.
  tui::render(tui::Clear{}, box, buf);
  tui::Block block;
  // There is no top border: the field itself closes the box from above.
  block.borders = tui::borders::LEFT | tui::borders::RIGHT | tui::borders::BOTTOM;
  block.border_style = palette::fg(palette::kAccent).with_bg(palette::kPanel);
  block.style = Style{}.with_bg(palette::kPanel);
  tui::render(block, box, buf);
  const Rect inner = tui::inner(block, box);
  for (std::size_t i = 0; i < rows.size() && i < inner.height; ++i) {
    const auto y = static_cast<std::uint16_t>(inner.y + i);
    if (picked == i) {
      // Painted over the full inner width before the text, since the row's own span colours only
      // the cells it fills.
      buf.set_style(Rect{inner.x, y, inner.width, 1}, Style{}.with_bg(palette::kPicked));
    }
    tui::set_line(buf, inner.x, y, rows[i], inner.width);
  }
}

}  // namespace

std::string display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte is sound for UTF-8, where neither of the two replaced bytes can occur
  // inside a longer character. A break grows from one character to three, so offsets into the
  // result don't match offsets into `text`.
  for (char c : text) {
    if (c == '\n') {
      out += " ↵ ";
    } else if (c == '\t') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

void draw_text_field(tui::Buffer& buf, Rect area, std::string_view label, const TextField& field, bool focused,
                     bool read_only) {
  // A focused but locked field, such as the ID of an existing job, keeps the accent on its label
  // but gets no cursor and no highlight.
  const bool editing = focused && !read_only;
  field_frame(buf, area, label, focused, editing ? palette::kHighlight : palette::kField,
              value_spans(field, editing, read_only));
}

void draw_choice_field(tui::Buffer& buf, Rect area, std::string_view label, const TextField& field, bool focused,
                       bool open) {
  draw_text_field(buf, area, label, field, focused, false);
  // The marker starts three columns before the right edge, so a narrower area would put it left of
  // the field.
  if (area.width < 4 || area.height == 0) return;
  // Written after the field so that it covers the end of a long value. In an area at column 10 and
  // 40 wide it starts at column 47, leaving the last column free. It sits on the first row in both
  // the one-row and the boxed layout.
  buf.set_stringn(static_cast<std::uint16_t>(area.x + area.width - 3), area.y, open ? "▲ " : "▾ ", 2,
                  focused ? palette::on(palette::kAccent, palette::kHighlight) : palette::on(palette::kMuted, palette::kField));
}

void draw_toggle(tui::Buffer& buf, Rect area, std::string_view label, bool value, bool focused) {
  if (area.is_empty()) return;
  const Color background = focused ? palette::kHighlight : palette::kPanel;
  const Rect row{area.x, area.y, area.width, 1};
  buf.set_style(row, Style{}.with_bg(background));
  // The label's exact text picks the pair of state words: anything but "ENABLED" reads as public
  // or private. Renaming the label in `draw`, or adding a third switch, needs a change here too.
  const bool enabled_label = label == "ENABLED";
  const std::string_view state = enabled_label ? (value ? "● ENABLED" : "○ DISABLED") : (value ? "● PUBLIC" : "○ PRIVATE");
  Line line(std::vector<Span>{Span(label_piece(label, 12), palette::on(palette::kMuted, background)),
                              Span(std::string(state), palette::bold(value ? palette::kSuccess : palette::kMuted).with_bg(background)),
                              Span("  Space / Enter toggle", palette::on(palette::kMuted, background))});
  tui::set_line(buf, row.x, row.y, line, row.width);
}

// Gives one line per break plus one, so an empty text is one empty line and "a\n" is two.
// `editor_cursor_lines` depends on this to have a line for a cursor that stands after the last
// break.
std::vector<Line> editor_lines(std::string_view text, Style style) {
  std::vector<Line> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    out.emplace_back(Span(std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)),
                          style));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::pair<std::size_t, std::size_t> cursor_position(const TextField& field) {
  const std::string_view before = std::string_view(field.text).substr(0, std::min(field.cursor, field.text.size()));
  const std::size_t line = static_cast<std::size_t>(std::ranges::count(before, '\n'));
  const std::size_t nl = before.rfind('\n');
  const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
  return {line, platform::text::char_count(before.substr(start))};
}

std::vector<Line> editor_cursor_lines(std::string_view text, std::size_t cursor, Style style) {
  std::vector<Line> out = editor_lines(text, style);
  cursor = std::min(cursor, text.size());
  const std::string_view before = text.substr(0, cursor);
  const std::size_t line = static_cast<std::size_t>(std::ranges::count(before, '\n'));
  const std::size_t nl = before.rfind('\n');
  const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
  // The search starts at the cursor, so a cursor standing on a break finds that very break. `end`
  // then equals the cursor, and a highlighted blank is drawn after the line's last character
  // instead of the break.
  std::size_t end = text.find('\n', cursor);
  if (end == std::string_view::npos) end = text.size();
  std::size_t after = cursor;
  std::string under = " ";
  if (cursor < end) {
    after = cursor + platform::text::decode_at(text, cursor).len;
    under = std::string(text.substr(cursor, after - cursor));
  }
  // `line` is in range because it counts the breaks before the cursor, and `out` holds one entry
  // more than the breaks in the whole text. Only this line is rebuilt; the others keep their
  // single span.
  out[line] = Line(std::vector<Span>{Span(std::string(text.substr(start, cursor - start)), style),
                                     Span(under, style.with_fg(palette::kPanel).with_bg(palette::kAccent).bold()),
                                     Span(std::string(text.substr(after, end - after)), style)});
  return out;
}

// Focus and editing are separate here: focus alone changes the colours, while editing adds the
// cursor, scrolling and other key hints. An empty field being edited shows just the cursor, not
// the example.
void draw_chains_pane(tui::Buffer& buf, Rect area, const TextField& field, bool focused, bool editing) {
  if (area.is_empty()) return;
  const Color background = focused ? palette::kHighlight : palette::kField;
  const Style text_style = Style{}.with_fg(focused ? Color::White : palette::kText).with_bg(background);
  tui::Block block = tui::Block::bordered();
  block.border_style = palette::fg(focused ? palette::kAccent : palette::kBorder).with_bg(background);
  block.style = text_style;
  block.title(Line(Span(" CHAINS GRAMMAR ", palette::bold(focused ? palette::kAccent : palette::kMuted))));
  block.title_bottom(Line(Span(editing ? " Enter newline · Esc close · Shift-E editor " : " Enter edit · Shift-E editor ",
                               palette::fg(palette::kMuted))));
  tui::render(block, area, buf);
  const Rect inner = tui::inner(block, area);
  if (inner.is_empty()) return;
  std::vector<Line> lines;
  std::size_t first_row = 0;
  std::size_t first_column = 0;
  if (editing) {
    lines = editor_cursor_lines(field.text, field.cursor, text_style);
    const auto [line, column] = cursor_position(field);
    first_row = line >= inner.height ? line - (inner.height - 1) : 0;
    first_column = column >= inner.width ? column - (inner.width - 1) : 0;
  } else if (!field.text.empty()) {
    lines = editor_lines(field.text, text_style);
  } else {
    // Faint as well as muted: a hint of what to write, not a grammar that is there.
    lines = editor_lines(kExampleGrammar, palette::fg(palette::kMuted).with_bg(background).italic().dim());
  }
  for (std::size_t i = 0; i < inner.height && first_row + i < lines.size(); ++i) {
    Line& line = lines[first_row + i];
    // Lines are cut, never wrapped; a scrolled pane drops the characters left of its edge.
    std::size_t skip = first_column;
    Line shown;
    for (Span& span : line.spans) {
      const std::size_t n = platform::text::char_count(span.content);
      // Whole spans left of the edge are dropped and their length taken off `skip`. With 5 to skip
      // and spans of 3, 1 and 3 characters, the first two go, leaving 1 to cut from the third.
      // Empty spans are dropped here as well.
      if (skip >= n) {
        skip -= n;
        continue;
      }
      // `skip` counts characters but `erase` wants bytes, hence the conversion.
      span.content.erase(0, platform::text::byte_offset_of_char(span.content, skip));
      skip = 0;
      shown.spans.push_back(std::move(span));
    }
    tui::set_line(buf, inner.x, static_cast<std::uint16_t>(inner.y + i), shown, inner.width);
  }
}

namespace {

// The compact layout `draw` falls back to: twelve rows and the runtime's own (the grammar
// pane 4, one or two repositories), inside the frame and its padding (4 rows).
std::size_t compact_height(const JobDialog& d) {
  static constexpr std::array<std::size_t, 3> kRuntimeRows{4, 1, 2};
  // The twelve rows are the subtitle, four text fields, the type, the schedule, two switches, the
  // message, the buttons and the hints, so the total is 20, 17 or 18 by runtime. A row added in
  // `draw` has to be counted here, or `fits` accepts areas too small for it.
  return 4 + 12 + kRuntimeRows[d.runtime];
}

}  // namespace

// Stricter than `draw`, which still attempts an area of 22 columns and 14 rows, with its rows
// squeezed.
bool fits(Rect area, const JobDialog& d) { return area.width >= 42 && area.height >= compact_height(d); }

void draw(tui::Buffer& buf, Rect area, const JobDialog& d) {
  const std::size_t avail_w = area.width > 2 ? area.width - 2u : 0;
  // A row of margin above and below while the compact layout still fits inside it; a
  // classic 80x24 terminal leaves no room for it.
  std::size_t avail_h = area.height > 2 ? area.height - 2u : 0;
  // With the chains runtime an area of 21 rows leaves 19 inside the margin, one short of the 20
  // needed, so the margin is given up and all 21 are used.
  if (avail_h < compact_height(d) && area.height >= compact_height(d)) avail_h = area.height;
  const std::size_t width = std::min<std::size_t>(avail_w, 90);
  static constexpr std::array<std::size_t, 3> kBase{32, 27, 28};
  // A long error makes the dialog taller, as far as the area allows, so that it does not have to
  // take rows from the fields.
  const std::size_t extra = message_rows(d.error, width) - 1;
  const std::size_t height = std::min<std::size_t>(avail_h, kBase[d.runtime] + extra);
  // Checked before the modal is opened, so an area that is too small is left untouched.
  if (avail_w < 20 || height < 12) return;
  const Rect frame = view_contract::widgets::open_modal(
      buf, area, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
      Line(Span(d.editing ? " EDIT JOB " : " CREATE JOB ", palette::bold(palette::kAccent).with_bg(palette::kPanel))));
  // Keeps the subtractions below from wrapping into huge 16-bit sizes.
  if (frame.width < 4 || frame.height < 2) return;
  const Rect content{static_cast<std::uint16_t>(frame.x + 2), static_cast<std::uint16_t>(frame.y + 1),
                     static_cast<std::uint16_t>(frame.width - 4), static_cast<std::uint16_t>(frame.height - 2)};
  // 25 is what the chains form needs with two-row fields: subtitle 1, five fields 10, pane 7,
  // schedule 2, switches 2, then message, buttons and hints 3.
  const bool roomy = content.height >= 25;
  const std::uint16_t t = roomy ? 2 : 1;
  using C = tui::Constraint;
  std::vector<C> rows{C::length(1), C::length(t), C::length(t), C::length(t), C::length(t), C::length(t)};
  // Rows up to the type have fixed indexes, 0 to 5. From here the runtime decides how many follow,
  // so later rows are addressed from `runtime_row` and `schedule_row`; the latter is 7, or 8 when
  // there is a second repository.
  const std::size_t runtime_row = rows.size();
  if (d.runtime == 0) {
    rows.push_back(C::length(roomy ? 7 : 4));
  } else {
    rows.push_back(C::length(t));
    if (d.runtime == 2) rows.push_back(C::length(t));
  }
  const std::size_t schedule_row = rows.size();
  // The message is the one row with a minimum instead of a fixed length: it takes the spare
  // height, which holds a wrapped error and keeps buttons and hints at the bottom.
  for (C c : {C::length(t), C::length(1), C::length(1), C::min(1), C::length(1), C::length(1)}) rows.push_back(c);
  const std::vector<Rect> r = tui::split(tui::Layout::vertical(rows), content);

  const std::string subtitle =
      d.editing ? fmt::format("@{}/{}  ·  ID and run history are preserved", platform::text::trim(d.owner),
                              platform::text::trim(d.id.text))
                : std::string("Create a job, define its work, then schedule or trigger it");
  buf.set_stringn(r[0].x, r[0].y, subtitle, r[0].width, palette::on(palette::kMuted, palette::kPanel));
  draw_text_field(buf, r[1], "ID", d.id, d.focus == Id, d.editing);
  draw_text_field(buf, r[2], "NAME", d.name, d.focus == Name, false);
  draw_text_field(buf, r[3], "SUMMARY", d.summary, d.focus == Summary, false);
  draw_text_field(buf, r[4], "DESCRIPTION", d.description, d.focus == Description, false);
  draw_runtime(buf, r[5], d, d.focus == Type);
  const bool picker_open = d.mode == Mode::RepoPicker;
  if (d.runtime == 0) {
    draw_chains_pane(buf, r[runtime_row], d.chains, d.focus == Chains, d.mode == Mode::ChainsEditor);
  } else {
    draw_choice_field(buf, r[runtime_row], "EXTRACT REPO", d.extract_repo, d.focus == Extract,
                      picker_open && d.focus == Extract);
    if (d.runtime == 2) {
      draw_choice_field(buf, r[runtime_row + 1], "RENDER REPO", d.render_repo, d.focus == Render,
                        picker_open && d.focus == Render);
    }
  }
  draw_text_field(buf, r[schedule_row], "SCHEDULE", d.schedule, d.focus == Schedule, false);
  draw_toggle(buf, r[schedule_row + 1], "ENABLED", d.enabled, d.focus == Enabled);
  draw_toggle(buf, r[schedule_row + 2], "VISIBILITY", d.is_public, d.focus == Visibility);

  const Rect message = r[schedule_row + 3];
  std::optional<Line> shown;
  // One text at a time: saving hides loading, and both hide an error that is still set.
  if (d.saving) {
    shown = Line(Span(view_contract::spinner_text("Saving job…"), palette::fg(palette::kAccent)));
  } else if (d.config_loading) {
    shown = Line(Span(view_contract::spinner_text("Loading job configuration…"), palette::fg(palette::kMuted)));
  } else if (d.error) {
    shown = Line(Span(*d.error, palette::fg(palette::kDanger)));
  }
  if (shown && !message.is_empty()) {
    tui::Paragraph p;
    p.text = tui::Text(std::move(*shown));
    // Wrapped, not cut, so that a long error can use the extra rows reserved for it.
    p.wrap = tui::Wrap{.trim = false};
    tui::render(p, message, buf);
  }

  const Rect buttons = r[schedule_row + 4];
  const std::string_view submit = d.editing ? "[SAVE]" : "[CREATE]";
  // Greyed out during a save even when it has the focus.
  const Style submit_style = d.saving ? Style{}.with_fg(Color::DarkGray)
                             : d.focus == Save ? palette::bold(palette::kAccent)
                                               : palette::fg(palette::kText);
  tui::render_line(Line(std::vector<Span>{Span(std::string(submit), submit_style), Span("        "),
                                          Span("[CANCEL]", d.focus == Cancel ? palette::bold(palette::kAccent)
                                                                             : palette::fg(palette::kText))}),
                   buttons, buf, tui::Alignment::Center);
  std::string_view hints = "Tab / Ctrl-j,k fields  ·  Enter open / activate  ·  Shift-E editor  ·  Esc cancel";
  if (d.mode == Mode::RepoPicker) hints = "↑↓ / Ctrl-j,k select  ·  type to filter  ·  Enter confirm  ·  Esc close";
  if (d.mode == Mode::ChainsEditor) hints = "↑↓ / Ctrl-j,k lines  ·  Enter newline  ·  Shift-E editor  ·  Esc close";
  // Narrower than the hints (80 columns): the same keys, shorter, so that the way out shows.
  if (platform::text::char_count(hints) > r[schedule_row + 5].width) {
    hints = "Tab fields · Enter open · Shift-E editor · Esc cancel";
    if (d.mode == Mode::RepoPicker) hints = "↑↓ select · type to filter · Enter confirm · Esc close";
    if (d.mode == Mode::ChainsEditor) hints = "↑↓ lines · Enter newline · Shift-E editor · Esc close";
  }
  tui::render_line(Line(Span(std::string(hints), palette::fg(palette::kMuted))), r[schedule_row + 5], buf,
                   tui::Alignment::Center);

  // Last of all, because the pick list covers rows drawn above. The chains runtime has no
  // repository field to attach it to.
  if (picker_open && d.runtime != 0) {
    // The runtime is tested along with the focus: with one repository the next row is already the
    // schedule.
    const Rect field = d.focus == Render && d.runtime == 2 ? r[runtime_row + 1] : r[runtime_row];
    draw_picker(buf, field, d);
  }
}

}  // namespace kavro::apps::jobs::job_dialog
