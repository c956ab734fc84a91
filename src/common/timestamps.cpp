#include "common/timestamps.hpp"

#include <fmt/format.h>

namespace kavro::common::time_format {

namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 604800;
constexpr std::int64_t kMonth = 2592000;
constexpr std::int64_t kYear = 31536000;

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
  std::string rewritten = replace_all(replace_all(std::string(text), " UTC", " +0000"), " GMT", " +0000");
  return platform::timefmt::parse_rfc2822(rewritten);
}

std::string age_text(std::int64_t age, bool short_form) {
  if (age < 0) return "in the future";
  if (age < kMinute) return "just now";
  if (age < kHour) {
    auto minutes = age / kMinute;
    if (short_form) return fmt::format("{} min ago", minutes);
    return fmt::format("{} min{} ago", minutes, minutes == 1 ? "" : "s");
  }
  if (age < kDay) {
    auto hours = age / kHour;
    if (short_form) return hours == 1 ? "1 hour ago" : fmt::format("{} hrs ago", hours);
    return fmt::format("{} hour{} ago", hours, hours == 1 ? "" : "s");
  }
  if (age < 2 * kDay) return short_form ? "1 day ago" : "yesterday";
  if (age < kWeek) return fmt::format("{} days ago", age / kDay);
  if (age < 2 * kWeek) return "1 week ago";
  if (age < kMonth) return fmt::format("{} weeks ago", age / kWeek);
  if (age < 2 * kMonth) return "1 month ago";
  if (age < kYear) return fmt::format("{} months ago", age / kMonth);
  if (age < 2 * kYear) return "1 year ago";
  return fmt::format("{} years ago", age / kYear);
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
