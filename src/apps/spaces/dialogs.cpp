/*
 * Holds the behaviour and drawing of two dialogs: a file preview, and the window that confirms and
 * follows a transfer or deletion. The preview turns its text into a PreviewRender on first use and
 * keeps it in one of two slots, which the key handler reads for its size and the painter for its
 * lines. An operation keeps its items and their outcomes in two vectors matched by index;
 * take_check and record_outcome change them, and the footer is worked out anew from that state at
 * each draw. draw_operation and operation_fits repeat the same size arithmetic, so a change to one
 * belongs in the other too.
 */
#include "apps/spaces/dialogs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "apps/spaces/dialog_frame.hpp"
#include "apps/spaces/preview_table.hpp"
#include "common/ui/highlight.hpp"
#include "common/ui/text.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/paragraph.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::spaces {
namespace {

using namespace dialog_frame;

constexpr Color kCodeBg = common::ui::kCodeBackground;
constexpr Color kTableRule = view_contract::palette::kTableRule;
constexpr Color kDialogRule = view_contract::palette::kDialogRule;

}  // namespace

// ---- Preview ------------------------------------------------------------------------------

bool is_delimited_path(std::string_view path) {
  // The comparison is exact, so a path counts as delimited just when extension_of answers one of
  // these lower-case spellings.
  const std::string ext = preview_table::extension_of(path);
  return ext == "csv" || ext == "tsv" || ext == "tab" || ext == "psv";
}

// Ends a load or an earlier failure. Both slots are dropped, not just the one in view: shown()
// also caches the empty placeholder it builds while loading, and without the reset that
// placeholder would stay on screen in place of the new text. `raw` is kept, so a reader who chose
// the raw view stays in it.
void PreviewDialog::set_text(std::string content, bool cut) {
  text = std::move(content);
  truncated = cut;
  loading = false;
  error.reset();
  page.scroll = page.scroll_x = 0;
  text_render.reset();
  table_render.reset();
}

// The earlier text is left in `text`, but shown() does not read it while `error` is set. The slots
// go for the same reason as in set_text: a rendering made before the failure would otherwise still
// be answered.
void PreviewDialog::set_error(std::string message) {
  loading = false;
  error = std::move(message);
  page.scroll = page.scroll_x = 0;
  text_render.reset();
  table_render.reset();
}

bool PreviewDialog::is_delimited() const { return is_delimited_path(path); }

// Const to its callers, yet it fills one of the mutable slots. The table and the raw text each
// have their own slot, so toggling `raw` picks the other one and switching back rebuilds nothing.
// The reference holds until set_text or set_error resets the slot.
const PreviewRender& PreviewDialog::shown() const {
  const bool table = is_delimited() && !raw;
  std::optional<PreviewRender>& slot = table ? table_render : text_render;
  if (!slot) {
    PreviewRender render;
    if (loading || error) {
      // A placeholder with no lines and a width of 0, cached like a real rendering.
      render.kind = "TEXT";
    } else if (table) {
      render.lines = preview_table::table_lines(text, path);
      render.kind = fmt::format("{} · TABLE", preview_table::delimited_kind(path));
      // The widest row sets how far the page can scroll sideways, so it is measured once here and
      // not at each key.
      for (const Line& line : render.lines) render.widest = std::max(render.widest, view_contract::line_width(line));
    } else {
      // `code` refers into the local `render`; it must not be used after the move into the slot
      // below.
      common::ui::CodeLines& code = render.code.emplace(text, path);
      if (is_delimited()) render.kind = fmt::format("{} · RAW", preview_table::delimited_kind(path));
      else render.kind = code.syntax() ? platform::text::to_ascii_upper(*code.syntax()) : "TEXT";
      for (std::size_t i = 0; i < code.size(); ++i)
        render.widest = std::max(render.widest, platform::text::cells(code.text(i)));
    }
    slot = std::move(render);
  }
  return *slot;
}

// Looks at the current slot without building it, so asking costs nothing: an empty slot, or a
// table, which has no `code`, answers false.
bool PreviewDialog::colouring() const {
  const std::optional<PreviewRender>& slot = is_delimited() && !raw ? table_render : text_render;
  return slot && slot->code && !slot->code->settled();
}

