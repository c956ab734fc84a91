/*
 * Builds the users table and the profile card as lines of styled spans and paints them into a
 * buffer. column_widths measures the rows, fit_widths squeezes the result into the table's width,
 * and header_line and table_line both lay out their cells from that one set of widths, which keeps
 * headings above their columns. render_users_list hands these lines to the row painter and adds
 * the card from profile_lines below an expanded user. Widths are counted in terminal cells, not
 * bytes. A change to a column has to be made alike in fixed, fit_widths, header_line and
 * table_line.
 */
#include "apps/users/draw.hpp"
#include "apps/users/draw_pieces.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "common/ui/text.hpp"
#include "platform/crypto.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/scrollbar.hpp"
#include "platform/tui/terminal.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette_accounts.hpp"
#include "view_contract/row_painter.hpp"
#include "view_contract/table_columns.hpp"

namespace kavro::apps::users::draw {
using namespace pieces;
namespace {

namespace palette = view_contract::palette;
using platform::tui::Buffer;
using platform::tui::Modifier;
using platform::tui::Rect;
using platform::tui::Style;
using services::resource_catalog::kCountedKinds;
using domain::users::state::Kind;
using domain::accounts::UserRow;

constexpr std::string_view kDot = "  ·  ";

// ---- Profile rows -------------------------------------------------------------------------

Span label_cell(std::string_view label) { return Span(common::ui::pad_cells(label, 10), bold(palette::kMuted)); }

// The words are views and must outlive the call to count_words, which copies them into its spans.
struct CountWord {
  std::uint64_t count;
  std::string_view one;
  std::string_view many;
};

std::vector<Span> count_words(const std::vector<CountWord>& counts) {
  std::vector<Span> out;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) out.emplace_back("  ", fg(palette::kMuted));
    out.emplace_back(std::to_string(counts[i].count), bold(palette::kCyan));
    // Only a count of exactly 1 takes the singular, so the result reads "1 follower" but "0
    // followers".
    out.emplace_back(fmt::format(" {}", counts[i].count == 1 ? counts[i].one : counts[i].many), fg(palette::kMuted));
  }
  return out;
}

std::vector<std::vector<Span>> profile_rows(const UserRow& row) {
  // profile_lines relies on there being seven rows: it draws indices 0 to 6 and sets the avatar
  // beside 1 to 5.
  std::vector<std::vector<Span>> rows(7);
  rows[0] = {label_cell("USER"), Span("@" + row.username, bold(palette::kCyan)),
             Span("  " + (row.name.empty() ? std::string(kDash) : collapsed(row.name)), bold(Color::White))};
  std::string type(platform::text::trim(row.type));
  type = type.empty() ? std::string("REGULAR") : platform::text::to_ascii_upper(type);
  rows[1] = {label_cell("TYPE"),
             Span(type, bold(type_colour(row.type))),
             Span(std::string(kDot), fg(palette::kBorder)),
             Span("VISIBILITY ", bold(palette::kMuted)),
             row.is_public ? Span("PUBLIC", bold(palette::kDanger)) : Span("PRIVATE", bold(palette::kMuted)),
             Span(std::string(kDot), fg(palette::kBorder)),
             Span("JOINED ", bold(palette::kMuted)),
             Span(row.joined.empty() ? std::string(kDash) : row.joined, fg(Color::White))};
  rows[2] = {label_cell("RELATION")};
  // Seven cells are just the four flags and the three blanks between them, so no padding comes
  // before the dot.
  for (Span& s : relation_spans(row, 7)) rows[2].push_back(std::move(s));
  rows[2].emplace_back(std::string(kDot), fg(palette::kBorder));
  rows[2].emplace_back("SHARED ", bold(palette::kMuted));
  rows[2].emplace_back(std::to_string(row.orgs), bold(palette::kCyan));
  rows[2].emplace_back(row.orgs == 1 ? " org  " : " orgs  ", fg(palette::kMuted));
  rows[2].emplace_back(std::to_string(row.groups), bold(palette::kCyan));
  rows[2].emplace_back(row.groups == 1 ? " group" : " groups", fg(palette::kMuted));
  rows[3] = {label_cell("SOCIAL")};
  for (Span& s : count_words({{row.connections, "connection", "connections"},
                              {row.followers, "follower", "followers"},
                              {row.following_count, "following", "following"}})) {
    rows[3].push_back(std::move(s));
  }
  rows[4] = {label_cell("CONTENT")};
  std::vector<CountWord> content;
  // The counts follow the order of kCountedKinds, as the content column of the table does.
  for (Kind kind : kCountedKinds) {
    const services::resource_catalog::ResourceKind& words = services::resource_catalog::kind_row(kind);
    content.push_back({row.count(kind), words.singular, words.plural});
  }
  for (Span& s : count_words(content)) {
    rows[4].push_back(std::move(s));
  }
  rows[5] = {label_cell("BIO"), Span(or_dash(collapsed(row.bio)), fg(Color::White))};
  rows[6] = {label_cell("ABOUT"), Span(or_dash(collapsed(row.description)), fg(palette::kText))};
  return rows;
}

