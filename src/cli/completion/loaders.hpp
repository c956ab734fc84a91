#pragma once
// The loaders behind the cached candidate sources: one request to the service each,
// turned into candidates in the service's order. They keep no state and write no files;
// the cached sources bound them in time and store what they return.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/completion/record.hpp"
#include "services/client/send.hpp"
#include "services/resource_catalog/kind.hpp"

namespace kavro::cli::completion {

using LoaderTask = services::client::ApiTask<std::vector<Candidate>>;

// What the group loader returns: organisations, the user's own user groups, or the groups
// of one organisation (compared ignoring ASCII case).
struct OrganisationsOnly {};
struct UserGroupsOnly {};
struct GroupsOfOrganisation {
  std::string id;
};
using GroupFilter = std::variant<OrganisationsOnly, UserGroupsOnly, GroupsOfOrganisation>;

struct ResourceScope {
  std::optional<std::string> author;
  std::optional<std::string> org;
  std::optional<std::string> group;
};

LoaderTask load_group_candidates(const services::client::ApiClient& client, GroupFilter filter);
LoaderTask load_resource_candidates(const services::client::ApiClient& client, services::resource_catalog::Kind kind, ResourceScope scope);
LoaderTask load_accessible_space_candidates(const services::client::ApiClient& client);
LoaderTask load_tag_candidates(const services::client::ApiClient& client);
LoaderTask load_user_candidates(const services::client::ApiClient& client);
LoaderTask load_share_candidates(const services::client::ApiClient& client);
LoaderTask load_invitation_candidates(const services::client::ApiClient& client);
LoaderTask load_image_reference_candidates(const services::client::ApiClient& client);

// The answer-to-candidates steps, apart from the requests.
std::optional<Candidate> resource_row_candidate(const nlohmann::ordered_json& row, services::resource_catalog::Kind kind,
                                                const std::optional<std::string>& default_owner, bool qualify);
std::vector<Candidate> users_to_candidates(const nlohmann::ordered_json& data);
// One user's candidate, as users_to_candidates makes it.
std::optional<Candidate> user_candidate(const nlohmann::ordered_json& user);
std::vector<Candidate> group_candidates_from(const nlohmann::ordered_json& data, const GroupFilter& filter);
std::vector<Candidate> tag_candidates_from(const nlohmann::ordered_json& data);
std::vector<Candidate> share_candidates_from(const nlohmann::ordered_json& data);
std::vector<Candidate> invitation_candidates_from(std::string_view body);
std::vector<Candidate> image_reference_candidates_from(const nlohmann::ordered_json& data);

// The built-in tags and share targets, offered before the cached ones.
std::vector<Candidate> system_tag_candidates();
std::vector<Candidate> share_target_candidates();

}  // namespace kavro::cli::completion