// The order of the tests decides what a key does. The pager sees the key first, with the size of
// the rendering shown now; then Esc closes, then a Control combination is swallowed, so Ctrl+Q
// does not close. What is left is matched by character.
PreviewKey preview_key(PreviewDialog& d, const tui::KeyEvent& key) {
  const bool control = (key.modifiers & tui::key_mod::CONTROL) != 0;
  const bool alt = (key.modifiers & tui::key_mod::ALT) != 0;
  // A key that is not a character becomes 0, which matches no case and ends as Ignored.
  const char32_t c = key.code.key == tui::Key::Char ? key.code.ch : 0;
  const PreviewRender& render = d.shown();
  if (d.page.handle_two_way_key(key, render.count(), render.widest)) return PreviewKey::Handled;
  if (key.code.key == tui::Key::Esc) return PreviewKey::Close;
  if (control) return PreviewKey::Handled;
  switch (c) {
    case U't':
      if (!alt && d.is_delimited()) {
        d.raw = !d.raw;
        // The table and the raw text differ in row count and width, so a position in one means
        // nothing in the other.
        d.page.scroll = d.page.scroll_x = 0;
      }
      // The key counts as handled even when there was nothing to toggle.
      break;
    case U'q': return PreviewKey::Close;
    default: return PreviewKey::Ignored;
  }
  return PreviewKey::Handled;
}

// A 100 x 30 area leaves 92 x 24, placed 4 columns and 3 rows in. A 200 x 50 area leaves 192 x 44,
// capped to 110 x 34 and placed 45 columns and 8 rows in. The smallest area that gives a window is
// 28 x 14.
std::optional<Rect> preview_window(Rect area) {
  const std::size_t aw = sub0(area.width, 8), ah = sub0(area.height, 6);
  if (aw < 20 || ah < 8) return std::nullopt;
  const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(aw, 110));
  const auto h = static_cast<std::uint16_t>(std::min<std::size_t>(ah, 34));
  return Rect{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
              static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
}

