/*
 * Feeds HTTP date texts to the parser and compares each result with an instant, or with nullopt
 * where the text strays from the three accepted forms.
 */
#include "platform/timefmt/http_date.hpp"

#include <gtest/gtest.h>

namespace kavro::platform::timefmt {
namespace {

using namespace std::chrono;

TEST(HttpDate, ReadsTheThreeFormsAndNothingElse) {
  // The clock is passed in, so two-digit years resolve the same way on whatever day the test runs.
  // Fifty years on from here is 14 December 2076: 1 January 2076 lies before it and stays, 1
  // January 2077 lies after it and becomes 1977.
  const sys_seconds now = sys_days{2026y / December / 14};
  const sys_seconds nov_1994 = sys_days{1994y / November / 6} + 8h + 49min + 37s;
  struct Case {
    const char* text;
    std::optional<sys_seconds> when;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", nov_1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", nov_1994},
      {"Sun Nov  6 08:49:37 1994", nov_1994},
      {"Thu Dec 31 23:59:59 2026", sys_days{2026y / December / 31} + 23h + 59min + 59s},
      // RFC 850 years more than 50 years ahead fall back a century.
      {"Wednesday, 01-Jan-76 00:00:00 GMT", sys_days{2076y / January / 1}},
      {"Saturday, 01-Jan-77 00:00:00 GMT", sys_days{1977y / January / 1}},
      {"Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Mon, 30 Feb 2026 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_http_date(c.text, now), c.when) << c.text;
}

}  // namespace
}  // namespace kavro::platform::timefmt
