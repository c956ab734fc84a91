#pragma once
// What a container shows of a catalogue: a view hosted for one owner lists that owner's
// rows only (the name compared with ASCII letters in either case), one hosted for a group
// only the rows whose key the group shares. The one filter every hosted list takes.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/text/ascii.hpp"

namespace kavro::view_parts {

// `key_of(row)` is the row's key as the group's keys name it ("owner/id").
template <class Row, class KeyOf>
void keep_hosted_rows(std::vector<Row>& rows, const std::optional<std::string>& owner,
                      const std::optional<std::set<std::string>>& group_keys, KeyOf&& key_of) {
  if (owner) {
    std::erase_if(rows, [&](const Row& row) { return !platform::text::equals_ignoring_ascii_case(row.owner, *owner); });
  }
  if (group_keys) std::erase_if(rows, [&](const Row& row) { return !group_keys->contains(key_of(row)); });
}

}  // namespace kavro::view_parts
