/*
 * Draws the active conversation's side panel by collecting styled lines from top to bottom:
 * machine, telemetry, spaces, then files. Small helpers turn labels and values into lines, and
 * capacity figures are looked up in two sources before being formatted. The sections append to one
 * shared list, and the files section reads the list's length to learn how many rows are left for
 * it. A final loop draws the list one line per row and stops at the panel's bottom edge. The
 * conversation is only read, and nothing is kept from one call to the next.
 */
#include "apps/assistant/context_panel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "apps/assistant/chips.hpp"
#include "apps/assistant/telemetry.hpp"
#include "common/ui/sanitize.hpp"
#include "common/ui/text.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/width.hpp"
#include "platform/tui/block.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::assistant {
namespace {

using platform::tui::Color;
namespace palette = view_contract::palette;
using platform::tui::Line;
using platform::tui::Rect;
using platform::tui::Span;
using platform::tui::Style;


// Puts the label at the left and pushes the value to the right edge with blanks. At width 30, "
// MACHINE" takes 8 characters and "● READY" 7, so the gap is 15. When both texts fill the width
// one blank still parts them, and the line runs past the width.
Line header_line(std::string_view label, std::string_view value, std::size_t width, Color colour) {
  const std::string l = " " + common::ui::sanitize_line(label);
  const std::string v = common::ui::sanitize_line(value);
  const std::size_t used = platform::text::char_count(l) + platform::text::char_count(v);
  const std::size_t gap = width > used ? width - used : 1;
  return Line(std::vector<Span>{Span(l, Style{}.with_fg(palette::kBorder).bold()), Span(std::string(gap, ' ')),
                                Span(v, Style{}.with_fg(colour))});
}

// The label is padded to nine columns after one blank, so values line up from the eleventh column.
// A label of nine or more would leave no blank before its value.
Line label_row(std::string_view label, std::string_view value, Color colour) {
  return Line(std::vector<Span>{Span(fmt::format(" {:<9}", common::ui::sanitize_line(label)), Style{}.with_fg(palette::kMuted)),
                                Span(common::ui::sanitize_line(value), Style{}.with_fg(colour))});
}

// One blank, then width - 1 dashes. The dash is several bytes in UTF-8, so it is appended as a
// string and not through a repeated char.
std::string rule(std::size_t width) {
  std::string s = " ";
  for (std::size_t i = 1; i < width; ++i) s += "─";
  return s;
}

// Asks the telemetry capacity first and the machine's own second, and takes the first that has the
// field. The choice is made per field: memory may come from telemetry while the cores come from
// the machine.
template <class Get>
std::optional<double> capacity_field(const ConversationView& c, Get get) {
  for (const auto* cap : {&c.telemetry_capacity, &c.machine_capacity}) {
    if (*cap) {
      if (auto v = get(**cap)) return v;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string format_memory(double x) {
  // Negative sizes become 0, and so does NaN, since max keeps its first argument unless the second
  // compares greater.
  x = std::max(0.0, x);
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB"};
  int divisions = 0;
  while (x >= 1024 && divisions < 3) {
    x /= 1024;
    ++divisions;
  }
  // One decimal is shown below 10 of a scaled unit: 1536 is divided once and gives "1.5 KiB",
  // while 16 GiB is divided three times and gives "16 GiB". Plain bytes have no decimal.
  if (divisions > 0 && x < 10) return fmt::format("{:.1f} {}", x, kUnits[divisions]);
  return fmt::format("{:.0f} {}", x, kUnits[divisions]);
}

std::string format_cores(double cores) {
  // A whole number of cores loses its decimal: 4.0 gives "4 vCPU", 0.5 gives "0.5 vCPU".
  if (std::fabs(cores - std::trunc(cores)) < std::numeric_limits<double>::epsilon()) return fmt::format("{:.0f} vCPU", cores);
  return fmt::format("{:.1f} vCPU", cores);
}

void render_context_panel(platform::tui::Buffer& buf, Rect area, const AssistantState& state, WallTime now) {
  const ConversationView* c = state.active();
  if (!c || area.width == 0 || area.height == 0) return;
  platform::tui::Block block;
  block.borders = platform::tui::borders::LEFT;
  block.border_style = Style{}.with_fg(palette::kBorder);
  block.title(Line(std::vector<Span>{Span(" SESSION PREVIEW ", Style{}.with_fg(palette::kBorder).bold()),
                                     Span("^B ", Style{}.with_fg(palette::kMuted)), Span("m mount info ", Style{}.with_fg(palette::kMuted))}));
  platform::tui::render(block, area, buf);
  Rect inner = platform::tui::inner(block, area);
  if (inner.width == 0 || inner.height == 0) return;
  const std::size_t w = inner.width;
  // One spinner frame serves both the machine and the spaces heading, so the two turn in step.
  const std::string spin(spinner_frame(now));
  std::vector<Line> lines;

  // The connection is tested first, so a session state left from before a disconnect is not shown
  // as current.
  if (!c->connected) {
    lines.push_back(header_line("MACHINE", "○ DISCONNECTED", w, palette::kMuted));
  } else if (c->session_state == "ready") {
    lines.push_back(header_line("MACHINE", "● READY", w, palette::kSuccess));
  } else if (c->session_state == "starting") {
    lines.push_back(header_line("MACHINE", spin + " STARTING", w, palette::kWarning));
  } else {
    lines.push_back(header_line("MACHINE", "○ NO RUNTIME", w, palette::kMuted));
  }
  std::string id = !c->machine_name.empty() ? c->machine_name : (!c->machine_id.empty() ? c->machine_id : "waiting");
  // Sanitized before it is measured, because the cut below counts the characters that will be
  // shown.
  id = common::ui::sanitize_line(id);
  // Keeps 8 characters, an ellipsis and the last 9, which makes 18. An id of 20 characters keeps 0
  // to 7 and 11 to 19. The offsets are converted to bytes so that the cut cannot split a UTF-8
  // character.
  if (const std::size_t n = platform::text::char_count(id); n > 18) {
    id = id.substr(0, platform::text::byte_offset_of_char(id, 8)) + "…" +
         id.substr(platform::text::byte_offset_of_char(id, n - 9));
  }
  lines.push_back(label_row("ID", id, palette::kText));
  const auto memory = capacity_field(*c, [](const ComputerCapacity& k) { return k.memory_bytes; });
  lines.push_back(label_row("MEMORY", memory ? format_memory(*memory) : "—", palette::kText));
  const auto cores = capacity_field(*c, [](const ComputerCapacity& k) { return k.cores; });
  lines.push_back(label_row("CORES", cores ? format_cores(*cores) : "—", palette::kText));
  std::optional<bool> network;
  for (const auto* cap : {&c->telemetry_capacity, &c->machine_capacity}) {
    // The test is whether the flag is present, not whether it is true: a known "no" from telemetry
    // ends the search and is not overridden by the machine's value. With neither known the row
    // shows a dash.
    if (*cap && (*cap)->network_access) {
      network = (*cap)->network_access;
      break;
    }
  }
  lines.push_back(network ? label_row("NETWORK", *network ? "yes" : "no", *network ? palette::kSuccess : palette::kDanger)
                          : label_row("NETWORK", "—", palette::kMuted));
  lines.emplace_back(Span(rule(w), Style{}.with_fg(palette::kTrack)));

  // Telemetry, computed from the samples and the monotonic clock of this frame.
  const TelemetryClock clock = telemetry_timing(*c, std::chrono::steady_clock::now());
  const auto [status, status_colour] = telemetry_status(*c, clock.timing, clock.interval_ms);
  lines.push_back(header_line("TELEMETRY", status, w, status_colour));
  const MetricTexts texts = metric_texts(*c, clock.timing);
  // Adds two lines for a metric, the heading with its value and the chart under it. All three
  // charts use the same clock.timing, so they share one phase within a frame.
  auto metric = [&](std::string_view label, const std::string& value, Metric which, Color colour, bool zero_floor) {
    lines.push_back(header_line(label, value, w, colour));
    Line chart = sparkline_cells(build_series(*c, which, clock.timing, w), colour, clock.timing.phase, zero_floor);
    chart.spans.insert(chart.spans.begin(), Span(" "));
    lines.push_back(std::move(chart));
  };
  metric("MEM", texts.mem, Metric::Mem, palette::kMemory, false);
  metric("CPU", texts.cpu, Metric::Cpu, palette::kAccent, false);
  metric("NET", texts.net, Metric::Net, palette::kCyan, true);
  lines.emplace_back(Span(rule(w), Style{}.with_fg(palette::kTrack)));

  const std::size_t n = c->spaces.size();
  const bool mounting = std::any_of(c->spaces.begin(), c->spaces.end(), [](const auto& s) { return s.state == "mounting"; });
  // This is also true for an empty list, so the n == 0 branch below has to come before the
  // all_mounted one.
  const bool all_mounted = std::all_of(c->spaces.begin(), c->spaces.end(), [](const auto& s) { return s.state == "mounted"; });
  if (!c->connected) {
    lines.push_back(header_line("SPACES", "○ DISCONNECTED", w, palette::kMuted));
  } else if (n == 0) {
    lines.push_back(header_line("SPACES", "○ 0 MOUNTED", w, palette::kMuted));
  } else if (mounting) {
    lines.push_back(header_line("SPACES", fmt::format("{} {} MOUNTING", spin, n), w, palette::kWarning));
  } else if (all_mounted) {
    lines.push_back(header_line("SPACES", fmt::format("● {} MOUNTED", n), w, palette::kSuccess));
  } else {
    lines.push_back(header_line("SPACES", fmt::format("○ {} CONFIGURED", n), w, palette::kMuted));
  }
  // At most four rows are used. Up to four spaces are all listed; with six, three are listed and
  // the fourth row says "+3 more mount(s)".
  const std::size_t space_rows = std::clamp<std::size_t>(n, 1, 4);
  if (n == 0) {
    lines.push_back(label_row("COUNT", "No spaces mounted", palette::kMuted));
  } else {
    const std::size_t shown = n <= space_rows ? n : space_rows - 1;
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& s = c->spaces[i];
      std::string label = s.mount_name;
      // Without a mount name the last part of the path is the label: "/data/sets/" loses its
      // trailing slash and gives "sets". A path of slashes alone leaves nothing and falls through
      // to "space".
      if (label.empty()) {
        std::string_view p = s.mount_path;
        while (!p.empty() && p.back() == '/') p.remove_suffix(1);
        label = std::string(p.substr(p.find_last_of('/') == std::string_view::npos ? 0 : p.find_last_of('/') + 1));
      }
      if (label.empty()) label = "space";
      // Eight cells leave at least one blank of the nine-column label field before the path.
      lines.push_back(label_row(common::ui::cut_to_cells(common::ui::sanitize_line(label), 8),
                                fmt::format("{} {}", s.mount_path.empty() ? "—" : s.mount_path, s.mode.empty() ? "?" : s.mode),
                                palette::kText));
    }
    if (n > space_rows) lines.push_back(label_row("", fmt::format("+{} more mount(s)", n - shown), palette::kMuted));
  }

  // Files the questions named. Nothing is uploaded from here, so none is shown as sent.
  std::set<std::string> names;
  for (const auto& item : c->items) {
    for (const auto& a : item.attachments) names.insert(a.name);
  }
  const std::size_t used = lines.size();
  // Files get what the other sections left over, and with no row left even their heading is
  // dropped.
  const std::size_t h = inner.height > used ? inner.height - used : 0;
  if (h > 0) {
    lines.emplace_back(Span(fmt::format(" FILES {}", names.size()), Style{}.with_fg(palette::kBorder).bold()));
    if (!names.empty()) {
      const std::size_t room = h - 1;
      const bool overflow = names.size() > room && h > 1;
      // One row goes to the heading and, on overflow, one to the "more" line. With 8 rows and 10
      // names, 6 are listed and the last row says 4 more. With a single row only the heading and
      // its count appear.
      const std::size_t shown = overflow ? (h >= 2 ? h - 2 : 0) : std::min(names.size(), room);
      std::size_t i = 0;
      for (const auto& name : names) {
        if (i++ >= shown) break;
        const std::string status_text = "named";
        const std::size_t t = status_text.size();
        // Blank, name, gap, "@", blank and status must add up to w. With w 30 and a status of 5,
        // the name gets at most 21 cells, and the gap is then 30 - 29 = 1.
        const std::string fitted = common::ui::cut_to_cells(common::ui::sanitize_line(name), w > t + 4 ? w - t - 4 : 0);
        const std::size_t name_chars = platform::text::cells(fitted);
        const std::size_t gap = w > name_chars + t + 3 ? w - (name_chars + t + 3) : 1;
        lines.push_back(Line(std::vector<Span>{Span(" "), Span(fitted, Style{}.with_fg(palette::kText)), Span(std::string(gap, ' ')),
                                               Span("@", Style{}.with_fg(palette::kBorder)), Span(" "),
                                               Span(status_text, Style{}.with_fg(palette::kMuted))}));
      }
      if (overflow) lines.emplace_back(Span(fmt::format(" … {} more", names.size() - shown), Style{}.with_fg(palette::kMuted)));
    } else if (h >= 2) {
      lines.emplace_back(Span(" No files uploaded", Style{}.with_fg(palette::kMuted)));
      if (h >= 3) {
        lines.push_back(Line(std::vector<Span>{Span(" Use ", Style{}.with_fg(palette::kMuted)), Span("@filename", Style{}.with_fg(palette::kBorder)),
                                               Span(" to attach", Style{}.with_fg(palette::kMuted))}));
      }
    }
  }
  // Lines that do not fit are dropped from the end, so a low panel keeps the machine section
  // longest.
  for (std::size_t r = 0; r < lines.size() && r < inner.height; ++r) {
    platform::tui::render_line(lines[r], Rect{inner.x, static_cast<std::uint16_t>(inner.y + r), inner.width, 1}, buf);
  }
}

}  // namespace kavro::apps::assistant
