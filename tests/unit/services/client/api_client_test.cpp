/*
 * Checks how an ApiClient is built from a profile, and how the sending functions turn HTTP answers
 * and transport errors into a value or an ApiFailure. The ApiClientCreate tests look at the
 * client's fields, its unsent requests and the errors of create. The LiveClient tests talk to the
 * shared double_: they inject answers by path before asking for them, then check the result and,
 * where it matters, the request the double logged. run_task drives each coroutine to its end, so a
 * request is finished before the next line runs.
 */
#include "services/client/api_client.hpp"

#include <gtest/gtest.h>

#include "platform/runtime.hpp"
#include "services/client/send.hpp"
#include "support/double_suite.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"
#include "support/scoped_env.hpp"

using namespace kavro::services::client;
using kavro::services::config::Profile;
namespace runtime = kavro::platform::runtime;

namespace {

Profile profile_for(std::string api_root, std::optional<std::string> token) {
  Profile profile;
  profile.api_root = std::move(api_root);
  profile.token = std::move(token);
  return profile;
}

// For profiles that must be accepted. Tests of a refused profile call ApiClient::create themselves
// to inspect the error, as does the timeout test, because the 120 seconds are fixed here.
ApiClient client_for(const Profile& profile, bool debug = false) {
  auto client = ApiClient::create(profile, debug, 10, std::chrono::seconds(120));
  EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().message);
  return std::move(*client);
}

using kavro::testing::run_task;

// One double for the whole file; each test starts from a clean log.
class LiveClient : public kavro::testing::DoubleSuite {
 protected:
  // Reads the newest log entry, so call it after a request has been logged and before the next one
  // goes out.
  static nlohmann::json last_request() { return double_->log().back(); }
};

}  // namespace

TEST(ApiClientCreate, BaseUrlGraphqlUrlAndRequests) {
  auto client = client_for(profile_for("https://api.example.com/v1", "t"));
  EXPECT_EQ(client.base_url, "https://api.example.com/v1/");
  // The version segment gives way to gql, so /v1 becomes /gql beside it rather than /v1/gql.
  EXPECT_EQ(client.graphql_url, "https://api.example.com/gql");
  // A slash is added only where the root lacks one; extra slashes are left as they are.
  EXPECT_EQ(client_for(profile_for("https://h/v1//", "t")).base_url, "https://h/v1//");
  EXPECT_EQ(client.request("GET", "whoami").http.url, "https://api.example.com/v1/whoami");
  // The path is appended to base_url as text, not resolved like a link: a leading slash neither
  // replaces /v1 nor gets merged, which gives v1//admin.
  EXPECT_EQ(client.request("GET", "/admin/profile/overview").http.url,
            "https://api.example.com/v1//admin/profile/overview");
  EXPECT_FALSE(client.request("GET", "whoami").url_error);
  auto broken = client_for(profile_for("https://h/api", "t"));
  EXPECT_EQ(broken.graphql_url, "https://h/api");  // no version segment: the root itself

  auto bad_root = ApiClient::create(profile_for("not a url", "t"), false, 10, std::chrono::seconds(1));
  ASSERT_FALSE(bad_root);
  EXPECT_EQ(bad_root.error().message, "Invalid API root: relative URL without a base");
  // Status 0 marks a failure for which there is no HTTP answer.
  EXPECT_EQ(bad_root.error().status, 0);
}

TEST(ApiClientCreate, TokenRules) {
  EXPECT_TRUE(client_for(profile_for("https://h/v1/", "t")).has_token);
  EXPECT_FALSE(client_for(profile_for("https://h/v1/", "")).has_token);
  EXPECT_FALSE(client_for(profile_for("https://h/v1/", std::nullopt)).has_token);
  // A tab is legal inside a header value, unlike the control characters below.
  EXPECT_TRUE(client_for(profile_for("https://h/v1/", "a\tb")).has_token);
  // The literal is split after \x01 because a hex escape takes every hex digit that follows:
  // "\x01b" would be the single byte 0x1b.
  for (const char* bad : {"sekrit\n", "sekrit\r", "sekrit\x01" "b", "sekrit\x7f"}) {
    auto client = ApiClient::create(profile_for("https://h/v1/", bad), false, 10, std::chrono::seconds(1));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message, "Invalid API token: failed to parse header value");
    // The message may say that the token is invalid but must not repeat any of it.
    EXPECT_EQ(client.error().message.find("sekrit"), std::string::npos);
  }
}

