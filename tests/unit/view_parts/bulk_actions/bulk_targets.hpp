#pragma once
// A project of user "ann" as the dialog receives it, with the tags it carries and the
// grantees it is shared with.
#include <string>
#include <utility>
#include <vector>

#include "domain/bulk_actions/state.hpp"

namespace kavro::view_parts::bulk_actions::testing {

using namespace domain::bulk_actions;

inline BulkTarget target(std::string name, std::vector<std::string> tags = {}, std::vector<std::string> shared = {}) {
  BulkTarget t;
  t.id = "ann/" + name;
  t.label = "@ann/" + name;
  t.owner = "ann";
  t.name = std::move(name);
  t.tags = std::move(tags);
  t.shared = std::move(shared);
  return t;
}

}  // namespace kavro::view_parts::bulk_actions::testing
