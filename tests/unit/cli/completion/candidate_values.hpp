#pragma once
// The values of completion candidates, in order, as the tests compare them.
#include <string>
#include <vector>

#include "cli/completion/record.hpp"

namespace kavro::cli::completion::testing {

inline std::vector<std::string> values(const std::vector<Candidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.value);
  return out;
}

}  // namespace kavro::cli::completion::testing