// The spans fitted to exactly `width` characters, filled in the line's background.
std::vector<Span> fitted(std::vector<Span> spans, std::size_t width, std::optional<Color> bg) {
  std::vector<Span> out;
  std::size_t left = width;
  for (Span& s : spans) {
    if (left == 0) break;
    // Each span gets what the ones before it left: at width 8, "@ann" takes 4 cells and the next
    // span is cut to the other 4. Spans after that are dropped.
    s.content = common::ui::cut_to_cells(s.content, left);
    left -= std::min(cell_count(s.content), left);
    s.style = with_bg(s.style, bg);
    out.push_back(std::move(s));
  }
  // Short rows are filled up, so a border drawn after them lines up and the background has no gap.
  if (left > 0) out.emplace_back(blanks(left), with_bg(Style{}, bg));
  return out;
}

}  // namespace

std::size_t cell_count(std::string_view text) { return common::ui::safe_cells(text); }

std::string centred_cell(std::string_view text, std::size_t width) {
  std::string cut = common::ui::cut_to_cells(text, width);
  // The min keeps the unsigned subtraction from wrapping. An odd cell goes to the right: "ROLE" in
  // 7 cells has 1 blank before it and 2 after.
  const std::size_t free = width - std::min(width, cell_count(cut));
  return blanks(free / 2) + cut + blanks(free - free / 2);
}

std::string right_cell(std::string_view text, std::size_t width) {
  std::string cut = common::ui::cut_to_cells(text, width);
  const std::size_t n = cell_count(cut);
  // Digits line up at the right edge: "12" in 4 cells gets 2 blanks in front. Text that is too
  // wide is cut, not allowed to push the line out.
  return blanks(width > n ? width - n : 0) + cut;
}

// Zero becomes a one-cell dash. The widths are measured from this same text, so a column of zeros
// still takes one cell.
std::string count_text(std::uint64_t count) { return count == 0 ? std::string("-") : std::to_string(count); }

// Adds up what table_line puts before the bio: 3 cells for the glyph, the marker and a blank, then
// 2 cells of gap before each column shown. The last 2 are the gap before the bio. With a username
// of 8, a name of 12 and nothing else shown, that is 3 + 8 + 2 + 12 + 2 = 27.
std::size_t UsersColumnWidths::fixed() const {
  std::size_t f = 3 + username;
  if (role > 0) f += 2 + role;
  f += 2 + name;
  if (!no_public) f += 2 + is_public;
  if (!no_relation) f += 2 + relation;
  if (!no_orgs_groups) f += 2 + orgs + 1 + groups;
  if (!no_social) f += 2 + social_block();
  if (!no_content) f += 2 + content_block();
  return f + 2;
}

