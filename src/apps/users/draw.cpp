#include "apps/users/draw.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "apps/view_contract/layout.hpp"
#include "apps/view_contract/palette_accounts.hpp"
#include "apps/view_contract/row_painter.hpp"
#include "platform/crypto.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/scrollbar.hpp"
#include "platform/tui/terminal.hpp"
#include "ui/text.hpp"

namespace kavro::apps::users::draw {
namespace {

namespace palette = view_contract::palette;
using platform::tui::Buffer;
using platform::tui::Modifier;
using platform::tui::Rect;
using platform::tui::Style;
using state::UserResourceKind;
using view_contract::UserRow;

constexpr std::string_view kDot = "  ·  ";
constexpr std::string_view kDash = "—";

Style fg(Color c) { return palette::fg(c); }
Style bold(Color c) { return palette::bold(c); }
Style with_bg(Style s, std::optional<Color> bg) { return bg ? s.with_bg(*bg) : s; }

std::string collapsed(std::string_view text) { return ui::collapse_whitespace(text); }
std::string or_dash(std::string text) { return text.empty() ? std::string(kDash) : text; }

std::string blanks(std::size_t n) { return std::string(n, ' '); }

void draw_line(Buffer& buf, Rect area, std::uint16_t row, const Line& line) {
  if (row >= area.height || area.width == 0) return;
  platform::tui::set_line(buf, area.x, static_cast<std::uint16_t>(area.y + row), line, area.width);
}

void draw_scrollbar(Buffer& buf, Rect area, std::size_t content, std::size_t position, std::size_t viewport,
                    Color thumb) {
  platform::tui::Scrollbar bar;
  bar.thumb_style = fg(thumb);
  platform::tui::render(bar, area, buf, platform::tui::ScrollbarState{content, position, viewport});
}

std::string word(UserResourceKind kind) { return platform::text::to_ascii_lower(state::tab_label(kind)); }

// The shortest decimal that reads back as the same number.
std::string shortest(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(text, end);
}

std::string trigger_letters(const std::vector<std::string>& triggers) {
  auto has = [&](std::string_view name) {
    return std::any_of(triggers.begin(), triggers.end(),
                       [&](const std::string& t) { return platform::text::equals_ignoring_ascii_case(t, name); });
  };
  return fmt::format("{} {} {} {}", has("mail") ? "M" : "-", has("schedule") ? "S" : "-", has("api") ? "A" : "-",
                     has("commit") ? "C" : "-");
}

bool has_tag(const state::UserResource& r, std::string_view tag) {
  return std::find(r.tags.begin(), r.tags.end(), tag) != r.tags.end();
}

// ---- Profile rows -------------------------------------------------------------------------

Span label_cell(std::string_view label) { return Span(pad_to_width(label, 10), bold(palette::kMuted)); }

std::vector<Span> count_words(const std::vector<std::pair<std::uint64_t, std::string_view>>& counts) {
  std::vector<Span> out;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) out.emplace_back("  ", fg(palette::kMuted));
    out.emplace_back(std::to_string(counts[i].first), bold(palette::kCyan));
    out.emplace_back(fmt::format(" {}", counts[i].second), fg(palette::kMuted));
  }
  return out;
}

std::vector<std::vector<Span>> profile_rows(const UserRow& row) {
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
  for (Span& s : relation_spans(row, 7)) rows[2].push_back(std::move(s));
  rows[2].emplace_back(std::string(kDot), fg(palette::kBorder));
  rows[2].emplace_back("SHARED ", bold(palette::kMuted));
  rows[2].emplace_back(std::to_string(row.orgs), bold(palette::kCyan));
  rows[2].emplace_back(" orgs  ", fg(palette::kMuted));
  rows[2].emplace_back(std::to_string(row.groups), bold(palette::kCyan));
  rows[2].emplace_back(" groups", fg(palette::kMuted));
  rows[3] = {label_cell("SOCIAL")};
  for (Span& s : count_words({{row.connections, "connections"}, {row.followers, "followers"},
                              {row.following_count, "following"}})) {
    rows[3].push_back(std::move(s));
  }
  rows[4] = {label_cell("CONTENT")};
  for (Span& s : count_words({{row.count(UserResourceKind::Plots), "plots"},
                              {row.count(UserResourceKind::Grids), "grids"},
                              {row.count(UserResourceKind::Mails), "mails"},
                              {row.count(UserResourceKind::Docs), "docs"},
                              {row.count(UserResourceKind::Repos), "repos"},
                              {row.count(UserResourceKind::Jobs), "jobs"}})) {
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
    s.content = ui::cut_to_cells(s.content, left);
    left -= std::min(cell_count(s.content), left);
    s.style = with_bg(s.style, bg);
    out.push_back(std::move(s));
  }
  if (left > 0) out.emplace_back(blanks(left), with_bg(Style{}, bg));
  return out;
}

}  // namespace

