/*
 * Turns the service's answer about one tree path into a tree entry. inspect sends the GET and
 * hands the answer to classify_answer, which takes kind, permissions and link target from the
 * headers and, for a directory that was found, its children from the body. read_listing tries the
 * byte scanner first and falls back to read_listing_document, which runs parse_listing_entry on
 * each array item. Both readers must build equal entries from the same bytes, since the body's
 * form alone decides which one runs. Failures travel up as ApiError values.
 */
#include "apps/explorer/worker/inspect.hpp"

#include <cctype>
#include <limits>

#include <fmt/format.h>

#include "apps/explorer/worker/listing_scan.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"
#include "platform/text.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::apps::explorer::worker::api {

namespace {

using platform::json::Value;
using tree::NodeKind;

constexpr std::size_t kLabelLimit = 120;

// Calls each on every piece between commas, blanks and empty pieces included: "r,w," gives "r",
// "w" and "", and an empty text gives one empty piece.
template <class Fn>
void split_commas(std::string_view text, Fn&& each) {
  while (true) {
    const std::size_t comma = text.find(',');
    // With no comma left, comma is npos and substr takes the whole rest, so the last piece is
    // delivered before the return.
    each(text.substr(0, comma));
    if (comma == std::string_view::npos) return;
    text.remove_prefix(comma + 1);
  }
}

// Trailing slashes go first, so "/a/b/" gives "b"; "/" and an empty path give an empty name.
std::string last_segment(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}


// A kind in neither of these two sets is handled as a link by classify_answer.
bool is_directory(NodeKind kind) { return kind == NodeKind::Directory || kind == NodeKind::SystemDirectory; }
bool is_file(NodeKind kind) { return kind == NodeKind::File || kind == NodeKind::SystemFile; }

ApiError parse_error(std::string text) { return ApiError{ApiError::Parse{std::move(text)}}; }

}  // namespace

std::string entry_label(const Value& entry) {
  std::string label;
  if (entry.is_object() && entry.contains("uri") && entry["uri"].is_string()) {
    label = entry["uri"].get<std::string>();
  } else if (entry.is_object() && entry.contains("name") && entry["name"].is_string()) {
    label = entry["name"].get<std::string>();
  } else {
    label = platform::json::dump(entry);
  }
  // Counted in characters, not bytes, so a cut never splits one.
  std::size_t pos = 0;
  std::size_t count = 0;
  // Stops at the end of the text or after 120 characters, whichever comes first. A label of
  // exactly 120 characters leaves pos at its size and is returned without the ellipsis.
  while (pos < label.size() && count < kLabelLimit) {
    pos += platform::text::decode_at(label, pos).len;
    ++count;
  }
  if (pos < label.size()) return label.substr(0, pos) + "…";
  return label;
}

std::expected<tree::TreeEntry, std::string> parse_listing_entry(const Value& entry) {
  // The label only names a faulty entry: made when one is found, not for every entry.
  auto label = [&] { return entry_label(entry); };
  // Fetches a required string member. An entry that is not an object is reported as lacking the
  // field, so the item 5 gives "Malformed directory entry '5': missing field 'type'".
  auto text_member = [&](std::string_view name) -> std::expected<std::string, std::string> {
    const auto it = entry.is_object() ? entry.find(name) : entry.end();
    if (!entry.is_object() || it == entry.end()) {
      return std::unexpected(fmt::format("Malformed directory entry '{}': missing field '{}'", label(), name));
    }
    if (!it->is_string()) {
      return std::unexpected(fmt::format("Malformed directory entry '{}': field '{}' should be a string, got {}",
                                         label(), name, platform::json::dump(*it)));
    }
    return it->get<std::string>();
  };

  // Must stay the first check: it turns away everything that is not an object, so the entry.find
  // calls below run on objects only.
  auto type = text_member("type");
  if (!type) return std::unexpected(std::move(type.error()));
  auto kind = tree::node_kind_from_api_type(*type);
  if (!kind) return std::unexpected(fmt::format("Malformed directory entry '{}': unknown type '{}'", label(), *type));

  tree::NodePermissions permissions;
  // A missing member leaves the default permissions, but a wrong shape refuses the entry. Strings
  // other than the known letters change nothing.
  if (auto it = entry.find("permissions"); it != entry.end()) {
    if (!it->is_array()) {
      return std::unexpected(fmt::format("Malformed directory entry '{}': 'permissions' should be an array, got {}",
                                         label(), platform::json::dump(*it)));
    }
    for (const Value& item : *it) {
      if (!item.is_string()) {
        return std::unexpected(fmt::format("Malformed directory entry '{}': permission should be a string, got {}",
                                           label(), platform::json::dump(item)));
      }
      apply_letter(permissions, item.get_ref<const std::string&>());
    }
  }
  // Looser than permissions: a value that is not an array, or an item that is not a string, is
  // passed over without an error.
  if (auto it = entry.find("actions"); it != entry.end() && it->is_array()) {
    for (const Value& item : *it) {
      if (item.is_string() && allows_patch(item.get_ref<const std::string&>())) permissions.rename = true;
    }
  }

  // A link whose target is absent or not a string keeps this empty node and is still accepted.
  tree::TreeNode node = empty_node(*kind);
  if (*kind == NodeKind::Link) {
    if (auto it = entry.find("target"); it != entry.end() && it->is_string()) {
      node = tree::Link{it->get<std::string>()};
    }
  }

  // Checked after the permissions, so an entry with faults in both reports the permissions.
  auto name = text_member("name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto uri = text_member("uri");
  if (!uri) return std::unexpected(std::move(uri.error()));

  std::optional<std::int32_t> order;
  if (auto it = entry.find("order"); it != entry.end()) {
    // The low 32 bits of any integer that fits 64 signed bits, as the service's own reader keeps them.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      // Negative values come here: -1 stays -1, and -4294967297 keeps only its low bits and also
      // becomes -1.
      order = static_cast<std::int32_t>(static_cast<std::uint32_t>(it->get<std::int64_t>()));
    } else if (it->is_number_unsigned()) {
      const std::uint64_t value = it->get<std::uint64_t>();
      // 4294967297 becomes 1 and 2147483648 becomes -2147483648, while 9223372036854775808 is past
      // the signed range and leaves the order unset.
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        order = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
      }
    }
  }
  return tree::TreeEntry{tree::NodeInfo{*kind, std::move(*name), std::move(*uri), permissions, order},
                         std::move(node)};
}

