/*
 * Derives what the users view shows from data already loaded: the order, search text and filter
 * records of accounts, the tabs and counts of a profile, and lookups in a member context. No
 * function keeps state between calls; the resource cursor is the one argument that changes, as the
 * walk over a list moves it on. Case folding is ASCII only, so other letters must match exactly,
 * and per-kind arrays are indexed through accounts::index_of.
 */
#include "domain/users/state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/ui/text.hpp"
#include "domain/accounts/record_filters.hpp"
#include "platform/text/ascii.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::domain::users::state {
namespace {

using platform::text::equals_ignoring_ascii_case;
using platform::text::to_ascii_lower;

}  // namespace

std::string_view tab_label(Kind kind) { return services::resource_catalog::kind_row(kind).tab_label; }
std::string_view feature_word(Kind kind) { return services::resource_catalog::kind_row(kind).plural; }

std::map<std::string, std::string> member_roles(const MemberContext& context) {
  std::map<std::string, std::string> roles;
  for (const auto& [key, entry] : context.members) roles.insert_or_assign(to_ascii_lower(key), entry.role);
  return roles;
}

// Each test decides only when the two rows differ, so later ones merely break ties. Names that
// differ only in case come neither before nor after each other, as a sort's strict ordering
// requires. With me as "ann", the row "Ann" precedes a connected "bob".
bool compare_rows(const UserRow& a, const UserRow& b, std::string_view me) {
  const bool a_me = equals_ignoring_ascii_case(a.username, me);
  const bool b_me = equals_ignoring_ascii_case(b.username, me);
  if (a_me != b_me) return a_me;
  if (a.connected != b.connected) return a.connected;
  if (a.following != b.following) return a.following;
  if (a.follower != b.follower) return a.follower;
  if (a.groups != b.groups) return a.groups > b.groups;
  if (a.orgs != b.orgs) return a.orgs > b.orgs;
  return to_ascii_lower(a.username) < to_ascii_lower(b.username);
}

// Fields are joined by single spaces, so a search can match across two neighbouring fields; the
// needle must be lower case.
std::string row_search_text(const UserRow& row) {
  return to_ascii_lower(fmt::format("{} {} {} {} {}", row.username, row.name, row.type, row.bio, row.description));
}


nlohmann::ordered_json row_filter_record(const UserRow& row) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["username"] = row.username;
  out["id"] = row.username;
  out["name"] = row.name;
  out["type"] = row.type;
  out["bio"] = row.bio;
  out["public"] = row.is_public;
  out["connected"] = row.connected;
  out["follower"] = row.follower;
  out["following"] = row.following;
  out["ignoring"] = row.ignoring;
  out["groups"] = row.groups;
  out["social"] = row.connections;
  return out;
}





bool kind_allowed(const services::features::FeatureFlags& flags, Kind kind) {
  return services::features::allows_path(flags.snapshot(), feature_word(kind));
}

std::vector<Kind> profile_kinds(const UserRow& row, const services::features::FeatureFlags& flags) {
  std::vector<Kind> out;
  std::optional<services::features::FlagSet> snapshot;
  for (Kind kind : services::resource_catalog::kTabOrder) {
    if (row.count(kind) == 0) continue;
    // Taken at most once, at the first kind with a non-zero count, so that all tabs are judged by
    // the same flags even if these are replaced meanwhile.
    if (!snapshot) snapshot = flags.snapshot();
    if (services::features::allows_path(*snapshot, feature_word(kind))) out.push_back(kind);
  }
  return out;
}

std::uint64_t shown_count(const ProfilePage& profile, const UserRow& row, Kind kind,
                          std::optional<std::size_t> listed) {
  // The optional is tested, not the number, so a listed 0 still wins over the account's count.
  if (listed) return *listed;
  const KindSection& section = profile.sections[accounts::index_of(kind)];
  return section.loaded ? section.resources.size() : row.count(kind);
}









bool member_context_has_user(const MemberContext& context, std::string_view name) {
  return context.members.contains(to_ascii_lower(name));
}

std::size_t count_scoped_keys(const MemberContext& context, std::string_view prefix, Kind kind) {
  std::size_t count = 0;
  for (const std::string& key : context.kind_keys[accounts::index_of(kind)]) {
    // Only the key is lowered, so the prefix must already be lower case: "ann/" counts "Ann/plot"
    // but not "anna/plot".
    if (to_ascii_lower(key).starts_with(prefix)) ++count;
  }
  return count;
}

std::set<std::string> scoped_keys(const MemberContext& context, std::string_view author, Kind kind) {
  std::set<std::string> out;
  for (const std::string& key : context.kind_keys[accounts::index_of(kind)]) {
    const auto slash = key.find('/');
    // The owner must fill the key up to its first slash. For author "Ann", "ann/x" has its slash
    // at 3 and goes on to the name test, while "anna/x" has it at 4 and is skipped.
    if (slash == std::string::npos || slash != author.size()) continue;
    if (equals_ignoring_ascii_case(std::string_view(key).substr(0, slash), author)) out.insert(key);
  }
  return out;
}



std::optional<std::size_t> next_visible_resource(ResourceCursor& cursor) {
  if (!cursor.rows) return std::nullopt;
  while (cursor.next < cursor.rows->size()) {
    // Advanced before the tests, so the next call resumes after this row whether it was returned
    // or rejected.
    const std::size_t index = cursor.next++;
    const UserResource& r = (*cursor.rows)[index];
    if (cursor.filters_apply) {
      // With filters in force, a filter error ends the walk instead of showing rows unfiltered.
      if (cursor.filter_error && cursor.filter_error->has_value()) return std::nullopt;
      if (cursor.filters && !cursor.filters->empty()) {
        const nlohmann::ordered_json record = accounts::resource_filter_record(r);
        bool all = true;
        for (const auto& filter : *cursor.filters) {
          if (!services::filter::matches(record, filter)) {
            all = false;
            break;
          }
        }
        if (!all) continue;
      }
    }
    if (!cursor.search.empty() &&
        to_ascii_lower(accounts::resource_search_text(r)).find(cursor.search) == std::string::npos) {
      continue;
    }
    return index;
  }
  return std::nullopt;
}

}  // namespace kavro::domain::users::state
