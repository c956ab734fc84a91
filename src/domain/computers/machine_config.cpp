/*
 * Reads storage class words and converts mounts to and from the text of the mount list file.
 * mount_lines writes one line per mount, and parse_space_mounts reads such text back through
 * parse_mount_line, stopping at the first line that fails. The two sort differently, the text by
 * whole line and so by mount id first, the parsed list by owner first.
 */
#include "domain/computers/machine_config.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/text/ascii.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::domain::computers {

using platform::text::trim;

ComputerType ComputerType::parse(std::string_view text) {
  const std::string word = platform::text::to_ascii_lower(trim(text));
  if (word == "perm" || word == "permanent" || word == "persistent") return Permanent;
  if (word == "ephm" || word == "ephemeral" || word == "temporary") return Ephemeral;
  return Unknown;
}

std::string mount_lines(const std::vector<SpaceMount>& mounts) {
  std::vector<std::string> lines;
  lines.reserve(mounts.size());
  for (const SpaceMount& m : mounts) {
    lines.push_back(fmt::format("{} => /u/{}/s/{},{}", m.mount_id, m.owner, m.space, m.writable ? "rw" : "ro"));
  }
  // Sorting makes the text independent of the order of the mounts, which config_writes relies on
  // when it compares two lists as text.
  std::stable_sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) {
    // Every line holds at least the arrow, so the text is empty just before the first line and no
    // line feed leads it.
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

namespace {

std::optional<SpaceMount> parse_mount_line(std::string_view line) {
  // The first arrow splits the line, so a mount id cannot itself contain "=>".
  const auto arrow = line.find("=>");
  if (arrow == std::string_view::npos) return std::nullopt;
  SpaceMount mount;
  mount.mount_id = std::string(trim(line.substr(0, arrow)));
  if (mount.mount_id.empty()) return std::nullopt;
  std::string_view rest = trim(line.substr(arrow + 2));
  std::string_view source = rest;
  // The mode follows the last comma. Without a comma the mount stays read-only, so "data =>
  // /u/lab/s/set" reads like the same line ending in ",ro"; any mode but "rw" or "ro", upper case
  // included, fails the line.
  if (const auto comma = rest.rfind(','); comma != std::string_view::npos) {
    const std::string_view mode = trim(rest.substr(comma + 1));
    if (mode == "rw") {
      mount.writable = true;
    } else if (mode != "ro") {
      return std::nullopt;
    }
    source = rest.substr(0, comma);
  }
  source = trim(source);
  while (!source.empty() && source.front() == '/') source.remove_prefix(1);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto slash = source.find('/', start);
    parts.push_back(source.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Leading slashes are gone by now, but a trailing one still counts: "u/lab/s/set/" splits into
  // five parts and is refused.
  if (parts.size() != 4 || parts[0] != "u" || parts[2] != "s" || parts[1].empty() || parts[3].empty()) {
    return std::nullopt;
  }
  mount.owner = std::string(parts[1]);
  mount.space = std::string(parts[3]);
  return mount;
}

}  // namespace

std::expected<std::vector<SpaceMount>, std::string> parse_space_mounts(std::string_view text) {
  std::vector<SpaceMount> mounts;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    // Counted before blank lines are skipped, so the number in the error is the line's place in
    // the text as received, starting at 1.
    ++number;
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim(line).empty()) continue;
    auto mount = parse_mount_line(trim(line));
    // One bad line fails the whole text; the mounts read before it are dropped.
    if (!mount) return std::unexpected(fmt::format("Dravik returned an invalid space mapping on line {}", number));
    mounts.push_back(std::move(*mount));
  }
  std::stable_sort(mounts.begin(), mounts.end(), [](const SpaceMount& a, const SpaceMount& b) {
    if (a.owner != b.owner) return a.owner < b.owner;
    if (a.space != b.space) return a.space < b.space;
    return a.mount_id < b.mount_id;
  });
  return mounts;
}

}  // namespace kavro::domain::computers
