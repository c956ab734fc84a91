/*
 * Checks the reading of RFC 3339 and RFC 2822 texts, time zone offsets, the mapping of wall-clock
 * times to instants, and formatting. Expected instants are built with one helper from civil UTC
 * fields, so the tables can be checked by eye. Zones come from names, POSIX rule strings, fixed
 * offsets or the TZ variable, and are then asked for their offset at a UTC instant. Named zones
 * need time zone data on the machine. The test for the local zone changes the process environment
 * and puts it back.
 */
#include "platform/timefmt.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tf = kavro::platform::timefmt;
using namespace std::chrono;

namespace {

// The date becomes a day count from 1970 and the time is added as plain durations, so earlier
// instants are negative: 23:59:59 on 31 December 1969 is -1 second.
sys_seconds utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

TEST(Rfc3339, ReadsTheForms) {
  struct Case {
    const char* text;
    sys_seconds at;
    long fraction;
    long offset;
  };
  // The instant is the written time minus its offset, and the offset is kept beside it: 12:00 at
  // +02:00 gives 10:00 UTC and 7200. Fractions are in nanoseconds, so .5 is 500000000, and digits
  // after the ninth are cut, not rounded. A leap second, 23:59:60, is read as 23:59:59.
  const Case cases[] = {
      {"2024-01-02T10:00:00Z", utc(2024, 1, 2, 10, 0), 0, 0},
      {"2024-01-02t10:00:00z", utc(2024, 1, 2, 10, 0), 0, 0},
      {"2024-01-02 10:00:00Z", utc(2024, 1, 2, 10, 0), 0, 0},
      {"2024-01-02T12:00:00+02:00", utc(2024, 1, 2, 10, 0), 0, 7200},
      {"2024-01-02T05:30:00-04:30", utc(2024, 1, 2, 10, 0), 0, -16200},
      {"2024-01-02T10:00:00.5Z", utc(2024, 1, 2, 10, 0), 500000000, 0},
      {"2024-01-02T10:00:00.123456789123Z", utc(2024, 1, 2, 10, 0), 123456789, 0},
      {"2016-12-31T23:59:60Z", utc(2016, 12, 31, 23, 59, 59), 0, 0},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0), 0, 0},
      {"9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59), 0, 0},
  };
  for (const auto& c : cases) {
    auto t = tf::parse_rfc3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->seconds, c.at) << c.text;
    EXPECT_EQ(t->fraction.count(), c.fraction) << c.text;
    EXPECT_EQ(t->offset.count(), c.offset) << c.text;
  }
}

TEST(Rfc3339, RefusesEverythingElse) {
  // Most of these differ from a valid text in one point, such as missing seconds, a missing zone,
  // hour 24, an offset without its colon, a point with no digits after it or a trailing space.
  for (const char* text : {"", "2024-01-02", "2024-01-02T10:00Z", "2024-01-02T10:00:00", "2024-13-02T10:00:00Z",
                           "2023-02-29T10:00:00Z", "2024-01-02T24:00:00Z", "2024-01-02T10:00:00+0200",
                           "2024-01-02T10:00:00.Z", "2024-01-02T10:00:00Z ", "2024-01-02 10:00:00 UTC",
                           "2024-01-02_10:00:00Z", "24-01-02T10:00:00Z", "2024-01-02T10:00:00+24:00"}) {
    EXPECT_FALSE(tf::parse_rfc3339(text)) << text;
  }
}

