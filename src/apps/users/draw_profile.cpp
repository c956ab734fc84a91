/*
 * Turns the open profile into terminal lines: the account card, a row of tabs, then either the
 * child view or a table built here. For the table, each resource is reduced to cell texts,
 * resource_widths measures those texts and fits the columns to the area, and the row builder pads
 * to the result. The list model supplies selection, scroll and row heights, which are summed into
 * line offsets to find what is in view. The preview reuses the cell helpers without scrolling.
 * Drawing also changes state: it can close the profile and it updates the list model.
 */
#include "apps/users/draw.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "apps/users/draw_pieces.hpp"
#include "common/ui/text.hpp"
#include "platform/text/ascii.hpp"
#include "platform/tui/block.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette_accounts.hpp"

// The profile screen with its kind tabs, the resource table it lists itself, and the
// preview of one resource.
namespace kavro::apps::users::draw {
using namespace pieces;
namespace {

namespace palette = view_contract::palette;
using platform::tui::Buffer;
using platform::tui::Rect;
using domain::users::state::Kind;
using domain::accounts::UserRow;

// The tab label in lower case, for use inside the loading, error and empty messages.
std::string word(Kind kind) { return platform::text::to_ascii_lower(domain::users::state::tab_label(kind)); }

// The shortest decimal that reads back as the same number.
std::string shortest(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  if (ec != std::errc()) return fmt::format("{}", value);
  // to_chars writes no terminating zero, so the string is built from the two pointers. 2.0 gives
  // "2" and 0.5 gives "0.5".
  return std::string(text, end);
}

// Each trigger has a fixed place and "-" marks a missing one, so {"API", "mail"} gives "M - A -".
// Names match in any case, and unknown ones are ignored.
std::string trigger_letters(const std::vector<std::string>& triggers) {
  auto has = [&](std::string_view name) {
    return std::any_of(triggers.begin(), triggers.end(),
                       [&](const std::string& t) { return platform::text::equals_ignoring_ascii_case(t, name); });
  };
  return fmt::format("{} {} {} {}", has("mail") ? "M" : "-", has("schedule") ? "S" : "-", has("api") ? "A" : "-",
                     has("commit") ? "C" : "-");
}

// Unlike the trigger names, tags must match exactly, case included.
bool has_tag(const domain::users::state::UserResource& r, std::string_view tag) {
  return std::find(r.tags.begin(), r.tags.end(), tag) != r.tags.end();
}

// The first line to show so that the selected row's lines [top, bottom) are in view,
// within `total` lines of a view `height` lines high. A row taller than the view keeps
// its first line in view. The accounts list and a profile's resources scroll alike.
// The row that holds line `line`, from each row's first line followed by the end.
std::size_t row_at_line(const std::vector<std::size_t>& tops, std::size_t line) {
  return static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end(), line) - tops.begin() - 1);
}

}  // namespace

// ---- Resources ----------------------------------------------------------------------------

std::string resource_state_text(const domain::users::state::UserResource& r, Kind kind) {
  const bool has_status =
      kind == Kind::Job || kind == Kind::Computer || kind == Kind::Image;
  // Jobs, computers and images fall back to their type when the status is empty; the other kinds
  // show the type even if a status is set.
  return has_status && !r.status.empty() ? r.status : r.type;
}