TEST(ApiClientCreate, UsernameCellAndUserAgent) {
  auto profile = profile_for("https://h/v1/", "t");
  profile.username = "ada";
  // The username alone is not enough: the cell is filled from the profile only when
  // token_from_config is set as well, and an empty name leaves it unset.
  EXPECT_FALSE(client_for(profile).username->get());
  profile.token_from_config = true;
  auto client = client_for(profile);
  EXPECT_EQ(client.username->get(), "ada");
  auto copy = client;
  // The copy's cell is already filled, so setting "bob" answers with "ada".
  EXPECT_EQ(copy.username->set("bob"), "ada");
  profile.username = "";
  EXPECT_FALSE(client_for(profile).username->get());
  EXPECT_TRUE(cli_user_agent().starts_with("KavroCli/1.0.1 Rust ("));
  EXPECT_TRUE(cli_user_agent().ends_with(")"));
}

TEST(ApiClientCreate, InvalidProxyIsAConfigurationFailure) {
  // Held in an optional so that reset() can end the override straight after create, the one call
  // meant to see it.
  auto proxy = std::make_optional<kavro::testing::ScopedEnv>();
  proxy->set("HTTPS_PROXY", "http://");
  auto client = ApiClient::create(profile_for("https://h/v1/", "t"), false, 10, std::chrono::seconds(1));
  proxy.reset();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, "Invalid HTTPS_PROXY: builder error");
}

TEST(ApiClientCreate, LogRequestOnlyWithDebug) {
  auto quiet = client_for(profile_for("https://h/v1/", "t"));
  // The client is built before the capture starts, so only the output of log_request is compared.
  // GoogleTest allows one stdout capture at a time, so each must be collected before the next
  // begins.
  testing::internal::CaptureStdout();
  quiet.log_request("GET", "whoami");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  auto loud = client_for(profile_for("https://h/v1/", "t"), true);
  testing::internal::CaptureStdout();
  loud.log_request("GET", "whoami");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "GET: https://h/v1/whoami\n");
}

TEST_F(LiveClient, HeadersOfTheCommandLine) {
  auto client = client_for(profile_for(double_->url, double_->token));
  auto answer = run_task(send(client, client.request("GET", "whoami"), "Who"));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "demo");
  auto seen = last_request();
  EXPECT_EQ(seen["headers"]["authorization"], "Bearer " + double_->token);
  EXPECT_EQ(seen["headers"]["user-agent"], cli_user_agent());

  auto anonymous = client_for(profile_for(double_->url, ""));
  auto refused = run_task(send(anonymous, anonymous.request("GET", "whoami"), "Who"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  // An empty token leaves the header out altogether instead of sending a bare "Bearer".
  EXPECT_FALSE(last_request()["headers"].contains("authorization"));
}

// The functions differ in which statuses they pass on as answers. send lets even 401 through;
// send_authenticated fails on 401 but passes 422; send_checked fails on both yet passes 409, so a
// caller can handle a conflict itself; fetch_text fails on 409 too.
TEST_F(LiveClient, StatusRules) {
  auto client = client_for(profile_for(double_->url, double_->token));
  // Injected answers are matched here by path, whatever the method, and serve more than one
  // request: conflict is asked for by POST and then by GET.
  double_->inject({{"path", "/v1/conflict"}, {"status", 409}, {"body", {{"message", "exists"}}}});
  double_->inject({{"path", "/v1/broken"}, {"status", 422},
                   {"body", {{"message", "bad input"}, {"rejected", {{{"line", 3}, {"reason", "no title"}}}}}}});
  double_->inject({{"path", "/v1/expired"}, {"status", 401}, {"body", "nope"}});

  auto conflict_checked = run_task(send_checked(client, client.request("POST", "conflict"), "Write"));
  ASSERT_TRUE(conflict_checked);
  EXPECT_EQ(conflict_checked->status, 409);
  auto conflict_text = run_task(fetch_text(client, client.request("GET", "conflict"), "Read"));
  ASSERT_FALSE(conflict_text);
  // The message comes from the JSON body's "message" member, while the body is kept as received.
  EXPECT_EQ(conflict_text.error(), (ApiFailure{"exists", R"({"message":"exists"})", 409}));

  auto rejected = run_task(send_checked(client, client.request("POST", "broken"), "Write"));
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message, "bad input [3: no title]");
  EXPECT_EQ(rejected.error().status, 422);

  // The braced list needs a single pointer type, so these three functions must keep the same
  // signature.
  for (auto* op : {&send_checked, &send_authenticated, &fetch_text}) {
    auto expired = run_task((*op)(client, client.request("GET", "expired"), "Read"));
    ASSERT_FALSE(expired);
    // On 401 the hint to sign in again takes the place of the usual message, but the server's body
    // is still kept.
    EXPECT_EQ(expired.error(), (ApiFailure{std::string(kReauthHint), "nope", 401}));
  }
  auto passed = run_task(send(client, client.request("GET", "expired"), "Read"));
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->status, 401);
  auto authenticated = run_task(send_authenticated(client, client.request("POST", "broken"), "Write"));
  ASSERT_TRUE(authenticated);
  EXPECT_EQ(authenticated->status, 422);

  auto bytes = run_task(fetch_bytes(client, client.request("GET", "expired"), "Read"));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().body, "nope");
}

