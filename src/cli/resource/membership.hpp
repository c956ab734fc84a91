#pragma once
// The shares and the tags of a resource: two membership lists below its path that -s and
// -t list, add to, remove from and check.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cli/argv.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"

namespace kavro::cli::resource {

using argv::MembershipAction;

enum class MembershipKind { Shares, Tags };

// "shared" or "tags": the word below the resource path.
std::string_view path_word(MembershipKind kind);

struct MembershipEntry {
  std::string name;
  std::string created_on;  // empty when the service gives none
  friend bool operator==(const MembershipEntry&, const MembershipEntry&) = default;
};

struct MembershipRequest {
  MembershipKind list = MembershipKind::Shares;
  std::string path;  // the membership path
  MembershipAction action = MembershipAction::None;
  std::vector<std::string> names;
  services::resource_catalog::Kind kind = services::resource_catalog::Kind::Plot;  // the resource kind, for messages
  std::string resource_name;  // for messages
  bool names_only = false;    // -l
  bool color = false;         // --color
  bool striped = false;
};

struct MembershipResult {
  bool handled = false;  // the command needs nothing more
  bool missing = false;  // a check found names absent
};

// Kind label and summary of one entry, from its name.
struct EntryLabel {
  std::string_view type;
  std::string_view summary;
};
EntryLabel entry_label(MembershipKind kind, std::string_view name);

// Empty names dropped; for tags only the system tags and names beginning with "+" or "="
// stay.
std::vector<std::string> keep_addable_names(MembershipKind kind, const std::vector<std::string>& names);
std::vector<std::string> keep_nonempty_names(const std::vector<std::string>& names);

// The list as the service has it; a missing list (404) of a resource that is there is an
// empty one, of a resource that is not there the "Resource not found" failure.
platform::runtime::Task<std::expected<std::vector<MembershipEntry>, std::string>> list_membership_entries(
    const services::client::ApiClient& client, std::string path);

platform::runtime::Task<std::expected<MembershipResult, std::string>> list_membership(const services::client::ApiClient& client,
                                                                                    MembershipRequest request);

}  // namespace kavro::cli::resource
