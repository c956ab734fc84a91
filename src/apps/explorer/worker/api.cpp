/*
 * Turns tree paths into HTTP exchanges with the service and keeps a bounded log of them. connect
 * builds a client from a profile's root, token and CA setting; get_with_history and post_text then
 * build headers, resolve the URL, pass the request to send_logged and judge the answer with
 * check_status. send_logged records each exchange twice, first as pending and then as finished,
 * and calls the client's listeners after both. The client is the shared state: record changes its
 * log and byte count together, so they must not be changed apart. Failures travel as ApiError
 * values, which to_string words for people and debug_string for logs.
 */
#include "apps/explorer/worker/api.hpp"

#include <algorithm>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "services/service.hpp"
#include "services/client/transport.hpp"
#include "services/client/url.hpp"
#include "platform/json/parse.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::apps::explorer::worker::api {

namespace {

constexpr std::string_view kUserAgent = "kavro/1.0.1";

std::string trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// Escapes quotes and backslashes and nothing else; a newline in a response body stays a newline,
// so one debug text can span several lines.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// Formats a system clock time, so the text is in UTC and not in the local zone.
std::string time_text(Clock::time_point at) {
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", std::chrono::floor<std::chrono::milliseconds>(at));
}

std::string headers_text(const Headers& headers) {
  std::string out = "{";
  bool first = true;
  for (const auto& header : headers) {
    if (!first) out += ", ";
    first = false;
    // The word Sensitive stands without quotes, which tells a redacted value from a header whose
    // value really is that word.
    out += fmt::format("{}: {}", debug_quoted(header.name), header.sensitive ? std::string("Sensitive") : debug_quoted(header.value));
  }
  return out + "}";
}

}  // namespace

RequestLogItem RequestLogItem::make(std::string method, std::string url, Headers request_headers) {
  return RequestLogItem{std::move(method), std::move(url), std::move(request_headers), std::nullopt, std::nullopt,
                        Clock::now(), std::nullopt, std::nullopt};
}

std::string logged_body(std::string_view body, std::size_t limit) {
  if (body.size() <= limit) return std::string(body);
  // Steps back while the first byte to be cut is a UTF-8 continuation byte. With limit 4 and
  // "abc€" (6 bytes), byte 4 is inside the euro sign and byte 3 starts it, so "abc" is kept and
  // the note says 3 of 6. The note comes on top of the limit.
  std::size_t kept = limit;
  while (kept > 0 && (static_cast<unsigned char>(body[kept]) & 0xC0) == 0x80) --kept;
  return fmt::format("{}\n[… cut: {} of {} bytes kept]", body.substr(0, kept), kept, body.size());
}

namespace {
std::size_t stored_bytes(const RequestLogEntry& entry) {
  return entry && entry->response ? entry->response->body.size() : 0;
}
}  // namespace

void record(ExplorerApiClient& client, RequestLogEntry entry, const RequestLogEntry& replacing) {
  auto& log = client.request_log;
  // Counts the new entry before taking off the one it replaces, so the unsigned total cannot dip
  // below zero in between.
  client.request_log_body_bytes += stored_bytes(entry);
  // Compares pointers, not contents, and starts at the newest end, where a pending entry usually
  // is. If the pending entry was already dropped for space, the finished one is appended as the
  // newest.
  auto at = replacing ? std::find(log.rbegin(), log.rend(), replacing) : log.rend();
  if (at != log.rend()) {
    client.request_log_body_bytes -= stored_bytes(*at);
    *at = std::move(entry);
  } else {
    log.push_back(std::move(entry));
  }
  std::size_t drop = 0;
  std::size_t bytes = client.request_log_body_bytes;
  // The first condition keeps the newest entry even when it alone breaks a bound. With 501 small
  // entries the loop runs once: 501 is over 500, one is dropped, and 500 is within the bound.
  while (drop + 1 < log.size() && (log.size() - drop > kRequestLogEntries || bytes > kRequestLogBodyBytes)) {
    bytes -= stored_bytes(log[drop]);
    ++drop;
  }
  if (drop > 0) {
    // Erases all surplus entries in one go, so the rest of the vector shifts once and not once per
    // dropped entry.
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(drop));
    client.request_log_body_bytes = bytes;
  }
}

std::string debug_string(const RequestLogItem& item) {
  std::string response = "None";
  if (item.response) {
    response = fmt::format("Some(ApiResponse {{ status: {}, headers: {}, body: {} }})", item.response->status,
                           headers_text(item.response->headers), debug_quoted(item.response->body));
  }
  // The item's error is not part of this text: a failed exchange shows as response None with a
  // stop time.
  return fmt::format(
      "RequestLogItem {{ method: {}, url: {}, request_headers: {}, request_body: None, response: {}, start: {}, "
      "stop: {} }}",
      debug_quoted(item.method), debug_quoted(item.url), headers_text(item.request_headers), response, time_text(item.start),
      item.stop ? fmt::format("Some({})", time_text(*item.stop)) : std::string("None"));
}

