#pragma once
// A JSON array text as the rows the tables are built from.
#include <vector>

#include "cli/groups/checks.hpp"

namespace kavro::cli::groups::json_rows {

inline std::vector<Json> parse_rows(const char* text) { return Json::parse(text).get<std::vector<Json>>(); }

}  // namespace kavro::cli::groups::json_rows
