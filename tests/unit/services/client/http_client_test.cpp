// Trusted roots and proxies on real connections: the service double over HTTPS with
// certificates of a test authority, and tinyproxy as the forward proxy.
#include "services/client/http_client.hpp"

#include <gtest/gtest.h>

#include "platform/http_test_server.hpp"
#include "platform/runtime.hpp"
#include "services/client/api_client.hpp"
#include "services/client/send.hpp"
#include "services/config/profile.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace kavro::services::client;
using kavro::services::config::CaBundleSetting;
using kavro::services::config::CaBundleSource;
using kavro::services::config::Profile;
namespace runtime = kavro::platform::runtime;
namespace fs = std::filesystem;

namespace {

using kavro::testing::run_task;

// Both clear_proxy_environment and saved_client_environment walk this list, so a name added here
// is cleared for the tests and put back after them in one step.
constexpr const char* kProfileVariables[] = {"SSL_CERT_FILE", "SSL_CERT_DIR", "KAVRO_CA_BUNDLE", "KAVRO_TOKEN",
                                              "KAVRO_API_ROOT"};

// The proxy variables and those that choose the trust store or the profile.
void clear_proxy_environment() {
  // The qualified name reaches the shared helper; an unqualified call would find this function
  // again and recurse.
  kavro::testing::clear_proxy_environment();
  for (const char* name : kProfileVariables) unsetenv(name);
}

// The same variables, put back as they were when the guard goes.
kavro::testing::ScopedEnv saved_client_environment() {
  // Every name is handed to the guard up front, so the tests can call plain setenv and unsetenv
  // afterwards and still leave the outer environment as it was.
  kavro::testing::ScopedEnv env;
  for (const char* name : kavro::testing::kProxyVariables) env.set(name, std::nullopt);
  for (const char* name : kProfileVariables) env.set(name, std::nullopt);
  return env;
}

// The token is fixed and not one the doubles know, so a request that gets through is answered with
// 401. The 10 is the connect limit in seconds, the same argument that
// HandshakeFailuresAreNotCertificateAdvice varies.
ApiClient cli_client(const std::string& root, const CaBundleSetting& ca = {}) {
  Profile profile;
  profile.api_root = root;
  profile.token = "secret-token-value";
  profile.ca_bundle = ca;
  auto made = ApiClient::create(profile, false, 10, std::chrono::seconds(20));
  EXPECT_TRUE(made) << (made ? "" : made.error().message);
  return std::move(*made);
}

// Runs the send task to its end and hands back its result. "Could not load" becomes the start of a
// failure message. An HTTP error status is still an answer here: a 401 arrives as a TextResponse,
// and only a request that gets no response takes the error side.
std::expected<TextResponse, ApiFailure> whoami(const ApiClient& client) {
  return run_task(send(client, client.request("GET", "whoami"), "Could not load"));
}

// Three HTTPS doubles that differ only in the certificate they present: a valid one, an expired
// one and one for another host. They start once for the suite and are shared by its tests, while
// the environment guard is renewed for each test.
class TlsLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The certificates have to exist first, because each double takes its options from them.
    certs_ = new kavro::test::TestCertificates();
    good_ = new kavro::test::ServiceDouble(certs_->double_options("server"));
    expired_ = new kavro::test::ServiceDouble(certs_->double_options("expired"));
    wrong_ = new kavro::test::ServiceDouble(certs_->double_options("wrong"));
  }
  static void TearDownTestSuite() {
    // The doubles go before the certificates they were started with.
    delete good_;
    delete expired_;
    delete wrong_;
    delete certs_;
  }
  void SetUp() override { clear_proxy_environment(); }
  // Built with the fixture object, before SetUp, and destroyed after the test body, so each test
  // saves and restores the environment on its own.
  kavro::testing::ScopedEnv env_ = saved_client_environment();
  // The source only labels where the path is said to come from. It does not change which file is
  // read, but trust failures quote it.
  static CaBundleSetting bundle(CaBundleSource source = CaBundleSource::CommandLine, bool ignore = false) {
    return CaBundleSetting{certs_->ca(), ignore, source};
  }
  // Pointers filled in SetUpTestSuite: plain static objects would generate certificates and start
  // servers during static initialization, before the test runner is in control.
  static inline kavro::test::TestCertificates* certs_ = nullptr;
  static inline kavro::test::ServiceDouble* good_ = nullptr;
  static inline kavro::test::ServiceDouble* expired_ = nullptr;
  static inline kavro::test::ServiceDouble* wrong_ = nullptr;
};

}  // namespace

