#pragma once
// The options record of a command line for tests that start from the words a user types.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/argv.hpp"

namespace kavro::testing {

// The parsed record; a line that does not parse fails the test and gives an empty record.
inline cli::argv::RawCliArgs parse_args(std::vector<std::string> words) {
  auto args = cli::argv::parse(words);
  EXPECT_TRUE(args.has_value()) << (args ? "" : args.error().message);
  return args ? *args : cli::argv::RawCliArgs{};
}

}  // namespace kavro::testing
