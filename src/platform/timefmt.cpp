/*
 * Turns RFC 3339 and RFC 2822 text into Timestamps, takes the difference between a Timestamp and
 * an instant, and prints instants through strftime. parse_rfc3339 first tries a fixed-position
 * reader for the UTC form and falls back to Scanner, which parse_rfc2822 uses throughout. The
 * Scanner paths end in assemble, which checks the fields and moves local time to UTC; the
 * fixed-position reader does both with its own date arithmetic. The two ways have to agree, so a
 * change to the accepted ranges belongs in both.
 */
#include "platform/timefmt.hpp"

#include <date/date.h>

#include <array>
#include <cctype>
#include <ctime>

#include "platform/text/ascii.hpp"

namespace kavro::platform::timefmt {

namespace {

// A forward cursor over a view it does not own. peek gives '\0' at the end, so the parsers can
// test for a real character without asking done() first.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Exactly `n` digits.
  std::optional<int> digits(int n) {
    if (i_ + static_cast<std::size_t>(n) > s_.size()) return std::nullopt;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s_[i_ + static_cast<std::size_t>(k)];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    // The cursor moves only once all `n` characters have proved to be digits; a failure leaves it
    // where it was.
    i_ += static_cast<std::size_t>(n);
    return v;
  }
  // Between `min` and `max` digits; returns the value and how many were read.
  std::optional<std::pair<int, int>> some_digits(int min, int max) {
    // Unlike digits, a failure here leaves the cursor past what was read, so the callers give up
    // at once. The count is returned because a two-digit year is read differently from a
    // four-digit one.
    int v = 0, n = 0;
    while (n < max && !done() && std::isdigit(static_cast<unsigned char>(peek()))) {
      v = v * 10 + (s_[i_++] - '0');
      ++n;
    }
    if (n < min) return std::nullopt;
    return std::pair{v, n};
  }
  // May return an empty word, which then matches no day, month or zone name.
  std::string_view word() {
    std::size_t start = i_;
    while (!done() && std::isalpha(static_cast<unsigned char>(peek()))) ++i_;
    return s_.substr(start, i_ - start);
  }
  // Skips zero or more, so where a gap is required the parsers check at_space() first.
  void spaces() {
    while (!done() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n')) ++i_;
  }
  bool at_space() const { return peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n'; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool iequal(std::string_view a, std::string_view b) { return platform::text::equals_ignoring_ascii_case(a, b); }

// Takes the fields as written locally and subtracts the offset to reach UTC: 12:00 with +02:00 has
// offset 7200 and becomes 10:00. An impossible date such as 30 February gives nothing.
std::optional<Timestamp> assemble(int y, int mo, int d, int h, int mi, int s, std::int64_t nanos,
                                  std::int64_t offset_seconds) {
  using namespace std::chrono;
  auto ymd = date::year(y) / date::month(static_cast<unsigned>(mo)) / date::day(static_cast<unsigned>(d));
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  if (s == 60) s = 59;  // a leap second counts as the second before it
  auto local = date::sys_days(ymd).time_since_epoch() + hours(h) + minutes(mi) + seconds(s);
  Timestamp t;
  t.seconds = sys_seconds(duration_cast<seconds>(local) - seconds(offset_seconds));
  t.fraction = nanoseconds(nanos);
  t.offset = seconds(offset_seconds);
  return t;
}

// Days from 1970-01-01 to a valid civil date (proleptic Gregorian).
constexpr std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last. For
  // 1970-01-01 this gives y = 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 +
  // 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first: -1 has to fall in era -1
  // with yoe 399.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months are numbered from March as 0, and the formula gives the days before each: April is 1,
  // and (153 + 2) / 5 is 31.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// `m` must be 1 to 12, as it indexes the table. 1900 is no leap year, 2000 is.
constexpr unsigned days_in_month(int y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m != 2) return kDays[m - 1];
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  return leap ? 29 : 28;
}

// The form the service writes, "YYYY-MM-DDTHH:MM:SS[.fraction]Z", read at fixed
// positions: a long listing reads one or two per row. Nothing when the text has another
// form (an offset, say), which the general reader then takes; a text of this form that
// does not name a valid time is refused here as the general reader refuses it.
std::optional<std::optional<Timestamp>> parse_utc_form(std::string_view text) {
  const std::size_t n = text.size();
  // The form without a fraction has exactly 20 characters, and the fixed positions below are read
  // without further bounds checks.
  if (n < 20) return std::nullopt;
  const char* p = text.data();
  // A character below '0' wraps to a large unsigned value, so the one test against 9 rejects both
  // sides.
  auto digit = [p](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(p[i]) - '0'); };
  static constexpr std::size_t kDigits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (std::size_t i : kDigits) {
    if (digit(i) > 9) return std::nullopt;
  }
  if (p[4] != '-' || p[7] != '-' || p[13] != ':' || p[16] != ':') return std::nullopt;
  if (p[10] != 'T' && p[10] != 't' && p[10] != ' ') return std::nullopt;
  if (p[n - 1] != 'Z' && p[n - 1] != 'z') return std::nullopt;
  std::int64_t nanos = 0;
  if (n > 20) {
    if (p[19] != '.' || n == 21) return std::nullopt;
    int count = 0;
    for (std::size_t i = 20; i + 1 < n; ++i, ++count) {
      if (digit(i) > 9) return std::nullopt;
      if (count < 9) nanos = nanos * 10 + digit(i);  // finer digits are dropped
    }
    // Scales a short fraction up to nanoseconds: ".5" is read as 5 with count 1, and eight more
    // steps make it 500,000,000.
    for (; count < 9; ++count) nanos *= 10;
  }
  const int y = static_cast<int>(digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3));
  const unsigned mo = digit(5) * 10 + digit(6), d = digit(8) * 10 + digit(9);
  const unsigned h = digit(11) * 10 + digit(12), mi = digit(14) * 10 + digit(15);
  unsigned s = digit(17) * 10 + digit(18);
  // The month is checked before days_in_month uses it as an index.
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || s > 60) {
    // A filled outer optional around an empty inner one means "this form, but no valid time"; a
    // plain nullopt would send the text on to the general reader.
    return std::optional<Timestamp>();
  }
  if (s == 60) s = 59;  // a leap second counts as the second before it
  Timestamp t;
  t.seconds = std::chrono::sys_seconds(
      std::chrono::seconds(days_from_civil(y, mo, d) * 86400 + static_cast<std::int64_t>(h * 3600 + mi * 60 + s)));
  t.fraction = std::chrono::nanoseconds(nanos);
  return t;
}

}  // namespace

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
  if (auto fixed = parse_utc_form(text)) return *fixed;
  Scanner sc(text);
  auto y = sc.digits(4);
  if (!y || !sc.eat('-')) return std::nullopt;
  auto mo = sc.digits(2);
  if (!mo || !sc.eat('-')) return std::nullopt;
  auto d = sc.digits(2);
  if (!d) return std::nullopt;
  if (!sc.eat('T') && !sc.eat('t') && !sc.eat(' ')) return std::nullopt;
  auto h = sc.digits(2);
  if (!h || !sc.eat(':')) return std::nullopt;
  auto mi = sc.digits(2);
  if (!mi || !sc.eat(':')) return std::nullopt;
  auto s = sc.digits(2);
  if (!s) return std::nullopt;
  std::int64_t nanos = 0;
  if (sc.eat('.')) {
    int count = 0;
    while (std::isdigit(static_cast<unsigned char>(sc.peek()))) {
      int digit = sc.peek() - '0';
      sc.eat(sc.peek());
      if (count < 9) nanos = nanos * 10 + digit;  // finer digits are dropped
      ++count;
    }
    if (count == 0) return std::nullopt;
    for (; count < 9; ++count) nanos *= 10;
  }
  std::int64_t offset = 0;
  if (sc.eat('Z') || sc.eat('z')) {
    offset = 0;
  } else {
    int sign = sc.eat('+') ? 1 : (sc.eat('-') ? -1 : 0);
    if (sign == 0) return std::nullopt;
    auto oh = sc.digits(2);
    if (!oh || !sc.eat(':')) return std::nullopt;
    auto om = sc.digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // "-05:30" gives -19800, and since assemble subtracts it, UTC comes out five and a half hours
    // later than the text.
    offset = sign * (*oh * 3600 + *om * 60);
  }
  if (!sc.done()) return std::nullopt;
  return assemble(*y, *mo, *d, *h, *mi, *s, nanos, offset);
}

