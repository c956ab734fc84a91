/*
 * Keeps the resource tree current as listings arrive, and finds, searches, copies and prints its
 * nodes. A listing walks down its path by uri and is merged at the target, where directories
 * already loaded keep their children; new entries may be appended out of display order, so the
 * display copy sorts again. Search follows the stored order and builds its path while the
 * recursion unwinds. Lookups and merges return pointers into the child vectors, which hold only
 * until those vectors change. The history readers at the end are separate from the tree and turn
 * JSON text into revisions.
 */
#include "apps/explorer/worker/tree.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/json/read.hpp"
#include "platform/json/write.hpp"

namespace kavro::apps::explorer::worker::tree {

namespace {

constexpr std::string_view kTreeTarget = "kavro_tui::apps::explorer::domain::tree";

// System kinds share the rank of their ordinary counterparts, so both mix by name when shown
// together.
int kind_rank(NodeKind kind) {
  switch (kind) {
    case NodeKind::Directory:
    case NodeKind::SystemDirectory: return 0;
    case NodeKind::File:
    case NodeKind::SystemFile: return 1;
    case NodeKind::Link: return 2;
  }
  return 2;
}

// One body serves both find_node overloads: with a const Node the entry type becomes const too, so
// a read-only tree never yields a writable entry.
template <class Node>
auto find_in(Node& root, std::span<const std::string> path) {
  using Entry = std::conditional_t<std::is_const_v<Node>, const TreeEntry, TreeEntry>;
  // An empty path skips the loop and returns the root with a null entry, so callers must test
  // entry before using it.
  BasicFound<Entry, Node> found{nullptr, &root};
  for (const std::string& uri : path) {
    auto* dir = std::get_if<Directory>(found.node);
    if (dir == nullptr) return std::optional<BasicFound<Entry, Node>>();
    auto it = std::find_if(dir->children.begin(), dir->children.end(),
                           [&](const TreeEntry& child) { return child.info.uri == uri; });
    if (it == dir->children.end()) return std::optional<BasicFound<Entry, Node>>();
    // Both pointers refer to an element of the children vector and go stale when that vector grows
    // or is replaced.
    found = {&*it, &it->node};
  }
  return std::optional<BasicFound<Entry, Node>>(found);
}

// Negative when a comes first in display order, zero on a tie.
int display_compare(const NodeInfo& a, const NodeInfo& b) {
  // A missing order equals an explicit order of the largest int32, and such a pair is then decided
  // by kind and name.
  constexpr std::int32_t kLast = std::numeric_limits<std::int32_t>::max();
  const std::int32_t order_a = a.order.value_or(kLast);
  const std::int32_t order_b = b.order.value_or(kLast);
  // Compared rather than subtracted, since the difference of two int32 values can overflow.
  if (order_a != order_b) return order_a < order_b ? -1 : 1;
  const int rank_a = kind_rank(a.type_);
  const int rank_b = kind_rank(b.type_);
  if (rank_a != rank_b) return rank_a < rank_b ? -1 : 1;
  return a.name.compare(b.name);
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  platform::json::append_string(out, text);
  return out;
}

std::string describe(const NodeInfo& info) {
  return fmt::format("NodeInfo {{ type_: {}, name: {}, uri: {}, permissions: NodePermissions {{ read: {}, write: {}, "
                     "dir: {}, rename: {} }}, order: {} }}",
                     kind_name(info.type_), debug_quoted(info.name), debug_quoted(info.uri), info.permissions.read,
                     info.permissions.write, info.permissions.dir, info.permissions.rename,
                     info.order ? fmt::format("Some({})", *info.order) : std::string("None"));
}

std::string path_text(std::span<const std::string> path) {
  return path.empty() ? std::string("/") : path.back();
}

// Both lists matched by uri: gone entries drop, new ones join, kept ones take
// the fresh information; a kept directory keeps what was loaded below it. The
// k-th fresh entry of a uri takes the k-th current entry of that uri, and the
// result is in display order with ties by uri, then fresh order.
//
// The entries are matched through a hash of the current uris and put in order
// through a sorted permutation, so that each entry moves once: bench_explorer_tree's
// patch (a 10,000-entry listing merged over one) took 63.0M instructions with the
// former two stable sorts by uri and one by display order over whole entries, and
// 26.6M with this (callgrind, release build).
std::vector<TreeEntry> merge_children(std::vector<TreeEntry> current, std::vector<TreeEntry> fresh) {
  // Ends a chain of equal uris in the next list below.
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  if (!current.empty()) {
    // The first current entry of each uri, and each entry's next of the same uri.
    std::unordered_map<std::string_view, std::uint32_t> first;
    // The map keys are views into the uris of current. They stay valid because the loops below
    // neither resize current nor move its info, only its nodes.
    first.reserve(current.size());
    std::vector<std::uint32_t> next(current.size(), kNone);
    // Running from the back leaves the lowest index at the head of each chain. For uris a, b, a:
    // index 2 enters a, index 1 enters b, then index 0 finds a at 2, sets next[0] to 2 and becomes
    // the head.
    for (std::uint32_t i = static_cast<std::uint32_t>(current.size()); i-- > 0;) {
      auto [it, added] = first.try_emplace(current[i].info.uri, i);
      if (!added) {
        next[i] = it->second;
        it->second = i;
      }
    }
    // This pairing must come before the sort, because the k-th duplicate is counted in the order
    // the listing came in.
    for (TreeEntry& entry : fresh) {
      auto it = first.find(entry.info.uri);
      if (it == first.end()) continue;
      TreeEntry& kept = current[it->second];
      // Only a kept directory hands over its node. For a file or link the fresh node stands, and
      // the info is the fresh one in either case.
      if (std::holds_alternative<Directory>(kept.node)) entry.node = std::move(kept.node);
      // A used entry leaves the map, so its node is moved out only once. With one current a and
      // two fresh ones, the second fresh a finds no partner and stays as it was read.
      if (next[it->second] == kNone) {
        first.erase(it);
      } else {
        it->second = next[it->second];
      }
    }
  }
  // Only indices are sorted. The comparator reads fresh throughout the sort, so the entries may be
  // moved out only afterwards.
  std::vector<std::uint32_t> order(fresh.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Every tie broken down to the fresh position: a plain sort gives the stable order.
  std::sort(order.begin(), order.end(), [&fresh](std::uint32_t a, std::uint32_t b) {
    const NodeInfo& x = fresh[a].info;
    const NodeInfo& y = fresh[b].info;
    if (const int by_display = display_compare(x, y); by_display != 0) return by_display < 0;
    if (const int by_uri = x.uri.compare(y.uri); by_uri != 0) return by_uri < 0;
    // Comparing positions makes the order total: two entries equal in display order and uri at
    // positions 3 and 7 come out as 3, 7.
    return a < b;
  });
  std::vector<TreeEntry> merged;
  merged.reserve(fresh.size());
  for (std::uint32_t i : order) merged.push_back(std::move(fresh[i]));
  return merged;
}

// Recurses one path segment per level until depth equals the path length, which marks the target.
// The info and new_node references are passed down unchanged and moved from only where the entry
// is added or merged. A null entry means that node is the root.
std::expected<Found, std::string> apply_at(TreeNode& node, TreeEntry* entry, std::span<const std::string> path,
                                           std::size_t depth, std::optional<NodeInfo>& info, TreeNode& new_node) {
  if (depth < path.size()) {
    const std::string& segment = path[depth];
    if (std::holds_alternative<File>(node)) return std::unexpected(fmt::format("Cannot patch a file: {}", segment));
    if (std::holds_alternative<Link>(node)) return std::unexpected(fmt::format("Cannot patch a link: {}", segment));
    auto& children = std::get<Directory>(node).children;
    // The first child with the uri is taken, as in find_node, so both reach the same node when
    // siblings share a uri.
    for (TreeEntry& child : children) {
      if (child.info.uri == segment) return apply_at(child.node, &child, path, depth + 1, info, new_node);
    }
    // An entry can't exist without its info, so a missing segment is an error unless the caller
    // supplied one.
    if (!info) return std::unexpected(fmt::format("Node not found: {}", segment));
    // The description has to be written before info is moved into the new entry.
    common::log::debug(kTreeTarget, "Adding new node: {}", describe(*info));
    children.push_back(TreeEntry{std::move(*info), std::move(new_node)});
    // Taken after push_back, which may have reallocated the vector and made earlier pointers to
    // these siblings stale. The entry sits at the end whatever its display position;
    // displayed_tree puts it in order.
    TreeEntry& added = children.back();
    return Found{&added, &added.node};
  }

  // A merge into a directory puts the result in display order itself; sorting
  // the fresh list first as well would change nothing.
  if (auto* fresh = std::get_if<Directory>(&new_node);
      fresh != nullptr && fresh->children.size() >= 2 && !std::holds_alternative<Directory>(node)) {
    sort_for_display(fresh->children);
  }
  // The message names the last uri of the path, or "/" for the root, followed by the kind the
  // existing node requires.
  auto mismatch = [&](std::string_view expecting) {
    return std::unexpected(fmt::format("Error at path {}: {}", path_text(path), expecting));
  };
  // A node never changes its variant here: the kinds are checked before the assignment, so on a
  // mismatch the old content remains.
  if (std::holds_alternative<File>(node)) {
    if (!std::holds_alternative<File>(new_node)) return mismatch("Expecting file");
    node = std::move(new_node);
  } else if (std::holds_alternative<Link>(node)) {
    if (!std::holds_alternative<Link>(new_node)) return mismatch("Expecting link");
    node = std::move(new_node);
  } else {
    auto* fresh = std::get_if<Directory>(&new_node);
    if (fresh == nullptr) return mismatch("Expecting directory");
    auto& children = std::get<Directory>(node).children;
    // Both lists are moved in, and the merged result replaces the children. Pointers into the
    // former list, such as those from an earlier find_node, are stale from here on.
    children = merge_children(std::move(children), std::move(fresh->children));
  }

  // The root's children have already been merged when this error is returned. A root listing
  // therefore updates the tree even though the result holds no Found.
  if (entry == nullptr) return std::unexpected(std::string("No meta for root node"));
  // Without new info the entry keeps the name, permissions and order it had.
  if (info) entry->info = std::move(*info);
  return Found{entry, &node};
}

// Step 1 of the search: every child in visiting order, a match before its subtree.
bool search_all(const TreeNode& node, std::string_view query, bool backward, Path& out);

// Stops at the first visit that returns true and passes that on. Backward reverses the siblings
// only; search_entry still tests an entry before what lies below it.
template <class Visit>
bool visit_children(const std::vector<TreeEntry>& children, bool backward, Visit&& visit) {
  if (backward) {
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (visit(*it)) return true;
    }
  } else {
    for (const TreeEntry& child : children) {
      if (visit(child)) return true;
    }
  }
  return false;
}

// The match is byte-wise and case-sensitive, and an empty query matches every entry.
bool matches(const TreeEntry& entry, std::string_view query) {
  return entry.info.name.find(query) != std::string::npos;
}

// The path is built backwards (deepest uri first) and turned round by the caller.
bool search_entry(const TreeEntry& child, std::string_view query, bool backward, Path& out) {
  if (matches(child, query)) {
    out.push_back(child.info.uri);
    return true;
  }
  if (search_all(child.node, query, backward, out)) {
    // The uri is added after the deeper levels have added theirs: a match at a/b/c leaves out as
    // c, b, a. A failed search adds nothing.
    out.push_back(child.info.uri);
    return true;
  }
  return false;
}

// The node passed in has no name to test here, so the root itself can never be a result.
bool search_all(const TreeNode& node, std::string_view query, bool backward, Path& out) {
  const auto* dir = std::get_if<Directory>(&node);
  if (dir == nullptr) return false;
  return visit_children(dir->children, backward,
                        [&](const TreeEntry& child) { return search_entry(child, query, backward, out); });
}

// Follows start down to its directory, searches on from there, and widens to the whole directory
// one level at a time as the recursion returns. With children a, b, c and start b, a forward
// search visits what is below b, then c, and then wraps to a, b, c.
bool search_from(const TreeNode& node, std::string_view query, std::span<const std::string> start, bool backward,
                 Path& out) {
  const auto* dir = std::get_if<Directory>(&node);
  if (dir == nullptr) return false;
  if (start.empty()) return search_all(node, query, backward, out);
  bool found = false;
  if (start.size() == 1) {
    // Siblings before the start are passed over until it is met. If no child has that uri, nothing
    // is searched in this pass and the full search below takes over.
    bool past_start = false;
    found = visit_children(dir->children, backward, [&](const TreeEntry& child) {
      if (past_start) return search_entry(child, query, backward, out);
      // The start entry's own name isn't tested in this pass, so repeating a search from a match
      // moves on to the next one.
      if (child.info.uri != start.front()) return false;
      past_start = true;
      if (search_all(child.node, query, backward, out)) {
        out.push_back(child.info.uri);
        return true;
      }
      return false;
    });
  } else {
    // Deeper levels go first. A step missing from the tree isn't an error; the search falls back
    // to this directory.
    auto it = std::find_if(dir->children.begin(), dir->children.end(),
                           [&](const TreeEntry& child) { return child.info.uri == start.front(); });
    if (it != dir->children.end() && search_from(it->node, query, start.subspan(1), backward, out)) {
      out.push_back(it->info.uri);
      found = true;
    }
  }
  if (found) return true;
  out.clear();
  // The wrap covers the whole directory, the start included, so a sole match is found again when
  // the search starts on it. At a level above the start's directory it begins at the first child,
  // or the last when going backward, not beside the start.
  return search_all(node, query, backward, out);
}

TreeNode display_copy(const TreeNode& node, bool show_system) {
  const auto* dir = std::get_if<Directory>(&node);
  // Files and links are copied whole, with their content or target.
  if (dir == nullptr) return node;
  Directory copy;
  copy.children.reserve(dir->children.size());
  for (const TreeEntry& child : dir->children) {
    // The check comes before the recursion, so a hidden system directory takes everything below it
    // out of the copy, ordinary files included.
    if (!show_system && is_system(child.info.type_)) continue;
    copy.children.push_back(TreeEntry{child.info, display_copy(child.node, show_system)});
  }
  // Needed because entries added by apply_listing stand at the end of their directory. The source
  // tree keeps its own order.
  if (copy.children.size() >= 2) sort_for_display(copy.children);
  return copy;
}

// Keeps an absent text apart from an empty one: null against "".
void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    platform::json::append_string(out, *text);
  } else {
    out += "null";
  }
}

