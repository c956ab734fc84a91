#pragma once
// The contract's confirmation modal under the names the explorer's code knows it by.
#include "view_contract/widgets/confirmation_modal.hpp"

namespace kavro::apps::explorer::ui::components {

using view_contract::widgets::ConfirmButton;
using view_contract::widgets::ConfirmDialog;
using view_contract::widgets::confirmation_size;

}  // namespace kavro::apps::explorer::ui::components
