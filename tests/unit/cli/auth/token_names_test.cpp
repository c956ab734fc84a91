/*
 * Checks that token names are reduced to lower-case ASCII from the first letter on, with at most
 * 128 characters, and that default names join "kq-", a cleaned host part if there is one, and a
 * random suffix.
 */
#include "cli/auth/token_names.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace kavro::cli::auth {
namespace {

TEST(Slugify, KeepsAllowedCharactersFromTheFirstLetter) {
  const std::pair<std::string, std::string> cases[] = {
      {"My Token!", "mytoken"}, {"9-Lives_2", "lives_2"}, {"Ärger", "rger"},   {"42", ""},
      {"", ""},                 {"..a.b-c_d", "a.b-c_d"}, {"ÄÖÜ", ""},         {"laptop", "laptop"},
  };
  for (const auto& [text, slug] : cases) EXPECT_EQ(slugify(text), slug) << text;
  EXPECT_EQ(slugify(std::string(200, 'x')), std::string(128, 'x'));
  // The leading "7" is dropped before the cut, so 128 letters remain and not 127.
  EXPECT_EQ(slugify("7" + std::string(130, 'Y')), std::string(128, 'y'));
}

TEST(DefaultTokenName, HostPartAndRandomSuffix) {
  const std::regex suffix8("[a-z0-9]{8}");
  auto check = [&](const std::string& host, const std::string& prefix) {
    const std::string name = default_token_name(host);
    ASSERT_TRUE(name.starts_with(prefix)) << host << " -> " << name;
    EXPECT_TRUE(std::regex_match(name.substr(prefix.size()), suffix8)) << name;
    // The longest name has 3 + 20 + 1 + 8 = 32 characters.
    EXPECT_LE(name.size(), 32u);
  };
  check("Build-PC_7", "kq-build-pc_7-");
  check("----", "kq-");
  check("", "kq-");
  check(std::string(40, 'h'), "kq-" + std::string(20, 'h') + "-");
  // The 20 kept characters end in "-": it goes, and so do other trailing separators.
  check("abcdefghijklmnopqrs-tuvw", "kq-abcdefghijklmnopqrs-");
  check("host._-", "kq-host-");

  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) names.insert(default_token_name("box"));
  // A few repeats are tolerated because the suffix is random, while a constant one would leave a
  // single name.
  EXPECT_GT(names.size(), 45u);
}

}  // namespace
}  // namespace kavro::cli::auth