namespace {

// The values serve as column ids for fit_table, which knows the columns only by number.
enum class UsersColumn { Username, Role, Name, Public, Relation, OrgsGroups, Social, Content, Bio };

// Shared by both column_widths functions: takes the widths the contents ask for and turns them
// into those the table has room for.
void fit_widths(UsersColumnWidths& w, bool any_role, std::size_t table_width) {
  // Four cells hold the heading "ROLE", even if the longest role is shorter.
  if (any_role) w.role = std::max<std::size_t>(w.role, 4);
  w.total = table_width;
  using view_contract::TableColumn;
  const auto id = [](UsersColumn c) { return static_cast<int>(c); };
  std::vector<TableColumn> columns{{id(UsersColumn::Username), w.username}};
  if (w.role > 0) columns.push_back({id(UsersColumn::Role), w.role});
  columns.push_back({id(UsersColumn::Name), w.name});
  columns.push_back({id(UsersColumn::Public), w.is_public});
  columns.push_back({id(UsersColumn::Relation), w.relation});
  // A pair or block of counts is passed as a single column, inner blanks included, so it is kept
  // or dropped as a whole.
  columns.push_back({id(UsersColumn::OrgsGroups), w.orgs + 1 + w.groups});
  columns.push_back({id(UsersColumn::Social), w.social_block()});
  columns.push_back({id(UsersColumn::Content), w.content_block()});
  columns.push_back({id(UsersColumn::Bio), 0});
  view_contract::TableNarrowing rules;
  // The same three leading cells that fixed counts before the username.
  rules.gutter = 3;
  // The count blocks and flags cannot be cut: they go whole, the counts first.
  rules.drop = {id(UsersColumn::Content), id(UsersColumn::Social), id(UsersColumn::OrgsGroups),
                id(UsersColumn::Relation), id(UsersColumn::Public)};
  rules.counted_at_most = {{id(UsersColumn::Name), 12}};
  rules.narrow_first = {{id(UsersColumn::Name), 12}};
  rules.identifying = {{id(UsersColumn::Username), 4}};
  // The bio goes in with width 0 and is not measured from the rows; it lives on what the other
  // columns leave.
  rules.grow = {id(UsersColumn::Bio)};
  const std::vector<TableColumn> shown = view_contract::fit_table(std::move(columns), table_width, rules);
  const auto width_of = [&](UsersColumn c) { return view_contract::shown_width(shown, id(c)); };
  const auto left_out = [&](UsersColumn c) {
    return std::ranges::none_of(shown, [&](const TableColumn& t) { return t.id == id(c); });
  };
  w.username = width_of(UsersColumn::Username);
  w.role = width_of(UsersColumn::Role);
  w.name = width_of(UsersColumn::Name);
  // A dropped column keeps its measured width and is marked only by its flag, so code that draws
  // or adds up columns has to test the flag, not the width.
  w.no_public = left_out(UsersColumn::Public);
  w.no_relation = left_out(UsersColumn::Relation);
  w.no_orgs_groups = left_out(UsersColumn::OrgsGroups);
  w.no_social = left_out(UsersColumn::Social);
  w.no_content = left_out(UsersColumn::Content);
  // Has to come after the flags and the new widths are set, because fixed reads them.
  const std::size_t f = w.fixed();
  // The test guards the unsigned subtraction. In a table of 100, fixed columns of 90 leave a bio
  // of 10, while 97 would leave 3, which the next step turns into 0.
  w.bio = f >= table_width ? 0 : table_width - f;
  // A bio of a few cells would show only its "…": the line ends in blanks instead.
  if (w.bio < 4) w.bio = 0;
}

}  // namespace

UsersColumnWidths column_widths(const std::vector<const UserRow*>& rows, const std::map<std::string, std::string>& roles,
                                std::size_t table_width) {
  UsersColumnWidths w;
  bool any_role = false;
  for (const UserRow* row : rows) {
    // The extra cell is for the "@" that table_line puts before the name.
    w.username = std::max(w.username, 1 + cell_count(row->username));
    // Measured on the collapsed name because that is the text table_line shows.
    w.name = std::max(w.name, cell_count(collapsed(row->name)));
    if (!roles.empty()) {
      // The roles are keyed by lower-case username, so the lookup has to fold the name in the same
      // way.
      if (auto it = roles.find(platform::text::to_ascii_lower(row->username)); it != roles.end()) {
        any_role = true;
        w.role = std::max(w.role, cell_count(it->second));
      }
    }
    auto grow = [](std::size_t& width, std::uint64_t count) { width = std::max(width, count_text(count).size()); };
    grow(w.orgs, row->orgs);
    grow(w.groups, row->groups);
    grow(w.connections, row->connections);
    grow(w.followers, row->followers);
    grow(w.following, row->following_count);
    for (std::size_t k = 0; k < w.counted.size(); ++k) grow(w.counted[k], row->count(kCountedKinds[k]));
  }
  fit_widths(w, any_role, table_width);
  return w;
}

