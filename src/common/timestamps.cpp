/*
 * Turns timestamp text into relative ages or local times. The text goes through
 * parse_api_timestamp, and what that cannot read is returned unchanged, so the caller still gets
 * the original. Ages are whole seconds, sorted into ranges by append_age_text.
 */
#include "common/timestamps.hpp"

#include <fmt/format.h>

#include <charconv>

namespace kavro::common::time_format {

namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 604800;
// A month counts as 30 days and a year as 365, so 364 days reads "12 months ago".
constexpr std::int64_t kMonth = 2592000;
constexpr std::int64_t kYear = 31536000;

// The search resumes after the inserted text, so a replacement containing from is not matched
// again. from must not be empty, or the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::optional<Timestamp> parse_api_timestamp(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (auto t = platform::timefmt::parse_rfc3339(text)) return t;
  // Names of the zero offset become numeric before the RFC 2822 attempt: "10:00:00 GMT" turns into
  // "10:00:00 +0000".
  std::string rewritten = replace_all(replace_all(std::string(text), " UTC", " +0000"), " GMT", " +0000");
  return platform::timefmt::parse_rfc2822(rewritten);
}

std::string age_text(std::int64_t age, bool short_form) {
  std::string out;
  append_age_text(out, age, short_form);
  return out;
}

void append_age_text(std::string& out, std::int64_t age, bool short_form) {
  using namespace std::string_view_literals;
  auto put = [&out](std::int64_t count, std::string_view unit) {
    // Large enough for any 64-bit value, which takes at most 20 characters with its sign, so
    // to_chars needs no error check.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
    out.append(digits, end);
    out += unit;
  };
  // Each test relies on the earlier ones having failed, so the limits must stay in rising order.
  // 90000 seconds passes kDay but not 2 * kDay and reads "yesterday", or "1 day ago" in the short
  // form.
  if (age < 0) {
    out += "in the future";
  } else if (age < kMinute) {
    out += "just now";
  } else if (age < kHour) {
    const auto minutes = age / kMinute;
    put(minutes, short_form || minutes == 1 ? " min ago"sv : " mins ago"sv);
  } else if (age < kDay) {
    const auto hours = age / kHour;
    if (hours == 1) out += "1 hour ago";
    else put(hours, short_form ? " hrs ago"sv : " hours ago"sv);
  } else if (age < 2 * kDay) {
    out += short_form ? "1 day ago"sv : "yesterday"sv;
  } else if (age < kWeek) {
    put(age / kDay, " days ago");
  } else if (age < 2 * kWeek) {
    out += "1 week ago";
  } else if (age < kMonth) {
    put(age / kWeek, " weeks ago");
  } else if (age < 2 * kMonth) {
    out += "1 month ago";
  } else if (age < kYear) {
    put(age / kMonth, " months ago");
  } else if (age < 2 * kYear) {
    out += "1 year ago";
  } else {
    put(age / kYear, " years ago");
  }
}

std::string relative_time(std::string_view text, bool short_form) {
  return relative_time(text, short_form, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::string relative_time(std::string_view text, bool short_form, Instant now) {
  auto t = parse_api_timestamp(text);
  if (!t) return std::string(text);
  // Truncated toward zero: half a second ahead is still "just now".
  return age_text(platform::timefmt::seconds_between(*t, now), short_form);
}

std::string local_minutes(std::string_view text) { return local_minutes(text, TimeZone::local()); }

std::string local_minutes(std::string_view text, const TimeZone& zone) {
  auto t = parse_api_timestamp(text);
  if (!t) return std::string(text);
  return platform::timefmt::format(t->seconds, zone, "%Y-%m-%d %H:%M");
}

}  // namespace kavro::common::time_format