std::size_t cell_count(std::string_view text) { return ui::safe_cells(text); }

std::string pad_to_width(std::string_view text, std::size_t width) { return ui::fit_cells(text, width); }

std::string centred_cell(std::string_view text, std::size_t width) {
  std::string cut = ui::cut_to_cells(text, width);
  const std::size_t free = width - std::min(width, cell_count(cut));
  return blanks(free / 2) + cut + blanks(free - free / 2);
}

std::string right_cell(std::string_view text, std::size_t width) {
  std::string cut = ui::cut_to_cells(text, width);
  const std::size_t n = cell_count(cut);
  return blanks(width > n ? width - n : 0) + cut;
}

std::string count_text(std::uint64_t count) { return count == 0 ? std::string("-") : std::to_string(count); }

std::size_t UsersColumnWidths::fixed() const {
  std::size_t f = 3 + username;
  if (role > 0) f += 2 + role;
  if (!no_name) f += 2 + name;
  if (!no_public) f += 2 + is_public;
  if (!no_relation) f += 2 + relation;
  if (!no_orgs_groups) f += 2 + orgs + 1 + groups;
  if (!no_social) f += 2 + social_block();
  if (!no_content) f += 2 + content_block();
  return f + 2;
}

namespace {

// The first line to show so that the selected row's lines [top, bottom) are in view,
// within `total` lines of a view `height` lines high. A row taller than the view keeps
// its first line in view. The accounts list and a profile's resources scroll alike.
std::size_t follow_selection(std::size_t offset, std::size_t top, std::size_t bottom, std::size_t height,
                             std::size_t total) {
  if (top < offset) {
    offset = top;
  } else if (bottom > offset + height) {
    offset = bottom - height;
  }
  if (bottom - top > height) offset = top;
  return std::min(offset, total > height ? total - height : 0);
}

// The row that holds line `line`, from each row's first line followed by the end.
std::size_t row_at_line(const std::vector<std::size_t>& tops, std::size_t line) {
  return static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end(), line) - tops.begin() - 1);
}

void fit_widths(UsersColumnWidths& w, bool any_role, std::size_t table_width) {
  if (any_role) w.role = std::max<std::size_t>(w.role, 4);
  w.total = table_width;
  for (const Narrowing& step : kUsersNarrowing) {
    if (w.fixed() <= table_width) break;
    const std::size_t excess = w.fixed() - table_width;
    auto shorten = [&](std::size_t& width, bool& left_out) {
      if (step.floor == 0) {
        left_out = true;
      } else if (width > step.floor) {
        width -= std::min(excess, width - step.floor);
      }
    };
    bool role_out = false;
    switch (step.column) {
      case UsersColumn::Name: shorten(w.name, w.no_name); break;
      case UsersColumn::Role:
        shorten(w.role, role_out);
        if (role_out) w.role = 0;
        break;
      case UsersColumn::Public: w.no_public = true; break;
      case UsersColumn::Relation: w.no_relation = true; break;
      case UsersColumn::OrgsGroups: w.no_orgs_groups = true; break;
      case UsersColumn::Social: w.no_social = true; break;
      case UsersColumn::Content: w.no_content = true; break;
      case UsersColumn::Username: {
        bool never = false;
        shorten(w.username, never);
        break;
      }
    }
  }
  const std::size_t f = w.fixed();
  w.bio = f >= table_width ? 0 : table_width - f;
}

}  // namespace

