#include "apps/view_contract/lazy_tree.hpp"


#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::apps::view_contract::lazy_tree {

namespace text = platform::text;

std::string search_text(std::string_view query) {
  std::string_view trimmed = text::trim(query);
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  return text::to_ascii_lower(text::trim(trimmed));
}

void assign_child_path(std::string& out, std::string_view folder, std::string_view name) {
  while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  out.clear();
  if (!folder.empty()) out.append(folder).push_back('/');
  out.append(name);
}

std::string child_path(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  assign_child_path(path, folder, name);
  return path;
}

std::string parent_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return std::string(path.substr(0, slash));
}

bool path_contains(std::string_view path, std::string_view lowered) {
  if (lowered.empty()) return true;
  if (lowered.size() > path.size()) return false;
  for (std::size_t start = 0; start + lowered.size() <= path.size(); ++start) {
    std::size_t i = 0;
    while (i < lowered.size() && text::ascii_lower(path[start + i]) == lowered[i]) ++i;
    if (i == lowered.size()) return true;
  }
  return false;
}

std::vector<std::string> box_prefixes(std::span<const LineShape> lines, const TreeGlyphs& glyphs) {
  // Last of its folder: no later line at its depth before the lines leave its folder (a
  // shallower line). Read from the depths alone, never from the path's text: a name may
  // hold "/" (a service's file named "a/b" sits in its folder, not below an "a").
  std::vector<bool> last(lines.size(), false);
  std::vector<bool> sibling_after;  // per depth: a later line there, before a shallower one
  for (std::size_t i = lines.size(); i-- > 0;) {
    const std::size_t depth = lines[i].depth;
    sibling_after.resize(depth + 1, false);
    last[i] = !sibling_after[depth];
    sibling_after[depth] = true;
  }

  std::vector<std::string> prefixes;
  prefixes.reserve(lines.size());
  std::vector<bool> level_was_last;  // one flag per depth, for the line most recently at it
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t depth = lines[i].depth;
    std::string prefix;
    prefix.reserve((depth + 1) * glyphs.pipe.size());
    for (std::size_t level = 0; level < depth; ++level)
      prefix.append(level < level_was_last.size() && level_was_last[level] ? glyphs.blank : glyphs.pipe);
    prefix.append(last[i] ? glyphs.last : glyphs.branch);
    prefixes.push_back(std::move(prefix));
    if (level_was_last.size() <= depth) level_was_last.resize(depth + 1, false);
    level_was_last[depth] = last[i];
    std::size_t next_depth = i + 1 < lines.size() ? lines[i + 1].depth : 0;
    level_was_last.resize(std::min(level_was_last.size(), next_depth));
  }
  return prefixes;
}

}  // namespace kavro::apps::view_contract::lazy_tree
