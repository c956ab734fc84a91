/*
 * Checks how a compute WebSocket connection is prepared and how a failed one is reported.
 * upgrade_request turns a URL and a token into host, port, target and headers, or into a
 * connection_failed error. upgrade_failure picks its error from the failure kind, the HTTP status,
 * the answer's headers and the endpoint; a 429 also carries the wait named by Retry-After.
 * parse_retry_after takes the current time as an argument, so the rows with dates give the same
 * result on every run.
 */
#include "services/compute/upgrade.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace kavro::services::compute {
namespace {

TEST(ComputeUpgrade, RequestCarriesTheThreeHeadersInOrder) {
  // A tab and the non-ASCII é are both allowed in a token and must reach the Authorization value
  // unchanged.
  auto request = upgrade_request("wss://api.example.com:8443/ws-cu", "tok\tén");
  ASSERT_TRUE(request.has_value()) << request.error().message();
  EXPECT_TRUE(request->tls);
  EXPECT_EQ(request->host, "api.example.com");
  EXPECT_EQ(request->port, 8443);
  EXPECT_EQ(request->target, "/ws-cu");
  const HeaderList expected{{"Authorization", "Bearer tok\tén"},
                            {"Sec-WebSocket-Protocol", "kavro.compute.v1"},
                            {"User-Agent", "KavroCli/1.0.1 Rust"}};
  EXPECT_EQ(request->headers, expected);
  EXPECT_EQ(request->headers[2].second.size(), 19u);

  // The brackets of an IPv6 literal belong to the URL syntax and are dropped from the host. With
  // no port in the URL, ws falls back to 80.
  auto plain = upgrade_request("ws://[::1]/ws-cu", "t");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->host, "::1");
  EXPECT_EQ(plain->port, 80);
}

TEST(ComputeUpgrade, RequestRefusesUnusableUrlsAndControlCharacters) {
  struct Case {
    const char* url;
    const char* token;
    const char* error;
  };
  // The first two rows have a good URL, so only the token can fail: line feed and DEL are refused,
  // unlike the tab accepted above. The error text does not repeat the token. The last two rows
  // have a good token and differ in why the URL fails.
  const Case cases[] = {
      {"wss://h/ws-cu", "a\nb", "invalid compute credential: failed to parse header value"},
      {"wss://h/ws-cu", "a\x7f", "invalid compute credential: failed to parse header value"},
      {"not a url", "t", "compute connection could not be established: relative URL without a base"},
      {"ftp://h/ws-cu", "t", "compute connection could not be established: URL scheme not supported"},
  };
  for (const auto& c : cases) {
    auto request = upgrade_request(c.url, c.token);
    ASSERT_FALSE(request.has_value()) << c.url;
    EXPECT_EQ(request.error(), connection_failed(c.error)) << c.url;
  }
}

TEST(ComputeUpgrade, RefusalsBecomeTheirErrors) {
  using Kind = client::ConnectFailure::Kind;
  const client::ComputeEndpoint endpoint{"wss://api.example.com/ws-cu", "t", {}, false};
  // Builds a failure that did get an HTTP answer; only the status and headers vary between calls.
  auto refused = [&](std::uint16_t status, HeaderList headers = {}) {
    return upgrade_failure(endpoint, {{Kind::HttpStatus, "refused", status, std::nullopt}, std::move(headers)});
  };
  EXPECT_EQ(refused(404), connection_failed("compute connection could not be established (HTTP 404)"));
  EXPECT_EQ(refused(401).message(),
            " ! Your kavro token is invalid or has expired.\n   Re-authenticate with:  kavro --init");
  EXPECT_EQ(refused(401).message().size(), 85u);

  const auto busy = refused(429, {{"Retry-After", "2"}});
  ASSERT_TRUE(busy.is_transport());
  // A reference is enough here because busy is a named variable that outlives it. The 503 case
  // below copies instead, since its error is a temporary.
  const auto& transport = std::get<TransportError>(busy.value);
  EXPECT_EQ(transport.code, "limit_exceeded");
  EXPECT_EQ(transport.message, "compute connection is temporarily at capacity");
  EXPECT_TRUE(transport.retryable);
  EXPECT_EQ(transport.retry_after, std::chrono::nanoseconds(2s));

  const auto down = std::get<TransportError>(refused(503).value);
  EXPECT_EQ(down.code, "upstream_unavailable");
  EXPECT_EQ(down.message, "compute service is temporarily unavailable");
  EXPECT_TRUE(down.retryable);
  EXPECT_FALSE(down.retry_after.has_value());

  // Without an HTTP answer the status is 0, and the message then leaves out the "(HTTP n)" part
  // that the 404 case has.
  EXPECT_EQ(upgrade_failure(endpoint, {{Kind::Io, "connection refused", 0, std::nullopt}, {}}),
            connection_failed("compute connection could not be established"));

  // A certificate failure has no HTTP answer and still gets its advice.
  const client::TlsFailure expired{"certificate has expired", client::CertificateProblem::Validity};
  // The advice names the host, which is taken from the endpoint's URL because the failure itself
  // does not hold it.
  const auto tls = upgrade_failure(endpoint, {{Kind::Tls, "handshake", 0, expired}, {}});
  EXPECT_EQ(tls.code(), "connection_failed");
  EXPECT_TRUE(tls.message().starts_with("certificate has expired: ")) << tls.message();
  EXPECT_NE(tls.message().find("api.example.com"), std::string_view::npos) << tls.message();
}

TEST(ComputeUpgrade, RetryAfterReadsSecondsAndHttpDates) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
  struct Case {
    const char* value;  // nullptr: no header
    std::optional<std::chrono::nanoseconds> delay;
  };
  // Dates are measured from now, 08:49:37, so 08:50:07 gives 30 s in each of the three date
  // layouts. 08:49:00 is already 37 s past and gives zero, not a negative delay or no delay. A
  // plus sign is accepted before digits, a minus sign is not.
  const Case cases[] = {
      {"120", 120s},
      {"+7", 7s},
      {"  30\t", 30s},
      {"0", 0s},
      {"-7", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"soon", std::nullopt},
      {"1\x01", std::nullopt},
      {"18446744073709551616", std::nullopt},  // overflows and is no date
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
      {"Sunday, 06-Nov-94 08:50:07 GMT", 30s},
      {"Sun Nov  6 08:50:07 1994", 30s},
      {"Sun, 06 Nov 1994 08:49:00 GMT", 0s},
      {"Mon, 06 Nov 1994 08:50:07 GMT", std::nullopt},  // the day name disagrees
      {"Sun, 06 Nov 1994 08:50:07 UTC", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    HeaderList headers{{"Content-Type", "text/plain"}};
    // The name is lower case here and upper case below, so the lookup must ignore case.
    if (c.value) headers.emplace_back("retry-after", c.value);
    EXPECT_EQ(parse_retry_after(headers, now), c.delay) << (c.value ? c.value : "(none)");
  }
  // Only the first header counts.
  EXPECT_EQ(parse_retry_after({{"RETRY-AFTER", "x"}, {"retry-after", "5"}}, now), std::nullopt);
}

}  // namespace
}  // namespace kavro::services::compute