// Writes each node as an object with its kind as the only key, and each directory entry as a pair
// of info and node. An empty directory gives {"Directory":[]}, and a file without content gives
// {"File":null}.
void write_node(std::string& out, const TreeNode& node) {
  if (const auto* file = std::get_if<File>(&node)) {
    out += "{\"File\":";
    append_optional_text(out, file->content);
    out += '}';
    return;
  }
  if (const auto* link = std::get_if<Link>(&node)) {
    out += "{\"Link\":";
    append_optional_text(out, link->target);
    out += '}';
    return;
  }
  out += "{\"Directory\":[";
  bool first = true;
  for (const TreeEntry& child : std::get<Directory>(node).children) {
    if (!first) out += ',';
    first = false;
    const NodeInfo& info = child.info;
    out += "[{\"type_\":\"";
    // Written without escaping, which works because kind_name returns only plain fixed words.
    out += kind_name(info.type_);
    out += "\",\"name\":";
    platform::json::append_string(out, info.name);
    out += ",\"uri\":";
    platform::json::append_string(out, info.uri);
    // Doubled braces are fmt's escape for single ones, and the bool values print as the JSON words
    // true and false.
    out += fmt::format(",\"permissions\":{{\"read\":{},\"write\":{},\"dir\":{},\"rename\":{}}},\"order\":",
                       info.permissions.read, info.permissions.write, info.permissions.dir,
                       info.permissions.rename);
    out += info.order ? std::to_string(*info.order) : std::string("null");
    out += "},";
    write_node(out, child.node);
    out += ']';
  }
  out += "]}";
}

}  // namespace

