/*
 * Turns cron text into sorted lists of allowed numbers and walks the local calendar against them
 * to find a run time. next_word breaks the text into words; parse peels off a zone word and hands
 * the other five to parse_field, which leans on split, parse_step and parse_value. next_run then
 * tests one local date after another, month first and day rules next, and converts the remaining
 * local times to instants. next_run_text joins the two halves and writes a short duration. Bad
 * text comes back as an empty optional, and nothing is kept between calls except two constant name
 * tables.
 */
#include "domain/jobs/schedule.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "platform/text.hpp"

namespace kavro::domain::jobs::schedule {

namespace {

using namespace std::chrono;

// 2,929 dates: the starting date and the 2,928 that follow it.
constexpr int kSearchDays = 2929;

// The size test comes first because the three index reads depend on it. A bare "TZ=" passes too.
bool starts_with_tz(std::string_view word) {
  return word.size() >= 3 && (word[0] == 'T' || word[0] == 't') && (word[1] == 'Z' || word[1] == 'z') &&
         word[2] == '=';
}

// Yields one piece more than there are separators, so empty pieces survive: "1,,2" gives "1", ""
// and "2", and an empty text gives one empty piece. parse_field relies on this to reject stray
// commas. The pieces are views into text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// Accepts an optional sign and digits, then refuses zero and whatever does not fit 32 bits. A
// negative step passes; parse_field then keeps only the first value of the range, so "10-20/-5"
// means 10 alone.
std::optional<std::int32_t> parse_step(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // One above the 32-bit maximum is let through because the sign is not applied yet: 2147483648
    // is valid only as -2147483648, and the test after the loop settles it. Checking at each digit
    // also keeps the 64-bit value from overflowing on long input.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Binary search needs ascending values, which parse_field ensures by sorting; a field filled by
// hand must keep that order.
bool contains(const CronField& field, std::uint32_t value) {
  return std::binary_search(field.values.begin(), field.values.end(), value);
}

bool day_matches(const CronSchedule& s, const year_month_day& date) {
  const auto weekday_number = weekday{sys_days{date}}.c_encoding();  // 0 = Sunday
  const bool dom = contains(s.days_of_month, static_cast<unsigned>(date.day()));
  const bool dow = contains(s.days_of_week, weekday_number);
  if (!s.days_of_month.any) return dom || (!s.days_of_week.any && dow);
  return dow;
}

}  // namespace

// Cuts off the smaller units instead of rounding: 183,900 seconds are 2 days, 3 hours and 5
// minutes and read "2d 03h". From 8,640,000 seconds, which is 100 days, the hours go too.
std::string time_left_text(std::int64_t total) {
  if (total < 60) return fmt::format("{}s", total);
  if (total < 3600) return fmt::format("{}m {:02}s", total / 60, total % 60);
  if (total < 86'400) return fmt::format("{}h {:02}m", total / 3600, (total % 3600) / 60);
  if (total < 8'640'000) return fmt::format("{}d {:02}h", total / 86'400, (total % 86'400) / 3600);
  return fmt::format("{}d", total / 86'400);
}

// Names must stay in upper case: parse_value upper-cases its input before an exact comparison.
const NameTable& month_names() {
  static const NameTable table{{"JAN", 1}, {"FEB", 2}, {"MAR", 3}, {"APR", 4}, {"MAY", 5},  {"JUN", 6},
                               {"JUL", 7}, {"AUG", 8}, {"SEP", 9}, {"OCT", 10}, {"NOV", 11}, {"DEC", 12}};
  return table;
}

const NameTable& weekday_names() {
  static const NameTable table{{"SUN", 0}, {"MON", 1}, {"TUE", 2}, {"WED", 3}, {"THU", 4}, {"FRI", 5}, {"SAT", 6}};
  return table;
}

// The words are views into text, so text has to outlive them. A line break merely separates words,
// so the five fields may be spread over several lines.
std::vector<std::string_view> next_word(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A "#" cuts the line even inside a word: "5#x" leaves "5".
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    for (auto word : platform::text::split_white_space(line)) words.push_back(word);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return words;
}

std::optional<std::uint32_t> parse_value(std::string_view text, std::uint32_t lowest, std::uint32_t highest,
                                         const NameTable* names) {
  std::optional<std::uint32_t> value;
  if (names) {
    const std::string upper = platform::text::to_ascii_upper(text);
    for (const auto& entry : *names) {
      if (entry.name == upper) value = entry.value;
    }
  }
  if (!value) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
      // Stopping as soon as 32 bits are exceeded keeps the next multiplication by ten inside 64
      // bits.
      if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    value = static_cast<std::uint32_t>(number);
  }
  // Names and digits meet the same range test.
  if (*value < lowest || *value > highest) return std::nullopt;
  return value;
}

std::optional<CronField> parse_field(std::string_view word, std::uint32_t lowest, std::uint32_t highest,
                                     const NameTable* names, bool sunday_seven) {
  const std::string upper = platform::text::to_ascii_upper(word);
  CronField field;
  field.any = upper == "*" || upper == "?";
  for (std::string_view item : split(upper, ',')) {
    if (item.empty()) return std::nullopt;
    auto parts = split(item, '/');
    if (parts.size() > 2) return std::nullopt;
    const std::string_view base = parts[0];
    std::int32_t step = 1;
    const bool has_step = parts.size() == 2;
    if (has_step) {
      auto parsed = parse_step(parts[1]);
      if (!parsed) return std::nullopt;
      step = *parsed;
    }
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    if (base == "*" || base == "?") {
      lo = lowest;
      hi = highest;
    } else if (auto dash = base.find('-'); dash != std::string_view::npos) {
      auto a = parse_value(base.substr(0, dash), lowest, highest, names);
      auto b = parse_value(base.substr(dash + 1), lowest, highest, names);
      // Ranges do not wrap round: "FRI-SUN" is 5 to 0 and fails, while "5-7" passes.
      if (!a || !b || *b < *a) return std::nullopt;
      lo = *a;
      hi = *b;
    } else {
      auto v = parse_value(base, lowest, highest, names);
      if (!v) return std::nullopt;
      lo = *v;
      // A single value with a step runs to the top of the range: "5/15" in the minutes gives 5,
      // 20, 35 and 50.
      hi = has_step ? highest : *v;
    }
    // Held in 64 bits so that adding a large step cannot wrap round to a small value.
    std::uint64_t value = lo;
    while (value <= hi) {
      field.values.push_back(sunday_seven && value == 7 ? 0 : static_cast<std::uint32_t>(value));
      if (step < 1) break;
      value += static_cast<std::uint64_t>(step);
    }
  }
  // Overlapping items and the folding of 7 into 0 leave values unordered or repeated: "5-7" for
  // weekdays arrives here as 5, 6, 0 and leaves as 0, 5, 6.
  std::sort(field.values.begin(), field.values.end());
  field.values.erase(std::unique(field.values.begin(), field.values.end()), field.values.end());
  if (field.values.empty()) return std::nullopt;
  return field;
}

std::optional<CronSchedule> parse(std::string_view text) {
  auto words = next_word(text);
  if (words.empty()) return std::nullopt;
  CronSchedule schedule;
  if (platform::text::to_ascii_upper(words.front()).starts_with("TZ=")) {
    // The prefix test ignores letter case, but the zone name is looked up as written, and an
    // unknown zone fails the whole text.
    auto zone = TimeZone::named(words.front().substr(3));
    if (!zone) return std::nullopt;
    schedule.zone = std::move(*zone);
    // The zone word has to go before the count, or a valid text would have six words.
    words.erase(words.begin());
  }
  if (words.size() != 5) return std::nullopt;
  for (std::size_t i = 0; i < 5; ++i) schedule.fields[i] = std::string(words[i]);
  auto minutes = parse_field(words[0], 0, 59, nullptr, false);
  auto hours = parse_field(words[1], 0, 23, nullptr, false);
  auto dom = parse_field(words[2], 1, 31, nullptr, false);
  auto months = parse_field(words[3], 1, 12, &month_names(), false);
  auto dow = parse_field(words[4], 0, 7, &weekday_names(), true);
  if (!minutes || !hours || !dom || !months || !dow) return std::nullopt;
  schedule.minutes = std::move(*minutes);
  schedule.hours = std::move(*hours);
  schedule.days_of_month = std::move(*dom);
  schedule.months = std::move(*months);
  schedule.days_of_week = std::move(*dow);
  return schedule;
}

// Can succeed where parse fails, for instance on "99 * * * *", because it counts words and nothing
// more.
std::optional<std::array<std::string, 5>> parse_cron(std::string_view text) {
  auto words = next_word(text);
  if (!words.empty() && starts_with_tz(words.front())) words.erase(words.begin());
  if (words.size() != 5) return std::nullopt;
  std::array<std::string, 5> fields;
  for (std::size_t i = 0; i < 5; ++i) fields[i] = std::string(words[i]);
  return fields;
}

std::vector<Instant> local_candidates(const LocalTimeResolution& result) {
  switch (result.kind) {
    case LocalTimeResolution::Kind::unique: return {Instant{result.earlier}};
    case LocalTimeResolution::Kind::ambiguous: return {Instant{result.earlier}, Instant{result.later}};
    // With no instant to offer, next_run passes over a time that the clock change skips and tries
    // the next one.
    case LocalTimeResolution::Kind::nonexistent: return {};
  }
  return {};
}

local_seconds local_time_of(const TimeZone& zone, sys_seconds instant) {
  return local_seconds{(instant + zone.offset_at(instant)).time_since_epoch()};
}

std::optional<Instant> next_run(const CronSchedule& schedule, Instant now) {
  const TimeZone zone = schedule.zone ? *schedule.zone : TimeZone::local();
  const local_seconds local_now = local_time_of(zone, floor<seconds>(now));
  const local_days first_day = floor<days>(local_now);
  // Local times more than this before now cannot map to an instant after it: no zone's
  // offset moves by that much.
  const local_seconds earliest_useful = local_now - hours{26};
  // The span outlasts the longest wait for 29 February: from 2096 to 2104, with 2100 no leap year,
  // it is 2,921 days. A date that does not exist, such as 31 February, uses up the loop and gives
  // no result.
  for (int i = 0; i < kSearchDays; ++i) {
    const local_days day = first_day + days{i};
    const year_month_day date{day};
    if (!date.ok() || date.year() > year::max() - years{1}) break;
    if (!contains(schedule.months, static_cast<unsigned>(date.month()))) continue;
    if (!day_matches(schedule, date)) continue;
    for (std::uint32_t hour : schedule.hours.values) {
      for (std::uint32_t minute : schedule.minutes.values) {
        const local_seconds at = local_seconds{day} + hours{hour} + minutes{minute};
        if (at < earliest_useful) continue;
        std::optional<Instant> best;
        for (Instant candidate : local_candidates(platform::timefmt::resolve_local(zone, at))) {
          // The comparison is strict, so a run due exactly now is not returned. For a local time
          // that occurs twice, the second instant is taken once the first has passed.
          if (candidate > now && (!best || candidate < *best)) best = candidate;
        }
        if (best) return best;
      }
    }
  }
  return std::nullopt;
}

std::string next_run_text(std::string_view schedule_text, bool enabled, Instant now) {
  if (platform::text::trim(schedule_text).empty()) return "";
  // Tested before parsing, so a disabled job shows "--" even when its schedule is malformed.
  if (!enabled) return "--";
  auto schedule = parse(schedule_text);
  if (!schedule) return "?";
  auto next = next_run(*schedule, now);
  if (!next) return "?";
  // Fractions of a second are dropped: 44.6 seconds left read "44s", and less than one reads "0s".
  return time_left_text(duration_cast<seconds>(*next - now).count());
}

}  // namespace kavro::domain::jobs::schedule
