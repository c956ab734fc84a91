#pragma once
// The request that opens one window of the full-screen shell. Plain data: the
// command line, the launcher and the views build it; the shell consumes it.
#include <optional>
#include <string>
#include <vector>

#include "view_contract/view_kind.hpp"
#include "services/resource_catalog/kind.hpp"

namespace kavro::view_contract {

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
  // Inside an organisation: the resources of one kind, or (users) its members.
  std::optional<services::resource_catalog::Kind> resource_kind;
  bool users = false;
  ViewKind kind = ViewKind::Explorer;

  friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

// A request that holds only a kind (the launcher's and the explorer start's).
inline LaunchRequest launch_request_for(ViewKind kind) {
  LaunchRequest request;
  request.kind = kind;
  return request;
}

}  // namespace kavro::view_contract
