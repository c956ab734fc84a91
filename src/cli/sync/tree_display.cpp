/*
 * Draws the tree depth first, one request per folder. The root is requested first and its line
 * printed; the walk then descends, appending finished lines to one shared buffer that is printed
 * as a whole once the walk has ended well, so a failure further down leaves only the root line on
 * the terminal. Request paths are built from encoded names, while the drawn text uses the names as
 * received or typed, passed through terminal_safe.
 */
#include "cli/sync/tree_display.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cli/palette.hpp"
#include "cli/sync/tree_model.hpp"
#include "common/path_segment.hpp"
#include "platform/text.hpp"
#include "platform/text/terminal_safe.hpp"
#include "services/client/api_failure.hpp"
#include "services/client/send.hpp"

namespace kavro::cli::sync {
namespace {

constexpr std::string_view kGrey = "\x1b[38;5;246m";
constexpr std::string_view kBlue = "\x1b[94m";
constexpr std::string_view kFileOnly = "The tree display is only available for `dir` paths";

// A colour of the display, when the palette has colours at all.
std::string painted(const output::Palette& palette, std::string_view colour, std::string_view text) {
  if (palette.reset.empty()) return std::string(text);
  return output::paint(palette, colour, text);
}

std::string_view last_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct Display {
  const services::client::ApiClient& client;
  output::Palette palette;
  std::string prefix;  // the walk prefix
  std::vector<std::string> lines;
};

using WalkTask = platform::runtime::Task<std::expected<void, std::string>>;

// Each flag in `ancestors` tells whether the folder at that level was the last of its siblings:
// true indents by blanks, false draws a bar. With {true, false} a last entry starts with four
// blanks, then "│   ", then "└── ". The vectors and the path come by value, so each level owns its
// own across the awaits.
WalkTask walk_folder(Display& display, std::vector<Node> nodes, std::vector<bool> ancestors, std::string path) {
  // Removed before anything is counted, so that the closing branch falls on the last entry that is
  // drawn.
  std::erase_if(nodes, [](const Node& n) { return n.type == "system_dir" || n.type == "system_file"; });
  // Types compare as text, which puts "dir" ahead of "file"; within a type, names go in byte
  // order.
  std::stable_sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    if (a.type != b.type) return a.type < b.type;
    return a.name < b.name;
  });
  // The root's entries come with one flag and each level adds one. If the limit were 3, the
  // listings with 1 to 3 flags would be drawn and one with 4 would end the whole display, even
  // when empty.
  if (ancestors.size() > kMaxTreeDepth) co_return std::unexpected(too_deep_text(path));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    const bool last = i + 1 == nodes.size();
    std::string line;
    for (bool flag : ancestors) line += flag ? "    " : "│   ";
    line += last ? "└── " : "├── ";
    line += painted(display.palette, kGrey, permission_badge(node.permissions));
    line += ' ';
    const std::string name = platform::text::terminal_safe(node.name);
    if (node.type == "dir") line += painted(display.palette, kBlue, name + "/");
    else line += name;
    display.lines.push_back(std::move(line));
    if (node.type != "dir") continue;

    // A name from the service is one segment of the next request, whatever it holds.
    auto segment = common::path_segment(node.name);
    if (!segment) continue;
    std::string child = path + "/" + *segment;
    services::client::ApiRequest request = display.client.request("GET", display.prefix + child);
    auto answer = co_await services::client::fetch_bytes(display.client, std::move(request), "Could not read API tree");
    if (!answer) co_return std::unexpected(services::client::to_string(answer.error()));
    // A folder the service refuses is drawn without children and the walk goes on with its
    // siblings; a fetch that failed altogether has ended the walk above.
    if (answer->status >= 400) continue;
    if (answer_type(answer->headers) == "file") co_return std::unexpected(std::string(kFileOnly));
    auto children = read_listing(answer->body);
    if (!children) co_return std::unexpected(invalid_listing_text(children.error()));
    std::vector<bool> below = ancestors;
    // The children need to know whether this folder was the last one: if it was, no bar runs down
    // beside them.
    below.push_back(last);
    auto done = co_await walk_folder(display, std::move(*children), std::move(below), std::move(child));
    if (!done) co_return done;
  }
  co_return std::expected<void, std::string>();
}

}  // namespace

// Looks for the letters anywhere in the text, so their order does not matter: "wr" gives "[rw-]"
// and an empty text "[---]".
std::string permission_badge(std::string_view permissions) {
  std::string badge = "[";
  badge += permissions.find('r') != std::string_view::npos ? 'r' : '-';
  badge += permissions.find('w') != std::string_view::npos ? 'w' : '-';
  badge += permissions.find('d') != std::string_view::npos ? 'd' : '-';
  badge += ']';
  return badge;
}

std::string normalise_tree_path(std::string_view path) {
  if (path.empty()) return "/";
  if (path.front() != '/') return "/" + std::string(path);
  return std::string(path);
}