std::expected<NodeKind, std::string> node_kind_from_api_type(std::string_view text) {
  if (text == "dir") return NodeKind::Directory;
  if (text == "file") return NodeKind::File;
  if (text == "link") return NodeKind::Link;
  if (text == "system_dir") return NodeKind::SystemDirectory;
  if (text == "system_file") return NodeKind::SystemFile;
  return std::unexpected(fmt::format("Invalid API type: {}", text));
}

std::string_view kind_name(NodeKind kind) {
  switch (kind) {
    case NodeKind::Directory: return "Directory";
    case NodeKind::File: return "File";
    case NodeKind::Link: return "Link";
    case NodeKind::SystemDirectory: return "SystemDirectory";
    case NodeKind::SystemFile: return "SystemFile";
  }
  // Reached only by a value outside the enumerators, so that the function still returns a name.
  return "Directory";
}

std::optional<ConstFound> find_node(const TreeNode& root, std::span<const std::string> path) {
  return find_in(root, path);
}

std::optional<Found> find_node(TreeNode& root, std::span<const std::string> path) { return find_in(root, path); }

// Takes info and new_node by value, so the recursion can move from them without touching the
// caller's objects, unless the caller moved them in.
std::expected<Found, std::string> apply_listing(TreeNode& root, std::span<const std::string> path,
                                                std::optional<NodeInfo> info, TreeNode new_node) {
  return apply_at(root, nullptr, path, 0, info, new_node);
}

