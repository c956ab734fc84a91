/*
 * Paints the window's three pages into a cell buffer: the organisation list, one organisation and
 * one group, chosen by render from the state's context. Each table takes the visible rows of the
 * current ListModel, builds a styled line per row from fixed-width cells, adds a boxed preview
 * under opened rows, and paints the part that the scroll offset brings into view. Drawing is not
 * read-only: scroll_to_cursor writes the viewport height into the list and clamps its selection,
 * which is why the state is passed as mutable. The lists count an opened row by the k*PreviewLines
 * constants, so the number of lines built for a preview must agree with them or scrolling and
 * drawing drift apart.
 */
#include "apps/organisations/draw.hpp"

#include <algorithm>
#include <numeric>
#include <span>
#include <tuple>

#include <fmt/format.h>

#include "common/timestamps.hpp"
#include "common/ui/text.hpp"
#include "domain/search.hpp"
#include "platform/crypto.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/timefmt.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/scrollbar.hpp"
#include "services/resource_catalog.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/table_columns.hpp"

namespace kavro::apps::organisations::draw {
namespace {

namespace pal = view_contract::palette;
using platform::tui::Buffer;
using platform::tui::Color;
using platform::tui::Line;
using platform::tui::Modifier;
using platform::tui::Rect;
using platform::tui::Span;
using platform::tui::Style;

// The words stand where member_table's cells begin. Those are 2, 30, 13, 14 and 10 cells wide, so
// NAME starts after 69; changing a width there means respacing this text.
constexpr std::string_view kMemberHeader = "  USER                          TYPE         ROLE          STATE     NAME";

// Display cells of the sanitised text: what a cell is cut to.
std::size_t chars(std::string_view text) { return common::ui::safe_cells(text); }

Style fg(Color c) { return pal::fg(c); }
Style bold(Color c) { return pal::bold(c); }
// A style that already has a background keeps it. That lets the coloured squares of an identicon
// stay visible when boxed_lines lays the selection colour under a box.
Style with_bg(Style style, std::optional<Color> bg) {
  if (bg && !style.bg) style.bg = bg;
  return style;
}

// Changes ASCII letters only. The bytes of multi-byte characters are outside that range, so a "—"
// from or_dash passes through whole.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Takes a string, not a char, because the box-drawing pieces it repeats are several bytes long in
// UTF-8.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The text with its white space collapsed, or "—" when nothing is left.
std::string or_dash(std::string_view text) {
  std::string collapsed = common::ui::collapse_whitespace(text);
  return collapsed.empty() ? std::string("—") : collapsed;
}

std::string name_or(std::string_view name, std::string_view id) {
  // A name of nothing but white space counts as missing and the id takes its place. A real name is
  // returned untrimmed.
  return platform::text::trim(name).empty() ? std::string(id) : std::string(name);
}

// Adds up all kinds without looking at feature flags. The counts are already free of repeats
// within a kind.
std::uint64_t shared_total(const OrgRow& org) {
  return std::accumulate(org.kind_counts.begin(), org.kind_counts.end(), std::uint64_t{0});
}

std::size_t shared_total(const GroupRecord& group) {
  std::size_t total = 0;
  for (const auto& list : group.resources) total += list.size();
  return total;
}

// Paints from lines[offset] downwards and stops at the end of either the area or the lines. Rows
// below the last line are left as they were, not cleared.
void draw_lines(Buffer& buf, Rect area, const Lines& lines, std::size_t offset) {
  for (std::uint16_t row = 0; row < area.height; ++row) {
    const std::size_t index = offset + row;
    if (index >= lines.size()) break;
    platform::tui::set_line(buf, area.x, static_cast<std::uint16_t>(area.y + row), lines[index], area.width);
  }
}

// The framed-list scrollbar in the column `x`, beside a list of `height` rows.
void framed_scrollbar(Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t height, std::size_t lines,
                      std::size_t offset, Color thumb) {
  // Nothing is drawn when all lines fit. The test also keeps the subtractions below from wrapping
  // round.
  if (lines <= height || height == 0) return;
  platform::tui::Scrollbar bar;
  bar.thumb_style = fg(thumb);
  const Rect column{x, y, 1, height};
  // Callers pass the column just right of their list, which can lie beyond the buffer on a narrow
  // screen.
  if (x >= buf.area().right()) return;
  // The length is the number of scroll positions, not of lines: 30 lines in 10 rows can start at 0
  // to 20, which makes 21. The position is capped at 20 in that case, so the thumb stops at the
  // bottom.
  platform::tui::render(bar, column, buf,
                        platform::tui::ScrollbarState{.content_length = lines - height + 1,
                                                      .position = std::min(offset, lines - height)});
}

// The profile block's common left part: blanks, one identicon row (or blanks), label.
Line block_line(const Identicon& icon, std::optional<std::size_t> icon_row, std::string_view label) {
  // The parts add up to 24 cells: 2 blanks, 10 for the icon, 2 blanks and a label of 10.
  // profile_block counts on that sum. When icon_row is set it must be below 5.
  Line line;
  line.push(Span("  "));
  if (icon_row) {
    for (std::size_t col = 0; col < 5; ++col) {
      Style style;
      // One square of the icon is two blanks with a background, as a terminal cell is taller than
      // it is wide. Squares that are off carry no style, so a background added later shows
      // through.
      if (icon.on[*icon_row][col]) style.bg = icon.colour;
      line.push(Span("  ", style));
    }
  } else {
    line.push(Span(blanks(10)));
  }
  line.push(Span("  "));
  line.push(Span(cell(label, 10), bold(pal::kMuted)));
  return line;
}

// The label is only a view and must outlive the entry; the tables here pass string literals. The
// value is owned because most are formatted on the spot.
struct BlockEntry {
  std::string_view label;
  std::string value;
  Color colour;
};

Lines profile_block(std::span<const BlockEntry> entries, std::string_view path, std::size_t width,
                    std::string_view summary) {
  const Identicon icon = identicon(path);
  // The left part takes 24 cells and one more is kept free, so at a width of 80 a value gets 55.
  // Below 25 the value vanishes instead of the subtraction wrapping.
  const std::size_t value_width = width >= 25 ? width - 25 : 0;
  Lines out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The five icon rows go beside entries 1 to 5. The first entry and any after the sixth get
    // blanks of the same width, so the labels stay in one column.
    const std::optional<std::size_t> icon_row = (i >= 1 && i <= 5) ? std::optional<std::size_t>(i - 1) : std::nullopt;
    Line line = block_line(icon, icon_row, entries[i].label);
    Style style = fg(entries[i].colour);
    if (i == 0) style.add_modifier = Modifier::BOLD;
    const std::string value = common::ui::cut_to_cells(entries[i].value, value_width);
    line.push(Span(value, style));
    if (i == 0) {
      // Places the summary flush right on the first line, at least two cells from the value. At
      // width 80 with a value of 30 cells, so_far is 54 and 24 cells remain; a summary of 20 is
      // then preceded by 6 blanks.
      const std::size_t so_far = 2 + 10 + 2 + 10 + chars(value);
      const std::size_t room = width > so_far + 2 ? width - so_far - 2 : 0;
      const std::string right = common::ui::cut_to_cells(summary, room);
      const std::size_t used = so_far + chars(right);
      line.push(Span(blanks(width > used ? width - used : 0)));
      line.push(Span(right, bold(pal::kBlue)));
    }
    out.push_back(std::move(line));
  }
  return out;
}

Color type_colour(std::string_view type) {
  // Compares without regard to ASCII case, so the colour does not depend on how the type is
  // written. Unlisted types, the empty one included, are white.
  const std::string word = platform::text::to_ascii_lower(type);
  if (word == "org") return pal::kSuccess;
  if (word == "verified") return pal::kBlue;
  if (word == "kavro") return pal::kWarning;
  if (word == "agent") return pal::kViolet;
  return Color::White;
}

// The first line of the list shown in a body `height` lines high, scrolled so that the
// cursor's row is in sight.
std::size_t scroll_to_cursor(view_contract::ListModel& list, std::size_t height) {
  // The height is stored before the clamp so that the list works with this frame's size and not
  // the last one's. At least 1 is stored even when the area has no rows.
  list.viewport = std::max<std::size_t>(height, 1);
  list.clamp_selection();
  return static_cast<std::size_t>(list.scroll);
}

// ---- Member table ------------------------------------------------------------------

void member_table(Buffer& buf, Rect area, OrgsState& state, const std::vector<MemberRow>* members) {
  // A null list means the detail has not arrived, which leaves no rows. Otherwise the indices come
  // from the state's current view, so the caller must pass the member list that view stands for;
  // they are used unchecked below.
  const std::vector<std::size_t> rows = members ? visible_rows(state) : std::vector<std::size_t>();
  view_contract::ListModel& list = current_list(state);
  const std::size_t h = std::max<std::size_t>(area.height, 1);
  const std::size_t offset = scroll_to_cursor(list, h);
  // What remains for the name after the fixed cells: 2 + 30 + 13 + 14 + 10 = 69.
  const std::size_t name_width = area.width > 69 ? area.width - 69 : 0;
  Lines lines;
  // Members have no preview, so a row's position is also its line number. That allows building
  // only the lines in sight, where the tables with previews must build them all.
  for (std::size_t pos = offset; pos < rows.size() && lines.size() < h; ++pos) {
    const MemberRow& member = (*members)[rows[pos]];
    const std::optional<Color> bg = pos == list.selected ? std::optional<Color>(pal::kCursorBg) : std::nullopt;
    Line line;
    line.push(Span(cell("›", 2), with_bg(bold(pal::kCyan), bg)));
    line.push(Span(cell("@" + member.username, 30), with_bg(bold(pal::kCyan), bg)));
    line.push(Span(cell(upper(member.type), 13), with_bg(bold(type_colour(member.type)), bg)));
    line.push(Span(cell(upper(member.role), 14), with_bg(bold(role_colour(member.role)), bg)));
    line.push(Span(cell(member.invited ? "INVITED" : "ACTIVE", 10),
                   with_bg(fg(member.invited ? pal::kWarning : pal::kSuccess), bg)));
    line.push(Span(cell(member.name, name_width), with_bg(fg(Color::White), bg)));
    lines.push_back(std::move(line));
  }
  if (lines.empty()) lines.push_back(Line(Span("No members", fg(pal::kMuted))));
  // The offset is 0 because the lines already start at the first visible row; passing offset again
  // would skip rows twice. The scrollbar below still needs the real offset and the full row count.
  draw_lines(buf, area, lines, 0);
  framed_scrollbar(buf, area.right(), area.y, area.height, rows.size(), offset, pal::kBorder);
}

void column_header_line(Buffer& buf, Rect area, std::string_view text) {
  if (area.is_empty()) return;
  const Style style = bold(Color::White).with_bg(pal::kHeaderBg);
  // The text is padded to the full width so that the header's background runs across the whole
  // area and not just under the words.
  platform::tui::set_span(buf, area.x, area.y, Span(cell(text, area.width), style), area.width);
}

// ---- Line-based lists ---------------------------------------------------------------

// A row's line and, when it is opened, its preview's box under it: as many lines as its
// list counts for it (k*PreviewLines).
void add_row(Lines& lines, Line line, Lines box) {
  lines.push_back(std::move(line));
  for (Line& extra : box) lines.push_back(std::move(extra));
}

// ---- Resource table -----------------------------------------------------------------

Lines resource_detail(const UserResource& resource, std::size_t width, Clock::time_point now) {
  // Two blanks and a label of 10 cells come before each value, hence 12.
  const std::size_t value_width = width > 12 ? width - 12 : 0;
  // An opened row takes kResourcePreviewLines lines: the row itself, the top and bottom border,
  // and these entries, which explains the 3. A new entry needs the constant raised with it.
  const std::array<BlockEntry, kResourcePreviewLines - 3> entries{{
      {"RESOURCE", fmt::format("@{}/{}", resource.owner, resource.id), pal::kCyan},
      {"TYPE", fmt::format("{}  ·  {}", or_dash(resource.type), resource.is_public ? "PUBLIC" : "PRIVATE"), pal::kBlue},
      {"NAME", or_dash(resource.name), Color::White},
      {"STATE", or_dash(resource.status), pal::kSuccess},
      {"UPDATED", age_text(resource.updated, now), pal::kMuted},
      {"SUMMARY", or_dash(resource.summary), Color::White},
  }};
  Lines out;
  for (const BlockEntry& entry : entries) {
    Line line;
    line.push(Span("  "));
    line.push(Span(cell(entry.label, 10), bold(pal::kMuted)));
    line.push(Span(common::ui::cut_to_cells(entry.value, value_width), fg(entry.colour)));
    out.push_back(std::move(line));
  }
  return out;
}

void resource_table(Buffer& buf, Rect body, OrgsState& state, const GroupRecord& group, Kind kind,
                    Clock::time_point now) {
  const auto split = view_contract::split_header_body_footer(body, 1, 0);
  // The widths and the single blanks between cells repeat those of the rows below; a change to one
  // has to be made in both.
  const std::string header = fmt::format("{} {} {} {} {} NAME · SUMMARY", cell("", 2), cell("RESOURCE", 42),
                                         cell("TYPE", 14), cell("VIS", 5), number_cell("UPDATED", 10));
  column_header_line(buf, split.header, header);
  const Rect list = split.body;
  const std::vector<UserResource>& resources = group.of(kind);
  view_contract::ListModel& model = current_list(state);
  // These positions index the group's resources of this kind without a bounds check, so the
  // current list must be the one built for the same group and kind.
  const std::vector<std::size_t> rows = model.visible_rows();
  // The cells before the text take 2 + 42 + 14 + 5 + 10 = 73, and five blanks between them make
  // 78.
  const std::size_t tail_width = list.width > 78 ? list.width - 78 : 0;
  Lines out;
  // Lines are built for all rows, not just those in sight, because opened rows are taller and the
  // scroll offset counts lines rather than rows.
  for (std::size_t pos = 0; pos < rows.size(); ++pos) {
    const UserResource& resource = resources[rows[pos]];
    // The opened state is looked up by the row's key, since a position can mean another row once a
    // search changes what is visible.
    const bool expanded = model.is_expanded(model.key_of(rows[pos]));
    const bool selected = pos == model.selected;
    const std::optional<Color> bg = selected ? std::optional<Color>(pal::kCursorBg) : std::nullopt;
    const Style gap = with_bg(Style{}, bg);
    const std::string name = resource.name.empty() ? resource.id : resource.name;
    const std::string summary = common::ui::collapse_whitespace(resource.summary);
    Line line;
    line.push(Span(cell(expanded ? "▾" : "▸", 2), with_bg(bold(pal::kBorder), bg)));
    line.push(Span(" ", gap));
    line.push(Span(cell(fmt::format("@{}/{}", resource.owner, resource.id), 42), with_bg(bold(pal::kCyan), bg)));
    line.push(Span(" ", gap));
    line.push(Span(cell(upper(resource.type), 14), with_bg(fg(pal::kBlue), bg)));
    line.push(Span(" ", gap));
    line.push(Span(cell(resource.is_public ? "P" : "-", 5),
                   with_bg(resource.is_public ? bold(pal::kWarning) : bold(pal::kMuted), bg)));
    line.push(Span(" ", gap));
    line.push(Span(number_cell(age_text(resource.updated, now), 10), with_bg(fg(pal::kMuted), bg)));
    line.push(Span(" ", gap));
    line.push(Span(cell(summary.empty() ? name : fmt::format("{} · {}", name, summary), tail_width),
                   with_bg(fg(Color::White), bg)));
    Lines box;
    if (expanded) {
      // The box's two side borders take a cell each, so the detail is laid out for what is left.
      const std::size_t inner = list.width >= 2 ? list.width - 2u : 0;
      box = boxed_lines(resource_detail(resource, inner, now),
                        fmt::format(" PROFILE · @{}/{} ", resource.owner, resource.id), list.width, selected);
    }
    add_row(out, std::move(line), std::move(box));
  }
  // The offset is in lines of out. It points at the right row only while each opened row adds as
  // many lines as the list counts for it.
  const std::size_t offset = scroll_to_cursor(model, list.height);
  draw_lines(buf, list, out, offset);
  framed_scrollbar(buf, list.right(), list.y, list.height, out.size(), offset, pal::kBorder);
}

// ---- Framed pages -------------------------------------------------------------------

struct Page {
  // The areas of a framed page from top to bottom. On the group page column_header gets no rows,
  // because its tables cut their own header from the body.
  Rect profile;
  Rect tabs;
  Rect column_header;
  Rect body;
  Rect hint;
};

Page framed(Buffer& buf, Rect area, std::string_view label, std::string_view name, bool column_header) {
  platform::tui::Block block = platform::tui::Block::bordered();
  block.border_style = fg(pal::kBorder);
  Line title;
  title.push(Span(" ORGS ", bold(pal::kBorder)));
  title.push(Span("/ ", fg(pal::kMuted)));
  title.push(Span(std::string(label), bold(pal::kCyan)));
  title.push(Span(std::string(name), fg(Color::White)));
  block.title(std::move(title));
  platform::tui::render(block, area, buf);
  // Seven rows go to the profile, which holds the seven entries of org_profile_block; the group's
  // block has six. One row at the bottom is for the hint.
  const auto panes = view_contract::split_list_panes(platform::tui::inner(block, area), 7, column_header ? 1 : 0, 1);
  // The tabs are drawn in the pane that the splitter returns as the gap under the profile, so
  // there is no separate area for them.
  return Page{panes.header, panes.gap, panes.sub_header, panes.body, panes.footer};
}

void tab_line(Buffer& buf, Rect area, const std::vector<std::pair<std::string, bool>>& tabs) {
  Line line;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (i > 0) line.push(Span(" "));
    // The flag in each pair marks the active tab. Active and inactive tabs differ in style only,
    // so switching does not shift the others sideways.
    const Style style = tabs[i].second ? bold(Color::White).with_bg(pal::kCursorBg) : fg(pal::kMuted);
    line.push(Span(fmt::format(" {} ", tabs[i].first), style));
  }
  platform::tui::set_line(buf, area.x, area.y, line, area.width);
}

