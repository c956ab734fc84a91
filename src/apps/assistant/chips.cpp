/*
 * Turns the tool calls and code executions of an answer into chips and draws them as a strip of
 * one or more lines. collect_tool_chips builds chips that point into the fragments, and
 * render_tool_strip reads their status through those pointers, wraps the chips to the width and
 * hands each line to finish_strip_line. That function fills the remaining cells with blanks or,
 * while a call is pending, with a bar computed from the elapsed time alone. No animation state is
 * kept: the caller passes a later `now` to move the picture on.
 */
#include "view_contract/layout.hpp"
#include "apps/assistant/chips.hpp"

#include <algorithm>
#include <cmath>

#include "common/ui/sanitize.hpp"
#include "common/ui/text.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"

namespace kavro::apps::assistant {
namespace {

using platform::tui::Color;
using platform::tui::Line;
using platform::tui::Modifier;
using platform::tui::Span;
using platform::tui::Style;


Style strip_style() { return Style{}.with_fg(strip::kInk).with_bg(strip::kBand); }
Style selected_style() { return Style{}.with_fg(strip::kBand).with_bg(strip::kSelectedBg).bold(); }

// A name that is blank after trimming shows as "Call…". Only bash and python, in whatever case,
// get a capital first letter; other names keep their spelling.
std::string chip_label(const ToolCallFragment& call) {
  std::string label = common::ui::sanitize_line(platform::text::trim(call.name));
  if (label.empty()) return "Call…";
  if (platform::text::to_ascii_lower(label) == "bash" || platform::text::to_ascii_lower(label) == "python") {
    label[0] = platform::text::ascii_upper(label[0]);
  }
  return label;
}

// With k between 0 and 1 the sums used here peak at 190, 200 and 210, so they fit a byte.
std::uint8_t channel(double base, double span, double k) {
  return static_cast<std::uint8_t>(std::lround(base + span * k));
}

}  // namespace

// An instant before the epoch counts as 0, since a negative count would become a huge number when
// made unsigned.
std::string_view spinner_frame(WallTime now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return view_contract::spinner_frame(ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
}

// Chips keep the order of the fragments, and other kinds of fragment are skipped. Both branches
// set `status` and `output`, which is why the renderer can dereference `status` unchecked. The
// fragments must stay in place while the chips are in use.
std::vector<ToolChip> collect_tool_chips(const std::vector<TranscriptFragment>& fragments) {
  std::vector<ToolChip> chips;
  for (const auto& f : fragments) {
    if (const auto* call = std::get_if<ToolCallFragment>(&f)) {
      ToolChip chip;
      chip.label = chip_label(*call);
      chip.id = call->id;
      chip.status = &call->status;
      chip.started_at = call->started_at;
      chip.name = call->name;
      chip.arguments = call->arguments;
      chip.detail = call->detail;
      chip.output = &call->output;
      chips.push_back(std::move(chip));
    } else if (const auto* code = std::get_if<CodeExecutionFragment>(&f)) {
      // `name` stays unset here, and that is what makes is_code() true.
      ToolChip chip;
      chip.label = code->language == CodeLanguage::Python ? "Python" : "Bash";
      chip.id = code->id;
      chip.status = &code->status;
      chip.started_at = code->started_at;
      chip.code = code->code;
      chip.output = &code->output;
      chip.language = code->language;
      chips.push_back(std::move(chip));
    }
  }
  return chips;
}

std::string truncate_to_width(std::string_view text, std::size_t width) { return common::ui::cut_to_cells(text, width); }

// `column` is the number of cells already used; at or beyond `width` nothing is added.
Line finish_strip_line(std::vector<Span> spans, std::size_t column, std::size_t width,
                       std::optional<double> running_seconds) {
  if (column < width) {
    const std::size_t rem = width - column;
    if (!running_seconds) {
      spans.emplace_back(std::string(rem, ' '), strip_style());
    } else {
      const double t = std::max(0.0, *running_seconds);
      std::size_t n = 0;
      if (rem >= 2) {
        // The bar approaches its end ever more slowly: with 30 free cells, 3 seconds give 30 *
        // 0.632, rounded to 19.
        const double filled = static_cast<double>(rem) * (1.0 - std::exp(-t / 3.0));
        n = static_cast<std::size_t>(std::llround(filled));
        // Keeps at least one cell filled and one empty, so a running call never looks complete.
        // The bounds need two free cells; with just one, n stays 0.
        n = std::clamp<std::size_t>(n, 1, rem - 1);
      }
      // A bright spot crosses the filled part every 2.5 seconds and fades out over 4.5 cells. At t
      // = 3 with 19 filled cells the phase is 0.2 and the spot sits at 0.2 * 18 = 3.6.
      const double phase = 0.4 * t - std::floor(0.4 * t);
      const double head = n == 0 ? 0.0 : static_cast<double>(n - 1);
      for (std::size_t i = 0; i < rem; ++i) {
        if (i < n) {
          const double k = std::clamp(1.0 - std::fabs(static_cast<double>(i) - phase * head) / 4.5, 0.0, 1.0);
          const Color fg = Color::rgb(channel(60, 130, k), channel(90, 110, k), channel(120, 90, k));
          spans.emplace_back("█", Style{}.with_fg(fg).with_bg(strip::kBand));
        } else {
          spans.emplace_back("░", Style{}.with_fg(strip::kEmptyCell).with_bg(strip::kBand));
        }
      }
    }
  }
  return Line(std::move(spans), strip_style());
}

std::vector<Line> render_tool_strip(const std::vector<ToolChip>& chips, const std::optional<std::string>& selected,
                                    std::size_t width, Color accent, WallTime now) {
  std::vector<Line> lines;
  if (chips.empty()) return lines;
  std::optional<double> running;
  // The last pending chip in the list sets the time for the bars on all lines. With none pending
  // `running` stays empty and the free cells are blank.
  for (auto it = chips.rbegin(); it != chips.rend(); ++it) {
    if (*it->status == CallStatus::Pending) {
      const double secs = std::chrono::duration<double>(now - it->started_at).count();
      running = std::max(0.0, secs);
      break;
    }
  }
  auto glyph_of = [&](const ToolChip& chip) -> std::pair<std::string, Color> {
    switch (*chip.status) {
      case CallStatus::Pending: return {std::string(spinner_frame(now)), accent};
      case CallStatus::Succeeded: return {"✓", Color::Green};
      case CallStatus::Failed: return {"✗", Color::Red};
    }
    return {"?", accent};
  };
  auto is_selected = [&](const ToolChip& chip) { return selected && *selected == chip.id; };

  if (width > 4) {
    std::vector<Span> spans{Span(" ", strip_style())};
    std::size_t column = 1;
    bool first_on_line = true;
    for (const auto& chip : chips) {
      auto [glyph, glyph_colour] = glyph_of(chip);
      // Five cells go to the leading space, the brackets, a one-cell glyph and the space after it,
      // so even the longest label leaves its chip on one line.
      const std::string label = truncate_to_width(chip.label, width - 5);
      const std::size_t chip_w = platform::text::cells(glyph) + platform::text::cells(label) + 3;
      if (!first_on_line) {
        // The extra 1 is the gap between chips. At width 20 and column 9, a chip of 10 cells still
        // fits and one of 11 wraps. The first chip is exempt, so no line is left without a chip.
        if (width < column + chip_w + 1) {
          lines.push_back(finish_strip_line(std::move(spans), column, width, running));
          spans = {Span(" ", strip_style())};
          column = 1;
        } else {
          spans.emplace_back(" ", strip_style());
          column += 1;
        }
      }
      const bool sel = is_selected(chip);
      const Style chip_style = sel ? selected_style() : strip_style();
      Style glyph_style = Style{}.with_bg(*chip_style.bg).with_fg(sel ? strip::kBand : glyph_colour);
      if (sel) glyph_style = glyph_style.bold();
      spans.emplace_back("[", chip_style);
      spans.emplace_back(glyph, glyph_style);
      spans.emplace_back(" " + label + "]", chip_style);
      column += chip_w;
      first_on_line = false;
    }
    lines.push_back(finish_strip_line(std::move(spans), column, width, running));
    return lines;
  }
  // Too narrow for labels: only the glyph of the selected chip is drawn, or of the first chip when
  // none matches.
  const ToolChip* shown = &chips.front();
  for (const auto& chip : chips) {
    if (is_selected(chip)) {
      shown = &chip;
      break;
    }
  }
  const std::string glyph = truncate_to_width(glyph_of(*shown).first, width == 0 ? 0 : width - 1);
  const Style chip_style = is_selected(*shown) ? selected_style() : strip_style();
  std::vector<Span> spans{Span(" ", strip_style()), Span(glyph, chip_style)};
  lines.push_back(finish_strip_line(std::move(spans), platform::text::cells(glyph) + 1, width, running));
  return lines;
}

}  // namespace kavro::apps::assistant
