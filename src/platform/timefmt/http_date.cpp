/*
 * Reads an HTTP date in one of three layouts and returns it as UTC seconds. parse_http_date hands
 * each layout's function its own Reader, so a failed attempt leaves nothing behind for the next.
 * Each function walks the text strictly left to right, requires it to be used up, and passes the
 * fields to make_time, which has the last word on whether they name a real day. Names are matched
 * with their exact case.
 */
#include "platform/timefmt/http_date.hpp"

#include <array>
#include <cstdint>

namespace kavro::platform::timefmt {
namespace {
// The parsers' own scope: the std::chrono names they use unqualified reach no other file
// compiled with this one.
namespace http_date_parse {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kShortDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays{"Monday", "Tuesday", "Wednesday", "Thursday",
                                                    "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text; every step either matches and moves on or fails.
struct Reader {
  // What is still unread. literal and digits leave it untouched when they fail, which lets one_of
  // try word after word.
  std::string_view rest;

  bool literal(std::string_view word) {
    if (!rest.starts_with(word)) return false;
    rest.remove_prefix(word.size());
    return true;
  }

  // Returns the index from 0 of the first word that is a prefix of the rest. "Monday" therefore
  // matches "Mon" in the short table, and it is the ", " expected next that turns the text away.
  template <std::size_t N>
  std::optional<int> one_of(const std::array<std::string_view, N>& words) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(words[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }

  std::optional<int> digits(std::size_t count) {
    if (rest.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = rest[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    rest.remove_prefix(count);
    return value;
  }

  // "hh:mm:ss"
  std::optional<seconds> time_of_day() {
    auto h = digits(2);
    if (!h || !literal(":")) return std::nullopt;
    auto m = digits(2);
    if (!m || !literal(":")) return std::nullopt;
    auto s = digits(2);
    // 60 is the leap second the grammar allows; it reads as the next second's start.
    if (!s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
    return hours(*h) + minutes(*m) + seconds(*s);
  }
};

std::optional<sys_seconds> make_time(int year, int month_index, int day, seconds time_of_day, int weekday_index) {
  // The parameters `year` and `day` hide the chrono types of the same name, hence the full
  // qualification.
  const year_month_day date{std::chrono::year(year), month(static_cast<unsigned>(month_index + 1)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // Has to come before the conversion to sys_days, which would carry 31 February over into March.
  if (!date.ok()) return std::nullopt;
  const sys_days days{date};
  // The day name must agree with the date: a text that disagrees with itself is not a date.
  if (weekday{days}.iso_encoding() != static_cast<unsigned>(weekday_index + 1)) return std::nullopt;
  // Added after the day check, so 23:59:60 is checked against its written day although it lands on
  // the next.
  return sys_seconds{days} + time_of_day;
}

std::optional<sys_seconds> imf_fixdate(Reader r) {
  auto wd = r.one_of(kShortDays);
  if (!wd || !r.literal(", ")) return std::nullopt;
  auto day = r.digits(2);
  if (!day || !r.literal(" ")) return std::nullopt;
  auto mon = r.one_of(kMonths);
  if (!mon || !r.literal(" ")) return std::nullopt;
  auto year = r.digits(4);
  if (!year || !r.literal(" ")) return std::nullopt;
  auto time = r.time_of_day();
  if (!time || !r.literal(" GMT") || !r.rest.empty()) return std::nullopt;
  return make_time(*year, *mon, *day, *time, *wd);
}

std::optional<sys_seconds> rfc850_date(Reader r, sys_seconds now) {
  auto wd = r.one_of(kLongDays);
  if (!wd || !r.literal(", ")) return std::nullopt;
  auto day = r.digits(2);
  if (!day || !r.literal("-")) return std::nullopt;
  auto mon = r.one_of(kMonths);
  if (!mon || !r.literal("-")) return std::nullopt;
  auto yy = r.digits(2);
  if (!yy || !r.literal(" ")) return std::nullopt;
  auto time = r.time_of_day();
  if (!time || !r.literal(" GMT") || !r.rest.empty()) return std::nullopt;
  const int this_year = static_cast<int>(year_month_day{floor<days>(now)}.year());
  // Starts in the current century and steps back if that is more than 50 years ahead. In 2024, 74
  // stays 2074 while 75 gives 2075 and becomes 1975.
  int year = this_year - this_year % 100 + *yy;
  if (year > this_year + 50) year -= 100;
  return make_time(year, *mon, *day, *time, *wd);
}

std::optional<sys_seconds> asctime_date(Reader r) {
  auto wd = r.one_of(kShortDays);
  if (!wd || !r.literal(" ")) return std::nullopt;
  auto mon = r.one_of(kMonths);
  if (!mon || !r.literal(" ")) return std::nullopt;
  std::optional<int> day;
  // The day fills two places, so a second space here stands for the missing tens digit: "Jan  5"
  // against "Jan 15".
  if (r.literal(" ")) {
    day = r.digits(1);
  } else {
    day = r.digits(2);
  }
  if (!day || !r.literal(" ")) return std::nullopt;
  auto time = r.time_of_day();
  if (!time || !r.literal(" ")) return std::nullopt;
  auto year = r.digits(4);
  if (!year || !r.rest.empty()) return std::nullopt;
  return make_time(*year, *mon, *day, *time, *wd);
}

}  // namespace http_date_parse
}  // namespace

// The layouts part right after the day name (short name and comma, long name and comma, short name
// and space), so at most one can match. `now` matters only for the two-digit year.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text, std::chrono::sys_seconds now) {
  using http_date_parse::Reader;
  if (auto t = http_date_parse::imf_fixdate(Reader{text})) return t;
  if (auto t = http_date_parse::rfc850_date(Reader{text}, now)) return t;
  return http_date_parse::asctime_date(Reader{text});
}

}  // namespace kavro::platform::timefmt