void draw_preview(tui::Buffer& buf, Rect area, PreviewDialog& d) {
  const auto window = preview_window(area);
  if (!window) return;
  tui::render(tui::Clear{}, *window, buf);
  const Color title_colour = d.local ? palette::kCyan : palette::kAccent;
  // Null while loading or failed: the line count and width below then count as 0, the title falls
  // back to TEXT and no position is shown.
  const PreviewRender* render = (!d.loading && !d.error) ? &d.shown() : nullptr;
  tui::Block block = tui::Block::bordered();
  block.border_style = fg(title_colour).with_bg(kCodeBg);
  block.style = Style{}.with_bg(kCodeBg);
  Line title;
  title.spans.emplace_back(fmt::format(" {} ", d.local ? "LOCAL PREVIEW" : "SPACE PREVIEW"), bold(title_colour));
  title.spans.emplace_back(fmt::format("{}  ", d.path), fg(kWhite));
  title.spans.emplace_back(render ? render->kind : std::string("TEXT"), fg(palette::kMuted));
  if (d.truncated) title.spans.emplace_back("  TRUNCATED", fg(palette::kWarning));
  block.title(std::move(title));
  const Rect inner = tui::inner(block, *window);
  const std::size_t lines = render ? render->count() : 0;
  const std::size_t widest = render ? render->widest : 0;
  // The page is fitted before the position text is made, because that text reads the scroll
  // offsets and page size from d.page.
  const Rect text_area = view_contract::fit_two_way_page(inner, lines, widest, d.page);
  const std::size_t text_rows = text_area.height;
  std::string position;
  if (lines > 0) {
    // At least 1, so that a text of blank lines reads "col 1–1/1" and not "1–0/0".
    const std::size_t m = std::max<std::size_t>(widest, 1);
    // With 200 lines, a scroll of 10 and a page of 25 rows this reads "11–35/200"; the minimum
    // stops the end at the last line.
    position = fmt::format("{}–{}/{} · col {}–{}/{}", d.page.scroll + 1, std::min(lines, d.page.scroll + d.page.page_height),
                           lines, d.page.scroll_x + 1, std::min(m, d.page.scroll_x + d.page.page_width), m);
  }
  // Names the view that the key leads to, not the one on screen.
  const std::string hint = d.is_delimited() ? fmt::format("  t {}", d.raw ? "table" : "raw") : std::string();
  std::string bottom = fmt::format(" ↑↓/jk scroll  ←→/hl horizontal{}  {}  q/Esc close ", hint, position);
  // Shortened in two steps: first the scrolling help goes, then everything but the position. The
  // length is counted in characters, since the arrows and dashes take several bytes but one
  // character each.
  if (platform::text::char_count(bottom) > inner.width) {
    bottom = fmt::format(" {}  {}  q/Esc ", position, std::string(platform::text::trim(hint)));
    if (platform::text::char_count(bottom) > inner.width) bottom = fmt::format(" {} ", position);
  }
  block.title_bottom(Line(Span(bottom, fg(title_colour))).aligned(tui::Alignment::Center));
  tui::render(block, *window, buf);
  if (inner.width == 0 || inner.height == 0) return;
  if (d.loading) {
    buf.set_stringn(inner.x, inner.y, view_contract::spinner_text("Loading preview…"), inner.width,
                    fg(palette::kMuted).with_bg(kCodeBg));
    return;
  }
  if (d.error) {
    // set_stringn writes one row, so the message is split at its newlines by hand; long lines are
    // cut at the width, not wrapped. For "a\nb" the first pass writes "a" and drops two bytes, and
    // the second finds no newline, writes "b" and stops.
    std::size_t row = 0;
    std::string_view rest = *d.error;
    while (row < text_rows) {
      const std::size_t nl = rest.find('\n');
      buf.set_stringn(inner.x, static_cast<std::uint16_t>(inner.y + row), rest.substr(0, nl), inner.width,
                      fg(palette::kDanger).with_bg(kCodeBg));
      ++row;
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    return;
  }
  // `render` is not null here, since the loading and error cases have returned. The callback reads
  // the cached rendering inside `d`, so the slots must not be reset before the page is drawn.
  view_contract::draw_two_way_page(
      buf, inner, view_contract::PageSource{lines, widest, [render](std::size_t i) { return render->line(i); }}, d.page,
      Style{}.with_bg(kCodeBg), view_contract::PageBars{fg(palette::kBorder), fg(title_colour), fg(kTableRule)});
}

// ---- Operations ----------------------------------------------------------------------------

OperationDialog::OperationDialog(OperationKind k, std::vector<OperationItem> list, std::string source,
                                 std::string destination)
    : kind(k),
      items(std::move(list)),
      outcomes(items.size()),
      source_label(std::move(source)),
      destination_label(std::move(destination)) {}

// True for an empty list, and it does not look at `started`; pending() joins the two.
bool OperationDialog::settled() const {
  return std::ranges::none_of(outcomes, [](const OperationOutcome& o) { return o.state == OperationOutcome::State::Pending; });
}

// Keys need to be unique among the items: the search stops at the first match, so a second item
// with the same key would stay Pending and settled() would not become true. An unknown key changes
// nothing, and a later report for the same key replaces the earlier one.
void OperationDialog::record_outcome(std::string_view key, std::optional<std::string> failure) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].key != key) continue;
    outcomes[i] = failure ? OperationOutcome{OperationOutcome::State::Failed, std::move(*failure)}
                          : OperationOutcome{OperationOutcome::State::Done, {}};
    return;
  }
}

// An empty `checking` compares unequal to any number, so an answer that comes twice, or after
// another question was asked, is refused and leaves the dialog as it was. With a failure recorded,
// ready() stays false although nothing is being waited for.
bool OperationDialog::take_check(std::uint64_t check,
                                 const std::vector<std::pair<std::string, std::vector<std::string>>>& replaced,
                                 std::optional<std::string> failure) {
  if (checking != check) return false;
  checking.reset();
  check_failure = std::move(failure);
  for (const auto& [key, files] : replaced) {
    for (OperationItem& item : items) {
      if (item.key != key) continue;
      item.checked = files;
      // A folder needs the list, since its files are named under it; a file needs just the flag,
      // as its destination is on its line already. `checked` is set in both cases, and an empty
      // list there differs from no answer at all.
      if (item.is_dir) item.replaced_inside = files;
      else item.replaces = !files.empty();
    }
  }
  return true;
}

