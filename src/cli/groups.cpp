#include "cli/groups.hpp"

#include <array>
#include <string>
#include <utility>

#include "cli/listing.hpp"
#include "cli/resource_catalog.hpp"

namespace kavro::cli::groups {
namespace {

namespace kinds = resource_catalog;

// The order in which the selectors are looked at: mail comes before grid.
constexpr std::array<std::size_t, 9> kSelectorOrder = {kinds::kPlot,  kinds::kMail, kinds::kGrid,
                                                       kinds::kDoc,   kinds::kJob,  kinds::kSpace,
                                                       kinds::kRepo,  kinds::kComputer, kinds::kImage};

const argv::OptionalValue& selector_of(const argv::RawCliArgs& o, std::size_t kind) {
  switch (kind) {
    case kinds::kPlot: return o.plot;
    case kinds::kGrid: return o.grid;
    case kinds::kMail: return o.mail;
    case kinds::kDoc: return o.doc;
    case kinds::kJob: return o.job;
    case kinds::kSpace: return o.space;
    case kinds::kRepo: return o.repo;
    case kinds::kComputer: return o.computer;
    default: return o.image;
  }
}

}  // namespace

std::optional<std::size_t> next_selected_kind(const argv::RawCliArgs& options) {
  for (std::size_t kind : kSelectorOrder) {
    if (selector_of(options, kind).is_given()) return kind;
  }
  return std::nullopt;
}

std::optional<std::size_t> listing_kind(const argv::RawCliArgs& options) {
  if (!options.org.is_absent() || !options.group.is_absent() || options.for_user.is_bare()) return std::nullopt;
  const auto kind = next_selected_kind(options);
  if (!kind || !selector_of(options, *kind).is_bare()) return std::nullopt;
  return kind;
}

platform::runtime::Task<execute::Outcome> run(argv::RawCliArgs options, config::Profile profile,
                                              client::ApiClient client) {
  // Organisation, group, user and invitation commands and the commands of one named
  // resource are not part of this build yet; they are refused rather than ignored.
  const auto kind = listing_kind(options);
  if (!kind) co_return execute::fail(std::string(kNotAvailable));
  auto listed = co_await listing::run(*kind, options, profile, client);
  if (!listed) co_return execute::fail(std::move(listed.error()));
  co_return 0;
}

}  // namespace kavro::cli::groups
