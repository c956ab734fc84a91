/*
 * Defines the two defaults whose optional results need the complete record types, which
 * app_view.hpp only declares.
 */
#include "view_contract/app_view.hpp"

#include "view_contract/connection.hpp"
#include "view_contract/external_request.hpp"

namespace kavro::view_contract {

std::optional<ExternalRequest> AppView::take_external_request() { return std::nullopt; }

std::optional<SessionUpdate> AppView::take_session_update() { return std::nullopt; }

}  // namespace kavro::view_contract