TEST_F(TlsLive, UnknownAuthorityGivesTrustAdvice) {
  // No bundle is given and SetUp cleared the trust store variables, so only the platform store can
  // vouch for the double, and it does not hold the test authority.
  auto failed = whoami(cli_client(good_->url));
  ASSERT_FALSE(failed);
  const std::string& m = failed.error().message;
  // Prefix and advice are checked separately; the verification text between them is left open.
  EXPECT_TRUE(m.starts_with("Could not load: ")) << m;
  EXPECT_TRUE(m.ends_with(": the certificate for 127.0.0.1 was not signed by an authority in the platform trust "
                          "store. Trust the signing CA with --ca-bundle <pem>, the profile's `ca_bundle` key, or "
                          "KAVRO_CA_BUNDLE"))
      << m;
  // The token travels with the request, so a failure message must be shown not to carry it.
  EXPECT_EQ(m.find("secret-token-value"), std::string::npos);

  // With the ignore flag set the connection is refused all the same; the flag only adds a closing
  // sentence to the trust advice.
  auto ignored = whoami(cli_client(good_->url, CaBundleSetting{std::nullopt, true, CaBundleSource::Platform}));
  ASSERT_FALSE(ignored);
  EXPECT_TRUE(ignored.error().message.ends_with(
      "KAVRO_CA_BUNDLE. The profile still sets `ignore_ssl_warn`, which Kavro no longer honours: point `ca_bundle` "
      "at the signing authority instead of disabling verification"))
      << ignored.error().message;
}

TEST_F(TlsLive, BundleFromEverySourceMakesItPass) {
  // The same file is given under three labels, so a source that was reported but not loaded would
  // fail here.
  for (auto source : {CaBundleSource::CommandLine, CaBundleSource::ConfigKey, CaBundleSource::Environment}) {
    auto answer = whoami(cli_client(good_->url, bundle(source)));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 401);  // the test token is unknown to the double: the answer came through
  }
}

// Takes the bundle through profile resolution twice, first from a config file and then from the
// environment alone, and makes a real request with each result.
TEST_F(TlsLive, ProfileResolutionCarriesTheBundle) {
  auto dir = kavro::testing::make_temp_dir("tls-profile");
  // The stream is a temporary that is destroyed at the end of this statement, so the file is
  // flushed and closed before resolve_profile opens it.
  std::ofstream(dir / "kavro.conf") << fmt::format(
      "[general]\nprofile = p\n\n[profile:p]\ntoken = {}\nusername = demo\napi_root = {}\nca_bundle = {}\n",
      good_->token, good_->url, certs_->ca().string());
  kavro::services::config::ProfileRequest request;
  request.config_path = dir / "kavro.conf";
  // SetUp cleared KAVRO_CA_BUNDLE before this snapshot, so the bundle can come only from the
  // config key.
  auto from_file = kavro::services::config::resolve_profile(request, kavro::common::EnvSnapshot::capture());
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->ca_bundle.source, CaBundleSource::ConfigKey);
  auto client = ApiClient::create(*from_file, false, 10, std::chrono::seconds(20));
  ASSERT_TRUE(client);
  auto answer = whoami(*client);
  ASSERT_TRUE(answer) << answer.error().message;
  // This profile holds the double's own token, so the double answers with a name instead of the
  // 401 that cli_client gets.
  EXPECT_EQ(answer->body, "demo");

  setenv("KAVRO_CA_BUNDLE", certs_->ca().c_str(), 1);
  setenv("KAVRO_TOKEN", good_->token.c_str(), 1);
  setenv("KAVRO_API_ROOT", good_->url.c_str(), 1);
  kavro::services::config::ProfileRequest none;
  // This file is never written, so the token, root and bundle must all come from the variables set
  // above.
  none.config_path = dir / "missing.conf";
  auto from_env = kavro::services::config::resolve_profile(none, kavro::common::EnvSnapshot::capture());
  // Cleared after the snapshot and before the client is built: the client has to work from the
  // resolved profile and not from variables that happen to be set. It also comes before the
  // assertions, which may leave the test early.
  clear_proxy_environment();
  ASSERT_TRUE(from_env);
  EXPECT_EQ(from_env->ca_bundle.source, CaBundleSource::Environment);
  auto env_client = ApiClient::create(*from_env, false, 10, std::chrono::seconds(20));
  ASSERT_TRUE(env_client);
  // No username was configured this time, yet the body is the same, so the name comes from the
  // double and not from the profile.
  EXPECT_EQ(whoami(*env_client).value().body, "demo");
  fs::remove_all(dir);
}

