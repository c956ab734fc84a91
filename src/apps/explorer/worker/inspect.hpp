#pragma once
// What a path of the service's tree is: the service says it in response
// headers (type, permissions, a link's target, Allow for renaming), and a
// directory's body lists its children with the same facts as JSON members.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "apps/explorer/worker/api.hpp"
#include "apps/explorer/worker/tree.hpp"
#include "platform/json/error.hpp"

namespace kavro::apps::explorer::worker::api {

// One GET of the path, classified by its headers; never writes.
platform::runtime::Task<std::expected<tree::TreeEntry, ApiError>> inspect(ExplorerApiClient& client,
                                                                          std::string path);

// The rules of inspect over an answer already received.
std::expected<tree::TreeEntry, ApiError> classify_answer(const ExplorerApiClient& client, std::string_view path,
                                                         const ApiResponse& response);

// A directory body: a JSON array of entries (anything else that is JSON: no
// children); Parse "Invalid directory listing for '{}': {}" when not JSON.
std::expected<std::vector<tree::TreeEntry>, ApiError> read_listing(std::string_view path, std::string_view body);
// The same through a JSON document, for any listing: read_listing takes the plain form
// the service sends without one (listing_scan.hpp) and comes here for the rest.
std::expected<std::vector<tree::TreeEntry>, ApiError> read_listing_document(std::string_view path,
                                                                            std::string_view body);

// One listing entry, or "Malformed directory entry '{}': ..." texts.
std::expected<tree::TreeEntry, std::string> parse_listing_entry(const platform::json::Value& entry);

// The entry's "uri", else "name", else its compact JSON; cut to 120 characters and "…".
std::string entry_label(const platform::json::Value& entry);

}  // namespace kavro::apps::explorer::worker::api
