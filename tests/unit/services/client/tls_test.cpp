/*
 * Checks how trust roots are loaded and how TLS failures are put into words, without any network.
 * The advice tests hand made-up causes to explain_tls_error and describe_connect_error and compare
 * the whole text, so a change of wording has to be made here too. The file tests write bundles to
 * a scratch directory and pass them to load_trusted_roots. Loaded roots are cached for the
 * process, keyed by the paths in use, so a test that needs a fresh load must use a path that has
 * not been loaded before.
 */
#include "services/client/tls.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace kavro::services::client;
namespace fs = std::filesystem;

namespace {

// Stands for a profile without a bundle; the flag is the retired `ignore_ssl_warn` key, which
// affects only the advice.
CaBundleSetting platform_setting(bool ignore = false) { return CaBundleSetting{std::nullopt, ignore, CaBundleSource::Platform}; }
CaBundleSetting bundle_setting(const fs::path& path, CaBundleSource source, bool ignore = false) {
  return CaBundleSetting{path, ignore, source};
}
// A cause with a problem set means the certificate was checked and refused; a handshake failure
// leaves the problem empty. The given text opens the explanation, while the outer "error sending
// request" does not appear in it.
TransportCause certificate(CertificateProblem problem, std::string text = "certificate verify failed") {
  return TransportCause{"error sending request", TlsFailure{std::move(text), problem}};
}

// A scratch directory with a self-signed CA made by the openssl command.
class TlsFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory is made once and shared by the suite, so files written by one test stay
    // visible to the next and need names of their own.
    temp_ = std::make_unique<kavro::testing::TempDir>("tls");
    dir_ = temp_->path();
    const std::string cmd = fmt::format(
        "openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout {0}/ca.key "
        "-out {0}/ca.pem -days 30 -subj /CN=unit-test-ca >/dev/null 2>&1",
        dir_.string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() { temp_.reset(); }
  // Without this, a trust store chosen in the developer's shell would replace the platform store
  // and change the results.
  void SetUp() override { env_.set("SSL_CERT_FILE", std::nullopt).set("SSL_CERT_DIR", std::nullopt); }
  // Puts back the trust-store variables the test set.
  kavro::testing::ScopedEnv env_;
  // The stream is a temporary, so the text is on disk before the path is returned.
  static fs::path write(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    std::ofstream(path) << text;
    return path;
  }
  static std::string read(const std::string& name) { return kavro::testing::read_file(dir_ / name); }
  static inline std::unique_ptr<kavro::testing::TempDir> temp_;
  static inline fs::path dir_;
};

}  // namespace

TEST(TlsAdvice, CertificateKinds) {
  const std::string h = "api.example.com";
  // Each explanation is the verification text, a colon and the advice for its kind of problem.
  // Other is the kind that leads to advice about trust.
  EXPECT_EQ(explain_tls_error(platform_setting(), h, certificate(CertificateProblem::Validity, "certificate has expired")),
            "certificate has expired: the certificate for api.example.com is outside its validity period. Renew the "
            "server certificate, or check this machine's clock");
  EXPECT_EQ(explain_tls_error(platform_setting(), h, certificate(CertificateProblem::Revoked, "certificate revoked")),
            "certificate revoked: the certificate for api.example.com has been revoked. It has to be reissued; "
            "trusting another authority will not help");
  EXPECT_EQ(explain_tls_error(platform_setting(), h, certificate(CertificateProblem::NameMismatch, "hostname mismatch")),
            "hostname mismatch: the certificate is signed by a trusted authority but is not valid for "
            "api.example.com. Check the API root host, or reissue the certificate with api.example.com as a subject "
            "alternative name");
  EXPECT_EQ(explain_tls_error(platform_setting(), h, certificate(CertificateProblem::Other, "self-signed certificate")),
            "self-signed certificate: the certificate for api.example.com was not signed by an authority in the "
            "platform trust store. Trust the signing CA with --ca-bundle <pem>, the profile's `ca_bundle` key, or "
            "KAVRO_CA_BUNDLE");
  // With a bundle configured, the advice names that file and where its path came from instead of
  // listing the ways to set one.
  EXPECT_EQ(explain_tls_error(bundle_setting("/etc/corp.pem", CaBundleSource::ConfigKey), h,
                              certificate(CertificateProblem::Other, "unable to get local issuer certificate")),
            "unable to get local issuer certificate: `/etc/corp.pem` (from the config file's `ca_bundle`) does not "
            "contain an authority that signed the certificate for api.example.com");
}