bool displayed_before(const NodeInfo& a, const NodeInfo& b) { return display_compare(a, b) < 0; }

void sort_for_display(std::vector<TreeEntry>& children) {
  // Entries with equal order, kind rank and name keep their relative positions, so repeated
  // sorting doesn't shuffle them.
  std::stable_sort(children.begin(), children.end(),
                   [](const TreeEntry& a, const TreeEntry& b) { return displayed_before(a.info, b.info); });
}

Path search(const TreeNode& root, std::string_view query, std::span<const std::string> start, bool backward) {
  Path out;
  // An empty path clearly means no match, since a match holds at least one uri.
  if (!search_from(root, query, start, backward, out)) return {};
  // Turns the deepest-first uris into the root-first form that find_node and apply_listing take.
  std::reverse(out.begin(), out.end());
  return out;
}

TreeNode displayed_tree(const TreeNode& root, bool show_system) { return display_copy(root, show_system); }

std::string write_json(const TreeNode& node) {
  std::string out;
  write_node(out, node);
  return out;
}

std::expected<HistoryRevision, platform::json::Error> read_json(const platform::json::Value& value,
                                                                platform::json::Tag<HistoryRevision>) {
  // Opening can fail before any field is read, so the reader is checked before use.
  auto reader = platform::json::RecordReader::open(value, "HistoryRevision",
                                                   {"request_id", "timestamp", "content_length"},
                                                   platform::json::RecordForm::object_or_array);
  if (!reader) return std::unexpected(std::move(reader.error()));
  HistoryRevision revision;
  revision.request_id = reader->required<std::string>("request_id");
  revision.timestamp = reader->required<std::string>("timestamp");
  revision.content_length = reader->required<std::int64_t>("content_length");
  // The fields are read without a check after each one; finish supplies the value or error that is
  // returned.
  return reader->finish(std::move(revision));
}

