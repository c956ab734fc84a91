/*
 * Each address grows from a SegmentPath rooted at the API root, and the first step that fails ends
 * the call with its error text as a value. Three of the four builders start from computer_path and
 * add their own tail before finish() yields the string; the listing has no computer name, so it
 * builds its shorter prefix itself.
 */
#include "domain/computers/addresses.hpp"

#include "services/client/segment_path.hpp"

namespace kavro::domain::computers {

namespace {

using services::client::SegmentPath;

std::expected<SegmentPath, std::string> computer_path(std::string_view api_root, std::string_view owner,
                                                      std::string_view name) {
  auto path = SegmentPath::from_root(api_root, "computer");
  // Returned whole because the types match; the callers return a string on success, so they must
  // rewrap the error.
  if (!path) return path;
  if (auto added = path->append_all({"users", owner, "code", "computers", name}); !added) {
    return std::unexpected(std::move(added.error()));
  }
  return path;
}

}  // namespace

std::expected<std::string, std::string> computer_url(std::string_view api_root, std::string_view owner,
                                                     std::string_view name) {
  auto path = computer_path(api_root, owner, name);
  if (!path) return std::unexpected(std::move(path.error()));
  return path->finish();
}

std::expected<std::string, std::string> computer_file_url(std::string_view api_root, std::string_view owner,
                                                          std::string_view name, std::string_view file) {
  auto path = computer_path(api_root, owner, name);
  if (!path) return std::unexpected(std::move(path.error()));
  // Splitting keeps "/" as a separator: "config/cpu" adds two segments, where append_all would add
  // one.
  if (auto added = path->append_split(file); !added) return std::unexpected(std::move(added.error()));
  return path->finish();
}

std::expected<std::string, std::string> computer_tag_url(std::string_view api_root, std::string_view owner,
                                                         std::string_view name, std::string_view tag) {
  auto path = computer_path(api_root, owner, name);
  if (!path) return std::unexpected(std::move(path.error()));
  // The tag stays whole: "a/b" ends the address with tags/a%2Fb.
  if (auto added = path->append_all({"tags", tag}); !added) return std::unexpected(std::move(added.error()));
  return path->finish();
}

std::expected<std::string, std::string> owner_computers_url(std::string_view api_root, std::string_view owner) {
  auto path = SegmentPath::from_root(api_root, "computer");
  if (!path) return std::unexpected(std::move(path.error()));
  // These literals repeat those in computer_path, so a layout change must reach both.
  if (auto added = path->append_all({"users", owner, "code", "computers"}); !added) {
    return std::unexpected(std::move(added.error()));
  }
  return path->finish();
}

}  // namespace kavro::domain::computers