std::optional<Timestamp> parse_rfc2822(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Scanner sc(text);
  sc.spaces();
  if (std::isalpha(static_cast<unsigned char>(sc.peek()))) {
    auto w = sc.word();
    // The name has to be one of the seven but is not compared with the date that follows.
    if (std::none_of(kDays.begin(), kDays.end(), [&](std::string_view d) { return iequal(d, w); })) return std::nullopt;
    sc.spaces();
    if (!sc.eat(',')) return std::nullopt;
    sc.spaces();
  }
  auto day = sc.some_digits(1, 2);
  if (!day || !sc.at_space()) return std::nullopt;
  sc.spaces();
  auto mname = sc.word();
  int month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (iequal(kMonths[i], mname)) month = static_cast<int>(i) + 1;
  }
  if (month == 0 || !sc.at_space()) return std::nullopt;
  sc.spaces();
  auto year = sc.some_digits(2, 4);
  if (!year || !sc.at_space()) return std::nullopt;
  int y = year->first;
  // 49 becomes 2049 and 50 becomes 1950; three digits count from 1900, so 124 is 2024.
  if (year->second == 2) y += y < 50 ? 2000 : 1900;
  if (year->second == 3) y += 1900;
  sc.spaces();
  auto h = sc.digits(2);
  if (!h || !sc.eat(':')) return std::nullopt;
  auto mi = sc.digits(2);
  if (!mi) return std::nullopt;
  int s = 0;
  if (sc.eat(':')) {
    auto sec = sc.digits(2);
    if (!sec) return std::nullopt;
    s = *sec;
  }
  if (!sc.at_space()) return std::nullopt;
  sc.spaces();
  std::int64_t offset = 0;
  if (sc.peek() == '+' || sc.peek() == '-') {
    int sign = sc.eat('+') ? 1 : (sc.eat('-'), -1);
    auto hhmm = sc.digits(4);
    if (!hhmm || *hhmm / 100 > 99 || *hhmm % 100 > 59) return std::nullopt;
    offset = sign * ((*hhmm / 100) * 3600 + (*hhmm % 100) * 60);
    // Keeps the offset within a day, as Timestamp promises: +2359 passes, +2400 does not.
    if (offset <= -86400 || offset >= 86400) return std::nullopt;
  } else {
    auto zone = sc.word();
    static constexpr std::pair<std::string_view, int> kZones[] = {
        {"UT", 0},   {"GMT", 0},  {"EST", -5}, {"EDT", -4}, {"CST", -6},
        {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    bool known = false;
    for (const auto& [name, hours] : kZones) {
      if (iequal(name, zone)) {
        offset = hours * 3600;
        known = true;
      }
    }
    // A single letter other than J passes and leaves the offset at zero; longer unknown names are
    // refused.
    if (!known && !(zone.size() == 1 && !iequal(zone, "J"))) return std::nullopt;
  }
  sc.spaces();
  if (!sc.done()) return std::nullopt;
  return assemble(y, month, day->first, *h, *mi, s, 0, offset);
}

// Whole seconds and fractions are subtracted apart, so a distant year never has to fit into 64-bit
// nanoseconds. When the two differences have opposite signs, one second is given back. With t =
// 10.7 and now = 12.2, whole is 2 and part is -0.5 s, giving 1; with now = 8.9, whole is -2 and
// part is +0.2 s, giving -1.
std::int64_t seconds_between(const Timestamp& t, Instant now) {
  using namespace std::chrono;
  const auto now_seconds = floor<seconds>(now);
  std::int64_t whole = (now_seconds - t.seconds).count();
  const std::int64_t part = (duration_cast<nanoseconds>(now - now_seconds) - t.fraction).count();
  if (whole > 0 && part < 0) --whole;
  if (whole < 0 && part > 0) ++whole;
  return whole;
}

std::string format(Instant instant, const TimeZone& zone, const char* pattern) {
  // floor, not a cast, so half a second before 1970 belongs to second -1 rather than 0.
  return format(std::chrono::floor<std::chrono::seconds>(instant), zone, pattern);
}

std::string format(std::chrono::sys_seconds instant, const TimeZone& zone, const char* pattern) {
  using namespace std::chrono;
  const seconds offset = zone.offset_at(instant);
  const auto local = instant + offset;
  // Rounding down keeps the time of day from going negative for local times before 1970.
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<seconds> hms(local - day);
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = static_cast<int>(hms.hours().count());
  tm.tm_min = static_cast<int>(hms.minutes().count());
  tm.tm_sec = static_cast<int>(hms.seconds().count());
  tm.tm_wday = static_cast<int>(date::weekday(day).c_encoding());
  tm.tm_yday = static_cast<int>((day - date::sys_days(ymd.year() / date::January / 1)).count());
  tm.tm_isdst = 0;
  tm.tm_gmtoff = offset.count();
  // tm_zone holds a pointer, not a copy, so the name has to live until strftime is done.
  tm.tm_zone = zone.name().c_str();
  std::string out(64, '\0');
  for (;;) {
    std::size_t n = std::strftime(out.data(), out.size(), pattern, &tm);
    // The buffer grows from 64 by fours to 16384; a result still 0 at that size is returned as an
    // empty string, which is also how a pattern that prints nothing ends.
    if (n > 0 || out.size() > 4096) {
      out.resize(n);
      return out;
    }
    out.resize(out.size() * 4);  // 0 also means "did not fit"
  }
}

}  // namespace kavro::platform::timefmt