void hint_line(Buffer& buf, Rect area, const OrgsState& state, std::string_view hint) {
  if (area.is_empty()) return;
  // A pending message takes the place of the key hint, in the warning colour, and the hint returns
  // once the state has no message.
  const std::optional<std::string>& notice = message(state);
  const std::string text = common::ui::cut_to_cells(notice ? *notice : std::string(hint), area.width);
  platform::tui::set_span(buf, area.x, area.y, Span(text, fg(notice ? pal::kWarning : pal::kMuted)), area.width);
}

// The pointer refers into state.orgs and is good only until that vector changes. Null means the
// organisation is not in the loaded list.
const OrgRow* find_org(const OrgsState& state, std::string_view id) {
  for (const OrgRow& row : state.orgs) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

void groups_list(Buffer& buf, Rect body, OrgsState& state, const OrgRow& org, const OrgDetail* detail,
                 Clock::time_point now) {
  view_contract::ListModel& model = current_list(state);
  // Without a loaded detail there are no rows, whatever the list model says, so detail is not
  // dereferenced when it is null.
  const std::vector<std::size_t> rows = detail ? model.visible_rows() : std::vector<std::size_t>();
  // The cells before the name take 2 + 30 + 13 + 7 + 8 + 10 = 70, and six blanks between them make
  // 76.
  const std::size_t name_width = body.width > 76 ? body.width - 76 : 0;
  // One snapshot serves the whole frame, so all opened previews agree on which kinds are enabled.
  const services::features::FlagSet flags = state.feature_flags.snapshot();
  Lines out;
  for (std::size_t pos = 0; pos < rows.size(); ++pos) {
    const GroupRecord& group = detail->groups[rows[pos]];
    const bool expanded = model.is_expanded(model.key_of(rows[pos]));
    const bool selected = pos == model.selected;
    const std::optional<Color> bg = selected ? std::optional<Color>(pal::kCursorBg) : std::nullopt;
    const Style gap = with_bg(Style{}, bg);
    Line line;
    line.push(Span(cell(expanded ? "▾" : "▸", 2), with_bg(bold(pal::kBorder), bg)));
    line.push(Span(" ", gap));
    line.push(Span(cell("+" + group.id, 30), with_bg(bold(pal::kCyan), bg)));
    line.push(Span(" ", gap));
    line.push(Span(cell(upper(group.role), 13), with_bg(bold(role_colour(group.role)), bg)));
    line.push(Span(" ", gap));
    line.push(Span(number_cell(std::to_string(group.members.size()), 7), with_bg(fg(Color::White), bg)));
    line.push(Span(" ", gap));
    line.push(Span(number_cell(std::to_string(shared_total(group)), 8), with_bg(fg(pal::kBlue), bg)));
    line.push(Span(" ", gap));
    line.push(Span(cell(group.is_public ? "PUBLIC" : "PRIVATE", 10),
                   with_bg(fg(group.is_public ? pal::kWarning : pal::kMuted), bg)));
    line.push(Span(" ", gap));
    line.push(Span(cell(name_or(group.name, group.id), name_width), with_bg(fg(Color::White), bg)));
    Lines box;
    if (expanded) {
      const std::size_t inner = body.width >= 2 ? body.width - 2u : 0;
      box = boxed_lines(group_profile_block(org, group, inner, flags),
                        fmt::format(" PROFILE · +{}~{} ", org.id, group.id), body.width, selected);
    }
    add_row(out, std::move(line), std::move(box));
  }
  // Reached with no detail, with no groups, and when a search matches none. Only detail_loading
  // tells the waiting case apart.
  if (out.empty()) {
    // The spinner's frame follows from the clock, so no counter has to be kept in the state.
    // Negative milliseconds are raised to 0 before the cast, as they would become a huge unsigned
    // number.
    const std::string text = state.detail_loading
                                 ? fmt::format("{} {}", view_contract::spinner_frame(static_cast<std::uint64_t>(
                                                            std::max<std::int64_t>(
                                                                0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                       now.time_since_epoch())
                                                                       .count()))),
                                               "Loading groups…")
                                 : std::string("No groups");
    out.push_back(Line(Span(text, fg(pal::kMuted))));
  }
  const std::size_t offset = scroll_to_cursor(model, body.height);
  draw_lines(buf, body, out, offset);
  framed_scrollbar(buf, body.right(), body.y, body.height, out.size(), offset, pal::kBorder);
}

