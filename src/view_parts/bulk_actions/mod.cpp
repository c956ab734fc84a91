/*
 * Runs the modal dialog that plans a batch of tag, share or invite changes for several targets,
 * reviews its impact and shows the outcomes as they come in. overlay() hands the host a set of
 * callbacks: events go through handle_key to on_key, which edits the dialog or moves it to another
 * stage, and draw paints whatever stage it is in. The state lives in BulkActions and its optional
 * dialog; drawing only reads it. fits() decides beforehand whether the area is large enough, and
 * draw paints nothing if it is not. content_need therefore has to follow the layout that draw and
 * the render functions use, so a row or column changed in one must be changed in the other.
 */
#include "view_parts/bulk_actions/mod.hpp"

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
#include "common/ui/text.hpp"
#include "view_contract/palette.hpp"

namespace kavro::view_parts::bulk_actions {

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


Style white() { return Style{}.with_fg(Color::White); }

// Aligns to the right by display cells, not bytes: right("STATE", 11) puts six blanks in front.
// Text that is already wide enough comes back whole, never cut.
std::string right(std::string_view s, std::size_t columns) {
  const std::size_t w = text::cells(s);
  return w < columns ? std::string(columns - w, ' ') + std::string(s) : std::string(s);
}

// Compares the whole mark, check sign included, so the texts here must stay equal to those
// render_choose produces. Anything else is muted, such as a mark with a kind in front of it.
Color mark_color(std::string_view mark) {
  if (mark == "✓ ADD" || mark == "✓ SHARE") return kSuccess;
  if (mark == "✓ REMOVE" || mark == "✓ UNSHARE") return kDanger;
  if (mark == "MISSING") return view_contract::palette::kOrange;
  return kMuted;
}

// The stages in which the input line takes text. The typing callback in overlay() lists the same
// three, so a new typing stage belongs in both places.
bool typing_stage(BulkStage stage) {
  return stage == BulkStage::Choose || stage == BulkStage::Name || stage == BulkStage::Description;
}

// ---- Keys -------------------------------------------------------------------------

void type_char(BulkDialog& dialog, const tui::KeyEvent& key) {
  // Chords with Ctrl or Alt are commands or nothing; without this check an unassigned chord would
  // put its letter into the input.
  if ((key.modifiers & (tui::key_mod::CONTROL | tui::key_mod::ALT)) != 0) return;
  if (!typing_stage(dialog.stage)) return;
  std::string one;
  text::append_utf8(one, key.code.ch);
  insert_text(dialog, one);
}

// Answers whether the dialog is to close.
bool on_key(BulkActions& handle, BulkDialog& dialog, const tui::KeyEvent& key) {
  using tui::Key;
  const bool ctrl = (key.modifiers & tui::key_mod::CONTROL) != 0;
  const bool shift = (key.modifiers & tui::key_mod::SHIFT) != 0;
  const Key code = key.code.key;
  // Zero for keys that carry no character, so the letter comparisons below can't match on a stale
  // value.
  const char32_t ch = code == Key::Char ? key.code.ch : 0;
  // back() decides whether this step leaves the dialog or only returns to an earlier stage; its
  // answer is passed on as the wish to close.
  if (code == Key::Esc) return back(dialog);
  if (ch == U'q' && !ctrl) {
    // While text is being typed, q is a letter like any other; only in the other stages does it go
    // back like Esc.
    if (typing_stage(dialog.stage)) {
      type_char(dialog, key);
      return false;
    }
    return back(dialog);
  }
  // Only Ctrl+Q is left at this point, and it is swallowed.
  if (ch == U'q') return false;
  if (code == Key::Enter) {
    // During the batch Enter doesn't submit anything; it closes the dialog once no request is
    // outstanding and does nothing before that.
    if (dialog.stage == BulkStage::Applying) return batch_complete(dialog);
    if (dialog.stage == BulkStage::Choose && shift) {
      review_now(handle, dialog);
    } else {
      submit(handle, dialog);
    }
    return false;
  }
  // From here on keys edit or navigate the plan, which must not change while it is being applied.
  // Esc, q and Enter have been dealt with above.
  if (dialog.stage == BulkStage::Applying) return false;

  // Lets the Ctrl chords for h, j, k and l match in either case; for keys without a character it
  // stays zero.
  const char32_t lower = text::ascii_lower(ch);
  if (code == Key::Backspace) {
    if (typing_stage(dialog.stage)) {
      common::ui::line_edit::delete_before(dialog.input, dialog.input_cursor);
      // Shorter input gives other matches, so the highlight returns to the first row, and a notice
      // about the old input goes away.
      dialog.cursor = 0;
      dialog.notice.reset();
    }
  } else if (code == Key::Left || (ctrl && lower == U'h')) {
    dialog.input_cursor = common::ui::line_edit::prev_boundary(dialog.input, dialog.input_cursor);
  } else if (code == Key::Right || (ctrl && lower == U'l')) {
    dialog.input_cursor = common::ui::line_edit::next_boundary(dialog.input, dialog.input_cursor);
  } else if (code == Key::Up || code == Key::BackTab || (ctrl && lower == U'k')) {
    move_cursor(handle, dialog, -1);
  } else if (code == Key::Down || code == Key::Tab || (ctrl && lower == U'j')) {
    move_cursor(handle, dialog, +1);
  } else if (code == Key::PageUp) {
    // The offset is unsigned, so it is compared before it is reduced: 7 goes to 2, and 3 goes to 0
    // instead of wrapping around.
    dialog.target_scroll = dialog.target_scroll >= 5 ? dialog.target_scroll - 5 : 0;
  } else if (code == Key::PageDown) {
    const std::size_t last = dialog.targets.empty() ? 0 : dialog.targets.size() - 1;
    // Stops at the last target, so one name always stays in view: with 7 targets the offset runs
    // 0, 5, 6.
    dialog.target_scroll = std::min(dialog.target_scroll + 5, last);
  } else if (ch == U' ' && !ctrl) {
    // In Choose, Space toggles the highlighted row like Enter and never reaches the input. In the
    // name and description it is an ordinary blank.
    if (dialog.stage == BulkStage::Choose) {
      submit(handle, dialog);
    } else {
      type_char(dialog, key);
    }
  } else if ((ch == U'A' || ch == U'R') && !ctrl) {
    // The mode switch needs both the capital letter and a reported Shift. A capital that arrives
    // without the modifier, from Caps Lock for example, is typed into the filter instead.
    if (dialog.stage == BulkStage::Choose && shift) {
      dialog.mode = ch == U'A' ? BulkChangeMode::Add : BulkChangeMode::Remove;
    } else {
      type_char(dialog, key);
    }
  } else if (ctrl && ch == U'u') {
    common::ui::line_edit::delete_to_start(dialog.input, dialog.input_cursor);
  } else if (ctrl && ch == U'w') {
    delete_word(dialog.input, dialog.input_cursor);
  } else if (code == Key::Char) {
    // The catch-all for characters no branch above has claimed; type_char still refuses chords and
    // stages without an input.
    type_char(dialog, key);
  }
  return false;
}

// ---- Drawing ----------------------------------------------------------------------

std::string_view guidance(const BulkDialog& dialog) {
  switch (dialog.stage) {
    case BulkStage::Choose:
      return "Choose an action target; nothing is sent until review";
    case BulkStage::Name:
      return "Optional display name · Enter continues";
    case BulkStage::Description:
      return "Optional description · Enter continues";
    case BulkStage::Role:
      return "Choose the role each selected user will receive";
    case BulkStage::Review:
      return "Review impact; Enter applies the complete batch";
    case BulkStage::Applying:
      break;
  }
  // Applying breaks out of the switch because its text depends on whether outcomes are still
  // pending.
  return batch_complete(dialog) ? "Batch complete · Enter / Esc closes"
                                : "Applying requests concurrently with bounded fan-out…";
}

// content_need measures this text and requires it to show in full, so a longer hint raises the
// smallest area in which the dialog opens.
std::string_view hints(const BulkDialog& dialog) {
  switch (dialog.stage) {
    case BulkStage::Choose:
      return "Space / Enter toggle  ·  A add / R remove  ·  Shift+Enter review";
    case BulkStage::Name:
    case BulkStage::Description:
    case BulkStage::Role:
      return "↑↓ / Ctrl+J/K choose  ·  Enter continue  ·  Esc close/back";
    case BulkStage::Review:
      return "Enter apply batch  ·  Esc keep editing";
    case BulkStage::Applying:
      break;
  }
  return batch_complete(dialog) ? "Enter / Esc close" : "Working…";
}

// Shown under the input in each typing stage. In Choose its width counts towards the minimum in
// content_need.
std::string_view action_hint(BulkActionKind action) {
  switch (action) {
    case BulkActionKind::Tag:
      return "+ personal tag  ·  = public tag  ·  type to filter";
    case BulkActionKind::Share:
      return "@user  ·  @user~group  ·  +org~group  ·  suffix ~r / ~rw / ~rwx";
    case BulkActionKind::Invite:
      break;
  }
  return "Groups where you have admin access  ·  type to filter";
}

std::string_view field_label(const BulkDialog& dialog) {
  // The stage is checked before the action, since the name and the description are asked for in
  // the same way whatever led to them.
  if (dialog.stage == BulkStage::Name) return "NAME:";
  if (dialog.stage == BulkStage::Description) return "DESCRIPTION:";
  switch (dialog.action) {
    case BulkActionKind::Tag:
      return "TAG:";
    case BulkActionKind::Share:
      return "SHARE:";
    case BulkActionKind::Invite:
      break;
  }
  return "GROUP:";
}

void render_lines(tui::Buffer& buf, Rect area, std::vector<Line> lines, bool wrap,
                  tui::Alignment alignment = tui::Alignment::Left) {
  tui::Paragraph p;
  p.text = tui::Text(std::move(lines));
  // Rows keep their leading spaces: the review aligns its columns with them.
  if (wrap) p.wrap = tui::Wrap{false};
  p.alignment = alignment;
  tui::render(p, area, buf);
}

void render_targets(tui::Buffer& buf, Rect area, const BulkDialog& dialog) {
  std::vector<Line> lines;
  lines.emplace_back(Span("OPERATING ON", bold(kMuted)));
  const std::size_t n = dialog.targets.size();
  // The offset is clamped again here, so drawing doesn't depend on it still matching the list; the
  // check for no targets keeps n - 1 from wrapping.
  const std::size_t first = n == 0 ? 0 : std::min(dialog.target_scroll, n - 1);
  // With no room for the names (the review lists them itself) the count alone.
  const std::size_t room = area.height > 2 ? area.height - 2u : 0;
  // The smallest of five, what is left after the offset, and the free rows. With 12 targets, an
  // offset of 10 and 7 rows, two names show above "11–12 of 12".
  const std::size_t shown = std::min<std::size_t>({5, n - first, room});
  for (std::size_t i = first; i < first + shown; ++i) {
    lines.push_back(Line(std::vector<Span>{Span("  "), Span(dialog.targets[i].label, white().bold())}));
  }
  // Also the normal case in Review and Applying, where target_rows grants two rows and no name
  // fits between the heading and the count.
  if (shown == 0) {
    lines.emplace_back(Span(fmt::format("  {}", common::ui::counted(n, "target", "targets")), fg(kMuted)));
  } else {
    lines.emplace_back(Span(fmt::format("  {}–{} of {}  PgUp/PgDn scroll", first + 1, first + shown, n), fg(kMuted)));
  }
  render_lines(buf, area, std::move(lines), false);
}

void render_field(tui::Buffer& buf, Rect area, const BulkDialog& dialog) {
  if (area.height == 0) return;
  // Without an input the same two rows carry the title of the stage.
  if (!typing_stage(dialog.stage)) {
    std::string_view title = dialog.stage == BulkStage::Role     ? "ROLE"
                             : dialog.stage == BulkStage::Review ? "IMPACT REVIEW"
                                                                  : "APPLYING";
    render_lines(buf, area, {Line(Span(std::string(title), bold(kAccent)))}, false);
    return;
  }
  // The cursor is a byte offset. It is clamped because substr throws when it starts beyond the
  // end.
  const std::size_t at = std::min(dialog.input_cursor, dialog.input.size());
  // Splits the input into the text before the cursor, the whole character under it and the rest,
  // so a character of several bytes is highlighted in one piece.
  const std::size_t next = common::ui::line_edit::next_boundary(dialog.input, at);
  Line field;
  field.style = Style{}.with_bg(kField);
  field.spans.emplace_back(fmt::format(" {} ", field_label(dialog)), bold(kAccent));
  field.spans.emplace_back(dialog.input.substr(0, at), white());
  // At the end of the input there is no character to highlight, so a blank stands in for it and
  // the cursor stays visible.
  field.spans.emplace_back(at < dialog.input.size() ? dialog.input.substr(at, next - at) : std::string(" "),
                           Style{}.with_fg(kField).with_bg(kAccent).with(Modifier::BOLD));
  field.spans.emplace_back(dialog.input.substr(next), white());
  std::vector<Line> lines{std::move(field)};
  lines.emplace_back(Span(fmt::format("   {}", action_hint(dialog.action)), fg(kMuted)));
  render_lines(buf, area, std::move(lines), false);
}

std::size_t window_start(std::size_t n, std::size_t h, std::size_t cursor) {
  if (n <= h) return 0;
  // Keeps the cursor near the middle and stops at both ends. With 20 rows in a height of 7, cursor
  // 10 starts the window at 7; cursor 19 would start it at 16 but is held at 13, so the window
  // stays full.
  const std::size_t centred = cursor > h / 2 ? cursor - h / 2 : 0;
  return std::min(n - h, centred);
}

// The access of a spec: what follows its last "~".
std::string access_of(std::string_view spec) {
  const auto tilde = spec.rfind('~');
  if (tilde == std::string_view::npos) return "R";
  // Whatever follows the last "~" is taken as the access: "@bob~team~rw" gives "RW". A group's
  // spec must therefore carry its access part, as those from the catalogue do; only a spec without
  // any "~" counts as "R".
  return text::to_ascii_upper(spec.substr(tilde + 1));
}

void render_choose(tui::Buffer& buf, Rect area, const BulkActions& handle, const BulkDialog& dialog) {
  std::vector<Line> lines;
  const std::size_t h = area.height;
  if (dialog.action == BulkActionKind::Tag) {
    // The matches are computed afresh on each draw, and dialog.cursor is an index into this
    // filtered list, not into the catalogue.
    const auto rows = tag_matches(handle.catalog.tags, dialog);
    // With no matches the loop below has nothing to do, so this message is the only line.
    if (rows.empty()) {
      lines.emplace_back(
          Span("No matching tag · + creates/selects a personal tag · = selects a public tag", fg(view_contract::palette::kOrange)));
    }
    const std::size_t start = window_start(rows.size(), h, dialog.cursor);
    for (std::size_t i = start; i < rows.size() && i < start + h; ++i) {
      const std::string& tag = rows[i].name;
      auto planned = std::find_if(dialog.tag_changes.begin(), dialog.tag_changes.end(),
                                  [&](const BulkTagChange& c) { return c.tag == tag; });
      // A planned change hides the present state: the row says what will happen to the tag and
      // shows how it is spread over the targets only when nothing is planned.
      std::string mark = planned != dialog.tag_changes.end() ? (planned->attach ? "✓ ADD" : "✓ REMOVE")
                                                             : std::string(tag_presence(dialog.targets, tag));
      lines.push_back(choice_row(i == dialog.cursor, common::ui::tag_color(tag),
                                 fmt::format("{} {}", common::ui::tag_glyph(tag), tag), common::ui::tag_description(tag), mark,
                                 area.width));
    }
  } else {
    const auto rows = grantee_candidates(handle, dialog);
    if (rows.empty()) {
      lines.emplace_back(Span("No matching target · type a complete @user, @owner~group or +org~group", fg(view_contract::palette::kOrange)));
    }
    const std::size_t start = window_start(rows.size(), h, dialog.cursor);
    for (std::size_t i = start; i < rows.size() && i < start + h; ++i) {
      const BulkGrantee& g = rows[i];
      std::string value;
      // Matched by key rather than spec, so a planned grantee is still recognised when its access
      // differs from the one in this row.
      auto planned = std::find_if(dialog.grants.begin(), dialog.grants.end(),
                                  [&](const BulkGrant& grant) { return grant.grantee.key == g.key; });
      if (planned != dialog.grants.end()) {
        value = planned->share ? "✓ SHARE" : "✓ UNSHARE";
      } else if (g.known) {
        // Known entries show what the user can relate to the action: the own role in the group
        // when inviting, the access to be granted when sharing.
        value = dialog.action == BulkActionKind::Invite ? text::to_ascii_upper(g.role) : access_of(g.spec);
      } else {
        // Candidates that aren't in the catalogue: can_create decides, from the user and the
        // administered orgs, whether the row offers to create the group or reports it as missing.
        value = can_create(g, handle.user, handle.catalog.admin_orgs) ? "CREATE" : "MISSING";
      }
      Line row = choice_row(i == dialog.cursor, kind_color(g.kind), g.key, g.name.empty() ? g.summary : g.name,
                            fmt::format("{} · {}", kind_label(g.kind), value), area.width);
      // The mark handed to choice_row starts with the kind, which mark_color doesn't recognise.
      // The last span is that mark, so it gets its colour here from the value alone; this relies
      // on choice_row pushing the mark last.
      row.spans.back().style = row.spans.back().style.with_fg(mark_color(value));
      lines.push_back(std::move(row));
    }
  }
  render_lines(buf, area, std::move(lines), false);
}

// The review in `room` rows: the planned changes, the impact, as many target rows as fit
// (the rest counted), the command; the blank separators only where there is room. With
// `room` 0, every line it can show.
std::vector<Line> review_lines(const BulkActions& handle, const BulkDialog& dialog, std::size_t room) {
  std::vector<Line> head;
  // Stays zero for an invitation, which has one group at most and so no "more planned changes"
  // line.
  std::size_t planned = 0;
  switch (dialog.action) {
    case BulkActionKind::Tag:
      planned = dialog.tag_changes.size();
      for (std::size_t i = 0; i < planned && i < 3; ++i) {
        const BulkTagChange& c = dialog.tag_changes[i];
        head.push_back(Line(std::vector<Span>{Span(pad(c.attach ? "ADD TAG" : "REMOVE TAG", 14), bold(kMuted)),
                                              Span(c.tag, bold(common::ui::tag_color(c.tag)))}));
      }
      break;
    case BulkActionKind::Share:
      planned = dialog.grants.size();
      for (std::size_t i = 0; i < planned && i < 3; ++i) {
        const BulkGrant& g = dialog.grants[i];
        head.push_back(Line(std::vector<Span>{Span(pad(g.share ? "SHARE WITH" : "UNSHARE", 14), bold(kMuted)),
                                              Span(g.grantee.spec, bold(kind_color(g.grantee.kind)))}));
      }
      break;
    case BulkActionKind::Invite:
      if (dialog.chosen) {
        head.push_back(Line(std::vector<Span>{
            Span("INVITE TO     ", bold(kMuted)),
            Span(fmt::format("{} as {}", dialog.chosen->grantee.key, dialog.role),
                 bold(kind_color(dialog.chosen->grantee.kind)))}));
      }
      break;
  }
  // Three changes are spelled out and the rest counted: five planned give three lines and "+2 more
  // planned changes".
  if (planned > 3) head.emplace_back(Span(fmt::format("              +{} more planned changes", planned - 3), fg(kMuted)));
  // Remembers where the changes end, because the first blank separator goes there once it is known
  // whether there is room for it.
  const std::size_t changes = head.size();
  const BulkImpact review = impact(handle, dialog);
  Line summary(Span("IMPACT        ", bold(kMuted)));
  if (review.gain) summary.push(Span(fmt::format("{} gain/change  ", review.gain), bold(kSuccess)));
  if (review.lose) summary.push(Span(fmt::format("{} lose  ", review.lose), bold(kDanger)));
  if (review.unchanged) summary.push(Span(fmt::format("{} unchanged  ", review.unchanged), fg(kMuted)));
  if (review.verified) summary.push(Span(fmt::format("{} server-verified  ", review.verified), fg(view_contract::palette::kOrange)));
  head.push_back(std::move(summary));
  head.emplace_back(Span(fmt::format("              Across {} · {}",
                                     common::ui::counted(dialog.targets.size(), "selected target", "selected targets"),
                                     impact_noun(dialog.action)),
                         fg(kText)));
  // The detail column is as wide as its longest text, up to 28 characters; with no rows it falls
  // back to the width of the word CHANGE.
  std::size_t w = review.rows.empty() ? 6 : 0;
  for (const BulkImpactRow& row : review.rows) w = std::max(w, std::min<std::size_t>(text::char_count(row.detail), 28));
  head.emplace_back(Span(fmt::format(" {}  {}  TARGET", right("STATE", 11), pad("CHANGE", w)), bold(kMuted)));
  std::string_view command = dialog.action == BulkActionKind::Tag     ? "                 [APPLY TAGS]     [CANCEL]"
                             : dialog.action == BulkActionKind::Share ? "                 [APPLY SHARES]   [CANCEL]"
                                                                      : "                 [INVITE ALL]    [CANCEL]";

  const std::size_t listed = std::min<std::size_t>(review.rows.size(), 5);
  // Every line that can't be dropped: the head built so far and the command line at the bottom.
  const std::size_t fixed = head.size() + 1;
  std::size_t rows = listed;
  if (room > 0 && fixed + rows > room) {
    // One line counts the rows that do not fit; at least one row shows.
    rows = room > fixed + 1 ? room - fixed - 1 : 1;
    // Matters when the impact has no rows: the minimum of one set above would otherwise index into
    // an empty list.
    rows = std::min(rows, listed);
  }
  const bool counted_rest = rows < review.rows.size() && rows < listed;
  // The separators come as a pair or not at all. A room of 10 with 7 fixed lines and one row
  // leaves just the two they need.
  const bool blanks = room == 0 || fixed + rows + (counted_rest ? 1 : 0) + 2 <= room;

  std::vector<Line> lines(std::make_move_iterator(head.begin()),
                          std::make_move_iterator(head.begin() + static_cast<std::ptrdiff_t>(changes)));
  if (blanks) lines.emplace_back();
  // The second half of the head, from the impact summary down to the column titles, follows after
  // the optional blank.
  for (std::size_t i = changes; i < head.size(); ++i) lines.push_back(std::move(head[i]));
  for (std::size_t i = 0; i < rows; ++i) {
    const BulkImpactRow& row = review.rows[i];
    lines.push_back(Line(std::vector<Span>{Span(" "), Span(right(row.change, 11) + "  ", bold(row.change_color)),
                                           Span(pad(row.detail, w) + "  ", bold(row.detail_color)),
                                           Span(row.target_label, white())}));
  }
  if (counted_rest) {
    lines.emplace_back(Span(fmt::format("              +{} more", review.rows.size() - rows), fg(kMuted)));
  }
  if (blanks) lines.emplace_back();
  lines.emplace_back(Span(std::string(command), bold(kAccent)));
  return lines;
}

// The fewest rows the review needs: every line but the target rows, one of those and
// the line that counts the others.
std::size_t review_need(const BulkActions& handle, const BulkDialog& dialog) {
  const std::size_t rows = std::min<std::size_t>(impact(handle, dialog).rows.size(), 5);
  // A room of 0 switches the limits off, so the full review comes back with both separators, and
  // these are taken off again. Changing the number of blanks in review_lines means changing the 2
  // here.
  const std::size_t all = review_lines(handle, dialog, 0).size() - 2;  // without the blanks
  // Swaps the listed rows for one row and the counting line: with 5 rows and 8 fixed lines, 13
  // becomes 10. In exactly that room review_lines shows one row and the count. A single row needs
  // no counting line.
  return rows > 1 ? all - rows + 2 : all;
}

void render_review(tui::Buffer& buf, Rect area, const BulkActions& handle, const BulkDialog& dialog) {
  // The height of the section is the room, so the review shrinks to fit instead of losing its
  // command line at the bottom.
  render_lines(buf, area, review_lines(handle, dialog, area.height), false);
}

// Looks at the first character only, so it works on a bare grantee as well as on the "group ·
// role" text of an invitation.
Color group_color(std::string_view s) { return s.starts_with('+') ? view_contract::palette::kWarning : view_contract::palette::kTeal; }

void render_applying(tui::Buffer& buf, Rect area, const BulkDialog& dialog) {
  std::vector<Line> lines;
  const Progress p = progress(dialog);
  lines.push_back(Line(std::vector<Span>{
      Span(fmt::format("[{}] REQUESTS", dialog.outcomes.size()), bold(kAccent)),
      Span(fmt::format("   {} pending  ·  {} succeeded  ·  {} failed", p.pending, p.succeeded, p.failed), fg(kMuted))}));
  if (area.height > 2) {
    // Two rows are set aside, for the counts at the top and the outcome line that appears at the
    // bottom when the batch is done. Outcomes beyond the room aren't listed, but the counts
    // include them.
    const std::size_t room = area.height - 2;
    for (std::size_t i = 0; i < dialog.outcomes.size() && i < room; ++i) {
      const BulkOutcome& row = dialog.outcomes[i];
      Line line;
      switch (row.status) {
        case BulkOutcome::Status::Pending:
          line.push(Span(" " + pad(spinner() + " PENDING", 12), bold(kAccent)));
          break;
        case BulkOutcome::Status::Done:
          line.push(Span(" " + pad("✓ SUCCESS", 12), bold(kSuccess)));
          break;
        case BulkOutcome::Status::Failed:
          line.push(Span(" " + pad("! FAILED", 12), bold(kDanger)));
          break;
      }
      std::string verb;
      Span detail;
      // A detail wider than its column still keeps a blank before the target's name.
      const auto column = [](std::string_view text) { return pad(text, 23) + " "; };
      if (const auto* tag = std::get_if<TagChange>(&row.change)) {
        verb = tag->attach ? "ADD TAG" : "REMOVE TAG";
        detail = Span(column(tag->tag), bold(common::ui::tag_color(tag->tag)));
      } else if (const auto* share = std::get_if<ShareChange>(&row.change)) {
        verb = share->share ? "SHARE" : "UNSHARE";
        detail = Span(column(share->grantee), bold(group_color(share->grantee)));
      } else {
        // The last alternative is taken without a test, and std::get throws if the variant holds
        // something else. A new kind of change needs its own branch above.
        const auto& invite = std::get<InviteChange>(row.change);
        verb = "INVITE";
        std::string d = fmt::format("{} · {}", invite.group, invite.role);
        detail = Span(column(d), bold(group_color(d)));
      }
      line.push(Span(pad(verb, 12), bold(kMuted)));
      line.push(std::move(detail));
      line.push(Span(row.target_label, white()));
      // The error is the last thing in its row, where its length can't shift the columns.
      if (row.status == BulkOutcome::Status::Failed) line.push(Span(fmt::format("  {}", row.error), fg(kDanger)));
      lines.push_back(std::move(line));
    }
  }
  if (batch_complete(dialog)) {
    lines.push_back(Line(std::vector<Span>{
        Span("OUTCOME  ", bold(kMuted)), Span(fmt::format("{} succeeded", p.succeeded), bold(kSuccess)), Span("  ·  "),
        Span(fmt::format("{} failed", p.failed), p.failed > 0 ? bold(kDanger) : bold(kMuted))}));
  }
  // Wrapping is on here, unlike in the other stages, because error texts can be longer than the
  // dialog is wide.
  render_lines(buf, area, std::move(lines), true);
}

void render_body(tui::Buffer& buf, Rect area, const BulkDialog& dialog, bool catalog_requested,
                 const BulkActions& handle) {
  switch (dialog.stage) {
    case BulkStage::Choose:
      // While the catalogue is being fetched the list would be incomplete, so a loading line takes
      // its place.
      if (catalog_requested) {
        render_lines(buf, area,
                     {Line(Span(fmt::format("{} Loading users, groups, roles and tags…", spinner()), fg(kMuted)))},
                     false);
      } else {
        render_choose(buf, area, handle, dialog);
      }
      return;
    case BulkStage::Name:
    case BulkStage::Description: {
      // The creation is optional in the dialog, and without one the heading shows an empty key
      // instead of reading a missing value. The two lines drawn here are the body height of 2 in
      // content_need.
      const std::string key = dialog.creation ? dialog.creation->group.key : std::string();
      render_lines(buf, area,
                   {Line(Span(fmt::format("Creating {}", key), bold(view_contract::palette::kWarning))),
                    Line(Span("The typed target is the immutable group ID.", fg(kMuted)))},
                   false);
      return;
    }
    case BulkStage::Role: {
      static constexpr std::string_view kSecond[3] = {"Use content shared with the group",
                                                      "Manage content and elevated group operations",
                                                      "Manage members, roles and group settings"};
      static constexpr Color kRoleColors[3] = {view_contract::palette::kTeal, view_contract::palette::kSky, view_contract::palette::kWarning};
      std::vector<Line> lines;
      // The cursor is an index into kRoles, and the descriptions and colours are matched by
      // position, so all three lists must keep the same order.
      for (std::size_t i = 0; i < 3; ++i) {
        lines.push_back(
            choice_row(i == dialog.cursor, kRoleColors[i], text::to_ascii_upper(kRoles[i]), kSecond[i], "", area.width));
      }
      render_lines(buf, area, std::move(lines), false);
      return;
    }
    case BulkStage::Review:
      render_review(buf, area, handle, dialog);
      return;
    case BulkStage::Applying:
      render_applying(buf, area, dialog);
      return;
  }
}

}  // namespace

