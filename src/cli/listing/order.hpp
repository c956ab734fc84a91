#pragma once
// Sort orders of listing rows and user records, repository type classes, and the
// small column helpers shared by the resource, user and group tables.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/timestamps.hpp"
#include "cli/listing/counted_kinds.hpp"
#include "cli/output.hpp"

namespace kavro::cli::listing {

using Instant = common::time_format::Instant;

using Json = nlohmann::ordered_json;

enum class RepoTypeClass : std::uint8_t { Code = 0, Other = 1, ImageOrPod = 2, Job = 3 };

struct UserSortKey {
  bool not_me = true;
  bool not_connected = true;
  bool not_following = true;
  bool not_follower = true;
  std::uint64_t groups = 0;
  std::uint64_t orgs = 0;
  std::string name;  // lower-cased user name

  friend bool operator==(const UserSortKey&, const UserSortKey&) = default;
};

// Widths of the user table's count texts.
struct UserCountWidths {
  std::uint64_t orgs = 1;
  std::uint64_t groups = 1;
  // One per counted kind, in the order of their columns (counted_kinds.hpp).
  KindCounts counted = [] {
    KindCounts widths{};
    widths.fill(1);
    return widths;
  }();
  std::uint64_t social_connections = 1;
  std::uint64_t social_followers = 1;
  std::uint64_t social_following = 1;
};

// The order of a listing's rows as a key computed once per row: favourites (fav_class 0),
// then liked ones (1), then the rest (2); each class newest "updated" first, unreadable
// times last. For stable sorts.
struct FavUpdatedKey {
  int fav_class = 2;
  std::optional<std::pair<std::chrono::sys_seconds, std::chrono::nanoseconds>> updated;
};
bool cmp_fav_updated_keys(const FavUpdatedKey& a, const FavUpdatedKey& b);

bool cmp_name_ci(const Json& a, const Json& b);
bool cmp_name(const Json& a, const Json& b);

UserSortKey user_sort_key(const Json& user, std::string_view me);
bool cmp_user_keys(const UserSortKey& a, const UserSortKey& b);
bool cmp_users(const Json& a, const Json& b, std::string_view me);

RepoTypeClass parse_repo_type(std::string_view text);

// The counted kinds' letters ("P G M D R J"), each right-aligned to its count column's width.
std::string group_content_counts(const UserCountWidths& widths);

output::TableColumn last_run_column();

// Whether a failed listing request is the service refusing the "timezone" field: the
// failed answer's "errors" name it in quotes next to "cannot query field" or "unknown field".
bool is_unknown_timezone_error(std::optional<std::string_view> failure_body);

}  // namespace kavro::cli::listing