// Gives the widths from measurements kept with the state, so the texts of the visible rows need
// not be measured again; only the roles are. The entries of visible are indices into users(), and
// measures is indexed in the same way.
UsersColumnWidths column_widths(const state::UsersState& state, const std::vector<std::size_t>& visible,
                                std::size_t table_width) {
  const auto& measures = state::row_measures(state);
  UsersColumnWidths w;
  bool any_role = false;
  for (std::size_t i : visible) {
    const UserRow& row = state.users()[i];
    w.username = std::max<std::size_t>(w.username, measures[i].username_cells);
    w.name = std::max<std::size_t>(w.name, measures[i].name_cells);
    if (!state.member_roles.empty()) {
      if (auto it = state.member_roles.find(platform::text::to_ascii_lower(row.username)); it != state.member_roles.end()) {
        any_role = true;
        w.role = std::max(w.role, cell_count(it->second));
      }
    }
    const auto& digits = measures[i].digits;
    // The pointers stand in the order in which the first digits are stored; the counts of the
    // content kinds follow from kSocialDigits on. Reordering one side alone would give columns
    // each other's widths.
    std::size_t* social[state::RowMeasure::kSocialDigits] = {&w.orgs, &w.groups, &w.connections, &w.followers,
                                                              &w.following};
    for (std::size_t k = 0; k < state::RowMeasure::kSocialDigits; ++k) *social[k] = std::max<std::size_t>(*social[k], digits[k]);
    for (std::size_t k = 0; k < w.counted.size(); ++k) {
      w.counted[k] = std::max<std::size_t>(w.counted[k], digits[state::RowMeasure::kSocialDigits + k]);
    }
  }
  fit_widths(w, any_role, table_width);
  return w;
}

// Repeats the spacing of table_line: three cells for the marks, then two blanks before each
// column. Without roles a role column keeps its place under an empty heading.
Line header_line(const UsersColumnWidths& w, bool has_roles) {
  std::string text = "   " + common::ui::pad_cells("USERNAME", w.username);
  if (w.role > 0) text += "  " + centred_cell(has_roles ? "ROLE" : "", w.role);
  text += "  " + common::ui::pad_cells("NAME", w.name);
  if (!w.no_public) text += "  " + centred_cell("P", w.is_public);
  if (!w.no_relation) text += "  " + centred_cell("RELATION", w.relation);
  if (!w.no_orgs_groups) text += "  " + right_cell("O", w.orgs) + " " + right_cell("G", w.groups);
  if (!w.no_social) text += "  " + centred_cell("SOCIAL", w.social_block());
  if (!w.no_content) text += "  " + centred_cell("CONTENT", w.content_block());
  text += "  " + common::ui::pad_cells("BIO", w.bio);
  // Padded to the full width, so the header's background reaches the end of the line.
  return Line(Span(common::ui::pad_cells(text, w.total), bold(palette::kText).with_bg(palette::kHeaderBg)));
}

// Gives four flags with blanks between, 7 cells in all; a larger width is filled with blanks, and
// a smaller one does not shorten it. Follower and following both show "F" and differ by place and
// colour: connected and following alone read "C - F -".
std::vector<Span> relation_spans(const UserRow& row, std::size_t width) {
  const std::pair<bool, std::pair<std::string_view, Color>> flags[] = {
      {row.connected, {"C", palette::kSuccess}},
      {row.follower, {"F", palette::kBlue}},
      {row.following, {"F", palette::kCyan}},
      {row.ignoring, {"I", palette::kDanger}},
  };
  std::vector<Span> out;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out.emplace_back(" ", fg(palette::kMuted));
    if (flags[i].first) {
      out.emplace_back(std::string(flags[i].second.first), bold(flags[i].second.second));
    } else {
      out.emplace_back("-", fg(palette::kMuted));
    }
  }
  if (width > 7) out.emplace_back(blanks(width - 7), fg(palette::kMuted));
  return out;
}