Line choice_row(bool highlighted, Color label_color, std::string_view label, std::string_view second,
                std::string_view mark, std::size_t width) {
  const Color bg = highlighted ? kHighlight : kPanel;
  // The description gives way first: the mark says what the row's state is.
  const std::size_t fixed = 3 + 27 + text::cells(mark);
  // With the 8 cells of "✓ REMOVE", a width of 60 leaves 22 for the description, and from 66 on it
  // gets its full 28. When nothing is left the column is dropped; the comparison keeps the
  // unsigned subtraction from wrapping.
  const std::size_t second_width = std::min<std::size_t>(28, width > fixed ? width - fixed : 0);
  Line line;
  line.style = Style{}.with_bg(bg);
  line.push(Span(highlighted ? " › " : "   ", bold(kAccent).with_bg(bg)));
  // A label too long for its column is cut, so the next column keeps its place and a blank.
  line.push(Span(common::ui::pad_cells(label, 26) + " ", bold(label_color).with_bg(bg)));
  if (second_width > 0) {
    line.push(Span(second_width < 28 ? common::ui::pad_cells(second, second_width) : pad(second, 28),
                   fg(kText).with_bg(bg)));
  }
  line.push(Span(std::string(mark), bold(mark_color(mark)).with_bg(bg)));
  return line;
}

