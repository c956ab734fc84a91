/*
 * Lays out one message as styled terminal lines. render_message first turns the fragments into
 * body lines, then puts a gutter of time, name, status glyph and bar before them, then adds rows
 * for files, a refusal and images, and last cleans the spans. The width helpers must agree with
 * the gutter built there, because body text is wrapped to text_width before the gutter is put on.
 */
#include "apps/assistant/message_render.hpp"

#include <ctime>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "apps/assistant/call_section.hpp"
#include "apps/assistant/chips.hpp"
#include "common/markdown.hpp"
#include "common/ui/sanitize.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"
#include "platform/tui/ansi_text.hpp"
#include "view_contract/layout.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::assistant {
namespace {

using platform::tui::Color;
namespace palette = view_contract::palette;
using platform::tui::Line;
using platform::tui::Span;
using platform::tui::Style;

constexpr std::string_view kAssistantName = "veltrin";

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// A wrapped Markdown line comes as a span a word and a span a space between them. The
// pane keeps the lines of every message it has laid out, so runs of one style are joined
// into one span here: a long conversation then holds a few spans a line instead of
// dozens, and allocates and draws that much less.
void append_joined(std::vector<Span>& out, std::vector<Span>& body) {
  // Joining stops at the spans already in out: the gutter ends in an unstyled space, and plain
  // body text must not be merged into it. Spans "a", " " and "b" of one style become "a b".
  const std::size_t first = out.size();
  for (Span& span : body) {
    if (out.size() > first && out.back().style == span.style) {
      out.back().content += span.content;
    } else {
      out.push_back(std::move(span));
    }
  }
}

}  // namespace

// Eight is the length of "@veltrin"; a username needs one more for its "+", so a name of 9
// characters gives 10.
std::size_t name_column(std::string_view username) { return std::max<std::size_t>(8, username.size() + 1); }
// The 16 are 10 for "[HH:MM:SS]", one space on each side of the name, 2 for the glyph and its
// space, and 2 for the bar and its space.
std::size_t gutter_width(std::string_view username) { return name_column(username) + 16; }

// Equals width less gutter_width, held at 0 in both steps because the subtraction is unsigned.
// With a 3-letter username and width 80, 80 - 20 = 60, then 60 - 4 = 56; at width 24 or less the
// result is 0.
std::size_t text_width(std::string_view username, std::size_t width) {
  const std::size_t g = name_column(username) + 12;
  const std::size_t rest = width > g ? width - g : 0;
  return rest > 4 ? rest - 4 : 0;
}

Color item_accent(const TranscriptItem& item) { return item.is_assistant ? palette::kBorder : Color::Cyan; }

std::string clock_text(WallTime time) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  // Tested on the raw count, since the cast to seconds rounds toward zero and would turn half a
  // second before the epoch into 0. The placeholder is as long as a real time, so the columns stay
  // aligned.
  if (time.time_since_epoch().count() < 0) return "??:??:??";
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm local{};
  if (!localtime_r(&t, &local)) return "??:??:??";
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

// The order of the tests decides: a refusal outranks everything, then comes a question still on
// its way, then the tick, and only a streaming answer reaches the spinner.
std::string status_glyph(const TranscriptItem& item, WallTime now) {
  if (item.refused) return "✗";
  // A question is ticked only once the service has it; until then it waits, or goes again.
  if (!item.is_assistant && !item.confirmed && !item.accepted) return item.resending ? "↻" : "◌";
  if (!item.is_assistant || !item.is_streaming) return "✓";
  // A start later than now would give negative milliseconds, which become a huge number when cast
  // to unsigned.
  if (now < item.started_at) return "⠿";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - item.started_at).count();
  return std::string(view_contract::spinner_frame(static_cast<std::uint64_t>(ms)));
}

// Widths count characters, not bytes, and runs of white space shrink to one space. With width 4,
// "ab cdefgh ij" gives "ab", "cdef", "gh", "ij". The result holds at least one line, so a blank
// line still takes a row.
std::vector<std::string> wrap_words(std::string_view line, std::size_t width) {
  // The exit for width 0 is needed: cutting a word into pieces of 0 characters below would never
  // advance.
  if (line.empty() || width == 0) return {""};
  std::vector<std::string> out;
  std::string current;
  std::size_t current_len = 0;
  for (std::string_view word : platform::text::split_white_space(line)) {
    const std::size_t n = platform::text::char_count(word);
    if (n > width) {
      if (!current.empty()) {
        out.push_back(std::move(current));
        current.clear();
        current_len = 0;
      }
      std::size_t pos = 0;
      while (pos < word.size()) {
        const std::size_t end = pos + platform::text::byte_offset_of_char(word.substr(pos), width);
        out.emplace_back(word.substr(pos, end - pos));
        pos = end;
      }
      continue;
    }
    if (!current.empty() && current_len + 1 + n > width) {
      out.push_back(std::move(current));
      current = std::string(word);
      current_len = n;
      continue;
    }
    if (!current.empty()) {
      current += ' ';
      ++current_len;
    }
    current += word;
    current_len += n;
  }
  if (!current.empty()) out.push_back(std::move(current));
  if (out.empty()) out.emplace_back();
  return out;
}

