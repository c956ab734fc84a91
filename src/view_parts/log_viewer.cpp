/*
 * Asks for a log, keeps its text and draws it as a page that scrolls both ways in a centred box
 * over the view. request() hands the target to send, and the answer comes back through set_text or
 * set_error, which end the loading. set_text has recount measure the lines, and both scrolling and
 * drawing rely on those measures, so text must not change without a recount. render in turn leaves
 * the body's rectangle in last_body, from which set_text places the page before the next drawing.
 * overlay() ties these to a host's keys and frames.
 */
#include "view_parts/log_viewer.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include <fmt/format.h>

#include "common/ui/text.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/width.hpp"
#include "platform/text/white_space.hpp"
#include "platform/timefmt.hpp"
#include "platform/tui/ansi_text.hpp"
#include "platform/tui/block.hpp"
#include "platform/tui/clear.hpp"
#include "platform/tui/text.hpp"
#include "services/resource_catalog.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"
#include "view_contract/status_colour.hpp"

namespace kavro::view_parts {
namespace {
namespace palette = view_contract::palette;
namespace tui = platform::tui;
using platform::tui::Color;
using platform::tui::Modifier;
using platform::tui::Span;
using platform::tui::Style;

// Takes off every trailing carriage return but leaves those inside the line. recount and render
// both use it, so the widths measured are those of the text drawn.
std::string_view strip_cr(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The catalogue's row of a target's kind word ("plot"); none for a job's run.
const services::resource_catalog::ResourceKind* catalogue_row(std::string_view kind) {
  // The rows are taken by reference, so the pointer returned leads into the table and outlives the
  // call. The word must match the singular exactly, letter case included.
  for (const auto& row : services::resource_catalog::kResourceKinds) {
    if (row.singular == kind) return &row;
  }
  return nullptr;
}

std::string local_now() {
  return platform::timefmt::format(platform::timefmt::Instant(std::chrono::system_clock::now()),
                                   platform::timefmt::TimeZone::local(), "%Y-%m-%d %H:%M:%S");
}

}  // namespace

// Owner "ann", name "fit" and run 7 give "@ann/fit · 7"; without a run it is "@ann/fit".
std::string LogTarget::label() const {
  std::string out = fmt::format("@{}/{}", owner, name);
  if (run) out += fmt::format(" · {}", *run);
  return out;
}

std::string LogTarget::kind_word() const {
  // The catalogue comes first, so a run of a catalogued kind still carries that kind's word. RUN
  // and JOB are left for kinds the table does not have.
  if (const auto* row = catalogue_row(kind)) return platform::text::to_ascii_upper(row->singular);
  return run ? "RUN" : "JOB";
}

// The old text stays, so a reload keeps the previous log readable until the answer comes. An unset
// send and one that answers false end alike, with the unavailable message. loading is written
// after send returns, so an answer must arrive later than the call, or its end of loading would be
// overwritten.
void LogViewer::request() {
  requested_at = std::chrono::steady_clock::now();
  error.reset();
  loading = send && send(target);
  if (!loading) error = unavailable;
}

LogViewer::KeyOutcome LogViewer::handle_scroll_key(const tui::Event& event) {
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (!key || key->kind != tui::KeyEventKind::Press) return KeyOutcome::Handled;
  // The page has first pick of the keys, its own Control combinations included. The check below
  // then keeps the remaining Control keys from closing or reloading. Whatever is left over is
  // still Handled, so it does not pass to the view underneath.
  if (page.handle_two_way_key(*key, line_count, max_width)) return KeyOutcome::Handled;
  if ((key->modifiers & tui::key_mod::CONTROL) != 0) return KeyOutcome::Handled;
  const char32_t c = key->code.key == tui::Key::Char ? key->code.ch : 0;
  if (c == U'q' || key->code.key == tui::Key::Esc) return KeyOutcome::Close;
  if (c == U'R') return KeyOutcome::Reload;
  return KeyOutcome::Handled;
}

std::string LogViewer::status_text() const {
  return fmt::format("Viewing logs for {}{}", target.label(), loading ? " · refreshing…" : "");
}

// Measures text for scrolling and drawing. Coloured text is kept as parsed lines, plain text only
// as the offset where each line starts. The plain text "ab\r\ncde\n" gives the starts 0, 4 and 8,
// a line_count of 3, as the end after the last newline counts as a line, and a max_width of 3.
// Empty text has no lines at all.
void LogViewer::recount() {
  line_count = 0;
  max_width = 0;
  styled_lines.clear();
  line_starts.clear();
  if (text.empty()) return;
  if (colour) {
    styled_lines = tui::text_from_ansi_or_plain(text).lines;
    // Pads the parsed lines to one more than the newlines, the count plain text gets, and drops
    // none where the parser gave more.
    styled_lines.resize(std::max<std::size_t>(styled_lines.size(), std::ranges::count(text, '\n') + 1));
    line_count = styled_lines.size();
    for (const tui::Line& line : styled_lines) max_width = std::max<std::uint64_t>(max_width, view_contract::line_width(line));
    return;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view piece =
        std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    line_starts.push_back(start);
    ++line_count;
    max_width = std::max<std::uint64_t>(max_width, platform::text::cells(strip_cr(piece)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

void LogViewer::set_text(std::string loaded) {
  // Asked before the text is replaced, while bottom() still speaks of the old log. A first load
  // counts as being at the end, so a log opens on its last lines.
  const bool was_at_end = !fetched_at || page.scroll >= bottom();
  text = std::move(loaded);
  recount();
  if (was_at_end) {
    // Placed now, not at the next drawing, so that a reload before it still finds the
    // reader at the end.
    if (!last_body.is_empty()) page.page_height = std::max<std::size_t>(view_contract::two_way_rows(last_body, max_width), 1);
    page.scroll = bottom();
  } else {
    // A reader who had scrolled up keeps the place, pulled back only where the new log is shorter
    // or narrower.
    page.clamp(line_count);
    page.scroll_x = std::min<std::size_t>(page.scroll_x, page.max_scroll_x(max_width));
  }
  loading = false;
  error.reset();
  fetched_at = local_now();
}

// text and fetched_at are kept: after a failed reload the earlier log stays on screen under the
// ERROR title, and the message itself is drawn only when there is no text.
void LogViewer::set_error(std::string message) {
  loading = false;
  error = std::move(message);
}

bool LogViewer::fits(tui::Rect area) { return area.width >= kMinimumWidth && area.height >= kMinimumHeight; }

void LogViewer::render(tui::Frame& frame, tui::Rect area) {
  if (!fits(area)) return;
  auto& buf = frame.buffer();
  // The box leaves four columns at each side and two rows above and below, up to 132 by 36. An
  // area of 100 by 30 gives 92 by 26 at offset 4, 2; one of 200 by 50 gives 132 by 36 at offset
  // 34, 7. The subtractions rely on the fits() check above.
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
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - requested_at).count();
    title.spans.emplace_back(fmt::format("{} LOADING", view_contract::spinner_frame(elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed))),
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
  // Rows below the inner height are skipped, so a low box loses detail lines instead of having
  // them drawn over its border.
  const auto line_at = [&](std::uint16_t row, tui::Line line) {
    if (row < inner.height) tui::set_line(buf, inner.x, static_cast<std::uint16_t>(inner.y + row), line, inner.width);
  };
  const Style label = palette::bold(palette::kMuted).with_bg(palette::kPanel);
  const std::string badge = target.run ? "JOB" : kind;
  if (target.header) {
    line_at(0, *target.header);
  } else {
    line_at(0, tui::Line(std::vector<Span>{
                   Span(fmt::format(" {} ", badge), label),
                   Span(fmt::format("@{}/{}", target.owner, target.name), Style{}.with_fg(Color::White).with(Modifier::BOLD)),
                   Span("   SCOPE ", label), Span(kind, palette::bold(palette::kAccent)), Span("   STATUS ", label),
                   Span(target.visibility, palette::fg(view_contract::run_status_colour(target.visibility)))}));
  }
  // This path is only shown, not fetched from here. The target's own endpoint wins; otherwise
  // owner "ann", job "fit" and run 7 give "/v1/users/ann/code/jobs/fit/runs/7/log".
  std::string endpoint;
  if (target.endpoint) {
    endpoint = *target.endpoint;
  } else if (kind == "JOB" || kind == "RUN") {
    endpoint = target.run ? fmt::format("/v1/users/{}/code/jobs/{}/runs/{}/log", target.owner, target.name, *target.run)
                          : fmt::format("/v1/users/{}/code/jobs/{}/log", target.owner, target.name);
  } else if (const auto* row = catalogue_row(target.kind)) {
    endpoint = fmt::format("/v1/users/{}/{}/{}/{}/log", target.owner, services::resource_catalog::area(*row), row->plural,
                           target.name);
  }
  line_at(1, tui::Line(std::vector<Span>{Span(" ENDPOINT ", label), Span(endpoint, palette::fg(palette::kText))}));
  // Trimmed first, so a stamp of nothing but blanks shows as a dash.
  const std::string stamp(platform::text::trim(target.updated));
  line_at(2, tui::Line(std::vector<Span>{Span(target.run ? " STARTED " : " UPDATED ", label),
                                         Span(stamp.empty() ? "—" : stamp, palette::fg(palette::kMuted)),
                                         Span("   FETCHED ", label),
                                         Span(fetched_at.value_or("—"), palette::fg(palette::kMuted))}));
  // Three detail rows, the rule and the footer take five, so six is the least that leaves the body
  // a row. The check also keeps height - 5 below from wrapping around.
  if (inner.height < 6) return;
  std::string rule = " ";
  // The rule's character takes several bytes, so it is appended once per cell, after the leading
  // blank.
  for (std::uint16_t i = 1; i < inner.width; ++i) rule += "─";
  buf.set_stringn(inner.x, inner.y + 3, rule, inner.width, palette::fg(palette::kRule).with_bg(palette::kPanel));
  const tui::Rect body{inner.x, static_cast<std::uint16_t>(inner.y + 4), inner.width,
                       static_cast<std::uint16_t>(inner.height - 5)};
  last_body = body;
  const tui::Rect footer{inner.x, static_cast<std::uint16_t>(inner.y + inner.height - 1), inner.width, 1};
  if (!text.empty()) {
    const auto line = [this](std::size_t i) {
      if (colour) return styled_lines[i];
      const std::size_t start = line_starts[i];
      const std::size_t end = i + 1 < line_starts.size() ? line_starts[i + 1] - 1 : text.size();
      return tui::Line(Span(std::string(strip_cr(std::string_view(text).substr(start, end - start)))));
    };
    view_contract::draw_two_way_page(buf, body, view_contract::PageSource{line_count, max_width, line}, page, bg,
                                     view_contract::PageBars{palette::fg(palette::kBorder), palette::fg(palette::kAccent),
                                                             palette::fg(palette::kRule)});
  } else {
    view_contract::fit_two_way_page(body, 0, 0, page);
    std::string message;
    Style style = palette::fg(palette::kMuted).with_bg(palette::kPanel);
    if (error) {
      message = "  " + *error;
      style = palette::fg(palette::kDanger).with_bg(palette::kPanel);
    } else if (loading) {
      message = "  " + view_contract::spinner_text(fmt::format("Loading {}…", target.subject));
    } else {
      message = fmt::format("  The {} is empty", target.subject);
    }
    buf.set_stringn(body.x, body.y, message, body.width, style);
  }
  const std::string position =
      fmt::format("{}–{} / {}  ·  col {} / {} ", line_count == 0 ? 0 : page.scroll + 1,
                  std::min<std::uint64_t>(line_count, page.scroll + page.page_height), line_count, page.scroll_x + 1,
                  std::max<std::uint64_t>(max_width, 1));
  // Counted in characters, since the dashes and the dot take several bytes, and capped at the
  // footer's width so that the subtractions below cannot wrap.
  const std::size_t pos_w = std::min<std::size_t>(platform::text::char_count(position), footer.width);
  // Whole hints only, with a blank before the position, so no key reads into a number.
  const std::size_t hint_room = footer.width - pos_w > 2 ? footer.width - pos_w - 2 : 0;
  buf.set_stringn(footer.x, footer.y,
                  " " + common::ui::fit_hints({"Esc close", "R refresh", "↑↓/jk lines", "←→/hl columns", "H/L half-screen",
                                               "PgUp/PgDn page"},
                                              "  ", hint_room),
                  footer.width - pos_w, palette::fg(palette::kMuted).with_bg(palette::kPanel));
  buf.set_stringn(static_cast<std::uint16_t>(footer.x + footer.width - pos_w), footer.y, position, pos_w,
                  palette::fg(palette::kText).with_bg(palette::kPanel));
}

// The callbacks hold a reference to the optional, which must outlive the overlay. All but open and
// fits use the viewer without testing for it, so the host has to ask open first, and again after a
// key, since Close empties the optional.
view_contract::Overlay overlay(std::optional<LogViewer>& viewer) {
  return {.open = [&viewer] { return viewer.has_value(); },
          .keys = [&viewer](const tui::Event& event) {
            const LogViewer::KeyOutcome asked = viewer->handle_scroll_key(event);
            if (asked == LogViewer::KeyOutcome::Close) viewer.reset();
            else if (asked == LogViewer::KeyOutcome::Reload) viewer->request();
          },
          .draw = [&viewer](tui::Frame& frame, tui::Rect area) { viewer->render(frame, area); },
          .busy = [&viewer] { return viewer->loading; },
          .fits = &LogViewer::fits,
          .scrolls = true};
}

}  // namespace kavro::view_parts