namespace {

// Shared by draw_operation and operation_fits, so that the width measured is that of the words
// drawn.
constexpr std::string_view kRemovedLabel = "PERMANENTLY REMOVED  ";

// The two leading blanks part the count from the direction arrow and are measured with it in
// operation_fits.
std::string item_count(const OperationDialog& d) {
  return fmt::format("  {} item{}", d.items.size(), d.items.size() == 1 ? "" : "s");
}

// The keys and state under the items.
std::string operation_footer(const OperationDialog& d) {
  // The tests run from what blocks the dialog to what ends it. `started` comes before settled()
  // because outcomes are Pending from the beginning: without that order an unconfirmed dialog
  // would read as one in progress.
  const bool transfer = d.kind == OperationKind::Upload || d.kind == OperationKind::Download;
  if (d.check_failure) return fmt::format("{} · Esc cancel", *d.check_failure);
  if (d.checking) {
    return view_contract::spinner_text(d.kind == OperationKind::Download
                                           ? "Checking which local files the download replaces… · Esc cancel"
                                           : "Checking which space files the upload replaces… · Esc cancel");
  }
  if (!d.started) {
    return transfer ? "Directories merge · destination files are replaced · Enter CONFIRM TRANSFER · Esc cancel"
                    : "Enter DELETE permanently · Esc cancel";
  }
  if (!d.settled()) return "Transferring… · this dialog remains open until every request completes";
  if (!d.ask_again.empty()) {
    return fmt::format("{} changed since named · Enter asks again · q close", d.ask_again.size() == 1
                                                                                ? std::string("1 file")
                                                                                : fmt::format("{} files", d.ask_again.size()));
  }
  return "Enter/q close · completed requests are shown above";
}

// Two paths cut from their start to share `room` cells: the shorter keeps up to half, the
// longer takes the rest.
std::pair<std::string, std::string> fit_paths(const std::string& left, const std::string& right, std::size_t room) {
  // With 40 cells, paths of 10 and 50 get 10 and 30; paths of 50 and 10 get 30 and 10; two of 30
  // get 20 each. With an odd 41 and both too long, the longer path gets the extra cell.
  const std::size_t lw = platform::text::cells(left), rw = platform::text::cells(right);
  if (lw + rw <= room) return {left, right};
  const std::size_t half = room / 2;
  const std::size_t left_room = lw <= rw ? std::min(lw, half) : room - std::min(rw, half);
  return {common::ui::cut_path_left(left, left_room), common::ui::cut_path_left(right, room - left_room)};
}

// Rows the footer takes wrapped at `width`: it is never cut.
std::size_t footer_lines(const std::string& footer, std::uint16_t width) {
  // Must wrap the way draw_operation renders the footer, or the rows set aside would not match the
  // rows drawn.
  tui::Paragraph p;
  p.text = tui::Text(Line(Span(footer)));
  p.wrap = tui::Wrap{true};
  return std::max<std::size_t>(tui::line_count(p, width), 1);
}

}  // namespace

