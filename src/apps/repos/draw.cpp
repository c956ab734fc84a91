#include "apps/repos/draw.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "apps/repos/backend.hpp"
#include "apps/view_contract/layout.hpp"
#include "apps/view_contract/palette.hpp"
#include "apps/view_contract/row_painter.hpp"
#include "apps/view_contract/table_columns.hpp"
#include "common/timestamps.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/layout.hpp"
#include "platform/tui/paragraph.hpp"
#include "platform/tui/scrollbar.hpp"
#include "ui/highlight.hpp"
#include "ui/tags.hpp"
#include "ui/text.hpp"

namespace kavro::apps::repos::draw {

namespace pal = view_contract::palette;
namespace text = platform::text;
using tui::Color;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;

namespace {

constexpr Color kWhite = Color::White;
using backend::BranchItem;
using backend::FilePreview;

bool has_tag_exact(const RepoRow& row, std::string_view tag) { return std::ranges::find(row.tags, tag) != row.tags.end(); }

std::size_t chars(std::string_view t) { return text::char_count(t); }

Style st(Color fg, std::optional<Color> bg = std::nullopt, bool bold = false) {
  Style s = pal::fg(fg);
  if (bg) s = s.with_bg(*bg);
  if (bold) s = s.with(tui::Modifier::BOLD);
  return s;
}

// The listings' type classes: code, image or pod, job, anything else.
Color type_colour(std::string_view type) {
  const std::string t = text::to_ascii_lower(text::trim(type));
  if (t == "code") return pal::kGrey;
  if (t == "image" || t == "pod") return pal::kAccent;
  if (t == "job") return pal::kCyan;
  return pal::kMuted;
}

Color status_colour(std::optional<state::BuildStatus> s) {
  if (!s) return pal::kMuted;
  switch (*s) {
    case state::BuildStatus::Ready:
      return pal::kSuccess;
    case state::BuildStatus::Building:
      return pal::kAccent;
    case state::BuildStatus::Failed:
      return pal::kDanger;
    case state::BuildStatus::Stale:
      return pal::kWarning;
    default:
      return pal::kMuted;
  }
}

std::string repo_id_text(const RepoRow& row, bool owners) {
  return owners ? fmt::format("@{}/{}", row.owner, row.id) : std::string(text::trim(row.id));
}

std::string image_labels_text(const RepoRow& row) {
  const auto labels = state::image_labels(row);
  if (labels.empty()) return "—";
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) out += ", ";
    out += labels[i];
  }
  return out;
}

std::string right_in(std::string_view t, std::size_t w) { return pad_left(t, w); }

struct Activity {
  std::size_t w1 = 1, w2 = 1, w3 = 1, pad = 8;
  std::size_t width() const { return w1 + w2 + w3 + pad; }
};

std::string cell_text(RepoColumn kind, const RepoRow& row, bool owners) {
  switch (kind) {
    case RepoColumn::RepoId:
      return repo_id_text(row, owners);
    case RepoColumn::Type:
      return text::to_ascii_lower(text::trim(row.type));
    case RepoColumn::Shared:
      return "- - - -";
    case RepoColumn::Build:
      return build_status_label(row);
    case RepoColumn::Image:
      return image_labels_text(row);
    case RepoColumn::Views:
      return ui::compact_count(row.views);
    case RepoColumn::Name:
      return std::string(text::trim(row.name));
    case RepoColumn::Updated:
      return common::time_format::relative_time(text::trim(row.updated), true);
    case RepoColumn::Activity:
      return {};
  }
  return {};
}

std::uint32_t width_of(RepoColumn kind, const state::RowWidths& w, bool owners) {
  switch (kind) {
    case RepoColumn::RepoId: return owners ? w.id_with_owner : w.id_alone;
    case RepoColumn::Type: return w.type;
    case RepoColumn::Build: return w.build;
    case RepoColumn::Image: return w.image;
    case RepoColumn::Views: return w.views;
    case RepoColumn::Name: return w.name;
    case RepoColumn::Updated: return w.updated;
    default: return 0;
  }
}

