/*
 * Turns computer rows and metric series into the text, colours and small charts that the screens
 * put in their cells. Nothing here keeps state: functions that depend on time take `now`, so calls
 * given the same value agree within a frame. Sparkline and braille chart work alike: take the
 * newest points, find the lowest and highest finite value among them, then let fraction_between
 * place each point on that scale. A missing or non-finite point becomes a gap. Uptime and
 * staleness also come from stored observation times and `now`, not from a running counter.
 */
#include "apps/computers/draw_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/responsiveness.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::computers {

namespace {
namespace text = platform::text;
namespace pal = view_contract::palette;

}  // namespace

// An empty series has no interval of its own, so 500 ms stands in and there is no base time.
// Otherwise the base is the half-second tick after the newest sample's receipt, left out if that
// time is unknown, and a reported interval of 0 is raised to 1.
SampleTiming series_timing(const MetricSeries& series, Clock::time_point now) {
  if (series.samples.empty()) return sample_timing(series.last_arrival, std::nullopt, 500, now);
  const auto& newest = series.samples.back();
  std::optional<Clock::time_point> base;
  if (newest.received_at) base = common::responsiveness::next_half_second_tick(*newest.received_at);
  return sample_timing(series.last_arrival, base, std::max<std::uint64_t>(newest.interval_ms, 1), now);
}

// One series with samples is enough to ask for redraws. An entry without samples does not count;
// apply_summary can create one that holds a capacity and nothing else.
view_contract::FrameCadence series_cadence(const std::unordered_map<std::string, MetricSeries>& metrics) {
  for (const auto& [key, series] : metrics) {
    if (!series.samples.empty()) return view_contract::FrameCadence::Every500ms;
  }
  return view_contract::FrameCadence::None;
}

