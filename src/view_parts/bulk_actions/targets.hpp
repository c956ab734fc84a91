#pragma once
// What the bulk dialog acts on, taken from a resource list the one way every list view
// does: the marked rows, else the cursor's, in the list's order; each keyed by its list
// key (which the batch's outcomes echo) and named "@{key}" in the dialog's messages.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "domain/bulk_actions/records.hpp"
#include "view_contract/list.hpp"

namespace kavro::view_parts::bulk_actions {

using namespace domain::bulk_actions;

// What a row says of itself; the key and the label come from the list.
struct RowResource {
  std::string owner;
  std::string name;
  std::vector<std::string> tags;
  std::vector<std::string> shared;  // share entries ("@ann~r", "+acme~ops~rw")
};

// `describe(row)` gives the row's RowResource.
template <class Row, class Describe>
std::vector<BulkTarget> list_targets(const view_contract::List<Row>& list, services::resource_catalog::Kind kind, Describe&& describe) {
  const std::vector<std::string> keys = list.model().bulk_targets();
  const std::set<std::string> wanted(keys.begin(), keys.end());
  std::vector<BulkTarget> out;
  if (wanted.empty()) return out;
  for (const Row& row : list.rows()) {
    std::string key = list.key_of(row);
    if (!wanted.contains(key)) continue;
    RowResource resource = describe(row);
    BulkTarget target;
    target.label = "@" + key;
    target.id = std::move(key);
    target.owner = std::move(resource.owner);
    target.name = std::move(resource.name);
    target.tags = std::move(resource.tags);
    target.shared = std::move(resource.shared);
    target.is_resource = true;
    target.kind = kind;
    out.push_back(std::move(target));
  }
  return out;
}

}  // namespace kavro::view_parts::bulk_actions