void draw_operation(tui::Buffer& buf, Rect area, const OperationDialog& d) {
  const std::size_t aw = sub0(area.width, 2), ah = sub0(area.height, 2);
  if (aw < 20 || ah < 10) return;
  const bool transfer = d.kind == OperationKind::Upload || d.kind == OperationKind::Download;
  const Color kind_colour = transfer ? palette::kAccent : palette::kDanger;
  const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(aw, 94));
  // Three items give 18 rows, eight give 23, twenty give 28; in an area 24 rows high, twenty give
  // 22.
  const auto h = static_cast<std::uint16_t>(std::min({std::max<std::size_t>(d.items.size() + 15, 18), ah, std::size_t{28}}));
  // Indexed by the value of OperationKind, so the order follows the enum and a new kind needs its
  // title at the same position.
  constexpr std::array<std::string_view, 4> titles = {" UPLOAD TO SPACE ", " DOWNLOAD TO LOCAL ", " DELETE SPACE CONTENT ",
                                                      " DELETE LOCAL CONTENT "};
  const Rect content = open_dialog(buf, centred(area, w, h), kind_colour, palette::kPanel,
                                   std::string(titles[static_cast<std::size_t>(d.kind)]));
  if (content.width == 0 || content.height == 0) return;
  const std::uint16_t cw = content.width;
  // Rows past the bottom are dropped here, which lets the callers name fixed rows without checking
  // the height.
  auto put = [&](std::uint16_t row, std::uint16_t x, std::string_view text, Style style, std::size_t width) {
    if (row >= content.height) return;
    buf.set_stringn(x, static_cast<std::uint16_t>(content.y + row), text, width, style.with_bg(palette::kPanel));
  };
  // From here on this name hides the dialog_frame function that placed the window above.
  auto centred = [&](std::uint16_t row, const Line& line) {
    if (row < content.height) centred_line(buf, Rect{content.x, static_cast<std::uint16_t>(content.y + row), cw, 1}, line);
  };
  const std::string count = item_count(d);
  const std::size_t footer_rows = footer_lines(operation_footer(d), cw);
  if (transfer) {
    const bool up = d.kind == OperationKind::Upload;
    // Two sides of 48% leave a gap between them: 88 columns give 42 each and 4 free.
    const auto side = static_cast<std::uint16_t>(cw * 48 / 100);
    put(0, content.x, up ? "SPACE DESTINATION" : "SPACE SOURCE", bold(palette::kAccent), side);
    // A label is a path whose end says where: it gives way at its start.
    put(1, content.x, common::ui::cut_path_left(up ? d.destination_label : d.source_label, side), fg(kWhite), side);
    const auto right_x = static_cast<std::uint16_t>(content.x + cw - side);
    const std::string local_head = up ? "LOCAL SOURCE" : "LOCAL DESTINATION";
    const std::string local_label = up ? d.source_label : d.destination_label;
    // Right-aligned by hand: a text of 10 cells in a side of 42 starts 32 columns into it.
    auto right = [&](std::uint16_t row, const std::string& text, Style style) {
      const std::string cut = common::ui::cut_path_left(text, side);
      const std::size_t n = std::min<std::size_t>(platform::text::cells(cut), side);
      put(row, static_cast<std::uint16_t>(right_x + side - n), cut, style, side);
    };
    right(0, local_head, bold(palette::kCyan));
    right(1, local_label, fg(kWhite));
    Line direction;
    direction.spans.emplace_back(up ? "◀────────── UPLOAD ──────────" : "───────── DOWNLOAD ─────────▶",
                                 bold(palette::kAccent).with_bg(palette::kPanel));
    direction.spans.emplace_back(count, fg(palette::kMuted).with_bg(palette::kPanel));
    centred(4, direction);
    std::string rule;
    for (std::size_t i = 0; i < cw; ++i) rule += "─";
    put(6, content.x, rule, fg(kDialogRule), cw);
  } else {
    const bool remote = d.kind == OperationKind::DeleteRemote;
    put(0, content.x, remote ? "SPACE CONTENT" : "LOCAL CONTENT", bold(remote ? palette::kAccent : palette::kCyan), cw);
    put(1, content.x, d.source_label, fg(kWhite), cw);
    centred(4, Line(Span("────────── DELETE ──────────▶", bold(palette::kDanger).with_bg(palette::kPanel))));
    Line removed;
    removed.spans.emplace_back(std::string(kRemovedLabel), bold(palette::kDanger).with_bg(palette::kPanel));
    removed.spans.emplace_back(d.destination_label, fg(kWhite).with_bg(palette::kPanel));
    // set_line does not go through `put`, so the height is checked here.
    if (content.height > 6) tui::set_line(buf, content.x, static_cast<std::uint16_t>(content.y + 6), removed, cw);
  }
  // Seven rows of heads above and one blank row below the footer make the 8. With 14 rows and a
  // one-row footer the list gets 5, rows 7 to 11; the footer is row 12 and row 13 stays blank.
  const std::size_t list_rows = sub0(content.height, 8 + footer_rows);
  // `cursor` is the first item shown, not a highlighted one. With 12 items and 5 rows a cursor of
  // 9 is held at 7.
  const std::size_t first = std::min(d.cursor, sub0(d.items.size(), list_rows));
  std::size_t row = 0;
  for (std::size_t i = first; i < d.items.size() && row < list_rows; ++i) {
    const OperationItem& item = d.items[i];
    const OperationOutcome& outcome = d.outcomes[i];
    Line line;
    const Style bg = Style{}.with_bg(palette::kPanel);
    switch (outcome.state) {
      case OperationOutcome::State::Pending:
        // substr counts bytes: three are one character only if the spinner's sign is one that
        // UTF-8 writes in three.
        if (d.started) line.spans.emplace_back(fmt::format(" {}  ", view_contract::spinner_text("").substr(0, 3)), bg.with_fg(palette::kWarning));
        else line.spans.emplace_back(" ·  ", bg.with_fg(palette::kMuted));
        break;
      case OperationOutcome::State::Done: line.spans.emplace_back(" ✓  ", bg.with_fg(palette::kSuccess)); break;
      case OperationOutcome::State::Failed: line.spans.emplace_back(" !  ", bg.with_fg(palette::kDanger)); break;
    }
    line.spans.emplace_back(item.is_dir ? "DIR   " : "FILE  ", bg.with_fg(item.is_dir ? palette::kCyan : palette::kMuted));
    const bool up = d.kind == OperationKind::Upload;
    // The replaced file is named as such beside its own path: an upload's destination
    // comes first on its line, a download's last.
    const Span replaces("replaces ", bold(palette::kWarning).with_bg(palette::kPanel));
    if (up && item.replaces) line.spans.push_back(replaces);
    // Two paths share what the line leaves: each keeps its end (the name, the folder it
    // lands in), the shorter whole where it can.
    const auto [left_path, right_path] = fit_paths(up ? item.destination : item.source, up ? item.source : item.destination,
                                                   sub0(cw + 1u, 10 + 5 + (item.replaces ? 9 : 0)));
    // The mark and the kind take 10 cells, the arrow 5 and the marker 9. A content width of 88
    // plus one column of the right padding gives 89, so the paths share 74 cells, or 65 with the
    // marker.
    line.spans.emplace_back(left_path, bg.with_fg(palette::kText));
    line.spans.emplace_back(up ? "  ←  " : "  →  ", bg.with_fg(kind_colour));
    if (!up && item.replaces) line.spans.push_back(replaces);
    line.spans.emplace_back(right_path, bg.with_fg(kWhite));
    tui::set_line(buf, content.x, static_cast<std::uint16_t>(content.y + 7 + row), line, cw + 1u);
    ++row;
    // These rows come out of the same list_rows as the items, so a long folder list stops at the
    // footer and pushes later items out of view.
    for (std::size_t k = 0; k < item.replaced_inside.size() && row < list_rows; ++k, ++row) {
      Line inside;
      inside.spans.emplace_back("      ", bg);
      inside.spans.push_back(replaces);
      inside.spans.emplace_back(common::ui::cut_path_left(item.replaced_inside[k], sub0(cw + 1u, 6 + 9)),
                                bg.with_fg(palette::kText));
      tui::set_line(buf, content.x, static_cast<std::uint16_t>(content.y + 7 + row), inside, cw + 1u);
    }
    if (outcome.state == OperationOutcome::State::Failed && row < list_rows) {
      put(static_cast<std::uint16_t>(7 + row), content.x, fmt::format("      {}", outcome.message), fg(palette::kDanger), cw + 1u);
      ++row;
    }
  }
  const std::string footer = operation_footer(d);
  // Without this the footer's row, counted up from the bottom, could fall below zero and wrap.
  if (content.height >= footer_rows + 1) {
    tui::Paragraph p;
    p.text = tui::Text(Line(Span(footer, fg(transfer ? palette::kMuted : palette::kDanger).with_bg(palette::kPanel))));
    p.wrap = tui::Wrap{true};
    p.alignment = tui::Alignment::Center;
    tui::render(p,
                Rect{content.x, static_cast<std::uint16_t>(content.y + content.height - 1 - footer_rows), cw,
                     static_cast<std::uint16_t>(footer_rows)},
                buf);
  }
}