TEST_F(TlsLive, ExpiredCertificate) {
  // The bundle makes the signer trusted, which leaves the validity period as the only thing wrong
  // with this certificate.
  auto failed = whoami(cli_client(expired_->url, bundle()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Could not load: certificate has expired: the certificate for 127.0.0.1 is outside its validity period. "
            "Renew the server certificate, or check this machine's clock");
  // The hint about the ignored setting belongs to trust advice alone. Pointing `ca_bundle`
  // elsewhere would not help with an expired certificate, so it must stay out even with the flag
  // set.
  auto ignored = whoami(cli_client(expired_->url, bundle(CaBundleSource::CommandLine, true)));
  ASSERT_FALSE(ignored);
  EXPECT_EQ(ignored.error().message.find("ignore_ssl_warn"), std::string::npos);
}

TEST_F(TlsLive, WrongHostName) {
  // The signer is trusted here too, so the failure can only be about the name.
  auto failed = whoami(cli_client(wrong_->url, bundle()));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.ends_with(
      ": the certificate is signed by a trusted authority but is not valid for 127.0.0.1. Check the API root host, "
      "or reissue the certificate with 127.0.0.1 as a subject alternative name"))
      << failed.error().message;
}

TEST_F(TlsLive, BundleThatDoesNotHoldTheSigner) {
  auto other = kavro::testing::make_temp_dir("other-ca");
  // Makes a second, unrelated authority. The -nodes option leaves its key unencrypted, so openssl
  // does not stop to ask for a passphrase.
  ASSERT_EQ(kavro::test::run_command(fmt::format(
                "openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout {0}/k "
                "-out {0}/other.pem -days 2 -subj /CN=other >/dev/null 2>&1",
                other.string())),
            0);
  // The bundle is well formed, so the client builds and the failure comes only with the handshake.
  // Compare UnusableBundleFailsTheClientBuild, where the file itself is refused.
  auto failed = whoami(cli_client(good_->url, CaBundleSetting{other / "other.pem", false, CaBundleSource::Environment}));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.ends_with(fmt::format(
      ": `{}` (from KAVRO_CA_BUNDLE) does not contain an authority that signed the certificate for 127.0.0.1",
      (other / "other.pem").string())))
      << failed.error().message;
  fs::remove_all(other);
}

