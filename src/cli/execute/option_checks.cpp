/*
 * Classifies parsed options and refuses combinations, without changing them. The narrower write
 * test feeds the wider one, and both steer how completion candidates are made stale around a
 * command. The combination check returns the first refusal that applies: conflicts come first,
 * then the accepted shapes, and whatever is left is refused as incomplete.
 */
#include "cli/execute/option_checks.hpp"

namespace kavro::cli::execute {
namespace {

using argv::MembershipAction;
using argv::OptionalValue;

// Another action on --share or --tag does not by itself make the command a write.
bool changes(MembershipAction action) { return action == MembershipAction::Add || action == MembershipAction::Remove; }

bool named(const OptionalValue& v) { return v.text().has_value(); }

// Whether the selector of a kind that --all lists is bare.
bool bare_all_listing(const argv::RawCliArgs& a) {
  for (std::size_t kind = 0; kind < argv::kResourceSelectors.size(); ++kind) {
    if (argv::listed_with_all(kind) && argv::resource_selector(a, kind).is_bare()) return true;
  }
  return false;
}

}  // namespace

// The executor keeps a copy of the options only when this holds, to limit invalidation to what the
// write reached; other writes make all candidates stale again.
bool create_or_delete_given(const argv::RawCliArgs& a) {
  return a.create || a.delete_ || changes(a.share.action) || changes(a.tag.action);
}

bool is_mutating(const argv::RawCliArgs& a) {
  if (create_or_delete_given(a)) return true;
  if (!a.writes.empty() || a.edit || a.load || a.content_type) return true;
  if (a.to || a.cc || a.bcc || a.subject) return true;
  // A present but empty value names no user and is no write; check_comments_args applies the same
  // test.
  if (a.invite_user && !a.invite_user->empty()) return true;
  return a.accept || a.reject;
}

std::optional<std::string> check_comments_args(const argv::RawCliArgs& a) {
  const bool org_present = !a.org.is_absent();
  const bool group_present = !a.group.is_absent();

  if (a.all) {
    const bool bare_listing = bare_all_listing(a);
    if (!bare_listing || !a.for_user.is_absent() || org_present || group_present) {
      return "kavro: --all is only valid for an unscoped visual-resource, job, space, or repo listing";
    }
  }

  const bool named_resource = argv::any_resource_selector(a, named);
  if (named_resource) {
    if (org_present || group_present) {
      return "kavro: named resources cannot be combined with -O/-G; use a bare resource selector to list group "
             "resources";
    }
    if (a.gql.is_bare()) {
      return "kavro: bare --gql only supports resource listings; omit the resource ID or provide a GraphQL query";
    }
  } else if (a.comments && (org_present || group_present) && !named(a.group)) {
    // Reached only without a named resource: -O acme --comments is refused, -G team --comments
    // goes on.
    return "Error: --comments requires a group name";
  }

  const bool bare_selector = argv::any_resource_selector(a, &OptionalValue::is_bare);
  if (bare_selector) {
    // A bare selector takes both names or neither: -O acme -G team passes, -O acme alone does not.
    const bool both_absent = !org_present && !group_present;
    const bool both_named = named(a.org) && named(a.group);
    if (!both_absent && !both_named) return "kavro: group resource listings require both -O ORG and -G GROUP names";
  } else if (group_present && a.org.is_bare()) {
    return "kavro: -G cannot be combined with a bare -O; provide an organisation name";
  }

  const bool selector_set = argv::any_resource_selector(a, &OptionalValue::is_given);
  const bool target = selector_set || a.invite.is_given() || a.for_user.is_bare() || (named(a.org) && a.group.is_bare());
  const bool invites_user = a.invite_user && !a.invite_user->empty();
  // The checks above have already refused a bare -O beside a -G or beside a named or bare resource
  // selector, so here it stands without them. From this line on each return accepts, except the
  // last.
  if (a.org.is_bare()) return std::nullopt;
  if (!org_present && a.group.is_bare()) return std::nullopt;
  // A named group can be what --create acts on, so -G team --create is accepted here, while
  // --create alone falls through to the final refusal.
  if (named(a.group) && (a.comments || a.create || a.delete_ || invites_user || target)) return std::nullopt;
  if (invites_user || target) return std::nullopt;
  return "kavro: incomplete command: select a resource or standalone action";
}

}  // namespace kavro::cli::execute
