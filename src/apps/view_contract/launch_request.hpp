#pragma once
// The request that opens one window of the full-screen shell. Plain data: the
// command line, the launcher and the views build it; the shell consumes it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/view_contract/view_kind.hpp"

namespace kavro::apps::view_contract {

// The resource kind a request selects: a row of the resource-kind table (0..8,
// plots to images), the users of an organisation (9), or none (255). The byte
// values travel unchanged to the views.
enum class LaunchResourceKind : std::uint8_t {
  Plot = 0,
  Grid = 1,
  Mail = 2,
  Doc = 3,
  Job = 4,
  Space = 5,
  Repo = 6,
  Computer = 7,
  Image = 8,
  Users = 9,
  None = 255,
};

// One space handed to the assistant.
struct LaunchContextResource {
  std::string path;                         // "/v1/users/{owner}/code/spaces/{space}"
  std::vector<std::string> selected_paths;  // files, folders ending in "/"; empty = the whole space

  friend bool operator==(const LaunchContextResource&, const LaunchContextResource&) = default;
};

struct LaunchRequest {
  std::vector<std::string> filter_args;
  std::optional<std::string> target;
  std::optional<std::string> owner;
  std::optional<std::string> organisation;
  std::optional<std::string> group;
  std::optional<std::vector<LaunchContextResource>> context;
  bool all = false;
  bool target_given = false;
  LaunchResourceKind resource_kind = LaunchResourceKind::None;
  ViewKind kind = ViewKind::Explorer;

  friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

// A request that holds only a kind (the launcher's and the explorer start's).
inline LaunchRequest launch_request_for(ViewKind kind) {
  LaunchRequest request;
  request.kind = kind;
  return request;
}

}  // namespace kavro::apps::view_contract
