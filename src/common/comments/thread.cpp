/*
 * Turns topics in JSON into coloured terminal lines. render_thread_lines walks the topics,
 * topic_block draws a header, the body and a closing corner, and render_comment calls itself for
 * replies, handing down a longer prefix at each level so that nested lines stay aligned. Values
 * are read through small lookup helpers that answer null, empty or false for a missing or mistyped
 * field, so a malformed item still gets its lines. Messages and author names are made
 * terminal-safe before colour is added, so that the palette's own escape sequences survive.
 */
#include "common/comments/thread.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "common/timestamps.hpp"
#include "platform/text/terminal_safe.hpp"

namespace kavro::common::comments {
namespace json = platform::json;

namespace {

// Each piece fills two columns, so a continuation lines body text up under the name its branch
// introduces. After a last sibling the continuation is blank, because no further branch hangs from
// that line.
constexpr std::string_view kBar = "│ ";
constexpr std::string_view kBranch = "├ ";
constexpr std::string_view kLastBranch = "└ ";
constexpr std::string_view kContinuation = "│ ";
constexpr std::string_view kLastContinuation = "  ";

// The pointer refers into the item itself, so it is valid only while the item lives unchanged. A
// JSON null is not an object and gives nullptr too.
const json::Value* field(const json::Value& item, std::string_view key) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(key);
  return it == item.end() ? nullptr : &*it;
}

// The view borrows the string inside the item. An absent field, a wrong type and an empty string
// look the same to the caller.
std::string_view text_field(const json::Value& item, std::string_view key) {
  const json::Value* value = field(item, key);
  return value && value->is_string() ? std::string_view(value->get_ref<const std::string&>()) : std::string_view();
}

// Only a JSON true counts; a string or a number in its place reads as false.
bool flag(const json::Value& item, std::string_view key) {
  const json::Value* value = field(item, key);
  return value && value->is_boolean() && value->get<bool>();
}

// A count the service sends as a non-negative integer; anything else is absent.
std::optional<std::uint64_t> count(const json::Value& item, std::string_view key) {
  const json::Value* value = field(item, key);
  // Unsigned is tested first because a value above the signed 64-bit range would turn negative in
  // the check below and be dropped.
  if (value && value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value && value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return std::nullopt;
}

// An empty array is reported like a missing one, which is how a topic with no entries reaches its
// "(no comments)" line.
const json::Value* array_field(const json::Value& item, std::string_view key) {
  const json::Value* value = field(item, key);
  return value && value->is_array() && !value->empty() ? value : nullptr;
}

// Names and bodies are the users' words, never terminal commands.
std::string safe(std::string_view text) { return platform::text::terminal_safe(text, platform::text::LineFeeds::Keep); }

// A name or a word of a header line: a line break in it would split the header, so every
// break (and any control left) becomes a space.
std::string safe_field(std::string_view text) {
  std::string out = platform::text::terminal_safe(text, platform::text::LineFeeds::Keep);
  for (char& c : out) {
    // The cast keeps UTF-8 bytes intact: where char is signed, bytes from 0x80 up are negative and
    // would pass the test against 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return out;
}

std::string author(const json::Value& item, const ThreadStyle& style) {
  std::string_view name = "?";
  const json::Value* creator = field(item, "creator");
  if (creator && field(*creator, "username") && field(*creator, "username")->is_string()) {
    name = text_field(*creator, "username");
  }
  // The names are compared raw, before safe_field may alter one. The emptiness test stops an
  // absent viewer from matching an empty username.
  const bool own = !style.viewer.empty() && style.viewer == name;
  return paint(style.palette, own ? style.palette.yellow : style.palette.cyan, "@" + safe_field(name));
}

std::string date_of(const json::Value& item, const ThreadStyle& style) {
  const json::Value* created = field(item, "created");
  if (!created || !created->is_string()) return "";
  return comment_date(created->get_ref<const std::string&>(), style.now);
}

void append_body(std::vector<std::string>& lines, const json::Value& item, std::string_view prefix,
                 const ThreadStyle& style) {
  const std::string_view message = text_field(item, "message");
  if (message.empty()) return;
  // The message is cleaned before rendering, not after, since cleaning the finished lines would
  // also hit the colour sequences render_body adds.
  for (auto& line : render_body(safe(message), prefix, style.width, field(item, "mentions"), style.variables, style.palette)) {
    lines.push_back(std::move(line));
  }
}

// Builds the header from audience, status, edit mark, reactions and count, then the body, then the
// comments. The tags are views into the two local strings, which must therefore outlive the join.
std::vector<std::string> topic_block(const json::Value& topic, const ThreadStyle& style) {
  const auto& p = style.palette;
  std::string meta;
  std::vector<std::string_view> tags;
  const std::string audience = safe_field(text_field(topic, "audience"));
  const std::string status = safe_field(text_field(topic, "status"));
  if (!audience.empty()) tags.push_back(audience);
  if (!status.empty() && status != "active") tags.push_back(status);
  if (!tags.empty()) meta += fmt::format(" ({})", fmt::join(tags, ", "));
  if (flag(topic, "edited")) meta += " (edited)";
  meta += reaction_text(topic);
  // The number comes from the service's own field, not from the length of the comments array, so
  // it can differ from what is listed below.
  const std::uint64_t comments = count(topic, "num_comments").value_or(0);
  meta += fmt::format(" · {} comment{}", comments, comments == 1 ? "" : "s");

  std::vector<std::string> lines;
  lines.push_back(fmt::format("{}┌{} {} {}·{} {}{}", p.bold, p.reset, author(topic, style), p.grey, p.default_fg,
                              paint(p, p.grey, date_of(topic, style)), paint(p, p.grey, meta)));
  append_body(lines, topic, kBar, style);
  if (const json::Value* list = array_field(topic, "comments")) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const bool last = i + 1 == list->size();
      for (auto& line : render_comment((*list)[i], kBar, last ? kLastBranch : kBranch,
                                       last ? kLastContinuation : kContinuation, style)) {
        lines.push_back(std::move(line));
      }
    }
    // Comment lines start with the topic's bar; swapping it for a corner on the final line closes
    // the block, so "│ └ @ann" becomes "└ └ @ann". It has to run after the loop, when the last
    // line is known.
    if (lines.back().starts_with(kBar)) lines.back().replace(0, kBar.size(), kLastBranch);
  } else {
    lines.push_back(fmt::format("{}└{} {}", p.bold, p.reset, paint(p, p.grey, "(no comments)")));
  }
  return lines;
}

constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::size_t clamp_thread_width(std::size_t width) { return std::clamp<std::size_t>(width, 20, 120); }

std::string comment_date(std::string_view timestamp) {
  return comment_date(timestamp, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::string comment_date(std::string_view timestamp, platform::timefmt::Instant now) {
  auto parsed = common::time_format::parse_api_timestamp(timestamp);
  if (!parsed) return "";
  // Whole seconds, cut toward zero. A timestamp ahead of now gives a negative value and falls into
  // the "just now" case.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - parsed->seconds - parsed->fraction).count();
  if (elapsed < 60) return "just now";
  if (elapsed < 3600) return fmt::format("{}m ago", elapsed / 60);
  if (elapsed < 86400) return fmt::format("{}h ago", elapsed / 3600);
  // 2592000 seconds are 30 days: 2591999 still shows "29d ago", one second more switches to the
  // calendar date.
  if (elapsed < 2592000) return fmt::format("{}d ago", elapsed / 86400);
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(parsed->seconds)};
  // The month counts from 1 and the table from 0, hence the subtraction.
  return fmt::format("{} {:02}, {:04}", kMonths[static_cast<unsigned>(day.month()) - 1],
                     static_cast<unsigned>(day.day()), static_cast<int>(day.year()));
}

std::string reaction_text(const json::Value& item) {
  // Zero and absent both come back as nothing, so likes 3 with dislikes 0 gives " [+3]". The
  // leading space lets callers append the result directly.
  auto positive = [&](std::string_view key) -> std::optional<std::uint64_t> {
    auto n = count(item, key);
    if (n && *n > 0) return n;
    return std::nullopt;
  };
  const auto likes = positive("likes");
  const auto dislikes = positive("dislikes");
  if (likes && dislikes) return fmt::format(" [+{} -{}]", *likes, *dislikes);
  if (likes) return fmt::format(" [+{}]", *likes);
  if (dislikes) return fmt::format(" [-{}]", *dislikes);
  return "";
}

// The header takes prefix and branch, while everything beneath takes prefix and continuation. With
// "│ " and a last branch the header is "│ └ @ann", its body "│   text" and a sole reply "│   └
// @bob". Lines come back complete, so parents move them into their own list untouched.
std::vector<std::string> render_comment(const json::Value& comment, std::string_view prefix, std::string_view branch,
                                        std::string_view continuation, const ThreadStyle& style) {
  const auto& p = style.palette;
  std::vector<std::string_view> tags;
  if (flag(comment, "edited")) tags.push_back("edited");
  if (flag(comment, "deleted")) tags.push_back("deleted");
  const std::string tag_text = tags.empty() ? "" : fmt::format(" ({})", fmt::join(tags, ", "));
  std::vector<std::string> lines;
  lines.push_back(fmt::format("{}{}{} {}·{} {}{}{}", prefix, branch, author(comment, style), p.grey, p.default_fg,
                              paint(p, p.grey, date_of(comment, style)), paint(p, p.grey, tag_text),
                              paint(p, p.grey, reaction_text(comment))));
  const std::string body_prefix = fmt::format("{}{}", prefix, continuation);
  // A deleted comment shows the placeholder even if a message is still present, and its replies
  // are drawn all the same.
  if (flag(comment, "deleted")) {
    lines.push_back(body_prefix + paint(p, p.grey, "[deleted]"));
  } else {
    append_body(lines, comment, body_prefix, style);
  }
  if (const json::Value* replies = array_field(comment, "replies")) {
    for (std::size_t i = 0; i < replies->size(); ++i) {
      const bool last = i + 1 == replies->size();
      for (auto& line : render_comment((*replies)[i], body_prefix, last ? kLastBranch : kBranch,
                                       last ? kLastContinuation : kContinuation, style)) {
        lines.push_back(std::move(line));
      }
    }
  }
  return lines;
}

std::string render_thread_lines(const json::Value& topics, const ThreadStyle& style) {
  if (!topics.is_array() || topics.empty()) return paint(style.palette, style.palette.grey, "No topics");
  std::string out;
  for (std::size_t i = 0; i < topics.size(); ++i) {
    // Two line feeds leave one blank line between topics.
    if (i != 0) out += "\n\n";
    const auto lines = topic_block(topics[i], style);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k != 0) out += '\n';
      out += lines[k];
    }
  }
  return out;
}

std::string render_thread_lines(const json::Value& topics, std::string_view viewer, const VariableMap& variables,
                                const Palette& palette, std::size_t width) {
  // The clock is read once, so all dates in the thread count from the same instant. The style
  // holds references and views to the arguments and must not outlive this call.
  const ThreadStyle style{viewer, variables, palette, width,
                          std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())};
  return render_thread_lines(topics, style);
}

}  // namespace kavro::common::comments
