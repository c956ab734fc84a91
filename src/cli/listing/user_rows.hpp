#pragma once
// Rows of the user tables of the group and organisation commands: account marker, names,
// public flag, relations, aligned counts and biography.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/listing/order.hpp"
#include "cli/output.hpp"

namespace kavro::cli::listing {

// One row per record, in the given order; keys "marker", "username", "name", "public",
// "relation", "groups", "social", "content", "bio".
std::vector<output::TableRow> user_rows(const std::vector<Json>& users, std::string_view me,
                                        const output::Palette& palette, const UserCountWidths& widths);

}  // namespace kavro::cli::listing
