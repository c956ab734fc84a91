#pragma once
// The type-to-confirm deletion of one repository: the user types its id.
#include <string>

#include "view_contract/widgets/type_to_confirm.hpp"

namespace kavro::apps::repos {

using view_contract::widgets::TypeToConfirm;

TypeToConfirm open_delete_dialog(std::string owner, std::string id);

}  // namespace kavro::apps::repos