void handle_key(BulkActions& handle, const tui::Event& event) {
  if (!handle.dialog) return;
  BulkDialog& dialog = *handle.dialog;
  bool close = false;
  if (const auto* paste = std::get_if<tui::Paste>(&event)) {
    // Pasted text enters only where typing does; in the other stages it is dropped, so a paste
    // can't trigger the commands bound to its letters.
    if (typing_stage(dialog.stage)) insert_text(dialog, paste->text);
  } else if (const auto* key = std::get_if<tui::KeyEvent>(&event)) {
    // Terminals that report releases send a second event for each stroke, which would toggle a row
    // twice. Repeats still pass, so a held key keeps moving.
    if (key->kind == tui::KeyEventKind::Release) return;
    close = on_key(handle, dialog, *key);
  }
  // The dialog is destroyed only after on_key has returned, because on_key works on a reference
  // into this optional.
  if (close) handle.dialog.reset();
}

namespace {

// The modal's size in `area`: at most 84 x 30 inside a margin of one.
tui::Size modal_size(Rect area) {
  // The arithmetic is done in int, so an area narrower than two cells gives a negative number that
  // is raised to 0 rather than a huge unsigned one. An area of 80 x 24 gives 78 x 22.
  return {static_cast<std::uint16_t>(std::min<int>(84, std::max<int>(area.width - 2, 0))),
          static_cast<std::uint16_t>(std::min<int>(30, std::max<int>(area.height - 2, 0)))};
}

// Rows of the targets section: the heading, the names shown, the count. The review and
// the outcome list the targets in their own rows, so there the count alone.
std::uint16_t target_rows(const BulkDialog& dialog) {
  // Drawing depends on this value as well: with two rows, render_targets finds no room for names
  // and prints the count.
  if (dialog.stage == BulkStage::Review || dialog.stage == BulkStage::Applying) return 2;
  // Three targets take 5 rows; from five targets on it is 7, and the list scrolls.
  return static_cast<std::uint16_t>(2 + std::min<std::size_t>(5, dialog.targets.size()));
}

// What must show whole, inside the frame's padding: the key line, the states of the
// choices, every line of the review but the targets it counts.
tui::Size content_need(const BulkActions& handle, const BulkDialog& dialog) {
  std::size_t width = text::cells(hints(dialog));
  // Three rows are enough for the roles, which can't scroll, and give the choices a small window
  // that can.
  std::size_t body = 3;
  switch (dialog.stage) {
    case BulkStage::Choose:
    case BulkStage::Role:
      // The marker, the label and the widest state a choice can show.
      width = std::max<std::size_t>(width, 3 + 27 + (dialog.action == BulkActionKind::Tag ? 8 : 24));
      // render_field indents the hint by three cells, hence the 3.
      if (dialog.stage == BulkStage::Choose) width = std::max(width, 3 + text::cells(action_hint(dialog.action)));
      break;
    case BulkStage::Name:
    case BulkStage::Description: body = 2; break;
    case BulkStage::Review: {
      body = review_need(handle, dialog);
      std::size_t widest = 0;
      // Measured on the unrestricted review, so the requirement doesn't depend on the height of
      // the area.
      for (const Line& line : review_lines(handle, dialog, 0)) {
        std::size_t cells = 0;
        for (const Span& span : line.spans) cells += text::cells(span.content);
        widest = std::max(widest, cells);
      }
      // A target's name may run to the edge of the widest dialog.
      width = std::max(width, std::min<std::size_t>(widest, 84 - 6));
      break;
    }
    case BulkStage::Applying: break;
  }
  // The same five sections as in draw: targets, input, body, guidance and key line. Three targets
  // in Choose need 5 + 2 + 3 + 2 + 1 = 13 rows.
  const std::size_t height = target_rows(dialog) + 2 + body + 2 + 1;
  return {static_cast<std::uint16_t>(std::min<std::size_t>(width, 0xFFFF)),
          static_cast<std::uint16_t>(std::min<std::size_t>(height, 0xFFFF))};
}

}  // namespace