Color type_colour(std::string_view type) {
  const std::string upper = platform::text::to_ascii_upper(type);
  if (upper == "ORG") return palette::kSuccess;
  if (upper == "KAVRO" || upper == "SYSTEM") return palette::kWarning;
  if (upper == "VERIFIED") return palette::kBlue;
  return palette::kMuted;
}

// Sorts the types into the same groups and colours as type_colour, so the two have to change
// together. Each marker takes one cell, which the three leading cells of a row count on.
std::pair<std::string, Color> type_marker(std::string_view type) {
  const std::string upper = platform::text::to_ascii_upper(type);
  if (upper == "ORG") return {"+", palette::kSuccess};
  if (upper == "KAVRO" || upper == "SYSTEM") return {"◆", palette::kWarning};
  if (upper == "VERIFIED") return {"*", palette::kBlue};
  return {" ", palette::kMuted};
}

// Question marks at the end are ignored, so "admin?" gets the colour of "admin". Only the local
// view is shortened; the caller's text keeps them.
Color role_colour(std::string_view role) {
  while (role.ends_with('?')) role.remove_suffix(1);
  const std::string lower = platform::text::to_ascii_lower(role);
  if (lower == "admin") return palette::kDanger;
  if (lower == "member") return palette::kBlue;
  if (lower == "founder") return palette::kWarning;
  if (lower == "superuser") return palette::kPurple;
  return palette::kMuted;
}

Line table_line(const UserRow& row, const UsersColumnWidths& w, bool selected, bool marked, std::string_view me,
                const std::map<std::string, std::string>& roles, bool scrollbar_column) {
  std::optional<Color> bg;
  if (selected && marked) bg = palette::kMarkedCursorBg;
  else if (selected) bg = palette::kCursorBg;
  else if (marked) bg = palette::kMarkedBg;
  std::vector<Span> spans;
  // Each piece goes through add, which gives it the row's background; a span pushed directly would
  // leave a hole in the highlight.
  auto add = [&](std::string text, Style style) { spans.emplace_back(std::move(text), with_bg(style, bg)); };
  // The mark takes precedence over the cursor in this single cell; a row with both is told apart
  // by its background.
  if (marked) add("◆", fg(palette::kSuccess));
  else add(selected ? "›" : " ", fg(palette::kBorder));
  auto [marker, colour] = type_marker(row.type);
  // The signed-in user's own row gets ">" in place of the type marker. It keeps the colour of its
  // type, except that the muted one becomes white.
  if (platform::text::equals_ignoring_ascii_case(row.username, me)) {
    marker = ">";
    if (colour == palette::kMuted) colour = Color::White;
  }
  add(marker, bold(colour));
  add(" ", Style{});
  add(common::ui::pad_cells("@" + row.username, w.username), fg(palette::kCyan));
  if (w.role > 0) {
    add("  ", Style{});
    auto it = roles.find(platform::text::to_ascii_lower(row.username));
    // A user without a role gets a dash of the column's full width, so the columns after it do not
    // shift.
    if (it == roles.end()) {
      add(common::ui::pad_cells(kDash, w.role), bold(palette::kMuted));
    } else {
      add(common::ui::pad_cells(platform::text::to_ascii_upper(it->second), w.role), bold(role_colour(it->second)));
    }
  }
  add("  ", Style{});
  add(common::ui::pad_cells(collapsed(row.name), w.name), fg(Color::White));
  if (!w.no_public) {
    add("  ", Style{});
    add(common::ui::pad_cells(row.is_public ? "P" : "-", w.is_public), bold(row.is_public ? palette::kDanger : palette::kMuted));
  }
  if (!w.no_relation) {
    add("  ", Style{});
    for (Span& s : relation_spans(row, w.relation)) add(std::move(s.content), s.style);
  }
  if (!w.no_orgs_groups) {
    add("  ", Style{});
    add(right_cell(count_text(row.orgs), w.orgs) + " " + right_cell(count_text(row.groups), w.groups),
        fg(palette::kMuted));
  }
  if (!w.no_social) {
    add("  ", Style{});
    // Each number is aligned within its own width first, and the group is then padded to the width
    // of the block under its heading.
    add(common::ui::pad_cells(right_cell(count_text(row.connections), w.connections) + " " +
                         right_cell(count_text(row.followers), w.followers) + " " +
                         right_cell(count_text(row.following_count), w.following),
                     w.social_block()),
        fg(palette::kText));
  }
  if (!w.no_content) {
    add("  ", Style{});
    std::string counts;
    for (std::size_t k = 0; k < w.counted.size(); ++k) {
      if (k > 0) counts += ' ';
      counts += right_cell(count_text(row.count(kCountedKinds[k])), w.counted[k]);
    }
    add(common::ui::pad_cells(counts, w.content_block()), fg(palette::kText));
  }
  add("  ", Style{});
  add(common::ui::pad_cells(collapsed(row.bio), w.bio), fg(palette::kText));
  std::size_t used = 0;
  for (const Span& s : spans) used += cell_count(s.content);
  // The bio may have been given no width, so the line is filled up to the total here. Nothing is
  // cut at this point.
  if (used < w.total) add(blanks(w.total - used), Style{});
  if (scrollbar_column) add(" ", Style{});
  return Line(std::move(spans));
}

