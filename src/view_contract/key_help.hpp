#pragma once
// What the help overlay lists for keys that a view handles itself, outside the shared
// binding table: groups of (key text, what it does). The key text is a named key as the
// table's keys are shown ("<C-b>", "<Tab>", "<Space>"), never a blank.
#include <optional>
#include <string>
#include <vector>

namespace kavro::view_contract {

struct HelpBinding {
  std::string keys;
  std::string action;
};

struct HelpGroup {
  std::optional<std::string> context;  // the group's heading; none: the view's own name
  std::vector<HelpBinding> entries;
};

}  // namespace kavro::view_contract
