#pragma once
// How a freshly built list view takes over the request that opened it: its
// filter arguments, a kept copy of it, and the owner/name key of the resource
// it points at.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "view_contract/launch_request.hpp"
#include "services/filter.hpp"

namespace kavro::view_contract {

// A list view's record filters and the last parse failure.
struct FilterState {
  std::vector<services::filter::Filter> filters;
  std::optional<std::string> error;
  // The arguments as given, kept while they apply (or failed), for the header.
  std::vector<std::string> args;
  // The columns the view's records can be filtered by (services::filter::record_columns of
  // one); none: every column of the alias table.
  std::vector<std::string> columns;

  // Arguments apply, whether they parsed or not: the view says so and offers to clear them.
  bool active() const { return !args.empty(); }
};

// All arguments parse (against `state.columns`): they become the filters and the error
// is cleared. One fails: no filter applies at all, and its message is stored and returned.
std::optional<std::string> apply_filter_args(FilterState& state, std::span<const std::string> filter_args);

// An independent copy of the whole request (a list view's pending target).
LaunchRequest launch_context(const LaunchRequest& request);

// The owner/name key of the request's target: "/u/OWNER/KIND/NAME" gives
// "OWNER/NAME"; "@owner/name" and "owner/name" are kept (one "@" dropped); a
// bare name takes the request's owner, else `username`.
std::optional<std::string> resource_key(const LaunchRequest& request, std::string_view username);

}  // namespace kavro::view_contract
