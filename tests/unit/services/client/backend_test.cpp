/*
 * Builds the HTTP clients for the API and for metrics, and checks both their settings and their
 * traffic against a local server double. build_api_client turns a token and a timeout into a
 * client or an error text, while client_for_profile returns a context in every case and stores a
 * build error inside it. Requests go through execute, which reports transport trouble as an error
 * and any HTTP status as an answer.
 */
#include "services/client/backend.hpp"

#include <gtest/gtest.h>

#include "platform/runtime.hpp"
#include "services/client/transport.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"
#include "support/scoped_env.hpp"
#include "view_contract/view_gate.hpp"

using namespace kavro::services::client;
using kavro::services::config::CaBundleSetting;
namespace runtime = kavro::platform::runtime;
namespace http = kavro::platform::http;

namespace {

using kavro::testing::run_task;

// run_task turns the asynchronous execute into a plain result that a test can check at once. A
// refusal such as 401 still comes back as a value here.
std::expected<http::Response, TransportCause> get(const HttpClient& client, std::string url) {
  http::Request request;
  request.url = std::move(url);
  return run_task(execute(client, std::move(request)));
}

}  // namespace

TEST(BackendClient, TokenRules) {
  // A line break cannot stand in a header value, so the token is refused while building, before
  // any request. The error text does not repeat the token.
  auto bad = build_api_client("sekrit\n", 30, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid API token: failed to parse header value");
  // A tab and bytes above 0x7f are allowed in a header value, so these tokens are accepted.
  EXPECT_TRUE(build_api_client("a\tb", 30, {}));
  EXPECT_TRUE(build_api_client("t\xc3\xa9st", 30, {}));
  EXPECT_TRUE(build_api_client("", 30, {}));
}

TEST(BackendClient, Settings) {
  auto client = build_api_client("tok", 30, {});
  ASSERT_TRUE(client);
  const auto& options = client->options();
  // The argument 30 sets the total and the read timeout; the connect timeout stays at 10 seconds.
  EXPECT_EQ(options.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(options.timeout, std::chrono::seconds(30));
  EXPECT_EQ(options.read_timeout, std::chrono::seconds(30));
  EXPECT_EQ(options.user_agent, "kavro/1.0.1");
  ASSERT_EQ(options.default_headers.size(), 1u);
  EXPECT_EQ(options.default_headers.get("Authorization"), "Bearer tok");
  EXPECT_TRUE(options.default_headers.entries().front().sensitive);
  // The sensitive mark must keep the token out of debug output.
  EXPECT_EQ(http::to_debug_string(options.default_headers).find("tok"), std::string::npos);
}

TEST(BackendClient, ConnectionNeverFails) {
  // Held in an optional so that the environment can be restored halfway, before the second context
  // is built.
  auto proxy = std::make_optional<kavro::testing::ScopedEnv>();
  // A proxy URL without a host makes the client build fail.
  proxy->set("HTTPS_PROXY", "http://");
  auto context = client_for_profile("https://h/v1/", "tok", CaBundleSetting{});
  proxy.reset();
  EXPECT_EQ(context.api_root, "https://h/v1/");
  EXPECT_EQ(context.token, "tok");
  ASSERT_TRUE(context.live);
  // metric_client holds either a working client or the text saying why there is none.
  ASSERT_TRUE(std::holds_alternative<std::string>(context.live->metric_client));
  EXPECT_EQ(std::get<std::string>(context.live->metric_client), "Invalid HTTPS_PROXY: builder error");
  // Jobs needs a flag and starts out closed; Plots is open without one.
  EXPECT_FALSE(kavro::view_contract::allows_view(context.feature_flags, kavro::view_contract::ViewKind::Jobs));
  EXPECT_TRUE(kavro::view_contract::allows_view(context.feature_flags, kavro::view_contract::ViewKind::Plots));

  auto good = client_for_profile("https://h/v1/", "", CaBundleSetting{});
  ASSERT_TRUE(std::holds_alternative<HttpClient>(good.live->metric_client));
  EXPECT_EQ(std::get<HttpClient>(good.live->metric_client).options().timeout, std::chrono::seconds(20));
  auto copy = good;
  // Copies share one flag set, so replacing it through the copy also opens Jobs for the first
  // context.
  copy.feature_flags.replace({"f_jobs"});
  EXPECT_TRUE(kavro::view_contract::allows_view(good.feature_flags, kavro::view_contract::ViewKind::Jobs));
  EXPECT_EQ(copy.live, good.live);
}

TEST(BackendClient, HeadersOnTheWire) {
  kavro::test::ServiceDouble server;
  auto client = build_api_client(server.token, 30, {});
  ASSERT_TRUE(client);
  auto answer = get(*client, server.url + "whoami");
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "demo");
  // The newest log entry belongs to the request just answered, so it is read before the next one
  // is sent.
  auto seen = server.log().back();
  EXPECT_EQ(seen["headers"]["authorization"], "Bearer " + server.token);
  EXPECT_EQ(seen["headers"]["user-agent"], "kavro/1.0.1");

  // An empty token still sends the header (whose trailing blank the server's parser drops).
  auto anonymous = build_api_client("", 30, {});
  auto refused = get(*anonymous, server.url + "whoami");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  auto header = server.log().back()["headers"]["authorization"].get<std::string>();
  EXPECT_TRUE(header == "Bearer" || header == "Bearer ") << header;
}

TEST(BackendClient, ReadTimeOut) {
  kavro::test::ServiceDouble server;
  // The answer comes after 4 seconds while the client waits 1, so the request must end as a
  // transport error.
  server.inject({{"path", "/v1/slow"}, {"delayMs", 4000}});
  auto client = build_api_client(server.token, 1, {});
  auto answer = get(*client, server.url + "slow");
  ASSERT_FALSE(answer);
  // A timeout must not be taken for a certificate problem.
  EXPECT_FALSE(answer.error().tls);
}

TEST(BackendClient, OversizedBodyIsAFailure) {
  kavro::test::ServiceDouble server;
  server.inject({{"path", "/v1/big"}, {"status", 200}, {"body", std::string(100000, 'x')}});
  auto settings = configure_builder(30, {});
  ASSERT_TRUE(settings);
  // The limit has to be changed before the client takes over the settings. With 100000 bytes
  // against 50000, the request fails as a whole despite status 200; no shortened body is returned.
  settings->options.max_body_bytes = 50000;
  HttpClient client(std::move(*settings));
  auto answer = get(client, server.url + "big");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "response body is larger than 50000 bytes");
}
