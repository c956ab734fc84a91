#pragma once
// An account as the users view lists it (its resources counted by catalogue kind), a
// resource of any kind, and the members of an organisation or group that a users view can
// be opened for. Plain records below the views: the organisations view fills a
// MemberContext and hands it to the users view it hosts (Hosting::members), and neither
// includes the other.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/resource_catalog/kind.hpp"

namespace kavro::domain::accounts {

// The kinds of an account's resources are the catalogue's; their words, tab labels and
// tab order are its rows' (services/resource_catalog.hpp).
using services::resource_catalog::index_of;
using services::resource_catalog::Kind;
using services::resource_catalog::kKindCount;

// One account of the catalogue. Absent texts are empty; absent relationship and social
// records give 0 and false.
struct UserRow {
  std::string username;
  std::string name;
  std::string type = "REGULAR";
  std::string bio;
  std::string description;
  std::string joined;
  bool is_public = false;
  // How the signed-in account relates to this one.
  std::uint64_t orgs = 0;
  std::uint64_t groups = 0;
  bool follower = false;
  bool connected = false;
  bool following = false;
  bool ignoring = false;
  // The account's social counts.
  std::uint64_t followers = 0;
  std::uint64_t following_count = 0;
  std::uint64_t connections = 0;
  // Resources of each kind visible to the signed-in account, by catalogue kind number.
  std::array<std::uint64_t, kKindCount> counts{};

  std::uint64_t count(Kind kind) const { return counts[index_of(kind)]; }
  friend bool operator==(const UserRow&, const UserRow&) = default;
};

// One resource of any kind, as a view lists it: one of an account's resources in the users
// view, one shared with a group in the organisations view. Each backend reads its own
// answer into it; a text the answer left out is empty, a count 0.
struct UserResource {
  std::string owner;  // empty: the profile's account
  std::string id;
  std::string name;
  std::string type;
  std::string summary;
  std::string description;
  std::string url;
  std::string created;
  std::string updated;
  std::vector<std::string> tags;
  std::string status;  // the resource's status, else its last run's
  std::string subject;
  std::string title;
  std::string schedule;
  std::vector<std::string> triggers;
  std::string computer_type;
  std::string image_ref;
  std::optional<double> cpu;
  std::string memory;
  std::string disk;
  std::string repo;
  std::vector<std::string> labels;
  std::uint64_t views = 0;
  std::uint64_t likes = 0;
  std::uint64_t favs = 0;
  std::uint64_t runs = 0;
  std::uint64_t steps = 0;
  bool is_public = false;

  friend bool operator==(const UserResource&, const UserResource&) = default;
};

struct MemberEntry {
  std::string username;
  UserRow row;
  // The role ("admin", "member", ...), followed by "?" while the membership is only an
  // invitation.
  std::string role;

  friend bool operator==(const MemberEntry&, const MemberEntry&) = default;
};

struct MemberContext {
  // Keyed by the member's user name in ASCII lower case.
  std::map<std::string, MemberEntry> members;
  // Per catalogue kind number, the keys "owner/id" of the resources shared with the
  // organisation or group.
  std::array<std::set<std::string>, kKindCount> kind_keys;

  friend bool operator==(const MemberContext&, const MemberContext&) = default;
};

}  // namespace kavro::domain::accounts
