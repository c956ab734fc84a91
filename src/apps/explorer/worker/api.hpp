#pragma once
// The explorer's client of the service's REST tree: request URLs from tree
// paths, the headers every request carries, the one routine that sends a
// request and records the exchange in the request log, the status rule with
// its confirmation answer, and the explorer's error type.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/http.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/http_client.hpp"
#include "services/config/profile.hpp"

namespace kavro::apps::explorer::worker::api {

using Clock = std::chrono::system_clock;
using platform::http::Headers;

struct ApiResponse {
  std::uint16_t status = 0;
  Headers headers;
  std::string body;  // UTF-8, ill-formed sequences replaced by U+FFFD
};

// One exchange: pending until its response body has been read or the
// request has failed (then `error` says why and there is no response).
struct RequestLogItem {
  std::string method;
  std::string url;
  Headers request_headers;
  std::optional<std::string> request_body;  // never filled: passwords never reach the log
  std::optional<ApiResponse> response;      // its body as the log keeps it (logged_body)
  Clock::time_point start;
  std::optional<Clock::time_point> stop;
  std::optional<std::string> error;

  static RequestLogItem make(std::string method, std::string url, Headers request_headers);
  bool pending() const { return !stop.has_value(); }
};

// Entries are shared, never copied: the worker, the view and every event in
// between hold the same item, which nobody changes once it is logged (a
// finished request replaces its pending entry).
using RequestLogEntry = std::shared_ptr<const RequestLogItem>;

// The log keeps the newest entries only: at most this many, and the stored
// response bodies together within the byte bound (each cut to its own bound).
inline constexpr std::size_t kRequestLogEntries = 500;
inline constexpr std::size_t kRequestLogBodyBytes = std::size_t{8} << 20;
inline constexpr std::size_t kRequestLogEntryBody = std::size_t{256} << 10;

// The body as the log stores it: whole when within `limit` bytes, else its
// first bytes (ending on a character boundary) and the line
// "[… cut: {kept} of {size} bytes kept]".
std::string logged_body(std::string_view body, std::size_t limit = kRequestLogEntryBody);

// "RequestLogItem { method: .., url: .., request_headers: .., ... }", sensitive
// header values redacted.
std::string debug_string(const RequestLogItem& item);

struct ApiError {
  struct Unauthorized {};
  struct ConfirmationRequired {
    std::string message;
  };
  struct Http {
    std::uint16_t status = 0;
    std::optional<std::string> message;
  };
  struct Network {
    std::string text;
  };
  struct Parse {
    std::string text;
  };
  struct Config {
    std::string text;
  };
  using Value = std::variant<Unauthorized, ConfirmationRequired, Http, Network, Parse, Config>;
  Value value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

// "Unauthorized", "Confirmation required: {}", the HTTP message or
// "HTTP error: 404 Not Found", "Network error: {}", the parse or config text.
std::string to_string(const ApiError& error);
// Variant name and fields: Http { status: 404, message: None }.
std::string debug_string(const ApiError& error);

using LogListener = std::function<void(const std::vector<RequestLogEntry>&)>;

struct ExplorerApiClient {
  std::string api_root;     // without trailing "/"
  std::string path_prefix;  // the API root's path without trailing "/" ("/v1", or empty)
  std::string token;
  std::vector<RequestLogEntry> request_log;  // oldest first, within the log's bounds
  std::size_t request_log_body_bytes = 0;    // stored response bodies of request_log together
  std::vector<LogListener> log_listeners;   // called with the whole log after each change
  services::config::CaBundleSetting ca;          // only to word send failures
  std::shared_ptr<const services::client::HttpClient> http;
};

// An empty client around a plain HTTP client: a placeholder until a profile's is built.
ExplorerApiClient empty_client();

// Builds the client of a profile: "Invalid API root '{}': {}" (Config) for a
// root that is no URL, the builder's text (Config) for a bad CA bundle.
std::expected<ExplorerApiClient, ApiError> connect(std::string_view api_root, std::string_view token,
                                                   const services::config::CaBundleSetting& ca,
                                                   std::uint64_t timeout_seconds);

// The path with the prefix and leading "/" dropped, after the API root and "/".
std::string resolve_url(const ExplorerApiClient& client, std::string_view path);

// User-Agent and Authorization ("Bearer {token}", sensitive); Config "failed
// to parse header value" when the token holds a control byte.
std::expected<Headers, ApiError> default_headers(const ExplorerApiClient& client);
// default_headers plus "x-kvr-confirm: true" when confirmed (absent otherwise).
std::expected<Headers, ApiError> write_headers(const ExplorerApiClient& client, bool confirmed);

// "x-kvr-{name}", else "x-kx-{name}".
std::optional<std::string_view> service_header(const Headers& headers, std::string_view name);

// Appends an entry, or replaces `replacing` (the same exchange, pending) when
// it is still in the log; then drops the oldest entries beyond the bounds.
void record(ExplorerApiClient& client, RequestLogEntry entry, const RequestLogEntry& replacing = nullptr);

// Sends and logs: any status is an answer; a send failure is Network (or
// Config with certificate advice) and ends its log entry with the error.
platform::runtime::Task<std::expected<ApiResponse, ApiError>> send_logged(ExplorerApiClient& client,
                                                                          platform::http::Request request,
                                                                          std::string method);

// 2xx passes; 428 with {"error":"confirmation_required","message":M} is
// ConfirmationRequired(M); anything else Http with the status.
std::expected<void, ApiError> check_status(const ApiResponse& response);

// GET with "X-History: {value}", then check_status.
platform::runtime::Task<std::expected<ApiResponse, ApiError>> get_with_history(ExplorerApiClient& client,
                                                                               std::string path,
                                                                               std::string value);
// POST of plain text with write_headers(confirmed), then check_status.
platform::runtime::Task<std::expected<ApiResponse, ApiError>> post_text(ExplorerApiClient& client, std::string path,
                                                                        std::string text, bool confirmed);

// Bytes to text, ill-formed UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Every byte a tab or printable ASCII: the form in which a header value is read as text.
bool header_text(std::string_view value);

}  // namespace kavro::apps::explorer::worker::api
