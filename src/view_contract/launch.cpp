/*
 * Filter arguments are parsed into a scratch list that replaces the view's filters once all of
 * them pass, and a request's target is reduced to its key from the text alone, without looking the
 * resource up.
 */
#include "view_contract/launch.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"
#include "services/filter/columns.hpp"

namespace kavro::view_contract {

std::optional<std::string> apply_filter_args(FilterState& state, std::span<const std::string> filter_args) {
  std::vector<services::filter::Filter> parsed;
  parsed.reserve(filter_args.size());
  // Stored before parsing, so active() is true after a failure too and the header still has the
  // arguments to show.
  state.args.assign(filter_args.begin(), filter_args.end());
  for (const std::string& arg : filter_args) {
    auto filter = services::filter::parse(arg, state.columns);
    if (!filter) {
      state.filters.clear();
      state.error = filter.error();
      return filter.error();
    }
    parsed.push_back(std::move(*filter));
  }
  state.filters = std::move(parsed);
  state.error.reset();
  return std::nullopt;
}

LaunchRequest launch_context(const LaunchRequest& request) { return request; }

std::optional<std::string> resource_key(const LaunchRequest& request, std::string_view username) {
  if (!request.target) return std::nullopt;
  const std::string_view target = platform::text::trim(*request.target);
  if (target.empty()) return std::nullopt;

  if (target.starts_with("/u/")) {
    const std::string_view rest = target.substr(3);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view owner = rest.substr(0, slash);
    const std::string_view after_owner = rest.substr(slash + 1);
    const auto kind_end = after_owner.find('/');
    // The name is everything after the kind, further slashes included: "/u/ann/code/tools/x" gives
    // owner "ann" and name "tools/x".
    const std::string_view name = kind_end == std::string_view::npos ? std::string_view{} : after_owner.substr(kind_end + 1);
    if (!owner.empty() && !name.empty()) return fmt::format("{}/{}", owner, name);
  }

  std::string_view key = target;
  // After this "@ann/tools" is returned as "ann/tools", while "@tools" has no slash left and takes
  // an owner below.
  if (key.starts_with('@')) key.remove_prefix(1);
  if (key.find('/') != std::string_view::npos) return std::string(key);
  const std::string_view owner = request.owner ? std::string_view(*request.owner) : username;
  return fmt::format("{}/{}", owner, key);
}

}  // namespace kavro::view_contract
