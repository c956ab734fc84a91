// The user listing (a bare -u).
#include <algorithm>

#include "cli/completion/seeding.hpp"
#include "cli/groups/actions.hpp"
#include "cli/groups/checks.hpp"
#include "cli/groups/members.hpp"
#include "cli/groups/queries.hpp"
#include "cli/groups/reachable.hpp"
#include "cli/listing.hpp"
#include "cli/listing/completion_seed.hpp"
#include "cli/listing/query.hpp"
#include "cli/listing/text.hpp"
#include "cli/listing/user_rows.hpp"
#include "services/client/graphql.hpp"
#include "services/filter.hpp"

namespace kavro::cli::groups {

// Named, not file-local: the listing's coroutine holds one.
namespace user_listing {

using listing::UserRecord;

// The users of an answer, each reduced to its row as the answer is parsed: 100,000 users
// (35 MB) would otherwise be a tree of more than half a GB before the first row is made.
// Every user becomes a completion candidate (filtered out or not); only the rows that pass
// the filters are kept.
class UserStream {
 public:
  UserStream(const std::vector<services::filter::PreparedFilter>* filters, bool candidates)
      : filters_(filters), candidates_wanted_(candidates) {
    hook_.path = {"data", "users"};
    hook_.restart = [this] {
      records_.clear();
      candidates_.clear();
      invalid_.reset();
      number_ = 0;
    };
    hook_.take = [this](Json& user) { take(user); };
    // Records grown step by step moved every record made so far into fresh memory at each
    // step; candidates stop at kMaxCandidates.
    records_.reserve(kLongListingRows);
    if (candidates_wanted_) candidates_.reserve(completion::kMaxCandidates);
  }
  UserStream(const UserStream&) = delete;
  UserStream& operator=(const UserStream&) = delete;

  platform::json::ItemHook* hook() { return &hook_; }
  const std::optional<std::string>& invalid() const { return invalid_; }
  std::vector<UserRecord>& records() { return records_; }
  const std::vector<completion::Candidate>& candidates() const { return candidates_; }

 private:
  void take(const Json& user) {
    if (invalid_) return;
    invalid_ = listing::invalid_keyed_entry(user, "users", ++number_, "username", "name");
    if (invalid_) return;
    UserRecord record = listing::user_record(user);
    // The candidate reads the user's username, name and type alone.
    // A record keeps the first kMaxCandidates alone: the rest would be made for nothing.
    if (candidates_wanted_ && candidates_.size() < completion::kMaxCandidates) {
      if (auto candidate = completion::cache::user_row_candidate(user)) candidates_.push_back(std::move(*candidate));
    }
    if (filters_ && !filters_->empty()) {
      const Json row = listing::user_filter_row(record);
      for (const services::filter::PreparedFilter& f : *filters_) {
        if (!services::filter::matches(row, f)) return;
      }
    }
    records_.push_back(std::move(record));
  }

  const std::vector<services::filter::PreparedFilter>* filters_;
  const bool candidates_wanted_;
  platform::json::ItemHook hook_;
  std::vector<UserRecord> records_;
  std::vector<completion::Candidate> candidates_;
  std::optional<std::string> invalid_;
  std::uint64_t number_ = 0;
};

}  // namespace user_listing

using user_listing::UserStream;

ActionTask list_users(const argv::RawCliArgs& options, const services::config::Profile& profile,
                      const services::client::ApiClient& client) {
  // Read before the request, so that a change made meanwhile leaves the stored list stale.
  const auto slot = listing::completion_cache_slot("users", listing::scope_options(options), profile);

  const std::string query = queries::list_users(short_query(options));
  if (options.gql.is_bare()) {
    auto shown = co_await services::client::query_data(client, query, std::nullopt, true);
    if (!shown) co_return execute::fail(services::client::failure_text("Could not list users", shown.error()));
    co_return 0;
  }
  // Filters are prepared before the answer is read; one that does not prepare fails the
  // listing after the request, as it always did.
  auto filters = services::filter::prepare_all(options.filters);
  UserStream stream(filters ? &*filters : nullptr, slot.has_value());
  auto answer = co_await services::client::post_graphql(client, query, std::nullopt, stream.hook());
  if (!answer) co_return execute::fail(services::client::failure_text("Could not list users", answer.error()));
  auto data = services::client::take_graphql_data(client.has_token, std::move(*answer));
  if (!data) co_return execute::fail(services::client::to_string(data.error()));
  if (auto invalid = listing::invalid_listing_shape(member_of(*data, "users"), "users")) {
    co_return execute::fail(std::move(*invalid));
  }
  if (stream.invalid()) co_return execute::fail(*stream.invalid());
  if (!filters) co_return execute::fail(std::move(filters.error()));
  const std::string me = remember_username(*client.username, *data);
  const std::vector<listing::UserRecord>& records = stream.records();
  std::vector<std::size_t> order = listing::user_order(records, me);

  const Look look = process_look(options.color);
  std::expected<void, std::string> written;
  if (options.list) {
    std::vector<std::string> lines;
    lines.reserve(order.size());
    for (const std::size_t i : order) lines.push_back(records[i].username);
    written = write_lines(lines, look.fd, "Could not write usernames");
  } else {
    const listing::UserCountWidths widths = listing::user_record_widths(records);
    output::TableCells cells = listing::user_table_cells(records, std::move(order), me, look.palette, widths);
    std::vector<output::TableColumn> columns;
    output::TableColumn marker = column("   ", "marker");
    marker.blank_rule = true;
    marker.no_gap = true;
    columns.push_back(std::move(marker));
    columns.push_back(column("Username", "username", look.palette.cyan));
    columns.push_back(column("Name", "name"));
    columns.push_back(column("P", "public"));
    columns.push_back(column("Relation", "relation"));
    columns.push_back(column("Groups", "groups"));
    columns.push_back(column("Social", "social"));
    columns.push_back(column(listing::group_content_counts(widths), "content"));
    columns.push_back(column("Biography", "bio", {}, 2));
    written = print_cells(cells, std::move(columns), look, profile.striped, "Could not write user list");
  }
  if (!written) co_return execute::fail(std::move(written.error()));
  if (slot) {
    completion::cache::store_candidates(completion::cache::PendingWrite{slot->file, slot->generation},
                                        stream.candidates());
  }
  co_return 0;
}

}  // namespace kavro::cli::groups
