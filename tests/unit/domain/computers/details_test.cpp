/*
 * Pins the small parsers behind a computer's details: uptime text, network words, access letters
 * and target paths. Each takes raw text and returns a value, with an empty optional or Unknown
 * when the text is not understood. Uptime is measured against a passed-in instant, so the results
 * do not depend on the clock.
 */
#include "domain/computers/details.hpp"

#include <gtest/gtest.h>

namespace kavro::domain::computers {
namespace {

using platform::timefmt::Instant;

// Dereferences the parse result unchecked, so pass valid RFC 3339 literals only.
Instant at(const char* rfc3339) {
  auto t = platform::timefmt::parse_rfc3339(rfc3339);
  return Instant(t->seconds) + t->fraction;
}

TEST(ParseUptime, Table) {
  const Instant now = at("2026-01-02T00:00:00Z");
  // A readable boot time beats the uptime line: the first case gives one hour, not 5 days. In the
  // clock part hours may exceed 24 but minutes must stay below 60, and fractions of a second are
  // cut off. The keyword ignores case, the unit does not. The overflow case is one day more than
  // 64-bit seconds can hold.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"Booted 2026-01-01T23:00:00Z\nuptime 5 days", 3600},
      {"booted 2026-01-01 23:59:00Z", 60},             // a blank between date and time
      {"booted 2026-01-03T00:00:00Z", 0},              // ahead of now
      {"booted not-a-date\nuptime 1 day", 86400},      // the unreadable boot line ends the search
      {"booted x\nbooted 2026-01-01T00:00:00Z\nuptime 1 day", 86400},
      {"uptime 2 days 03:04:05", 2 * 86400 + 3 * 3600 + 4 * 60 + 5},
      {"UPTIME 00:00:05.9", 5},
      {"uptime 100:00:00", 100 * 3600},
      {"uptime +1 day 00:00:01", 86401},
      {"uptime 00:60:00", std::nullopt},
      {"uptime 03:04", std::nullopt},
      {"uptime 2 Days", std::nullopt},
      {"uptime 1 week", std::nullopt},
      {"uptime bad\nuptime 1 day", std::nullopt},      // only the first uptime line counts
      {" uptime 1 day", std::nullopt},                 // a leading blank makes an empty keyword
      {"uptime", std::nullopt},
      {"uptime 213503982334602 days", std::nullopt},   // does not fit
      {"", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_uptime(text, now), seconds) << text;
}

TEST(NetworkWords, Table) {
  const std::pair<const char*, NetworkState> cases[] = {
      {" EGRESS ", NetworkState::On}, {"on", NetworkState::On},      {"Yes", NetworkState::On},
      {"true", NetworkState::On},     {"no", NetworkState::Off},     {"OFF\n", NetworkState::Off},
      {"false", NetworkState::Off},   {"", NetworkState::Unknown},   {"maybe", NetworkState::Unknown},
  };
  for (const auto& [text, state] : cases) EXPECT_EQ(parse_network_state(text), state) << text;
}

TEST(AccessLetters, LookedForAnywhereInTheTexts) {
  EXPECT_EQ(rights_from_permissions({"read", "write"}), "rwd");  // "read" holds a d
  // Letters come out in the fixed order r, w, d, x, although "x" was given first.
  EXPECT_EQ(rights_from_permissions({"x", "rw", "delete"}), "rwdx");
  EXPECT_EQ(rights_from_permissions({}), "");
}

TEST(ComputerKeyFromTargetPath, Table) {
  // Slashes at either end are ignored, but exactly four pieces must remain, with "u" first and "c"
  // third.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"u/lab/c/node1/", "lab/node1"}, {"//u/lab/c/node1//", "lab/node1"}, {"/u/lab/c", std::nullopt},
      {"/u/lab/x/node1", std::nullopt}, {"/users/lab/c/node1", std::nullopt}, {"/u/lab/c/node1/e", std::nullopt},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(computer_key_from_fqnp(path), key) << path;
}

}  // namespace
}  // namespace kavro::domain::computers
