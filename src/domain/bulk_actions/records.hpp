#pragma once
// What a list view and its bulk-actions backend say to each other: the requests, the
// events, the targets and grantees they carry, and the catalogue of users, groups and
// tags the bulk dialog offers. Plain records; the backend, the handle and the dialog
// share them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/resource_catalog/kind.hpp"

namespace kavro::domain::bulk_actions {

struct BulkTarget {
  std::string id;     // the view's row id, echoed in outcomes
  std::string label;  // how messages name it
  std::string owner;
  std::string name;
  std::vector<std::string> tags;
  std::vector<std::string> shared;  // share entries ("@ann~r", "+acme~ops~rw")
  bool is_resource = true;  // false for the users an invitation names
  services::resource_catalog::Kind kind = services::resource_catalog::Kind::Plot;  // a resource's kind
};

// A party resources are shared with or users are invited into.
struct BulkGrantee {
  enum class Kind : std::uint8_t { User = 0, UserGroup = 1, Org = 2, OrgGroup = 3 };
  std::string spec;  // key with an access suffix
  std::string key;   // "@user", "+org", "@owner~group", "+org~group"
  std::string id;
  std::string name;
  std::string summary;
  std::string role;
  std::optional<std::string> org;
  bool known = false;
  Kind kind = Kind::User;

  friend bool operator==(const BulkGrantee&, const BulkGrantee&) = default;
};

struct BulkGroupCreation {
  BulkGrantee group;
  std::string name;
  std::string description;

  friend bool operator==(const BulkGroupCreation&, const BulkGroupCreation&) = default;
};

// What a finished batch changed; progress rows are matched against it.
struct TagChange {
  std::string tag;
  bool attach = true;
  friend bool operator==(const TagChange&, const TagChange&) = default;
};
struct ShareChange {
  std::string grantee;  // the grantee's spec, also for an unshare
  bool share = true;
  friend bool operator==(const ShareChange&, const ShareChange&) = default;
};
struct InviteChange {
  std::string group;  // the group's key
  std::string role;
  friend bool operator==(const InviteChange&, const InviteChange&) = default;
};
using BulkChange = std::variant<TagChange, ShareChange, InviteChange>;

struct BulkFailure {
  std::string id;
  std::string label;
  std::string error;
  friend bool operator==(const BulkFailure&, const BulkFailure&) = default;
};

// ---- The catalogue ------------------------------------------------------------

// A group role's rank: founder 4, admin 3, superuser 2, member 1, any other text 0
// (letter case counts).
int role_rank(std::string_view role);

struct UserRaw {
  std::string username;
  std::string name;
  std::string type;
  std::string bio;
  friend bool operator==(const UserRaw&, const UserRaw&) = default;
};

struct GroupRaw {
  std::string id;
  std::string name;
  std::string type;  // "org", "user_group", "org_group"
  std::string summary;
  std::optional<std::string> owner;
  std::optional<std::string> parent_id;
  std::vector<std::string> founders;
  std::vector<std::string> admins;
  std::vector<std::string> superusers;
  std::vector<std::string> members;
  std::vector<GroupRaw> groups;
};

// The groups and organisations in which the signed-in user holds each role.
struct MeRaw {
  std::vector<GroupRaw> founder;
  std::vector<GroupRaw> admin;
  std::vector<GroupRaw> superuser;
  std::vector<GroupRaw> member;
};

// Lower-cased user name to role name.
using MemberRoles = std::map<std::string, std::string>;

struct BulkCatalog {
  std::vector<UserRaw> users;        // by user name, no repeats
  std::vector<BulkGrantee> groups;   // by key, no repeats
  std::vector<std::string> tags;
  std::vector<std::string> warnings;  // loads that failed: users, groups, tags
  std::set<std::string> admin_orgs;   // lower-cased
  std::map<std::string, MemberRoles> group_members;  // by grantee key
};

// ---- Requests and events ---------------------------------------------------------

struct SetUser {
  std::string user;
};
struct LoadCatalog {};
struct UpdateTag {
  std::vector<BulkTarget> targets;
  std::string tag;
  bool attach = true;
};
struct UpdateSharing {
  std::vector<BulkTarget> targets;
  BulkGrantee grantee;
  std::unique_ptr<BulkGroupCreation> creation;  // the group to create first
  bool share = true;
};
struct Invite {
  std::vector<std::string> usernames;
  BulkGrantee group;
  std::string role;
};
struct Shutdown {};
using BulkRequest = std::variant<SetUser, LoadCatalog, UpdateTag, UpdateSharing, Invite, Shutdown>;

struct CatalogFailed {
  std::string user;
  std::string error;
};
struct BatchFinished {
  std::vector<std::string> succeeded;  // target ids, in the order they finished
  std::vector<BulkFailure> failed;
  BulkChange change;
};
struct CatalogLoaded {
  std::string user;
  BulkCatalog catalog;
};
using BulkEvent = std::variant<CatalogFailed, BatchFinished, CatalogLoaded>;

}  // namespace kavro::domain::bulk_actions