TEST(TlsAdvice, IgnoreSslWarnOnlyForTrustAdvice) {
  const std::string tail =
      ". The profile still sets `ignore_ssl_warn`, which Kavro no longer honours: point `ca_bundle` at the signing "
      "authority instead of disabling verification";
  // The extra sentence is appended after either form of trust advice, with or without a bundle.
  auto unknown = explain_tls_error(platform_setting(true), "h", certificate(CertificateProblem::Other));
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->ends_with("or KAVRO_CA_BUNDLE" + tail));
  auto bundled = explain_tls_error(bundle_setting("b.pem", CaBundleSource::Environment, true), "h",
                                   certificate(CertificateProblem::Other));
  EXPECT_TRUE(bundled->ends_with("(from KAVRO_CA_BUNDLE) does not contain an authority that signed the certificate for h" + tail));
  // A certificate outside its validity period is not a matter of trust, so the flag adds nothing
  // here.
  auto expired = explain_tls_error(platform_setting(true), "h", certificate(CertificateProblem::Validity));
  EXPECT_EQ(expired->find("ignore_ssl_warn"), std::string::npos);
}

TEST(TlsAdvice, HandshakeAndNonTlsFailures) {
  // No certificate problem is attached, so the text is reported as a failed handshake without
  // advice.
  EXPECT_EQ(explain_tls_error(platform_setting(), "h", TransportCause{"x", TlsFailure{"wrong version number", std::nullopt}}),
            "TLS handshake with h failed: wrong version number");
  // A cause without a TLS part gives no explanation at all, which leaves the wording to the
  // caller.
  EXPECT_EQ(explain_tls_error(platform_setting(), "h", TransportCause{"Connection refused", std::nullopt}), std::nullopt);
}

TEST(TlsAdvice, HostLabels) {
  // The label is the host in lower case without its port, and an IPv6 address keeps its brackets.
  // An address that yields no host falls back to a general name.
  EXPECT_EQ(find_tls_error("https://API.example.com:8443/v1/"), "api.example.com");
  EXPECT_EQ(find_tls_error("https://[::1]:8443/v1/"), "[::1]");
  EXPECT_EQ(find_tls_error("not a url"), "the Kavro API");
  EXPECT_EQ(find_tls_error("mailto:x"), "the Kavro API");
  // Several codes share one kind: 9 and 10 are both Validity, 62 and 64 both NameMismatch. Codes
  // such as 18 and 20 end up as Other and so get the trust advice.
  EXPECT_EQ(certificate_problem(10), CertificateProblem::Validity);
  EXPECT_EQ(certificate_problem(9), CertificateProblem::Validity);
  EXPECT_EQ(certificate_problem(23), CertificateProblem::Revoked);
  EXPECT_EQ(certificate_problem(62), CertificateProblem::NameMismatch);
  EXPECT_EQ(certificate_problem(64), CertificateProblem::NameMismatch);
  EXPECT_EQ(certificate_problem(20), CertificateProblem::Other);
  EXPECT_EQ(certificate_problem(18), CertificateProblem::Other);
}

TEST(TlsAdvice, WebSocketConnectFailures) {
  using Kind = ConnectFailure::Kind;
  // A null text means the plain form is expected: the label, "connection failed" and the failure's
  // own text.
  struct Case {
    ConnectFailure failure;
    bool permanent;
    const char* text;
  };
  // Statuses 503 and 429, I/O errors and closed connections count as passing; 401, 600, protocol,
  // address and TLS failures are permanent. Only the TLS row has its text replaced by advice.
  const Case cases[] = {
      {{Kind::HttpStatus, "HTTP error: 503 Service Unavailable", 503, {}}, false,
       "Event connection failed: HTTP error: 503 Service Unavailable"},
      {{Kind::HttpStatus, "HTTP error: 429 Too Many Requests", 429, {}}, false, nullptr},
      {{Kind::HttpStatus, "HTTP error: 401 Unauthorized", 401, {}}, true, nullptr},
      {{Kind::HttpStatus, "HTTP error: 600", 600, {}}, true, nullptr},
      {{Kind::Io, "Connection refused", 0, {}}, false, nullptr},
      {{Kind::ConnectionClosed, "closed", 0, {}}, false, nullptr},
      {{Kind::AlreadyClosed, "closed", 0, {}}, false, nullptr},
      {{Kind::Protocol, "bad frame", 0, {}}, true, nullptr},
      {{Kind::Url, "bad url", 0, {}}, true, nullptr},
      {{Kind::Tls, "tls", 0, TlsFailure{"certificate has expired", CertificateProblem::Validity}}, true,
       "Event connection failed: certificate has expired: the certificate for api.example.com is outside its "
       "validity period. Renew the server certificate, or check this machine's clock"},
  };
  for (const auto& c : cases) {
    // The host named in the TLS advice is taken from this wss address.
    auto d = describe_connect_error("Event", platform_setting(), "wss://api.example.com/ws/", c.failure);
    EXPECT_EQ(d.permanent, c.permanent) << c.failure.text;
    if (c.text != nullptr) EXPECT_EQ(d.text, c.text);
    else EXPECT_EQ(d.text, "Event connection failed: " + c.failure.text);
  }
}

