#pragma once
// A configuration text read the way the tests write them, failing the test when it
// does not parse.
#include <string_view>

#include <gtest/gtest.h>

#include "services/config/ini.hpp"

namespace kavro::services::config::ini_text {

inline ConfigFile parse(std::string_view text) {
  auto parsed = parse_ini_text(text, "kavro.conf");
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
  return parsed ? *parsed : ConfigFile{};
}

}  // namespace kavro::services::config::ini_text
