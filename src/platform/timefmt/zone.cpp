/*
 * Turns zoneinfo files and POSIX rule texts into offset tables, and answers what a zone's offset
 * from UTC is at an instant. Loaders build a ZoneRules, either through parse_tzif or through
 * RuleReader, and TimeZone holds it by shared pointer to const, so copies of a zone share one
 * table that no longer changes. Lookups go through ZoneRules::offset_at, which uses the transition
 * table first and the POSIX rule for instants from the last transition on. Named zones and the
 * local zone are cached in function-local statics, each behind its own mutex. resolve_local goes
 * the other way, from wall-clock time to instants, by testing candidate offsets with the same
 * lookup.
 */
#include "platform/timefmt/zone.hpp"

#include <date/date.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "platform/os.hpp"

namespace kavro::platform::timefmt {

namespace detail {

// A POSIX TZ rule: standard offset, and optionally a daylight offset with the
// yearly dates it starts and ends.
struct PosixRule {
  // The form decides which fields count: the two julian forms use day, while month_week_day uses
  // month, week and weekday (0 is Sunday).
  struct Date {
    enum class Form { julian_no_leap, julian_zero, month_week_day } form = Form::month_week_day;
    int day = 0, month = 0, week = 0, weekday = 0;
    // May be negative or exceed a day, since date_rule accepts up to 167 hours either way, so the
    // change can fall on a neighbouring date.
    std::int64_t time = 7200;  // seconds after local midnight
  };
  std::int64_t std_offset = 0;  // east of UTC positive
  bool has_dst = false;
  std::int64_t dst_offset = 0;
  // Meaningful only when has_dst is set. The start is given in standard time and the end in
  // daylight time.
  Date start, end;
};

class ZoneRules {
 public:
  std::string name;
  // Transitions (UTC seconds) and the offset in force from each one on.
  std::vector<std::int64_t> transitions;
  // Runs parallel to transitions: offsets[i] applies from transitions[i] until the next entry.
  std::vector<std::int64_t> offsets;
  // Applies before the first transition, or to all time when there are neither transitions nor a
  // footer.
  std::int64_t initial_offset = 0;
  std::optional<PosixRule> footer;

  // With transitions {100, 200}, t = 99 gives initial_offset, t = 100 gives offsets[0], and t =
  // 200 already goes to the footer, or to offsets.back() if there is none. The binary search
  // relies on transitions being in ascending order.
  std::int64_t offset_at(std::int64_t t) const {
    if (transitions.empty() || t >= transitions.back()) {
      if (footer) return posix_offset(*footer, t);
      return transitions.empty() ? initial_offset : offsets.back();
    }
    // upper_bound finds the first transition after t, so the entry before it is the one in force,
    // and a t equal to a transition already gets the new offset.
    auto it = std::upper_bound(transitions.begin(), transitions.end(), t);
    if (it == transitions.begin()) return initial_offset;
    return offsets[static_cast<std::size_t>(it - transitions.begin() - 1)];
  }

  // Computes both changes of the year containing t as UTC instants and checks which side of them t
  // lies on. For "CET-1CEST,M3.5.0,M10.5.0/3" the start is 02:00 minus 3600 s and the end 03:00
  // minus 7200 s, so both fall at 01:00 UTC.
  static std::int64_t posix_offset(const PosixRule& r, std::int64_t t) {
    if (!r.has_dst) return r.std_offset;
    using namespace std::chrono;
    // The year is taken in local standard time: 23:30 UTC on 31 December is already the next year
    // in a zone one hour east.
    auto year = date::year_month_day(date::floor<date::days>(sys_seconds(seconds(t + r.std_offset)))).year();
    std::int64_t start = local_instant(r.start, year) - r.std_offset;
    std::int64_t end = local_instant(r.end, year) - r.dst_offset;
    // Where daylight time spans New Year, as in the southern hemisphere, start is later than end,
    // and daylight time is everything outside the stretch from end to start.
    bool dst = start < end ? (t >= start && t < end) : !(t >= end && t < start);
    return dst ? r.dst_offset : r.std_offset;
  }

