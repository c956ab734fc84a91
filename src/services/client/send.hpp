#pragma once
// The send operations of the command-line client, each with its status rule, and the
// signed-in user's name. Bodies read as text are decoded as UTF-8 with U+FFFD for
// invalid bytes, whatever the content type says; a transport failure becomes
// transport_error_text of the caller's context.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"

namespace kavro::services::client {

template <class T>
using ApiTask = platform::runtime::Task<std::expected<T, ApiFailure>>;

struct TextResponse {
  std::uint16_t status = 0;
  std::string body;
};

struct BytesResponse {
  std::uint16_t status = 0;
  platform::http::Headers headers;
  std::string body;
  std::string effective_url;  // after any redirects
  // The start of the body already found to be well-formed UTF-8, when the request asked
  // for the check as it arrived (platform::http::Request::check_utf8).
  std::size_t utf8_valid = 0;
};

// Every status is an answer.
ApiTask<TextResponse> send(const ApiClient& client, ApiRequest request, std::string_view context);
// Below 400 and 409 are answers; other statuses fail with api_error_text.
ApiTask<TextResponse> send_checked(const ApiClient& client, ApiRequest request, std::string_view context);
// Every status but 401, which fails with the re-authentication hint.
ApiTask<TextResponse> send_authenticated(const ApiClient& client, ApiRequest request, std::string_view context);
// The body as bytes with the response headers; 401 fails with the hint.
ApiTask<BytesResponse> fetch_bytes(const ApiClient& client, ApiRequest request, std::string_view context);
// Below 400 are answers; 400 and above (409 included) fail with api_error_text.
ApiTask<TextResponse> fetch_text(const ApiClient& client, ApiRequest request, std::string_view context);

// The signed-in user's name: the client's cell when set, else GET "whoami" (the body
// with surrounding white space removed), stored in the cell.
ApiTask<std::string> signed_in_username(const ApiClient& client, std::string_view context);

}  // namespace kavro::services::client
