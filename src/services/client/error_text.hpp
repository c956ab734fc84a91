#pragma once
// How the command line words what a service's refusal says: cut to a readable length, a
// refusal without text named by its status, and a refusal from an origin the request was
// redirected to (where the token was not sent).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "services/client/api_failure.hpp"

namespace kavro::services::client {

// At most 240 characters: a longer text keeps its first 239 and "…". Every error text the
// command line prints from a service's answer goes through it.
std::string cut_error_text(std::string text);

// "HTTP 500 Internal Server Error": what a refusal says when its body holds no text.
std::string empty_body_text(std::uint16_t status);

// A 401 from an origin other than the one asked (a redirect left it, and the token stayed
// behind): said as such, since the token itself was never refused. Nothing otherwise.
// With `any_status`, an answer of any status from another origin is refused the same way:
// a GraphQL answer there is that of a signed-out user ("me" null), which would read as a
// token the service refused.
std::optional<ApiFailure> foreign_origin_refusal(std::string_view request_url, const platform::http::Response& response,
                                                 bool any_status = false);

}  // namespace kavro::services::client
