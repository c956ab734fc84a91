/*
 * Turns key and paste events into changes of a TagDialog and draws that dialog as a modal.
 * `handle_key` edits the query or moves the cursor in place and hands the owner a Close or a
 * Toggle to act on; it does not change the attached set itself. `render` only reads the dialog.
 * Both ask `visible_rows` for the list afresh, so the cursor index means the same row in each as
 * long as the dialog is unchanged between them. A toggle sets `pending`, which is not cleared here
 * and holds back everything but Esc while it is set.
 */
#include "view_parts/tag_dialog.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "view_contract/widgets/modal.hpp"
#include "view_contract/layout.hpp"
#include "platform/text.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"
#include "common/ui/line_edit.hpp"
#include "common/ui/tags.hpp"
#include "view_contract/palette.hpp"

namespace kavro::view_parts::tag_dialog {

namespace {

namespace tui = platform::tui;
namespace text = platform::text;
using tui::Color;
using tui::Line;
using tui::Modifier;
using tui::Rect;
using tui::Span;
using tui::Style;
using namespace view_contract::palette;
using namespace view_contract::widgets;



void line_at(tui::Buffer& buf, Rect row, Line line, tui::Alignment alignment = tui::Alignment::Left) {
  tui::Paragraph p;
  p.text = tui::Text(std::move(line));
  p.alignment = alignment;
  tui::render(p, row, buf);
}

}  // namespace

TagDialogOutcome handle_key(TagDialog& dialog, const tui::Event& event) {
  using tui::Key;
  // A paste is not a KeyEvent, so it is taken first. While a toggle is pending it is dropped, not
  // kept for later.
  if (const auto* paste = std::get_if<tui::Paste>(&event)) {
    if (dialog.pending) return Continue{};
    insert_paste(dialog, paste->text);
    return Continue{};
  }
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  // A terminal may report both the press and the release of a key; acting on both would move or
  // toggle twice. Repeats pass, so a held arrow keeps moving.
  if (key == nullptr || key->kind == tui::KeyEventKind::Release) return Continue{};
  const Key code = key->code.key;
  // Tested before `pending`, so the dialog can still be closed while a toggle waits for its
  // answer.
  if (code == Key::Esc) return Close{};
  if (dialog.pending) return Continue{};
  const bool ctrl = (key->modifiers & tui::key_mod::CONTROL) != 0;
  const bool alt = (key->modifiers & tui::key_mod::ALT) != 0;
  // Zero for a key that is not a character, so the Ctrl+letter tests below cannot match it. The
  // lowered copy lets Ctrl with H, J, K or L work in either case.
  const char32_t ch = code == Key::Char ? key->code.ch : 0;
  const char32_t lower = text::ascii_lower(ch);
  if (code == Key::Enter) {
    const auto rows = visible_rows(dialog);
    // Also covers an empty list, where cursor 0 is already past the end: Enter then does nothing.
    if (dialog.cursor >= rows.size()) return Continue{};
    const std::string tag = rows[dialog.cursor].name;
    // The direction comes from what is attached now: with "fav" attached, Enter on its row returns
    // Toggle{"fav", false}, otherwise Toggle{"fav", true}.
    const bool attach = !dialog.attached.contains(tag);
    dialog.pending = tag;
    dialog.pending_attach = attach;
    dialog.error.reset();
    return Toggle{tag, attach};
  }
  // The Ctrl forms stand beside the arrows because a bare h, j, k or l must stay typeable: without
  // Ctrl or Alt they fall through to the last branch and go into the query.
  if (code == Key::Up || code == Key::BackTab || (ctrl && lower == U'k')) {
    move_cursor(dialog, -1);
  } else if (code == Key::Down || code == Key::Tab || (ctrl && lower == U'j')) {
    move_cursor(dialog, +1);
  } else if (code == Key::Left || (ctrl && lower == U'h')) {
    dialog.query_cursor = common::ui::line_edit::prev_boundary(dialog.query, dialog.query_cursor);
  } else if (code == Key::Right || (ctrl && lower == U'l')) {
    dialog.query_cursor = common::ui::line_edit::next_boundary(dialog.query, dialog.query_cursor);
  } else if (code == Key::Home) {
    dialog.query_cursor = 0;
  } else if (code == Key::End) {
    dialog.query_cursor = dialog.query.size();
  } else if (code == Key::Backspace) {
    common::ui::line_edit::delete_before(dialog.query, dialog.query_cursor);
    // An edit can change which rows match, so the old index could point at another tag; the cursor
    // returns to the first row. This happens even when there was nothing to delete.
    dialog.cursor = 0;
    dialog.error.reset();
  } else if (code == Key::Delete) {
    common::ui::line_edit::delete_at(dialog.query, dialog.query_cursor);
    dialog.cursor = 0;
    dialog.error.reset();
  } else if (ctrl && ch == U'u') {
    dialog.query.clear();
    dialog.query_cursor = 0;
    dialog.cursor = 0;
    dialog.error.reset();
  } else if (code == Key::Char && !ctrl && !alt) {
    insert_char(dialog, ch);
  }
  return Continue{};
}

// The smallest frame `render` opens (44 x 12) with the margin around it.
bool fits(Rect area) { return area.width >= 44 + 2 && area.height >= 12 + 2; }

void render(Rect area, tui::Buffer& buf, const TagDialog& dialog) {
  if (!fits(area)) return;
  // `fits` has passed, so these unsigned subtractions cannot wrap. An 80 x 24 area gives a 70 x 18
  // frame, a 60 x 16 one gives 58 x 14.
  const std::uint16_t W = area.width - 2;
  const std::uint16_t H = area.height - 2;
  const std::uint16_t w = std::min<std::uint16_t>(70, W);
  const std::uint16_t h = std::min<std::uint16_t>(18, H);
  const Rect inside = open_modal(buf, area, w, h, Line(Span(fmt::format(" {} @{}/{} ", dialog.staged ? "CHOOSE TAGS" : "TAG", dialog.owner, dialog.resource),
                        bold(kAccent))));
  // Keeps the subtractions below from wrapping to huge sizes.
  if (inside.width < 8 || inside.height < 4) return;
  const Rect content{static_cast<std::uint16_t>(inside.x + 2), static_cast<std::uint16_t>(inside.y + 1),
                     static_cast<std::uint16_t>(inside.width - 4), static_cast<std::uint16_t>(inside.height - 2)};
  // Six rows are fixed and the list takes the rest: 12 rows of content leave it 6. The fourth,
  // rows[3], is left undrawn as a gap above the list.
  const auto rows = tui::split(
      tui::Layout::vertical({tui::Constraint::length(1), tui::Constraint::length(1), tui::Constraint::length(1),
                             tui::Constraint::length(1), tui::Constraint::min(4), tui::Constraint::length(1),
                             tui::Constraint::length(1)}),
      content);

  line_at(buf, rows[0],
          Line(std::vector<Span>{Span("SYSTEM  ", fg(kMuted)), Span("★ fav", bold(view_contract::palette::kWarning)), Span("   "),
                                 Span("+ like", bold(view_contract::palette::kAccent)), Span("   "),
                                 Span("◉ follow", fg(view_contract::palette::kOrange)), Span("   "),
                                 Span("⊘ ignore", fg(view_contract::palette::kHidden))}));

  Line attached(Span("ATTACHED  ", bold(kMuted)));
  const auto sorted = sorted_tags(dialog.attached);
  if (sorted.empty()) {
    attached.push(Span("none", fg(kMuted)));
  } else {
    for (const std::string& tag : sorted) {
      attached.push(Span(fmt::format(" {} {} ", common::ui::tag_glyph(tag), tag), bold(common::ui::tag_color(tag))));
    }
    attached.push(Span("  ·  first rows remove", fg(kMuted)));
  }
  line_at(buf, rows[1], std::move(attached));

  // The clamp matters because `substr` throws when it starts past the end. The query is drawn in
  // three pieces: "fav" with the cursor at 1 shows "f", a highlighted "a", then "v". At the end a
  // highlighted space stands for the cursor.
  const std::size_t at = std::min(dialog.query_cursor, dialog.query.size());
  const std::size_t next = common::ui::line_edit::next_boundary(dialog.query, at);
  Line field;
  field.style = Style{}.with_bg(kField);
  field.push(Span(" TAG  ", bold(kAccent)));
  field.push(Span(dialog.query.substr(0, at), fg(Color::White)));
  field.push(Span(at < dialog.query.size() ? dialog.query.substr(at, next - at) : std::string(" "),
                  Style{}.with_fg(kField).with_bg(kAccent).with(Modifier::BOLD)));
  field.push(Span(dialog.query.substr(next), fg(Color::White)));
  line_at(buf, rows[2], std::move(field));

  const Rect list = rows[4];
  const auto visible = visible_rows(dialog);
  std::vector<Line> lines;
  if (visible.empty()) {
    // Trimmed first, so a leading space does not hide the + or = that picks the message.
    const std::string q(text::trim(dialog.query));
    std::string_view empty = q.starts_with('+')   ? "  No personal tags match · type a valid +tag to create it"
                             : q.starts_with('=') ? "  No public tags match · type a valid =tag to create it"
                                                  : "  No system tags match · try fav, like, follow, ignore or wip";
    lines.emplace_back(Span(std::string(empty), fg(kMuted)));
  }
  const std::size_t v = std::min<std::size_t>(list.height, 7);
  const std::size_t n = visible.size();
  // Keeps the cursor mid-window, except near the ends. With 20 rows and v = 7, cursor 10 starts at
  // 7 and shows 7 to 13; cursor 19 would start at 16 but is held to 13, so the window stays full.
  // The comparisons guard the unsigned subtractions.
  const std::size_t centred = dialog.cursor > v / 2 ? dialog.cursor - v / 2 : 0;
  const std::size_t start = std::min(n > v ? n - v : 0, centred);
  for (std::size_t i = start; i < n && i < start + v; ++i) {
    const TagRow& row = visible[i];
    const bool selected = i == dialog.cursor;
    const bool is_attached = dialog.attached.contains(row.name);
    const bool updating = dialog.pending && *dialog.pending == row.name;
    std::string hint;
    if (row.create) {
      hint = updating ? "UPDATING…" : (dialog.staged ? "CREATE ON SAVE" : "CREATE + ATTACH");
    } else {
      std::string second = updating ? "UPDATING…"
                           : is_attached ? (dialog.staged ? "SELECTED · Enter removes" : "ATTACHED · Enter removes")
                                         : (dialog.staged ? "Enter selects" : "Enter attaches");
      // Padded so that the state words line up in a column from row to row.
      hint = pad(common::ui::tag_description(row.name), 22) + " " + second;
    }
    // Style belongs to each span, so every span of the selected row needs the background, or the
    // highlight would have gaps.
    auto on_row = [&](Style style) { return selected ? style.with_bg(kSelected) : style; };
    Line line;
    line.push(Span(selected ? " › " : "   ", on_row(fg(kAccent))));
    line.push(Span(fmt::format("{} ", common::ui::tag_glyph(row.name)), on_row(bold(common::ui::tag_color(row.name)))));
    line.push(Span(pad(row.name, 20), on_row(bold(Color::White))));
    line.push(Span(std::move(hint), on_row(fg(is_attached ? kSuccess : kMuted))));
    lines.push_back(std::move(line));
  }
  tui::Paragraph p;
  p.text = tui::Text(std::move(lines));
  tui::render(p, list, buf);

  Line message;
  // One line serves four messages, the most urgent first: an error hides the loading note, which
  // in turn hides the staged note or the help.
  if (dialog.error) {
    message = Line(Span(std::string(text::trim(*dialog.error)), fg(kDanger)));
  } else if (dialog.busy) {
    message = Line(Span(fmt::format("{} Loading your +tags and public =tags…", spinner()), fg(kMuted)));
  } else if (dialog.staged) {
    message = Line(Span(fmt::format("Changes are staged until the {} form is saved", dialog.form), fg(kMuted)));
  } else {
    message = Line(Span("Attached tags first · bare text is system · + yours · = public", fg(kMuted)));
  }
  line_at(buf, rows[5], std::move(message), tui::Alignment::Center);
  line_at(buf, rows[6],
          Line(Span(dialog.staged ? "↑↓ / Ctrl+J/K / Tab choose  ·  Enter select/remove  ·  Esc back"
                                  : "↑↓ / Ctrl+J/K / Tab choose  ·  Enter attach/remove  ·  Esc close",
                    fg(kText))),
          tui::Alignment::Center);
}

}  // namespace kavro::view_parts::tag_dialog