// The text under the kind's own header from kind_columns, so the order of the parts here must
// match the order named there. It is returned uncut; resource_widths limits the column and the row
// builder pads to it.
std::string resource_summary_cell(const domain::users::state::UserResource& r, Kind kind) {
  switch (kind) {
    case Kind::Mail: return collapsed(r.subject);
    case Kind::Job: return fmt::format("{} / {} / {}", r.runs, r.steps, trigger_letters(r.triggers));
    case Kind::Computer:
      return fmt::format("{} / {} / {} / {} / {}", or_dash(r.computer_type), or_dash(r.image_ref),
                         r.cpu ? shortest(*r.cpu) + "c" : std::string("-"), or_dash(r.memory), or_dash(r.disk));
    case Kind::Repo: return r.url;
    case Kind::Image: {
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
  // Sixteen columns keep a timestamp of the form YYYY-MM-DDTHH:MM:SS down to the minute.
  return common::ui::slice_columns(text, 0, 16);
}

// Also receives type names, since resource_state_text falls back to them; whatever matches no
// known state gets cyan, like an empty text.
Color status_color(std::string_view text) {
  const std::string s = platform::text::to_ascii_lower(text);
  if (s.empty()) return palette::kCyan;
  if (s == "ready" || s == "success" || s == "online") return palette::kSuccess;
  if (s == "booting" || s == "running" || s == "building") return palette::kBlue;
  if (s == "failure" || s == "offline" || s == "failed") return palette::kDanger;
  // Must follow the exact test for "ready" above. A longer text such as "ready (1/2)" reaches this
  // line and gets the warning colour.
  if (s.starts_with("ready")) return palette::kWarning;
  return palette::kCyan;
}

Line labelled_line(std::string_view label, std::string_view value, Color colour) {
  std::string left = "  " + std::string(label);
  // Values start at cell 14: two blanks of indent and a label padded to 12. The test also keeps
  // the unsigned subtraction from wrapping on a longer label, which would then touch its value.
  if (cell_count(label) < 12) left += blanks(12 - cell_count(label));
  return Line(std::vector<Span>{Span(std::move(left), bold(palette::kMuted)), Span(std::string(value), fg(colour))});
}

std::string resource_reference(const domain::users::state::UserResource& r, std::string_view username) {
  // Both branches are views, so neither name is copied before formatting. An empty owner with user
  // name "ana" and id "7" gives "@ana/7".
  return fmt::format("@{}/{}", r.owner.empty() ? username : std::string_view(r.owner), r.id);
}

namespace {

struct KindColumns {
  std::string_view state_header;
  std::string_view kind_header;
  // The width in cells below which resource_widths does not narrow this column.
  std::size_t kind_min;
};

KindColumns kind_columns(Kind kind) {
  switch (kind) {
    case Kind::Mail: return {"TYPE", "SUBJECT", 7};
    case Kind::Job: return {"STATUS", "RUNS / STEPS / TRIGGERS", 8};
    case Kind::Computer: return {"STATUS", "TYPE / IMAGE / CPU / MEMORY / DISK", 8};
    case Kind::Repo: return {"TYPE", "URL", 3};
    case Kind::Image: return {"STATUS", "REPO / LABELS", 8};
    default: return {"TYPE", "ACTIVITY", 8};
  }
}

std::vector<Span> resource_row_spans(const domain::users::state::UserResource& r, const ResourceWidths& w, Kind kind,
                                     std::string_view username, bool selected, bool expanded) {
  // The background goes on every span, the separating blanks included, so that the cursor band has
  // no gaps.
  const std::optional<Color> bg = selected ? std::optional<Color>(palette::kCursorBg) : std::nullopt;
  std::vector<Span> s;
  auto add = [&](std::string text, Style style) { s.emplace_back(std::move(text), with_bg(style, bg)); };
  // Kept because it serves as both the cell text and the key for its colour.
  const std::string state_text = resource_state_text(r, kind);
  add(expanded ? "▾" : "▸", fg(palette::kBorder));
  add(" ", Style{});
  add(has_tag(r, "fav") ? "*" : " ", fg(palette::kWarning));
  add(has_tag(r, "like") ? "+" : " ", fg(palette::kBlue));
  add(common::ui::pad_cells(resource_reference(r, username), w.resource), fg(palette::kCyan));
  add(" ", Style{});
  add(common::ui::pad_cells(state_text, w.state), fg(status_color(state_text)));
  add(" ", Style{});
  add(common::ui::pad_cells(r.is_public ? "P" : "-", w.visibility), fg(r.is_public ? palette::kDanger : palette::kMuted));
  add(" ", Style{});
  add(common::ui::pad_cells(collapsed(r.name), w.name), fg(Color::White));
  add(" ", Style{});
  add(common::ui::pad_cells(resource_summary_cell(r, kind), w.kind), fg(palette::kText));
  add(" ", Style{});
  add(common::ui::pad_cells(updated_cell(r.updated), w.updated), fg(palette::kMuted));
  add(" ", Style{});
  add(common::ui::pad_cells(collapsed(r.summary), w.summary), fg(palette::kMuted));
  return s;
}

// The card unfolded under a row: six lines, so an expanded resource takes seven with its own. The
// heights reported by the list model must agree with this, or the scroll offsets drift from what
// is drawn.
std::vector<Line> detail_lines(const domain::users::state::UserResource& r, Kind kind, std::string_view username,
                               std::size_t width, bool selected) {
  const std::optional<Color> bg = selected ? std::optional<Color>(palette::kCardBg) : std::nullopt;
  const std::string texts[6] = {
      fmt::format("RESOURCE  {}  ·  TYPE {}  ·  {}", resource_reference(r, username), or_dash(r.type),
                  r.is_public ? "PUBLIC" : "PRIVATE"),
      fmt::format("STATE     {}  ·  {}", or_dash(resource_state_text(r, kind)), or_dash(resource_summary_cell(r, kind))),
      fmt::format("SOCIAL    {}  ·  {}  ·  {}  ·  {}", common::ui::counted(r.views, "view", "views"),
                  common::ui::counted(r.likes, "like", "likes"), common::ui::counted(r.favs, "fav", "favs"),
                  common::ui::counted(r.tags.size(), "tag", "tags")),
      fmt::format("CREATED   {}  ·  UPDATED {}", or_dash(r.created), or_dash(r.updated)),
      fmt::format("SUMMARY   {}", or_dash(collapsed(r.summary))),
      fmt::format("ABOUT     {}", or_dash(collapsed(r.description))),
  };
  std::vector<Line> out;
  for (const std::string& text : texts) {
    out.push_back(Line(std::vector<Span>{Span("│", with_bg(fg(palette::kBorder), bg)),
                                         Span(common::ui::pad_cells(" " + text, width >= 2 ? width - 2 : 0),
                                              with_bg(fg(palette::kText), bg)),
                                         Span("│", with_bg(fg(palette::kBorder), bg))}));
  }
  return out;
}

}  // namespace

// Measures the widest text of each column, starting from the headers and the defaults, then
// narrows or widens to the area. It must use the same text helpers as resource_row_spans, or the
// padding would cut cells that were measured as fitting.
ResourceWidths resource_widths(const std::vector<domain::users::state::UserResource>& resources, std::string_view username,
                               Kind kind, std::size_t area_width) {
  const KindColumns columns = kind_columns(kind);
  ResourceWidths w;
  w.state = columns.state_header.size();
  w.kind = cell_count(columns.kind_header);
  for (const auto& r : resources) {
    w.resource = std::max(w.resource, cell_count(resource_reference(r, username)));
    w.state = std::max(w.state, cell_count(resource_state_text(r, kind)));
    w.name = std::max(w.name, cell_count(collapsed(r.name)));
    // The cap of 36 stops one long text from claiming the row; the header may still make the
    // column wider, as the larger value wins.
    w.kind = std::max(w.kind, std::min<std::size_t>(cell_count(resource_summary_cell(r, kind)), 36));
    w.updated = std::max(w.updated, cell_count(updated_cell(r.updated)));
    w.summary = std::max(w.summary, std::min<std::size_t>(cell_count(collapsed(r.summary)), 36));
  }
  // The 11 is what a row holds besides these columns: four cells of arrow, blank and tag marks,
  // six separators, and one cell for the visibility flag.
  auto total = [&] { return w.resource + w.state + w.name + w.kind + w.updated + w.summary + 11; };
  if (total() > area_width) {
    std::size_t excess = total() - area_width;
    // Takes what it can from one column, down to its floor, and leaves the rest of the excess to
    // the next call.
    auto take = [&](std::size_t& width, std::size_t floor) {
      const std::size_t give = std::min(excess, width > floor ? width - floor : 0);
      width -= give;
      excess -= give;
    };
    // The order decides what is lost first. With an excess of 20, a summary of 15 goes to 0 and
    // the kind column gives the other 5. State and updated are not narrowed, so a very small area
    // can still be exceeded.
    take(w.summary, 0);
    take(w.kind, columns.kind_min);
    take(w.name, 4);
    take(w.resource, 8);
  }
  // Spare cells go to the summary, so that rows and their background reach the full width.
  if (total() < area_width) w.summary += area_width - total();
  return w;
}

void render_profile_screen(platform::tui::Frame& frame, Rect area, state::UsersState& state,
                           view_contract::AppView* child, Rect overlay, const ListedCounts& listed) {
  Buffer& buf = frame.buffer();
  const UserRow* row = state::profile_user(state);
  // Comes before the test for an empty area, so the profile closes even when nothing can be drawn,
  // and before the profile is dereferenced below.
  if (!row) {
    state.profile.reset();
    return;
  }
  if (area.width == 0 || area.height == 0) return;
  domain::users::state::ProfilePage& profile = *state.profile;
  const auto panes = view_contract::split_list_panes(area, 8, 1, 0);
  const auto card = profile_lines(*row, area.width, true, false);
  for (std::size_t i = 0; i < card.size() && i < panes.header.height; ++i) {
    draw_line(buf, panes.header, static_cast<std::uint16_t>(i), card[i]);
  }
  const auto kinds = domain::users::state::profile_kinds(*row, state.flags);
  std::vector<Span> tabs;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) tabs.emplace_back(" ");
    // `listed` is indexed by the catalogue's index of the kind, not by tab position, because
    // profile_kinds may leave kinds out.
    const std::uint64_t count =
        domain::users::state::shown_count(profile, *row, kinds[i], listed[services::resource_catalog::index_of(kinds[i])]);
    const bool current = kinds[i] == profile.kind;
    tabs.emplace_back(fmt::format(" {} {} ", domain::users::state::tab_label(kinds[i]), count),
                      current ? bold(Color::White).with_bg(palette::kCursorBg) : fg(palette::kMuted));
  }
  draw_line(buf, panes.gap, 0, Line(std::move(tabs)));
  // The header row and body joined into one area, because a child view draws its own header.
  const Rect table{panes.sub_header.x, panes.sub_header.y, panes.sub_header.width,
                   static_cast<std::uint16_t>(panes.sub_header.height + panes.body.height)};
  if (kinds.empty()) {
    draw_line(buf, table, 0, Line(Span(fmt::format("  @{} has no visible resources", row->username), fg(palette::kMuted))));
    return;
  }
  // Returns before the list model is touched, so a hosted view leaves the table's selection and
  // scroll as they were.
  if (child) {
    child->render_nested_in(frame, table, overlay);
    return;
  }
  const domain::users::state::KindSection& section = profile.section();
  view_contract::ListModel& list = state.section_list();
  const Kind kind = profile.kind;
  const std::string& username = profile.username;
  const ResourceWidths w = resource_widths(section.resources, username, kind, area.width);
  const KindColumns columns = kind_columns(kind);
  const std::string header = fmt::format(
      "   {} {} {} {} {} {} {}", common::ui::pad_cells("RESOURCE", w.resource), common::ui::pad_cells(columns.state_header, w.state),
      common::ui::pad_cells("P", w.visibility), common::ui::pad_cells("NAME", w.name), common::ui::pad_cells(columns.kind_header, w.kind),
      common::ui::pad_cells("UPDATED", w.updated), common::ui::pad_cells("SUMMARY", w.summary));
  draw_line(buf, panes.sub_header, 0, Line(Span(header, bold(palette::kText).with_bg(palette::kHeaderBg))));
  const Rect body = panes.body;
  // The messages appear only without rows; while rows exist they stay on screen even if the
  // section is loading or holds an error. Loading is tested before the error, so a retry shows the
  // spinner rather than the old failure.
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
  const std::size_t viewport = std::max<std::size_t>(body.height, 1);
  // Set before the selection is clamped and the scroll is read, so the list model works with the
  // height of this frame. The minimum of 1 keeps a body without rows from giving a viewport of 0.
  list.viewport = viewport;
  list.clamp_selection();
  // Read by resource index below, so the list model must hold one height for each resource, in the
  // same order.
  const std::vector<std::uint64_t> heights = list.row_heights(*list.visible_set());
  std::vector<std::size_t> tops(count + 1, 0);
  // Running sum of heights: {1, 7, 1} gives {0, 1, 8, 9}. The extra last entry is the total number
  // of lines.
  for (std::size_t i = 0; i < count; ++i) tops[i + 1] = tops[i] + heights[i];
  const std::size_t total = tops.back();
  const std::size_t offset = list.scroll;
  const std::size_t first = row_at_line(tops, offset);
  std::uint16_t y = 0;
  for (std::size_t i = first; i < count && y < body.height; ++i) {
    const auto& r = section.resources[i];
    const bool selected = i == list.selected;
    const bool expanded = heights[i] > 1;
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
    // The bar gets the scroll range, not the line count: 9 lines in a viewport of 4 give 5. It is
    // left out when all lines fit.
    draw_scrollbar(buf, bar, total - viewport, offset, viewport, palette::kBorder);
  }
}