state::RowWidths measure_row(const RepoRow& row) {
  // Display cells of the text as the table draws it, so a wide name gets its cells.
  auto n = [](const std::string& t) { return static_cast<std::uint32_t>(ui::safe_cells(t)); };
  state::RowWidths w;
  w.id_with_owner = n(cell_text(RepoColumn::RepoId, row, true));
  w.id_alone = n(cell_text(RepoColumn::RepoId, row, false));
  w.type = n(cell_text(RepoColumn::Type, row, true));
  w.build = n(cell_text(RepoColumn::Build, row, true));
  w.image = n(cell_text(RepoColumn::Image, row, true));
  w.views = n(cell_text(RepoColumn::Views, row, true));
  w.name = n(cell_text(RepoColumn::Name, row, true));
  w.updated = n(cell_text(RepoColumn::Updated, row, true));
  w.comments = n(ui::compact_count(row.comments));
  w.likes = n(ui::compact_count(row.topic_likes));
  w.dislikes = n(ui::compact_count(row.topic_dislikes));
  return w;
}

// The measured widths of the visible rows; without a state (a plain row list) measured here.
std::vector<state::RowWidths> widths_of(const std::vector<const RepoRow*>& rows, const state::ReposState* s) {
  std::vector<state::RowWidths> out;
  out.reserve(rows.size());
  if (!s) {
    for (const RepoRow* r : rows) out.push_back(measure_row(*r));
    return out;
  }
  if (!s->measured || s->measured->first != s->rows_revision() || s->measured->second.size() != s->rows().size()) {
    std::vector<state::RowWidths> all;
    all.reserve(s->rows().size());
    for (const RepoRow& r : s->rows()) all.push_back(measure_row(r));
    s->measured = std::make_pair(s->rows_revision(), std::move(all));
  }
  const RepoRow* base = s->rows().data();
  for (const RepoRow* r : rows) out.push_back(s->measured->second[static_cast<std::size_t>(r - base)]);
  return out;
}

Activity activity_layout(const std::vector<state::RowWidths>& widths) {
  Activity a;
  for (const auto& w : widths) {
    a.w1 = std::max<std::size_t>(a.w1, w.comments);
    a.w2 = std::max<std::size_t>(a.w2, w.likes);
    a.w3 = std::max<std::size_t>(a.w3, w.dislikes);
  }
  const std::size_t sum = a.w1 + a.w2 + a.w3;
  a.pad = std::max<std::size_t>(8, sum + 2) - sum;
  return a;
}

std::size_t measure_column(RepoColumn kind, const std::vector<state::RowWidths>& widths, bool owners, const Activity& a) {
  auto longest = [&] {
    std::size_t w = 0;
    for (const auto& rw : widths) w = std::max<std::size_t>(w, width_of(kind, rw, owners));
    return w;
  };
  switch (kind) {
    case RepoColumn::RepoId:
      return std::clamp<std::size_t>(longest(), 7, 38);
    case RepoColumn::Type:
      return std::max<std::size_t>(longest(), 4);
    case RepoColumn::Shared:
      return 7;
    case RepoColumn::Build:
      return std::max<std::size_t>(longest(), 5);
    case RepoColumn::Image:
      return std::clamp<std::size_t>(longest(), 5, 28);
    case RepoColumn::Activity:
      return a.width();
    case RepoColumn::Views:
      return std::max<std::size_t>(longest(), 5);
    case RepoColumn::Name:
      return std::clamp<std::size_t>(longest(), 4, 32);
    case RepoColumn::Updated:
      return std::max<std::size_t>(longest(), 7);
  }
  return 1;
}

std::string_view header_of(RepoColumn k) {
  static constexpr std::string_view kHeaders[] = {"REPO ID",  "TYPE",  "SHARED", "BUILD",  "IMAGE",
                                                  "ACTIVITY", "VIEWS", "NAME",   "UPDATED"};
  return kHeaders[static_cast<int>(k)];
}

bool right_aligned(RepoColumn k) {
  return k == RepoColumn::Activity || k == RepoColumn::Views || k == RepoColumn::Updated;
}

std::vector<PlannedColumn> plan_with(const std::vector<state::RowWidths>& rows, bool owners, std::size_t avail,
                                     const Activity& a) {
  std::vector<PlannedColumn> plan;
  for (int k = 0; k < 9; ++k) {
    const auto kind = static_cast<RepoColumn>(k);
    plan.push_back({kind, measure_column(kind, rows, owners, a)});
  }
  // The repository's id and name keep their width while any other column can give.
  const auto col = [](RepoColumn k) { return static_cast<int>(k); };
  view_contract::TableNarrowing rules;
  rules.drop = {col(RepoColumn::Name), col(RepoColumn::Views), col(RepoColumn::Activity)};
  rules.counted_at_most = {{col(RepoColumn::Name), 5}, {col(RepoColumn::Image), 5}};
  rules.narrow_first = {{col(RepoColumn::Image), 5}};
  rules.identifying = {{col(RepoColumn::Name), 5}, {col(RepoColumn::RepoId), 8}};
  rules.grow = {col(RepoColumn::Name), col(RepoColumn::Image), col(RepoColumn::RepoId)};
  std::vector<view_contract::TableColumn> natural;
  for (const PlannedColumn& c : plan) natural.push_back({col(c.kind), c.width});
  plan.clear();
  for (const view_contract::TableColumn& c : view_contract::fit_table(std::move(natural), avail, rules)) {
    plan.push_back({static_cast<RepoColumn>(c.id), c.width});
  }
  return plan;
}

