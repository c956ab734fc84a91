#pragma once
// What one completion is about, as the completion engine derives it from the words: what
// the word under the cursor is, the part of it candidates must match, the text the shell
// keeps in front of every value, the shape of the command typed so far and the
// connection and scope options found among the words. The drivers and the finishing step
// read it; the engine fills it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/argv.hpp"
#include "cli/completion/cache.hpp"
#include "services/resource_catalog/kind.hpp"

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

// What the word under the cursor is, in the engine's order.
enum class Slot : std::uint8_t {
  OptionName,  // option names (the general context)
  ResourceName,
  ImageReference,
  UserName,
  UserValue,  // mail recipients: user names as well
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

// What the words before the cursor make of the command: which option names still
// apply. Modes 0-8 list a kind (sub-mode: the scope), 9-11 nothing chosen yet (plain,
// --tui, --explore), 12 --version, 14 one resource selected (sub-mode: its kind), 15-25
// users, organisations, groups and invitations, 26 --init, 27 --refresh, 28 --info, 29
// --events, 30 --add-ssh-key, 31 --get/--delete, 32 --post/--put, 33 --gql.
struct CommandShape {
  std::uint8_t mode = 9;
  std::uint8_t sub_mode = 0;
  // What the words before the cursor already ask for; each narrows the options still offered.
  struct Given {
    bool create = false;     // -C
    bool delete_ = false;    // -D
    bool list = false;       // -l
    bool load = false;       // --load
    bool dry_run = false;    // --dry-run
    bool dump = false;       // --dump
    bool tree = false;       // --tree
    bool comments = false;   // --comments
    bool run_job = false;    // -R
    bool attach = false;     // -A
    bool send = false;       // -S
    bool test = false;       // -T
    bool edit = false;       // -e (ends the offers for a group)
    bool accept = false;     // --accept
    bool reject = false;     // --reject
    bool tui = false;        // --tui
    argv::MembershipAction share = argv::MembershipAction::None;  // -s and its -C/-D/-l
    argv::MembershipAction tag = argv::MembershipAction::None;    // -t and its -C/-D/-l
    friend bool operator==(const Given&, const Given&) = default;
  } given;
  friend bool operator==(const CommandShape&, const CommandShape&) = default;
};

struct CompletionContext {
  Slot slot = Slot::Nothing;
  std::string typed;                          // the part of the word candidates must match
  std::string insert_prefix;                  // "--name=" or "-x" kept in front of every value
  std::optional<services::resource_catalog::Kind> kind;           // the kind the slot carries
  std::optional<services::resource_catalog::Kind> selected_kind;  // the kind the whole line is about
  std::optional<std::string> resource_name;   // the resource a path slot lies in
  std::string settings_path;                  // for SettingsValue
  std::vector<std::pair<std::string, std::string>> fixed;  // (value, description) for FixedList
  CommandShape shape;
  CompletionScope scope;
};

}  // namespace kavro::cli::completion