TEST_F(LiveClient, BodiesAndHeaders) {
  auto client = client_for(profile_for(double_->url, double_->token));
  double_->inject({{"path", "/v1/latin1"}, {"status", 200}, {"body", "caf\xc3\xa9"},
                   {"headers", {{"x-kvr-type", "file"}}}});
  auto bytes = run_task(fetch_bytes(client, client.request("GET", "latin1"), "Read"));
  ASSERT_TRUE(bytes) << bytes.error().message;
  // The header was injected in lower case and is found under another casing.
  EXPECT_EQ(bytes->headers.get("X-Kvr-Type"), "file");
  EXPECT_EQ(bytes->body, "caf\xc3\xa9");

  auto cut = run_task(send(client, client.request("GET", "whoami"), "Who"));
  ASSERT_TRUE(cut);
  double_->inject({{"path", "/v1/malformed"}, {"malformed", true}});
  auto malformed = run_task(send(client, client.request("GET", "malformed"), "Read"));
  ASSERT_TRUE(malformed);  // a body cut short is still an answer to a text read
}

TEST_F(LiveClient, TransportFailures) {
  const kavro::test::ClosedPort closed_port;
  auto closed = client_for(profile_for(fmt::format("http://127.0.0.1:{}/v1/", closed_port.port()), "t"));
  auto refused = run_task(send(closed, closed.request("GET", "whoami"), "Could not load profile overview"));
  ASSERT_FALSE(refused);
  // The caller's label opens the message, and status 0 with no body shows that no answer came.
  EXPECT_TRUE(refused.error().message.starts_with("Could not load profile overview: ")) << refused.error().message;
  EXPECT_EQ(refused.error().status, 0);
  EXPECT_FALSE(refused.error().body);

  auto client = client_for(profile_for(double_->url, "secret-token-value"));
  // request_url does not fail on a bad URL; it records url_error in the request, and send reports
  // it later under the caller's label.
  ApiRequest unparsable = client.request_url("GET", "http://[::zz]/");
  ASSERT_TRUE(unparsable.url_error);
  auto failed = run_task(send(client, std::move(unparsable), "Read"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Read: builder error: invalid IPv6 address");

  double_->inject({{"path", "/v1/slow"}, {"delayMs", 3000}});
  // The answer is delayed by 3000 ms and this client gives up after 200 ms, so the timeout is
  // certain to come first.
  auto quick = ApiClient::create(profile_for(double_->url, "secret-token-value"), false, 10, std::chrono::milliseconds(200));
  ASSERT_TRUE(quick);
  auto timed_out = run_task(send(*quick, quick->request("GET", "slow"), "Read"));
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().message.starts_with("Read: ")) << timed_out.error().message;
  // Transport errors end up in front of the user, so the token must not appear in their text.
  EXPECT_EQ(timed_out.error().message.find("secret-token-value"), std::string::npos);

  double_->inject({{"path", "/v1/dropped"}, {"drop", true}});
  auto dropped = run_task(send(client, client.request("GET", "dropped"), "Read"));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().message.find("secret-token-value"), std::string::npos);
}

TEST_F(LiveClient, SignedInUsernameIsFetchedOnce) {
  auto client = client_for(profile_for(double_->url, double_->token));
  EXPECT_EQ(run_task(signed_in_username(client, "Who")).value(), "demo");
  EXPECT_EQ(run_task(signed_in_username(client, "Who")).value(), "demo");
  // Two calls but one logged request: the second name comes from the client's username cell, which
  // the first call filled.
  EXPECT_EQ(double_->log().size(), 1u);
  auto anonymous = client_for(profile_for(double_->url, ""));
  auto refused = run_task(signed_in_username(anonymous, "Who"));
  ASSERT_FALSE(refused);
  // Without a token the caller gets the sign-in hint as a failure, not an empty name.
  EXPECT_EQ(refused.error().message, kReauthHint);
}
