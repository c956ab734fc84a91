/*
 * Turns ages and timestamp texts into the words and minutes shown to a reader, and checks the
 * results at their edges. The first test feeds whole seconds straight to age_text; later ones go
 * through relative_time, which parses a text, subtracts it from a given instant and words the
 * difference. A text that cannot be parsed must come back unchanged. The last test changes the TZ
 * variable of the whole process and puts it back.
 */
#include "common/timestamps.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tf = kavro::common::time_format;
using namespace std::chrono;

namespace {

// Noon UTC. Passing this instant as the present keeps the expected words the same on whatever day
// the tests run.
const tf::Instant kNow = tf::Instant(sys_days(year(2024) / 6 / 15) + hours(12));

TEST(AgeText, EveryRowAndItsEdges) {
  struct Case {
    std::int64_t age;
    const char* long_form;
    const char* short_form;
  };
  // Rows sit on both sides of a limit: 119 s is still one minute, 120 s is two. Months are 30 days
  // and years 365, rounded down, so 59 days is 1 month, 364 days is 12 months and 63072000 s (730
  // days) is 2 years.
  const Case cases[] = {
      {-1, "in the future", "in the future"},
      {0, "just now", "just now"},
      {59, "just now", "just now"},
      {60, "1 min ago", "1 min ago"},
      {119, "1 min ago", "1 min ago"},
      {120, "2 mins ago", "2 min ago"},
      {3599, "59 mins ago", "59 min ago"},
      {3600, "1 hour ago", "1 hour ago"},
      {7199, "1 hour ago", "1 hour ago"},
      {7200, "2 hours ago", "2 hrs ago"},
      {5 * 3600, "5 hours ago", "5 hrs ago"},
      {86399, "23 hours ago", "23 hrs ago"},
      {86400, "yesterday", "1 day ago"},
      {172799, "yesterday", "1 day ago"},
      {172800, "2 days ago", "2 days ago"},
      {604799, "6 days ago", "6 days ago"},
      {604800, "1 week ago", "1 week ago"},
      {1209599, "1 week ago", "1 week ago"},
      {1209600, "2 weeks ago", "2 weeks ago"},
      {59 * 86400, "1 month ago", "1 month ago"},
      {60 * 86400, "2 months ago", "2 months ago"},
      {364 * 86400, "12 months ago", "12 months ago"},
      {365 * 86400, "1 year ago", "1 year ago"},
      {63071999, "1 year ago", "1 year ago"},
      {63072000, "2 years ago", "2 years ago"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tf::age_text(c.age, false), c.long_form) << c.age;
    EXPECT_EQ(tf::age_text(c.age, true), c.short_form) << c.age;
  }
}

TEST(RelativeTime, OffsetsAndFormsAgree) {
  // 2024-06-15 10:00 UTC, two hours before kNow, written four ways.
  for (const char* text : {"2024-06-15T10:00:00Z", "2024-06-15T12:00:00+02:00", "2024-06-15 10:00:00Z",
                           "Sat, 15 Jun 2024 10:00:00 GMT", "15 Jun 2024 10:00:00 UTC", "Sat, 15 Jun 2024 10:00:00 +0000"}) {
    EXPECT_EQ(tf::relative_time(text, false, kNow), "2 hours ago") << text;
    EXPECT_EQ(tf::relative_time(text, true, kNow), "2 hrs ago") << text;
  }
}

TEST(RelativeTime, UnreadableTextsAreShownUnchanged) {
  // The third text differs from an accepted form only in ending with " UTC" where a "Z" would be
  // read; the fourth has a month 13.
  for (const char* text : {"", "yesterday-ish", "2024-01-02 10:00:00 UTC", "2024-13-01T00:00:00Z"}) {
    EXPECT_EQ(tf::relative_time(text, false, kNow), text);
    EXPECT_EQ(tf::relative_time(text, true, kNow), text);
    EXPECT_EQ(tf::local_minutes(text, tf::TimeZone::utc()), text);
    EXPECT_FALSE(tf::parse_api_timestamp(text));
  }
}

TEST(RelativeTime, TheFutureStartsOneWholeSecondAhead) {
  EXPECT_EQ(tf::relative_time("2024-06-15T12:00:01Z", false, kNow), "in the future");
  // Half a second ahead is -0.5 s, which is cut towards zero and so counts as age 0, not as the
  // future.
  EXPECT_EQ(tf::relative_time("2024-06-15T12:00:00.5Z", false, kNow), "just now");
  EXPECT_EQ(tf::relative_time("2024-06-15T12:00:00Z", false, kNow), "just now");
  EXPECT_EQ(tf::relative_time("2024-06-15T11:59:00Z", false, kNow), "1 min ago");
  EXPECT_EQ(tf::relative_time("2024-06-15T11:58:00Z", false, kNow), "2 mins ago");
  EXPECT_EQ(tf::relative_time("2024-06-15T11:58:00.5Z", false, kNow), "1 min ago");  // 119.5 s
  // Years no clock instant in nanoseconds could hold.
  EXPECT_EQ(tf::relative_time("9999-12-31T23:59:59Z", false, kNow), "in the future");
  // Only 2023 calendar years have passed, but their leap days count too: about 739050 days / 365 =
  // 2024.8, cut to 2024.
  EXPECT_EQ(tf::relative_time("0001-01-01T00:00:00Z", true, kNow), "2024 years ago");  // 365-day years
}

TEST(RelativeTime, AgainstTheSystemClock) {
  EXPECT_EQ(tf::relative_time("2001-01-01T00:00:00Z", false).find("years ago") != std::string::npos, true);
  EXPECT_EQ(tf::relative_time("2999-01-01T00:00:00Z", true), "in the future");
}

TEST(LocalMinutes, InAGivenZoneAndInTheLocalOne) {
  auto berlin = *tf::TimeZone::named("Europe/Berlin");
  // Seconds are dropped, not rounded: 10:00:59 UTC is 12:00:59 in Berlin's summer time and shows
  // as 12:00.
  EXPECT_EQ(tf::local_minutes("2024-06-15T10:00:59Z", berlin), "2024-06-15 12:00");
  EXPECT_EQ(tf::local_minutes("2024-06-15T12:00:00+02:00", berlin), "2024-06-15 12:00");
  // Winter time is one hour ahead of UTC, so 23:30 moves into the next day.
  EXPECT_EQ(tf::local_minutes("2024-01-15T23:30:00Z", berlin), "2024-01-16 00:30");
  EXPECT_EQ(tf::local_minutes("Mon, 15 Jan 2024 23:30:00 GMT", tf::TimeZone::fixed(-hours(5))), "2024-01-15 18:30");

  const char* saved = std::getenv("TZ");
  // Copied before setenv, which may change or free the text that getenv pointed to.
  std::string saved_value = saved ? saved : "";
  ::setenv("TZ", "America/Sao_Paulo", 1);
  EXPECT_EQ(tf::local_minutes("2024-06-15T10:00:00Z"), "2024-06-15 07:00");
  // A variable that was not set must be removed again, since an empty TZ is not the same as none.
  if (saved) {
    ::setenv("TZ", saved_value.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

}  // namespace
