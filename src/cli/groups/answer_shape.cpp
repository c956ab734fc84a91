/*
 * Walks a parsed answer and returns the wording of the first fault met, or nothing when no check
 * objects. The shape checks share one helper that judges a list as a whole before its entries, and
 * each stops at the first complaint. A group that is asked for but absent passes the member check;
 * the scope check is what reports it.
 */
#include "cli/groups/answer_shape.hpp"

#include <fmt/format.h>

#include "cli/groups/checks.hpp"
#include "cli/listing/query.hpp"
#include "platform/text/terminal_safe.hpp"

namespace kavro::cli::groups {

namespace {

// The list member `key` of `object` (when there is one) and each of its entries.
std::optional<std::string> invalid_list(const Json* object, std::string_view key, std::string_view entry_key,
                                        std::string_view label) {
  // A null `object` stands for a parent that isn't there, so callers can pass a lookup's result on
  // untested.
  const Json* list = object ? member_of(*object, key) : nullptr;
  if (auto invalid = listing::invalid_listing_shape(list, key)) return invalid;
  std::uint64_t number = 0;
  for (const Json& entry : items_of(list)) {
    // Raised before the call, so entries count from 1: a fault in the third is passed on as number
    // 3.
    if (auto invalid = listing::invalid_keyed_entry(entry, key, ++number, entry_key, label)) return invalid;
  }
  return std::nullopt;
}

const Json* first_entry(const Json& data, std::string_view key) {
  const auto entries = items_of(member_of(data, key));
  return entries.empty() ? nullptr : &entries.front();
}

}  // namespace

std::optional<std::string> invalid_role_list_shapes(const Json& data) {
  const Json* me = member_of(data, "me");
  for (std::string_view role : {"founder", "admin", "superuser", "member"}) {
    if (auto invalid = listing::invalid_listing_shape(me ? member_of(*me, role) : nullptr, role)) return invalid;
  }
  return std::nullopt;
}

std::optional<std::string> invalid_entry_groups(const Json& entry) { return invalid_list(&entry, "groups", "id", "name"); }

std::optional<std::string> invalid_org_groups(const Json& data) {
  if (auto invalid = invalid_list(&data, "groups", "id", "")) return invalid;
  // Only the first entry's own groups are looked into; later organisations have just their "id"
  // checked above.
  return invalid_list(first_entry(data, "groups"), "groups", "id", "name");
}

std::optional<std::string> invalid_members(const Json& data, std::optional<std::string_view> group) {
  if (auto invalid = invalid_org_groups(data)) return invalid;
  const Json* source = first_entry(data, "groups");
  if (source && group) {
    // Stays null when no id matches, which ends the check below without a fault. With a repeated
    // id the first match is judged.
    const Json* chosen = nullptr;
    for (const Json& g : items_of(member_of(*source, "groups"))) {
      if (text_field(g, "id") == *group) {
        chosen = &g;
        break;
      }
    }
    source = chosen;
  }
  if (!source) return std::nullopt;
  for (std::string_view role : {"founders", "admins", "superusers", "members"}) {
    if (auto invalid = invalid_list(source, role, "username", "name")) return invalid;
  }
  // The invited lists sit one level deeper and are checked under three roles, without "founders".
  const Json* invited = member_of(*source, "invited");
  for (std::string_view role : {"admins", "superusers", "members"}) {
    if (auto invalid = invalid_list(invited, role, "username", "name")) return invalid;
  }
  return std::nullopt;
}

std::optional<std::string> missing_scope(const Json& data, std::string_view org, std::optional<std::string_view> group) {
  namespace text = platform::text;
  const Json* organisation = first_entry(data, "groups");
  if (!organisation) {
    return fmt::format("Organisation '{}' not found", text::terminal_safe(org, text::LineFeeds::Drop));
  }
  // Without a group to look for, finding the organisation is enough.
  if (!group) return std::nullopt;
  for (const Json& g : items_of(member_of(*organisation, "groups"))) {
    if (text_field(g, "id") == *group) return std::nullopt;
  }
  return fmt::format("Group '{}' not found in organisation '{}'", text::terminal_safe(*group, text::LineFeeds::Drop),
                     text::terminal_safe(org, text::LineFeeds::Drop));
}

}  // namespace kavro::cli::groups