std::string to_string(const ApiError& error) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, ApiError::Unauthorized>) {
          return "Unauthorized";
        } else if constexpr (std::is_same_v<T, ApiError::ConfirmationRequired>) {
          return fmt::format("Confirmation required: {}", value.message);
        } else if constexpr (std::is_same_v<T, ApiError::Http>) {
          // A message from the service replaces the status text altogether; the status then does
          // not appear.
          if (value.message) return *value.message;
          return fmt::format("HTTP error: {}", services::status_text(value.status));
        } else if constexpr (std::is_same_v<T, ApiError::Network>) {
          return fmt::format("Network error: {}", value.text);
        } else {
          // Parse and Config share this branch, and their text goes out without a prefix. A new
          // alternative with a text field would also land here without a compile error.
          return value.text;
        }
      },
      error.value);
}

std::string debug_string(const ApiError& error) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, ApiError::Unauthorized>) {
          return "Unauthorized";
        } else if constexpr (std::is_same_v<T, ApiError::ConfirmationRequired>) {
          return fmt::format("ConfirmationRequired {{ message: {} }}", debug_quoted(value.message));
        } else if constexpr (std::is_same_v<T, ApiError::Http>) {
          return fmt::format("Http {{ status: {}, message: {} }}", value.status,
                             value.message ? fmt::format("Some({})", debug_quoted(*value.message)) : std::string("None"));
        } else if constexpr (std::is_same_v<T, ApiError::Network>) {
          return fmt::format("Network({})", debug_quoted(value.text));
        } else if constexpr (std::is_same_v<T, ApiError::Parse>) {
          return fmt::format("Parse({})", debug_quoted(value.text));
        } else {
          // Config is the one alternative left at this point; a new one with a text field would be
          // printed as Config unless it gets its own branch.
          return fmt::format("Config({})", debug_quoted(value.text));
        }
      },
      error.value);
}

ExplorerApiClient empty_client() {
  ExplorerApiClient client;
  // send_logged dereferences the HTTP client without a check, so even a placeholder needs one.
  client.http = std::make_shared<const services::client::HttpClient>(services::client::ClientSettings{});
  return client;
}

std::expected<ExplorerApiClient, ApiError> connect(std::string_view api_root, std::string_view token,
                                                   const services::config::CaBundleSetting& ca,
                                                   std::uint64_t timeout_seconds) {
  // Runs before the URL check, so with both a bad CA bundle and a bad root the bundle's error is
  // the one reported.
  auto settings = services::client::configure_builder(timeout_seconds, ca);
  if (!settings) return std::unexpected(ApiError{ApiError::Config{std::move(settings.error())}});
  auto url = services::client::parse_url(api_root);
  if (!url) {
    return std::unexpected(ApiError{ApiError::Config{fmt::format("Invalid API root '{}': {}", api_root, url.error())}});
  }
  ExplorerApiClient client;
  client.api_root = trim_trailing_slashes(api_root);
  client.path_prefix = trim_trailing_slashes(url->path);
  client.token = std::string(token);
  client.ca = ca;
  client.http = std::make_shared<const services::client::HttpClient>(std::move(*settings));
  return client;
}

std::string resolve_url(const ExplorerApiClient& client, std::string_view path) {
  if (path.starts_with(client.path_prefix)) path.remove_prefix(client.path_prefix.size());
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}/{}", client.api_root, path);
}

bool header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::expected<Headers, ApiError> default_headers(const ExplorerApiClient& client) {
  std::string authorization = fmt::format("Bearer {}", client.token);
  // The token is checked here for each request, not in connect, so a client with an unusable token
  // can be built but fails before it sends.
  if (!services::client::valid_header_value(authorization)) {
    return std::unexpected(ApiError{ApiError::Config{"failed to parse header value"}});
  }
  Headers headers;
  headers.add("User-Agent", std::string(kUserAgent));
  // The final true marks the header sensitive, which makes headers_text redact it in the debug
  // log.
  headers.add("Authorization", std::move(authorization), true);
  return headers;
}

std::expected<Headers, ApiError> write_headers(const ExplorerApiClient& client, bool confirmed) {
  auto headers = default_headers(client);
  if (headers && confirmed) headers->add("x-kvr-confirm", "true");
  return headers;
}