void org_page(Buffer& buf, Rect area, OrgsState& state, const ChildDraw& child, Clock::time_point now) {
  const OrgRow* org = find_org(state, state.context.org_id);
  // The organisation can be missing from the list that is loaded now; the page then stays undrawn,
  // frame included.
  if (!org) return;
  const Page page = framed(buf, area, fmt::format("+{}  ", org->id), name_or(org->name, org->id), true);
  draw_lines(buf, page.profile, org_profile_block(*org, page.profile.width), 0);
  tab_line(buf, page.tabs, {{"GROUPS", !state.context.members}, {"MEMBERS", state.context.members}});
  hint_line(buf, page.hint, state, "Ctrl-h/l switch tabs  Enter preview  Shift+Enter group  / search  q/Esc back");
  auto detail_it = state.details.find(org->id);
  const OrgDetail* detail = detail_it == state.details.end() ? nullptr : &detail_it->second;
  if (state.context.members) {
    if (child) {
      // The child gets the column header's row along with the body, as it replaces the whole
      // table: with one header row and a body of 20 it receives 21 rows, starting at the header.
      const Rect target{page.column_header.x, page.column_header.y, page.column_header.width,
                        platform::tui::saturating_add(page.column_header.height, page.body.height)};
      child(target, area);
      return;
    }
    column_header_line(buf, page.column_header, kMemberHeader);
    // Null while the detail is not there, which member_table shows as an empty table.
    member_table(buf, page.body, state, detail ? &detail->members : nullptr);
    return;
  }
  // The cell widths have to match the ones groups_list uses for its rows.
  const std::string header = fmt::format("{} {} {} {} {} {} NAME", cell("", 2), cell("GROUP", 30), cell("ROLE", 13),
                                         number_cell("USERS", 7), number_cell("SHARED", 8), cell("ACCESS", 10));
  column_header_line(buf, page.column_header, header);
  groups_list(buf, page.body, state, *org, detail, now);
}

