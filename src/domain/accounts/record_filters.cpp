/*
 * Gives one resource the two forms a list is narrowed by: a JSON record with the keys the filter
 * reads, and one line of text for searching.
 */
#include "domain/accounts/record_filters.hpp"

#include <fmt/format.h>

#include "services/filter.hpp"

namespace kavro::domain::accounts {

nlohmann::ordered_json resource_filter_record(const UserResource& resource) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = resource.id;
  out["name"] = resource.name;
  out["type"] = resource.type;
  out["summary"] = resource.summary;
  // Under the name the filter columns "url" and "uri" read, as in every other table.
  out["uri"] = resource.url;
  out["updated"] = resource.updated;
  out["public"] = resource.is_public;
  // Holds the resource's own status where it has one, not strictly that of a run.
  out["last_run_status"] = resource.status;
  out["triggers"] = services::filter::json_string_array(resource.triggers);
  out["schedule"] = resource.schedule;
  out["run_count"] = resource.runs;
  out["job_steps"] = resource.steps;
  return out;
}

std::string resource_search_text(const UserResource& resource) {
  // Empty fields keep their separating blanks.
  return fmt::format("{} {} {}", resource.id, resource.name, resource.summary);
}

}  // namespace kavro::domain::accounts
