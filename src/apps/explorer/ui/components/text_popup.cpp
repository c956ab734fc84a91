/*
 * Shows a list of styled lines in a scrollable, searchable box and builds such lines for the key
 * help, request details and plain bodies. Drawing filters the caller's lines by the search text,
 * then stores the area, the number of lines kept and the clamped scroll. Key handling works from
 * those stored values, so scrolling follows the last drawn frame. Typing in a search changes just
 * the search text and resets the scroll; the next draw applies the filter. The line builders keep
 * no state and return fresh lines.
 */
#include "apps/explorer/ui/components/text_popup.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "apps/explorer/worker/match_binding.hpp"
#include "services/service.hpp"
#include "common/key_sequence.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/utf8.hpp"
#include "platform/timefmt.hpp"
#include "platform/tui/buffer.hpp"
#include "platform/tui/style.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::explorer::ui::components {

namespace {

namespace tui = platform::tui;
namespace text = platform::text;
using worker::bindings::BindingContext;
using worker::bindings::NavigateAction;
using worker::bindings::SearchAction;


// Joins the text of the spans so that a search can match across a change of style: "GET" followed
// by " /x" is found by "get /x".
std::string joined(const tui::Line& line) {
  std::string out;
  for (const tui::Span& span : line.spans) out += span.content;
  return out;
}

// Covers the control ranges 0x00 to 0x1F and 0x7F to 0x9F, which include line feed, tab and
// escape.
bool is_dropped_control(char32_t ch) { return ch <= 0x1F || (ch >= 0x7F && ch <= 0x9F); }

// Tab counts as printable here; bytes from 0x80 up do not, so quoted_value escapes a UTF-8
// character byte by byte.
bool printable_byte(unsigned char b) { return b == '\t' || (b >= 0x20 && b <= 0x7E); }

// Puts the value in quotes, with inner quotes and unprintable bytes escaped. The hex digits are
// not padded: a line feed becomes \xa, and "é" becomes \xc3\xa9.
std::string quoted_value(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (printable_byte(b)) {
      out += c;
    } else {
      out += fmt::format("\\x{:x}", b);
    }
  }
  out += '"';
  return out;
}

// The secret of a credential stays off the screen (a shared screen, a
// screenshot of a failing request); the scheme is what one needs to debug.
std::string masked_secret(std::string_view value) {
  // One unprintable byte is enough to give an empty text, so the header line then ends after its
  // name.
  if (!std::all_of(value.begin(), value.end(), [](char c) { return printable_byte(static_cast<unsigned char>(c)); })) {
    return {};
  }
  // The text before the first blank is kept as the scheme: "Bearer abc" becomes "Bearer
  // <redacted>". Without a blank the whole value is replaced, and an empty value stays empty.
  const std::size_t blank = value.find(' ');
  if (blank != std::string_view::npos) {
    const std::string_view scheme = value.substr(0, blank);
    const std::string_view secret = value.substr(blank + 1);
    return fmt::format("{} {}", scheme, secret.empty() ? "" : "<redacted>");
  }
  return value.empty() ? std::string{} : std::string("<redacted>");
}

// Whatever lies outside 200 to 399 is red, so 101 is coloured like 404 and 500.
tui::Color status_color(std::uint16_t status) {
  if (status >= 200 && status <= 299) return tui::Color::Green;
  if (status >= 300 && status <= 399) return tui::Color::Blue;
  return tui::Color::Red;
}

}  // namespace

void TextPopup::render(platform::tui::Frame& frame, platform::tui::Rect where, std::string_view title,
                       std::span<const platform::tui::Line> all) {
  // Kept because handle_key takes the size of a page from it.
  area = where;
  // The lines are the caller's (built once, not per frame); a search only
  // picks among them.
  std::vector<const tui::Line*> lines;
  // The kept lines are pointers into the caller's span, used during this call and not stored, so
  // the caller may pass a temporary list.
  lines.reserve(all.size());
  // Both sides are lower-cased, which makes the search ignore case. An empty search text keeps all
  // lines, so opening a search hides nothing yet.
  const std::string needle = search ? text::to_lower(*search) : std::string();
  for (const tui::Line& line : all) {
    if (needle.empty() || text::to_lower(joined(line)).find(needle) != std::string::npos) lines.push_back(&line);
  }
  shown = lines.size();
  // The two border rows are taken off, 20 rows giving a page of 18, and a box below two rows gives
  // 0 instead of wrapping round. Page height and line count must be current before the clamp,
  // since a narrower search or a resize can leave the old scroll past the end.
  pager.page_height = where.height >= 2 ? where.height - 2u : 0;
  pager.clamp(shown);
  // Scroll positions run from 0 to the largest offset inclusive, hence one more position than that
  // offset.
  scrollbar = tui::ScrollbarState{largest_offset() + 1, pager.scroll, pager.page_height};

  tui::Buffer& buf = frame.buffer();
  std::optional<tui::Line> caption;
  // Drawn for an empty search too, so that the user sees the prompt before typing.
  if (search) {
    caption = tui::Line(std::vector<tui::Span>{tui::Span("┤ "), tui::Span("/", tui::Style::of_fg(tui::Color::DarkGray)),
                                               tui::Span(*search, tui::Style::of_fg(tui::Color::Cyan)), tui::Span(" ├")});
  }
  const tui::Rect inside =
      view_contract::draw_page_frame(buf, where, {}, {}, tui::Line(std::string(title)), std::move(caption));
  // Each line is drawn span by span: a line's own style covers its text, not the row.
  for (std::size_t row = 0; row < inside.height && pager.scroll + row < shown; ++row) {
    const auto y = static_cast<std::uint16_t>(inside.y + row);
    std::uint16_t x = inside.x;
    const tui::Line& line = *lines[pager.scroll + row];
    for (const tui::Span& span : line.spans) {
      // The write returns the position after the text, where the next span goes on; with no room
      // left, the other spans of the line are skipped.
      const std::size_t room = inside.x + inside.width - x;
      if (room == 0) break;
      x = buf.set_stringn(x, y, span.content, room, line.style.patch(span.style)).x;
    }
  }

  // The track leaves out the top and bottom border rows: in a box of 20 rows it covers rows 1 to
  // 18, counted from 0.
  if (where.height > 2 && where.width > 0) {
    tui::Scrollbar bar;
    bar.thumb_style = tui::Style::of_fg(view_contract::palette::kBorder);
    const tui::Rect track{where.x, static_cast<std::uint16_t>(where.y + 1), where.width,
                          static_cast<std::uint16_t>(where.height - 2)};
    tui::render(bar, track, buf, scrollbar);
  }
}

