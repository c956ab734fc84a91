#pragma once
// Reading and writing times as text: RFC 3339 and RFC 2822 readers, and
// strftime-style formatting in a given zone.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/timefmt/zone.hpp"

namespace kavro::platform::timefmt {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// A point in time with the UTC offset its text was written in. Whole seconds
// and the fraction are kept apart so that every year from 0 to 9999 fits.
struct Timestamp {
  std::chrono::sys_seconds seconds;         // UTC, the fraction cut off
  std::chrono::nanoseconds fraction{0};     // 0 to 999,999,999 past `seconds`
  std::chrono::seconds offset{0};           // local time minus UTC, within a day either way
};

// `now - t` in whole seconds, truncated toward zero.
std::int64_t seconds_between(const Timestamp& t, Instant now);

// Date, "T", "t" or a space, time with optional fraction, then "Z", "z" or
// "+hh:mm"/"-hh:mm". Seconds are required; a leap second reads as :59.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

// "[Www, ]d Mon yyyy hh:mm[:ss] zone" with a numeric zone (+hhmm) or one of
// the obsolete names (UT, GMT, EST, EDT, CST, CDT, MST, MDT, PST, PDT; a
// military letter reads as +0000); two- and three-digit years as RFC 2822 says.
std::optional<Timestamp> parse_rfc2822(std::string_view text);

// strftime's conversions on the wall-clock time of `instant` in `zone`
// (%z and %Z give the zone's offset and name).
std::string format(Instant instant, const TimeZone& zone, const char* pattern);
std::string format(std::chrono::sys_seconds instant, const TimeZone& zone, const char* pattern);

}  // namespace kavro::platform::timefmt
