#pragma once
// The contract's text field and confirmation modal under the names the explorer's code
// knows them by.
#include "apps/view_contract/widgets/confirmation_modal.hpp"
#include "apps/view_contract/widgets/text_field.hpp"

namespace kavro::apps::explorer::ui {

namespace components {
namespace input = view_contract::widgets;
}  // namespace components

using view_contract::widgets::ConfirmButton;
using view_contract::widgets::ConfirmDialog;
using view_contract::widgets::confirmation_size;

}  // namespace kavro::apps::explorer::ui