// Handshakes that end before any certificate is looked at are not about the
// certificate: no advice to hunt for a CA bundle, but the handshake's own failure.
TEST_F(TlsLive, HandshakeFailuresAreNotCertificateAdvice) {
  namespace net = boost::asio;
  using kavro::test::tcp;
  // Wraps an action in a server handler that first takes up to 512 bytes of the client's hello, so
  // the action meets a client that is already in its handshake. The request argument is unused
  // because nothing was parsed, and a read error is dropped since the action runs either way. The
  // action is captured by value because the handler outlives this call.
  auto hello_then = [](std::function<void(tcp::socket&)> act) {
    return [act](const kavro::test::ReceivedRequest&, tcp::socket& s) {
      char hello[512];
      boost::system::error_code ec;
      s.read_some(net::buffer(hello), ec);
      act(s);
    };
  };
  struct Case {
    std::string name;
    kavro::test::TestHttpServer::Handler serve;
    std::string failure;  // what the handshake's failure text holds
    // Only the silent peer waits out the connect deadline; every other case must not
    // meet it however slowly the server thread gets scheduled, so theirs is far away.
    unsigned connect_seconds = 60;
  };
  std::vector<Case> cases;
  // The client expects a TLS record and gets the start of an HTTP status line, whose bytes do not
  // make a known record version.
  cases.push_back({"plain HTTP on the port", hello_then([](tcp::socket& s) {
                     kavro::test::write_response(s, 400, "Bad Request", {}, "not TLS");
                   }),
                   "wrong version number"});
  cases.push_back({"reset during the handshake", hello_then([](tcp::socket& s) {
                     boost::system::error_code ec;
                     // Lingering with a zero timeout makes close send a reset instead of an
                     // orderly end of stream, which is what sets this case apart from "closed
                     // during the handshake".
                     s.set_option(tcp::socket::linger(true, 0), ec);
                     s.close(ec);
                   }),
                   "Connection reset by peer"});
  cases.push_back({"fatal handshake_failure alert", hello_then([](tcp::socket& s) {
                     // The alert is written as raw bytes, so the server side needs no TLS library
                     // to refuse the client.
                     const unsigned char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
                     boost::system::error_code ec;
                     net::write(s, net::buffer(alert), ec);
                   }),
                   "alert handshake failure"});
  cases.push_back({"protocol_version alert", hello_then([](tcp::socket& s) {
                     // Only the last byte differs from the alert above, and that alone changes the
                     // reason the client reports.
                     const unsigned char alert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46};
                     boost::system::error_code ec;
                     net::write(s, net::buffer(alert), ec);
                   }),
                   "alert protocol version"});
  // The action does nothing: the handler returns after reading the hello and the client sees the
  // stream end without any reply.
  cases.push_back({"closed during the handshake", hello_then([](tcp::socket&) {}), "SSL_ERROR_SYSCALL"});
  // The server holds the connection open until the client gives up, so the limit of 1 second is
  // what ends this case.
  cases.push_back({"no answer to the hello", hello_then([](tcp::socket& s) { kavro::test::wait_for_close(s); }),
                   "SSL connection timeout", 1});
  for (auto& c : cases) {
    // Each case gets its own server. It must not try to read a request before calling the handler,
    // because a TLS hello is not HTTP.
    kavro::test::TestHttpServer server(c.serve, /*read_request_first=*/false);
    Profile profile;
    profile.api_root = fmt::format("https://127.0.0.1:{}/v1/", server.port());
    profile.token = "secret-token-value";
    // The third argument is the connect deadline, and it covers the TLS handshake too: the silent
    // peer accepts the connection and is still timed out by it.
    auto client = ApiClient::create(profile, false, c.connect_seconds, std::chrono::seconds(60));
    ASSERT_TRUE(client) << client.error().message;
    auto failed = whoami(*client);
    ASSERT_FALSE(failed) << c.name;
    const std::string& m = failed.error().message;
    EXPECT_TRUE(m.starts_with("Could not load: TLS handshake with 127.0.0.1 failed: ")) << c.name << ": " << m;
    EXPECT_NE(m.find(c.failure), std::string::npos) << c.name << ": " << m;
    EXPECT_EQ(m.find("certificate"), std::string::npos) << c.name << ": " << m;
  }
}

