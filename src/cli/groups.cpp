#include "cli/groups.hpp"

#include <string>
#include <utility>

#include "cli/compute.hpp"
#include "cli/listing.hpp"

namespace kavro::cli::groups {

std::optional<std::size_t> next_selected_kind(const argv::RawCliArgs& options) {
  for (std::size_t kind : argv::kSelectionOrder) {
    if (argv::resource_selector(options, kind).is_given()) return kind;
  }
  return std::nullopt;
}

std::optional<std::size_t> listing_kind(const argv::RawCliArgs& options) {
  if (!options.org.is_absent() || !options.group.is_absent() || options.for_user.is_bare()) return std::nullopt;
  const auto kind = next_selected_kind(options);
  if (!kind || !argv::resource_selector(options, *kind).is_bare()) return std::nullopt;
  return kind;
}

platform::runtime::Task<execute::Outcome> run(argv::RawCliArgs options, config::Profile profile,
                                              client::ApiClient client) {
  if (auto computer = options.computer.text(); computer && (options.run_job || options.attach)) {
    co_return co_await compute::run_command(options, profile, client, *computer);
  }
  // Organisation, group, user and invitation commands and the commands of one named
  // resource are not part of this build yet; they are refused rather than ignored.
  const auto kind = listing_kind(options);
  if (!kind) co_return execute::fail(std::string(kNotAvailable));
  auto listed = co_await listing::run(*kind, options, profile, client);
  if (!listed) co_return execute::fail(std::move(listed.error()));
  co_return 0;
}

}  // namespace kavro::cli::groups
