// The create/edit dialog on screen. Everything is rebuilt from the record each frame:
// the pickers' filtered lists and the configuration build are small.
#include <algorithm>

#include <fmt/format.h>

#include "apps/computers/create_dialog.hpp"
#include "common/ui/tags.hpp"
#include "common/ui/text.hpp"
#include "platform/text/utf8.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/text.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::computers::create_dialog {

namespace tui = platform::tui;
namespace text = platform::text;
namespace pal = view_contract::palette;
using tui::Color;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;
using Focus = CreateDialogFocus;

namespace {

// The image and space lists build at most this many rows, and the popup caps its height by the
// same number, so changing it moves both together.
constexpr std::size_t kPickerLines = 4;

Style on(Color fg, Color bg) { return pal::on(fg, bg); }
Style on_bold(Color fg, Color bg) { return pal::on(fg, bg).bold(); }

// Sums characters, not bytes, over the spans: "…" counts as one although it takes three bytes in
// UTF-8. `centred` depends on this to find its offset.
std::size_t width_of(const Line& line) {
  std::size_t n = 0;
  for (const Span& span : line.spans) n += text::char_count(span.content);
  return n;
}

// Clips to the buffer first, so a row that reaches past the screen edge is coloured only where it
// exists.
void fill(tui::Buffer& buf, Rect area, Color bg) {
  buf.set_style(area.intersection(buf.area()), Style{}.with_bg(bg));
}

// Layout splits can leave a rectangle with no width or height on a small terminal; such a row is
// skipped here, so callers need not check.
void put(tui::Buffer& buf, Rect row, const Line& line) {
  if (row.width == 0 || row.height == 0) return;
  tui::set_line(buf, row.x, row.y, line, row.width);
}

void centred(tui::Buffer& buf, Rect row, const Line& line) {
  if (row.width == 0 || row.height == 0) return;
  const std::size_t w = width_of(line);
  // A line wider than the row starts at its left edge instead of getting a negative offset. A
  // 9-character line in a row at x 2 of width 20 gets offset 5 and starts at x 7.
  const auto x = static_cast<std::uint16_t>(row.x + (row.width > w ? (row.width - w) / 2 : 0));
  // The width left shrinks by the offset, so the text still ends at the row's right edge: in the
  // same example 15 cells remain, from 7 up to 22.
  tui::set_line(buf, x, row.y, line, row.width - (x - row.x));
}

// One leading space, then the label filled up to 8 characters, so values line up at the tenth
// column: "CPU" gets five spaces after it. A longer label is not cut and pushes its value to the
// right.
std::string padded(std::string_view label) {
  std::string out = " ";
  out += label;
  for (std::size_t n = text::char_count(label); n < 8; ++n) out += ' ';
  return out;
}

Span label_span(std::string_view label, bool focused, Color bg) {
  return Span(padded(label), on(focused ? pal::kAccent : pal::kMuted, bg));
}

// The part of `s` from character `from` on, as bytes.
std::size_t next_char(std::string_view s, std::size_t at) {
  // At or past the end the result is the size itself, which `substr` accepts as a start; anything
  // larger would throw.
  if (at >= s.size()) return s.size();
  // Moves on by at least one byte even if the decoder reports a length of zero, so the character
  // under the cursor is never an empty piece.
  return at + std::max<std::size_t>(1, text::decode_at(s, at).len);
}

// Draws one of three forms: with a cursor when focused and editable, a muted placeholder when
// empty, or the plain text. A locked field that has the focus keeps the focus background but shows
// no cursor.
void draw_text_field(tui::Buffer& buf, Rect row, std::string_view label, std::optional<std::string> prefix,
                     const TextField& field, bool focused, bool locked) {
  if (row.width == 0 || row.height == 0) return;
  const Color bg = focused ? pal::kFocusBg : pal::kField;
  fill(buf, Rect{row.x, row.y, row.width, 1}, bg);
  Line line;
  line.spans.push_back(label_span(label, focused, bg));
  if (prefix) line.spans.emplace_back(std::move(*prefix), on(pal::kMuted, bg));
  if (focused && !locked) {
    // The cursor is a byte offset into the text. It is clamped because `substr` throws when the
    // start lies beyond the end.
    const std::size_t at = std::min(field.cursor, field.text.size());
    const std::size_t after = next_char(field.text, at);
    // The text is cut in three around the cursor. "2.5" with the cursor at 1 gives "2", then "."
    // in reversed colours, then "5".
    line.spans.emplace_back(field.text.substr(0, at), on(Color::White, bg));
    // With the cursor behind the last character there is nothing to reverse, so a space stands in
    // for it and the block stays visible.
    line.spans.emplace_back(at < field.text.size() ? field.text.substr(at, after - at) : std::string(" "),
                            on_bold(pal::kFocusBg, pal::kAccent));
    line.spans.emplace_back(field.text.substr(after), on(Color::White, bg));
  } else if (field.text.empty()) {
    line.spans.emplace_back(locked ? "not available" : "type to search…", on(pal::kMuted, bg));
  } else {
    line.spans.emplace_back(field.text, on(locked ? pal::kMuted : Color::White, bg));
  }
  put(buf, Rect{row.x, row.y, row.width, 1}, line);
}

void draw_choice_field(tui::Buffer& buf, Rect row, std::string_view label, std::string_view value, bool focused,
                       bool locked) {
  if (row.width == 0 || row.height == 0) return;
  const Color bg = focused ? pal::kFocusBg : pal::kField;
  fill(buf, Rect{row.x, row.y, row.width, 1}, bg);
  Line line;
  line.spans.push_back(label_span(label, focused, bg));
  // The angle marks appear only with the focus, so the value shifts two cells to the right when
  // the field is entered.
  line.spans.emplace_back(focused ? fmt::format("‹ {} ›", value) : std::string(value),
                          on(locked ? Color::DarkGray : Color::White, bg));
  put(buf, Rect{row.x, row.y, row.width, 1}, line);
}

void draw_picker_field(tui::Buffer& buf, Rect row, std::string_view label, const TextField& field, bool focused,
                       bool locked) {
  // Below three cells there is no room for the arrow, and `row.width - 3` would go negative and
  // wrap to a huge width in the cast. At exactly three the text part has width zero and draws
  // nothing.
  if (row.width < 3) {
    draw_text_field(buf, row, label, std::nullopt, field, focused, locked);
    return;
  }
  draw_text_field(buf, Rect{row.x, row.y, static_cast<std::uint16_t>(row.width - 3), row.height}, label, std::nullopt,
                  field, focused, locked);
  const Color bg = focused ? pal::kFocusBg : pal::kField;
  // Has to agree with the conditions at the end of `render_create_dialog` that draw the popups;
  // otherwise the arrow would point up with no list below it.
  const bool open = focused && !locked;
  const Color colour = open ? pal::kAccent : locked ? Color::DarkGray : pal::kMuted;
  put(buf, Rect{static_cast<std::uint16_t>(row.x + row.width - 3), row.y, 3, 1},
      Line(Span(open ? " ▴ " : " ▾ ", on_bold(colour, bg))));
}

// Builds marker, main text and secondary text as three spans. Each goes through `style`, because a
// span left out would break the highlight of the selected row.
Line picker_row(bool selected, std::string_view marker, std::string main, std::string secondary) {
  const auto style = [&](Style s) { return selected ? s.with_bg(pal::kHighlight) : s; };
  std::string mark = " ";
  mark += marker;
  // The marker is filled to four characters and has a space on either side, so the main text
  // starts at the seventh column whichever marker is used.
  for (std::size_t n = text::char_count(marker); n < 4; ++n) mark += ' ';
  mark += ' ';
  Line line;
  line.spans.emplace_back(std::move(mark), style(pal::fg(pal::kAccent)));
  line.spans.emplace_back(std::move(main), style(pal::bold(Color::White)));
  line.spans.emplace_back(fmt::format("  {}", secondary), style(pal::fg(pal::kMuted)));
  return line;
}

// Hangs the list directly under its field. There is no top border, since the field itself closes
// the box, so the height is the rows plus one for the bottom border: four lines make a box of
// five. An empty list draws nothing at all.
void draw_picker_popup(tui::Buffer& buf, Rect field, const std::vector<Line>& lines) {
  if (field.width < 3 || field.height < 1 || lines.empty()) return;
  const auto n = static_cast<std::uint16_t>(std::min(lines.size(), kPickerLines));
  Rect box{field.x, static_cast<std::uint16_t>(field.y + 1), field.width, static_cast<std::uint16_t>(n + 1)};
  // Near the bottom of the screen the box loses rows, or vanishes when the field is on the last
  // one. The loop below therefore also stops at the inner height, not just at `n`.
  box = box.intersection(buf.area());
  if (box.height == 0) return;
  // The form has already been drawn here; without clearing, its text would show through wherever a
  // popup line is shorter than the box.
  tui::render(tui::Clear{}, box, buf);
  tui::Block block;
  block.borders = tui::borders::LEFT | tui::borders::RIGHT | tui::borders::BOTTOM;
  block.border_style = on(pal::kAccent, pal::kField);
  block.style = Style{}.with_bg(pal::kField);
  tui::render(block, box, buf);
  const Rect inside = tui::inner(block, box);
  for (std::uint16_t i = 0; i < n && i < inside.height; ++i) {
    put(buf, Rect{inside.x, static_cast<std::uint16_t>(inside.y + i), inside.width, 1}, lines[i]);
  }
}

// The first line of a window of `shown` lines over `count` entries around `selection`.
std::size_t window_start(std::size_t count, std::size_t selection, std::size_t shown, std::size_t before) {
  // Signed arithmetic, because `count - shown` and `selection - before` both go below zero for
  // short lists or early selections and would wrap as `size_t`.
  const auto c = static_cast<std::int64_t>(count);
  const auto s = static_cast<std::int64_t>(selection);
  const auto v = static_cast<std::int64_t>(shown);
  // Keeps `before` entries above the selection where possible but does not scroll past the last
  // full window. With 10 entries, 4 shown and 2 before, selection 0 starts at 0, selection 5 at 3,
  // and selection 9 at 6 rather than 7.
  const std::int64_t start = std::min(std::max<std::int64_t>(c - v, 0), std::max<std::int64_t>(s - static_cast<std::int64_t>(before), 0));
  return static_cast<std::size_t>(std::max<std::int64_t>(start, 0));
}

std::string spinner(std::string_view message) { return fmt::format("  {}", view_contract::spinner_text(message)); }

void draw_tags_row(tui::Buffer& buf, Rect row, const ComputerCreateDialog& d) {
  if (row.width == 0 || row.height == 0) return;
  const bool focused = d.focus == Focus::Tags;
  const Color bg = focused ? pal::kFocusBg : pal::kField;
  fill(buf, Rect{row.x, row.y, row.width, 1}, bg);
  Line line;
  line.spans.push_back(label_span("TAGS", focused, bg));
  if (!d.tags.empty()) {
    // Walks the choices rather than the set, so the tags appear in the order of `tag_choices`; a
    // tag that is not among the choices gets no chip.
    for (const std::string& name : d.tag_choices) {
      if (!d.tags.contains(name)) continue;
      line.spans.emplace_back(fmt::format(" {} {} ", common::ui::tag_glyph(name), name), on_bold(common::ui::tag_color(name), bg));
    }
    if (focused) line.spans.emplace_back("  ‹ manage ›", on_bold(pal::kAccent, bg));
  } else if (focused) {
    line.spans.emplace_back("‹ open tag manager ›", on(pal::kAccent, bg));
  } else {
    line.spans.emplace_back("none · Enter to manage", on(pal::kMuted, bg));
  }
  put(buf, Rect{row.x, row.y, row.width, 1}, line);
}

// One row of the attached panel. Both sources, the loaded mounts and the form's own map, are
// brought into this shape so that windowing and drawing need only one path.
struct PanelEntry {
  std::string alias;
  std::string path;
  bool read_write = false;
};

void draw_attached_panel(tui::Buffer& buf, Rect panel, const ComputerCreateDialog& d) {
  if (panel.width == 0 || panel.height == 0) return;
  std::vector<PanelEntry> entries;
  // `attached` is keyed by space and can hold each space only once, so it cannot represent a space
  // mounted twice. In this mode the rows come straight from the loaded configuration, and there
  // are none until it is present.
  if (d.preserve_mounts) {
    if (d.current_config) {
      for (const SpaceMount& m : d.current_config->mounts) {
        entries.push_back({m.mount_id, fmt::format("@{}/{}", m.owner, m.space), m.writable});
      }
    }
  } else {
    // The map iterates in key order, so `attached_selection` counts positions in the sorted keys,
    // not in the order in which spaces were attached.
    for (const auto& [key, read_write] : d.attached) {
      PanelEntry entry;
      const auto alias = d.aliases.find(key);
      entry.alias = alias == d.aliases.end() ? std::string("space") : alias->second;
      // The bare key stands in until a loaded option matches it, for instance while
      // `space_options` is still empty. A match replaces it with owner and ID.
      entry.path = fmt::format("@{}", key);
      for (const SpaceOption& option : d.space_options) {
        if (space_key(option) == key) entry.path = fmt::format("@{}/{}", option.owner, option.id);
      }
      entry.read_write = read_write;
      entries.push_back(std::move(entry));
    }
  }
  // The header takes one row. The height is at least one after the check at the top, so this
  // cannot wrap.
  const std::size_t free_rows = panel.height - 1u;
  const bool highlight = !d.preserve_mounts && d.focus == Focus::Attached;
  std::size_t first = 0;
  std::size_t last = 0;  // one past
  // `entries.size() - 1` would wrap for an empty list, so the window then stays at zero to zero.
  if (!entries.empty()) {
    const std::size_t selection = std::min(d.attached_selection, entries.size() - 1);
    // Keeps the selection near the middle. A panel of 8 rows has 7 free; with 16 entries and
    // selection 8 the window starts at 5 and ends before 12, which the header reports as 6–12.
    first = window_start(entries.size(), selection, free_rows, free_rows / 2);
    last = std::min(entries.size(), first + free_rows);
  }

  Line header;
  header.spans.emplace_back(" ATTACHED SPACES ", pal::bold(pal::kAccent));
  header.spans.emplace_back(fmt::format("{} / {}", entries.size(), kMaxAttached),
                            pal::fg(entries.empty() ? pal::kMuted : Color::White));
  // The range is given only when some entries are hidden and the panel has at least one row to
  // list them in.
  if (free_rows < entries.size() && panel.height > 1) {
    header.spans.emplace_back(fmt::format("  ·  showing {}–{}", first + 1, last), pal::fg(pal::kMuted));
  }
  std::string hint;
  if (d.preserve_mounts) {
    hint = "  ·  duplicate aliases preserved · manage mounts in Dravik";
  } else if (d.focus == Focus::Attached) {
    hint = "  ·  Enter toggle  ·  ← RO  → RW  ·  Del detach";
  } else if (!entries.empty()) {
    hint = d.focus == Focus::Spaces ? "  ·  Tab here to manage modes" : "  ·  RO/RW mount modes";
  } else {
    hint = "  ·  choose a space above and press Enter";
  }
  header.spans.emplace_back(std::move(hint), pal::fg(pal::kMuted));
  put(buf, Rect{panel.x, panel.y, panel.width, 1}, header);
  if (panel.height < 2) return;

  const Rect second{panel.x, static_cast<std::uint16_t>(panel.y + 1), panel.width, 1};
  // Tested before the empty case: until the configuration arrives the list may be empty only
  // because nothing has been loaded, and "No spaces attached" would mislead.
  if (d.config_loading) {
    put(buf, second, Line(Span(spinner("Loading attached spaces…"), pal::fg(pal::kMuted))));
    return;
  }
  if (entries.empty()) {
    put(buf, second, Line(Span("  No spaces attached", pal::fg(pal::kMuted))));
    return;
  }
  // The other columns take 30 cells: marker 3, alias 18, arrow 3, gap 2 and mode 4. The path gets
  // the rest, 16 cells in a panel of 46. At 30 or less it gets none, which also keeps the unsigned
  // subtraction from wrapping.
  const std::size_t path_width = panel.width > 30 ? panel.width - 30u : 0;
  for (std::size_t i = first; i < last; ++i) {
    const bool lit = highlight && i == d.attached_selection;
    const auto style = [&](Style s) { return lit ? s.with_bg(pal::kHighlight) : s; };
    const PanelEntry& e = entries[i];
    Line line;
    line.spans.emplace_back(lit ? " › " : "   ", style(pal::fg(pal::kAccent)));
    line.spans.emplace_back(common::ui::pad_cells(e.alias, 18), style(pal::bold(Color::White)));
    line.spans.emplace_back(" ← ", style(pal::fg(pal::kMuted)));
    line.spans.emplace_back(common::ui::pad_cells(e.path, path_width), style(pal::fg(pal::kText)));
    line.spans.emplace_back("  ", style(pal::fg(pal::kMuted)));
    line.spans.emplace_back(e.read_write ? "[RW]" : "[RO]", style(pal::bold(e.read_write ? pal::kSuccess : pal::kAccent)));
    put(buf, Rect{panel.x, static_cast<std::uint16_t>(panel.y + 1 + (i - first)), panel.width, 1}, line);
  }
}

// The first state that applies wins, so the order is the priority: work in progress, then a
// failure, then what the form still lacks, then whether there is anything to save. Moving a test
// changes which message hides which.
Line status_line(const ComputerCreateDialog& d) {
  if (d.config_loading) return Line(Span(view_contract::spinner_text("Loading current Dravik config…"), pal::fg(pal::kAccent)));
  if (d.submitting) {
    // `rebooting` is tested first because a reboot request runs in edit mode too and would
    // otherwise be announced as a plain save.
    const std::string_view text = d.rebooting ? "Applying desired config and requesting reboot…"
                                  : d.edit_mode ? "Saving computer config…"
                                                : "Creating and starting computer…";
    return Line(Span(std::string(text), pal::fg(pal::kAccent)));
  }
  if (d.error) return Line(Span(*d.error, pal::fg(pal::kDanger)));
  if (d.options_error) return Line(Span(*d.options_error, pal::fg(pal::kDanger)));
  // The form is built just to get its error text, shown muted rather than in the danger colour
  // used for failed requests.
  if (auto built = build_desired_config(d); !built) return Line(Span(built.error(), pal::fg(pal::kMuted)));
  // `has_unsaved_changes` is also false for a form that does not build. That case has returned
  // above, so here false means the form equals the loaded configuration.
  if (d.edit_mode && !has_unsaved_changes(d)) {
    return Line(Span(d.ephemeral ? "No changes yet" : "No unsaved changes · reboot applies the current desired config",
                     pal::fg(pal::kMuted)));
  }
  return Line(Span(d.edit_mode ? "Ready · save live, or apply the desired config with a reboot"
                               : "Ready · Dravik will apply config in dependency order and then boot",
                   pal::fg(pal::kSuccess)));
}

Line buttons(const ComputerCreateDialog& d) {
  const auto focus_bg = [&](Style s, Focus at) { return d.focus == at ? s.with_bg(pal::kFocusBg) : s; };
  Line line;
  // A save and a reboot both count as submitting. Leaving out the reboot makes only the button
  // that was pressed show its progress label.
  const bool saving = d.submitting && !d.rebooting;
  const std::string primary = saving ? (d.edit_mode ? "[SAVING…]" : "[CREATING…]")
                                     : (d.edit_mode ? "[SAVE CHANGES]" : "[CREATE & START]");
  // While saving, the button keeps its live colour whatever `can_submit` answers, so the progress
  // label is not greyed out.
  const Style primary_style = can_submit(d) || saving ? pal::bold(pal::kSuccess) : pal::fg(Color::DarkGray);
  line.spans.emplace_back(primary, focus_bg(primary_style, Focus::Submit));
  // Only an existing permanent computer has the reboot button, so the row holds either two or
  // three buttons and is centred anew for its width.
  if (d.edit_mode && !d.ephemeral) {
    line.spans.emplace_back("    ");
    const std::string reboot = d.rebooting ? "[REBOOTING…]" : has_unsaved_changes(d) ? "[APPLY + REBOOT]" : "[REBOOT]";
    const Style reboot_style = d.rebooting || can_reboot(d) ? pal::bold(pal::kWarning) : pal::fg(Color::DarkGray);
    line.spans.emplace_back(reboot, focus_bg(reboot_style, Focus::Reboot));
  }
  line.spans.emplace_back("    ");
  line.spans.emplace_back("[CANCEL]", focus_bg(pal::bold(pal::kText), Focus::Cancel));
  return line;
}

// Gives at least one line in every case, a loading or no-match message if need be, because
// `draw_picker_popup` draws nothing for an empty list.
std::vector<Line> image_lines(const ComputerCreateDialog& d) {
  if (d.options_loading) return {Line(Span(spinner("Loading accessible images…"), pal::fg(pal::kMuted)))};
  const auto shown = filtered_image_indices(d);
  if (shown.empty()) return {Line(Span("  No ready images match this search", pal::fg(pal::kMuted)))};
  std::vector<Line> lines;
  // With two entries kept above it, the selection sits on the third of the four rows while
  // scrolling, and reaches the fourth only at the end of the list.
  const std::size_t first = window_start(shown.size(), d.image_selection, kPickerLines, 2);
  for (std::size_t i = first; i < shown.size() && lines.size() < kPickerLines; ++i) {
    // `image_selection` is a position in the filtered list, and `shown` maps it back to the
    // options. If the filter leaves options 1, 4 and 7, selection 1 means option 4.
    const ImageOption& o = d.image_options[shown[i]];
    lines.push_back(picker_row(i == d.image_selection, "◆", o.reference, o.status));
  }
  return lines;
}

// Works like `image_lines`, with `space_selection` counted in the filtered spaces. The space's
// name is the secondary text, since owner and ID identify it.
std::vector<Line> space_lines(const ComputerCreateDialog& d) {
  if (d.options_loading) return {Line(Span(spinner("Loading accessible spaces…"), pal::fg(pal::kMuted)))};
  const auto shown = filtered_space_indices(d);
  if (shown.empty()) return {Line(Span("  No unattached spaces match this search", pal::fg(pal::kMuted)))};
  std::vector<Line> lines;
  const std::size_t first = window_start(shown.size(), d.space_selection, kPickerLines, 2);
  for (std::size_t i = first; i < shown.size() && lines.size() < kPickerLines; ++i) {
    const SpaceOption& o = d.space_options[shown[i]];
    lines.push_back(picker_row(i == d.space_selection, "+", fmt::format("@{}/{}", o.owner, o.id), o.name));
  }
  return lines;
}

std::vector<Rect> columns(Rect row, std::vector<tui::Constraint> constraints) {
  return tui::split(tui::Layout::horizontal(std::move(constraints)), row);
}

}  // namespace