std::expected<std::vector<tree::TreeEntry>, ApiError> read_listing(std::string_view path, std::string_view body) {
  // An empty result means the scanner could not decide, not that the listing is bad; the body is
  // then read again from its start.
  if (auto scanned = scan_listing(body)) return std::move(*scanned);
  return read_listing_document(path, body);
}

std::expected<std::vector<tree::TreeEntry>, ApiError> read_listing_document(std::string_view path,
                                                                            std::string_view body) {
  auto parsed = platform::json::parse(body);
  if (!parsed) {
    return std::unexpected(parse_error(
        fmt::format("Invalid directory listing for '{}': {}", path, platform::json::to_string(parsed.error()))));
  }
  std::vector<tree::TreeEntry> children;
  if (!parsed->is_array()) return children;
  children.reserve(parsed->size());
  for (const Value& item : *parsed) {
    auto entry = parse_listing_entry(item);
    // One malformed entry refuses the whole listing, and the children already read are dropped.
    if (!entry) return std::unexpected(parse_error(std::move(entry.error())));
    children.push_back(std::move(*entry));
  }
  return children;
}

// The type header is examined before the status, so a 500 answer without it is a Parse error, not
// an Http one. The kind then decides how the status and body are read.
std::expected<tree::TreeEntry, ApiError> classify_answer(const ExplorerApiClient& client, std::string_view path,
                                                         const ApiResponse& response) {
  auto type = service_header(response.headers, "type");
  if (!type) return std::unexpected(parse_error(fmt::format("Missing x-kvr-type header for '{}'", path)));
  // Only the type has to be readable; unreadable permissions, Allow or target headers are passed
  // over below as if absent.
  if (!header_text(*type)) {
    return std::unexpected(parse_error("Unreadable x-kvr-type header: failed to convert header to a str"));
  }
  auto kind = tree::node_kind_from_api_type(*type);
  if (!kind) return std::unexpected(parse_error(std::move(kind.error())));

  tree::NodeInfo info;
  info.type_ = *kind;
  // Taken from the path before the root is cut: with the root "/api", the path "/api" has the name
  // "api" and an empty uri.
  info.name = last_segment(path);
  // The root is removed as often as it repeats: with "/api", "/api/api/x" becomes "/x". The test
  // for an empty root is needed because every text starts with an empty one and the loop would
  // never end.
  std::string_view uri = path;
  while (!client.api_root.empty() && uri.starts_with(client.api_root)) uri.remove_prefix(client.api_root.size());
  info.uri = std::string(uri);
  if (auto permissions = service_header(response.headers, "permissions"); permissions && header_text(*permissions)) {
    split_commas(*permissions, [&](std::string_view item) { apply_letter(info.permissions, item); });
  }
  if (auto allow = response.headers.get("Allow"); allow && header_text(*allow)) {
    split_commas(*allow, [&](std::string_view item) {
      if (allows_patch(item)) info.permissions.rename = true;
    });
  }

  const bool success = response.status >= 200 && response.status <= 299;
  const bool missing = response.status == 404;
  auto refused = [&] { return std::unexpected(ApiError{ApiError::Http{response.status, std::nullopt}}); };
  tree::TreeNode node;
  if (is_directory(*kind)) {
    // A 404 that still names a type gives an empty directory. Its body is not read, so an error
    // page there cannot turn into a Parse error.
    if (missing) {
      node = tree::Directory{};
    } else if (!success) {
      return refused();
    } else {
      auto children = read_listing(path, response.body);
      if (!children) return std::unexpected(std::move(children.error()));
      node = tree::Directory{std::move(*children)};
    }
  } else if (is_file(*kind)) {
    if (missing) {
      node = tree::File{};
    } else if (!success) {
      return refused();
    } else {
      node = tree::File{response.body};
    }
  } else {
    // A link needs no body, and a 404 is accepted like a success: the target header is read in
    // both cases.
    if (!success && !missing) return refused();
    tree::Link link;
    if (auto target = service_header(response.headers, "target"); target && header_text(*target)) {
      link.target = std::string(*target);
    }
    node = std::move(link);
  }
  return tree::TreeEntry{std::move(info), std::move(node)};
}

// The path is taken by value so that it lives in the coroutine across the co_await; the client is
// held by reference and must outlive the task.
platform::runtime::Task<std::expected<tree::TreeEntry, ApiError>> inspect(ExplorerApiClient& client,
                                                                          std::string path) {
  auto headers = default_headers(client);
  if (!headers) co_return std::unexpected(std::move(headers.error()));
  platform::http::Request request;
  request.url = resolve_url(client, path);
  request.headers = std::move(*headers);
  auto response = co_await send_logged(client, std::move(request), "GET");
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return classify_answer(client, path, *response);
}

}  // namespace kavro::apps::explorer::worker::api