void draw(const BulkActions& handle, tui::Buffer& buf, Rect area) {
  if (!handle.dialog) return;
  const BulkDialog& dialog = *handle.dialog;
  // Below the required size nothing is painted at all; the host can ask the fits callback for the
  // same answer.
  if (!fits(area, handle)) return;
  const auto [w, h] = modal_size(area);
  const Rect inside = open_modal(buf, area, w, h, Line(std::vector<Span>{Span(fmt::format(" {} ", action_title(dialog.action)), bold(kAccent)),
                                     Span(fmt::format("{} {} ", dialog.targets.size(), dialog.targets.size() == 1 ? "target" : "targets"), fg(kMuted))}));
  // The sizes are unsigned, so a frame smaller than the padding has to be turned away before the
  // subtractions below.
  if (inside.width < 4 + 4 || inside.height < 2 + 2) return;
  const Rect content{static_cast<std::uint16_t>(inside.x + 2), static_cast<std::uint16_t>(inside.y + 1),
                     static_cast<std::uint16_t>(inside.width - 4), static_cast<std::uint16_t>(inside.height - 2)};
  // Only the body grows with the area; the others are fixed, and their lengths are the ones summed
  // in content_need. The indices used below follow this order.
  const auto sections = tui::split(
      tui::Layout::vertical({tui::Constraint::length(target_rows(dialog)), tui::Constraint::length(2),
                             tui::Constraint::min(1), tui::Constraint::length(2), tui::Constraint::length(1)}),
      content);
  render_targets(buf, sections[0], dialog);
  render_field(buf, sections[1], dialog);
  render_body(buf, sections[2], dialog, handle.catalog_requested, handle);
  // A notice takes the place of the guidance and is shown in the danger colour until it is
  // cleared.
  const bool noticed = dialog.notice.has_value();
  render_lines(buf, sections[3],
               {Line(Span(noticed ? *dialog.notice : std::string(guidance(dialog)), fg(noticed ? kDanger : kMuted)))},
               true, tui::Alignment::Center);
  render_lines(buf, sections[4], {Line(Span(std::string(hints(dialog)), fg(kText)))}, false, tui::Alignment::Center);
}

