// The browser of one repository: its frame (or title line when nested) with the live
// badge and search, the ref and commit header, the branches, commits and tree panes, and
// the bottom line (the status, wrapped, or the keys). The preview pane is draw_preview.cpp.
#include "apps/repos/draw.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "apps/repos/backend.hpp"
#include "apps/repos/draw_parts.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/scrollbar.hpp"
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

using domain::repos::BranchItem;

// Paints from the top of the area and stops at whichever runs out first, the lines or the area's
// height, so surplus lines are dropped. Rows below the last line keep what the buffer already
// held.
void draw_lines(tui::Buffer& buf, Rect area, const std::vector<Line>& lines) {
  for (std::size_t i = 0; i < lines.size() && i < area.height; ++i)
    tui::set_line(buf, area.x, static_cast<std::uint16_t>(area.y + i), lines[i], area.width);
}

// Only the colours and the bold title depend on `focused`, so moving the focus does not shift a
// pane's contents.
tui::Block pane_block(std::string_view title, bool focused) {
  tui::Block b = tui::Block::bordered();
  b.border_style = pal::fg(focused ? pal::kAccent : pal::kRule);
  b.title(Line(Span(std::string(title), focused ? styled(pal::kAccent, std::nullopt, true) : pal::fg(pal::kMuted))));
  return b;
}

Line spinner_line(std::string_view t) {
  return Line(Span("  " + view_contract::spinner_text(t), pal::fg(pal::kMuted)));
}

namespace {

std::size_t chars(std::string_view t) { return text::char_count(t); }

// `position` is an index into the `content` items, not a screen row: the tree passes its cursor's
// index and its number of visible rows. The track symbol is cleared to leave the thumb without a
// drawn track.
void vertical_thumb(tui::Buffer& buf, Rect area, std::size_t content, std::size_t position, std::size_t viewport) {
  tui::Scrollbar bar;
  bar.track_symbol.reset();
  bar.thumb_style = pal::fg(pal::kBorder);
  tui::render(bar, area, buf, tui::ScrollbarState{content, position, viewport});
}

// Rows of a message wrapped at `w` words as the browser's bottom line counts them.
std::size_t wrapped_rows(std::string_view message, std::size_t w) {
  // A width of zero would divide by zero below.
  if (w == 0) return 1;
  // Each line between newlines starts at one row, even an empty one, so a message ending in a
  // newline counts one more. Words are then placed greedily, with `fill` the characters used on
  // the current row. At w = 5, "ab cdefgh" puts "ab" on row one (fill 2); "cdefgh" does not fit
  // after it and takes rows two and three (fill 1), so three rows in all.
  std::size_t rows = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = message.find('\n', start);
    const std::string_view line = message.substr(start, end == std::string_view::npos ? message.npos : end - start);
    std::size_t r = 1, fill = 0;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && text::is_ascii_space(line[i])) ++i;
      std::size_t j = i;
      while (j < line.size() && !text::is_ascii_space(line[j])) ++j;
      // Only blanks were left on the line. Without this exit an empty word would go through the
      // fitting below and could add a row.
      if (j == i) break;
      const std::size_t L = chars(line.substr(i, j - i));
      if (fill > 0 && fill + 1 + L <= w) {
        fill += 1 + L;
      } else {
        // A row is added only if the current one holds something, so a line's first word does not
        // add one. A word longer than w runs over (L - 1) / w further rows and its remainder
        // becomes `fill`: L = 10 at w = 5 adds one row and sets fill to 5, because the plain
        // remainder 0 would read as an empty row.
        if (fill > 0) ++r;
        if (L > w) r += (L - 1) / w;
        fill = L % w == 0 ? w : L % w;
      }
      i = j;
    }
    rows += r;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return rows;
}