// The bundle is read when the client is built, whatever the scheme: no request is
// needed to learn that it cannot be used, and no request goes out without it.
TEST_F(TlsLive, UnusableBundleFailsTheClientBuild) {
  kavro::test::ServiceDouble plain;
  const fs::path missing = "/nonexistent/kavro-ca.pem";
  // The guard removes the directory on every way out, including an assertion that returns early.
  const kavro::testing::TempDir key_only_dir("key-only");
  const fs::path& key_only = key_only_dir.path();
  // The file is valid PEM but holds only a private key, so it can be read and still offers no
  // certificate.
  ASSERT_EQ(kavro::test::run_command(fmt::format(
                "openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 -out {}/key.pem >/dev/null 2>&1",
                key_only.string())),
            0);
  struct Case {
    std::string root;
    CaBundleSetting ca;
    std::string message;
  };
  // The two unreadable cases name the source of the path, each in its own words; the bundle
  // without certificates is named by path alone.
  const std::vector<Case> cases{
      {good_->url, CaBundleSetting{missing, false, CaBundleSource::CommandLine},
       "Could not configure TLS: Could not read the certificate bundle `/nonexistent/kavro-ca.pem` from --ca-bundle: "
       "No such file or directory (os error 2)"},
      {plain.url, CaBundleSetting{missing, false, CaBundleSource::ConfigKey},
       "Could not configure TLS: Could not read the certificate bundle `/nonexistent/kavro-ca.pem` from the config "
       "file's `ca_bundle`: No such file or directory (os error 2)"},
      {plain.url, CaBundleSetting{key_only / "key.pem", false, CaBundleSource::Environment},
       fmt::format("Could not configure TLS: The certificate bundle `{}` contains no PEM certificates",
                   (key_only / "key.pem").string())},
  };
  for (const auto& c : cases) {
    Profile profile;
    profile.api_root = c.root;
    profile.token = "secret-token-value";
    profile.ca_bundle = c.ca;
    auto made = ApiClient::create(profile, false, 10, std::chrono::seconds(20));
    ASSERT_FALSE(made) << c.root;
    EXPECT_EQ(made.error().message, c.message);
    // Status 0 and no body mark a failure that came without any HTTP response.
    EXPECT_EQ(made.error().status, 0);
    EXPECT_FALSE(made.error().body);
    // The backends' clients refuse the bundle with its own text.
    auto backend = configure_builder(20, c.ca);
    ASSERT_FALSE(backend);
    // configure_builder returns the bare reason and ApiClient puts the prefix before it, so adding
    // the prefix here lets one expected text serve both.
    EXPECT_EQ("Could not configure TLS: " + backend.error(), c.message);
  }
  // Two of the cases were aimed at this double, and neither got as far as sending a request.
  EXPECT_TRUE(plain.log().empty());
}

namespace {

// Sends requests to a plain and an HTTPS double while the environment points at a real forward
// proxy, and reads the proxy's log to learn which route was taken. The proxy's log runs on through
// the suite, so tests compare counts rather than expect a fixed number.
class ProxyLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new kavro::test::TestCertificates();
    plain_ = new kavro::test::ServiceDouble();
    secure_ = new kavro::test::ServiceDouble(certs_->double_options("server"));
    proxy_ = new kavro::test::ForwardProxy();
  }
  static void TearDownTestSuite() {
    // The proxy goes first, ahead of the doubles it forwards to.
    delete proxy_;
    delete plain_;
    delete secure_;
    delete certs_;
  }
  void SetUp() override {
    clear_proxy_environment();
    // NoProxyGoesDirect expects exactly one logged request, so the plain double must not carry
    // over entries from earlier tests.
    plain_->reset();
  }
  // Runs before env_ is destroyed, so the test's own values are gone by the time the saved ones
  // are put back.
  void TearDown() override { clear_proxy_environment(); }
  kavro::testing::ScopedEnv env_ = saved_client_environment();
  // Log lines of the proxy that name the double's port, counted before and after.
  static std::size_t proxied_requests(int port) {
    const std::string log = proxy_->log();
    const std::string needle = fmt::format("127.0.0.1:{}", port);
    std::size_t count = 0;
    // Counts mentions of the address, not requests: one request may be logged more than once. That
    // is why the tests ask only whether the count grew or stayed the same.
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
    return count;
  }
  static inline kavro::test::TestCertificates* certs_ = nullptr;
  static inline kavro::test::ServiceDouble* plain_ = nullptr;
  static inline kavro::test::ServiceDouble* secure_ = nullptr;
  static inline kavro::test::ForwardProxy* proxy_ = nullptr;
};

}  // namespace

TEST_F(ProxyLive, HttpProxyUpperAndLowerCase) {
  for (const char* name : {"HTTP_PROXY", "http_proxy"}) {
    // Without this the upper-case variable from the first round would still be set and could hide
    // a lower-case one that is not read.
    clear_proxy_environment();
    setenv(name, proxy_->url().c_str(), 1);
    const std::size_t before = proxied_requests(plain_->port);
    auto answer = whoami(cli_client(plain_->url));
    ASSERT_TRUE(answer) << name << ": " << answer.error().message;
    EXPECT_GT(proxied_requests(plain_->port), before) << name;
  }
}

