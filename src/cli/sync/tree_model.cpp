#include "cli/sync/tree_model.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/path_segment.hpp"
#include "platform/json.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::cli::sync {
namespace json = platform::json;

namespace {

std::expected<std::string, json::Error> read_permissions(const json::Value& value) {
  if (value.is_array()) {
    std::string letters;
    bool all_text = true;
    for (const auto& element : value) {
      if (!element.is_string()) {
        all_text = false;
        break;
      }
      letters += element.get_ref<const std::string&>();
    }
    if (all_text) return letters;
  } else if (value.is_string()) {
    return value.get<std::string>();
  } else if (value.is_null()) {
    return std::string();
  }
  return std::unexpected(json::data_error("data did not match any variant of untagged enum Permissions"));
}

std::expected<Node, json::Error> read_node(const json::Value& value) {
  auto r = json::RecordReader::open(value, "Node", {"name", "type", "permissions", "actions"});
  if (!r) return std::unexpected(r.error());
  auto name = r->required<std::string>("name");
  auto type = r->required<std::string>("type");
  auto permissions = r->defaulted_with("permissions", std::string(), &read_permissions);
  auto actions = r->defaulted<std::vector<std::string>>("actions");
  return r->finish(Node{std::move(name), std::move(type), std::move(permissions), std::move(actions)});
}

std::expected<std::vector<Node>, json::Error> read_nodes(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<Node> nodes;
  nodes.reserve(value.size());
  for (const auto& element : value) {
    auto node = read_node(element);
    if (!node) return std::unexpected(std::move(node.error()));
    nodes.push_back(std::move(*node));
  }
  return nodes;
}

bool visible(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// The first of two header names present, when its value passes the byte rule.
std::optional<std::string_view> first_header(const platform::http::Headers& headers, std::string_view primary,
                                             std::string_view fallback, bool& present) {
  auto value = headers.get(primary);
  if (!value) value = headers.get(fallback);
  present = value.has_value();
  if (!value || !visible(*value)) return std::nullopt;
  return value;
}

bool has_delete(const Node& node) {
  for (const auto& action : node.actions) {
    if (action == "DELETE") return true;
  }
  return false;
}

struct Walk {
  const client::ApiClient& client;
  std::string resource_path;
  std::vector<std::string> excludes;
  TreeSnapshot snapshot;
};

using VisitTask = platform::runtime::Task<std::expected<void, std::string>>;

// Each level is its own coroutine frame, so a deep tree costs heap, not stack.
VisitTask visit(Walk& walk, std::string path, std::size_t depth) {
  if (depth > kMaxTreeDepth) co_return std::unexpected(too_deep_text(path));
  // Names come from the service's listings: each is sent as one encoded segment.
  auto encoded = common::path_segments(path);
  if (!encoded) co_return std::unexpected(std::move(encoded.error()));
  client::ApiRequest request = walk.client.request("GET", walk.resource_path + "/" + *encoded);
  auto answer = co_await client::fetch_bytes(walk.client, std::move(request), "Could not inspect API tree");
  if (!answer) co_return std::unexpected(client::to_string(answer.error()));
  if (answer->status >= 400) co_return std::expected<void, std::string>();
  if (answer_type(answer->headers) == "file") {
    if (answer_is_default(answer->headers)) {
      walk.snapshot.defaults.insert(path);
      walk.snapshot.entries.push_back({EntryKind::SkippedDefault, path});
    } else {
      walk.snapshot.contents.insert_or_assign(path, platform::text::utf8_lossy(std::move(answer->body)));
      walk.snapshot.entries.push_back({EntryKind::File, path});
    }
    co_return std::expected<void, std::string>();
  }
  auto nodes = read_listing(answer->body);
  if (!nodes) co_return std::unexpected(invalid_listing_text(nodes.error()));
  answer->body.clear();
  answer->body.shrink_to_fit();
  for (const Node& node : *nodes) {
    if (node.type == "system_dir" || node.type == "system_file") continue;
    if (!is_safe_entry_name(node.name)) co_return std::unexpected(unsafe_name_text(node.name, path.empty() ? "/" : path));
    std::string child = path + "/" + node.name;
    if (is_excluded(child, walk.excludes)) continue;
    if (child == "/tags" || child.starts_with("/tags/")) continue;
    if (node.type == "file" || node.type == "link") {
      if (child.starts_with("/shared/")) {
        walk.snapshot.contents.insert_or_assign(child, std::string());
        walk.snapshot.entries.push_back({EntryKind::File, child});
        continue;
      }
      if (!has_delete(node)) {
        walk.snapshot.protected_paths.insert(std::move(child));
        continue;
      }
    }
    auto visited = co_await visit(walk, std::move(child), depth + 1);
    if (!visited) co_return visited;
  }
  co_return std::expected<void, std::string>();
}

}  // namespace

std::expected<std::vector<Node>, std::string> read_listing(std::string_view body) {
  auto nodes = json::read_text(body, &read_nodes);
  if (!nodes) return std::unexpected(json::to_string(nodes.error()));
  return std::move(*nodes);
}

std::string invalid_listing_text(std::string_view reader_text) {
  return fmt::format("API tree directory was invalid: {}", reader_text);
}

std::string answer_type(const platform::http::Headers& headers) {
  bool present = false;
  auto value = first_header(headers, "x-kvr-type", "x-kx-type", present);
  if (!value) return "file";
  return std::string(*value);
}

std::optional<std::string> answer_permissions(const platform::http::Headers& headers) {
  bool present = false;
  auto value = first_header(headers, "x-kvr-permissions", "x-kx-permissions", present);
  if (!value) return std::nullopt;
  return std::string(*value);
}

bool answer_is_default(const platform::http::Headers& headers) {
  auto value = headers.get("x-kvr-default");
  if (!value || !visible(*value) || value->size() != 4) return false;
  return platform::text::equals_ascii_lowered(*value, "true");
}

bool is_excluded(std::string_view entry_path, const std::vector<std::string>& excludes) {
  while (!entry_path.empty() && entry_path.front() == '/') entry_path.remove_prefix(1);
  for (const auto& exclude : excludes) {
    if (entry_path == exclude) return true;
    if (entry_path.size() > exclude.size() && entry_path.starts_with(exclude) && entry_path[exclude.size()] == '/') {
      return true;
    }
  }
  return false;
}

bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string unsafe_name_text(std::string_view name, std::string_view folder) {
  return fmt::format("API tree entry name is not safe: \"{}\" in {}", visible_controls(name), visible_controls(folder));
}

std::string visible_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) out += "\\0";
    else if (byte == '\\') out += "\\\\";
    else if (byte < 0x20 || byte == 0x7f) out += fmt::format("\\x{:02x}", byte);
    else out += c;
  }
  return out;
}

std::string too_deep_text(std::string_view entry_path) {
  return fmt::format("API tree is nested more than {} folders deep at {}", kMaxTreeDepth, entry_path);
}

platform::runtime::Task<std::expected<TreeSnapshot, std::string>> walk_remote_tree(
    const client::ApiClient& client, std::string resource_path, std::vector<std::string> excludes) {
  Walk walk{client, std::move(resource_path), std::move(excludes), {}};
  auto done = co_await visit(walk, std::string(), 0);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return std::move(walk.snapshot);
}

}  // namespace kavro::cli::sync
