#pragma once
// The delete dialog: the computer's ID must be typed exactly before Enter asks for the
// deletion. The view sends the request.
#include <string>

#include "view_contract/widgets/type_to_confirm.hpp"

namespace kavro::apps::computers::delete_dialog {

using view_contract::widgets::TypeToConfirm;

TypeToConfirm open(std::string owner, std::string id);

}  // namespace kavro::apps::computers::delete_dialog
