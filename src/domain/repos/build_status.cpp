/*
 * Maps the service's status texts to BuildStatus and back to one word per state, so that synonyms
 * collapse: " Success " parses to Ready, which is worded "ready".
 */
#include "domain/repos/build_status.hpp"

#include <string>

#include "platform/text/ascii.hpp"

namespace kavro::domain::repos {

// Trimming comes before the length test, so padding does not count towards the limit, and the test
// comes before the copy, so a long text is not duplicated.
std::optional<BuildStatus> parse_build_status(std::string_view text) {
  while (!text.empty() && platform::text::is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && platform::text::is_ascii_space(text.back())) text.remove_suffix(1);
  if (text.size() > 16) return std::nullopt;  // longer than every word below
  std::string word(text);
  for (char& c : word) c = platform::text::ascii_lower(c);
  if (word == "ready" || word == "success") return BuildStatus::Ready;
  if (word == "building" || word == "running") return BuildStatus::Building;
  if (word == "failed" || word == "failure") return BuildStatus::Failed;
  if (word == "stale" || word == "ready (stale)") return BuildStatus::Stale;
  if (word == "unbuilt") return BuildStatus::Unbuilt;
  return std::nullopt;
}

// Each word returned here parses back to the same state.
std::string_view status_word(BuildStatus status) {
  switch (status) {
    case BuildStatus::Ready: return "ready";
    case BuildStatus::Building: return "building";
    case BuildStatus::Failed: return "failed";
    case BuildStatus::Stale: return "stale";
    case BuildStatus::Unbuilt: return "unbuilt";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "unbuilt";
}

}  // namespace kavro::domain::repos
