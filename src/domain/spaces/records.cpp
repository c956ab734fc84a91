/*
 * Builds space keys by joining owner and id, unescaped: "ann" and "lab" give "ann/lab".
 */
#include "domain/spaces/records.hpp"

#include <fmt/format.h>

namespace kavro::domain::spaces {

std::string space_key(std::string_view owner, std::string_view id) { return fmt::format("{}/{}", owner, id); }

std::string space_key(const SpaceRow& row) { return space_key(row.owner, row.id); }

}  // namespace kavro::domain::spaces