void append_cell(std::vector<Span>& out, RepoColumn kind, std::size_t width, const RepoRow& row, bool owners,
                 const Activity& a, Color bg) {
  auto on = [&](Color fg, bool bold = false) { return st(fg, bg, bold); };
  if (kind == RepoColumn::Activity) {
    std::vector<Span> pieces{
        Span(right_in(ui::compact_count(row.comments), a.w1) + std::string(a.pad - a.pad / 2, ' '), on(pal::kText)),
        Span(right_in(ui::compact_count(row.topic_likes), a.w2), on(pal::kAccent)),
        Span(std::string(a.pad / 2, ' '), on(pal::kText)),
        Span(right_in(ui::compact_count(row.topic_dislikes), a.w3), on(pal::kText))};
    for (auto& s : ui::fit_spans(std::move(pieces), width, on(pal::kText))) out.push_back(std::move(s));
    return;
  }
  if (kind == RepoColumn::Shared) {
    const std::pair<bool, std::pair<const char*, Color>> flags[] = {
        {row.scope.is_public, {"P", pal::kDanger}},
        {row.scope.connected, {"C", pal::kWarning}},
        {row.scope.user_group, {"@", pal::kSuccess}},
        {row.scope.organisation, {"+", pal::kSuccess}}};
    std::vector<Span> pieces;
    for (std::size_t i = 0; i < 4; ++i) {
      if (i) pieces.emplace_back(" ", on(pal::kMuted));
      if (flags[i].first)
        pieces.emplace_back(flags[i].second.first, on(flags[i].second.second, true));
      else
        pieces.emplace_back("-", on(pal::kMuted));
    }
    for (auto& s : ui::fit_spans(std::move(pieces), width, on(pal::kText))) out.push_back(std::move(s));
    return;
  }
  Color fg = pal::kText;
  bool bold = false;
  switch (kind) {
    case RepoColumn::RepoId:
      fg = row.mine ? kWhite : pal::kText;
      break;
    case RepoColumn::Type:
      fg = type_colour(row.type);
      break;
    case RepoColumn::Build:
      fg = status_colour(state::build_status(row));
      break;
    case RepoColumn::Image:
      fg = state::image_labels(row).empty() ? pal::kMuted : pal::kCyan;
      break;
    case RepoColumn::Updated:
      fg = pal::kMuted;
      break;
    default:
      break;
  }
  const std::string t = cell_text(kind, row, owners);
  out.emplace_back(ui::pad_cells(t, width, right_aligned(kind)), on(fg, bold));
}

void draw_lines(tui::Buffer& buf, Rect area, const std::vector<Line>& lines) {
  for (std::size_t i = 0; i < lines.size() && i < area.height; ++i)
    tui::set_line(buf, area.x, static_cast<std::uint16_t>(area.y + i), lines[i], area.width);
}

void vertical_thumb(tui::Buffer& buf, Rect area, std::size_t content, std::size_t position, std::size_t viewport) {
  tui::Scrollbar bar;
  bar.track_symbol.reset();
  bar.thumb_style = pal::fg(pal::kBorder);
  tui::render(bar, area, buf, tui::ScrollbarState{content, position, viewport});
}