void group_page(Buffer& buf, Rect area, OrgsState& state, const ChildDraw& child, Clock::time_point now) {
  const OrgRow* org = find_org(state, state.context.org_id);
  const GroupRecord* group = selected_group(state);
  // Both are needed: the organisation for the path and title, the group for everything else. If
  // either has gone, nothing is drawn.
  if (!org || !group) return;
  const Page page = framed(buf, area, fmt::format("+{}~{}  ", org->id, group->id), name_or(group->name, group->id),
                           false);
  const services::features::FlagSet flags = state.feature_flags.snapshot();
  draw_lines(buf, page.profile, group_profile_block(*org, *group, page.profile.width, flags), 0);
  // Tabs exist only for what the group has to show: people if there are any, then the kinds
  // enabled_kinds returns. An empty context.kind stands for the USERS tab, and so marks it as
  // active.
  std::vector<std::pair<std::string, bool>> tabs;
  if (!group->members.empty()) {
    tabs.emplace_back(fmt::format("USERS {}", group->members.size()), !state.context.kind);
  }
  for (Kind kind : enabled_kinds(*group, flags)) {
    tabs.emplace_back(fmt::format("{} {}", kind_label(kind), group->of(kind).size()), state.context.kind == kind);
  }
  tab_line(buf, page.tabs, tabs);
  hint_line(buf, page.hint, state,
            "Ctrl-h/l switch tabs  Enter preview  Shift+Enter context  q/Esc unwinds one layer");
  // Comes before the child test, so a group with neither people nor resources shows this text even
  // when a child view is set.
  if (group->members.empty() && shared_total(*group) == 0) {
    platform::tui::set_span(buf, page.body.x, page.body.y,
                            Span("  This group has no visible members or shared resources", fg(pal::kMuted)),
                            page.body.width);
    return;
  }
  if (child) {
    child(page.body, area);
    return;
  }
  if (!state.context.kind) {
    // framed was asked for no column header here because a child takes the whole body. The member
    // table therefore splits off its own header row.
    const auto split = view_contract::split_header_body_footer(page.body, 1, 0);
    column_header_line(buf, split.header, kMemberHeader);
    member_table(buf, split.body, state, &group->members);
    return;
  }
  resource_table(buf, page.body, state, *group, *state.context.kind, now);
}