std::optional<std::string_view> service_header(const Headers& headers, std::string_view name) {
  // The x-kvr name wins when both are present. The result is a view, so the headers must outlive
  // its use.
  if (auto value = headers.get(fmt::format("x-kvr-{}", name))) return value;
  return headers.get(fmt::format("x-kx-{}", name));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Each ill-formed piece becomes one replacement character, and decoding resumes after that
    // piece. The replacement takes three bytes, so the result can outgrow the reserved size.
    const auto decoded = platform::text::decode_maximal_at(bytes, pos);
    if (decoded.valid) {
      out.append(bytes.substr(pos, decoded.len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    pos += decoded.len;
  }
  return out;
}

platform::runtime::Task<std::expected<ApiResponse, ApiError>> send_logged(ExplorerApiClient& client,
                                                                          platform::http::Request request,
                                                                          std::string method) {
  // A request that cannot be built makes no log entry.
  for (const auto& header : request.headers) {
    if (!services::client::valid_header_value(header.value) || !platform::http::valid_header_name(header.name)) {
      co_return std::unexpected(ApiError{ApiError::Network{"builder error: invalid HTTP header"}});
    }
  }
  if (auto url = services::client::parse_url(request.url); !url) {
    co_return std::unexpected(ApiError{ApiError::Network{fmt::format("builder error: {}", url.error())}});
  }
  request.method = method;
  // Copied now because the request is moved into the send below, while the log entry still needs
  // its URL.
  std::string url = request.url;
  auto pending = std::make_shared<const RequestLogItem>(RequestLogItem::make(method, url, request.headers));
  record(client, pending);
  for (const auto& listener : client.log_listeners) listener(client.request_log);
  // Logged items are const and shared with listeners, so finishing copies the pending item, fills
  // in the copy and swaps it in. The start time carries over from the pending one.
  auto finish = [&](auto&& change) {
    RequestLogItem done = *pending;
    done.stop = Clock::now();
    change(done);
    record(client, std::make_shared<const RequestLogItem>(std::move(done)), pending);
    for (const auto& listener : client.log_listeners) listener(client.request_log);
  };

  // Holds the HTTP client through the suspension, even if client.http is replaced meanwhile.
  std::shared_ptr<const services::client::HttpClient> http = client.http;
  auto sent = co_await services::client::execute(*http, std::move(request));
  if (!sent) {
    const std::string host = services::client::find_tls_error(client.api_root);
    ApiError error{ApiError::Network{sent.error().text}};
    // When the failure can be explained as a certificate problem, the advice replaces the network
    // text and the error becomes Config.
    if (auto advice = services::client::explain_tls_error(client.ca, host, sent.error())) {
      error = ApiError{ApiError::Config{std::move(*advice)}};
    }
    finish([&](RequestLogItem& item) { item.error = to_string(error); });
    co_return std::unexpected(std::move(error));
  }
  ApiResponse response{static_cast<std::uint16_t>(sent->status), std::move(sent->headers), lossy_utf8(sent->body)};
  // The log gets a shortened copy of the body; the caller still receives all of it.
  finish([&](RequestLogItem& item) {
    item.response = ApiResponse{response.status, response.headers, logged_body(response.body)};
  });
  co_return response;
}

std::expected<void, ApiError> check_status(const ApiResponse& response) {
  if (response.status >= 200 && response.status <= 299) return {};
  // Both fields must be strings and the error code must match. Any other 428, such as one with a
  // plain text body, falls through to the Http error below.
  if (response.status == 428) {
    auto body = platform::json::parse(response.body);
    if (body && body->is_object()) {
      auto error = body->find("error");
      auto message = body->find("message");
      if (error != body->end() && error->is_string() && error->get_ref<const std::string&>() == "confirmation_required" &&
          message != body->end() && message->is_string()) {
        return std::unexpected(ApiError{ApiError::ConfirmationRequired{message->get<std::string>()}});
      }
    }
  }
  return std::unexpected(ApiError{ApiError::Http{response.status, std::nullopt}});
}

platform::runtime::Task<std::expected<ApiResponse, ApiError>> get_with_history(ExplorerApiClient& client,
                                                                               std::string path,
                                                                               std::string value) {
  auto headers = default_headers(client);
  // Header errors end the call before send_logged, so they leave no trace in the request log.
  if (!headers) co_return std::unexpected(std::move(headers.error()));
  headers->add("X-History", std::move(value));
  platform::http::Request request;
  request.url = resolve_url(client, path);
  request.headers = std::move(*headers);
  auto response = co_await send_logged(client, std::move(request), "GET");
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (auto status = check_status(*response); !status) co_return std::unexpected(std::move(status.error()));
  co_return std::move(*response);
}

platform::runtime::Task<std::expected<ApiResponse, ApiError>> post_text(ExplorerApiClient& client, std::string path,
                                                                        std::string text, bool confirmed) {
  auto headers = write_headers(client, confirmed);
  if (!headers) co_return std::unexpected(std::move(headers.error()));
  // The explorer's own headers only, as its other writes send.
  platform::http::Request request = services::text_post(resolve_url(client, path), std::move(text), "text/plain");
  request.headers = std::move(*headers);
  auto response = co_await send_logged(client, std::move(request), "POST");
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (auto status = check_status(*response); !status) co_return std::unexpected(std::move(status.error()));
  co_return std::move(*response);
}

}  // namespace kavro::apps::explorer::worker::api
