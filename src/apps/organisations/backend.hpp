#pragma once
// The organisations window's background task: the signed-in user's organisations and
// one organisation's people, invitations and groups with the resources shared with
// them, from two GraphQL queries, turned into the rows the window shows. It serves one
// request at a time in arrival order and loads the list once on its own at start.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/accounts/records.hpp"
#include "domain/organisations/records.hpp"
#include "platform/runtime/async.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/wake.hpp"
#include "services/client/connection.hpp"
#include "services/client/http_client.hpp"
#include "services/config/profile.hpp"

namespace kavro::apps::organisations {

using domain::organisations::records::Kind;
using domain::organisations::records::kKindCount;

// "founder" 4, "admin" 3, "superuser" 2, "member" 1, anything else 0; trailing "?"s
// (a pending invitation) and ASCII case do not count.
std::uint8_t role_rank(std::string_view role);

// One organisation of the list. Counts are indexed by catalogue kind number.
struct OrgRow {
  std::string id;
  std::string name;
  std::string summary;
  std::string description;
  std::string role;
  std::string created;
  std::string updated;
  std::uint64_t group_count = 0;
  std::uint64_t people_count = 0;
  std::uint64_t founder_count = 0;
  std::uint64_t admin_count = 0;
  std::uint64_t superuser_count = 0;
  std::uint64_t member_count = 0;
  std::array<std::uint64_t, kKindCount> kind_counts{};
  bool is_public = false;
  bool is_open = false;
  bool enable_subdomain = false;
};

// One person of an organisation or a group.
struct MemberRow {
  std::string username;
  std::string name;
  std::string type;
  std::string role;
  bool is_public = false;
  bool invited = false;
};

// A resource shared with a group: the record every view lists a resource of any kind in.
using domain::accounts::UserResource;


// "owner/id": how a scoped view recognises a shared resource.
std::string resource_key(const UserResource& resource);

struct GroupRecord {
  std::string id;
  std::string name;
  std::string summary;
  std::string description;
  std::string role;  // the signed-in user's role in the group; empty when none
  std::vector<MemberRow> members;
  std::array<std::vector<UserResource>, kKindCount> resources;  // by catalogue kind number
  std::string created;
  std::string updated;
  bool is_public = false;
  bool is_open = false;
  bool allow_inbound_mail = false;
  bool mail_verify_spf = false;
  bool mail_verify_dkim = false;

  const std::vector<UserResource>& of(Kind kind) const { return resources[static_cast<std::size_t>(kind)]; }
};

namespace backend {

// ---- Messages ------------------------------------------------------------------

struct LoadList {};
struct LoadDetail {
  std::string org_id;
  std::string username;
};
struct Shutdown {};
using OrganisationsRequest = std::variant<LoadList, LoadDetail, Shutdown>;

struct ListLoading {};
struct ListLoaded {
  std::vector<OrgRow> orgs;
};
struct DetailLoading {};
struct DetailLoaded {
  std::string org_id;
  std::vector<MemberRow> members;
  std::vector<GroupRecord> groups;
};
struct Failed {
  std::string message;
};
using OrganisationsEvent = std::variant<ListLoading, ListLoaded, DetailLoading, DetailLoaded, Failed>;

using RequestSender = platform::runtime::UnboundedSender<OrganisationsRequest>;
using RequestReceiver = platform::runtime::UnboundedReceiver<OrganisationsRequest>;
using EventSender = platform::runtime::UnboundedSender<OrganisationsEvent>;
using EventReceiver = platform::runtime::UnboundedReceiver<OrganisationsEvent>;

// ---- Queries -------------------------------------------------------------------

std::string list_query();
std::string detail_query();

// ---- Building rows from the answers --------------------------------------------

// Appends one row per person with a user name, in list order.
void push_member_rows(std::vector<MemberRow>& rows, const domain::organisations::records::Users& people, std::string_view role, bool invited);
// Stable by rank, highest first; then only the first row of each user name stays.
void sort_member_rows(std::vector<MemberRow>& rows);

// The organisations of a list answer, one row per organisation id (its highest role).
std::vector<OrgRow> build_list(const domain::organisations::records::ListOrgsData& data);
// The detail event of a detail answer, or the failure text.
std::expected<DetailLoaded, std::string> build_detail(const domain::organisations::records::OrgDetailData& data, std::string org_id,
                                                      std::string_view username);

// Reads the answers' data (the envelope is the request helper's).
std::expected<std::vector<OrgRow>, std::string> read_list(const platform::json::Value& data);
std::expected<DetailLoaded, std::string> read_detail(const platform::json::Value& data, std::string org_id,
                                                     std::string_view username);

// ---- The task ------------------------------------------------------------------

platform::runtime::Task<void> load_list(const services::client::HttpClient& client, const std::string& api_root,
                                        const EventSender& events, const platform::runtime::WakeHandle& wake);
platform::runtime::Task<void> run(services::client::Connection connection, RequestReceiver requests,
                                  EventSender events, platform::runtime::WakeHandle wake);

}  // namespace backend
}  // namespace kavro::apps::organisations