// ---- Organisation list --------------------------------------------------------------

// The count columns P, G, M, D, R, J: the counted kinds, headed by their capital's initial.
using services::resource_catalog::kCountedKinds;
constexpr std::size_t kCounts = kCountedKinds.size();
std::string_view count_letter(std::size_t column) { return services::resource_catalog::count_letter(kCountedKinds[column]); }

// The starting widths are those of the header words, such as 6 for "ORG ID" and 3 for "GRP", so a
// column is not narrower than its heading before narrow runs. org_list then widens them to the
// longest cell.
struct OrgColumns {
  std::size_t id = 6, name = 4, role = 4, grp = 3, mem = 3, state = 5, gap = 2, joined = 6;
  std::array<std::size_t, kCounts> counts = [] {
    std::array<std::size_t, kCounts> widths{};
    widths.fill(1);
    return widths;
  }();
  // Left out at this width, with the gap before each.
  bool no_grp = false, no_mem = false, no_state = false, no_counts = false,
       no_joined = false;

  // Has to add up exactly what org_list draws, gaps included, as the spare width is worked out
  // from it. With the starting widths and the counts left out it gives 8 + 6 + 6 + 5 + 5 + 7 + 8 =
  // 45.
  std::size_t line_width() const {
    std::size_t w = 2 + id;
    w += 2 + name + 2 + role;
    if (!no_grp) w += 2 + grp;
    if (!no_mem) w += 2 + mem;
    if (!no_state) w += 2 + state;
    if (!no_counts) w += 2 + std::accumulate(counts.begin(), counts.end(), std::size_t{0}) + (kCounts - 1);
    if (!no_joined) w += gap + joined;
    return w;
  }
};

enum class OrgColumn { Id, Name, Role, Groups, Members, State, Counts, Joined };

// The kit's table narrowing: JOINED, the counts, the state letters and the people counts
// go whole, in that order; the name shortens; the organisation's id, which names the
// row, keeps its width while any other column can give. What is left over widens the gap
// before JOINED (a right-aligned cell).
void narrow(OrgColumns& cols, std::size_t width) {
  using view_contract::TableColumn;
  const auto id = [](OrgColumn c) { return static_cast<int>(c); };
  // The counts enter as a single column, their widths plus the blanks between them, so they are
  // kept or dropped together and not letter by letter.
  std::vector<TableColumn> columns{
      {id(OrgColumn::Id), cols.id},
      {id(OrgColumn::Name), cols.name},
      {id(OrgColumn::Role), cols.role},
      {id(OrgColumn::Groups), cols.grp},
      {id(OrgColumn::Members), cols.mem},
      {id(OrgColumn::State), cols.state},
      {id(OrgColumn::Counts), std::accumulate(cols.counts.begin(), cols.counts.end(), std::size_t{0}) + (kCounts - 1)},
      {id(OrgColumn::Joined), cols.joined},
  };
  view_contract::TableNarrowing rules;
  // Equals the two blanks that line_width adds before a column. If the two differed, a table
  // judged to fit could be too wide when drawn.
  rules.gutter = 2;
  rules.drop = {id(OrgColumn::Joined), id(OrgColumn::Counts), id(OrgColumn::State), id(OrgColumn::Members),
                id(OrgColumn::Groups)};
  rules.counted_at_most = {{id(OrgColumn::Name), 12}};
  rules.narrow_first = {{id(OrgColumn::Name), 12}};
  rules.identifying = {{id(OrgColumn::Id), 4}};
  const std::vector<TableColumn> shown = view_contract::fit_table(std::move(columns), width, rules);
  const auto left_out = [&](OrgColumn c) {
    return std::ranges::none_of(shown, [&](const TableColumn& t) { return t.id == id(c); });
  };
  // Only the id, name and role take their widths from the result. The others keep the measured
  // width if they are shown at all.
  cols.id = view_contract::shown_width(shown, id(OrgColumn::Id));
  cols.name = view_contract::shown_width(shown, id(OrgColumn::Name));
  cols.role = view_contract::shown_width(shown, id(OrgColumn::Role));
  cols.no_grp = left_out(OrgColumn::Groups);
  cols.no_mem = left_out(OrgColumn::Members);
  cols.no_state = left_out(OrgColumn::State);
  cols.no_counts = left_out(OrgColumn::Counts);
  cols.no_joined = left_out(OrgColumn::Joined);
}