RenderedMessage render_message(const TranscriptItem& item, const RenderOptions& options) {
  return render_message(item, options, std::chrono::system_clock::now());
}

RenderedMessage render_message(const TranscriptItem& item, const RenderOptions& options, WallTime now) {
  RenderedMessage out;
  out.tick = options.tick;
  out.username = options.username;
  out.selected_tool_call = options.selected_tool_call;
  out.expanded_tool_call = options.expanded_tool_call;
  out.revision = options.revision;
  out.width = options.width;
  out.markdown = options.markdown;
  out.show_responses = options.show_responses;

  const Color accent = item_accent(item);
  const std::string label =
      item.is_assistant ? fmt::format("@{}", kAssistantName) : fmt::format("+{}", options.username);
  const std::size_t column = name_column(options.username);
  const std::string name_cell = spaces(column > label.size() ? column - label.size() : 0) + label;
  const WallTime shown = item.is_streaming ? now : item.responded_at.value_or(item.created_at);
  const std::string time_text = fmt::format("[{}]", clock_text(shown));
  const std::string glyph = status_glyph(item, now);
  const std::size_t width = text_width(options.username, options.width);

  std::vector<Line> body;
  bool strip_done = false;
  for (const auto& fragment : item.fragments) {
    if (const auto* text = std::get_if<TextFragment>(&fragment)) {
      const std::string clean = common::ui::sanitize_text(text->text);
      if (item.is_assistant && options.markdown) {
        for (auto& l : common::markdown::render(clean, width)) body.push_back(std::move(l));
      } else {
        // Splits at each newline and wraps each piece by itself. Text ending in a newline gets a
        // last empty row, and empty text gives one empty row.
        std::size_t start = 0;
        while (true) {
          const std::size_t end = clean.find('\n', start);
          const std::string_view piece =
              std::string_view(clean).substr(start, end == std::string::npos ? std::string::npos : end - start);
          for (auto& w : wrap_words(piece, width)) body.emplace_back(std::move(w));
          if (end == std::string::npos) break;
          start = end + 1;
        }
      }
    } else if (std::holds_alternative<ToolCallFragment>(fragment) ||
               std::holds_alternative<CodeExecutionFragment>(fragment)) {
      // The strip is built from all fragments of the message, so it is drawn once, at the place of
      // the first call: text, call, text, call gives one strip for both calls between the two
      // texts.
      if (strip_done) continue;
      strip_done = true;
      const auto chips = collect_tool_chips(item.fragments);
      const std::size_t first = body.size();
      // The bar before a chip line has no space after it, so the strip gets that one column as
      // well.
      for (auto& l : render_tool_strip(chips, options.selected_tool_call, width + 1, accent, now)) body.push_back(std::move(l));
      out.has_chips = true;
      // A half-open range, taken before the expanded details are added so that they count as
      // ordinary rows. Body row i becomes out.lines[i], so the range holds for the final lines
      // too.
      out.chip_lines = {first, body.size()};
      if (options.expanded_tool_call) {
        for (const auto& chip : chips) {
          if (chip.id != *options.expanded_tool_call) continue;
          const bool finished = *chip.status != CallStatus::Pending;
          std::vector<Line> section;
          if (chip.is_code()) {
            section = render_call_section(chip.code, chip.language == CodeLanguage::Python ? "python" : "bash",
                                          *chip.output, finished, options.show_responses, width);
          } else {
            const std::string name = common::ui::sanitize_line(*chip.name);
            const std::string args = common::ui::sanitize_line(chip.arguments);
            std::string head = name.empty() ? args : (args.empty() ? name : name + " " + args);
            const std::string detail = common::ui::sanitize_text(chip.detail);
            const std::string_view lead = platform::text::trim_start(detail);
            std::optional<std::string_view> language;
            if (!lead.empty() && (lead.front() == '[' || lead.front() == '{')) language = "json";
            std::string request = head.empty() ? detail : (detail.empty() ? head : head + "\n" + detail);
            section = render_call_section(request, language, *chip.output, finished, options.show_responses, width);
          }
          for (auto& l : section) body.push_back(std::move(l));
          break;
        }
      }
    } else if (const auto* vis = std::get_if<VisualizationFragment>(&fragment)) {
      if (!vis->content) {
        body.emplace_back(Span(fmt::format("{} Loading visualization: {} ...", spinner_frame(now), vis->reference),
                               Style{}.with_fg(Color::Blue).italic()));
      } else if (vis->content->empty()) {
        body.emplace_back(Span(fmt::format("⚠ Visualization {} returned empty content", vis->reference),
                               Style{}.with_fg(Color::Yellow)));
      } else if (auto parsed = platform::tui::text_from_ansi(*vis->content)) {
        for (auto& l : parsed->lines) body.push_back(std::move(l));
      } else {
        body.emplace_back(Span(fmt::format("Error parsing ANSI: {}", parsed.error()), Style{}.with_fg(Color::Yellow)));
        for (auto& l : split_text_lines(*vis->content)) body.emplace_back(std::move(l));
      }
      body.emplace_back();
    }
  }

  const Style accent_style = Style{}.with_fg(accent);
  // Reversed, the bar glyph takes the background colour and the rest of its cell the band colour,
  // so the band begins inside that cell.
  const Style bar_style = Style{}.with_fg(strip::kBand).with(platform::tui::Modifier::REVERSED);
  auto header = [&](bool chip_line) {
    std::vector<Span> spans{Span(time_text, Style{}.with_fg(Color::DarkGray)), Span(" "), Span(name_cell, accent_style),
                            Span(" "), Span(glyph + " ", accent_style)};
    if (chip_line) {
      spans.emplace_back("▍", bar_style);
    } else {
      spans.emplace_back("│", accent_style);
      spans.emplace_back(" ");
    }
    return spans;
  };
  // Must be as wide as the header, or the bar would jump sideways: column + 12 + 2 here equals 10
  // + 1 + column + 1 + 2 there.
  auto continuation = [&](bool chip_line) {
    std::vector<Span> spans{Span(spaces(column + 12)), Span("  ")};
    if (chip_line) {
      spans.emplace_back("▍", bar_style);
    } else {
      spans.emplace_back("│", accent_style);
      spans.emplace_back(" ");
    }
    return spans;
  };

  out.lines.reserve(body.size() + 3);
  // An answer that has no text yet still needs a row, or its spinner would not show.
  if (body.empty() && item.is_streaming) {
    out.lines.emplace_back(header(false));
  } else {
    for (std::size_t i = 0; i < body.size(); ++i) {
      const bool chip_line = out.has_chips && i >= out.chip_lines.first && i < out.chip_lines.second;
      Line line(i == 0 ? header(chip_line) : continuation(chip_line));
      if (chip_line) {
        // The chip strip's spans are replaced one by one as its chips change.
        line.spans.reserve(line.spans.size() + body[i].spans.size());
        for (auto& s : body[i].spans) line.spans.push_back(std::move(s));
      } else {
        append_joined(line.spans, body[i].spans);
      }
      out.lines.push_back(std::move(line));
    }
  }
  const auto prefix = [&] {
    return std::vector<Span>{Span(spaces(12)), Span(spaces(column)), Span("  "), Span("│ ", accent_style)};
  };
  if (!item.attachments.empty()) {
    std::string names;
    for (const auto& a : item.attachments) {
      if (!names.empty()) names += ", ";
      names += "@" + a.name;
    }
    Line line(prefix());
    line.spans.emplace_back(fmt::format("Files: {}", names), Style{}.with_fg(Color::Yellow));
    out.lines.push_back(std::move(line));
  }
  if (item.refused) {
    // With no row above it, the refusal carries the header itself, so the time and name are still
    // shown.
    Line line(out.lines.empty() ? header(false) : prefix());
    line.spans.emplace_back(fmt::format("✗ {}", *item.refused), Style{}.with_fg(Color::Red));
    out.lines.push_back(std::move(line));
  }
  if (!item.images.empty()) {
    std::vector<std::string> labels;
    for (const auto& image : item.images) {
      std::string l = image.media_type.empty() ? "image" : image.media_type;
      // Each type is named once while the count covers every image: two PNGs and a JPEG give
      // "Image attachments (3): image/png, image/jpeg".
      if (std::find(labels.begin(), labels.end(), l) == labels.end()) labels.push_back(std::move(l));
    }
    const std::string joined = fmt::format("{}", fmt::join(labels, ", "));
    const std::string text = item.images.size() == 1
                                 ? fmt::format("Image attachment: {}", joined)
                                 : fmt::format("Image attachments ({}): {}", item.images.size(), joined);
    Line line(prefix());
    line.spans.emplace_back(text, Style{}.with_fg(Color::Cyan));
    out.lines.push_back(std::move(line));
  }
  // Must stay after the last row is added: the username, file names, visual references and refusal
  // reason are put into spans as they come, and this pass is where they are cleaned.
  for (auto& line : out.lines) {
    for (auto& span : line.spans) {
      if (!common::ui::is_clean_line(span.content)) span.content = common::ui::sanitize_line(span.content);
    }
  }
  return out;
}

}  // namespace kavro::apps::assistant
