// A repository's detail card under its row: nine framed lines (id, type, access and
// visibility; tags; address; build and image; labels and counts; dates; about), each
// piece cut to what is left of the line.
#include "apps/repos/draw.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "apps/repos/draw_parts.hpp"
#include "common/ui/tags.hpp"
#include "common/ui/text.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::repos::draw {

namespace pal = view_contract::palette;
namespace text = platform::text;
using tui::Color;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;

namespace {

// `bold` defaults to true, so a piece given as text and colour alone is bold.
struct Piece {
  std::string text;
  Color colour;
  bool bold = true;
};

// Top and bottom edge of the card, exactly `width` cells. The indent rule must match card_line's,
// or the corners would not stand over the sides. A rest below 2 happens only when width itself is
// 0 or 1, since the indent starts at 8; then the left corner is all that can be shown.
Line card_border(std::size_t width, std::optional<Color> bg, std::string_view left, std::string_view right,
                 std::optional<std::string_view> title) {
  const std::size_t indent = width >= 8 ? 2 : 0;
  std::vector<Span> spans;
  if (indent) spans.emplace_back(std::string(indent, ' '), styled(pal::kText, bg));
  const std::size_t rest = width - indent;
  const Style frame = styled(pal::kBorder, bg, true);
  if (rest < 2) {
    spans.emplace_back(pad_right(left, rest), frame);
    return Line(std::move(spans));
  }
  const std::size_t between = rest - 2;
  std::string mid = title ? common::ui::card_head(*title) : std::string();
  // The heading is cut before the rule is filled in, so the right corner keeps its column however
  // long the title is. At width 40 the indent takes 2 and the corners 2, leaving 36 cells for
  // heading and rule.
  mid = common::ui::cut_to_cells(mid, between);
  std::size_t used = text::cells(mid);
  for (; used < between; ++used) mid += "─";
  spans.emplace_back(std::string(left) + mid + std::string(right), frame);
  return Line(std::move(spans));
}

// Pieces are laid from left to right and each is cut to the cells still left, so a long early
// value pushes later ones off the line. The line does not wrap.
Line card_line(std::size_t width, std::optional<Color> bg, const std::vector<Piece>& pieces) {
  const std::size_t indent = width >= 8 ? 2 : 0;
  std::vector<Span> spans;
  if (indent) spans.emplace_back(std::string(indent, ' '), styled(pal::kText, bg));
  const std::size_t rest = width - indent;
  if (rest < 2) {
    spans.emplace_back(std::string(rest, ' '), styled(pal::kText, bg));
    return Line(std::move(spans));
  }
  const std::size_t inner = rest - 2;
  const Style frame = styled(pal::kBorder, bg, true);
  spans.emplace_back("│", frame);
  std::size_t left = inner;
  for (const Piece& p : pieces) {
    if (left == 0) break;
    std::string t = common::ui::cut_to_cells(p.text, left);
    // Width is counted in cells, not bytes. The min keeps the unsigned count from wrapping should
    // a piece measure wider than the room left.
    left -= std::min(left, text::cells(t));
    spans.emplace_back(std::move(t), styled(p.colour, bg, p.bold));
  }
  // Fills whatever the pieces did not use, so the right side of the frame stays in one column on
  // every line.
  spans.emplace_back(std::string(left, ' '), styled(pal::kText, bg));
  spans.emplace_back("│", frame);
  return Line(std::move(spans));
}

}  // namespace

// The number of lines does not depend on the row: missing values become "none", "—" or another
// short text instead of dropping their line. Code that sets aside height for a card can rely on
// that.
std::vector<Line> card_lines(const RepoRow& row, std::size_t width, bool cursor_row) {
  const std::optional<Color> bg = cursor_row ? std::optional<Color>(pal::kCardBg) : std::nullopt;
  // A name equal to the id would only repeat the next line, so the title then stays general.
  const std::string title =
      !row.name.empty() && row.name != row.id ? fmt::format("REPOSITORY · {}", row.name) : "REPOSITORY DETAILS";
  std::vector<Line> out;
  out.push_back(card_border(width, bg, "╭", "╮", title));
  const std::string access = row.mine ? "owner" : !row.access.empty() ? row.access : "read";
  // This decides the colour alone. It looks for a "w" in the stored access, so "rw" is drawn in
  // the accent colour, while an empty access shows as "read" and stays muted.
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
  // Tags are trimmed, blank ones dropped and repeats kept once: " gpu", "gpu" and "" give a single
  // "gpu". The comparison is exact, so "GPU" would remain beside it.
  std::vector<std::string> sorted;
  for (const std::string& t : row.tags)
    if (std::string_view tt = text::trim(t); !tt.empty() && std::ranges::find(sorted, tt) == sorted.end())
      sorted.emplace_back(tt);
  // Sorting comes before the pieces are built because the line is cut at its right end: the order
  // decides which tags remain visible in a narrow card.
  common::ui::sort_tags(sorted);
  for (const std::string& t : sorted) tags.push_back({fmt::format(" {} {} ", common::ui::tag_glyph(t), t), common::ui::tag_color(t)});
  if (sorted.empty()) tags.push_back({"none", pal::kMuted});
  out.push_back(card_line(width, bg, tags));
  out.push_back(card_line(width, bg,
                          {{" URL ", pal::kMuted},
                           {text_or_dash(row.url), pal::kCyan},
                           {"   SHORTNAME ", pal::kMuted},
                           {text_or_dash(row.shortname), pal::kText}}));
  std::string image = "not derived yet";
  Color image_colour = pal::kMuted;
  // Only the first image is described, by its shortname or else by owner and id; the others are
  // just counted, so three images end in "+2 more".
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
  // The labels are joined into one piece, so a long list is cut as a whole and can leave no room
  // for the views and social counts after it.
  const auto labels = state::image_labels(row);
  std::string joined;
  for (std::size_t i = 0; i < labels.size(); ++i) joined += (i ? "  ·  " : "") + labels[i];
  out.push_back(card_line(width, bg,
                          {{" LABELS ", pal::kMuted},
                           {labels.empty() ? "none" : joined, labels.empty() ? pal::kMuted : pal::kCyan},
                           {"   VIEWS ", pal::kMuted},
                           {std::to_string(row.views), pal::kAccent},
                           {"   SOCIAL ", pal::kMuted},
                           {fmt::format("{}  {}", common::ui::counted(row.likes, "like", "likes"),
                                        common::ui::counted(row.favs, "fav", "favs")),
                            pal::kMuted}}));
  out.push_back(card_line(width, bg,
                          {{" UPDATED ", pal::kMuted},
                           {text_or_dash(row.updated), pal::kText},
                           {"   CREATED ", pal::kMuted},
                           {text_or_dash(row.created), pal::kText}}));
  // Summary and description are both shown only when they differ. If they are equal, or one is
  // empty, the text appears once; with neither, a dash.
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

}  // namespace kavro::apps::repos::draw
