#pragma once
// What a list of resources of any kind is filtered and searched by: one record for the
// users view's resource screens and the organisations view's group resources alike, so
// that a filter keeps the same resources in both.
#include <string>

#include <nlohmann/json.hpp>

#include "domain/accounts/records.hpp"

namespace kavro::domain::accounts {

// The object the record filter reads: "id", "name", "type", "summary", "uri" (the url),
// "updated", "public", "last_run_status", "triggers", "schedule", "run_count", "job_steps".
nlohmann::ordered_json resource_filter_record(const UserResource& resource);
// The id, name and summary, blank-separated, as stored (the caller folds the case).
std::string resource_search_text(const UserResource& resource);

}  // namespace kavro::domain::accounts
