#include "cli/execute/option_checks.hpp"

#include <algorithm>
#include <array>

namespace kavro::cli::execute {
namespace {

using argv::MembershipAction;
using argv::OptionalValue;

bool changes(MembershipAction action) { return action == MembershipAction::Add || action == MembershipAction::Remove; }

bool named(const OptionalValue& v) { return v.text().has_value(); }

std::array<const OptionalValue*, 9> selectors(const argv::RawCliArgs& a) {
  return {&a.plot, &a.grid, &a.mail, &a.doc, &a.job, &a.space, &a.repo, &a.computer, &a.image};
}

}  // namespace

bool create_or_delete_given(const argv::RawCliArgs& a) {
  return a.create || a.delete_ || changes(a.share.action) || changes(a.tag.action);
}

bool is_mutating(const argv::RawCliArgs& a) {
  if (create_or_delete_given(a)) return true;
  if (!a.writes.empty() || a.edit || a.load || a.content_type) return true;
  if (a.to || a.cc || a.bcc || a.subject) return true;
  if (a.invite_user && !a.invite_user->empty()) return true;
  return a.accept || a.reject;
}

std::optional<std::string> check_comments_args(const argv::RawCliArgs& a) {
  const auto kinds = selectors(a);
  const bool org_present = !a.org.is_absent();
  const bool group_present = !a.group.is_absent();

  if (a.all) {
    const std::array<const OptionalValue*, 7> listable = {&a.plot, &a.grid, &a.mail, &a.doc,
                                                          &a.job,  &a.space, &a.repo};
    const bool bare_listing = std::ranges::any_of(listable, [](const OptionalValue* v) { return v->is_bare(); });
    if (!bare_listing || !a.for_user.is_absent() || org_present || group_present) {
      return "kavro: --all is only valid for an unscoped visual-resource, job, space, or repo listing";
    }
  }

  const bool named_resource = std::ranges::any_of(kinds, [](const OptionalValue* v) { return named(*v); });
  if (named_resource) {
    if (org_present || group_present) {
      return "kavro: named resources cannot be combined with -O/-G; use a bare resource selector to list group "
             "resources";
    }
    if (a.gql.is_bare()) {
      return "kavro: bare --gql only supports resource listings; omit the resource ID or provide a GraphQL query";
    }
  } else if (a.comments && (org_present || group_present) && !named(a.group)) {
    return "Error: --comments requires a group name";
  }

  const bool bare_selector = std::ranges::any_of(kinds, [](const OptionalValue* v) { return v->is_bare(); });
  if (bare_selector) {
    const bool both_absent = !org_present && !group_present;
    const bool both_named = named(a.org) && named(a.group);
    if (!both_absent && !both_named) return "kavro: group resource listings require both -O ORG and -G GROUP names";
  } else if (group_present && a.org.is_bare()) {
    return "kavro: -G cannot be combined with a bare -O; provide an organisation name";
  }

  const bool selector_set = std::ranges::any_of(kinds, [](const OptionalValue* v) { return v->is_given(); });
  const bool target = selector_set || a.invite.is_given() || a.for_user.is_bare() || (named(a.org) && a.group.is_bare());
  const bool invites_user = a.invite_user && !a.invite_user->empty();
  if (a.org.is_bare()) return std::nullopt;
  if (!org_present && a.group.is_bare()) return std::nullopt;
  if (named(a.group) && (a.comments || a.create || a.delete_ || invites_user || target)) return std::nullopt;
  if (invites_user || target) return std::nullopt;
  return "kavro: incomplete command: select a resource or standalone action";
}

}  // namespace kavro::cli::execute
