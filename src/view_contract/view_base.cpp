/*
 * Each take empties its slot as it reads it, so a repeated call gives nothing until the view
 * queues again.
 */
#include "view_contract/view_base.hpp"

#include <utility>

namespace kavro::view_contract {

std::optional<LaunchRequest> ViewBase::take_launch_request() { return std::exchange(launch_, std::nullopt); }

std::optional<ExternalRequest> ViewBase::take_external_request() {
  if (external_.empty()) return std::nullopt;
  // Moved out first, since pop_front destroys the element.
  ExternalRequest request = std::move(external_.front());
  external_.pop_front();
  return request;
}

std::optional<SessionUpdate> ViewBase::take_session_update() { return std::exchange(session_, std::nullopt); }

bool ViewBase::take_close_request() { return std::exchange(close_, false); }

// Qualified because the member's own name hides the free function here.
std::string_view ViewBase::short_code() const { return view_contract::short_code(kind_); }

std::string_view ViewBase::binding_scope() const { return view_contract::binding_scope(kind_); }

}  // namespace kavro::view_contract