UsersColumnWidths column_widths(const std::vector<const UserRow*>& rows, const std::map<std::string, std::string>& roles,
                                std::size_t table_width) {
  UsersColumnWidths w;
  bool any_role = false;
  for (const UserRow* row : rows) {
    w.username = std::max(w.username, 1 + cell_count(row->username));
    w.name = std::max(w.name, cell_count(collapsed(row->name)));
    if (!roles.empty()) {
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
    grow(w.plots, row->count(UserResourceKind::Plots));
    grow(w.grids, row->count(UserResourceKind::Grids));
    grow(w.mails, row->count(UserResourceKind::Mails));
    grow(w.docs, row->count(UserResourceKind::Docs));
    grow(w.repos, row->count(UserResourceKind::Repos));
    grow(w.jobs, row->count(UserResourceKind::Jobs));
  }
  fit_widths(w, any_role, table_width);
  return w;
}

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
    std::size_t* columns[11] = {&w.orgs,  &w.groups, &w.connections, &w.followers, &w.following, &w.plots,
                                &w.grids, &w.mails,  &w.docs,        &w.repos,     &w.jobs};
    for (std::size_t k = 0; k < 11; ++k) *columns[k] = std::max<std::size_t>(*columns[k], measures[i].digits[k]);
  }
  fit_widths(w, any_role, table_width);
  return w;
}

Line header_line(const UsersColumnWidths& w, bool has_roles) {
  std::string text = "   " + pad_to_width("USERNAME", w.username);
  if (w.role > 0) text += "  " + centred_cell(has_roles ? "ROLE" : "", w.role);
  if (!w.no_name) text += "  " + pad_to_width("NAME", w.name);
  if (!w.no_public) text += "  " + centred_cell("P", w.is_public);
  if (!w.no_relation) text += "  " + centred_cell("RELATION", w.relation);
  if (!w.no_orgs_groups) text += "  " + right_cell("O", w.orgs) + " " + right_cell("G", w.groups);
  if (!w.no_social) text += "  " + centred_cell("SOCIAL", w.social_block());
  if (!w.no_content) text += "  " + centred_cell("CONTENT", w.content_block());
  text += "  " + pad_to_width("BIO", w.bio);
  return Line(Span(pad_to_width(text, w.total), bold(palette::kText).with_bg(palette::kHeaderBg)));
}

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