namespace draw {

// Case is ignored, so "Persistent" gives "PERM". type_color compares these exact labels, so it
// must be given this result and not the raw type.
std::string type_label(std::string_view type) {
  const std::string word = text::to_ascii_lower(type);
  if (word == "perm" || word == "permanent" || word == "persistent") return "PERM";
  if (word == "ephm" || word == "ephemeral" || word == "temporary") return "EPHM";
  return "UNKN";
}

platform::tui::Color type_color(std::string_view label) {
  if (label == "PERM") return pal::kAccent;
  if (label == "EPHM") return pal::kMuted;
  return pal::kWarning;
}

// A status outside these words keeps the plain text colour instead of being treated as an error.
platform::tui::Color status_color(std::string_view status) {
  const std::string word = text::to_ascii_lower(status);
  if (word == "ready" || word == "online") return pal::kSuccess;
  if (word == "booting" || word == "starting") return pal::kWarning;
  if (word == "failure" || word == "failed") return pal::kDanger;
  if (word == "offline" || word == "stopped") return pal::kMuted;
  return pal::kText;
}

// Ownership is tested first, so an owned row shows "owner" even while its rights are empty. The
// letters come out in fixed order whatever their order in `rights`: "xr" gives "[r--x]".
std::string access_text(const ComputerRow& row) {
  if (row.mine) return "owner";
  if (row.rights.empty()) return "[····]";
  std::string out = "[";
  for (char letter : std::string_view("rwdx")) out += row.rights.find(letter) != std::string::npos ? letter : '-';
  return out + "]";
}

platform::tui::Color access_color(const ComputerRow& row) {
  if (row.mine) return pal::kSuccess;
  if (row.rights.empty()) return pal::kMuted;
  return row.rights.find('x') != std::string::npos ? pal::kSuccess : pal::kWarning;
}

// Shows the two largest units and cuts off the rest without rounding: 90061 s is 1 day and 3661 s,
// which gives "1d 01h". The second unit is padded to two digits.
std::string format_uptime(std::optional<std::uint64_t> seconds) {
  if (!seconds) return "—";
  const std::uint64_t s = *seconds;
  if (s >= 86'400) return fmt::format("{}d {:02}h", s / 86'400, (s % 86'400) / 3'600);
  if (s >= 3'600) return fmt::format("{}h {:02}m", s / 3'600, (s % 3'600) / 60);
  if (s >= 60) return fmt::format("{}m {:02}s", s / 60, s % 60);
  return fmt::format("{}s", s);
}

// Negative values and NaN both fail the `> 0` test and print as "0.00B". Units step by 1024: 1536
// becomes 1.5 after one division and prints as "1.50K".
std::string format_bytes(double bytes, bool rate) {
  static constexpr char kUnits[] = {'B', 'K', 'M', 'G', 'T', 'P', 'E'};
  double v = bytes > 0 ? bytes : 0;
  std::size_t unit = 0;
  // The bound on `unit` keeps the index inside kUnits; anything larger stays in the last unit.
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  // Fewer decimals as the number grows, which keeps the text about equally wide.
  const std::string number = v >= 100 ? fmt::format("{:.0f}", v) : v >= 10 ? fmt::format("{:.1f}", v) : fmt::format("{:.2f}", v);
  return fmt::format("{}{}{}", number, kUnits[unit], rate ? "/s" : "");
}

std::string format_percent(std::optional<double> percent) {
  if (!percent) return "—";
  return std::fabs(*percent) >= 100 ? fmt::format("{:.0f}%", *percent) : fmt::format("{:.1f}%", *percent);
}

// Counts characters, not display cells, and cuts on character boundaries so that no UTF-8 sequence
// is split. One place goes to the ellipsis, so a text that must be cut needs a width of at least
// 1. The tail gets the odd character: "abcdefgh" at width 6 has head 2 and tail 3, giving
// "ab…fgh".
std::string truncate_middle(std::string_view value, std::size_t width) {
  const std::size_t count = text::char_count(value);
  if (count <= width) return std::string(value);
  const std::size_t head = (width - 1) / 2;
  const std::size_t tail = width - 1 - head;
  return std::string(value.substr(0, text::byte_offset_of_char(value, head))) + "…" +
         std::string(value.substr(text::byte_offset_of_char(value, count - tail)));
}

std::string fit_right(std::string_view value, std::size_t width) { return common::ui::pad_cells(value, width, true); }

// The result has exactly `n` points, with the newest at the right end: 3 points padded to 5 are
// two blanks and then the 3.
Series tail_padded(const Series& series, std::size_t n) {
  Series out;
  out.reserve(n);
  const std::size_t keep = std::min(n, series.size());
  // The new elements are empty optionals, which the charts draw as gaps, not as zeros.
  out.resize(n - keep);
  out.insert(out.end(), series.end() - static_cast<std::ptrdiff_t>(keep), series.end());
  return out;
}

std::optional<double> fraction_between(double value, double lo, double hi) {
  if (!std::isfinite(value) || !std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
  const double span = hi / 2 - lo / 2;
  if (std::fabs(span) <= draw::kEpsilon / 2) return 0.5;  // the same test as |hi − lo| ≤ ε
  return std::clamp((value / 2 - lo / 2) / span, 0.0, 1.0);
}

// The scale is that of the points shown, so a value's block can change when an older extreme
// scrolls out. A flat series sits at 0.5, and round(3.5) = 4 picks "▅".
std::string sparkline(const Series& series, std::size_t width) {
  static constexpr std::string_view kBlocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  static constexpr std::string_view kGap = "·";
  if (width == 0) return {};
  // The last `width` points, after blanks where the series is shorter (tail_padded),
  // read in place: every row on screen draws three of these a frame.
  const std::size_t keep = std::min(width, series.size());
  const auto first = series.end() - static_cast<std::ptrdiff_t>(keep);
  // Starting from the infinities lets the first finite point set both ends. If there is none,
  // fraction_between returns nullopt for all points and the line is all gaps.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (auto p = first; p != series.end(); ++p) {
    if (*p && std::isfinite(**p)) {
      lo = std::min(lo, **p);
      hi = std::max(hi, **p);
    }
  }
  std::string out;
  out.reserve(3 * width);
  for (std::size_t i = keep; i < width; ++i) out += kGap;
  for (auto p = first; p != series.end(); ++p) {
    const auto c = *p ? fraction_between(**p, lo, hi) : std::nullopt;
    out += c ? kBlocks[static_cast<int>(std::round(7 * *c))] : kGap;
  }
  return out;
}

// `dots` must hold at least 4 * lines rows of 2 * width entries; the indices are not checked here.
std::vector<std::string> braille_lines(const std::vector<std::vector<std::uint8_t>>& dots, std::size_t lines,
                                       std::size_t width) {
  // Bit numbers of the Unicode braille dots by row and column; the bottom row is out of sequence
  // because dots 7 and 8 were numbered after the upper six.
  static constexpr int kBits[4][2] = {{0, 3}, {1, 4}, {2, 5}, {6, 7}};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line;
    for (std::size_t j = 0; j < width; ++j) {
      unsigned pattern = 0;
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 2; ++c) {
          if (dots[4 * i + r][2 * j + c]) pattern |= 1u << kBits[r][c];
        }
      }
      if (pattern == 0) {
        line += ' ';
      } else {
        // Writes U+2800 + pattern as three UTF-8 bytes, the top two pattern bits in the second and
        // the low six in the third. The two bottom dots are 192, giving E2 A3 80, "⣀".
        line += static_cast<char>(0xE2);
        line += static_cast<char>(0xA0 + pattern / 64);
        line += static_cast<char>(0x80 + pattern % 64);
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> braille_line_chart(const Series& series, std::size_t width, std::size_t height) {
  if (width == 0 || height == 0) return {};
  const Series points = tail_padded(series, 2 * width);
  const std::size_t rows = 4 * height;
  std::vector<std::vector<std::uint8_t>> dots(rows, std::vector<std::uint8_t>(2 * width, 0));
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const auto& p : points) {
    if (p && std::isfinite(*p)) {
      lo = std::min(lo, *p);
      hi = std::max(hi, *p);
    }
  }
  // Row of the point just before, used to join neighbours with a vertical run. A gap clears it, so
  // no line is drawn across missing samples.
  std::optional<std::size_t> previous;
  for (std::size_t x = 0; x < points.size(); ++x) {
    const auto c = points[x] ? fraction_between(*points[x], lo, hi) : std::nullopt;
    if (!c) {
      previous.reset();
      continue;
    }
    // Row 0 is the top, hence 1 - c: with 8 rows the highest value lands in row 0 and the lowest
    // in row 7.
    const auto row = static_cast<std::size_t>(std::round((1 - *c) * static_cast<double>(rows - 1)));
    const std::size_t from = std::min(previous.value_or(row), row);
    const std::size_t to = std::max(previous.value_or(row), row);
    for (std::size_t r = from; r <= to; ++r) dots[r][x] = 1;
    previous = row;
  }
  return braille_lines(dots, height, width);
}

// No value for a stopped row or one without a reported uptime, which format_uptime shows as a
// dash. A `now` before the observation adds nothing, and the sum stops at UINT64_MAX instead of
// wrapping.
std::optional<std::uint64_t> uptime_now(const ComputerRow& row, const ComputerLiveInfo* info, Clock::time_point now) {
  if (!info || !row.running || !info->uptime) return std::nullopt;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - info->observed_at).count();
  const std::uint64_t add = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  return *info->uptime > UINT64_MAX - add ? UINT64_MAX : *info->uptime + add;
}

bool is_stale(const MetricSeries& series, Clock::time_point now) {
  return series_timing(series, now).stale_age.has_value();
}

}  // namespace draw
}  // namespace kavro::apps::computers