bool is_visual_path(std::string_view resource_path) {
  std::size_t start = 0;
  // After a trailing slash `start` equals the size; substr still accepts that and yields an empty
  // segment, and the loop then breaks. Whole segments are compared, so "a/vis/b" matches and
  // "a/visual/b" does not.
  while (start <= resource_path.size()) {
    const auto slash = resource_path.find('/', start);
    const auto end = slash == std::string_view::npos ? resource_path.size() : slash;
    if (resource_path.substr(start, end - start) == "vis") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

namespace {

// What the display requests, worked out outside the coroutine: g++ 12 mishandles string
// temporaries of conditional expressions inside coroutine frames.
struct Targets {
  bool visual = false;
  std::string root_path;
  // Put before each folder path the walk requests; too_deep_text gets the folder path without it.
  std::string walk_prefix;
  std::string walk_path;
  std::string label;
};

// For a visual resource the folder goes into the prefix and the walk starts at "/"; for others the
// folder is where the walk starts. With the tree "data", "area/vis/plots/p" gives the root
// "area/vis/plots/p/data/" and the prefix "area/vis/plots/p/data", while "area/repos/r" gives the
// root "area/repos/r/data", the prefix "area/repos/r" and the path "/data".
Targets targets_of(const std::string& resource_path, const std::string& tree_path) {
  Targets t;
  const std::string tree = normalise_tree_path(tree_path);
  t.visual = is_visual_path(resource_path);
  if (t.visual) {
    t.root_path = resource_path + tree + "/";
    t.walk_prefix = resource_path + tree;
    t.walk_path = "/";
  } else {
    t.root_path = resource_path + tree;
    t.walk_prefix = resource_path;
    t.walk_path = tree;
  }
  return t;
}

// The root line's text: the resource's name and the folder as the user typed it.
std::string tree_label(const std::string& resource_path, const std::string& tree_path) {
  const std::string tree = normalise_tree_path(tree_path);
  std::string label = std::string(last_segment(resource_path)) + tree;
  if (!tree.ends_with('/')) label += '/';
  return label;
}

std::string root_line(const output::Palette& palette, std::string_view permissions, std::string_view label) {
  return fmt::format("{} {}\n", painted(palette, kGrey, permission_badge(permissions)),
                     painted(palette, kBlue, platform::text::terminal_safe(label)));
}

// "plot 'sales'" for ".../plots/sales".
std::string resource_label(std::string_view resource_path) {
  const std::string_view name = last_segment(resource_path);
  std::string_view before = resource_path.substr(0, resource_path.size() - name.size());
  while (before.ends_with('/')) before.remove_suffix(1);
  // A path of one segment has no kind before the name: "sales" alone becomes "resource 'sales'".
  std::string word = before.empty() ? std::string("resource") : std::string(last_segment(before));
  if (word.ends_with('s')) word.pop_back();
  return fmt::format("{} '{}'", word, name);
}

// Why a root answered `status`: the resource is missing, or only the folder asked for in
// it, or the service refused it (its words, when it gave any).
platform::runtime::Task<std::string> root_failure(const services::client::ApiClient& client, const std::string& resource_path,
                                                  const std::string& tree_path, std::uint16_t status,
                                                  const std::string& body) {
  std::string text = refused_root_text(resource_path, status, body);
  if (status != 404) co_return text;
  const std::string tree = normalise_tree_path(tree_path);
  if (tree == "/") co_return text;
  // A folder below the resource: the resource may well be there.
  const Targets whole = targets_of(resource_path, "/");
  services::client::ApiRequest request = client.request("GET", whole.root_path);
  auto answer = co_await services::client::fetch_bytes(client, std::move(request), "Could not read API tree");
  // Only a second 404 blames the resource itself; another status, or a request that failed, leads
  // to the message about the folder.
  if (answer && answer->status == 404) co_return text;
  co_return fmt::format("Path '{}' not found in {}", platform::text::terminal_safe(tree, platform::text::LineFeeds::Drop),
                        resource_label(resource_path));
}

}  // namespace

platform::runtime::Task<execute::Outcome> show_tree(const services::client::ApiClient& client, std::string resource_path,
                                                    std::string tree_path, output::Palette palette) {
  // Encoded once for the request paths, failing before any request is made; the label and the
  // failure text keep the path as typed.
  auto encoded_tree = common::path_segments(tree_path);
  if (!encoded_tree) co_return execute::fail(std::move(encoded_tree.error()));
  Targets t = targets_of(resource_path, *encoded_tree);
  t.label = tree_label(resource_path, tree_path);
  const std::string root_path = t.root_path;
  services::client::ApiRequest request = client.request("GET", root_path);
  auto answer = co_await services::client::fetch_bytes(client, std::move(request), "Could not read API tree");
  if (!answer) co_return execute::fail(services::client::to_string(answer.error()));
  // A refused or missing root is a failure for visual resources too: an empty "[---]"
  // root with status 0 would read as an empty tree.
  if (answer->status >= 400) {
    const std::uint16_t status = answer->status;
    const std::string body = std::move(answer->body);
    auto failure = co_await root_failure(client, resource_path, tree_path, status, body);
    co_return execute::fail(std::move(failure));
  }
  if (answer_type(answer->headers) == "file") co_return execute::fail(std::string(kFileOnly));
  auto nodes = read_listing(answer->body);
  if (!nodes) co_return execute::fail(invalid_listing_text(nodes.error()));
  // An answer without permissions shows as "[---]".
  const std::string permissions = answer_permissions(answer->headers).value_or("");
  execute::print_out(root_line(palette, permissions, t.label));

  Display display{client, palette, std::move(t.walk_prefix), {}};
  // The single flag is true, so the entries right below the root line are indented by four blanks
  // and no bar.
  std::vector<bool> top(1, true);
  auto done = co_await walk_folder(display, std::move(*nodes), std::move(top), std::move(t.walk_path));
  if (!done) co_return execute::fail(std::move(done.error()));
  if (!display.lines.empty()) {
    std::string text;
    for (const auto& line : display.lines) {
      text += line;
      text += '\n';
    }
    execute::print_out(text);
  }
  co_return 0;
}

}  // namespace kavro::cli::sync