bool TextPopup::handle_key(std::span<const worker::bindings::ExplorerBinding> bindings,
                           const platform::tui::Event& event) {
  if (search) {
    if (const auto* paste = std::get_if<tui::Paste>(&event)) {
      // Pasted text is decoded one character at a time so that controls can be left out of the
      // one-line caption: "a", line feed, "b" is added as "ab".
      for (std::size_t pos = 0; pos < paste->text.size();) {
        const text::Decoded d = text::decode_maximal_at(paste->text, pos);
        pos += d.len;
        if (!is_dropped_control(d.ch)) text::append_utf8(*search, d.ch);
      }
      pager.scroll = 0;
      return true;
    }
    // While a search is present, a key press ends in this switch and does not reach the bindings,
    // so scroll keys are swallowed as well. Key releases and other events go on to the bindings
    // below.
    const auto* key = std::get_if<tui::KeyEvent>(&event);
    if (key != nullptr && key->is_press()) {
      switch (key->code.key) {
        case tui::Key::Esc:
          search.reset();
          pager.scroll = 0;
          return true;
        case tui::Key::Char:
          // A character with Ctrl, Alt or another modifier adds no text but still counts as used.
          if (key->modifiers == tui::key_mod::NONE || key->modifiers == tui::key_mod::SHIFT) {
            text::append_utf8(*search, key->code.ch);
            pager.scroll = 0;
          }
          return true;
        case tui::Key::Backspace: {
          if (!search->empty()) {
            // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so the whole
            // character goes: for "é", C3 A9, it moves from A9 to C3 and erases both.
            std::size_t start = search->size() - 1;
            while (start > 0 && (static_cast<unsigned char>((*search)[start]) & 0xC0) == 0x80) --start;
            search->erase(start);
          }
          // Erasing the last character closes the search, and so does Backspace in an empty one.
          if (search->empty()) search.reset();
          pager.scroll = 0;
          return true;
        }
        default:
          return true;
      }
    }
  }

  std::optional<worker::bindings::ExplorerAction> action;
  for (const auto& binding : bindings) {
    action = worker::bindings::match_binding(binding, event, BindingContext::View);
    if (action) break;
  }
  if (!action) return false;
  // A page is the inside of the box as last drawn; half a page may be none.
  const auto page = static_cast<std::int64_t>(area.height >= 2 ? area.height - 2u : 0);
  if (const auto* nav = std::get_if<NavigateAction>(&*action)) {
    switch (*nav) {
      case NavigateAction::Up: pager.scroll_by(-1, shown); return true;
      case NavigateAction::Down: pager.scroll_by(1, shown); return true;
      case NavigateAction::PageUp: pager.scroll_by(-page, shown); return true;
      case NavigateAction::PageDown: pager.scroll_by(page, shown); return true;
      // Division truncates toward zero, so a page of 5 moves by 2 in both directions and a page of
      // 1 does not move; the event counts as used all the same.
      case NavigateAction::HalfPageUp: pager.scroll_by(-page / 2, shown); return true;
      case NavigateAction::HalfPageDown: pager.scroll_by(page / 2, shown); return true;
      // Other navigation is reported as unused, which leaves it to the caller.
      default: return false;
    }
  }
  if (const auto* s = std::get_if<SearchAction>(&*action); s != nullptr && *s == SearchAction::Start) {
    search = std::string{};
    pager.scroll = 0;
    return true;
  }
  return false;
}

