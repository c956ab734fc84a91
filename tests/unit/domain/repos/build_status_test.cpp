/*
 * Checks both directions between build status texts and the enum: free text is parsed to a status
 * or to nothing, and a status is written as one fixed word.
 */
#include "domain/repos/build_status.hpp"

#include <gtest/gtest.h>

namespace kavro::domain::repos {
namespace {

TEST(BuildStatus, ParsesWholeWordsAfterTrimmingAndLowerCasing) {
  struct Case {
    const char* text;
    std::optional<BuildStatus> status;
  };
  // Several words share a status, so "SUCCESS" comes back as "ready" when written out. The whole
  // text must match: "Ready (stale)" is known with its inner space, but neither "ready(stale)" nor
  // "ready!" is.
  const Case table[] = {
      {"ready", BuildStatus::Ready},
      {"  SUCCESS ", BuildStatus::Ready},
      {"Building", BuildStatus::Building},
      {"running", BuildStatus::Building},
      {"failed", BuildStatus::Failed},
      {"FAILURE", BuildStatus::Failed},
      {"stale", BuildStatus::Stale},
      {"Ready (stale)", BuildStatus::Stale},
      {"unbuilt", BuildStatus::Unbuilt},
      {"", std::nullopt},
      {"n/a", std::nullopt},
      {"ready!", std::nullopt},
      {"ready(stale)", std::nullopt},
  };
  for (const auto& c : table) EXPECT_EQ(parse_build_status(c.text), c.status) << c.text;
}

TEST(BuildStatus, Words) {
  EXPECT_EQ(status_word(BuildStatus::Ready), "ready");
  EXPECT_EQ(status_word(BuildStatus::Building), "building");
  EXPECT_EQ(status_word(BuildStatus::Failed), "failed");
  EXPECT_EQ(status_word(BuildStatus::Stale), "stale");
  EXPECT_EQ(status_word(BuildStatus::Unbuilt), "unbuilt");
}

}  // namespace
}  // namespace kavro::domain::repos