// Texts ending in "Z" are read at fixed positions; the same time written with "+00:00"
// goes through the general reader, and both must agree, refusals included.
TEST(Rfc3339, UtcFormAgreesWithTheGeneralReader) {
  for (std::string stamp :
       {"2026-01-02T03:04:05", "2026-01-02t03:04:05", "2026-01-02 03:04:05", "1970-01-01T00:00:00",
        "1969-12-31T23:59:59", "0000-01-01T00:00:00", "0000-02-29T12:00:00", "1600-02-29T00:00:00",
        "1900-02-28T23:59:59", "2000-02-29T00:00:00", "2024-02-29T00:00:00", "9999-12-31T23:59:59",
        "2016-12-31T23:59:60", "2026-03-31T12:00:00", "2026-12-31T00:00:00", "2026-01-02T03:04:05.5",
        "2026-01-02T03:04:05.000000001", "2026-01-02T03:04:05.123456789123", "2026-01-02T03:04:05.0",
        // Refused by both.
        "1900-02-29T00:00:00", "2023-02-29T00:00:00", "2026-04-31T00:00:00", "2026-00-10T00:00:00",
        "2026-13-10T00:00:00", "2026-01-00T00:00:00", "2026-01-32T00:00:00", "2026-01-02T24:00:00",
        "2026-01-02T23:60:00", "2026-01-02T23:59:61", "2026-01-02T03:04:05.", "2026-01-02T03:04:05.5x",
        "2026-01-02T03:04:05..5", "2026-01-02X03:04:05", "2026/01/02T03:04:05", "2026-01-02T03-04-05",
        "2026-1-02T03:04:05", "-026-01-02T03:04:05", "2026-01-02T03:04:5"}) {
    for (const char* zone : {"Z", "z"}) {
      const auto fixed = tf::parse_rfc3339(stamp + zone);
      const auto general = tf::parse_rfc3339(stamp + "+00:00");
      // Refusal is compared first, since the values below may only be read when both readers
      // returned one.
      ASSERT_EQ(fixed.has_value(), general.has_value()) << stamp << zone;
      if (!fixed) continue;
      EXPECT_EQ(fixed->seconds, general->seconds) << stamp << zone;
      EXPECT_EQ(fixed->fraction, general->fraction) << stamp << zone;
      EXPECT_EQ(fixed->offset.count(), 0) << stamp << zone;
    }
  }
  // Before 1970 the fraction still counts forward from the whole second, so the seconds stay at
  // 23:59:59 and are not rounded towards zero.
  EXPECT_EQ(tf::parse_rfc3339("1969-12-31T23:59:59.25Z")->seconds, utc(1969, 12, 31, 23, 59, 59));
  EXPECT_EQ(tf::parse_rfc3339("0000-03-01T00:00:00Z")->seconds, utc(0, 3, 1, 0, 0));
  // These all end in Z but carry something extra, so looking at the last character is not enough
  // to accept a text.
  for (const char* text : {"2026-01-02T03:04:05ZZ", "2026-01-02T03:04:05.5Zz", "2026-01-02T03:04:05 Z",
                           "2026-01-02T03:04:05+00:00Z", "+2026-01-02T03:04:05Z"}) {
    EXPECT_FALSE(tf::parse_rfc3339(text)) << text;
  }
}

TEST(Rfc2822, ReadsTheForms) {
  struct Case {
    const char* text;
    sys_seconds at;
    long offset;
  };
  // The weekday and the seconds may be left out, and names match in either case. Two-digit years
  // split into two centuries: 49 is 2049, 99 is 1999. 2 January 2049 is a Saturday, yet the row
  // with "Sun" is accepted: the weekday is not held against the date.
  const Case cases[] = {
      {"Tue, 2 Jan 2024 10:00:00 +0000", utc(2024, 1, 2, 10, 0), 0},
      {"2 Jan 2024 12:00:00 +0200", utc(2024, 1, 2, 10, 0), 7200},
      {"tue, 02 jan 2024 10:00 GMT", utc(2024, 1, 2, 10, 0), 0},
      {"Tue, 2 Jan 2024 05:00:00 EST", utc(2024, 1, 2, 10, 0), -18000},
      {"Sat, 2 Jan 99 10:00:00 -0000", utc(1999, 1, 2, 10, 0), 0},
      {"Sun, 2 Jan 49 10:00:00 UT", utc(2049, 1, 2, 10, 0), 0},
      {"2 Jan 2024 10:00:00 Z", utc(2024, 1, 2, 10, 0), 0},
  };
  for (const auto& c : cases) {
    auto t = tf::parse_rfc2822(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->seconds, c.at) << c.text;
    EXPECT_EQ(t->offset.count(), c.offset) << c.text;
  }
  // An unknown weekday is refused even though the field is optional. J is the one letter that
  // names no zone in the military set.
  for (const char* text : {"", "Foo, 2 Jan 2024 10:00:00 +0000", "2 Jan 2024 10:00:00", "2 Jab 2024 10:00:00 +0000",
                           "2024-01-02 10:00:00 +0000", "2 Jan 2024 10:00:00 +000", "32 Jan 2024 10:00:00 +0000",
                           "2 Jan 2024 10:00:00 J", "2 Jan 2024 10:00:00 +0000 extra"}) {
    EXPECT_FALSE(tf::parse_rfc2822(text)) << text;
  }
}