TEST_F(ProxyLive, HostAndPortWithoutScheme) {
  // A bare host and port has to be taken as an HTTP proxy, without an error over the missing
  // scheme.
  setenv("HTTP_PROXY", fmt::format("127.0.0.1:{}", proxy_->port()).c_str(), 1);
  const std::size_t before = proxied_requests(plain_->port);
  ASSERT_TRUE(whoami(cli_client(plain_->url)));
  EXPECT_GT(proxied_requests(plain_->port), before);
}

TEST_F(ProxyLive, NoProxyGoesDirect) {
  setenv("HTTP_PROXY", proxy_->url().c_str(), 1);
  setenv("NO_PROXY", "localhost,127.0.0.1", 1);
  const std::size_t before = proxied_requests(plain_->port);
  ASSERT_TRUE(whoami(cli_client(plain_->url)));
  // An unchanged count shows the proxy was passed by, and the double's own log in the next check
  // shows that the request did arrive.
  EXPECT_EQ(proxied_requests(plain_->port), before);
  EXPECT_EQ(plain_->log().size(), 1u);

  // An empty NO_PROXY hides no_proxy: the request goes through the proxy again.
  setenv("NO_PROXY", "", 1);
  // If this value were read, the request would go direct again and the count would not grow.
  setenv("no_proxy", "127.0.0.1", 1);
  ASSERT_TRUE(whoami(cli_client(plain_->url)));
  // The first count still serves as the baseline because the direct request added nothing to it.
  EXPECT_GT(proxied_requests(plain_->port), before);
}

TEST_F(ProxyLive, HttpsThroughTheProxyStillVerifies) {
  setenv("https_proxy", proxy_->url().c_str(), 1);
  const std::size_t before = proxied_requests(secure_->port);
  // The proxy only tunnels the connection, so the TLS handshake is still between the client and
  // the double, and the bundle decides whether it is accepted.
  auto trusted = whoami(cli_client(secure_->url, CaBundleSetting{certs_->ca(), false, CaBundleSource::CommandLine}));
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_GT(proxied_requests(secure_->port), before);
  // The same route without the bundle must fail on trust, which shows that going through a proxy
  // does not switch verification off.
  auto untrusted = whoami(cli_client(secure_->url));
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message.find("was not signed by an authority"), std::string::npos)
      << untrusted.error().message;
}

TEST_F(ProxyLive, SchemeProxiesBeforeAllProxy) {
  // ALL_PROXY points at a closed port: only requests that fall through to it fail.
  const kavro::test::ClosedPort closed;
  setenv("ALL_PROXY", fmt::format("http://127.0.0.1:{}", closed.port()).c_str(), 1);
  // No HTTP_PROXY is set yet, so the plain request falls through to the closed port. This failure
  // proves ALL_PROXY is used at all.
  auto through_all = whoami(cli_client(plain_->url));
  ASSERT_FALSE(through_all);
  setenv("HTTP_PROXY", proxy_->url().c_str(), 1);
  auto through_http = whoami(cli_client(plain_->url));
  ASSERT_TRUE(through_http) << through_http.error().message;
  // HTTP_PROXY does not apply to an https target, so this one still goes to the closed port. The
  // bundle is given so that trust cannot be the reason for the failure.
  auto https_falls_to_all =
      whoami(cli_client(secure_->url, CaBundleSetting{certs_->ca(), false, CaBundleSource::CommandLine}));
  ASSERT_FALSE(https_falls_to_all);

  unsetenv("HTTP_PROXY");
  setenv("all_proxy", proxy_->url().c_str(), 1);
  // The upper-case variable has to go, or it would win over the lower-case one and lead to the
  // closed port again.
  unsetenv("ALL_PROXY");
  const std::size_t before = proxied_requests(plain_->port);
  ASSERT_TRUE(whoami(cli_client(plain_->url)));
  EXPECT_GT(proxied_requests(plain_->port), before);
}
