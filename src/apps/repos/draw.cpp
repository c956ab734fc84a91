// The repositories view's drawing, in four files beside this one: draw_list.cpp (the
// fitted list: columns measured, planned and painted), draw_card.cpp (a row's detail
// card), draw_browser.cpp (the browser of one repository: frame, header, branches,
// commits, tree and bottom line) and draw_preview.cpp (the browser's file preview). Here:
// the styles, colours and small texts they share.
#include "apps/repos/draw.hpp"

#include <fmt/format.h>

#include "apps/repos/draw_parts.hpp"
#include "common/ui/text.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::repos::draw {

namespace pal = view_contract::palette;
namespace text = platform::text;
using tui::Color;
using tui::Line;
using tui::Rect;
using tui::Span;
using tui::Style;

Style styled(Color fg, std::optional<Color> bg, bool bold) {
  Style s = pal::fg(fg);
  if (bg) s = s.with_bg(*bg);
  if (bold) s = s.with(tui::Modifier::BOLD);
  return s;
}

Color type_colour(std::string_view type) {
  const std::string t = text::to_ascii_lower(text::trim(type));
  if (t == "code") return pal::kGrey;
  if (t == "image" || t == "pod") return pal::kAccent;
  if (t == "job") return pal::kCyan;
  return pal::kMuted;
}

Color status_colour(std::optional<domain::repos::BuildStatus> s) {
  if (!s) return pal::kMuted;
  switch (*s) {
    case domain::repos::BuildStatus::Ready:
      return pal::kSuccess;
    case domain::repos::BuildStatus::Building:
      return pal::kAccent;
    case domain::repos::BuildStatus::Failed:
      return pal::kDanger;
    case domain::repos::BuildStatus::Stale:
      return pal::kWarning;
    default:
      return pal::kMuted;
  }
}

std::string text_or_dash(std::string_view t) { return text::trim(t).empty() ? "—" : std::string(t); }

std::string human_size(std::uint64_t bytes) { return common::ui::human_size(bytes); }

std::string build_status_label(const RepoRow& row) {
  const auto s = state::build_status(row);
  if (!s) return "—";
  static constexpr std::string_view kGlyphs[] = {"✓", "●", "✗", "~", "·"};
  return fmt::format("{} {}", kGlyphs[static_cast<int>(*s)], domain::repos::status_word(*s));
}

}  // namespace kavro::apps::repos::draw
