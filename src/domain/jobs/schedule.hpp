#pragma once
// Job schedules: a cron text of five fields, optionally led by a "TZ=<zone>" word, parsed
// into allowed values; the next time it fires; and the next-run cell of job lists (the
// time left, such as "2d 03h"). Pure computation: every caller passes the current instant.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/timefmt/zone.hpp"

namespace kavro::domain::jobs::schedule {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
using platform::timefmt::LocalTimeResolution;
using platform::timefmt::TimeZone;

struct CronField {
  std::vector<std::uint32_t> values;  // ascending, no duplicates, never empty
  bool any = false;                   // the whole text was "*" or "?"
  friend bool operator==(const CronField&, const CronField&) = default;
};

struct CronSchedule {
  std::array<std::string, 5> fields;  // minute, hour, day of month, month, day of week, as written
  CronField minutes;
  CronField hours;
  CronField days_of_month;
  CronField months;
  CronField days_of_week;  // 0 = Sunday
  std::optional<TimeZone> zone;  // absent: the machine's local zone
};

struct NameEntry {
  std::string_view name;
  std::uint32_t value;
};
using NameTable = std::vector<NameEntry>;
const NameTable& month_names();
const NameTable& weekday_names();

// The words of a schedule text: line by line, everything from "#" on ignored, split at
// white space.
std::vector<std::string_view> next_word(std::string_view text);

std::optional<CronSchedule> parse(std::string_view text);
std::optional<CronField> parse_field(std::string_view word, std::uint32_t lowest, std::uint32_t highest,
                                     const NameTable* names, bool sunday_seven);
std::optional<std::uint32_t> parse_value(std::string_view text, std::uint32_t lowest, std::uint32_t highest,
                                         const NameTable* names);

// The five field words after an optional leading "TZ=" word (any letter case, not looked
// up); nothing unless exactly five remain. The fields are not validated.
std::optional<std::array<std::string, 5>> parse_cron(std::string_view text);

// The instants of a local date and time in a zone: none in a gap, two (earlier first) in
// an overlap.
std::vector<Instant> local_candidates(const LocalTimeResolution& result);

// The local date and time of an instant in a zone.
std::chrono::local_seconds local_time_of(const TimeZone& zone, std::chrono::sys_seconds instant);

// The next instant strictly after `now` at which the schedule fires; none within 2,929 days.
std::optional<Instant> next_run(const CronSchedule& schedule, Instant now);

// "" for an empty schedule, "--" when disabled, "?" when it does not parse or never fires,
// else the time left ("45s", "5m 07s", "3h 05m", "2d 03h", "120d").
std::string next_run_text(std::string_view schedule_text, bool enabled, Instant now);
// The time left as next_run_text writes it, for callers that keep the next instant.
std::string time_left_text(std::int64_t seconds);

}  // namespace kavro::domain::jobs::schedule
