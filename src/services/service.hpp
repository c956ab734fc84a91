#pragma once
// Where the views' backends find the service's GraphQL endpoint and tag catalogue, and
// how they turn a refused response into one readable line.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/http.hpp"

namespace kavro::services {

// A status in the success range (2xx).
inline bool ok_status(int status) { return status >= 200 && status <= 299; }

// Most bytes of an error body that are ever read or looked at.
inline constexpr std::size_t kErrorBodyLimit = 65536;
// Longest message kept from an error body, in characters ("…" included).
inline constexpr std::size_t kErrorMessageLimit = 240;

// The API root with its version segment ("/v1") replaced by "/gql"; the root without
// its final slashes when it has no version segment.
std::expected<std::string, std::string> graphql_base(std::string_view api_root);

// The GraphQL endpoint URL: as graphql_base, but a root without a version segment gets
// the path "/gql" on its host; query and fragment removed.
std::expected<std::string, std::string> graphql_endpoint(std::string_view api_root);

// The tag catalogue: the API root (query and fragment removed) with "tags" appended.
std::expected<std::string, std::string> tags_url(std::string_view api_root);

// "200 OK", "404 Not Found", "599 <unknown status code>".
std::string status_text(std::uint16_t status);

// The message shown for an error body: the JSON "message" (else "error") string, else
// the whole body; escape sequences removed, white space collapsed, cut to 240
// characters. Empty when nothing is left. Reads at most the first 64 KiB of `body`.
std::string error_message(std::string_view body);

// "{context} (HTTP {status}): {message}", or "{context} (HTTP {status})" without one.
// `body` is what was read of the response body (callers stop reading at 64 KiB;
// anything beyond is ignored here as well).
std::string check_response(std::string_view context, std::uint16_t status, std::string_view body);
// The same for a response read whole (its body is looked at up to 64 KiB).
std::string check_response(std::string_view context, const platform::http::Response& response);

// The content type of a text the service keeps as it is sent: settings, configuration
// files, a computer's or a job's state.
inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// How a text is written to one of a resource's paths: a POST of `text` to `url`, asking
// for a JSON answer (the error body a refusal carries).
platform::http::Request text_post(std::string url, std::string text, std::string_view content_type = kPlainText);

// How such a text is read back: a GET of `url` asking for plain text.
platform::http::Request text_get(std::string url);

}  // namespace kavro::services