// A dash instead of 0 makes the kinds that do have something stand out in a row of counts.
std::string count_text(std::uint64_t count) { return count == 0 ? std::string("-") : std::to_string(count); }

struct OrgCells {
  std::string id, name, role, grp, mem, joined;
  std::array<std::string, kCounts> counts;
};

OrgCells org_cells(const OrgRow& org, Clock::time_point now) {
  OrgCells c;
  // White space is collapsed before measuring, so the column widths are taken from the same text
  // that is drawn later.
  c.id = common::ui::collapse_whitespace(org.id);
  c.name = common::ui::collapse_whitespace(org.name);
  c.role = common::ui::collapse_whitespace(org.role);
  c.grp = std::to_string(org.group_count);
  c.mem = std::to_string(org.people_count);
  // kind_counts is indexed by the catalogue's kind number while the columns follow kCountedKinds,
  // so each column is mapped through kind_index.
  for (std::size_t i = 0; i < kCounts; ++i) c.counts[i] = count_text(org.kind_counts[kind_index(kCountedKinds[i])]);
  c.joined = common::time_format::relative_time(
      org.created, true, std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
  return c;
}

void org_list(Buffer& buf, Rect area, OrgsState& state, Clock::time_point now) {
  if (area.is_empty()) return;
  view_contract::ListModel& model = current_list(state);
  const std::vector<std::size_t> rows = model.visible_rows();
  // The last column is set aside for the scrollbar even while none is needed, so the text does not
  // jump when one appears. An area one cell wide has nothing to spare.
  const bool reserved = area.width >= 2;
  const Rect list{area.x, area.y, static_cast<std::uint16_t>(reserved ? area.width - 1 : area.width), area.height};
  const auto split = view_contract::split_header_body_footer(list, 1, 0);
  std::vector<OrgCells> cells;
  cells.reserve(rows.size());
  OrgColumns cols;
  // The first pass formats and measures all visible rows, not only those on screen, so columns
  // keep their widths while scrolling. cells stays parallel to rows; the drawing loop relies on
  // that.
  for (std::size_t index : rows) {
    OrgCells c = org_cells(state.orgs[index], now);
    cols.id = std::max(cols.id, chars(c.id));
    cols.name = std::max(cols.name, chars(c.name));
    cols.role = std::max(cols.role, chars(c.role));
    cols.grp = std::max(cols.grp, chars(c.grp));
    cols.mem = std::max(cols.mem, chars(c.mem));
    for (std::size_t i = 0; i < kCounts; ++i) cols.counts[i] = std::max(cols.counts[i], chars(c.counts[i]));
    cols.joined = std::max(cols.joined, chars(c.joined));
    cells.push_back(std::move(c));
  }
  const std::size_t width = split.header.width;
  narrow(cols, width);
  // Spare width goes into the gap before JOINED and pushes it to the right edge: a line of 90 in a
  // width of 100 turns a gap of 2 into 12. If JOINED was dropped there is no gap to widen.
  if (!cols.no_joined && cols.line_width() < width) cols.gap += width - cols.line_width();

  // Header, over the reserved column too.
  const Style header_style = bold(pal::kText).with_bg(pal::kHeaderBg);
  // The header text is only as wide as the list, so the background is painted separately to reach
  // over the scrollbar's column.
  buf.set_style(Rect{area.x, split.header.y, area.width, split.header.height}, Style{}.with_bg(pal::kHeaderBg));
  std::string letters;
  // Letters are right-aligned and joined by one blank, just like the numbers in each row, so a
  // letter stands over the last digit of its column.
  for (std::size_t i = 0; i < kCounts; ++i) {
    if (i > 0) letters += ' ';
    letters += number_cell(count_letter(i), cols.counts[i]);
  }
  std::string header = "  " + cell("ORG ID", cols.id);
  header += "  " + cell("NAME", cols.name) + "  " + cell("ROLE", cols.role);
  if (!cols.no_grp) header += "  " + number_cell("GRP", cols.grp);
  if (!cols.no_mem) header += "  " + number_cell("MEM", cols.mem);
  if (!cols.no_state) header += "  " + cell("STATE", cols.state);
  if (!cols.no_counts) header += "  " + letters;
  if (!cols.no_joined) header += blanks(cols.gap) + number_cell("JOINED", cols.joined);
  platform::tui::set_span(buf, split.header.x, split.header.y, Span(cell(header, width), header_style), width);

  const Rect body = split.body;
  // Done before the test for an empty list, so the model learns the current height even when only
  // a message is shown.
  const std::size_t offset = scroll_to_cursor(model, body.height);
  if (rows.empty()) {
    std::optional<view_contract::SecondLine> second;
    if (model.notice) second = view_contract::SecondLine{*model.notice, fg(pal::kWarning)};
    // Three cases share the empty body: still loading, no organisations at all, and a search that
    // matches none. A notice, if there is one, goes on a second line in each of them.
    if (list_loading(state)) {
      view_contract::render_loading(buf, body, "Loading organisations…", fg(pal::kMuted), second);
    } else {
      view_contract::render_centered_message(
          buf, body, state.orgs.empty() ? "No organisations available" : "No organisations match this search",
          fg(pal::kMuted), second);
    }
    return;
  }
  Lines out;
  // The full width of the area again, reserved column included, so a selected row's background
  // reaches the right edge.
  const std::size_t full = list.width + (reserved ? 1u : 0u);
  for (std::size_t pos = 0; pos < rows.size(); ++pos) {
    const OrgRow& org = state.orgs[rows[pos]];
    const OrgCells& c = cells[pos];
    const bool selected = pos == model.selected;
    const std::optional<Color> bg = selected ? std::optional<Color>(pal::kCursorBg) : std::nullopt;
    const Style gap = with_bg(Style{}, bg);
    const Style number = with_bg(fg(pal::kText), bg);
    Line line;
    line.push(Span(selected ? "›" : " ", with_bg(fg(pal::kBorder), bg)));
    line.push(Span(" ", gap));
    line.push(Span(cell(c.id, cols.id), with_bg(fg(pal::kCyan), bg)));
    line.push(Span("  ", gap));
    line.push(Span(cell(c.name, cols.name), with_bg(fg(Color::White), bg)));
    line.push(Span("  ", gap));
    line.push(Span(cell(c.role, cols.role), with_bg(fg(role_colour(org.role)), bg)));
    if (!cols.no_grp) {
      line.push(Span("  ", gap));
      line.push(Span(number_cell(c.grp, cols.grp), number));
    }
    if (!cols.no_mem) {
      line.push(Span("  ", gap));
      line.push(Span(number_cell(c.mem, cols.mem), number));
    }
    if (!cols.no_state) {
      line.push(Span("  ", gap));
      // Each flag keeps its place whether set or not: public, closed and with a subdomain reads "P
      // - S". The three letters and two blanks take the five cells of the STATE column.
      const std::array<std::tuple<bool, std::string_view, Color>, 3> flags{{
          {org.is_public, "P", pal::kDanger},
          {org.is_open, "O", pal::kDanger},
          {org.enable_subdomain, "S", pal::kWarning},
      }};
      for (std::size_t i = 0; i < flags.size(); ++i) {
        if (i > 0) line.push(Span(" ", gap));
        const auto& [on, letter, colour] = flags[i];
        line.push(Span(std::string(on ? letter : "-"), with_bg(fg(on ? colour : pal::kMuted), bg)));
      }
      line.push(Span(blanks(cols.state > 5 ? cols.state - 5 : 0), gap));
    }
    if (!cols.no_counts) {
      line.push(Span("  ", gap));
      std::string counts;
      for (std::size_t i = 0; i < kCounts; ++i) {
        if (i > 0) counts += ' ';
        counts += number_cell(c.counts[i], cols.counts[i]);
      }
      line.push(Span(counts, number));
    }
    if (!cols.no_joined) {
      line.push(Span(blanks(cols.gap), gap));
      line.push(Span(number_cell(c.joined, cols.joined), number));
    }
    // Measures the finished line instead of trusting the column sums, so the padding is right
    // whichever columns were left out.
    const std::size_t used = platform::tui::width(line);
    line.push(Span(blanks(full > used ? full - used : 0), gap));
    Lines box;
    if (model.is_expanded(model.key_of(rows[pos]))) {
      const std::size_t inner = list.width >= 2 ? list.width - 2u : 0;
      // The box is as wide as the list without the reserved column, which leaves the scrollbar's
      // place free.
      box = boxed_lines(org_profile_block(org, inner), fmt::format(" PROFILE · +{} ", org.id), list.width, selected);
    }
    add_row(out, std::move(line), std::move(box));
  }
  draw_lines(buf, Rect{body.x, body.y, static_cast<std::uint16_t>(full), body.height}, out, offset);
  // Painted after the rows, because their padding covers the same column. Without a reserved
  // column list.right() would lie outside the area, hence that test.
  if (reserved && body.height > 0 && out.size() > body.height) {
    framed_scrollbar(buf, list.right(), body.y, body.height, out.size(), offset, pal::kSlate);
  }
}

}  // namespace

