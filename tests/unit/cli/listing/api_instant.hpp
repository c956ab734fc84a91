#pragma once
// A moment written as the service writes timestamps, for fixtures and "now".
#include <string_view>

#include "cli/listing/rows.hpp"
#include "common/timestamps.hpp"

namespace kavro::cli::listing::api_instant {

inline Instant at(std::string_view text) {
  auto t = common::time_format::parse_api_timestamp(text);
  return Instant{t->seconds} + t->fraction;
}

}  // namespace kavro::cli::listing::api_instant