std::pair<std::string, Color> type_marker(std::string_view type) {
  const std::string upper = platform::text::to_ascii_upper(type);
  if (upper == "ORG") return {"+", palette::kSuccess};
  if (upper == "KAVRO" || upper == "SYSTEM") return {"◆", palette::kWarning};
  if (upper == "VERIFIED") return {"*", palette::kBlue};
  return {" ", palette::kMuted};
}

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
  auto add = [&](std::string text, Style style) { spans.emplace_back(std::move(text), with_bg(style, bg)); };
  if (marked) add("◆", fg(palette::kSuccess));
  else add(selected ? "›" : " ", fg(palette::kBorder));
  auto [marker, colour] = type_marker(row.type);
  if (platform::text::equals_ignoring_ascii_case(row.username, me)) {
    marker = ">";
    if (colour == palette::kMuted) colour = Color::White;
  }
  add(marker, bold(colour));
  add(" ", Style{});
  add(pad_to_width("@" + row.username, w.username), fg(palette::kCyan));
  if (w.role > 0) {
    add("  ", Style{});
    auto it = roles.find(platform::text::to_ascii_lower(row.username));
    if (it == roles.end()) {
      add(pad_to_width(kDash, w.role), bold(palette::kMuted));
    } else {
      add(pad_to_width(platform::text::to_ascii_upper(it->second), w.role), bold(role_colour(it->second)));
    }
  }
  if (!w.no_name) {
    add("  ", Style{});
    add(pad_to_width(collapsed(row.name), w.name), fg(Color::White));
  }
  if (!w.no_public) {
    add("  ", Style{});
    add(pad_to_width(row.is_public ? "P" : "-", w.is_public), bold(row.is_public ? palette::kDanger : palette::kMuted));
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
    add(pad_to_width(right_cell(count_text(row.connections), w.connections) + " " +
                         right_cell(count_text(row.followers), w.followers) + " " +
                         right_cell(count_text(row.following_count), w.following),
                     w.social_block()),
        fg(palette::kText));
  }
  if (!w.no_content) {
    add("  ", Style{});
    add(pad_to_width(fmt::format("{} {} {} {} {} {}", right_cell(count_text(row.count(UserResourceKind::Plots)), w.plots),
                                 right_cell(count_text(row.count(UserResourceKind::Grids)), w.grids),
                                 right_cell(count_text(row.count(UserResourceKind::Mails)), w.mails),
                                 right_cell(count_text(row.count(UserResourceKind::Docs)), w.docs),
                                 right_cell(count_text(row.count(UserResourceKind::Repos)), w.repos),
                                 right_cell(count_text(row.count(UserResourceKind::Jobs)), w.jobs)),
                     w.content_block()),
        fg(palette::kText));
  }
  add("  ", Style{});
  add(pad_to_width(collapsed(row.bio), w.bio), fg(palette::kText));
  std::size_t used = 0;
  for (const Span& s : spans) used += cell_count(s.content);
  if (used < w.total) add(blanks(w.total - used), Style{});
  if (scrollbar_column) add(" ", Style{});
  return Line(std::move(spans));
}

Avatar avatar(std::string_view username) {
  const auto digest = platform::crypto::sha256(username);
  Avatar out;
  out.colour = palette::kAvatar[digest[0] % 6];
  const std::uint16_t bits = static_cast<std::uint16_t>(digest[1] | (digest[2] << 8));
  for (std::size_t r = 0; r < 5; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      const bool on = ((bits >> (r * 3 + c)) & 1) != 0;
      out.cells[r][c] = on;
      out.cells[r][4 - c] = on;
    }
  }
  return out;
}

