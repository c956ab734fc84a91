/*
 * String work under the lazy tree: paths are joined and cut at "/", and case is folded for ASCII
 * letters only, byte by byte, so lowered text keeps its length.
 */
#include "view_contract/lazy_tree.hpp"

#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::view_contract::lazy_tree {

namespace text = platform::text;

std::string search_text(std::string_view query) {
  std::string_view trimmed = text::trim(query);
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  // The second trim removes blanks that stood behind the "/": " / Src " becomes "/ Src", then "
  // Src", then "src".
  return text::to_ascii_lower(text::trim(trimmed));
}

void assign_child_path(std::string& out, std::string_view folder, std::string_view name) {
  while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  // `folder` and `name` are read after this, so neither may point into `out`.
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
  // Climbing from "src/ui/a.cpp" gives "src/ui", "src", then empty, which ends the loop in
  // reveal().
  if (slash == std::string_view::npos || slash == 0) return {};
  return std::string(path.substr(0, slash));
}

void append_lowered(std::string& out, std::string_view text) {
  const std::size_t at = out.size();
  out.append(text);
  for (std::size_t i = at; i < out.size(); ++i) out[i] = text::ascii_lower(out[i]);
}

// Compares in place without copying the path; an upper-case ASCII letter in `lowered` would never
// match.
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

}  // namespace kavro::view_contract::lazy_tree