TEST_F(TlsFiles, BundleFailures) {
  // Readable PEM that holds a private key and no certificate.
  const auto key_only = write("key-only.pem", read("ca.key"));
  // The section is opened and never closed, which is a parse error and not an empty bundle.
  const auto broken = write("broken.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n");
  // The framing is complete, so the section counts as one certificate, but its content cannot be
  // used as one.
  const auto not_der = write("not-der.pem", "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n");
  const auto missing = dir_ / "missing.pem";
  struct Case {
    CaBundleSetting setting;
    std::string error;
  };
  // Failures to read the file say where its path came from; failures over its content name only
  // the path.
  const Case cases[] = {
      {bundle_setting(missing, CaBundleSource::CommandLine),
       fmt::format("Could not read the certificate bundle `{}` from --ca-bundle: No such file or directory (os error 2)",
                   missing.string())},
      {bundle_setting(dir_, CaBundleSource::Environment),
       fmt::format("Could not read the certificate bundle `{}` from KAVRO_CA_BUNDLE: Is a directory (os error 21)",
                   dir_.string())},
      {bundle_setting(key_only, CaBundleSource::ConfigKey),
       fmt::format("The certificate bundle `{}` contains no PEM certificates", key_only.string())},
      {bundle_setting(broken, CaBundleSource::CommandLine),
       fmt::format("Could not parse the certificate bundle `{}`: section end \"-----END CERTIFICATE-----\" missing",
                   broken.string())},
      {bundle_setting(not_der, CaBundleSource::CommandLine),
       fmt::format("None of the 1 certificates in `{}` are usable trust anchors", not_der.string())},
  };
  for (const auto& c : cases) {
    auto roots = load_trusted_roots(c.setting);
    ASSERT_FALSE(roots) << c.error;
    EXPECT_EQ(roots.error(), c.error);
  }
}

// The steps build on each other: later ones compare store handles with those of earlier ones, so
// their order and the environment at each load matter.
TEST_F(TlsFiles, RootsAreCachedPerKeyAndBundlesAdd) {
  const auto ca = dir_ / "ca.pem";
  // Pointing SSL_CERT_FILE at an empty file takes the machine's own store out of the test.
  const auto empty = write("empty.pem", "");
  setenv("SSL_CERT_FILE", empty.c_str(), 1);
  // Nothing usable from the platform side: the built-in public roots stand in.
  auto builtin = load_trusted_roots(platform_setting());
  ASSERT_TRUE(builtin) << builtin.error();
  // A lower bound is enough to tell the public roots from a single test authority, and it holds
  // when their number changes.
  EXPECT_GT(builtin->http.roots.roots(), 100u);
  // The two configurations differ in what they offer: http names its protocol, plain names none.
  // They share one root store, as the equal handles show.
  EXPECT_EQ(builtin->http.alpn, std::vector<std::string>{"http/1.1"});
  EXPECT_TRUE(builtin->plain.alpn.empty());
  EXPECT_EQ(builtin->http.roots.native(), builtin->plain.roots.native());

  // SSL_CERT_FILE replaces the platform store; the bundle adds to it.
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
  auto replaced = load_trusted_roots(platform_setting());
  ASSERT_TRUE(replaced);
  // Exactly one root means neither the platform's roots nor the built-in ones were mixed in.
  EXPECT_EQ(replaced->http.roots.roots(), 1u);
  // The ignore flag is not part of the cache key, and tls_client_config draws on the same cached
  // store as load_trusted_roots.
  auto again = tls_client_config(platform_setting(true));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->roots.native(), replaced->http.roots.native());

  // The same certificate under a new path, so a different store can only come from the path and
  // not from the content.
  const auto second = write("second.pem", read("ca.pem"));
  auto added = load_trusted_roots(bundle_setting(second, CaBundleSource::CommandLine));
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_NE(added->http.roots.native(), replaced->http.roots.native());

  // SSL_CERT_FILE is unchanged, so the different store below shows that the directory is part of
  // the key as well.
  setenv("SSL_CERT_DIR", dir_.c_str(), 1);
  auto with_dir = load_trusted_roots(platform_setting());
  ASSERT_TRUE(with_dir);
  EXPECT_NE(with_dir->http.roots.native(), replaced->http.roots.native());

  // The cache is keyed by path: a later change of the file is not seen.
  unsetenv("SSL_CERT_DIR");
  // Opening the stream truncates the file, so reading it afresh would find no certificate and
  // fail.
  std::ofstream(second) << "garbage";
  // SSL_CERT_DIR is unset again by now, so the key is the same as when `added` was loaded.
  auto cached = load_trusted_roots(bundle_setting(second, CaBundleSource::CommandLine));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->http.roots.native(), added->http.roots.native());
}

TEST_F(TlsFiles, PlatformStoreLoads) {
  auto roots = load_trusted_roots(platform_setting());
  ASSERT_TRUE(roots) << roots.error();
  // The size of the store depends on the machine, so the test asks only that it is not empty.
  EXPECT_GT(roots->http.roots.roots(), 0u);
}