// Answers for the same window that draw_operation would open, without drawing it: the frame takes
// 6 columns (border and two of padding on each side) and 4 rows. With a one-row footer the content
// needs 10 rows, hence a window of 14 and an area of 16.
bool operation_fits(Rect area, const OperationDialog& d) {
  const std::size_t aw = sub0(area.width, 2), ah = sub0(area.height, 2);
  const std::size_t w = std::min<std::size_t>(aw, 94);
  const std::size_t h = std::min({std::max<std::size_t>(d.items.size() + 15, 18), ah, std::size_t{28}});
  // Keeps the unsigned subtractions below from wrapping.
  if (w < 6 + 1 || h < 4) return false;
  const std::size_t cw = w - 6, ch = h - 4;
  const bool transfer = d.kind == OperationKind::Upload || d.kind == OperationKind::Download;
  // What it acts on and how: the target and the words that say it cannot be undone.
  std::size_t need = transfer ? platform::text::cells("───────── DOWNLOAD ─────────▶") + platform::text::cells(item_count(d))
                              : std::max(platform::text::cells(d.source_label),
                                         platform::text::cells(kRemovedLabel) + platform::text::cells(d.destination_label));
  // Seven rows of heads, one item at least, the keys, a blank.
  return cw >= need && ch >= 7 + 1 + footer_lines(operation_footer(d), static_cast<std::uint16_t>(cw)) + 1;
}

}  // namespace kavro::apps::spaces