// The face depends on the username's hash alone, so a name gets the same picture each time;
// another spelling of its case hashes differently.
Avatar avatar(std::string_view username) {
  const auto digest = platform::crypto::sha256(username);
  Avatar out;
  // The first byte picks the colour: 200 % 6 gives entry 2. kAvatar therefore needs at least six
  // entries.
  out.colour = palette::kAvatar[digest[0] % 6];
  // Two bytes give 16 bits, of which the 5 by 3 grid uses the lower 15.
  const std::uint16_t bits = static_cast<std::uint16_t>(digest[1] | (digest[2] << 8));
  for (std::size_t r = 0; r < 5; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      // The left three columns are read from the bits and mirrored to the right: row 1, column 0
      // is bit 3 and sets columns 0 and 4. Column 2 is its own mirror.
      const bool on = ((bits >> (r * 3 + c)) & 1) != 0;
      out.cells[r][c] = on;
      out.cells[r][4 - c] = on;
    }
  }
  return out;
}

// Gives nine lines as an inline card, with a rule above and below the seven rows, and eight
// otherwise, with a title line on top.
std::vector<Line> profile_lines(const UserRow& row, std::size_t width, bool selected, bool inline_card) {
  std::optional<Color> bg;
  if (selected && inline_card) bg = palette::kCardBg;
  // The card is indented by two cells only when at least two remain for its borders; margin tests
  // the same condition, so the two stay in step.
  const std::size_t inner = inline_card && width >= 4 ? width - 2 : width;
  const std::string margin = inline_card && width >= 4 ? "  " : "";
  const Style border = with_bg(bold(palette::kBorder), bg);
  const auto rows = profile_rows(row);
  const Avatar face = avatar(row.username);
  std::vector<Line> out;
  auto avatar_part = [&](std::size_t index) {
    std::vector<Span> spans;
    // The face has five lines and goes beside rows 1 to 5; rows 0 and 6 get blanks of the same 10
    // cells, five squares of two cells each.
    if (index < 1 || index > 5) {
      spans.emplace_back(blanks(10), with_bg(Style{}, bg));
      return spans;
    }
    for (bool on : face.cells[index - 1]) spans.emplace_back("  ", on ? Style{}.with_bg(face.colour) : with_bg(Style{}, bg));
    return spans;
  };
  auto row_line = [&](std::size_t index) {
    std::vector<Span> spans;
    if (!margin.empty()) spans.emplace_back(margin, with_bg(Style{}, bg));
    // Too narrow for the face: only the borders and the text are drawn, in either form. From 16
    // cells on, at least one cell is left for text beside the face.
    if (inner < 16) {
      if (inner == 0) return Line(std::move(spans));
      // With a single cell there is room for one border only, and inner - 2 would wrap around.
      if (inner < 2) {
        spans.emplace_back(common::ui::pad_cells("│", inner), border);
        return Line(std::move(spans));
      }
      spans.emplace_back("│", border);
      for (Span& s : fitted(rows[index], inner - 2, bg)) spans.push_back(std::move(s));
      spans.emplace_back("│", border);
      return Line(std::move(spans));
    }
    if (inline_card) {
      spans.emplace_back("│ ", border);
      for (Span& s : avatar_part(index)) spans.push_back(std::move(s));
      spans.emplace_back("  ", with_bg(Style{}, bg));
      // The 15 cells are 2 for the left border and its blank, 10 for the face, 2 of gap and 1 for
      // the right border. A card of width 80 has an inner width of 78 and so 63 cells of text.
      for (Span& s : fitted(rows[index], inner - 15, bg)) spans.push_back(std::move(s));
      spans.emplace_back("│", border);
    } else {
      spans.emplace_back("  ");
      for (Span& s : avatar_part(index)) spans.push_back(std::move(s));
      spans.emplace_back("  ");
      // Without borders the parts around the text take 14 cells: 2 of blanks, 10 for the face and
      // 2 of gap.
      for (Span& s : fitted(rows[index], width >= 14 ? width - 14 : 0, bg)) spans.push_back(std::move(s));
    }
    return Line(std::move(spans));
  };
  if (inline_card) {
    auto rule = [&](std::string_view left, std::string_view right, std::string title) {
      std::vector<Span> spans;
      if (!margin.empty()) spans.emplace_back(margin, with_bg(Style{}, bg));
      if (inner == 0) return Line(std::move(spans));
      if (inner < 2) {
        spans.emplace_back(common::ui::pad_cells(left, inner), border);
        return Line(std::move(spans));
      }
      // Cutting the title to the space between the corners keeps the right corner in place under a
      // long username.
      title = common::ui::cut_to_cells(title, inner - 2);
      std::string text(left);
      text += title;
      // Counts cells, since "─" takes several bytes. With an inner width of 20, the title "
      // PROFILE · @ann " fills 16 of the 18 cells and two dashes follow.
      for (std::size_t i = cell_count(title); i < inner - 2; ++i) text += "─";
      text += right;
      spans.emplace_back(std::move(text), border);
      return Line(std::move(spans));
    };
    out.push_back(rule("╭", "╮", fmt::format(" PROFILE · @{} ", row.username)));
    for (std::size_t i = 0; i < 7; ++i) out.push_back(row_line(i));
    out.push_back(rule("╰", "╯", ""));
  } else {
    out.push_back(Line(std::vector<Span>{Span(" PROFILE ", bold(palette::kMuted)),
                                         Span("· @" + row.username, bold(palette::kCyan))}));
    for (std::size_t i = 0; i < 7; ++i) out.push_back(row_line(i));
  }
  return out;
}