void render_create_dialog(tui::Buffer& buf, Rect area, const ComputerCreateDialog& d) {
  if (area.width < 50 || area.height < 20) return;
  // Leaves at least one cell free on each side and caps the box at 100 by 27. An area of 120 by 40
  // gives the full size, placed 10 cells in and 6 down.
  const auto w = static_cast<std::uint16_t>(std::min<int>(area.width - 2, 100));
  const auto h = static_cast<std::uint16_t>(std::min<int>(area.height - 2, 27));
  const Rect box{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
                 static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
  tui::render(tui::Clear{}, box, buf);
  tui::Block block = tui::Block::bordered();
  block.border_style = on(pal::kAccent, pal::kPanel);
  block.style = Style{}.with_bg(pal::kPanel);
  block.title(Line(Span(d.edit_mode ? " EDIT COMPUTER " : " CREATE COMPUTER ", pal::bold(pal::kAccent))));
  tui::render(block, box, buf);
  const Rect inside = tui::inner(block, box);
  // The content rectangle below takes 4 off the width and 2 off the height in unsigned cells, so
  // anything smaller has to leave here.
  if (inside.width <= 4 || inside.height <= 2) return;
  const Rect content{static_cast<std::uint16_t>(inside.x + 2), static_cast<std::uint16_t>(inside.y + 1),
                     static_cast<std::uint16_t>(inside.width - 4), static_cast<std::uint16_t>(inside.height - 2)};
  // The rows are used by index below, so adding one shifts all the later numbers. Indices 0 to 10
  // are single lines, 11 has no height, 12 is the attached panel with 8, 13 to 16 are single lines
  // and 17 takes what is left. That makes 23 rows, just what a box of 27 has inside its border and
  // margin.
  std::vector<tui::Constraint> heights(11, tui::Constraint::length(1));
  heights.push_back(tui::Constraint::length(0));
  heights.push_back(tui::Constraint::length(8));
  for (int i = 0; i < 4; ++i) heights.push_back(tui::Constraint::length(1));
  heights.push_back(tui::Constraint::fill(1));
  const auto rows = tui::split(tui::Layout::vertical(std::move(heights)), content);

  // Row 0: who and what.
  Line header;
  if (!d.edit_mode) {
    header.spans = {Span("New machine in ", pal::fg(pal::kMuted)), Span(fmt::format("@{}", d.owner), pal::bold(Color::White)),
                    Span(" · it will be configured and started after creation", pal::fg(pal::kMuted))};
  } else {
    header.spans = {Span("Editing ", pal::fg(pal::kMuted)),
                    Span(fmt::format("@{}/{}", d.owner, d.id.text), pal::bold(Color::White)),
                    Span(d.ephemeral ? " · ephemeral computers cannot be rebooted"
                                     : " · save live or reboot to apply the desired config",
                         pal::fg(pal::kMuted))};
  }
  put(buf, rows[0], header);

  draw_text_field(buf, rows[2], "ID", fmt::format("@{}/", d.owner), d.id, d.focus == Focus::Id, d.edit_mode);

  // The odd entries are one-cell gaps, so the fields are at the even indices here and in the
  // splits below.
  const auto type_image = columns(rows[4], {tui::Constraint::length(28), tui::Constraint::length(1), tui::Constraint::min(20)});
  draw_choice_field(buf, type_image[0], "TYPE", d.ephemeral ? "ephemeral" : "permanent", d.focus == Focus::Type,
                    d.edit_mode);
  draw_picker_field(buf, type_image[2], "IMAGE", d.image, d.focus == Focus::Image, d.edit_mode);

  // Used for both the size row and the limit row, so their three columns line up.
  const std::vector<tui::Constraint> thirds = {tui::Constraint::percentage(33), tui::Constraint::length(1),
                                               tui::Constraint::percentage(33), tui::Constraint::length(1),
                                               tui::Constraint::percentage(34)};
  const auto sizes = columns(rows[6], thirds);
  draw_text_field(buf, sizes[0], "CPU", std::nullopt, d.cpu, d.focus == Focus::Cpu, d.preserve_mounts);
  draw_text_field(buf, sizes[2], "MEMORY", std::nullopt, d.memory, d.focus == Focus::Memory, false);
  draw_text_field(buf, sizes[4], "DISK", std::nullopt, d.disk, d.focus == Focus::Disk, false);

  const auto limits = columns(rows[8], thirds);
  draw_choice_field(buf, limits[0], "NETWORK", d.network_egress ? "egress" : "off", d.focus == Focus::Network, false);
  draw_text_field(buf, limits[2], "IDLE", std::nullopt, d.idle, d.focus == Focus::Idle, false);
  draw_text_field(buf, limits[4], "TTL", std::nullopt, d.ttl, d.focus == Focus::Ttl, false);

  // This note takes the row that otherwise stays blank between the limits and the tags, so showing
  // it does not move the form.
  if (!d.edit_mode && d.ephemeral) {
    put(buf, rows[9], Line(Span("TTL off requires idle 1s–8h · settings lock after creation", pal::fg(pal::kMuted))));
  }

  const auto tags_spaces = columns(rows[10], {tui::Constraint::percentage(45), tui::Constraint::length(1),
                                              tui::Constraint::percentage(55)});
  draw_tags_row(buf, tags_spaces[0], d);
  draw_picker_field(buf, tags_spaces[2], "SPACES", d.space_search, d.focus == Focus::Spaces, false);

  draw_attached_panel(buf, rows[12], d);
  centred(buf, rows[14], status_line(d));
  centred(buf, rows[15], buttons(d));
  centred(buf, rows[16], Line(Span("Tab / Shift+Tab move  ·  ↑↓ / Ctrl+J/K choose  ·  Enter select/toggle  ·  Esc cancel",
                                   pal::fg(Color::DarkGray))));

  // The pickers last: they cover the rows under their field.
  if (d.focus == Focus::Image && !d.edit_mode) draw_picker_popup(buf, type_image[2], image_lines(d));
  if (d.focus == Focus::Spaces) draw_picker_popup(buf, tags_spaces[2], space_lines(d));
}

}  // namespace kavro::apps::computers::create_dialog