  // Seconds since the epoch of the rule date's local wall-clock time, as if it were UTC.
  static std::int64_t local_instant(const PosixRule::Date& d, date::year y) {
    using namespace date;
    sys_days day;
    switch (d.form) {
      case PosixRule::Date::Form::julian_no_leap: {
        // Day 1..365, February 29 never counted.
        sys_days jan1 = y / January / 1;
        int n = d.day - 1;
        // Day 60 must be March 1 in every year. It starts as n = 59, which in a leap year would be
        // February 29, so it moves on to 60.
        if (y.is_leap() && d.day > 59) ++n;
        day = jan1 + days(n);
        break;
      }
      case PosixRule::Date::Form::julian_zero:
        day = sys_days(y / January / 1) + days(d.day);
        break;
      case PosixRule::Date::Form::month_week_day: {
        auto wd = weekday(static_cast<unsigned>(d.weekday));
        // Week 5 means the last such weekday, even in a month with only four: M10.5.0 in 2024 is
        // October 27, whereas a literal fifth Sunday would land in November.
        if (d.week == 5) {
          day = sys_days(y / month(static_cast<unsigned>(d.month)) / wd[last]);
        } else {
          day = sys_days(y / month(static_cast<unsigned>(d.month)) / wd[static_cast<unsigned>(d.week)]);
        }
        break;
      }
    }
    return static_cast<std::int64_t>(day.time_since_epoch().count()) * 86400 + d.time;
  }
};

namespace {

// ---- POSIX rule text ----------------------------------------------------------

class RuleReader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit RuleReader(std::string_view s) : s_(s) {}

  // Reads left to right: standard name, offset, then optionally a daylight name, its offset and
  // two dates. The whole text must be consumed, so trailing characters make it fail. Zone names
  // are checked but not stored.
  std::optional<PosixRule> read() {
    PosixRule r;
    if (!name()) return std::nullopt;
    auto std_off = offset();
    if (!std_off) return std::nullopt;
    r.std_offset = -*std_off;  // POSIX counts west of UTC as positive
    if (done()) return r;
    if (!name()) return std::nullopt;
    r.has_dst = true;
    // Daylight time is one hour ahead of standard time unless the text gives its own offset.
    r.dst_offset = r.std_offset + 3600;
    if (!done() && peek() != ',') {
      auto dst_off = offset();
      if (!dst_off) return std::nullopt;
      r.dst_offset = -*dst_off;
    }
    if (done()) {
      // No dates: the US rules, as the C library assumes.
      r.start = {PosixRule::Date::Form::month_week_day, 0, 3, 2, 0, 7200};
      // The values are form, day, month, week, weekday and time, so this is the first Sunday of
      // November at 02:00.
      r.end = {PosixRule::Date::Form::month_week_day, 0, 11, 1, 0, 7200};
      return r;
    }
    if (!eat(',')) return std::nullopt;
    auto start = date_rule();
    if (!start || !eat(',')) return std::nullopt;
    auto end = date_rule();
    if (!end || !done()) return std::nullopt;
    r.start = *start;
    r.end = *end;
    return r;
  }