std::vector<Line> profile_lines(const UserRow& row, std::size_t width, bool selected, bool inline_card) {
  std::optional<Color> bg;
  if (selected && inline_card) bg = palette::kCardBg;
  const std::size_t inner = inline_card && width >= 4 ? width - 2 : width;
  const std::string margin = inline_card && width >= 4 ? "  " : "";
  const Style border = with_bg(bold(palette::kBorder), bg);
  const auto rows = profile_rows(row);
  const Avatar face = avatar(row.username);
  std::vector<Line> out;
  auto avatar_part = [&](std::size_t index) {
    std::vector<Span> spans;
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
    if (inner < 16) {
      if (inner == 0) return Line(std::move(spans));
      if (inner < 2) {
        spans.emplace_back(pad_to_width("│", inner), border);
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
      for (Span& s : fitted(rows[index], inner - 15, bg)) spans.push_back(std::move(s));
      spans.emplace_back("│", border);
    } else {
      spans.emplace_back("  ");
      for (Span& s : avatar_part(index)) spans.push_back(std::move(s));
      spans.emplace_back("  ");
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
        spans.emplace_back(pad_to_width(left, inner), border);
        return Line(std::move(spans));
      }
      title = ui::cut_to_cells(title, inner - 2);
      std::string text(left);
      text += title;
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
  const UsersColumnWidths widths = column_widths(state, state::visible_users(state), width);
  view_contract::RowPainter painter;
  painter.header = {header_line(widths, !state.member_roles.empty())};
  painter.lines = [&](std::size_t, std::size_t index, const view_contract::RowLook& look) {
    const UserRow& row = state.users()[index];
    Line line = table_line(row, widths, look.cursor, look.marked, state.me, state.member_roles, false);
    line.spans.erase(line.spans.begin());  // the painter's glyph column
    std::vector<Line> lines{std::move(line)};
    if (state.expanded.contains(row.username)) {
      for (Line& card : profile_lines(row, width, look.cursor, true)) lines.push_back(std::move(card));
    }
    return lines;
  };
  painter.loading = "Loading users…";
  painter.empty = "No visible user profiles were found";
  painter.no_match = "No users match this search";
  view_contract::paint_rows(buf, area, state.model(), painter);
}

// ---- Resources ----------------------------------------------------------------------------

std::string resource_state_text(const state::UserResource& r, UserResourceKind kind) {
  const bool has_status =
      kind == UserResourceKind::Jobs || kind == UserResourceKind::Computers || kind == UserResourceKind::Images;
  return has_status && !r.status.empty() ? r.status : r.type;
}

std::string resource_summary_cell(const state::UserResource& r, UserResourceKind kind) {
  switch (kind) {
    case UserResourceKind::Mails: return collapsed(r.subject);
    case UserResourceKind::Jobs: return fmt::format("{} / {} / {}", r.runs, r.steps, trigger_letters(r.triggers));
    case UserResourceKind::Computers:
      return fmt::format("{} / {} / {} / {} / {}", or_dash(r.computer_type), or_dash(r.image_ref),
                         r.cpu ? shortest(*r.cpu) + "c" : std::string("-"), or_dash(r.memory), or_dash(r.disk));
    case UserResourceKind::Repos: return r.url;
    case UserResourceKind::Images: {
      std::string labels;
      for (const std::string& l : r.labels) {
        if (!labels.empty()) labels += ", ";
        labels += l;
      }
      return fmt::format("{} / {}", or_dash(r.repo), or_dash(labels));
    }
    default: return fmt::format("{}v {}l {}f", r.views, r.likes, r.favs);
  }
}

std::string updated_cell(std::string_view text) {
  if (text.empty()) return std::string(kDash);
  return ui::slice_columns(text, 0, 16);
}

Color status_color(std::string_view text) {
  const std::string s = platform::text::to_ascii_lower(text);
  if (s.empty()) return palette::kCyan;
  if (s == "ready" || s == "success" || s == "online") return palette::kSuccess;
  if (s == "booting" || s == "running" || s == "building") return palette::kBlue;
  if (s == "failure" || s == "offline" || s == "failed") return palette::kDanger;
  if (s.starts_with("ready")) return palette::kWarning;
  return palette::kCyan;
}

Line labelled_line(std::string_view label, std::string_view value, Color colour) {
  std::string left = "  " + std::string(label);
  if (cell_count(label) < 12) left += blanks(12 - cell_count(label));
  return Line(std::vector<Span>{Span(std::move(left), bold(palette::kMuted)), Span(std::string(value), fg(colour))});
}

std::string resource_reference(const state::UserResource& r, std::string_view username) {
  return fmt::format("@{}/{}", r.owner.empty() ? username : std::string_view(r.owner), r.id);
}

namespace {

struct KindColumns {
  std::string_view state_header;
  std::string_view kind_header;
  std::size_t kind_min;
};

KindColumns kind_columns(UserResourceKind kind) {
  switch (kind) {
    case UserResourceKind::Mails: return {"TYPE", "SUBJECT", 7};
    case UserResourceKind::Jobs: return {"STATUS", "RUNS / STEPS / TRIGGERS", 8};
    case UserResourceKind::Computers: return {"STATUS", "TYPE / IMAGE / CPU / MEMORY / DISK", 8};
    case UserResourceKind::Repos: return {"TYPE", "URL", 3};
    case UserResourceKind::Images: return {"STATUS", "REPO / LABELS", 8};
    default: return {"TYPE", "ACTIVITY", 8};
  }
}

std::vector<Span> resource_row_spans(const state::UserResource& r, const ResourceWidths& w, UserResourceKind kind,
                                     std::string_view username, bool selected, bool expanded) {
  const std::optional<Color> bg = selected ? std::optional<Color>(palette::kCursorBg) : std::nullopt;
  std::vector<Span> s;
  auto add = [&](std::string text, Style style) { s.emplace_back(std::move(text), with_bg(style, bg)); };
  const std::string state_text = resource_state_text(r, kind);
  add(expanded ? "▾" : "▸", fg(palette::kBorder));
  add(" ", Style{});
  add(has_tag(r, "fav") ? "*" : " ", fg(palette::kWarning));
  add(has_tag(r, "like") ? "+" : " ", fg(palette::kBlue));
  add(pad_to_width(resource_reference(r, username), w.resource), fg(palette::kCyan));
  add(" ", Style{});
  add(pad_to_width(state_text, w.state), fg(status_color(state_text)));
  add(" ", Style{});
  add(pad_to_width(r.is_public ? "P" : "-", w.visibility), fg(r.is_public ? palette::kDanger : palette::kMuted));
  add(" ", Style{});
  add(pad_to_width(collapsed(r.name), w.name), fg(Color::White));
  add(" ", Style{});
  add(pad_to_width(resource_summary_cell(r, kind), w.kind), fg(palette::kText));
  add(" ", Style{});
  add(pad_to_width(updated_cell(r.updated), w.updated), fg(palette::kMuted));
  add(" ", Style{});
  add(pad_to_width(collapsed(r.summary), w.summary), fg(palette::kMuted));
  return s;
}

std::vector<Line> detail_lines(const state::UserResource& r, UserResourceKind kind, std::string_view username,
                               std::size_t width, bool selected) {
  const std::optional<Color> bg = selected ? std::optional<Color>(palette::kCardBg) : std::nullopt;
  const std::string texts[6] = {
      fmt::format("RESOURCE  {}  ·  TYPE {}  ·  {}", resource_reference(r, username), or_dash(r.type),
                  r.is_public ? "PUBLIC" : "PRIVATE"),
      fmt::format("STATE     {}  ·  {}", or_dash(resource_state_text(r, kind)), or_dash(resource_summary_cell(r, kind))),
      fmt::format("SOCIAL    {} views  ·  {} likes  ·  {} favs  ·  {} tags", r.views, r.likes, r.favs, r.tags.size()),
      fmt::format("CREATED   {}  ·  UPDATED {}", or_dash(r.created), or_dash(r.updated)),
      fmt::format("SUMMARY   {}", or_dash(collapsed(r.summary))),
      fmt::format("ABOUT     {}", or_dash(collapsed(r.description))),
  };
  std::vector<Line> out;
  for (const std::string& text : texts) {
    out.push_back(Line(std::vector<Span>{Span("│", with_bg(fg(palette::kBorder), bg)),
                                         Span(pad_to_width(" " + text, width >= 2 ? width - 2 : 0),
                                              with_bg(fg(palette::kText), bg)),
                                         Span("│", with_bg(fg(palette::kBorder), bg))}));
  }
  return out;
}

}  // namespace

ResourceWidths resource_widths(const std::vector<state::UserResource>& resources, std::string_view username,
                               UserResourceKind kind, std::size_t area_width) {
  const KindColumns columns = kind_columns(kind);
  ResourceWidths w;
  w.state = columns.state_header.size();
  w.kind = cell_count(columns.kind_header);
  for (const auto& r : resources) {
    w.resource = std::max(w.resource, cell_count(resource_reference(r, username)));
    w.state = std::max(w.state, cell_count(resource_state_text(r, kind)));
    w.name = std::max(w.name, cell_count(collapsed(r.name)));
    w.kind = std::max(w.kind, std::min<std::size_t>(cell_count(resource_summary_cell(r, kind)), 36));
    w.updated = std::max(w.updated, cell_count(updated_cell(r.updated)));
    w.summary = std::max(w.summary, std::min<std::size_t>(cell_count(collapsed(r.summary)), 36));
  }
  auto total = [&] { return w.resource + w.state + w.name + w.kind + w.updated + w.summary + 11; };
  if (total() > area_width) {
    std::size_t excess = total() - area_width;
    auto take = [&](std::size_t& width, std::size_t floor) {
      const std::size_t give = std::min(excess, width > floor ? width - floor : 0);
      width -= give;
      excess -= give;
    };
    take(w.summary, 0);
    take(w.kind, columns.kind_min);
    take(w.name, 4);
    take(w.resource, 8);
  }
  if (total() < area_width) w.summary += area_width - total();
  return w;
}

void render_profile_screen(platform::tui::Frame& frame, Rect area, state::UsersState& state,
                           view_contract::AppView* child, Rect overlay, const ListedCounts& listed) {
  Buffer& buf = frame.buffer();
  const UserRow* row = state::profile_user(state);
  if (!row) {
    state.profile.reset();
    return;
  }
  if (area.width == 0 || area.height == 0) return;
  state::ProfilePage& profile = *state.profile;
  const auto panes = view_contract::split_list_panes(area, 8, 1, 0);
  const auto card = profile_lines(*row, area.width, true, false);
  for (std::size_t i = 0; i < card.size() && i < panes.header.height; ++i) {
    draw_line(buf, panes.header, static_cast<std::uint16_t>(i), card[i]);
  }
  const auto kinds = state::profile_kinds(*row, state.flags);
  std::vector<Span> tabs;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) tabs.emplace_back(" ");
    const std::uint64_t count =
        state::shown_count(profile, *row, kinds[i], listed[view_contract::index_of(kinds[i])]);
    const bool current = kinds[i] == profile.kind;
    tabs.emplace_back(fmt::format(" {} {} ", state::tab_label(kinds[i]), count),
                      current ? bold(Color::White).with_bg(palette::kCursorBg) : fg(palette::kMuted));
  }
  draw_line(buf, panes.gap, 0, Line(std::move(tabs)));
  const Rect table{panes.sub_header.x, panes.sub_header.y, panes.sub_header.width,
                   static_cast<std::uint16_t>(panes.sub_header.height + panes.body.height)};
  if (kinds.empty()) {
    draw_line(buf, table, 0, Line(Span(fmt::format("  @{} has no visible resources", row->username), fg(palette::kMuted))));
    return;
  }
  if (child) {
    child->render_nested_in(frame, table, overlay);
    return;
  }
  state::KindSection& section = profile.section();
  const UserResourceKind kind = profile.kind;
  const std::string& username = profile.username;
  const ResourceWidths w = resource_widths(section.resources, username, kind, area.width);
  const KindColumns columns = kind_columns(kind);
  const std::string header = fmt::format(
      "   {} {} {} {} {} {} {}", pad_to_width("RESOURCE", w.resource), pad_to_width(columns.state_header, w.state),
      pad_to_width("P", w.visibility), pad_to_width("NAME", w.name), pad_to_width(columns.kind_header, w.kind),
      pad_to_width("UPDATED", w.updated), pad_to_width("SUMMARY", w.summary));
  draw_line(buf, panes.sub_header, 0, Line(Span(header, bold(palette::kText).with_bg(palette::kHeaderBg))));
  const Rect body = panes.body;
  if (section.resources.empty()) {
    std::string message;
    if (section.loading) {
      message = view_contract::spinner_text(fmt::format("Loading {}…", word(kind)));
    } else if (section.error) {
      message = fmt::format("Could not load {}: {}", word(kind), *section.error);
    } else if (!section.loaded) {
      message = fmt::format("Loading {}…", word(kind));
    } else {
      message = fmt::format("@{} has no visible {}", username, word(kind));
    }
    draw_line(buf, body, 0, Line(Span("  " + message, fg(palette::kMuted))));
    return;
  }
  const std::size_t count = section.resources.size();
  std::vector<std::size_t> tops(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i) {
    tops[i + 1] = tops[i] + (section.expanded.contains(section.resources[i].id) ? 7 : 1);
  }
  const std::size_t total = tops.back();
  const std::size_t viewport = std::max<std::size_t>(body.height, 1);
  section.viewport = viewport;
  section.selected = std::min(section.selected, count - 1);
  const std::size_t top = tops[section.selected];
  const std::size_t bottom = tops[section.selected + 1];
  const std::size_t offset = follow_selection(section.scroll, top, bottom, viewport, total);
  section.scroll = offset;
  const std::size_t first = row_at_line(tops, offset);
  std::uint16_t y = 0;
  for (std::size_t i = first; i < count && y < body.height; ++i) {
    const auto& r = section.resources[i];
    const bool selected = i == section.selected;
    const bool expanded = section.expanded.contains(r.id);
    std::vector<Line> lines;
    lines.emplace_back(resource_row_spans(r, w, kind, username, selected, expanded));
    if (expanded) {
      for (Line& l : detail_lines(r, kind, username, body.width, selected)) lines.push_back(std::move(l));
    }
    for (std::size_t l = 0; l < lines.size() && y < body.height; ++l) {
      if (tops[i] + l < offset) continue;
      draw_line(buf, body, y, lines[l]);
      ++y;
    }
  }
  if (total > viewport) {
    const Rect bar{body.x, body.y, static_cast<std::uint16_t>(body.width + 1), body.height};
    draw_scrollbar(buf, bar, total - viewport, offset, viewport, palette::kBorder);
  }
}