void render_users_list(Buffer& buf, Rect area, state::UsersState& state) {
  if (area.width == 0 || area.height == 0) return;
  // The last column is the scrollbar's.
  const std::size_t width = area.width >= 2 ? area.width - 1u : area.width;
  // Measured once per drawing from the visible users, so the header and the rows below it share
  // the same widths.
  const UsersColumnWidths widths = column_widths(state, state::visible_users(state), width);
  view_contract::RowPainter painter;
  painter.header = {header_line(widths, !state.member_roles.empty())};
  // The second argument is the index into users(). The callback holds references to locals of this
  // function, so the painter must not be used after it returns.
  painter.lines = [&](std::size_t, std::size_t index, const view_contract::RowLook& look) {
    const UserRow& row = state.users()[index];
    Line line = table_line(row, widths, look.cursor, look.marked, state.me, state.member_roles, false);
    // Works because table_line adds the mark or cursor glyph as a span of its own, first in the
    // line. Merging it with the marker would make this erase both.
    line.spans.erase(line.spans.begin());  // the painter's glyph column
    std::vector<Line> lines{std::move(line)};
    // The card's lines are returned with the user's own line, so the painter handles them as one
    // row of several lines.
    if (state.model().is_expanded(row.username)) {
      for (Line& card : profile_lines(row, width, look.cursor, true)) lines.push_back(std::move(card));
    }
    return lines;
  };
  painter.loading = "Loading users…";
  painter.empty = "No visible user profiles were found";
  painter.no_match = "No users match this search";
  view_contract::paint_rows(buf, area, state.model(), painter);
}

}  // namespace kavro::apps::users::draw