std::expected<HistoryResponse, platform::json::Error> read_json(const platform::json::Value& value,
                                                                platform::json::Tag<HistoryResponse>) {
  auto reader = platform::json::RecordReader::open(value, "HistoryResponse", {"file_name", "revisions"},
                                                   platform::json::RecordForm::object_or_array);
  if (!reader) return std::unexpected(std::move(reader.error()));
  HistoryResponse response;
  response.file_name = reader->required<std::string>("file_name");
  // Each element is a HistoryRevision, the type read by the overload above.
  response.revisions = reader->required<std::vector<HistoryRevision>>("revisions");
  return reader->finish(std::move(response));
}

std::expected<HistoryResponse, std::string> read_history_response(std::string_view json_text) {
  auto response = platform::json::read_text<HistoryResponse>(json_text);
  // The structured reader error becomes plain text here, so callers handle the same string error
  // type as with apply_listing.
  if (!response) return std::unexpected(platform::json::to_string(response.error()));
  return std::move(*response);
}

std::expected<std::vector<HistoryRevision>, std::string> read_revisions(std::string_view json_text) {
  auto revisions = platform::json::read_text<std::vector<HistoryRevision>>(json_text);
  if (!revisions) return std::unexpected(platform::json::to_string(revisions.error()));
  // Moves the list out of the local result instead of copying every revision.
  return std::move(*revisions);
}

}  // namespace kavro::apps::explorer::worker::tree
