/*
 * Prepares the WebSocket upgrade for a compute connection and translates a refused one into a
 * ComputeError. upgrade_request validates the URL and token and collects the connection details
 * and headers. After a failure, upgrade_failure picks the message and decides whether the error
 * may be retried; for the two retryable statuses it also attaches the delay read by
 * parse_retry_after, which the reconnect planning later weighs against the time left.
 */
#include "services/compute/upgrade.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"
#include "platform/timefmt/http_date.hpp"
#include "services/client/url.hpp"
#include "services/compute/wire.hpp"

namespace kavro::services::compute {
namespace {

// Tab (9) is let through, as header values may contain it. Carriage return and line feed are
// caught, which keeps a token from starting a header line of its own.
bool is_control(unsigned char byte) { return (byte <= 8) || (byte >= 10 && byte <= 31) || byte == 127; }

using platform::text::equals_ignoring_ascii_case;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Accepts the whole text or nothing: "120" and "+120" give 120, while "12s", "-5" and an empty
// text give no value. The plus is removed by hand because from_chars does not accept one.
std::optional<std::uint64_t> whole_seconds(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

constexpr std::string_view kInvalidToken =
    " ! Your kavro token is invalid or has expired.\n   Re-authenticate with:  kavro --init";

// The retryable flag set here is what is_retryable reads for transport errors; without it the
// attempt would be final.
ComputeError retryable(std::string code, std::string message, const HeaderList& headers) {
  TransportError error;
  error.code = std::move(code);
  error.message = std::move(message);
  error.retryable = true;
  error.retry_after = parse_retry_after(headers);
  return ComputeError::Transport(std::move(error));
}

}  // namespace

std::expected<UpgradeRequest, ComputeError> upgrade_request(std::string_view url, std::string_view token) {
  auto unusable = [](std::string_view reason) {
    return std::unexpected(connection_failed(fmt::format("compute connection could not be established: {}", reason)));
  };
  auto parsed = client::parse_url(url);
  if (!parsed) return unusable(parsed.error());
  // Only WebSocket schemes pass, so an http or https URL has to be converted before it gets here.
  if (parsed->scheme != "ws" && parsed->scheme != "wss") return unusable("URL scheme not supported");
  if (!parsed->host || parsed->host->empty()) return unusable("empty host");
  UpgradeRequest request;
  request.url = std::string(url);
  request.tls = parsed->scheme == "wss";
  request.host = client::bare_host(*parsed);
  // Without a port from the URL helper, the scheme decides: 443 for wss and 80 for ws.
  request.port = client::effective_port(*parsed).value_or(request.tls ? 443 : 80);
  request.target = parsed->path.empty() ? "/" : parsed->path;

  std::string authorization = fmt::format("Bearer {}", token);
  // The complete header value is checked before it is stored, so a bad token fails here and no
  // request is returned.
  for (char c : authorization) {
    if (is_control(static_cast<unsigned char>(c))) {
      return std::unexpected(connection_failed("invalid compute credential: failed to parse header value"));
    }
  }
  request.headers.emplace_back("Authorization", std::move(authorization));
  request.headers.emplace_back("Sec-WebSocket-Protocol", std::string(kProtocol));
  request.headers.emplace_back("User-Agent", std::string(kUserAgent));
  return request;
}

ComputeError upgrade_failure(const client::ComputeEndpoint& endpoint, const UpgradeRefusal& refusal) {
  const auto& failure = refusal.failure;
  const client::TransportCause cause{failure.text, failure.tls};
  // Certificate advice comes first because a TLS failure carries no HTTP status and would
  // otherwise end in the generic message below.
  if (auto advice = client::explain_tls_error(endpoint.ca_bundle, client::find_tls_error(endpoint.url), cause)) {
    return connection_failed(std::move(*advice));
  }
  if (failure.kind != client::ConnectFailure::Kind::HttpStatus) {
    return connection_failed("compute connection could not be established");
  }
  switch (failure.http_status) {
    case 401:
      return connection_failed(std::string(kInvalidToken));
    case 429:
      return retryable("limit_exceeded", "compute connection is temporarily at capacity", refusal.headers);
    case 503:
      return retryable("upstream_unavailable", "compute service is temporarily unavailable", refusal.headers);
    default:
      return connection_failed(fmt::format("compute connection could not be established (HTTP {})", failure.http_status));
  }
}

// Reads the first Retry-After header, whatever its letter case, as either a number of seconds or
// an HTTP date. No value means the header is absent or unreadable, which differs from zero, a
// delay that has already passed.
std::optional<std::chrono::nanoseconds> parse_retry_after(const HeaderList& headers,
                                                          std::chrono::system_clock::time_point now) {
  const std::string* value = nullptr;
  for (const auto& [name, text] : headers) {
    if (equals_ignoring_ascii_case(name, "retry-after")) {
      value = &text;
      break;
    }
  }
  if (!value) return std::nullopt;
  for (char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes outside tab and printable ASCII make the whole value unreadable, so they never reach
    // the parsers.
    if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7e))) return std::nullopt;
  }
  const std::string_view text = trim(*value);
  if (auto secs = whole_seconds(text)) {
    // Beyond what a duration holds, the delay is simply longer than any time left.
    constexpr std::uint64_t kMaxSeconds = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000'000);
    // Capped at 9,223,372,036 seconds, because the conversion to nanoseconds on return multiplies
    // by a billion and would overflow above that.
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(*secs, kMaxSeconds)));
  }
  const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
  auto date = platform::timefmt::parse_http_date(text, now_seconds);
  if (!date) return std::nullopt;
  // A date in the past becomes zero, not a negative wait, leaving the caller's own backoff to set
  // the pause.
  if (*date <= now) return std::chrono::nanoseconds::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*date - now);
}

}  // namespace kavro::services::compute
