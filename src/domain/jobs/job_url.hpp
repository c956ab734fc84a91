#pragma once
// Where a job and its files live on the service, and where a run's output goes in a
// space. Every owner, name and piece becomes exactly one percent-encoded path segment,
// so a "/", "#" or "?" inside it can never retarget the request; "." and ".." are
// skipped, as the URL standard's segment setter does.
#include <expected>
#include <string>
#include <string_view>

namespace kavro::domain::jobs {

// The API root's path (query and fragment dropped, one trailing "/" dropped) followed by
// "users", owner, "code", "jobs", name. Fails with "Invalid API root '{}': {}" or "API
// root cannot contain job paths".
std::expected<std::string, std::string> job_url(std::string_view api_root, std::string_view owner,
                                                std::string_view name);

// job_url followed by the non-empty "/"-separated pieces of `path` ("runs/42/log").
std::expected<std::string, std::string> job_file_url(std::string_view api_root, std::string_view owner,
                                                     std::string_view name, std::string_view path);

// "users", owner, "code", "spaces", space, "content" and the pieces of `path` below the
// API root. Fails with "Invalid API root '{}': {}" or "API root cannot contain space
// paths".
std::expected<std::string, std::string> space_content_url(std::string_view api_root, std::string_view owner,
                                                          std::string_view space, std::string_view path);

// One path segment, percent-encoded with the URL standard's path-segment set plus "%"
// and the backslash; tab, line feed and carriage return are dropped as a URL parser
// drops them.
std::string encode_path_segment(std::string_view segment);

}  // namespace kavro::domain::jobs
