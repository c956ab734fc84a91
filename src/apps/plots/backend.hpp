#pragma once
// What a visual resources window asks of the service: its catalogue, read page by page
// from the GraphQL endpoint, and one resource's ANSI rendering and log.
// Every failure is a text in the words the window shows.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/plots/visual_resource.hpp"
#include "cli/client/http_client.hpp"
#include "platform/runtime/async.hpp"

namespace kavro::apps::plots::backend {

template <class T>
using Fetch = platform::runtime::Task<std::expected<T, std::string>>;

// A catalogue asks for pages of this many entries, and for none at or past the cap.
inline constexpr std::size_t kCatalogPage = 200;
inline constexpr std::size_t kCatalogCap = 20000;

// `kind` is the visual kind's number: 0 plots, 1 grids, 2 mails, 3 docs.

// The resource's URL: the API root's path (a trailing "/" dropped) with "users", owner,
// "vis", the kind's plural, id and `tail`, each one escaped path segment.
std::expected<std::string, std::string> resource_url(std::string_view api_root, std::uint8_t kind,
                                                     std::string_view owner, std::string_view id,
                                                     const std::vector<std::string_view>& tail);
// One segment escaped for a path: "/", "%", "\" and what a path may not hold.
std::string escape_path_segment(std::string_view segment);

// Every accessible resource of the kind: rows with blank owner or id dropped, owner and id
// trimmed, later duplicates (owner/id, ASCII case ignored) dropped; service order kept.
Fetch<std::vector<VisualRow>> fetch_catalog(std::uint8_t kind, cli::client::HttpClient client, std::string api_root);

// The rendering at `cols` × `rows` (each at least 1); `preview` asks for the preview form.
Fetch<std::string> fetch_ansi(std::uint8_t kind, cli::client::HttpClient client, std::string api_root,
                              std::string owner, std::string id, std::uint16_t cols, std::uint16_t rows, bool preview);
Fetch<std::string> load_log(std::uint8_t kind, cli::client::HttpClient client, std::string api_root,
                            std::string owner, std::string id);

// The catalogue's query text.
std::string catalog_query(std::uint8_t kind);

}  // namespace kavro::apps::plots::backend