// The result is a view into `message`, so that text must outlive it. Without a newline the whole
// message is taken; with "\r\n" endings the "\r" goes too.
std::string_view first_line(std::string_view message) {
  std::string_view l = message.substr(0, message.find('\n'));
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

std::string short_id(std::string_view id) { return backend::short_commit(id); }

// Ages are whole units rounded down, up to 30 days (2592000 seconds): 119 seconds gives "1m" and
// 90000 gives "1d". Older dates show as day and month in local time, without the year.
std::string age_text(std::string_view date) {
  const std::int64_t t = state::timestamp_seconds(date);
  // The smallest value is treated as no date. It has to be caught before the subtraction below,
  // which would overflow with it.
  if (t == std::numeric_limits<std::int64_t>::min()) return "—";
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t s = now - t;
  // A date ahead of this machine's clock has a negative age and shows as "0s".
  if (s < 60) return fmt::format("{}s", std::max<std::int64_t>(s, 0));
  if (s < 3600) return fmt::format("{}m", s / 60);
  if (s < 86400) return fmt::format("{}h", s / 3600);
  if (s < 2592000) return fmt::format("{}d", s / 86400);
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm local{};
  localtime_r(&tt, &local);
  char out[16];
  std::strftime(out, sizeof out, "%d %b", &local);
  return out;
}

// First item to draw when `h` rows show `n` items with the cursor at `c`. The window stays at the
// top until the cursor passes its last row, then keeps the cursor on that row: h = 10, n = 30, c =
// 14 starts at 5 and shows 5 to 14. The limit n - h keeps the last page full, and the two tests
// keep both unsigned subtractions from wrapping.
std::size_t window_start(std::size_t h, std::size_t n, std::size_t c) {
  if (h < n && c >= h) return std::min(n - h, c - h + 1);
  return 0;
}

void render_branches(tui::Buffer& buf, Rect area, const state::RepoBrowser& b) {
  const tui::Block block = pane_block(" BRANCHES ", b.pane == state::Pane::Branches);
  tui::render(block, area, buf);
  const Rect in = tui::inner(block, area);
  if (in.width == 0 || in.height == 0) return;
  if (b.branches.empty()) {
    draw_lines(buf, in, {b.refs_loading ? spinner_line("Loading…") : Line(Span("  No branches", pal::fg(pal::kMuted)))});
    return;
  }
  const std::size_t w = in.width;
  // The cursor row stays marked while another pane has the focus, in the idle colour.
  const Color sel = b.pane == state::Pane::Branches ? pal::kCursorBg : pal::kIdleCursorBg;
  std::vector<Line> lines;
  const std::size_t first = window_start(in.height, b.branches.size(), b.branch_cursor);
  for (std::size_t i = first; i < b.branches.size() && lines.size() < in.height; ++i) {
    const bool cur = i == b.branch_cursor;
    std::optional<Color> bg = cur ? std::optional<Color>(sel) : std::nullopt;
    // The marker (2), the name (w - 11) and a blank (1) leave 8 cells for the id, so a pane 30
    // wide gives names 19. At 10 cells or fewer the name gets none, as the subtraction would wrap.
    lines.push_back(Line(std::vector<Span>{
        Span(cur ? "● " : "  ", styled(cur ? pal::kCyan : pal::kMuted, bg)),
        Span(pad_right(b.branches[i].name, w > 10 ? w - 11 : 0), styled(cur ? kWhite : pal::kText, bg)),
        Span(" " + short_id(b.branches[i].commit), styled(pal::kMuted, bg))}));
  }
  draw_lines(buf, in, lines);
}

void render_commits(tui::Buffer& buf, Rect area, const state::RepoBrowser& b) {
  const tui::Block block = pane_block(" COMMITS ", b.pane == state::Pane::Commits);
  tui::render(block, area, buf);
  const Rect in = tui::inner(block, area);
  if (in.width == 0 || in.height == 0) return;
  if (b.commits.empty()) {
    draw_lines(buf, in, {b.refs_loading ? spinner_line("Loading…") : Line(Span("  No commits", pal::fg(pal::kMuted)))});
    return;
  }
  const std::size_t w = in.width;
  const Color sel = b.pane == state::Pane::Commits ? pal::kCursorBg : pal::kIdleCursorBg;
  std::vector<Line> lines;
  const std::size_t first = window_start(in.height, b.commits.size(), b.commit_cursor);
  for (std::size_t i = first; i < b.commits.size() && lines.size() < in.height; ++i) {
    const bool cur = i == b.commit_cursor;
    // Two marks that can fall on different rows: the dot shows the commit whose tree is open, the
    // background and bright id show the cursor. In the branches pane both follow the cursor.
    const bool current = b.commits[i].id == b.commit;
    std::optional<Color> bg = cur ? std::optional<Color>(sel) : std::nullopt;
    lines.push_back(Line(std::vector<Span>{
        Span(current ? "● " : "  ", styled(current ? pal::kAccent : pal::kMuted, bg)),
        Span(short_id(b.commits[i].id), styled(cur ? kWhite : pal::kText, bg)),
        Span(" " + pad_left(age_text(b.commits[i].last_modified), w > 10 ? w - 11 : 0), styled(pal::kMuted, bg))}));
  }
  draw_lines(buf, in, lines);
}

// The browser is not const here because the pane stores its visible row count in it. The heading
// is drawn first, then either one notice or the window of rows that holds the cursor.
void render_tree(tui::Buffer& buf, Rect area, state::RepoBrowser& b) {
  const tui::Block block = pane_block(" TREE ", b.pane == state::Pane::Tree);
  tui::render(block, area, buf);
  const Rect in = tui::inner(block, area);
  if (in.width == 0 || in.height == 0) return;
  const std::size_t w = in.width;
  // The guide and the name keep 16 cells before a narrow pane shows MODE, then SIZE: a
  // tree of sizes without names tells nothing.
  constexpr std::size_t kNameFloor = 16;
  // Each optional column takes 9 cells, a blank and 8 for the value. SIZE appears from 26 cells
  // and MODE from 35, so at both thresholds the name room is exactly 16.
  const bool show_mode = w >= kNameFloor + 18 + 1;
  const bool show_size = w >= kNameFloor + 9 + 1;
  // The last 1 keeps a cell free at the right end of each row. At w = 30 only SIZE shows,
  // `columns` is 10 and the name room is 20.
  const std::size_t columns = (show_size ? 9 : 0) + (show_mode ? 9 : 0) + 1;
  const std::size_t name_room = w >= columns ? w - columns : 0;
  std::string head = pad_right("PATH", name_room);
  if (show_size) head += " " + pad_left("SIZE", 8);
  if (show_mode) head += " " + pad_left("MODE", 8);
  tui::set_line(buf, in.x, in.y, Line(Span(std::move(head), styled(pal::kMuted, std::nullopt, true))), in.width);
  const Rect rows{in.x, static_cast<std::uint16_t>(in.y + 1), in.width,
                  static_cast<std::uint16_t>(std::max(1, in.height - 1))};
  // `rows` is forced to at least one row, which in a pane one row high would lie below it. Leaving
  // here shows just the heading.
  if (in.height < 2) return;
  b.tree_viewport = std::max<std::uint64_t>(1, rows.height);
  const state::TreeLines lines = b.tree_lines();
  if (lines->empty()) {
    // The order of these tests matters: a tree still loading or one that failed also has no lines,
    // and must not be reported as a search without matches or as a commit without files.
    Line notice;
    if (b.commit.empty())
      notice = Line(Span("  Select a branch or commit", pal::fg(pal::kMuted)));
    else if (b.tree.loading.contains(""))
      notice = spinner_line("Loading commit tree…");
    else if (auto e = b.tree.errors.find(""); e != b.tree.errors.end())
      notice = Line(Span(e->second, pal::fg(pal::kMuted)));
    else if (!domain::search::effective_query(b.search.query).empty())
      notice = Line(Span("  No files match this search", pal::fg(pal::kMuted)));
    else
      notice = Line(Span("  This commit has no files", pal::fg(pal::kMuted)));
    draw_lines(buf, rows, {notice});
    return;
  }
  const Color sel = b.pane == state::Pane::Tree ? pal::kCursorBg : pal::kIdleCursorBg;
  std::vector<Line> out;
  const std::size_t first = window_start(rows.height, lines->size(), b.tree_cursor);
  for (std::size_t i = first; i < lines->size() && out.size() < rows.height; ++i) {
    const state::TreeLine& l = (*lines)[i];
    const bool cur = i == b.tree_cursor;
    std::optional<Color> bg = cur ? std::optional<Color>(sel) : std::nullopt;
    const bool dir = !l.entry.is_file;
    // Loading is tested before expanded, so a directory that is both shows "… ". Each marker is
    // two characters wide, which the room for the name below counts on.
    const char* marker = !dir ? "  " : b.tree.loading.contains(l.path) ? "… " : b.tree.expanded.contains(l.path) ? "- " : "+ ";
    const std::size_t guide = chars(l.prefix);
    // The guide and marker come out of the name's room, so SIZE and MODE stay aligned at any
    // depth: a room of 16 with a guide of 6 leaves 8. A guide too deep leaves 0 instead of
    // wrapping.
    const std::size_t room = name_room > guide + 2 ? name_room - guide - 2 : 0;
    const Style name_style = dir ? styled(pal::kCyan, bg, true) : styled(cur ? kWhite : pal::kText, bg);
    Line line(std::vector<Span>{Span(l.prefix, styled(pal::kRule, bg)), Span(marker, styled(pal::kMuted, bg)),
                                Span(pad_right(l.entry.name, room), name_style)});
    if (show_size) {
      line.push(Span(" ", styled(pal::kMuted, bg)));
      line.push(Span(pad_left(human_size(l.entry.size), 8), styled(pal::kMuted, bg)));
    }
    if (show_mode) {
      line.push(Span(" ", styled(pal::kMuted, bg)));
      line.push(Span(pad_left(l.entry.mode, 8), styled(pal::kMuted, bg)));
    }
    out.push_back(std::move(line));
  }
  draw_lines(buf, rows, out);
  if (lines->size() > rows.height) {
    // One column wider than the rows, so the right edge of the bar's area is the pane's border and
    // not the text.
    Rect bar = rows;
    bar.width = static_cast<std::uint16_t>(bar.width + 1);
    vertical_thumb(buf, bar, lines->size(), b.tree_cursor, rows.height);
  }
}

}  // namespace