bool fits(Rect area, const BulkActions& handle) {
  // Without a dialog there is nothing to fit, so no area is too small.
  if (!handle.dialog) return true;
  const auto [w, h] = modal_size(area);
  // The frame and its padding: a border and two blanks at each side, a border and a
  // blank above and below.
  if (w < 6 || h < 4) return false;
  const tui::Size need = content_need(handle, *handle.dialog);
  // The 6 and the 4 are the border and padding that draw takes off. An area of 80 x 24 gives a
  // modal of 78 x 22, which leaves 72 cells by 18 rows for the content.
  return w - 6 >= need.width && h - 4 >= need.height;
}

view_contract::Overlay overlay(BulkActions& handle) {
  // The callbacks hold a reference to the handle, so it must stay alive and at the same address as
  // long as the overlay is in use.
  return {.open = [&handle] { return handle.dialog.has_value(); },
          .keys = [&handle](const tui::Event& event) { handle_key(handle, event); },
          .draw = [&handle](tui::Frame& frame, Rect area) { draw(handle, frame.buffer(), area); },
          .typing = [&handle] {
            // Reads the dialog without checking that there is one, so it may be called only while
            // the open callback answers true. The busy callback has the same condition once the
            // catalogue is no longer awaited.
            const BulkStage stage = handle.dialog->stage;
            return stage == BulkStage::Choose || stage == BulkStage::Name || stage == BulkStage::Description;
          },
          .busy = [&handle] { return handle.catalog_requested || progress(*handle.dialog).pending > 0; },
          .fits = [&handle](Rect area) { return fits(area, handle); }};
}

}  // namespace kavro::view_parts::bulk_actions