TEST(TimeZone, NamedZonesFollowTheirRules) {
  auto berlin = tf::TimeZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(berlin->offset_at(utc(2024, 1, 15, 12, 0)), hours(1));
  EXPECT_EQ(berlin->offset_at(utc(2024, 7, 15, 12, 0)), hours(2));
  // The switch itself: 01:00 UTC on the last Sunday of March.
  EXPECT_EQ(berlin->offset_at(utc(2024, 3, 31, 0, 59, 59)), hours(1));
  // The new offset holds from the very second of the switch, not from the one after it.
  EXPECT_EQ(berlin->offset_at(utc(2024, 3, 31, 1, 0)), hours(2));
  // Past the file's last transition the rule text of its footer applies.
  EXPECT_EQ(berlin->offset_at(utc(2100, 7, 1, 0, 0)), hours(2));
  EXPECT_EQ(berlin->offset_at(utc(2100, 12, 1, 0, 0)), hours(1));

  auto sydney = tf::TimeZone::named("Australia/Sydney");
  ASSERT_TRUE(sydney);
  // Southern summer time spans New Year, so January has the larger offset and July the smaller.
  EXPECT_EQ(sydney->offset_at(utc(2024, 1, 15, 0, 0)), hours(11));
  EXPECT_EQ(sydney->offset_at(utc(2024, 7, 15, 0, 0)), hours(10));
  EXPECT_EQ(sydney->offset_at(utc(2100, 1, 15, 0, 0)), hours(11));

  auto kolkata = tf::TimeZone::named("Asia/Kolkata");
  ASSERT_TRUE(kolkata);
  EXPECT_EQ(kolkata->offset_at(utc(2024, 1, 1, 0, 0)), minutes(330));
}

TEST(TimeZone, UnknownAndUnsafeNamesAreRefused) {
  // A name with dot-dot parts, a leading slash or a line feed is refused as such, even where the
  // path would lead to a real zone, as "Europe/../Europe/Berlin" would.
  for (const char* name : {"", "Not/AZone", "../../etc/passwd", "/etc/localtime", "Europe/../Europe/Berlin",
                           "Europe/Berlin\n"}) {
    EXPECT_FALSE(tf::TimeZone::named(name)) << name;
  }
}

