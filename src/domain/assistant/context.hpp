#pragma once
// The Space context the assistant service says it attached to a conversation, and the
// context a window asks for when it opens one.
#include <expected>
#include <string>
#include <vector>

#include "platform/json/read.hpp"

namespace kavro::domain::assistant {

namespace json = platform::json;

// One Space of the window's launch context: its service path ("/v1/users/O/code/spaces/S")
// and the files and folders ("…/") chosen in it; an empty list means the whole Space.
struct LaunchContextResource {
  std::string path;
  std::vector<std::string> selected_paths;

  bool operator==(const LaunchContextResource&) const = default;
};

struct VerifiedVeltrinResource {
  // The kind word, "space", is the only one and is checked while reading.
  std::string path;
  std::vector<std::string> selected_paths;
  std::string mount_path;
  std::string mount_mode;

  bool operator==(const VerifiedVeltrinResource&) const = default;
};

struct VerifiedVeltrinContext {
  std::string mode;
  std::vector<VerifiedVeltrinResource> resources;

  bool operator==(const VerifiedVeltrinContext&) const = default;
};

std::expected<VerifiedVeltrinResource, json::Error> read_json(const json::Value& value,
                                                              json::Tag<VerifiedVeltrinResource>);
std::expected<VerifiedVeltrinContext, json::Error> read_json(const json::Value& value,
                                                             json::Tag<VerifiedVeltrinContext>);

}  // namespace kavro::domain::assistant
