#pragma once
// One entry of a listing of the service's resource tree: an owner's computers,
// repositories or spaces, or the tag catalogue, each with the caller's permissions.
#include <expected>
#include <string>
#include <vector>

#include "platform/json/read.hpp"

namespace kavro::domain::records {

namespace json = platform::json;

struct DirectoryEntry {
  std::string name;
  std::vector<std::string> permissions;
};

// An entry given as an object; `form` also lets it come as an array of its fields in the
// order above.
std::expected<DirectoryEntry, json::Error> read_directory_entry(const json::Value& value,
                                                                json::RecordForm form = json::RecordForm::object);
std::expected<DirectoryEntry, json::Error> read_json(const json::Value& value, json::Tag<DirectoryEntry>);

}  // namespace kavro::domain::records