// Draws one resource as labelled lines, with the title either in a border or on the first row.
// Long values are not wrapped, and lines that do not fit the height are left out.
void render_resource_preview(Buffer& buf, Rect area, const domain::users::state::ResourcePreview& preview, bool inline_title) {
  const auto& r = preview.resource;
  Line title(std::vector<Span>{Span(" USERS ", bold(palette::kBorder)), Span("/ ", fg(palette::kMuted)),
                               Span(fmt::format("@{} ", preview.username), bold(palette::kCyan)),
                               Span(std::string(domain::users::state::tab_label(preview.kind)), bold(palette::kBlue)),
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
    // Must come before the height is reduced by one, which would wrap to a huge value at 0.
    if (area.height == 0) return;
    draw_line(buf, area, 0, title);
    body = Rect{area.x, static_cast<std::uint16_t>(area.y + 1), area.width, static_cast<std::uint16_t>(area.height - 1)};
  }
  if (body.width == 0 || body.height == 0) return;
  // The last row is kept for the key hint. A body of one row goes to the text instead, and the
  // hint is dropped; a body of 6 shows five lines, down to NAME.
  const Rect text{body.x, body.y, body.width, static_cast<std::uint16_t>(std::max(body.height - 1, 1))};
  if (body.height >= 2) {
    draw_line(buf, Rect{body.x, static_cast<std::uint16_t>(body.y + body.height - 1), body.width, 1}, 0,
              Line(Span(common::ui::pad_cells("q/Esc back to user assets", body.width), fg(palette::kMuted))));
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
      labelled_line("SOCIAL",
                    fmt::format("{}  ·  {}  ·  {}", common::ui::counted(r.views, "view", "views"),
                                common::ui::counted(r.likes, "like", "likes"),
                                common::ui::counted(r.favs, "favourite", "favourites")),
                    palette::kText),
      labelled_line("TAGS", or_dash(tags), palette::kWarning),
  };
  for (std::size_t i = 0; i < std::size(lines) && i < text.height; ++i) draw_line(buf, text, static_cast<std::uint16_t>(i), lines[i]);
}

}  // namespace kavro::apps::users::draw
