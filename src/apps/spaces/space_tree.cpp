// The open space's folders flattened into the lines the tree pane draws.
#include <unordered_set>

#include <fmt/format.h>

#include "apps/spaces/state.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::apps::spaces {
namespace {

// Depth first, each folder's row directly before its children, an order set_prefixes depends on. A
// folder without a listing adds no rows below its own. A search enters listed folders even when
// they are closed; otherwise only expanded ones are entered.
void push_lines(const SpaceBrowser& b, const std::string& folder, std::size_t depth, bool searching,
                std::vector<TreeLine>& out) {
  const auto it = b.listings.find(folder);
  if (it == b.listings.end()) return;
  for (const SpaceEntry& entry : it->second) {
    std::string path = folder.empty() ? entry.name : fmt::format("{}/{}", folder, entry.name);
    out.push_back(TreeLine{path, entry, "", depth});
    if (!entry.is_file && (searching || b.expanded.contains(path))) push_lines(b, path, depth + 1, searching, out);
  }
}

void set_prefixes(std::vector<TreeLine>& lines) {
  // The last line with each parent is that parent's last child.
  std::vector<bool> last(lines.size(), false);
  std::unordered_set<std::string> seen;
  // Going backwards, the insert succeeds only for the last child of each parent: of a, a/x, a/y, b
  // it marks b and a/y.
  for (std::size_t i = lines.size(); i-- > 0;) last[i] = seen.insert(parent_path(lines[i].path)).second;
  std::vector<bool> levels;  // per depth: the ancestor there was a last child
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t d = lines[i].depth;
    // Entries deeper than d may be stale, but a line at that depth overwrites its own before any
    // descendant reads it.
    levels.resize(std::max(levels.size(), d + 1));
    std::string prefix;
    for (std::size_t k = 0; k < d; ++k) prefix += levels[k] ? "    " : "│   ";
    prefix += last[i] ? "└── " : "├── ";
    lines[i].prefix = std::move(prefix);
    levels[d] = last[i];
  }
}

}  // namespace

// Lines are rebuilt when the query, expanded or generation differs from the cached one. A change
// to listings must therefore change generation too, or the old lines come back.
TreeLines SpaceBrowser::tree_lines() const {
  const std::string query = platform::text::to_ascii_lower(search::effective_query(search.query));
  if (cache && cache->generation == generation && cache->query == query && cache->expanded == expanded) {
    return cache->lines;
  }
  std::vector<TreeLine> lines;
  const bool searching = !query.empty();
  push_lines(*this, "", 0, searching, lines);
  if (searching) {
    std::unordered_set<std::string> keep;
    for (const TreeLine& line : lines) {
      const bool hit = platform::text::to_ascii_lower(line.path).find(query) != std::string::npos ||
                       platform::text::to_ascii_lower(line.entry.name).find(query) != std::string::npos ||
                       (line.entry.content_type &&
                        platform::text::to_ascii_lower(*line.entry.content_type).find(query) != std::string::npos);
      if (!hit) continue;
      // A hit at a/b/c also keeps a/b and a. A path already kept has its ancestors kept as well,
      // so the climb can stop there.
      for (std::string p = line.path; !p.empty(); p = parent_path(p)) {
        if (!keep.insert(p).second) break;
      }
    }
    std::erase_if(lines, [&](const TreeLine& line) { return !keep.contains(line.path); });
  }
  // Runs after the filter, because the last child is the last one that remains.
  set_prefixes(lines);
  cache = Cache{query, std::make_shared<const std::vector<TreeLine>>(std::move(lines)), generation, expanded};
  return cache->lines;
}

}  // namespace kavro::apps::spaces