void render_resource_preview(Buffer& buf, Rect area, const state::ResourcePreview& preview, bool inline_title) {
  const auto& r = preview.resource;
  Line title(std::vector<Span>{Span(" USERS ", bold(palette::kBorder)), Span("/ ", fg(palette::kMuted)),
                               Span(fmt::format("@{} ", preview.username), bold(palette::kCyan)),
                               Span(std::string(state::tab_label(preview.kind)), bold(palette::kBlue)),
                               Span(" / ", fg(palette::kMuted)), Span(r.id, bold(Color::White))});
  Rect body = area;
  if (!inline_title) {
    platform::tui::Block block;
    block.borders = platform::tui::borders::ALL;
    block.border_style = fg(palette::kBorder);
    block.titles.push_back(platform::tui::BlockTitle{title});
    platform::tui::render(block, area, buf);
    body = platform::tui::inner(block, area);
  } else {
    if (area.height == 0) return;
    draw_line(buf, area, 0, title);
    body = Rect{area.x, static_cast<std::uint16_t>(area.y + 1), area.width, static_cast<std::uint16_t>(area.height - 1)};
  }
  if (body.width == 0 || body.height == 0) return;
  const Rect text{body.x, body.y, body.width, static_cast<std::uint16_t>(std::max(body.height - 1, 1))};
  if (body.height >= 2) {
    draw_line(buf, Rect{body.x, static_cast<std::uint16_t>(body.y + body.height - 1), body.width, 1}, 0,
              Line(Span(pad_to_width("q/Esc back to user assets", body.width), fg(palette::kMuted))));
  }
  const std::string state_text = resource_state_text(r, preview.kind);
  std::string tags;
  for (const std::string& t : r.tags) {
    if (!tags.empty()) tags += "  ";
    tags += t;
  }
  const Line lines[] = {
      labelled_line("RESOURCE", resource_reference(r, preview.username), palette::kCyan),
      labelled_line("TYPE", or_dash(r.type), palette::kBlue),
      labelled_line("STATE", or_dash(state_text), status_color(state_text)),
      labelled_line("VISIBILITY", r.is_public ? "PUBLIC" : "PRIVATE", r.is_public ? palette::kDanger : palette::kMuted),
      labelled_line("NAME", or_dash(collapsed(r.name)), Color::White),
      labelled_line("SUMMARY", or_dash(collapsed(r.summary)), Color::White),
      labelled_line("ABOUT", or_dash(collapsed(r.description)), palette::kText),
      labelled_line("CREATED", or_dash(r.created), palette::kMuted),
      labelled_line("UPDATED", or_dash(r.updated), palette::kMuted),
      labelled_line("SOCIAL", fmt::format("{} views  ·  {} likes  ·  {} favourites", r.views, r.likes, r.favs),
                    palette::kText),
      labelled_line("TAGS", or_dash(tags), palette::kWarning),
  };
  for (std::size_t i = 0; i < std::size(lines) && i < text.height; ++i) draw_line(buf, text, static_cast<std::uint16_t>(i), lines[i]);
}

}  // namespace kavro::apps::users::draw
