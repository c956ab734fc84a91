#pragma once
// Filters for records that hold some of the alias table's columns only (a view's rows):
// a column they lack is refused, and the error names only the columns they hold.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/filter.hpp"

namespace kavro::services::filter {

// `parse` for records that hold only `columns` (canonical names, ascending; none: every
// column): a column outside them fails as an unknown one, and the message lists them only.
std::expected<Filter, std::string> parse(std::string_view expression, std::span<const std::string> columns);

// The canonical columns a record can be filtered by, ascending: those among its members.
std::vector<std::string> record_columns(const nlohmann::ordered_json& record);

}  // namespace kavro::services::filter
