/*
 * Turns parsed options into one organisation, group, user, invitation or resource action and
 * carries it out. A combined group reference is first rewritten into separate organisation and
 * group options, because the decision looks only at which options are absent, bare or named. The
 * decision is a pure ordered chain of tests that also says whether a token is required first. The
 * dispatcher then reports a usage error, ends with 0, or awaits the matching action.
 */
#include "cli/groups.hpp"

#include <string>
#include <utility>

#include "cli/auth/credentials.hpp"
#include "cli/execute/options.hpp"
#include "cli/groups/actions.hpp"
#include "cli/listing.hpp"
#include "cli/sync.hpp"

namespace kavro::cli::groups {

namespace {

// Unlike next_selected_kind, this passes over kinds given with a name and keeps looking for a bare
// one later in the order.
std::optional<services::resource_catalog::Kind> first_bare_kind(const argv::RawCliArgs& options) {
  for (services::resource_catalog::Kind kind : argv::kSelectionOrder) {
    if (argv::resource_selector(options, kind).is_bare()) return kind;
  }
  return std::nullopt;
}

bool any_selector_named(const argv::RawCliArgs& options) {
  return argv::any_resource_selector(options, [](const argv::OptionalValue& v) { return v.text().has_value(); });
}

Decision act(Action action, std::optional<services::resource_catalog::Kind> kind = std::nullopt) { return {action, kind, false}; }
Decision checked(Action action) { return {action, std::nullopt, true}; }

// The resource commands of one kind, with its selector's value: a listing when it names
// nothing, else the commands of the named resource.
platform::runtime::Task<execute::Outcome> run_resource_command(services::resource_catalog::Kind kind, const argv::RawCliArgs& options,
                                                               const services::config::Profile& profile,
                                                               const services::client::ApiClient& client) {
  // The selector is held as a separate value and moved into the call, so the options themselves
  // stay unchanged.
  argv::OptionalValue selector = argv::resource_selector(options, kind);
  co_return co_await sync::run_resource_command(kind, options, profile, client, std::move(selector));
}

// The group references the group listing prints ("+org~group", "@owner~group") select the
// group they name, as "-O org -G group" does; the owner of a user group is given back.
std::string take_group_reference(argv::RawCliArgs& options) {
  const auto text = options.group.text();
  // Four characters is the shortest complete reference, as in "+a~b". An organisation already
  // given, even bare, leaves the group text untouched.
  if (!text || !options.org.is_absent() || text->size() < 4) return {};
  const char sign = text->front();
  const std::size_t tilde = text->find('~');
  // A tilde before index 2 means an empty owner, and one at the end an empty group. Only the first
  // tilde separates, so later ones stay in the group name.
  if ((sign != '+' && sign != '@') || tilde == std::string_view::npos || tilde < 2 || tilde + 1 == text->size()) {
    return {};
  }
  // For "+acme~dev" the tilde is at 5, so the owner is the 4 characters "acme" and the group is
  // "dev". Both are copied before options.group is overwritten.
  std::string owner(text->substr(1, tilde - 1));
  std::string group(text->substr(tilde + 1));
  options.group.value = std::move(group);
  // For a user group the organisation stays absent, so decide treats the command as one on a plain
  // group; the owner travels separately.
  if (sign == '@') return owner;
  options.org = argv::OptionalValue::of(std::move(owner));
  return {};
}

}  // namespace

void read_organisation_reference(argv::RawCliArgs& options) {
  const auto text = options.group.text();
  if (!text || !options.org.is_absent() || text->size() < 2 || text->front() != '+') return;
  // A text with a tilde names a group as well and is left for take_group_reference.
  if (text->find('~') != std::string_view::npos) return;
  options.org = argv::OptionalValue::of(std::string(text->substr(1)));
  options.group = argv::OptionalValue::bare();
}

std::optional<services::resource_catalog::Kind> next_selected_kind(const argv::RawCliArgs& options) {
  for (services::resource_catalog::Kind kind : argv::kSelectionOrder) {
    if (argv::resource_selector(options, kind).is_given()) return kind;
  }
  return std::nullopt;
}

std::optional<services::resource_catalog::Kind> listing_kind(const argv::RawCliArgs& options) {
  if (!options.org.is_absent() || !options.group.is_absent() || options.for_user.is_bare()) return std::nullopt;
  // The first selected kind settles it: when that one is named, a bare kind later in the order
  // does not make the command a listing.
  const auto kind = next_selected_kind(options);
  if (!kind || !argv::resource_selector(options, *kind).is_bare()) return std::nullopt;
  return kind;
}

// The first matching test wins, so the order of the tests is the precedence between options.
// Moving one changes what a combined command does.
Decision decide(const argv::RawCliArgs& o) {
  const bool org_named = o.org.text().has_value();
  const bool group_named = o.group.text().has_value();
  // A selector that names a resource exempts the command from this test, as --comments may then
  // concern that resource and not a group.
  if (o.comments && !any_selector_named(o) && (!o.org.is_absent() || !o.group.is_absent()) && !group_named) {
    return act(Action::CommentsNeedGroup);
  }
  // With neither a bare kind nor a bare -u, the command falls through, so a named resource or a
  // group change is still found below.
  if (org_named && group_named) {
    if (auto kind = first_bare_kind(o)) return act(Action::GroupResources, kind);
    if (o.for_user.is_bare()) return act(Action::GroupMembers);
  }
  if (org_named && !group_named) {
    if (o.for_user.is_bare()) return act(Action::OrgMembers);
    if (o.group.is_bare()) return act(Action::OrgGroups);
  }
  if (o.for_user.is_bare()) return act(Action::Users);
  // Any selected kind comes before invitations and group changes: with a selector given, --create
  // never reaches CreateGroup.
  if (auto kind = next_selected_kind(o)) return act(Action::ResourceCommand, kind);
  // Accept is tested before reject, so it wins when both are set. A named invitation with neither
  // does nothing beyond the credential check.
  if (o.invite.is_given()) {
    if (o.invite.is_bare()) return checked(Action::ListInvitations);
    if (o.accept) return checked(Action::AcceptInvitation);
    if (o.reject) return checked(Action::RejectInvitation);
    return checked(Action::Nothing);
  }
  // An empty user name counts as no invitation at all.
  const bool invite_named = o.invite_user && !o.invite_user->empty();
  if (invite_named && o.group.is_absent()) return act(Action::InviteNeedsGroup);
  // A bare -O lists organisations even when a group is named, since this test precedes the group
  // changes.
  if (o.org.is_bare()) return act(Action::Orgs);
  if (o.org.is_absent() && o.group.is_absent()) return act(Action::Incomplete);
  // Only one change is made per command, in this precedence: create, delete, invite, then
  // comments.
  if (group_named) {
    if (o.create) return checked(Action::CreateGroup);
    if (o.delete_) return checked(Action::DeleteGroup);
    if (invite_named) return checked(Action::InviteMember);
    if (o.comments) return checked(Action::GroupComments);
    return checked(Action::Nothing);
  }
  if (o.group.is_bare() && o.org.is_absent()) return checked(Action::AccessibleGroups);
  // An organisation named alone, such as "-O acme", ends here: credentials are checked and the
  // exit code is 0.
  return checked(Action::Nothing);
}

// Options, profile and client are taken by value, so the coroutine owns them and the references
// passed to the awaited actions stay valid until it ends.
platform::runtime::Task<execute::Outcome> run(argv::RawCliArgs options, services::config::Profile profile,
                                              services::client::ApiClient client) {
  // This must precede decide, which would otherwise see "+acme~dev" as a group without an
  // organisation.
  const std::string group_owner = take_group_reference(options);
  const Decision decision = decide(options);
  if (decision.check_credentials) {
    // A refused token ends the command before its action starts, even when that action is Nothing.
    if (auto refused = auth::require_token(profile)) co_return execute::fail(std::move(*refused));
  }
  switch (decision.action) {
    case Action::CommentsNeedGroup: co_return execute::fail(std::string(kCommentsNeedGroup));
    case Action::InviteNeedsGroup: co_return execute::fail(std::string(kInviteNeedsGroup));
    case Action::Incomplete: co_return execute::fail(execute::incomplete_command_text(options));
    case Action::Nothing: co_return 0;
    case Action::GroupResources:
      // The kind can be dereferenced because decide returns GroupResources, like ResourceCommand,
      // only with a kind it has found.
      co_return co_await list_group_resources(*decision.kind, options, profile, client);
    case Action::GroupMembers: co_return co_await list_group_members(options, profile, client);
    case Action::OrgMembers: co_return co_await list_org_members(options, profile, client);
    case Action::OrgGroups: co_return co_await list_org_groups(options, profile, client);
    case Action::Users: co_return co_await list_users(options, profile, client);
    case Action::ResourceCommand:
      co_return co_await run_resource_command(*decision.kind, options, profile, client);
    case Action::ListInvitations: co_return co_await list_invitations(options, client);
    // Both answers share one action, which gets the options but not the decision.
    case Action::AcceptInvitation:
    case Action::RejectInvitation: co_return co_await answer_invitation(options, client);
    case Action::Orgs: co_return co_await list_orgs(options, profile, client);
    case Action::CreateGroup: co_return co_await create_group(options, client);
    case Action::DeleteGroup: co_return co_await delete_group(options, client);
    case Action::InviteMember: co_return co_await invite_member(options, client);
    // The owner is empty unless the group was given as "@owner~group".
    case Action::GroupComments: co_return co_await show_group_comments(options, group_owner, client);
    case Action::AccessibleGroups: co_return co_await list_accessible_groups(options, profile, client);
  }
  co_return 0;
}

}  // namespace kavro::cli::groups
