#pragma once
// The records of the users backend's two answers: the user catalogue (GqlData with its
// GqlUser entries) and one kind of one account's resources (ResourceData with its
// GqlResource entries), read strictly, and the rows the view is given from them.
//
// Reading rules: fields are matched by their exact names and unknown ones are skipped; a
// record may come as an array of its fields in declaration order; a value of the wrong
// type, a null where none is allowed, a negative or fractional count makes the whole
// answer unreadable.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/accounts/records.hpp"
#include "platform/json.hpp"

namespace kavro::domain::users::records {

using accounts::Kind;
using accounts::UserResource;
using accounts::UserRow;

// ---- The catalogue ---------------------------------------------------------------------

struct GqlRelationship {
  std::uint64_t orgs = 0;
  std::uint64_t groups = 0;
  bool follower = false;
  bool connected = false;
  bool following = false;
  bool ignoring = false;
};

struct GqlSocial {
  std::uint64_t followers = 0;
  std::uint64_t following = 0;
  std::uint64_t connections = 0;
};

struct GqlId {
  std::string id;
};

struct GqlUser {
  std::string username;
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::string> bio;
  std::optional<std::string> description;
  bool is_public = false;
  std::string joined;
  std::optional<GqlRelationship> relationship;
  std::optional<GqlSocial> social;
  // By catalogue kind number, each read from the field named after the kind's plural.
  std::array<std::vector<GqlId>, accounts::kKindCount> lists;
};

struct GqlData {
  std::vector<GqlUser> users;
};

std::expected<GqlRelationship, platform::json::Error> read_json(const platform::json::Value& value,
                                                               platform::json::Tag<GqlRelationship>);
std::expected<GqlSocial, platform::json::Error> read_json(const platform::json::Value& value,
                                                         platform::json::Tag<GqlSocial>);
std::expected<GqlId, platform::json::Error> read_json(const platform::json::Value& value, platform::json::Tag<GqlId>);
std::expected<GqlUser, platform::json::Error> read_json(const platform::json::Value& value,
                                                       platform::json::Tag<GqlUser>);
std::expected<GqlData, platform::json::Error> read_json(const platform::json::Value& value,
                                                       platform::json::Tag<GqlData>);

// The row of one catalogue entry: texts trimmed (type kept as received, "REGULAR" when
// absent), relationship and social copied or zero, each list counted.
UserRow user_row(const GqlUser& user);

// ---- One kind of resources -----------------------------------------------------------

struct GqlTag {
  std::optional<std::string> name;
};

struct GqlResourceSocial {
  std::uint64_t likes = 0;
  std::uint64_t favs = 0;
  std::uint64_t views = 0;
};

struct GqlRunStats {
  std::uint64_t total = 0;
};

struct GqlLastRun {
  std::string status;
};

struct GqlResource {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> type;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  std::optional<std::string> url;
  bool is_public = false;
  std::string created;
  std::string updated;
  std::vector<GqlTag> tags;
  std::optional<GqlResourceSocial> social;
  std::optional<std::string> status;
  std::optional<std::string> subject;
  std::optional<std::string> title;
  std::optional<std::string> schedule;
  std::vector<std::string> triggers;
  std::optional<GqlRunStats> run_stats;
  std::optional<GqlLastRun> last_run;
  std::optional<std::uint64_t> job_steps;
  std::optional<std::string> computer_type;
  std::optional<std::string> image_ref;
  std::optional<double> cpu;
  std::optional<std::string> memory;
  std::optional<std::string> disk;
  std::optional<std::string> repo;
  std::vector<std::string> labels;
};

struct ResourceData {
  std::vector<GqlResource> resources;
};

std::expected<GqlTag, platform::json::Error> read_json(const platform::json::Value& value, platform::json::Tag<GqlTag>);
std::expected<GqlResourceSocial, platform::json::Error> read_json(const platform::json::Value& value,
                                                                 platform::json::Tag<GqlResourceSocial>);
std::expected<GqlRunStats, platform::json::Error> read_json(const platform::json::Value& value,
                                                           platform::json::Tag<GqlRunStats>);
std::expected<GqlLastRun, platform::json::Error> read_json(const platform::json::Value& value,
                                                          platform::json::Tag<GqlLastRun>);
std::expected<GqlResource, platform::json::Error> read_json(const platform::json::Value& value,
                                                           platform::json::Tag<GqlResource>);
std::expected<ResourceData, platform::json::Error> read_json(const platform::json::Value& value,
                                                            platform::json::Tag<ResourceData>);


// id, name, summary and description trimmed; everything else copied as received.
UserResource resource_row(const GqlResource& resource);

// ---- Between the view and its backend -------------------------------------------------

struct UsersRequest {
  struct LoadUsers {};
  struct LoadResources {
    std::string author;
    Kind kind = Kind::Plot;
  };
  struct Shutdown {};
  std::variant<LoadUsers, LoadResources, Shutdown> value;
};

// Tags as the variant's index.
struct UsersEvent {
  struct UsersLoaded {
    std::vector<UserRow> users;
    // The load stopped at the cap with every page full: the service may hold more.
    bool capped = false;
  };
  struct ResourcesLoading {
    Kind kind;
    std::string author;
  };
  struct ResourcesLoaded {
    Kind kind;
    std::string author;
    std::vector<UserResource> resources;
  };
  struct ResourcesFailed {
    Kind kind;
    std::string author;
    std::string message;
  };
  struct UsersLoading {};
  struct UsersFailed {
    std::string message;
  };
  std::variant<UsersLoaded, ResourcesLoading, ResourcesLoaded, ResourcesFailed, UsersLoading, UsersFailed> value;
};

}  // namespace kavro::domain::users::records