// Rows of a message wrapped at `w` words as the browser's bottom line counts them.
std::size_t wrapped_rows(std::string_view message, std::size_t w) {
  if (w == 0) return 1;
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
      if (j == i) break;
      const std::size_t L = chars(line.substr(i, j - i));
      if (fill > 0 && fill + 1 + L <= w) {
        fill += 1 + L;
      } else {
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

std::string_view first_line(std::string_view message) {
  std::string_view l = message.substr(0, message.find('\n'));
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

std::string short_id(std::string_view id) { return backend::short_commit(id); }

std::string age_text(std::string_view date) {
  const std::int64_t t = state::timestamp_seconds(date);
  if (t == std::numeric_limits<std::int64_t>::min()) return "—";
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t s = now - t;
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

std::size_t window_start(std::size_t h, std::size_t n, std::size_t c) {
  if (h < n && c >= h) return std::min(n - h, c - h + 1);
  return 0;
}

tui::Block pane_block(std::string_view title, bool focused) {
  tui::Block b = tui::Block::bordered();
  b.border_style = pal::fg(focused ? pal::kAccent : pal::kRule);
  b.title(Line(Span(std::string(title), focused ? st(pal::kAccent, std::nullopt, true) : pal::fg(pal::kMuted))));
  return b;
}

Line spinner_line(std::string_view t) {
  return Line(Span("  " + view_contract::spinner_text(t), pal::fg(pal::kMuted)));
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
  const Color sel = b.pane == state::Pane::Branches ? pal::kCursorBg : pal::kIdleCursorBg;
  std::vector<Line> lines;
  const std::size_t first = window_start(in.height, b.branches.size(), b.branch_cursor);
  for (std::size_t i = first; i < b.branches.size() && lines.size() < in.height; ++i) {
    const bool cur = i == b.branch_cursor;
    std::optional<Color> bg = cur ? std::optional<Color>(sel) : std::nullopt;
    lines.push_back(Line(std::vector<Span>{
        Span(cur ? "● " : "  ", st(cur ? pal::kCyan : pal::kMuted, bg)),
        Span(pad_right(b.branches[i].name, w > 10 ? w - 11 : 0), st(cur ? kWhite : pal::kText, bg)),
        Span(" " + short_id(b.branches[i].commit), st(pal::kMuted, bg))}));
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
    const bool current = b.commits[i].id == b.commit;
    std::optional<Color> bg = cur ? std::optional<Color>(sel) : std::nullopt;
    lines.push_back(Line(std::vector<Span>{
        Span(current ? "● " : "  ", st(current ? pal::kAccent : pal::kMuted, bg)),
        Span(short_id(b.commits[i].id), st(cur ? kWhite : pal::kText, bg)),
        Span(" " + pad_left(age_text(b.commits[i].last_modified), w > 10 ? w - 11 : 0), st(pal::kMuted, bg))}));
  }
  draw_lines(buf, in, lines);
}

void render_tree(tui::Buffer& buf, Rect area, state::RepoBrowser& b) {
  const tui::Block block = pane_block(" TREE ", b.pane == state::Pane::Tree);
  tui::render(block, area, buf);
  const Rect in = tui::inner(block, area);
  if (in.width == 0 || in.height == 0) return;
  const std::size_t w = in.width;
  // The guide and the name keep 16 cells before a narrow pane shows MODE, then SIZE: a
  // tree of sizes without names tells nothing.
  constexpr std::size_t kNameFloor = 16;
  const bool show_mode = w >= kNameFloor + 18 + 1;
  const bool show_size = w >= kNameFloor + 9 + 1;
  const std::size_t columns = (show_size ? 9 : 0) + (show_mode ? 9 : 0) + 1;
  const std::size_t name_room = w >= columns ? w - columns : 0;
  std::string head = pad_right("PATH", name_room);
  if (show_size) head += " " + pad_left("SIZE", 8);
  if (show_mode) head += " " + pad_left("MODE", 8);
  tui::set_line(buf, in.x, in.y, Line(Span(std::move(head), st(pal::kMuted, std::nullopt, true))), in.width);
  const Rect rows{in.x, static_cast<std::uint16_t>(in.y + 1), in.width,
                  static_cast<std::uint16_t>(std::max(1, in.height - 1))};
  if (in.height < 2) return;
  b.tree_viewport = std::max<std::uint64_t>(1, rows.height);
  const state::TreeLines lines = b.tree_lines();
  if (lines->empty()) {
    Line notice;
    if (b.commit.empty())
      notice = Line(Span("  Select a branch or commit", pal::fg(pal::kMuted)));
    else if (b.tree.loading.contains(""))
      notice = spinner_line("Loading commit tree…");
    else if (auto e = b.tree.errors.find(""); e != b.tree.errors.end())
      notice = Line(Span(e->second, pal::fg(pal::kMuted)));
    else if (!search::effective_query(b.search.query).empty())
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
    const char* marker = !dir ? "  " : b.tree.loading.contains(l.path) ? "… " : b.tree.expanded.contains(l.path) ? "- " : "+ ";
    const std::size_t guide = chars(l.prefix);
    const std::size_t room = name_room > guide + 2 ? name_room - guide - 2 : 0;
    const Style name_style = dir ? st(pal::kCyan, bg, true) : st(cur ? kWhite : pal::kText, bg);
    Line line(std::vector<Span>{Span(l.prefix, st(pal::kRule, bg)), Span(marker, st(pal::kMuted, bg)),
                                Span(pad_right(l.entry.name, room), name_style)});
    if (show_size) {
      line.push(Span(" ", st(pal::kMuted, bg)));
      line.push(Span(pad_left(human_size(l.entry.size), 8), st(pal::kMuted, bg)));
    }
    if (show_mode) {
      line.push(Span(" ", st(pal::kMuted, bg)));
      line.push(Span(pad_left(l.entry.mode, 8), st(pal::kMuted, bg)));
    }
    out.push_back(std::move(line));
  }
  draw_lines(buf, rows, out);
  if (lines->size() > rows.height) {
    Rect bar = rows;
    bar.width = static_cast<std::uint16_t>(bar.width + 1);
    vertical_thumb(buf, bar, lines->size(), b.tree_cursor, rows.height);
  }
}

void render_preview(tui::Buffer& buf, Rect area, state::RepoBrowser& b) {
  const bool focused = b.pane == state::Pane::Preview;
  const tui::Block block = pane_block(" PREVIEW ", focused);
  tui::render(block, area, buf);
  const Rect in = tui::inner(block, area);
  if (in.width == 0 || in.height == 0) return;
  const FilePreview& p = b.preview;
  if (p.loading) {
    draw_lines(buf, in, {spinner_line("Loading blob…")});
    return;
  }
  if (p.error) {
    draw_lines(buf, in, {Line(Span(*p.error, pal::fg(pal::kDanger)))});
    return;
  }
  if (p.path.empty()) {
    draw_lines(buf, in,
               {Line(Span("Select a file to preview it", pal::fg(pal::kMuted))), Line(),
                Line(std::vector<Span>{Span("Repository management stays in the list. ", pal::fg(pal::kMuted)),
                                       Span("This view is read-only.", pal::fg(pal::kAccent))})});
    return;
  }
  const Rect header{in.x, in.y, in.width, static_cast<std::uint16_t>(std::min<int>(2, in.height))};
  const Rect body{in.x, static_cast<std::uint16_t>(in.y + header.height), in.width,
                  static_cast<std::uint16_t>(std::max(1, in.height - header.height))};
  const state::PreviewLines& lines = preview_lines(b);
  view_contract::Pager& page = b.view.page;
  view_contract::fit_two_way_page(body, lines.line_count(), lines.widest, page);
  std::vector<Span> h1{Span(p.path, st(pal::kCyan, std::nullopt, true))};
  if (lines.code && lines.code->syntax())
    h1.emplace_back(fmt::format("  ·  {}", text::to_ascii_upper(*lines.code->syntax())), st(pal::kAccent, std::nullopt, true));
  std::vector<Span> h2{Span(human_size(p.size), pal::fg(pal::kMuted)), Span("  ·  mode ", pal::fg(pal::kMuted)),
                       Span(text_or_dash(p.mode), pal::fg(pal::kText))};
  if (p.truncated) h2.emplace_back("  ·  truncated", pal::fg(pal::kWarning));
  if (focused && !p.binary)
    h2.emplace_back(fmt::format("  ·  line {}  col {}", page.scroll + 1, page.scroll_x + 1), pal::fg(pal::kMuted));
  draw_lines(buf, header, {Line(std::move(h1)), Line(std::move(h2))});
  view_contract::draw_two_way_page(
      buf, body,
      view_contract::PageSource{lines.line_count(), lines.widest, [&lines](std::size_t i) { return lines.line(i); }},
      page, pal::fg(p.binary || lines.message ? pal::kMuted : pal::kText),
      view_contract::PageBars{pal::fg(pal::kBorder), pal::fg(pal::kAccent), pal::fg(pal::kRule)});
}

}  // namespace

std::string text_or_dash(std::string_view t) { return text::trim(t).empty() ? "—" : std::string(t); }

std::string human_size(std::uint64_t bytes) { return ui::human_size(bytes); }

std::string preview_display_line(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string out;
  out.reserve(line.size());
  std::size_t i = 0;
  while (i < line.size()) {
    const text::Decoded d = text::decode_at(line, i);
    if (d.ch == U'\t')
      out += "    ";
    else if (d.ch <= 0x1F || (d.ch >= 0x7F && d.ch <= 0x9F))
      out += "·";
    else if (d.valid)
      out.append(line.substr(i, d.len));
    else
      out += text::kReplacementUtf8;
    i += d.len;
  }
  return out;
}

std::string build_status_label(const RepoRow& row) {
  const auto s = state::build_status(row);
  if (!s) return "—";
  static constexpr std::string_view kGlyphs[] = {"✓", "●", "✗", "~", "·"};
  return fmt::format("{} {}", kGlyphs[static_cast<int>(*s)], state::status_word(*s));
}

std::vector<PlannedColumn> plan_columns(const std::vector<const RepoRow*>& rows, bool owners, std::size_t avail) {
  const auto widths = widths_of(rows, nullptr);
  return plan_with(widths, owners, avail, activity_layout(widths));
}

// ---- Card ----

namespace {

struct Piece {
  std::string text;
  Color colour;
  bool bold = true;
};

Line card_border(std::size_t width, std::optional<Color> bg, std::string_view left, std::string_view right,
                 std::optional<std::string_view> title) {
  const std::size_t indent = width >= 8 ? 2 : 0;
  std::vector<Span> spans;
  if (indent) spans.emplace_back(std::string(indent, ' '), st(pal::kText, bg));
  const std::size_t rest = width - indent;
  const Style frame = st(pal::kBorder, bg, true);
  if (rest < 2) {
    spans.emplace_back(pad_right(left, rest), frame);
    return Line(std::move(spans));
  }
  const std::size_t between = rest - 2;
  std::string mid = title ? fmt::format("─ {} ", *title) : std::string();
  mid = fit_text(mid, between);
  std::size_t used = text::cells(mid);
  for (; used < between; ++used) mid += "─";
  spans.emplace_back(std::string(left) + mid + std::string(right), frame);
  return Line(std::move(spans));
}

Line card_line(std::size_t width, std::optional<Color> bg, const std::vector<Piece>& pieces) {
  const std::size_t indent = width >= 8 ? 2 : 0;
  std::vector<Span> spans;
  if (indent) spans.emplace_back(std::string(indent, ' '), st(pal::kText, bg));
  const std::size_t rest = width - indent;
  if (rest < 2) {
    spans.emplace_back(std::string(rest, ' '), st(pal::kText, bg));
    return Line(std::move(spans));
  }
  const std::size_t inner = rest - 2;
  const Style frame = st(pal::kBorder, bg, true);
  spans.emplace_back("│", frame);
  std::size_t left = inner;
  for (const Piece& p : pieces) {
    if (left == 0) break;
    std::string t = fit_text(p.text, left);
    left -= std::min(left, text::cells(t));
    spans.emplace_back(std::move(t), st(p.colour, bg, p.bold));
  }
  spans.emplace_back(std::string(left, ' '), st(pal::kText, bg));
  spans.emplace_back("│", frame);
  return Line(std::move(spans));
}

}  // namespace

std::vector<Line> card_lines(const RepoRow& row, std::size_t width, bool cursor_row) {
  const std::optional<Color> bg = cursor_row ? std::optional<Color>(pal::kCardBg) : std::nullopt;
  const std::string title =
      !row.name.empty() && row.name != row.id ? fmt::format("REPOSITORY · {}", row.name) : "REPOSITORY DETAILS";
  std::vector<Line> out;
  out.push_back(card_border(width, bg, "╭", "╮", title));
  const std::string access = row.mine ? "owner" : !row.access.empty() ? row.access : "read";
  const bool writer = row.mine || row.access.find('w') != std::string::npos;
  out.push_back(card_line(width, bg,
                          {{" ID ", pal::kMuted},
                           {fmt::format("@{}/{}", row.owner, row.id), kWhite},
                           {"   TYPE ", pal::kMuted},
                           {text::to_ascii_lower(row.type), type_colour(row.type)},
                           {"   ACCESS ", pal::kMuted},
                           {access, writer ? pal::kAccent : pal::kMuted},
                           {"   VISIBILITY ", pal::kMuted},
                           {row.is_public ? "public" : "private", row.is_public ? pal::kSuccess : pal::kMuted}}));
  std::vector<Piece> tags{{" TAGS ", pal::kMuted}};
  std::vector<std::string> sorted;
  for (const std::string& t : row.tags)
    if (std::string_view tt = text::trim(t); !tt.empty() && std::ranges::find(sorted, tt) == sorted.end())
      sorted.emplace_back(tt);
  ui::sort_tags(sorted);
  for (const std::string& t : sorted) tags.push_back({fmt::format(" {} {} ", ui::tag_glyph(t), t), ui::tag_color(t)});
  if (sorted.empty()) tags.push_back({"none", pal::kMuted});
  out.push_back(card_line(width, bg, tags));
  out.push_back(card_line(width, bg,
                          {{" URL ", pal::kMuted},
                           {text_or_dash(row.url), pal::kCyan},
                           {"   SHORTNAME ", pal::kMuted},
                           {text_or_dash(row.shortname), pal::kText}}));
  std::string image = "not derived yet";
  Color image_colour = pal::kMuted;
  if (!row.images.empty()) {
    const auto& first = row.images.front();
    image = fmt::format("{}  ·  {}{}", first.shortname.empty() ? fmt::format("@{}/{}", row.owner, first.id) : first.shortname,
                        text::to_ascii_lower(first.status),
                        row.images.size() > 1 ? fmt::format("  ·  +{} more", row.images.size() - 1) : std::string());
    image_colour = pal::kAccent;
  }
  out.push_back(card_line(width, bg,
                          {{" BUILD ", pal::kMuted},
                           {build_status_label(row), status_colour(state::build_status(row))},
                           {"   IMAGE ", pal::kMuted},
                           {image, image_colour}}));
  const auto labels = state::image_labels(row);
  std::string joined;
  for (std::size_t i = 0; i < labels.size(); ++i) joined += (i ? "  ·  " : "") + labels[i];
  out.push_back(card_line(width, bg,
                          {{" LABELS ", pal::kMuted},
                           {labels.empty() ? "none" : joined, labels.empty() ? pal::kMuted : pal::kCyan},
                           {"   VIEWS ", pal::kMuted},
                           {std::to_string(row.views), pal::kAccent},
                           {"   SOCIAL ", pal::kMuted},
                           {fmt::format("{} likes  {} favs", row.likes, row.favs), pal::kMuted}}));
  out.push_back(card_line(width, bg,
                          {{" UPDATED ", pal::kMuted},
                           {text_or_dash(row.updated), pal::kText},
                           {"   CREATED ", pal::kMuted},
                           {text_or_dash(row.created), pal::kText}}));
  std::string about;
  if (row.description.empty())
    about = row.summary.empty() ? "—" : row.summary;
  else if (row.summary.empty() || row.summary == row.description)
    about = row.description;
  else
    about = fmt::format("{}  ·  {}", row.summary, row.description);
  out.push_back(card_line(width, bg, {{" ABOUT ", pal::kMuted}, {about, pal::kText}}));
  out.push_back(card_border(width, bg, "╰", "╯", std::nullopt));
  return out;
}

// ---- List ----

void render_list(tui::Buffer& buf, Rect area, state::ReposState& state) {
  if (area.width == 0 || area.height == 0) return;
  const std::size_t list_width = area.width >= 2 ? area.width - 1u : area.width;
  const bool owners = !(state.own_scope && !state.all_owners);
  const std::vector<const RepoRow*> rows = state.list.visible();
  const std::vector<state::RowWidths> widths = widths_of(rows, &state);
  const Activity activity = activity_layout(widths);
  const auto plan = plan_with(widths, owners, list_width, activity);

  std::string header = "    ";
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (i) header += "  ";
    header += right_aligned(plan[i].kind) ? pad_left(header_of(plan[i].kind), plan[i].width)
                                          : pad_right(header_of(plan[i].kind), plan[i].width);
  }
  view_contract::RowPainter painter;
  painter.header.emplace_back(Span(std::move(header), st(pal::kText, std::nullopt, true)));
  painter.glyphs = {.cursor = st(pal::kAccent, std::nullopt, true), .marked = std::nullopt,
                    .blank = st(pal::kAccent, std::nullopt, true)};
  painter.loading = "Loading available repositories…";
  painter.empty = "No repositories are available to this account";
  painter.no_match = "No repositories match this search";
  const std::size_t full_width = area.width;
  painter.lines = [&](std::size_t, std::size_t index, const view_contract::RowLook& look) {
    const RepoRow& row = state.rows()[index];
    const bool expanded = state.model().is_expanded(backend::repo_key(row.owner, row.id));
    const Color bg = look.background.value_or(Color::Reset);
    std::vector<Span> spans{Span(has_tag_exact(row, "fav") ? "*" : " ", st(pal::kWarning, bg, true)),
                            Span(has_tag_exact(row, "like") ? "+" : " ", st(pal::kAccent, bg, true)),
                            Span(" ", st(pal::kText, bg))};
    for (std::size_t c = 0; c < plan.size(); ++c) {
      if (c) spans.emplace_back("  ", st(pal::kText, bg));
      append_cell(spans, plan[c].kind, plan[c].width, row, owners, activity, bg);
      if (plan[c].kind == RepoColumn::RepoId && expanded) spans.back().style = spans.back().style.with(tui::Modifier::BOLD);
    }
    std::vector<Line> lines{Line(std::move(spans))};
    if (expanded) {
      for (Line& l : card_lines(row, full_width, look.cursor)) lines.push_back(std::move(l));
    }
    return lines;
  };
  view_contract::paint_rows(buf, area, state.model(), painter);
}

// ---- Browser ----

const state::PreviewLines& preview_lines(state::RepoBrowser& b) {
  auto& cache = b.view.lines;
  if (!cache || cache->path != b.preview.path) {
    state::PreviewLines lines;
    lines.path = b.preview.path;
    if (b.preview.binary) {
      lines.text = "Binary blob · inline preview unavailable";
      lines.message = true;
    } else {
      const std::string_view content = b.preview.content;
      std::size_t start = 0;
      while (true) {
        const std::size_t end = content.find('\n', start);
        const std::string shown =
            preview_display_line(content.substr(start, end == std::string_view::npos ? content.npos : end - start));
        if (start) lines.text.push_back('\n');
        lines.text += shown;
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
      if (lines.text.empty()) {
        lines.text = "Empty file";
        lines.message = true;
      }
    }
    std::size_t pos = 0;
    while (true) {
      lines.starts.push_back(pos);
      const std::size_t end = lines.text.find('\n', pos);
      const std::size_t w =
          text::cells(std::string_view(lines.text).substr(pos, end == std::string::npos ? std::string::npos : end - pos));
      lines.widest = std::max(lines.widest, w);
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    if (!lines.message) lines.code.emplace(lines.text, b.preview.path);
    cache = std::move(lines);
  }
  return *cache;
}

std::size_t preview_widest(const state::RepoBrowser& b) {
  if (b.view.lines && b.view.lines->path == b.preview.path) return b.view.lines->widest;
  std::size_t widest = 0, cur = 0;
  for (std::size_t i = 0; i < b.preview.content.size();) {
    const text::Decoded d = text::decode_at(b.preview.content, i);
    if (d.ch == U'\n') {
      widest = std::max(widest, cur);
      cur = 0;
    } else {
      cur += d.ch == U'\t' ? 4 : 1;
    }
    i += d.len;
  }
  return std::max(widest, cur);
}

bool preview_colouring(const state::RepoBrowser& b) {
  return b.view.lines && b.view.lines->code && !b.view.lines->code->settled();
}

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
  Line title(std::vector<Span>{Span(" REPOSITORY BROWSER ", st(pal::kBorder, std::nullopt, true)),
                               Span(fmt::format("@{}/{}  ", b.repo.owner, b.repo.id), st(kWhite, std::nullopt, true)),
                               badge});
  Rect work = area;
  const auto indicator = search::title_line(b.search, b.tree_lines()->size(), b.loaded_entry_total(), pal::kAccent);
  if (!nested) {
    tui::Block frame = tui::Block::bordered();
    frame.border_style = pal::fg(pal::kBorder);
    frame.title(title);
    if (indicator) frame.title_bottom(*indicator);
    tui::render(frame, area, buf);
    work = tui::inner(frame, area);
  } else {
    tui::set_line(buf, area.x, area.y, title, area.width);
    work = Rect{area.x, static_cast<std::uint16_t>(area.y + 1), area.width, static_cast<std::uint16_t>(area.height - 1)};
  }
  if (work.width == 0 || work.height == 0) return;
  std::uint16_t bottom = 1;
  if (!b.status) {
    bottom = nested && !b.search.active ? 0 : 1;
  } else {
    const std::size_t r = std::max<std::size_t>(1, wrapped_rows(*b.status, work.width));
    bottom = static_cast<std::uint16_t>(std::min<std::size_t>(std::max(1, work.height - 3), r));
  }
  const auto rows = tui::split(tui::Layout::vertical({tui::Constraint::length(2), tui::Constraint::min(1),
                                                      tui::Constraint::length(bottom)}),
                               work);
  std::string ref = "detached";
  for (const BranchItem& br : b.branches)
    if (br.commit == b.commit && !b.commit.empty()) {
      ref = br.name;
      break;
    }
  const auto status = state::build_status(b.repo);
  const std::string_view msg = first_line(b.message);
  draw_lines(buf, rows[0],
             {Line(std::vector<Span>{Span(" REF ", pal::fg(pal::kMuted)), Span(ref, st(pal::kCyan, std::nullopt, true)),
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
