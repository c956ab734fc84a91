#pragma once
// Listing one kind of resource from the command line (a kind selector without a name, such
// as `-p` or `-j -l`): whose resources, in which form, fetched once or page by page,
// filtered, sorted and printed as a table or one identifier per line.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/argv.hpp"
#include "cli/listing/query.hpp"
#include "cli/output.hpp"
#include "common/timestamps.hpp"
#include "services/client/send.hpp"
#include "services/config/profile.hpp"

namespace kavro::platform::json {
struct ItemHook;
}

namespace kavro::cli::listing {

using Json = nlohmann::ordered_json;

// The scope and connection options that name an account's listings and caches; each
// text present only when given with a non-empty value.
struct ScopeOptions {
  std::optional<std::string> for_user;
  std::optional<std::string> org;
  std::optional<std::string> group;
  std::optional<std::string> profile;
  std::optional<std::string> ca_bundle;
  std::optional<std::string> api_url;
  std::optional<std::string> config_path;
  argv::OptionalValue token;

  friend bool operator==(const ScopeOptions&, const ScopeOptions&) = default;
};

ScopeOptions scope_options(const argv::RawCliArgs& options);

// What the options make of a listing, decided once before any request.
struct ListingSettings {
  ListingPlan plan;
  bool all_listing = false;         // --all for a visual kind, jobs, spaces or repositories
  bool all_visual_listing = false;  // --all for a visual kind
  bool print_ids = false;           // -l
  bool filtered = false;            // -f given
};

ListingSettings listing_settings(services::resource_catalog::Kind kind, const argv::RawCliArgs& options);

// Sends one listing query: the answer's data, nothing when the answer was printed whole
// (bare --gql), or the request's failure.
using QuerySender =
    std::function<services::client::ApiTask<std::optional<Json>>(std::string_view query, std::optional<Json> variables)>;

// A QuerySender that may also hand the entries of the listing's list to `items` while their
// answer is parsed (see platform::json::ItemHook), leaving placeholders in the data; a
// sender that hands nothing over is answered the same.
using ItemQuerySender = std::function<services::client::ApiTask<std::optional<Json>>(
    std::string_view query, std::optional<Json> variables, platform::json::ItemHook* items)>;

// Where a listing writes and the clock, width and colours it uses; unset values come
// from the process (the system clock, COLUMNS or the terminal, --color and the terminal).
struct ListingEnvironment {
  int out_fd = 1;
  int err_fd = 2;
  std::optional<common::time_format::Instant> now;
  std::optional<std::size_t> width;
  std::optional<output::Palette> palette;
  // The process ends right after the listing: its answer and rows are left to the end of
  // the process instead of being freed piece by piece (for a large listing that takes
  // longer than building them).
  bool leave_to_exit = false;
};

// The answer's data (all pages of an all listing assembled), whether an all listing
// stopped at the paging limit with more to come, or nothing in debug mode.
struct FetchedListing {
  std::optional<Json> data;
  bool cut_short = false;
};

// The requests of a listing; a failure is the text the listing ends with.
platform::runtime::Task<std::expected<FetchedListing, std::string>> fetch_listing(const ListingPlan& plan,
                                                                                  const QuerySender& send);

// Rows, filters, order and output of a fetched data object, which the rows take apart.
// Writes nothing on failure.
std::expected<void, std::string> print_listing(const ListingSettings& settings, Json data,
                                               const argv::RawCliArgs& options, const services::config::Profile& profile,
                                               const ListingEnvironment& environment);

// The listing command with its requests sent through `send`.
platform::runtime::Task<std::expected<void, std::string>> run_with(services::resource_catalog::Kind kind, const argv::RawCliArgs& options,
                                                                   const services::config::Profile& profile,
                                                                   const QuerySender& send,
                                                                   const ListingEnvironment& environment);

platform::runtime::Task<std::expected<void, std::string>> run_with_items(services::resource_catalog::Kind kind,
                                                                         const argv::RawCliArgs& options,
                                                                         const services::config::Profile& profile,
                                                                         const ItemQuerySender& send,
                                                                         const ListingEnvironment& environment);

// The listing command of a run: `kind` is the ResourceKind row number (0-8). Success, or
// the failure text for the caller to print.
platform::runtime::Task<std::expected<void, std::string>> run(services::resource_catalog::Kind kind, const argv::RawCliArgs& options,
                                                              const services::config::Profile& profile,
                                                              const services::client::ApiClient& client);

}  // namespace kavro::cli::listing
