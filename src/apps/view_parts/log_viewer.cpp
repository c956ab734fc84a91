/*
 * Shows a log in a box over the view and turns keys into scrolling, or into a request to close or
 * reload. A loaded text enters through set_text, which has recount measure its lines and widest
 * line. render then stores the size of the body in view_width and view_height, clamps the scroll
 * position to it and draws; the key handler takes its half and full page steps from those stored
 * sizes, so they follow the last frame drawn. overlay ties the viewer to its owner: it closes on
 * kClose and calls the owner's reload on kReload.
 */
#include "apps/view_parts/log_viewer.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include <fmt/format.h>

#include "apps/view_contract/layout.hpp"
#include "apps/view_contract/palette.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/timefmt.hpp"
#include "platform/tui/ansi_text.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/scrollbar.hpp"
#include "platform/tui/text.hpp"

namespace kavro::apps::view_parts {
namespace {
namespace palette = view_contract::palette;
namespace tui = platform::tui;
using platform::tui::Color;
using platform::tui::Modifier;
using platform::tui::Span;
using platform::tui::Style;

// Drops every trailing carriage return, so a line ending in CRLF measures and draws without it:
// "ab\r" counts as 2 characters. The result is a view into the caller's text.
std::string_view strip_cr(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Matches parts of words in any case, and the first group that matches wins: "failed to start"
// gets the danger colour because "fail" is tried before "start". A text with none of the words,
// such as "public", is muted.
Color status_colour(std::string_view status) {
  const std::string s = platform::text::to_ascii_lower(status);
  const auto has = [&](std::string_view w) { return s.find(w) != std::string::npos; };
  if (has("success") || has("complete")) return palette::kSuccess;
  if (has("fail") || has("error")) return palette::kDanger;
  if (has("run") || has("queue") || has("start")) return palette::kAccent;
  if (has("cancel") || has("pause")) return palette::kWarning;
  return palette::kMuted;
}

std::string plural_of(std::string_view kind) { return std::string(kind) + "s"; }

// Wall-clock time for display; the spinner measures its elapsed time on the steady clock instead.
std::string local_now() {
  return platform::timefmt::format(platform::timefmt::Instant(std::chrono::system_clock::now()),
                                   platform::timefmt::TimeZone::local(), "%Y-%m-%d %H:%M:%S");
}

}  // namespace

std::string LogTarget::label() const {
  std::string out = fmt::format("@{}/{}", owner, name);
  if (run) out += fmt::format(" · {}", *run);
  return out;
}

// A kind outside this list is named by whether `run` is set, not by `kind` itself. render compares
// the result with "JOB" and "RUN" to pick the form of the endpoint, so the two must change
// together.
std::string LogTarget::kind_word() const {
  if (kind == "plot" || kind == "grid" || kind == "mail" || kind == "doc" || kind == "computer") {
    return platform::text::to_ascii_upper(kind);
  }
  return run ? "RUN" : "JOB";
}

// Only moves the scroll position; closing and reloading are left to the caller through the
// returned code. Events that are not key presses, and keys without a meaning here, also return
// kHandled.
int LogViewer::handle_scroll_key(const tui::Event& event) {
  using tui::Key;
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (!key || key->kind != tui::KeyEventKind::Press) return kHandled;
  const Key k = key->code.key;
  // Zero for a key that is not a character, so none of the letter comparisons below can match it.
  const char32_t c = k == Key::Char ? key->code.ch : 0;
  const bool ctrl = (key->modifiers & tui::key_mod::CONTROL) != 0;
  // At least 1, so the half-page keys still move in a view one row high, where the division gives
  // 0.
  const std::uint64_t half_h = std::max<std::uint64_t>(view_height / 2, 1);
  const std::uint64_t half_w = std::max<std::uint64_t>(view_width / 2, 1);
  const auto down = [&](std::uint64_t n) { scroll_y = std::min(bottom(), scroll_y + n); };
  // The offsets are unsigned: going up 10 from row 4 must stop at 0, as a plain subtraction would
  // wrap to a huge row.
  const auto up = [&](std::uint64_t n) { scroll_y = scroll_y > n ? scroll_y - n : 0; };
  const auto right = [&](std::uint64_t n) { scroll_x = std::min(right_edge(), scroll_x + n); };
  const auto left = [&](std::uint64_t n) { scroll_x = scroll_x > n ? scroll_x - n : 0; };
  // Control keys are settled here and return, so Ctrl+q does not close and Ctrl with an arrow does
  // nothing.
  if (ctrl) {
    switch (c) {
      case U'h': left(4); break;
      case U'l': right(4); break;
      case U'j': down(1); break;
      case U'k': up(1); break;
      case U'd': down(half_h); break;
      case U'u': up(half_h); break;
      case U'b': left(half_w); break;
      case U'f': right(half_w); break;
      default: break;
    }
    return kHandled;
  }
  if (c == U'q' || k == Key::Esc) return kClose;
  if (c == U'R') return kReload;
  // One row less than the view, so a line of the old page stays visible: 20 rows move by 19. A
  // view of one row still moves by 1.
  const std::uint64_t page = std::max<std::uint64_t>(view_height > 1 ? view_height - 1 : 1, 1);
  if (k == Key::Left || c == U'h') left(4);
  else if (k == Key::Right || c == U'l') right(4);
  else if (k == Key::Up || c == U'k') up(1);
  else if (k == Key::Down || c == U'j') down(1);
  else if (k == Key::Home || c == U'g') scroll_y = 0;
  else if (k == Key::End || c == U'G') scroll_y = bottom();
  else if (k == Key::PageUp) up(page);
  else if (k == Key::PageDown) down(page);
  else if (c == U'0') scroll_x = 0;
  else if (c == U'$') scroll_x = right_edge();
  else if (c == U'H') left(half_w);
  else if (c == U'L') right(half_w);
  return kHandled;
}

std::string LogViewer::status_text() const {
  return fmt::format("Viewing logs for {}{}", target.label(), loading ? " · refreshing…" : "");
}

// Must follow each change of `text` or `colour`: render indexes styled_lines and scales the
// scrollbars by these counts without measuring again. An empty text has 0 lines, and widths are in
// characters, not bytes.
void LogViewer::recount() {
  line_count = 0;
  max_width = 0;
  styled_lines.clear();
  if (text.empty()) return;
  if (colour) {
    styled_lines = tui::text_from_ansi_or_plain(text).lines;
    // Pads with blank lines up to the number of newlines plus one, the count the plain branch
    // reaches, in case the parser returns fewer. "a\n" has 2 lines either way.
    styled_lines.resize(std::max<std::size_t>(styled_lines.size(), std::ranges::count(text, '\n') + 1));
    line_count = styled_lines.size();
    for (const tui::Line& line : styled_lines) {
      std::uint64_t n = 0;
      for (const Span& span : line.spans) n += platform::text::char_count(span.content);
      max_width = std::max(max_width, n);
    }
    return;
  }
  // Text after the last newline is a line even when empty: "ab\nc\n" gives "ab", "c" and "", so 3
  // lines and a width of 2.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view piece =
        std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    ++line_count;
    max_width = std::max<std::uint64_t>(max_width, platform::text::char_count(strip_cr(piece)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

void LogViewer::set_text(std::string loaded) {
  // Taken before the text is replaced, while the scroll position still belongs to the old text.
  // The first load counts as being at the end, so a log opens on its last lines. A reader at the
  // end follows new output, and one further up keeps the same row if it still exists.
  const bool was_at_end = !fetched_at || scroll_y >= bottom();
  text = std::move(loaded);
  recount();
  if (was_at_end) {
    scroll_y = bottom();
  } else {
    scroll_y = std::min(scroll_y, bottom());
    scroll_x = std::min(scroll_x, right_edge());
  }
  loading = false;
  error.reset();
  fetched_at = local_now();
}

// Keeps the old text and its fetch time, so after a failed refresh the earlier log can still be
// read under an ERROR title. render shows the message itself only when there is no text.
void LogViewer::set_error(std::string message) {
  loading = false;
  error = std::move(message);
}

void LogViewer::render(tui::Frame& frame, tui::Rect area) {
  // Too small an area draws nothing and leaves the stored view sizes as they were. It also keeps
  // the subtractions below positive: the smallest box is 48 by 14.
  if (area.width < 56 || area.height < 18) return;
  auto& buf = frame.buffer();
  // Leaves at least 8 columns and 4 rows of the area free and stops at 132 by 36. An area of 200
  // by 50 gets the full box, placed 34 columns and 7 rows in.
  const auto w = static_cast<std::uint16_t>(std::min<int>(area.width - 8, 132));
  const auto h = static_cast<std::uint16_t>(std::min<int>(area.height - 4, 36));
  const tui::Rect box{static_cast<std::uint16_t>(area.x + (area.width - w) / 2),
                      static_cast<std::uint16_t>(area.y + (area.height - h) / 2), w, h};
  tui::render(tui::Clear{}, box, buf);
  const std::string kind = target.kind_word();
  tui::Line title;
  title.spans.emplace_back(fmt::format(" {} LOG ", kind), palette::bold(palette::kAccent));
  title.spans.emplace_back(fmt::format("{}  ", target.label()), Style{}.with_fg(Color::White).with(Modifier::BOLD));
  if (loading) {
    static constexpr std::array<std::string_view, 6> frames{"⠋", "⠙", "⠸", "⠴", "⠦", "⠇"};
    // A new frame every 85 ms: after 600 ms, 600 / 85 is 7 and 7 % 6 picks the second frame. A
    // start time in the future counts as 0, since a negative index would leave the array.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - requested_at).count();
    title.spans.emplace_back(fmt::format("{} LOADING", frames[(elapsed < 0 ? 0 : elapsed / 85) % 6]),
                             palette::fg(palette::kWarning));
  } else if (!error) {
    title.spans.emplace_back("● LOADED", palette::fg(palette::kSuccess));
  } else {
    title.spans.emplace_back("● ERROR", palette::fg(palette::kDanger));
  }
  title.spans.emplace_back(" ");
  tui::Block block = tui::Block::bordered();
  block.border_style = palette::fg(palette::kBorder);
  block.style = Style{}.with_bg(palette::kPanel);
  block.title(title);
  tui::render(block, box, buf);
  const tui::Rect inner = tui::inner(block, box);
  if (inner.is_empty()) return;
  const Style bg = Style{}.with_bg(palette::kPanel);
  const auto line_at = [&](std::uint16_t row, tui::Line line) {
    if (row < inner.height) tui::set_line(buf, inner.x, static_cast<std::uint16_t>(inner.y + row), line, inner.width);
  };
  const Style label = palette::bold(palette::kMuted).with_bg(palette::kPanel);
  // For a run the name beside the badge is the job's, so the badge says JOB and the scope says
  // RUN.
  const std::string badge = target.run ? "JOB" : kind;
  if (target.header) {
    line_at(0, *target.header);
  } else {
    line_at(0, tui::Line(std::vector<Span>{
                   Span(fmt::format(" {} ", badge), label),
                   Span(fmt::format("@{}/{}", target.owner, target.name), Style{}.with_fg(Color::White).with(Modifier::BOLD)),
                   Span("   SCOPE ", label), Span(kind, palette::bold(palette::kAccent)), Span("   STATUS ", label),
                   Span(target.visibility, palette::fg(status_colour(target.visibility)))}));
  }
  // Text for the reader only; nothing is fetched here. An endpoint given by the target wins, else
  // the path is built from the kind: a "plot" n of owner o gives /v1/users/o/vis/plots/n/log.
  std::string endpoint;
  if (target.endpoint) {
    endpoint = *target.endpoint;
  } else if (kind == "JOB" || kind == "RUN") {
    endpoint = target.run ? fmt::format("/v1/users/{}/code/jobs/{}/runs/{}/log", target.owner, target.name, *target.run)
                          : fmt::format("/v1/users/{}/code/jobs/{}/log", target.owner, target.name);
  } else {
    endpoint = fmt::format("/v1/users/{}/vis/{}/{}/log", target.owner, plural_of(target.kind), target.name);
  }
  line_at(1, tui::Line(std::vector<Span>{Span(" ENDPOINT ", label), Span(endpoint, palette::fg(palette::kText))}));
  const std::string stamp(platform::text::trim(target.updated));
  line_at(2, tui::Line(std::vector<Span>{Span(target.run ? " STARTED " : " UPDATED ", label),
                                         Span(stamp.empty() ? "—" : stamp, palette::fg(palette::kMuted)),
                                         Span("   FETCHED ", label),
                                         Span(fetched_at.value_or("—"), palette::fg(palette::kMuted))}));
  // Three header rows, the rule, one line of log and the footer need 6 rows. With fewer, the
  // unsigned body height below would wrap.
  if (inner.height < 6) return;
  std::string rule = " ";
  for (std::uint16_t i = 1; i < inner.width; ++i) rule += "─";
  buf.set_stringn(inner.x, inner.y + 3, rule, inner.width, palette::fg(palette::kRule).with_bg(palette::kPanel));
  const tui::Rect body{inner.x, static_cast<std::uint16_t>(inner.y + 4), inner.width,
                       static_cast<std::uint16_t>(inner.height - 5)};
  const tui::Rect footer{inner.x, static_cast<std::uint16_t>(inner.y + inner.height - 1), inner.width, 1};
  // These sizes must be stored before the clamps, which bring the scroll position back in range
  // after the terminal was resized or the text became shorter.
  view_width = std::max<std::uint64_t>(body.width, 1);
  view_height = std::max<std::uint64_t>(body.height, 1);
  scroll_y = std::min(scroll_y, bottom());
  scroll_x = std::min(scroll_x, right_edge());
  if (!text.empty() && colour) {
    for (std::uint16_t row = 0; row < body.height && scroll_y + row < styled_lines.size(); ++row) {
      // Counts down the characters scrolled off to the left, across spans. With scroll_x 5 and
      // spans of 3 and 4 characters, the first is dropped, 2 remain, and the second shows from its
      // third character; later spans are whole.
      std::uint64_t skip = scroll_x;
      tui::Line shown;
      for (const Span& span : styled_lines[scroll_y + row].spans) {
        const std::size_t n = platform::text::char_count(span.content);
        if (skip >= n) {
          skip -= n;
          continue;
        }
        shown.spans.emplace_back(span.content.substr(platform::text::byte_offset_of_char(span.content, skip)), span.style);
        skip = 0;
      }
      tui::set_line(buf, body.x, static_cast<std::uint16_t>(body.y + row), shown, body.width);
    }
  } else if (!text.empty()) {
    // No line offsets are kept for plain text, so each frame walks from the first line. `index`
    // counts lines of the log, `row` those on the screen, and a row is used up only from scroll_y
    // on.
    std::size_t start = 0;
    std::uint64_t index = 0;
    std::uint16_t row = 0;
    while (row < body.height) {
      const std::size_t end = text.find('\n', start);
      if (index >= scroll_y) {
        const std::string_view piece =
            strip_cr(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
        const std::size_t from = platform::text::byte_offset_of_char(piece, scroll_x);
        // A line that ends left of scroll_x draws nothing but still takes its row, so the lines
        // below keep their places.
        if (from < piece.size()) {
          const std::string_view rest = piece.substr(from);
          const std::size_t to = platform::text::byte_offset_of_char(rest, view_width);
          buf.set_stringn(body.x, static_cast<std::uint16_t>(body.y + row), rest.substr(0, to), body.width, bg);
        }
        ++row;
      }
      ++index;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  } else {
    std::string message;
    Style style = palette::fg(palette::kMuted).with_bg(palette::kPanel);
    // Here the error comes before loading, in the title after it: with both set, the message
    // stands under a LOADING title.
    if (error) {
      message = "  " + *error;
      style = palette::fg(palette::kDanger).with_bg(palette::kPanel);
    } else if (loading) {
      message = "  " + view_contract::spinner_text("Loading log…");
    } else {
      message = "  The log is empty";
    }
    buf.set_stringn(body.x, body.y, message, body.width, style);
  }
  // The bar has one position for each possible top line: 100 lines in 20 rows give 81, for
  // scroll_y 0 to 80. The extra column of width reaches the right border of the box, beside the
  // text.
  if (line_count > view_height) {
    tui::Scrollbar sb;
    sb.thumb_style = palette::fg(palette::kBorder);
    tui::render(sb, tui::Rect{body.x, body.y, static_cast<std::uint16_t>(body.width + 1), body.height}, buf,
                tui::ScrollbarState{line_count - view_height + 1, std::min(scroll_y, bottom()), view_height});
  }
  if (max_width > view_width && body.height > 0) {
    tui::Scrollbar sb;
    sb.orientation = tui::ScrollbarOrientation::HorizontalBottom;
    sb.thumb_symbol = "━";
    sb.track_symbol = "─";
    sb.thumb_style = palette::fg(palette::kAccent);
    sb.track_style = palette::fg(palette::kRule);
    tui::render(sb, body, buf, tui::ScrollbarState{max_width - view_width + 1, std::min(scroll_x, right_edge()), view_width});
  }
  // Counted from 1 for the reader: scroll_y 40 in 20 rows of 100 lines reads "41–60 / 100". An
  // empty log reads "0–0 / 0".
  const std::string position =
      fmt::format("{}–{} / {}  ·  col {} / {} ", line_count == 0 ? 0 : scroll_y + 1,
                  std::min(line_count, scroll_y + view_height), line_count, scroll_x + 1, std::max<std::uint64_t>(max_width, 1));
  // Capped at the footer's width, as the unsigned width left for the key hints would wrap
  // otherwise. The position gets its room first and the hints are cut.
  const std::size_t pos_w = std::min<std::size_t>(platform::text::char_count(position), footer.width);
  buf.set_stringn(footer.x, footer.y,
                  " Esc close  R refresh  ↑↓/jk lines  ←→/hl columns  H/L half-screen  PgUp/PgDn page",
                  footer.width - pos_w, palette::fg(palette::kMuted).with_bg(palette::kPanel));
  buf.set_stringn(static_cast<std::uint16_t>(footer.x + footer.width - pos_w), footer.y, position, pos_w,
                  palette::fg(palette::kText).with_bg(palette::kPanel));
}

// The hooks hold a reference to the owner's optional, and all but `open` dereference it, so they
// may be called only while `open` returns true.
view_contract::Overlay overlay(std::optional<LogViewer>& viewer, std::function<void()> reload) {
  return {.open = [&viewer] { return viewer.has_value(); },
          .keys = [&viewer, reload = std::move(reload)](const tui::Event& event) {
            const int asked = viewer->handle_scroll_key(event);
            // Destroys the viewer, so the answer was copied to `asked` first and nothing may use
            // the viewer after this.
            if (asked == LogViewer::kClose) viewer.reset();
            else if (asked == LogViewer::kReload) reload();
          },
          .draw = [&viewer](tui::Frame& frame, tui::Rect area) { viewer->render(frame, area); },
          .busy = [&viewer] { return viewer->loading; }};
}

}  // namespace kavro::apps::view_parts
