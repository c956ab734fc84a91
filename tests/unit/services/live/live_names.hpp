#pragma once
// The subscription patterns and computer ids the live tests share.
#include <string>

namespace kavro::services::live::testing {

inline const std::string kJobs = "/u/*/j/*/e/*";
inline const std::string kSpaces = "/u/*/s/*/e/*";
inline const std::string kA = "cs_aaaaaaaaaaaaaaaaaaaaaa";
inline const std::string kB = "cs_bbbbbbbbbbbbbbbbbbbbbb";

}  // namespace kavro::services::live::testing
