#pragma once
// The commands that follow the executor's own: organisation, group, user and invitation
// commands, and the hand-on to the resource commands of one kind. Which one a command is
// follows from the options alone (decide); run carries it out.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "cli/argv.hpp"
#include "cli/execute/answer.hpp"
#include "platform/runtime/async.hpp"
#include "services/client/api_client.hpp"
#include "services/config/profile.hpp"

namespace kavro::cli::groups {

inline constexpr std::string_view kNotAvailable = "Error: this command is not available yet";
inline constexpr std::string_view kCommentsNeedGroup = "Error: --comments requires a group name";
inline constexpr std::string_view kInviteNeedsGroup =
    "Error: --invite requires a group: kavro -O org -G group --invite USER (org group)\n"
    "       or kavro -G group --invite USER (user group)";

// The first selected resource kind (bare or named) in the order plot, mail, grid, doc, job,
// space, repo, computer, image, as its kind number.
std::optional<services::resource_catalog::Kind> next_selected_kind(const argv::RawCliArgs& options);

// Whether the command lists one kind without any organisation or group scope: the first
// selected kind is given bare and -u is not bare.
std::optional<services::resource_catalog::Kind> listing_kind(const argv::RawCliArgs& options);

enum class Action : std::uint8_t {
  CommentsNeedGroup,
  GroupResources,
  GroupMembers,
  OrgMembers,
  OrgGroups,
  Users,
  ResourceCommand,
  ListInvitations,
  AcceptInvitation,
  RejectInvitation,
  InviteNeedsGroup,
  Orgs,
  Incomplete,
  CreateGroup,
  DeleteGroup,
  InviteMember,
  GroupComments,
  AccessibleGroups,
  Nothing,
};

struct Decision {
  Action action = Action::Nothing;
  std::optional<services::resource_catalog::Kind> kind;  // GroupResources and ResourceCommand
  bool check_credentials = false;   // before anything is sent
  friend bool operator==(const Decision&, const Decision&) = default;
};

// "-G +org", the organisation line of the groups listing, read as "-O org -G": done before
// the options are checked, which would otherwise take "+org" for a group's name.
void read_organisation_reference(argv::RawCliArgs& options);

// What the options ask for; no I/O.
Decision decide(const argv::RawCliArgs& options);

// Runs the command and returns its exit code or its failure text.
platform::runtime::Task<execute::Outcome> run(argv::RawCliArgs options, services::config::Profile profile,
                                              services::client::ApiClient client);

}  // namespace kavro::cli::groups