Color role_colour(std::string_view role) {
  while (!role.empty() && role.back() == '?') role.remove_suffix(1);
  const std::string word = platform::text::to_ascii_lower(role);
  if (word == "admin") return pal::kDanger;
  if (word == "founder") return pal::kWarning;
  if (word == "superuser") return pal::kCyan;
  return pal::kMuted;
}

std::string cell(std::string_view text, std::size_t width) { return common::ui::pad_cells(text, width); }

std::string number_cell(std::string_view text, std::size_t width) {
  // Cut first, then filled on the left, so the result does not exceed the width: "7" in 3 cells
  // becomes two blanks and the digit. Text that is too long loses its end.
  std::string cut = common::ui::cut_to_cells(text, width);
  const std::size_t n = chars(cut);
  return n < width ? blanks(width - n) + cut : cut;
}

// Derives the picture from the hash of the path alone, so the same path gives the same icon in a
// page's profile and in a list preview.
Identicon identicon(std::string_view path) {
  const platform::crypto::Sha256Digest d = platform::crypto::sha256(path);
  Identicon icon;
  icon.colour = pal::kIdenticon[d[0] % 6];
  // Joins two hash bytes into one number, the low byte first. Bytes of 5 and 1 give 5 + 256 = 261,
  // which has bits 0, 2 and 8 set.
  const unsigned v = d[1] + 256u * d[2];
  for (std::size_t r = 0; r < 5; ++r) {
    // Reads 15 bits, three per row. With 261, bits 0 and 2 light the outer and middle squares of
    // the first row, and bit 8 the middle square of the third.
    for (std::size_t c = 0; c < 3; ++c) icon.on[r][c] = ((v >> (3 * r + c)) & 1u) != 0;
    // The two right columns copy the two left ones, so each row is symmetrical about its middle
    // column.
    icon.on[r][3] = icon.on[r][1];
    icon.on[r][4] = icon.on[r][0];
  }
  return icon;
}

