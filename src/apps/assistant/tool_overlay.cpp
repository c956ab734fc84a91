/*
 * Prepares the text shown for one tool call without blocking the caller. A request looks the call
 * up, compares what is cached with what is wanted, and posts a job when they differ; polling later
 * moves the finished lines into the cache. The job works on its own copy of the texts, so the
 * transcript may change while it runs. At most one job is outstanding, and a result that is out of
 * date on arrival is replaced through the next request.
 */
#include "apps/assistant/tool_overlay.hpp"

#include "common/log.hpp"
#include "common/ui/highlight.hpp"
#include "common/ui/sanitize.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/upper_case.hpp"
#include "platform/text/white_space.hpp"
#include "platform/text/width.hpp"
#include "view_contract/palette.hpp"

namespace kavro::apps::assistant {
namespace {

using platform::tui::Color;
namespace palette = view_contract::palette;
using platform::tui::Line;
using platform::tui::Span;
using platform::tui::Style;

constexpr const char* kToolOverlayLogTarget = "kavro_tui::apps::veltrin::tool_overlay";

// Breaks rows between grapheme clusters, not words, and keeps each span's style on both sides of a
// break. At width 5, "abcdefg" becomes "abcde" and "fg". An empty source line still gives one
// empty row, and a width of 0 is treated as 1.
std::vector<Line> wrap_to(const std::vector<Line>& source, std::size_t width) {
  const std::size_t w_max = std::max<std::size_t>(width, 1);
  std::vector<Line> out;
  const Style line_style = Style{}.with_bg(common::ui::kCodeBackground);
  for (const Line& line : source) {
    Line current({}, line_style);
    std::size_t column = 0;
    for (const Span& span : line.spans) {
      std::string piece;
      platform::text::GraphemeCursor cursor(span.content);
      platform::text::Grapheme g;
      while (cursor.next(g)) {
        const std::size_t w = g.width;
        // The test for a non-empty row lets a cluster wider than the whole width stand on a row of
        // its own; without it an empty row would be put out first.
        if (column > 0 && column + w > w_max) {
          // The text gathered so far has to join the row before the row is moved away.
          if (!piece.empty()) current.spans.emplace_back(std::move(piece), span.style);
          piece.clear();
          out.push_back(std::move(current));
          current = Line({}, line_style);
          column = 0;
        }
        piece.append(g.text);
        column += w;
      }
      // The column is not reset here, because the next span continues on the same row.
      if (!piece.empty()) current.spans.emplace_back(std::move(piece), span.style);
    }
    out.push_back(std::move(current));
  }
  return out;
}

// The pointers lead into the given items and are valid only while that vector and its fragments
// stay unchanged. The first fragment with the id wins.
std::optional<std::pair<const TranscriptFragment*, const TranscriptItem*>> find_call(const std::vector<TranscriptItem>& items,
                                                                                     const std::string& id) {
  for (const auto& item : items) {
    for (const auto& f : item.fragments) {
      const auto* cid = call_id(f);
      if (cid && *cid == id) return std::pair{&f, &item};
    }
  }
  return std::nullopt;
}

}  // namespace

// Copies what the job needs out of the fragment. A fragment that is neither a tool call nor a code
// execution yields empty texts and an empty call id. For the output tab the file name stays empty,
// as build_tool_content chooses it from the text.
ToolContentInput tool_content_input(const TranscriptFragment& fragment, ToolContentKey key) {
  ToolContentInput in;
  in.key = key;
  in.width = key.width;
  const bool input_tab = key.tab == static_cast<std::uint8_t>(OverlayTab::Input);
  if (const auto* call = std::get_if<ToolCallFragment>(&fragment)) {
    in.call_id = call->id;
    in.streaming = call->status == CallStatus::Pending;
    if (input_tab) {
      const std::string name = common::ui::sanitize_line(platform::text::trim(call->name));
      const std::string upper = name.empty() ? "" : platform::text::to_upper(name);
      const std::string args = common::ui::sanitize_line(platform::text::trim(call->arguments));
      // The heading joins the capitalised name and the arguments without a stray space when either
      // is empty: "read" with "a.txt" gives "READ a.txt".
      in.first = upper.empty() ? args : (args.empty() ? upper : upper + " " + args);
      in.second = call->detail;
      in.file_name = "request.txt";
    } else {
      in.second = call->output.value_or("");
    }
  } else if (const auto* code = std::get_if<CodeExecutionFragment>(&fragment)) {
    in.call_id = code->id;
    in.streaming = code->status == CallStatus::Pending;
    if (input_tab) {
      in.second = code->code;
      in.file_name = code->language == CodeLanguage::Python ? "command.py" : "command.sh";
    } else {
      in.second = code->output.value_or("");
    }
  }
  return in;
}

// Joins the two texts with a blank line between them, highlights the result and wraps it. The
// placeholder appears only when both texts are empty after cleaning, and its wording tells a call
// still running from one that ended with nothing.
ToolContent build_tool_content(ToolContentInput input) {
  const std::string first = common::ui::sanitize_text(input.first);
  const std::string second = common::ui::sanitize_text(input.second);
  std::string text = second.empty() ? first : (first.empty() ? second : first + "\n\n" + second);
  const bool input_tab = input.key.tab == static_cast<std::uint8_t>(OverlayTab::Input);
  std::string file_name;
  std::string placeholder;
  if (input_tab) {
    file_name = input.file_name;
    placeholder = input.streaming ? "Receiving input…" : "(no input)";
  } else {
    const std::string_view lead = platform::text::trim_start(text);
    // The first character after leading white space decides: an opening brace or bracket has the
    // output highlighted as JSON, without parsing it.
    file_name = !lead.empty() && (lead.front() == '{' || lead.front() == '[') ? "response.json" : "response.txt";
    placeholder = input.streaming ? "Waiting for output…" : "(no output)";
  }
  std::vector<Line> source;
  if (text.empty()) {
    source.emplace_back(Span(placeholder, Style{}.with_fg(palette::kMuted).with_bg(common::ui::kCodeBackground)));
  } else {
    source = common::ui::highlight_text(text, file_name).lines;
  }
  ToolContent out{std::move(input.call_id), input.key, wrap_to(source, input.width)};
  for (auto& line : out.lines) {
    for (auto& span : line.spans) span.content = common::ui::sanitize_line(span.content);
  }
  return out;
}

// Returns true when the caller has something new to draw. Besides an arrived result, that includes
// one report after a request found no free worker, so that the caller comes round to asking again.
bool ToolContentCache::poll_reply() {
  if (!reply_rx) return std::exchange(retry_wanted, false);
  auto got = reply_rx->try_receive();
  if (auto* s = std::get_if<cpu_worker::ReplyPoll>(&got)) {
    if (*s == cpu_worker::ReplyPoll::Empty) return std::exchange(retry_wanted, false);
    // The key is left as it was, so a later request finds no match and can post the job again.
    reply_rx.reset();
    common::log::error(kToolOverlayLogTarget, "tool rendering failed");
    return true;
  }
  ToolContent content = std::move(std::get<ToolContent>(got));
  reply_rx.reset();
  // The result is stored even if the overlay has moved on meanwhile. Its own key and call id come
  // with it, so request can see the mismatch.
  call_id = std::move(content.call_id);
  key = content.key;
  lines = std::move(content.lines);
  return true;
}

bool ToolContentCache::request(ConversationKey conversation, const std::vector<TranscriptItem>& items,
                               const std::string& overlay_call, OverlayTab tab, std::uint16_t width) {
  auto found = find_call(items, overlay_call);
  if (!found) {
    call_id = overlay_call;
    // Marks the lines as a notice and not as content, so no key matches them and a call that
    // reappears is built afresh.
    key.tab = kNoTab;
    lines = {Line(Span("This tool call is no longer present in the synchronized transcript.",
                       Style{}.with_fg(palette::kDanger).with_bg(common::ui::kCodeBackground)))};
    return false;
  }
  // The item's revision is part of the key, which is what rebuilds the text as a running call's
  // output grows.
  const ToolContentKey current{conversation, found->second->revision, width, static_cast<std::uint8_t>(tab)};
  const std::string& id = *assistant::call_id(*found->first);
  if (key.tab != kNoTab && key == current && call_id == id) return true;
  // A new width or revision of the same call and tab leaves the old lines up until the new ones
  // arrive, which avoids a flicker. Another call, tab or conversation must not show them.
  const bool keep_old =
      call_id == id && (key.tab == kNoTab || (key.tab == current.tab && key.conversation == current.conversation));
  if (!keep_old) lines = {Line("Preparing tool content…")};
  // A job in flight is left to finish even if it was started for another key; a request after its
  // result has been collected posts the one needed by then.
  if (reply_rx) return true;
  auto& workers = cpu_worker::pool();
  auto permit = workers.try_permit();
  if (!permit) {
    // Waking the loop leads to a poll, which reports this flag as a change once and clears it.
    retry_wanted = true;
    wake.notify();
    return true;
  }
  reply_rx = cpu_worker::post<ToolContent>(workers, std::move(*permit), tool_content_input(*found->first, current),
                                           [](ToolContentInput&& in) { return build_tool_content(std::move(in)); },
                                           job_wake);
  return true;
}

}  // namespace kavro::apps::assistant