TEST(TimeZone, PosixRules) {
  // POSIX offsets count westward, so CET-1 is one hour ahead of UTC. M3.5.0 is the last Sunday of
  // March, switching at the default 02:00, and "/3" sets 03:00 for October.
  auto cet = tf::TimeZone::posix("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(cet);
  EXPECT_EQ(cet->offset_at(utc(2030, 1, 1, 0, 0)), hours(1));
  EXPECT_EQ(cet->offset_at(utc(2030, 6, 1, 0, 0)), hours(2));
  // Angle brackets allow a sign and digits in the abbreviation; the offset itself is the -5:30
  // after them.
  auto india = tf::TimeZone::posix("<+0530>-5:30");
  ASSERT_TRUE(india);
  EXPECT_EQ(india->offset_at(utc(2030, 6, 1, 0, 0)), minutes(330));
  // Summer time starts in October and ends in April, so the start lies after the end within a year
  // and the interval has to wrap.
  auto southern = tf::TimeZone::posix("AEST-10AEDT,M10.1.0,M4.1.0/3");
  ASSERT_TRUE(southern);
  EXPECT_EQ(southern->offset_at(utc(2030, 1, 10, 0, 0)), hours(11));
  EXPECT_EQ(southern->offset_at(utc(2030, 6, 10, 0, 0)), hours(10));
  // An abbreviation needs at least three letters, and the next rule names month 13.
  EXPECT_FALSE(tf::TimeZone::posix("X1"));
  EXPECT_FALSE(tf::TimeZone::posix("CET-1CEST,M13.5.0,M10.5.0"));
}

TEST(TimeZone, LocalFollowsTz) {
  const char* saved = std::getenv("TZ");
  // The value is copied because the setenv calls below may invalidate the pointer getenv returned.
  std::string saved_value = saved ? saved : "";
  ::setenv("TZ", "Asia/Kolkata", 1);
  EXPECT_EQ(tf::TimeZone::local().offset_at(utc(2024, 1, 1, 0, 0)), minutes(330));
  ::setenv("TZ", ":America/New_York", 1);
  // The colon before the zone name is skipped.
  EXPECT_EQ(tf::TimeZone::local().offset_at(utc(2024, 1, 1, 0, 0)), hours(-5));
  ::setenv("TZ", "EST5EDT4,M3.2.0,M11.1.0", 1);
  // EDT4 states the summer offset outright, four hours west of UTC, which gives -4 in July.
  EXPECT_EQ(tf::TimeZone::local().offset_at(utc(2024, 7, 1, 0, 0)), hours(-4));
  ::setenv("TZ", "", 1);
  // An empty TZ means UTC and not the machine's own zone.
  EXPECT_EQ(tf::TimeZone::local().offset_at(utc(2024, 7, 1, 0, 0)), hours(0));
  // An unset TZ must be unset again, since setting it to empty would turn later tests to UTC. The
  // checks above are EXPECT, so this runs even after one fails.
  if (saved) {
    ::setenv("TZ", saved_value.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

TEST(TimeZone, ResolvesWallClockTimes) {
  auto berlin = *tf::TimeZone::named("Europe/Berlin");
  // Uses local_days and not sys_days, so the type keeps a wall-clock time from being passed where
  // an instant is due.
  auto local = [](int y, unsigned mo, unsigned d, int h, int mi) {
    return local_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi);
  };
  auto plain = tf::resolve_local(berlin, local(2024, 6, 1, 12, 0));
  EXPECT_EQ(plain.kind, tf::LocalTimeResolution::Kind::unique);
  EXPECT_EQ(plain.earlier, utc(2024, 6, 1, 10, 0));

  // Clocks jump from 02:00 to 03:00 that night, so 02:30 is never shown; only the kind is checked.
  auto gap = tf::resolve_local(berlin, local(2024, 3, 31, 2, 30));
  EXPECT_EQ(gap.kind, tf::LocalTimeResolution::Kind::nonexistent);

  auto twice = tf::resolve_local(berlin, local(2024, 10, 27, 2, 30));
  EXPECT_EQ(twice.kind, tf::LocalTimeResolution::Kind::ambiguous);
  // 02:30 comes round twice: first at +02:00, which is 00:30 UTC, then an hour later at +01:00,
  // which is 01:30 UTC.
  EXPECT_EQ(twice.earlier, utc(2024, 10, 27, 0, 30));
  EXPECT_EQ(twice.later, utc(2024, 10, 27, 1, 30));
}

TEST(Format, StrftimeInAZone) {
  auto berlin = *tf::TimeZone::named("Europe/Berlin");
  // Two hours are added before the fields are taken, so 22:05:09 on Monday turns into 00:05:09 on
  // Tuesday, and date and weekday move along.
  EXPECT_EQ(tf::format(utc(2024, 7, 1, 22, 5, 9), berlin, "%Y-%m-%d:%H:%M:%S %z %a"), "2024-07-02:00:05:09 +0200 Tue");
  EXPECT_EQ(tf::format(utc(2024, 7, 1, 22, 5, 9), tf::TimeZone::utc(), "%H:%M:%S"), "22:05:09");
  // 23:00 UTC on 31 December is midnight on 1 January at +01:00, so day of the year and year both
  // roll over.
  EXPECT_EQ(tf::format(utc(2024, 12, 31, 23, 0), tf::TimeZone::fixed(hours(1)), "%j %Y"), "001 2025");
}

}  // namespace
