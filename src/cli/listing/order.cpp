/*
 * Orders listing rows and user records and holds small helpers for the tables and for reading a
 * refused request. Users are compared through a key that user_sort_key builds from a record;
 * cmp_users builds both keys anew at each call, so a long sort is cheaper with keys made
 * beforehand and cmp_user_keys. The comparators answer false for equal elements, as the standard
 * sorts require.
 */
#include "cli/listing/order.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "cli/listing/text.hpp"
#include "platform/json.hpp"

namespace kavro::cli::listing {

bool cmp_fav_updated_keys(const FavUpdatedKey& a, const FavUpdatedKey& b) {
  if (a.fav_class != b.fav_class) return a.fav_class < b.fav_class;
  // When just one side has a time, that side comes first. Past this line both have one or both
  // lack it.
  if (a.updated.has_value() != b.updated.has_value()) return a.updated.has_value();
  if (a.updated) return *a.updated > *b.updated;
  return false;
}

bool cmp_name_ci(const Json& a, const Json& b) {
  return platform::text::to_ascii_lower(member_text(a, "name")) < platform::text::to_ascii_lower(member_text(b, "name"));
}

bool cmp_name(const Json& a, const Json& b) { return member_text(a, "name") < member_text(b, "name"); }

UserSortKey user_sort_key(const Json& user, std::string_view me) {
  UserSortKey key;
  // The defaults are the worst value of each flag and count, so such a record sorts behind any
  // that has a flag or a count to show.
  if (!user.is_object()) return key;
  auto is_true = [&](std::string_view field) {
    auto it = user.find(field);
    return it != user.end() && it->is_boolean() && it->get<bool>();
  };
  auto it = user.find("username");
  // The own name must match in exact letter case, unlike the sort name below, which is
  // lower-cased.
  key.not_me = !(it != user.end() && it->is_string() && it->get_ref<const std::string&>() == me);
  key.not_connected = !is_true("connected");
  key.not_following = !is_true("following");
  key.not_follower = !is_true("follower");
  key.groups = member_count(user, "groups");
  key.orgs = member_count(user, "orgs");
  key.name = platform::text::to_ascii_lower(member_text(user, "username"));
  return key;
}

// The first difference decides: a followed user with 0 groups comes before an unfollowed one with
// 9 when the earlier flags agree.
bool cmp_user_keys(const UserSortKey& a, const UserSortKey& b) {
  if (a.not_me != b.not_me) return !a.not_me;
  if (a.not_connected != b.not_connected) return !a.not_connected;
  if (a.not_following != b.not_following) return !a.not_following;
  if (a.not_follower != b.not_follower) return !a.not_follower;
  if (a.groups != b.groups) return a.groups > b.groups;
  if (a.orgs != b.orgs) return a.orgs > b.orgs;
  return a.name < b.name;
}

bool cmp_users(const Json& a, const Json& b, std::string_view me) {
  return cmp_user_keys(user_sort_key(a, me), user_sort_key(b, me));
}

RepoTypeClass parse_repo_type(std::string_view text) {
  const std::string t = platform::text::to_ascii_lower(trim_white(text));
  if (t == "code") return RepoTypeClass::Code;
  if (t == "image" || t == "pod") return RepoTypeClass::ImageOrPod;
  if (t == "job") return RepoTypeClass::Job;
  // Empty and unknown texts both end here.
  return RepoTypeClass::Other;
}

std::string group_content_counts(const UserCountWidths& widths) {
  std::string out;
  for (std::size_t k = 0; k < kCountedKindCount; ++k) {
    if (k > 0) out += ' ';
    // Widths of 3 and 1 for the first two kinds give "  P G".
    out += pad_left(kCountLetters[k], widths.counted[k]);
  }
  return out;
}

output::TableColumn last_run_column() {
  output::TableColumn column;
  column.title = "Last Run";
  column.key = "last_run";
  return column;
}

bool is_unknown_timezone_error(std::optional<std::string_view> failure_body) {
  if (!failure_body) return false;
  auto parsed = platform::json::parse(*failure_body);
  if (!parsed || !parsed->is_object()) return false;
  auto errors = parsed->find("errors");
  if (errors == parsed->end() || !errors->is_array()) return false;
  for (const auto& error : *errors) {
    const std::string message = platform::text::to_ascii_lower(member_text(error, "message"));
    const bool refused = message.find("cannot query field") != std::string::npos ||
                         message.find("unknown field") != std::string::npos;
    // The quotes belong to the search, so a longer field name that merely begins with timezone
    // does not match.
    const bool names_timezone = message.find("\"timezone\"") != std::string::npos ||
                                message.find("'timezone'") != std::string::npos ||
                                message.find("`timezone`") != std::string::npos;
    // Both signs must stand in the same message; two errors with one sign each do not count.
    if (refused && names_timezone) return true;
  }
  return false;
}

}  // namespace kavro::cli::listing
