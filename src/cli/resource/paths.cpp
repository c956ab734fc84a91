/*
 * Turns a kind, a typed name and an optional user into REST paths below the API root. Typed text
 * is encoded, or refused with an error text, before it enters a path; join_path then attaches a
 * sub-path with a single slash. The kind's catalog row decides the area and whether a render query
 * applies.
 */
#include "cli/resource/paths.hpp"

#include <fmt/format.h>

#include "cli/execute/answer.hpp"
#include "common/path_segment.hpp"
#include "services/resource_catalog.hpp"

namespace kavro::cli::resource {

// All slashes at the seam collapse into one: "a/b//" and "/c" give "a/b/c". An empty base gives a
// leading "/".
std::string join_path(std::string_view base, std::string_view tail) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
  std::string joined;
  joined.reserve(base.size() + 1 + tail.size());
  joined.append(base).append("/").append(tail);
  return joined;
}

std::optional<std::string_view> user_scope(const argv::RawCliArgs& args) { return args.for_user.text(); }

std::expected<std::string, std::string> resource_path(const argv::RawCliArgs& args, services::resource_catalog::Kind kind,
                                                      std::string_view name) {
  const auto& row = services::resource_catalog::kind_row(kind);
  const std::string_view area = services::resource_catalog::area(row);
  auto segment = common::path_segment(name);
  if (!segment) return std::unexpected(std::move(segment.error()));
  if (auto user = user_scope(args)) {
    auto owner = common::path_segment(*user);
    if (!owner) return std::unexpected(std::move(owner.error()));
    return fmt::format("users/{}/{}/{}/{}", *owner, area, row.plural, *segment);
  }
  return fmt::format("{}/{}/{}", area, row.plural, *segment);
}

std::expected<std::string, std::string> sub_path(std::string_view typed) { return common::path_segments(typed); }

// Commas inside a value are turned as well: "w=800,h=600" becomes "w=800&h=600". Nothing is
// percent-encoded here.
std::optional<std::string> render_query(const argv::RawCliArgs& args, services::resource_catalog::Kind kind) {
  if (!services::resource_catalog::kind_row(kind).is_visual || !args.qpr || args.qpr->empty()) return std::nullopt;
  std::string query = *args.qpr;
  for (char& c : query) {
    if (c == ',') c = '&';
  }
  return query;
}

// A true answer means the refusal is already printed, so the caller must stop before sending.
bool refuse_foreign_write(std::optional<std::string_view> user_scope, services::resource_catalog::Kind kind) {
  if (!user_scope || user_scope->empty()) return false;
  const auto& row = services::resource_catalog::kind_row(kind);
  execute::print_out(fmt::format("You cannot modify another user's {}\n", row.is_visual ? row.plural : row.singular));
  return true;
}

}  // namespace kavro::cli::resource
