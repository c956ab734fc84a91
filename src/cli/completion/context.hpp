#pragma once
// What one completion is about, as the completion engine derives it from the words: the
// slot being completed, the typed word and the connection and scope options found among
// the words. The networked driver and the cached lookups read it; the engine fills it.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/argv.hpp"
#include "cli/completion/cache.hpp"

namespace kavro::cli::completion {

// The connection and scope options among the completed words; an option given without a
// value, or with an empty one, counts as absent (the token keeps its three states).
struct CompletionScope {
  std::optional<std::string> user;         // -u
  std::optional<std::string> org;          // -O
  std::optional<std::string> group;        // -G
  std::optional<std::string> profile;      // --profile
  std::optional<std::string> config_path;  // --config
  std::optional<std::string> api_url;      // --api-url
  std::optional<std::string> ca_bundle;    // --ca-bundle
  argv::OptionalValue token;               // --token

  cache::KeyScope key_scope() const { return {user, org, group}; }
  friend bool operator==(const CompletionScope&, const CompletionScope&) = default;
};

// The slot being completed, in the engine's order.
enum class Slot : std::uint8_t {
  OptionName,
  ResourceName,
  ImageReference,
  UserName,
  UserValue,  // the second user slot (the value of an option that names a user)
  Organisation,
  Group,
  Tag,
  ShareTarget,
  ProfileName,
  Invitation,
  ApiPath,       // the word is a whole path below the API root
  ResourcePath,  // the word is a path inside the resource named on the command line
  SettingsValue,
  ResourceType,
  FilterTerm,
  OutputOption,
  LocalFile,
  AtFile,
  EventPattern,
  FixedList,
  Nothing,
};

struct CompletionContext {
  Slot slot = Slot::Nothing;
  std::string typed;                          // the word being completed
  std::optional<std::size_t> kind;            // a row of the resource-kind table
  std::optional<std::string> resource_name;   // the resource a path slot lies in
  std::string settings_path;                  // for SettingsValue
  std::vector<std::pair<std::string, std::string>> fixed;  // (value, description) for FixedList
  CompletionScope scope;
};

}  // namespace kavro::cli::completion
