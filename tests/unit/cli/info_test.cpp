#include "cli/info.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

using namespace kavro::cli;
namespace fs = std::filesystem;

TEST(ProxySetting, CredentialsNeverShow) {
  struct Case {
    std::string name;
    std::string value;
    std::string shown;
  };
  const Case cases[] = {
      {"HTTPS_PROXY", "http://proxy.example:3128/some/path?q=1#f", "http://proxy.example:3128/"},
      {"HTTP_PROXY", "http://proxy.example", "http://proxy.example/"},
      {"HTTPS_PROXY", "http://user:secret@proxy.example:3128", "<configured>"},
      {"HTTPS_PROXY", "http://user@proxy.example:3128", "<configured>"},
      {"ALL_PROXY", "socks5://10.0.0.1:1080", "socks5://10.0.0.1:1080/"},
      {"HTTP_PROXY", "", "<configured>"},
      {"HTTP_PROXY", "not a url", "<configured>"},
      {"NO_PROXY", "localhost,.internal", "<configured>"},
      {"no_proxy", "http://x.example", "<configured>"},
      {"No_Proxy", "*", "<configured>"},
  };
  for (const Case& c : cases) EXPECT_EQ(info::proxy_setting(c.name, c.value), c.shown) << c.name << "=" << c.value;
}

TEST(ProxySettings, SortedByNameUpperCaseFirst) {
  const std::map<std::string, std::string> env = {
      {"http_proxy", "http://b.example"}, {"HTTP_PROXY", "http://a.example"}, {"NO_PROXY", "x"},
      {"HTTPS_PROXY", std::string("http://\xff.example")}};
  auto entries = info::proxy_settings([&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_EQ(info::proxy_map_text(entries),
            R"({"HTTP_PROXY": "http://a.example/", "NO_PROXY": "<configured>", "http_proxy": "http://b.example/"})");
  EXPECT_EQ(info::proxy_map_text({}), "{}");
}

TEST(ProxyMapText, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(info::escape_debug("a\"b\\c\nd\x1b"), "a\\\"b\\\\c\\nd\\u{1b}");
}

TEST(TlsTrust, NamesTheBundleAndItsSource) {
  kavro::services::config::CaBundleSetting ca;
  EXPECT_EQ(info::tls_trust_text(ca), "platform trust store");
  ca.path = fs::path("/etc/corp.pem");
  ca.source = kavro::services::config::CaBundleSource::CommandLine;
  EXPECT_EQ(info::tls_trust_text(ca), "platform trust store plus /etc/corp.pem (from --ca-bundle)");
  ca.source = kavro::services::config::CaBundleSource::ConfigKey;
  EXPECT_EQ(info::tls_trust_text(ca), "platform trust store plus /etc/corp.pem (from the config file's `ca_bundle`)");
  ca.source = kavro::services::config::CaBundleSource::Environment;
  EXPECT_EQ(info::tls_trust_text(ca), "platform trust store plus /etc/corp.pem (from KAVRO_CA_BUNDLE)");
}

TEST(Ipv4Address, LiteralsAndFailures) {
  EXPECT_EQ(info::ipv4_address_text("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(info::ipv4_address_text("::1"), "unavailable (gaierror: no IPv4 address found for ::1)");
  EXPECT_TRUE(info::ipv4_address_text("no-such-host.invalid").starts_with("unavailable (gaierror: "));
}

TEST(ConfigPathLines, ExistenceAndWriteability) {
  const kavro::testing::TempDir temp{"info"};
  const fs::path dir = temp.path();
  const fs::path file = dir / "kavro.conf";
  std::ofstream(file) << "[general]\n";
  EXPECT_EQ(info::config_path_lines(file),
            "Current config folder: " + dir.string() + "\nFolder exists: true\nFolder is writeable: true\n\n" +
                "Current config path:  " + file.string() + "\nFile exists: true\nFile is writeable: true\n\n");

  ::chmod(file.c_str(), 0444);
  ::chmod(dir.c_str(), 0555);
  EXPECT_EQ(info::config_path_lines(file),
            "Current config folder: " + dir.string() + "\nFolder exists: true\nFolder is writeable: false\n\n" +
                "Current config path:  " + file.string() + "\nFile exists: true\nFile is writeable: false\n\n");
  ::chmod(dir.c_str(), 0700);

  const fs::path missing = dir / "nope" / "kavro.conf";
  EXPECT_EQ(info::config_path_lines(missing),
            "Current config folder: " + (dir / "nope").string() + "\nFolder exists: false\nFolder is writeable: false\n\n" +
                "Current config path:  " + missing.string() + "\nFile exists: false\nFile is writeable: false\n\n");
  EXPECT_TRUE(info::config_path_lines("kavro.conf").starts_with("Current config folder: .\n"));
  // A folder is not a file.
  EXPECT_NE(info::config_path_lines(dir).find("File exists: false"), std::string::npos);
}
