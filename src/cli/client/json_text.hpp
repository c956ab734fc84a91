#pragma once
// Parsing service answers into a JSON DOM without letting a hostile body exhaust the
// stack or the heap: nesting deeper than 128 levels is refused, as in the service's
// own reader.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavro::cli::client {

inline constexpr int kJsonDepthLimit = 128;

// The value, or the reader's reason ("expected value at line 1 column 1",
// "recursion limit exceeded at line 1 column 129", …).
std::expected<nlohmann::ordered_json, std::string> parse_json_value(std::string_view text);

}  // namespace kavro::cli::client
