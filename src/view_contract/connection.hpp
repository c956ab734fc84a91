#pragma once
// The session update that replaces the shell's connection.
#include <optional>
#include <string>

#include "services/client/connection.hpp"

namespace kavro::view_contract {

// A changed account session: what the explorer hands over after a profile
// switch or a sign-in, and what the shell builds from its session check.
struct SessionUpdate {
  std::string username;
  services::client::Connection connection;
  std::optional<std::string> profile_name;  // absent when empty
};

}  // namespace kavro::view_contract
