#pragma once
// The service's answers to the organisation list and detail queries, read strictly
// from the parsed JSON: members by exact name, unknown members skipped, absent and
// null alike leave a member unset, an empty array is an empty list, and a record may
// come as an array holding its members by position. Failures carry the reader's
// texts with these records' names ("struct OrgRaw", "struct UserRaw with 4 elements").
//
// The resource lists are read by name, each under its catalogue kind's plural, and filed
// under its catalogue kind number.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/read.hpp"
#include "services/resource_catalog/kind.hpp"

namespace kavro::domain::organisations::records {

namespace json = platform::json;
using services::resource_catalog::Kind;
using services::resource_catalog::kKindCount;

// One person (the member lists, a resource's author).
struct UserRaw {
  std::optional<std::string> username;
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<bool> is_public;
};

// One shared resource of any kind; the list that holds it names the kind.
struct ResourceRaw {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<bool> is_public;
  std::optional<std::string> created;
  std::optional<std::string> updated;
  std::optional<UserRaw> author;
  std::optional<std::string> title;
  std::optional<std::string> subject;
  std::optional<std::string> status;
  std::optional<std::string> schedule;
  std::optional<std::vector<std::string>> triggers;
  std::optional<std::uint64_t> run_count;
  std::optional<std::uint64_t> job_steps;
  std::optional<std::string> computer_type;
  std::optional<std::string> image_ref;
  std::optional<double> cpu;
  std::optional<std::string> memory;
  std::optional<std::string> disk;
  std::optional<std::string> repo;
  std::optional<std::vector<std::string>> labels;
};

using Users = std::optional<std::vector<UserRaw>>;
using Resources = std::optional<std::vector<ResourceRaw>>;
// Indexed by catalogue kind number.
using ResourceLists = std::array<Resources, kKindCount>;

// ---- Detail answer -------------------------------------------------------------

struct InvitedRaw {
  Users admins;
  Users superusers;
  Users members;
};

struct OrgGroupRaw {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<bool> is_public;
  std::optional<bool> is_open;
  std::optional<bool> allow_inbound_mail;
  std::optional<bool> mail_verify_spf;
  std::optional<bool> mail_verify_dkim;
  Users founders;
  Users admins;
  Users superusers;
  Users members;
  ResourceLists resources;
  std::optional<std::string> created;
  std::optional<std::string> updated;
};

struct OrgDetailRaw {
  Users founders;
  Users admins;
  Users superusers;
  Users members;
  std::optional<InvitedRaw> invited;
  std::optional<std::vector<OrgGroupRaw>> groups;
};

struct OrgDetailData {
  std::optional<std::vector<OrgDetailRaw>> groups;
};

// ---- List answer ---------------------------------------------------------------

struct GroupContentRaw {
  ResourceLists resources;
};

struct OrgRaw {
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<std::string> name;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<bool> is_public;
  std::optional<bool> is_open;
  std::optional<bool> enable_subdomain;
  std::optional<std::vector<GroupContentRaw>> groups;
  Users founders;
  Users admins;
  Users superusers;
  Users members;
  std::optional<std::string> created;
  std::optional<std::string> updated;
};

struct MeOrgs {
  std::optional<std::vector<OrgRaw>> founder;
  std::optional<std::vector<OrgRaw>> admin;
  std::optional<std::vector<OrgRaw>> superuser;
  std::optional<std::vector<OrgRaw>> member;
};

struct ListOrgsData {
  std::optional<MeOrgs> me;
};

// The readers (found by json::read<T>).
std::expected<UserRaw, json::Error> read_json(const json::Value& value, json::Tag<UserRaw>);
std::expected<ResourceRaw, json::Error> read_json(const json::Value& value, json::Tag<ResourceRaw>);
std::expected<InvitedRaw, json::Error> read_json(const json::Value& value, json::Tag<InvitedRaw>);
std::expected<OrgGroupRaw, json::Error> read_json(const json::Value& value, json::Tag<OrgGroupRaw>);
std::expected<OrgDetailRaw, json::Error> read_json(const json::Value& value, json::Tag<OrgDetailRaw>);
std::expected<OrgDetailData, json::Error> read_json(const json::Value& value, json::Tag<OrgDetailData>);
std::expected<GroupContentRaw, json::Error> read_json(const json::Value& value, json::Tag<GroupContentRaw>);
std::expected<OrgRaw, json::Error> read_json(const json::Value& value, json::Tag<OrgRaw>);
std::expected<MeOrgs, json::Error> read_json(const json::Value& value, json::Tag<MeOrgs>);
std::expected<ListOrgsData, json::Error> read_json(const json::Value& value, json::Tag<ListOrgsData>);

// The plural under which the answer lists a kind ("plots", ..., "computers", "images").
std::string_view kind_member(Kind kind);

}  // namespace kavro::domain::organisations::records