// Works from the outside in: the frame or title line leaves `work`, the height of the bottom line
// is settled, and only then is `work` split into header, panes and bottom. The panes get their
// areas from that split, so a longer status makes them shorter.
void render_browser(tui::Buffer& buf, Rect area, state::RepoBrowser& b, view_contract::LiveState live_state, bool refreshing,
                    bool nested) {
  if (area.width == 0 || area.height == 0) return;
  Span badge;
  if (refreshing) {
    badge = view_contract::refresh_span();
  } else {
    const view_contract::LiveLabel live = view_contract::live_label(live_state);
    // The browser's frame draws a lost connection in the terminal's own red.
    const Color colour = live_state == view_contract::LiveState::Unavailable ? Color::Red : live.colour;
    badge = Span(std::string(live.text), pal::fg(colour));
  }
  Line title(std::vector<Span>{Span(" REPOSITORY BROWSER ", styled(pal::kBorder, std::nullopt, true)),
                               Span(fmt::format("@{}/{}  ", b.repo.owner, b.repo.id), styled(kWhite, std::nullopt, true)),
                               badge});
  Rect work = area;
  // The search indicator goes into the frame's lower border, so a nested browser, which has no
  // frame, does not draw it.
  const auto indicator = domain::search::title_line(b.search, b.tree_lines()->size(), b.loaded_entry_total(), pal::kAccent);
  if (!nested) {
    tui::Block frame = tui::Block::bordered();
    frame.border_style = pal::fg(pal::kBorder);
    frame.title(title);
    if (indicator) frame.title_bottom(*indicator);
    tui::render(frame, area, buf);
    work = tui::inner(frame, area);
  } else {
    tui::set_line(buf, area.x, area.y, title, area.width);
    // The height is at least 1 after the test at the top, so this cannot go below zero; an area
    // one row high ends at the next test with just its title.
    work = Rect{area.x, static_cast<std::uint16_t>(area.y + 1), area.width, static_cast<std::uint16_t>(area.height - 1)};
  }
  if (work.width == 0 || work.height == 0) return;
  std::uint16_t bottom = 1;
  if (!b.status) {
    // A nested browser without a status gives the row to its panes, except during an active
    // search: then the row is kept free but nothing is drawn in it here.
    bottom = nested && !b.search.active ? 0 : 1;
  } else {
    const std::size_t r = std::max<std::size_t>(1, wrapped_rows(*b.status, work.width));
    // Three rows are held back, two for the header and one for the panes. With 20 rows of work
    // area, a status that wraps to 25 rows gets 17. In a very low area the status still gets one.
    bottom = static_cast<std::uint16_t>(std::min<std::size_t>(std::max(1, work.height - 3), r));
  }
  const auto rows = tui::split(tui::Layout::vertical({tui::Constraint::length(2), tui::Constraint::min(1),
                                                      tui::Constraint::length(bottom)}),
                               work);
  // The first branch in list order that points at the open commit names it. A commit that no
  // branch points at directly reads "detached", as does having no commit open.
  std::string ref = "detached";
  for (const BranchItem& br : b.branches)
    if (br.commit == b.commit && !b.commit.empty()) {
      ref = br.name;
      break;
    }
  const auto status = state::build_status(b.repo);
  const std::string_view msg = first_line(b.message);
  draw_lines(buf, rows[0],
             {Line(std::vector<Span>{Span(" REF ", pal::fg(pal::kMuted)), Span(ref, styled(pal::kCyan, std::nullopt, true)),
                                     Span("   COMMIT ", pal::fg(pal::kMuted)),
                                     Span(b.commit.empty() ? std::string("—") : std::string(b.commit.substr(0, text::byte_offset_of_char(b.commit, 8))),
                                          pal::fg(pal::kAccent)),
                                     Span("   TYPE ", pal::fg(pal::kMuted)),
                                     Span(text::to_ascii_lower(b.repo.type), pal::fg(type_colour(b.repo.type))),
                                     Span("   BUILD ", pal::fg(pal::kMuted)),
                                     Span(std::string(state::build_word(b.repo)), pal::fg(status_colour(status)))}),
              Line(std::vector<Span>{Span(" MESSAGE ", pal::fg(pal::kMuted)),
                                     Span(msg.empty() ? std::string("Select a branch or commit") : std::string(msg),
                                          pal::fg(pal::kText))})});
  const auto panes = tui::split(tui::Layout::horizontal({tui::Constraint::percentage(27), tui::Constraint::percentage(43),
                                                         tui::Constraint::percentage(30)}),
                                rows[1]);
  const auto refs = tui::split(tui::Layout::vertical({tui::Constraint::percentage(40), tui::Constraint::percentage(60)}),
                               panes[0]);
  render_branches(buf, refs[0], b);
  render_commits(buf, refs[1], b);
  render_tree(buf, panes[1], b);
  render_preview(buf, panes[2], b);
  // The key hints belong to the framed browser. A nested one uses this space for a status alone.
  if (bottom > 0 && !(nested && !b.status)) {
    tui::Paragraph p;
    p.wrap = tui::Wrap{false};
    if (b.status)
      p.text.lines.push_back(Line(Span(*b.status, pal::fg(pal::kWarning))));
    else
      p.text.lines.push_back(Line(Span(
          pad_right("Ctrl-hjkl panes  Tab cycle  ↑↓/jk move  h/l tree or preview  E read-only edit  / search  Esc repositories",
                    rows[2].width),
          pal::fg(pal::kMuted))));
    tui::render(p, rows[2], buf);
  }
}

}  // namespace kavro::apps::repos::draw
