#pragma once
// The request that opens one window of the full-screen shell, and the view kinds it names.
// Plain data: the command line, the launcher and the views build it; the shell consumes it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavro::shell {

// One byte naming a kind of view; the values are stored and compared across the program.
enum class ViewKind : std::uint8_t {
  Assistant = 0,
  Computers = 1,
  Jobs = 2,
  Plots = 3,
  Grids = 4,
  Docs = 5,
  Mails = 6,
  Spaces = 7,
  Repos = 8,
  Users = 9,
  Explorer = 10,
  Organisations = 11,
};

inline constexpr std::uint8_t kViewKindCount = 12;

// The resource kind byte of a request that names none.
inline constexpr std::uint8_t kNoResourceKind = 255;
// The resource kind byte of an organisation window that starts with its users.
inline constexpr std::uint8_t kUsersResourceKind = 9;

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
  std::uint8_t resource_kind = kNoResourceKind;
  ViewKind kind = ViewKind::Explorer;

  friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

// A request that holds only a kind (the launcher's and the explorer start's).
inline LaunchRequest launch_request_for(ViewKind kind) {
  LaunchRequest request;
  request.kind = kind;
  return request;
}

}  // namespace kavro::shell