Lines org_profile_block(const OrgRow& org, std::size_t width) {
  const std::uint64_t shared = shared_total(org);
  // As many lines as an opened organisation's preview is counted for in its list.
  const std::array<BlockEntry, kOrgPreviewLines - 3> entries{{
      {"ORG", fmt::format("+{}  {}", org.id, name_or(org.name, org.id)), pal::kCyan},
      {"ROLE", upper(org.role), role_colour(org.role)},
      {"ACCESS",
       fmt::format("{} · {} · {}", org.is_public ? "PUBLIC" : "PRIVATE", org.is_open ? "OPEN" : "CLOSED",
                   org.enable_subdomain ? "SUBDOMAIN" : "NO SUBDOMAIN"),
       pal::kWarning},
      {"PEOPLE",
       // Every person holding a role is a member, as the command line counts them; the
       // other three say how many of them hold the higher roles.
       fmt::format("{} · {} · {} · {}", common::ui::counted(org.people_count, "member", "members"),
                   common::ui::counted(org.founder_count, "founder", "founders"), common::ui::counted(org.admin_count, "admin", "admins"),
                   common::ui::counted(org.superuser_count, "superuser", "superusers")),
       Color::White},
      {"GROUPS", fmt::format("{} · {}", common::ui::counted(org.group_count, "group", "groups"),
                             common::ui::counted(shared, "shared resource", "shared resources")), pal::kBlue},
      {"SUMMARY", or_dash(org.summary), Color::White},
      {"ABOUT", or_dash(org.description), pal::kText},
  }};
  // The path only seeds the icon here. Changing its form would give each organisation a different
  // picture.
  return profile_block(entries, "/o/" + org.id, width,
                       fmt::format("{}   {}   {} SHARED", common::ui::counted(org.group_count, "GROUP", "GROUPS"),
                                   common::ui::counted(org.people_count, "MEMBER", "MEMBERS"), shared));
}

Lines group_profile_block(const OrgRow& org, const GroupRecord& group, std::size_t width,
                          const services::features::FlagSet& flags) {
  const std::size_t shared = shared_total(group);
  std::string words;
  // Names only the kinds enabled_kinds returns, while the number beside them sums all kinds. The
  // words can therefore be empty even though the count is not.
  for (Kind kind : enabled_kinds(group, flags)) {
    if (!words.empty()) words += " · ";
    words += kind_word(kind);
  }
  // As with the other previews, the 3 stands for the list row and the box's two borders; the
  // constant is also what the group list counts for an opened row.
  const std::array<BlockEntry, kGroupPreviewLines - 3> entries{{
      {"GROUP", fmt::format("+{}~{}  {}", org.id, group.id, name_or(group.name, group.id)), pal::kCyan},
      {"ROLE", upper(or_dash(group.role)), role_colour(group.role)},
      {"ACCESS", fmt::format("{} · {}", group.is_public ? "PUBLIC" : "PRIVATE", group.is_open ? "OPEN" : "CLOSED"),
       pal::kWarning},
      {"MEMBERS", common::ui::counted(group.members.size(), "user", "users"), Color::White},
      {"SHARED", fmt::format("{} · {}", common::ui::counted(shared, "resource", "resources"), words), pal::kBlue},
      {"SUMMARY", or_dash(group.summary), Color::White},
  }};
  return profile_block(entries, fmt::format("/o/{}/g/{}", org.id, group.id), width,
                       fmt::format("{}   {} SHARED", common::ui::counted(group.members.size(), "USER", "USERS"), shared));
}

// Returns two lines more than it is given, the top and bottom border. The preview constants
// include those two.
Lines boxed_lines(const Lines& lines, std::string_view title, std::size_t width, bool selected) {
  const std::optional<Color> bg = selected ? std::optional<Color>(pal::kCardBg) : std::nullopt;
  const Style border = with_bg(bold(pal::kBorder), bg);
  const std::size_t inner = width >= 2 ? width - 2 : 0;
  const std::string cut_title = common::ui::cut_to_cells(title, inner);
  const std::size_t n = chars(cut_title);
  Lines out;
  // The title sits in the top border and dashes fill the rest: at width 20 a title of 9 cells is
  // followed by 9 dashes, and the corners make up the last two.
  out.push_back(Line(Span("╭" + cut_title + repeat("─", width > n + 2 ? width - n - 2 : 0) + "╮", border)));
  for (const Line& content : lines) {
    Line line;
    line.push(Span("│", border));
    std::size_t used = 0;
    // Spans are cut one after another against the space still left, and those past the edge are
    // dropped. As a cut piece does not exceed that space, used stays within inner and the padding
    // below cannot wrap.
    for (const Span& piece : content.spans) {
      if (used >= inner) break;
      std::string text = common::ui::cut_to_cells(piece.content, inner - used);
      used += chars(text);
      line.push(Span(std::move(text), with_bg(piece.style, bg)));
    }
    line.push(Span(blanks(inner - used), with_bg(Style{}, bg)));
    line.push(Span("│", border));
    out.push_back(std::move(line));
  }
  out.push_back(Line(Span("╰" + repeat("─", inner) + "╯", border)));
  return out;
}

std::string age_text(std::string_view timestamp, Clock::time_point now) {
  auto parsed = common::time_format::parse_api_timestamp(timestamp);
  // Missing and unreadable timestamps end here, so the callers need no test of their own.
  if (!parsed) return "—";
  const std::int64_t t =
      platform::timefmt::seconds_between(*parsed, std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
  // Division rounds down: 3599 seconds read "59m ago" and 7199 read "1h ago". A negative age, from
  // a timestamp ahead of this clock, also falls under "now".
  if (t < 60) return "now";
  if (t < 3600) return fmt::format("{}m ago", t / 60);
  if (t < 86400) return fmt::format("{}h ago", t / 3600);
  return fmt::format("{}d ago", t / 86400);
}

// The context decides the page, and whatever is neither the list nor an organisation is drawn as a
// group. The child is handed on to the two inner pages only; the list does not use it.
void render(Buffer& buf, Rect area, OrgsState& state, const ChildDraw& child, Clock::time_point now) {
  if (state.context.is_list()) {
    org_list(buf, area, state, now);
  } else if (state.context.is_org()) {
    org_page(buf, area, state, child, now);
  } else {
    group_page(buf, area, state, child, now);
  }
}

}  // namespace kavro::apps::organisations::draw
