/*
 * Pins down how a cron schedule text is read and how the time until its next run is worded. Single
 * fields go through parse_field and whole schedules through parse, while parse_cron is a looser
 * reading that checks the number of fields but not their content. The next-run tests give
 * next_run_text a schedule, an enabled flag and a fixed instant, so no result depends on the
 * clock. The step from a local time to the instants it stands for is tested on its own through
 * local_candidates.
 */
#include "domain/jobs/schedule.hpp"

#include <gtest/gtest.h>

#include "common/timestamps.hpp"

namespace kavro::domain::jobs::schedule {
namespace {

// The fraction is added apart from the whole seconds, so 09:59:30.5 keeps its half second.
Instant at(std::string_view text) {
  auto t = common::time_format::parse_api_timestamp(text);
  EXPECT_TRUE(t.has_value()) << text;
  return Instant{t->seconds} + t->fraction;
}

// A refused field comes back as {9999}, above the highest range used here (59), so a failure shows
// as a plain mismatch instead of reading an absent result.
std::vector<std::uint32_t> values(std::string_view word, std::uint32_t lo, std::uint32_t hi,
                                  const NameTable* names = nullptr, bool sunday = false) {
  auto field = parse_field(word, lo, hi, names, sunday);
  return field ? field->values : std::vector<std::uint32_t>{9999};
}

TEST(CronField, ExpandsItemsRangesAndSteps) {
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(values("*/15", 0, 59), (V{0, 15, 30, 45}));
  // A lone start with a step runs on to the top of the range: 5, 20, 35, 50, and 65 is past 59.
  EXPECT_EQ(values("5/15", 0, 59), (V{5, 20, 35, 50}));
  EXPECT_EQ(values("1,3,2,3", 0, 59), (V{1, 2, 3}));
  EXPECT_EQ(values("10-12", 0, 59), (V{10, 11, 12}));
  EXPECT_EQ(values("*/-5", 0, 59), (V{0}));  // a negative step keeps the first value only
  EXPECT_EQ(values("+7", 0, 59), (V{7}));
  EXPECT_EQ(values("MON-FRI", 0, 7, &weekday_names(), true), (V{1, 2, 3, 4, 5}));
  EXPECT_EQ(values("7", 0, 7, &weekday_names(), true), (V{0}));
  EXPECT_EQ(values("sun", 0, 7, &weekday_names(), true), (V{0}));
  // Steps of 2 from 1 up to 7 give 1, 3, 5, 7; the Sunday flag turns 7 into 0, which then sorts
  // first.
  EXPECT_EQ(values("1/2", 0, 7, &weekday_names(), true), (V{0, 1, 3, 5}));
  EXPECT_EQ(values("jan", 1, 12, &month_names()), (V{1}));
  EXPECT_EQ(values("Jan,DEC", 1, 12, &month_names()), (V{1, 12}));
  EXPECT_TRUE(parse_field("*", 0, 59, nullptr, false)->any);
  EXPECT_TRUE(parse_field("?", 0, 59, nullptr, false)->any);
  EXPECT_FALSE(parse_field("*/1", 0, 59, nullptr, false)->any);
}

TEST(CronField, RefusesMalformedFields) {
  for (std::string_view word : {"*/0", "1-2-3", "1/2/3", "60", "", ",1", "1,", "1,,2", "a", "*/", "*/x", "5-1", "-1"}) {
    EXPECT_FALSE(parse_field(word, 0, 59, nullptr, false)) << word;
  }
  for (std::string_view word : {"MONDAY", "FRI-MON", "8"}) {
    EXPECT_FALSE(parse_field(word, 0, 7, &weekday_names(), true)) << word;
  }
  EXPECT_FALSE(parse_field("JAN", 0, 59, nullptr, false));  // names only where a table is given
}

TEST(CronSchedule, ParsesZonesCommentsAndLines) {
  EXPECT_TRUE(parse("0 6 * * *"));
  EXPECT_FALSE(parse("TZ=europe/oslo 0 6 * * *"));
  // The TZ key matches in either case, but the zone name needs its exact spelling, as the refused
  // europe/oslo shows.
  auto oslo = parse("tz=Europe/Oslo 0 6 * * *");
  ASSERT_TRUE(oslo);
  ASSERT_TRUE(oslo->zone);
  EXPECT_EQ(oslo->zone->name(), "Europe/Oslo");
  EXPECT_FALSE(parse("0 6 * *"));
  EXPECT_FALSE(parse("0 6 * * * *"));
  EXPECT_FALSE(parse("TZ=UTC"));
  EXPECT_FALSE(parse("0 TZ=UTC 6 * * *"));
  EXPECT_FALSE(parse(""));
  auto commented = parse("# nightly\n0 6 * * * # at six\n");
  ASSERT_TRUE(commented);
  EXPECT_EQ(commented->fields[1], "6");
  EXPECT_TRUE(parse("0\r\n6\n*\n* *"));
}

TEST(CronSchedule, ParseCronKeepsFieldsAsWritten) {
  using A = std::array<std::string, 5>;
  // The zone word is dropped without being looked up, and it does not count towards the five
  // fields.
  EXPECT_EQ(parse_cron("TZ=Nowhere/City 0 6 * * MON"), (A{"0", "6", "*", "*", "MON"}));
  EXPECT_EQ(parse_cron("Tz=x */99 a b c d"), (A{"*/99", "a", "b", "c", "d"}));
  EXPECT_FALSE(parse_cron("1 2 3 4"));
  EXPECT_FALSE(parse_cron("TZ=UTC 1 2 3 4"));
}

TEST(NextRun, TextsAndTheirSizes) {
  const Instant now = at("2024-01-02T12:00:00Z");  // a Tuesday
  struct Case {
    const char* schedule;
    bool enabled;
    const char* text;
  };
  // At most two units are shown and the rest is dropped: 1 January 2025 is 364 days and 12 hours
  // away, which reads "364d".
  const Case table[] = {
      {"", false, ""},
      {"   ", true, ""},
      {"garbage", false, "--"},
      {"TZ=UTC 0 6 * * *", false, "--"},
      {"garbage", true, "?"},
      {"TZ=UTC 0 0 30 2 *", true, "?"},  // never fires
      {"TZ=UTC 0 * * * *", true, "1h 00m"},
      {"TZ=UTC */1 * * * *", true, "1m 00s"},
      {"TZ=UTC 0 0 1 * MON", true, "5d 12h"},   // the 1st or a Monday: Monday the 8th
      {"TZ=UTC 0 0 * * MON", true, "5d 12h"},
      {"TZ=UTC 0 0 1 * *", true, "29d 12h"},    // February 1st
      {"TZ=UTC 0 0 */1 * MON", true, "12h 00m"},  // every day: the weekday adds nothing
      {"TZ=UTC 0 0 1 1 *", true, "364d"},
  };
  for (const auto& c : table) EXPECT_EQ(next_run_text(c.schedule, c.enabled, now), c.text) << c.schedule;
}

TEST(NextRun, AnInstantEqualToNowIsNotTheNextRun) {
  // 29.5 seconds remain, and the half is cut off, not rounded up.
  EXPECT_EQ(next_run_text("TZ=UTC 0 10 * * *", true, at("2024-01-02T09:59:30.5Z")), "29s");
  EXPECT_EQ(next_run_text("TZ=UTC 0 10 * * *", true, at("2024-01-02T10:00:00Z")), "1d 00h");
  EXPECT_EQ(next_run_text("TZ=UTC 5 10 * * *", true, at("2024-01-02T10:00:00Z")), "5m 00s");
}

// In the gap case it is already 00:00 on 31 March in Oslo. The next 02:30 is on 1 April, 00:30 UTC
// in summer time, which is 25 hours and 30 minutes ahead.
TEST(NextRun, DaylightSavingGapAndOverlap) {
  // Oslo skips 02:00-03:00 on 31 March 2024: 02:30 does not happen that day.
  EXPECT_EQ(next_run_text("TZ=Europe/Oslo 30 2 * * *", true, at("2024-03-30T23:00:00Z")), "1d 01h");
  // Oslo repeats 02:00-03:00 on 27 October 2024: the second 02:30 (01:30 UTC) is still ahead.
  EXPECT_EQ(next_run_text("TZ=Europe/Oslo 30 2 * * *", true, at("2024-10-27T00:45:00Z")), "45m 00s");
  // Before both: the first 02:30 (00:30 UTC).
  EXPECT_EQ(next_run_text("TZ=Europe/Oslo 30 2 * * *", true, at("2024-10-27T00:15:00Z")), "15m 00s");
}

// A local time inside the gap has no instant, one inside the overlap has two with the earlier
// first, and an ordinary one has exactly one.
TEST(NextRun, LocalCandidates) {
  const auto oslo = *TimeZone::named("Europe/Oslo");
  using namespace std::chrono;
  const auto gap = platform::timefmt::resolve_local(oslo, local_days{2024y / March / 31} + 2h + 30min);
  EXPECT_TRUE(local_candidates(gap).empty());
  const auto overlap = platform::timefmt::resolve_local(oslo, local_days{2024y / October / 27} + 2h + 30min);
  auto both = local_candidates(overlap);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_LT(both[0], both[1]);
  const auto plain = platform::timefmt::resolve_local(oslo, local_days{2024y / June / 1} + 12h);
  EXPECT_EQ(local_candidates(plain).size(), 1u);
}

}  // namespace
}  // namespace kavro::domain::jobs::schedule
