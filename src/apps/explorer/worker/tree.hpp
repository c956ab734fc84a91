#pragma once
// The explorer's picture of the service's resource tree: directories list
// their children, filled lazily as listings are read. A node is named by its
// path, the list of `uri`s from the root's children down to it (the empty
// path names the root, which has no NodeInfo).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kavro::apps::explorer::worker::tree {

enum class NodeKind : std::uint8_t { Directory, File, Link, SystemDirectory, SystemFile };

// "dir", "file", "link", "system_dir", "system_file" (exact); any other text
// is "Invalid API type: {}".
std::expected<NodeKind, std::string> node_kind_from_api_type(std::string_view text);
// "Directory", "File", ... as the debug form of the tree writes them.
std::string_view kind_name(NodeKind kind);
// System entries are hidden unless asked for.
constexpr bool is_system(NodeKind kind) { return kind == NodeKind::SystemDirectory || kind == NodeKind::SystemFile; }

struct NodePermissions {
  bool read = false;
  bool write = false;
  bool dir = false;
  bool rename = false;  // also governs duplicating

  bool operator==(const NodePermissions&) const = default;
};

struct NodeInfo {
  NodeKind type_ = NodeKind::Directory;
  std::string name;
  std::string uri;  // identifies the entry among its siblings
  NodePermissions permissions;
  std::optional<std::int32_t> order;  // entries without one sort after those with one

  bool operator==(const NodeInfo&) const = default;
};

struct TreeEntry;

// An empty child list also stands for a listing not read yet.
struct Directory {
  std::vector<TreeEntry> children;
  bool operator==(const Directory&) const;
};
struct File {
  std::optional<std::string> content;
  bool operator==(const File&) const = default;
};
struct Link {
  std::optional<std::string> target;
  bool operator==(const Link&) const = default;
};

using TreeNode = std::variant<Directory, File, Link>;

struct TreeEntry {
  NodeInfo info;
  TreeNode node;
  bool operator==(const TreeEntry&) const = default;
};

inline bool Directory::operator==(const Directory&) const = default;

using Path = std::vector<std::string>;

// What a path names: the node, and its entry (none for the root).
template <class Entry, class Node>
struct BasicFound {
  Entry* entry = nullptr;
  Node* node = nullptr;
};
using Found = BasicFound<TreeEntry, TreeNode>;
using ConstFound = BasicFound<const TreeEntry, const TreeNode>;

// The first child with each uri in turn; none when a step is missing or
// passes through a file or link.
std::optional<ConstFound> find_node(const TreeNode& root, std::span<const std::string> path);
std::optional<Found> find_node(TreeNode& root, std::span<const std::string> path);

// Merges a fresh listing (or file, or link) into the tree at the path; see
// the .cpp for the merge rules. Fails with "Cannot patch a file: {}",
// "Cannot patch a link: {}", "Node not found: {}", "Error at path {}: {}" or
// "No meta for root node", leaving the tree as far as it got.
std::expected<Found, std::string> apply_listing(TreeNode& root, std::span<const std::string> path,
                                                std::optional<NodeInfo> info, TreeNode new_node);

// Children's display order: `order` (none counts as the largest), then
// directories before files before links, then name byte-wise. Stable.
bool displayed_before(const NodeInfo& a, const NodeInfo& b);
void sort_for_display(std::vector<TreeEntry>& children);

// The path of the next entry whose name holds the query, looking first after
// the start within the start entry's directory (wrapping there) and moving
// up a level only when that directory holds no match; empty when none.
Path search(const TreeNode& root, std::string_view query, std::span<const std::string> start, bool backward);

// A copy for display: system entries left out unless shown, every directory
// in display order.
TreeNode displayed_tree(const TreeNode& root, bool show_system);

// Compact JSON of the node and everything below it (the debug log's form).
std::string write_json(const TreeNode& node);

// One revision of a file's history.
struct HistoryRevision {
  std::string request_id;
  std::string timestamp;
  std::int64_t content_length = 0;

  bool operator==(const HistoryRevision&) const = default;
};

// A JSON array of revisions, each an object or a three-element array; the
// error is the JSON reader's text.
std::expected<std::vector<HistoryRevision>, std::string> read_revisions(std::string_view json_text);

// The history listing of a file: an object, or a two-element array in field order.
struct HistoryResponse {
  std::string file_name;
  std::vector<HistoryRevision> revisions;
};
std::expected<HistoryResponse, std::string> read_history_response(std::string_view json_text);

}  // namespace kavro::apps::explorer::worker::tree