 private:
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Accepts either a quoted name such as "<+03>", which may hold digits and signs, or a run of
  // letters. Both need at least three characters, and the letter run ends at the first digit, sign
  // or comma.
  bool name() {
    if (eat('<')) {
      auto close = s_.find('>', i_);
      if (close == std::string_view::npos || close - i_ < 3) return false;
      i_ = close + 1;
      return true;
    }
    std::size_t start = i_;
    while (!done() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) ++i_;
    return i_ - start >= 3;
  }
  // The digit limit keeps the value from overflowing. Surplus digits stay unread and make the next
  // step fail: in "M3.51.0" the week is 5, and the "1" is not the expected dot.
  std::optional<int> number(int max_digits) {
    int v = 0, n = 0;
    while (!done() && peek() >= '0' && peek() <= '9' && n < max_digits) {
      v = v * 10 + (s_[i_++] - '0');
      ++n;
    }
    if (n == 0) return std::nullopt;
    return v;
  }
  // [+-]hh[:mm[:ss]] in seconds, west positive as written.
  std::optional<std::int64_t> offset(int max_hours = 24) {
    int sign = 1;
    if (eat('-')) {
      sign = -1;
    } else {
      eat('+');
    }
    // Three digits are read because change times may go up to 167 hours; max_hours then sets the
    // real bound.
    auto h = number(3);
    if (!h || *h > max_hours) return std::nullopt;
    std::int64_t total = *h * 3600;
    if (eat(':')) {
      auto m = number(2);
      if (!m || *m > 59) return std::nullopt;
      total += *m * 60;
      if (eat(':')) {
        auto sec = number(2);
        if (!sec || *sec > 59) return std::nullopt;
        total += *sec;
      }
    }
    // The sign covers the minutes and seconds too: "-3:30" is -12600.
    return sign * total;
  }
  std::optional<PosixRule::Date> date_rule() {
    PosixRule::Date d;
    if (eat('J')) {
      auto n = number(3);
      if (!n || *n < 1 || *n > 365) return std::nullopt;
      d.form = PosixRule::Date::Form::julian_no_leap;
      d.day = *n;
    } else if (eat('M')) {
      auto m = number(2);
      if (!m || *m < 1 || *m > 12 || !eat('.')) return std::nullopt;
      auto w = number(1);
      if (!w || *w < 1 || *w > 5 || !eat('.')) return std::nullopt;
      auto wd = number(1);
      if (!wd || *wd > 6) return std::nullopt;
      d.form = PosixRule::Date::Form::month_week_day;
      d.month = *m;
      d.week = *w;
      d.weekday = *wd;
    } else {
      // A bare number counts from 0 and includes February 29, so 59 is February 29 in a leap year
      // and March 1 otherwise.
      auto n = number(3);
      if (!n || *n > 365) return std::nullopt;
      d.form = PosixRule::Date::Form::julian_zero;
      d.day = *n;
    }
    if (eat('/')) {
      auto t = offset(167);
      if (!t) return std::nullopt;
      d.time = *t;
    }
    return d;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// ---- TZif files ------------------------------------------------------------------

std::int64_t be(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  if (bytes == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

// Returns nothing for a bad magic, a truncated data block or a transition naming an unknown type.
// An unreadable footer does not reject the file; the zone then keeps its last offset.
std::optional<ZoneRules> parse_tzif(const std::string& data, std::string name) {
  auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t size = data.size();
  // The six counts start at byte 20 of the 44-byte header, in the order listed at c.
  auto header = [&](std::size_t at, std::int64_t (&counts)[6]) -> bool {
    if (at + 44 > size || data.compare(at, 4, "TZif") != 0) return false;
    for (int i = 0; i < 6; ++i) counts[i] = be(p + at + 20 + 4 * i, 4);
    return true;
  };
  std::int64_t c[6];  // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
  if (!header(0, c)) return std::nullopt;
  const char version = data[4];
  auto block_size = [&](int time_bytes) {
    // Sums the block's parts: transition times, their type indices, six-byte type records,
    // abbreviation characters, leap-second records and the two indicator arrays.
    return static_cast<std::size_t>(c[3] * time_bytes + c[3] + c[4] * 6 + c[5] + c[2] * (time_bytes + 4) + c[1] + c[0]);
  };
  std::size_t at = 44;
  int time_bytes = 4;
  // From version 2 on, the file repeats its data with 64-bit times. The first block is skipped
  // using its own counts, before the second header overwrites them.
  if (version >= '2') {
    at += block_size(4);
    if (!header(at, c)) return std::nullopt;
    at += 44;
    time_bytes = 8;
  }
  if (c[4] < 1 || at + block_size(time_bytes) > size) return std::nullopt;
  ZoneRules z;
  z.name = std::move(name);
  const unsigned char* times = p + at;
  const unsigned char* indices = times + c[3] * time_bytes;
  const unsigned char* types = indices + c[3];
  auto type_offset = [&](std::size_t type) -> std::optional<std::int64_t> {
    if (type >= static_cast<std::size_t>(c[4])) return std::nullopt;
    return be(types + 6 * type, 4);
  };
  // Type 0 covers the time before the first transition; the typecnt check above makes this
  // dereference valid.
  z.initial_offset = *type_offset(0);
  for (std::int64_t i = 0; i < c[3]; ++i) {
    auto off = type_offset(indices[i]);
    if (!off) return std::nullopt;
    z.transitions.push_back(be(times + i * time_bytes, time_bytes));
    z.offsets.push_back(*off);
  }
  if (version >= '2') {
    std::size_t footer = at + block_size(time_bytes);
    if (footer < size && data[footer] == '\n') {
      auto close = data.find('\n', footer + 1);
      // Two adjacent newlines are an empty footer, meaning no rule is given for later times.
      if (close != std::string::npos && close > footer + 1) {
        z.footer = RuleReader(std::string_view(data).substr(footer + 1, close - footer - 1)).read();
      }
    }
  }
  return z;
}

std::optional<std::string> read_file(const std::string& path) {
  auto data = os::read_file(path);
  if (!data) return std::nullopt;
  return std::move(*data);
}

// Commas and colons are refused as well, which lets load_local pass a full rule text on to the
// POSIX reader without a file lookup.
bool safe_zone_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.size() > 255) return false;
  for (char ch : name) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '/' ||
              ch == '_' || ch == '-' || ch == '+';
    if (!ok) return false;
  }
  // No "." component at all, so no way out of the database directory.
  return name.find("..") == std::string_view::npos;
}

std::string zoneinfo_dir() {
  const char* dir = std::getenv("TZDIR");
  return dir && *dir ? dir : "/usr/share/zoneinfo";
}

std::shared_ptr<const ZoneRules> fixed_rules(std::int64_t offset, std::string name) {
  auto z = std::make_shared<ZoneRules>();
  z->name = std::move(name);
  z->initial_offset = offset;
  return z;
}

std::shared_ptr<const ZoneRules> load_file(const std::string& path, std::string name) {
  auto data = read_file(path);
  if (!data) return nullptr;
  auto parsed = parse_tzif(*data, std::move(name));
  if (!parsed) return nullptr;
  return std::make_shared<const ZoneRules>(std::move(*parsed));
}

// The lock is held while the file is read, so threads asking for the same new name load it once. A
// cached zone stays for the life of the process, even if TZDIR changes.
std::shared_ptr<const ZoneRules> load_named(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const ZoneRules>, std::less<>> cache;
  std::lock_guard lock(mutex);
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  std::shared_ptr<const ZoneRules> rules;
  if (safe_zone_name(name)) rules = load_file(zoneinfo_dir() + "/" + std::string(name), std::string(name));
  if (rules) cache.emplace(std::string(name), rules);  // unknown names are looked for again
  return rules;
}

// Leaves the transition table empty, so offset_at sends every instant to the footer.
std::shared_ptr<const ZoneRules> rules_from_posix(std::string_view text) {
  auto rule = RuleReader(text).read();
  if (!rule) return nullptr;
  auto z = std::make_shared<ZoneRules>();
  z->name = std::string(text);
  z->initial_offset = rule->std_offset;
  z->footer = *rule;
  return z;
}

// Never returns null: whatever cannot be read ends as UTC. A file is tried before the POSIX
// reading, so a value that is both a zone name and a valid rule, such as "EST5EDT", uses the
// database when it has that entry.
std::shared_ptr<const ZoneRules> load_local(const char* tz) {
  if (tz == nullptr) {
    auto rules = load_file("/etc/localtime", "localtime");
    return rules ? rules : fixed_rules(0, "UTC");
  }
  std::string_view value(tz);
  if (value.empty()) return fixed_rules(0, "UTC");
  if (value.front() == ':') value.remove_prefix(1);
  if (!value.empty() && value.front() == '/') {
    if (auto rules = load_file(std::string(value), std::string(value))) return rules;
  } else if (auto rules = load_named(value)) {
    return rules;
  }
  if (auto rules = rules_from_posix(value)) return rules;
  return fixed_rules(0, "UTC");
}

}  // namespace

}  // namespace detail

TimeZone TimeZone::utc() {
  static const auto rules = detail::fixed_rules(0, "UTC");
  return TimeZone(rules);
}

TimeZone TimeZone::fixed(std::chrono::seconds offset) {
  return TimeZone(detail::fixed_rules(offset.count(), "fixed"));
}

TimeZone TimeZone::local() {
  static std::mutex mutex;
  static std::optional<std::string> cached_tz;
  static bool cached_unset = false;
  static std::shared_ptr<const detail::ZoneRules> cached;
  const char* tz = std::getenv("TZ");
  std::lock_guard lock(mutex);
  // Unset and empty TZ must stay distinct, because the first reads /etc/localtime and the second
  // means UTC. While TZ stays the same, the file is not read again.
  bool same = cached && (tz == nullptr ? cached_unset : (!cached_unset && cached_tz == tz));
  if (!same) {
    cached = detail::load_local(tz);
    cached_unset = tz == nullptr;
    cached_tz = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  return TimeZone(cached);
}

std::optional<TimeZone> TimeZone::named(std::string_view name) {
  auto rules = detail::load_named(name);
  if (!rules) return std::nullopt;
  return TimeZone(rules);
}

std::optional<TimeZone> TimeZone::posix(std::string_view rule) {
  auto rules = detail::rules_from_posix(rule);
  if (!rules) return std::nullopt;
  return TimeZone(rules);
}

std::chrono::seconds TimeZone::offset_at(std::chrono::sys_seconds instant) const {
  return std::chrono::seconds(rules_->offset_at(instant.time_since_epoch().count()));
}

const std::string& TimeZone::name() const { return rules_->name; }

// Take Berlin in 2024, with candidate offsets 3600 and 7200. On October 27, 02:30 gives 00:30 and
// 01:30 UTC, and both map back, so it is ambiguous. On March 31, 02:30 gives 01:30 and 00:30 UTC,
// and neither does, so it is nonexistent.
LocalTimeResolution resolve_local(const TimeZone& zone, std::chrono::local_seconds local) {
  using namespace std::chrono;
  // Offsets change at most once in any two days: the offsets in force a day
  // either side are the only candidates.
  const sys_seconds as_utc(local.time_since_epoch());
  std::vector<sys_seconds> found;
  for (seconds off : {zone.offset_at(as_utc - days(1)), zone.offset_at(as_utc + days(1))}) {
    sys_seconds candidate = as_utc - off;
    // A candidate counts only if the zone really has that offset at that instant. On ordinary days
    // both offsets are equal, and the duplicate check keeps the result unique.
    if (zone.offset_at(candidate) == off && std::find(found.begin(), found.end(), candidate) == found.end())
      found.push_back(candidate);
  }
  std::sort(found.begin(), found.end());
  LocalTimeResolution r;
  if (found.empty()) return r;
  r.earlier = found.front();
  r.later = found.back();
  r.kind = found.size() == 1 ? LocalTimeResolution::Kind::unique : LocalTimeResolution::Kind::ambiguous;
  return r;
}

}  // namespace kavro::platform::timefmt