// Lines with the same name, compared without regard to case, are brought together at the place
// where the name first appears: A, B, a is listed as A, a, B. Each line keeps the spelling and the
// value order of its own header.
std::vector<platform::tui::Line> header_section(std::string_view title, const platform::http::Headers& headers) {
  std::vector<tui::Line> lines;
  lines.emplace_back(std::string(title));
  std::vector<std::string_view> names;
  for (const auto& header : headers) {
    const bool seen = std::any_of(names.begin(), names.end(),
                                  [&](std::string_view n) { return platform::http::iequals(n, header.name); });
    if (!seen) names.push_back(header.name);
  }
  for (std::string_view name : names) {
    for (const auto& header : headers) {
      if (!platform::http::iequals(header.name, name)) continue;
      std::vector<tui::Span> spans{tui::Span(fmt::format(" - {}: ", header.name))};
      if (header.sensitive) {
        spans.emplace_back(masked_secret(header.value), tui::Style::of_fg(tui::Color::DarkGray));
      } else {
        spans.emplace_back(quoted_value(header.value));
      }
      lines.emplace_back(std::move(spans));
    }
  }
  return lines;
}

// Gives at least one line: empty text yields one empty line, and "a" with a line feed after it
// yields "a" and an empty line.
std::vector<platform::tui::Line> body_lines(std::string_view body) {
  std::vector<tui::Line> lines;
  while (true) {
    const std::size_t end = body.find('\n');
    lines.emplace_back(std::string(body.substr(0, end)));
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<platform::tui::Line> help_lines(std::span<const worker::bindings::ExplorerBinding> bindings) {
  const tui::Style bold = tui::Style{}.bold();
  std::vector<tui::Line> lines;
  lines.emplace_back(tui::Span("kavro v1.0.1", bold));
  lines.emplace_back();
  lines.emplace_back(tui::Span("Key bindings", bold));
  lines.emplace_back();
  auto groups = worker::bindings::group_by_context(bindings);
  // Moves the group without a context to the front; the stable form keeps the other groups in the
  // order they came.
  std::stable_partition(groups.begin(), groups.end(), [](const auto& g) { return !g.context.has_value(); });
  for (const auto& group : groups) {
    const std::string name = group.context ? std::string(worker::bindings::display_name(*group.context)) : "Global";
    lines.emplace_back(std::vector<tui::Span>{
        tui::Span("Mode: "), tui::Span(name, tui::Style::of_fg(tui::Color::Blue).bold())});
    for (const auto& binding : group.bindings) {
      // Key text is padded to 20 columns so that the action names line up; longer key text pushes
      // its name to the right.
      lines.emplace_back(fmt::format("{:<20}{}", common::key_sequence::format_key_spec(binding.keys),
                                     worker::bindings::action_name(binding.action)));
    }
    lines.emplace_back();
  }
  return lines;
}

std::vector<platform::tui::Line> request_details_lines(const worker::api::RequestLogItem& item, bool utc,
                                                       worker::api::Clock::time_point now) {
  std::vector<tui::Line> lines;
  lines.emplace_back(std::vector<tui::Span>{tui::Span("URL:       "),
                                            tui::Span(item.method, tui::Style::of_fg(tui::Color::Green)),
                                            tui::Span(" " + item.url)});
  std::vector<tui::Span> status{tui::Span("Status:    ")};
  // A response takes precedence over an error, and an error over the pending state; if none
  // applies, the label stands alone.
  if (item.response) {
    status.emplace_back(services::status_text(item.response->status),
                        tui::Style::of_fg(status_color(item.response->status)));
  } else if (item.error) {
    status.emplace_back("ERR " + *item.error, tui::Style::of_fg(tui::Color::Red));
  } else if (item.pending()) {
    status.emplace_back("pending", tui::Style::of_fg(tui::Color::DarkGray));
  }
  lines.emplace_back(std::move(status));
  // An entry without a stop time is measured up to now, so its duration grows with each rebuild.
  const auto stop = item.stop.value_or(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(stop - item.start).count();
  lines.emplace_back(std::vector<tui::Span>{tui::Span("Duration:  "),
                                            tui::Span(fmt::format("{}ms", millis), tui::Style::of_fg(tui::Color::Yellow))});
  const auto zone = utc ? platform::timefmt::TimeZone::utc() : platform::timefmt::TimeZone::local();
  const auto start = std::chrono::time_point_cast<std::chrono::seconds>(item.start);
  lines.emplace_back("Time:      " + platform::timefmt::format(start, zone, "%F %T"));
  lines.emplace_back();
  for (auto& line : header_section("Request headers:", item.request_headers)) lines.push_back(std::move(line));
  lines.emplace_back();
  // Stands in for the headers while there is no response, so the section then consists of its
  // title line alone.
  const platform::http::Headers none;
  for (auto& line : header_section("Response headers:", item.response ? item.response->headers : none)) {
    lines.push_back(std::move(line));
  }
  if (item.response) {
    lines.emplace_back();
    lines.emplace_back("Response body:");
    for (auto& line : body_lines(item.response->body)) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace kavro::apps::explorer::ui::components
