#include "cli/listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "domain/plots/visual_resource.hpp"
#include "services/client/graphql.hpp"
#include "services/client/graphql_answer.hpp"
#include "services/filter.hpp"
#include "cli/listing/completion_seed.hpp"
#include "cli/listing/document_table.hpp"
#include "cli/listing/documents.hpp"
#include "cli/listing/print_support.hpp"
#include "cli/listing/entry_rows.hpp"
#include "cli/listing/field_index.hpp"
#include "cli/listing/order.hpp"
#include "cli/listing/rows.hpp"
#include "cli/listing/text.hpp"
#include "cli/listing/visual_rows.hpp"
#include "platform/json/parse.hpp"
#include "platform/memory.hpp"
#include "platform/os.hpp"
#include "platform/text/terminal_safe.hpp"

namespace kavro::cli::listing {

namespace {

namespace rc = services::resource_catalog;
using namespace detail;
using domain::plots::VisualResource;
using domain::plots::VisualRow;

std::optional<std::string> given_text(const argv::OptionalValue& value) {
  if (auto text = value.text()) return std::string(*text);
  return std::nullopt;
}

template <class T>
std::optional<std::string> given_text(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  std::string text;
  if constexpr (std::is_same_v<T, std::filesystem::path>) text = value->string();
  else text = *value;
  if (text.empty()) return std::nullopt;
  return text;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The row of an identifier listing: only what the identifier output, the de-duplication
// and the order read.
VisualRow identifier_row(const Json& item, services::resource_catalog::Kind kind) {
  VisualRow row;
  row.kind = kind;
  if (!item.is_object()) return row;
  row.id = std::string(member_text(item, "id"));
  row.owner = std::string(owner_text(item));
  row.updated = std::string(member_text(item, "updated"));
  if (const Json* tags = member(item, "tags")) row.tags = domain::plots::visual_resource::ids_or_names(*tags);
  row.fav = std::find(row.tags.begin(), row.tags.end(), "fav") != row.tags.end();
  row.like = std::find(row.tags.begin(), row.tags.end(), "like") != row.tags.end();
  return row;
}

Json* member(Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Answer read_answer(const ListingSettings& settings, Json& data) {
  Answer answer;
  Json* me = member(data, "me");
  if (me) {
    if (const Json* tz = member(*me, "timezone"); tz && tz->is_string()) answer.timezone = tz->get<std::string>();
    answer.username = std::string(member_text(*me, "username"));
  }
  Json* scope_object = settings.plan.scope == Scope::Own ? me : &data;
  if (scope_object) {
    answer.items = member(*scope_object, settings.plan.kind->plural);
    if (settings.plan.include_images) answer.images = member(*scope_object, "images");
  }
  return answer;
}

// A list member or entry the answer has in a shape no listing can be read from: an empty
// table, or blank ID cells, would say something else than that the answer is broken.
std::optional<std::string> invalid_list_text(const ListingSettings& settings, const Answer& answer) {
  if (auto invalid = invalid_listing_member(answer.items, settings.plan.kind->plural)) return invalid;
  return invalid_listing_member(answer.images, "images");
}

// Filters are prepared before any row is read, so that a bad one fails the listing
// whatever the rows.
std::expected<std::vector<services::filter::PreparedFilter>, std::string> visual_filters(const ListingSettings& settings,
                                                                               const argv::RawCliArgs& options) {
  if (settings.plan.identifier_mode || options.filters.empty()) return std::vector<services::filter::PreparedFilter>{};
  return services::filter::prepare_all(options.filters);
}

domain::plots::RowTexts listing_texts(const ListingSettings& settings) {
  return settings.filtered ? domain::plots::RowTexts::ListingFiltered : domain::plots::RowTexts::Listing;
}

VisualRow visual_row(const ListingSettings& settings, Json& item) {
  const auto kind = settings.plan.kind->kind;
  return settings.plan.identifier_mode ? identifier_row(item, kind)
                                       : VisualResource::from_json(std::move(item), kind, listing_texts(settings));
}

// The kept rows, sorted and written.
std::expected<void, std::string> write_visual(const ListingSettings& settings, std::vector<VisualRow> rows,
                                              const argv::RawCliArgs& options, const services::config::Profile& profile,
                                              const ListingEnvironment& env) {
  const auto kind = settings.plan.kind->kind;
  // Rows stay where they are; only their order is sorted.
  std::vector<std::size_t> order = domain::plots::visual_resource::updated_order(rows);

  if (settings.print_ids) {
    std::vector<output::NamedRow> names;
    names.reserve(rows.size());
    for (const std::size_t i : order) names.push_back({rows[i].owner, rows[i].id});
    auto written = settings.all_visual_listing ? output::print_owner_names(names, env.out_fd)
                                               : output::print_names(names, env.out_fd);
    release(rows, env);
    if (!written) return std::unexpected(fmt::format("Could not write resource IDs: {}", io_error_text(written.error())));
    return {};
  }
  const output::Palette palette = env.palette.value_or(output::palette(options.color));
  const auto now = env.now.value_or(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  const ActivityWidths widths = visual_widths(rows);
  auto table = visual_table_cells(rows, std::move(order), widths, palette, settings.all_visual_listing, now);
  release(rows, env);
  auto written = output::print_table(table, visual_columns(kind, widths), env.width.value_or(output::terminal_width()),
                                     profile.striped, palette, env.out_fd);
  release(table, env);
  if (!written) return std::unexpected(fmt::format("Could not write resource list: {}", io_error_text(written.error())));
  return {};
}

std::expected<void, std::string> print_visual(const ListingSettings& settings, const Answer& answer,
                                              const argv::RawCliArgs& options, const services::config::Profile& profile,
                                              const ListingEnvironment& env) {
  const auto kind = settings.plan.kind->kind;
  auto filters = visual_filters(settings, options);
  if (!filters) return std::unexpected(std::move(filters.error()));
  std::vector<VisualRow> rows;
  if (answer.items && answer.items->is_array()) {
    const std::size_t count = answer.items->size();
    // Each row is kept, de-duplicated and filtered as soon as it is read, so that only the
    // rows that will be shown are stored.
    if (filters->empty()) rows.reserve(count);
    VisualRowRetainer retainer(answer.username, settings.all_visual_listing, count);
    // Each entry is judged as its row is made: a pass of its own would read every entry of
    // a long listing once more.
    std::uint64_t number = 0;
    const std::string_view plural = settings.plan.kind->plural;
    if (filters->empty()) {
      // The items are not needed after this: their texts move into the rows.
      for (auto& item : *answer.items) {
        if (auto invalid = invalid_listing_entry(item, plural, ++number)) return std::unexpected(std::move(*invalid));
        VisualRow row = visual_row(settings, item);
        if (retainer.keep(row)) rows.push_back(std::move(row));
      }
    } else {
      // Most rows of a filtered listing are dropped: each entry is read into the same row,
      // and only a row that stays is copied out.
      VisualRow row;
      for (const auto& item : *answer.items) {
        if (auto invalid = invalid_listing_entry(item, plural, ++number)) return std::unexpected(std::move(*invalid));
        VisualResource::read_copy(row, item, kind, listing_texts(settings));
        if (retainer.keep(row) && visual_row_matches(row, *filters)) rows.push_back(row);
      }
    }
  }
  return write_visual(settings, std::move(rows), options, profile, env);
}

// print_visual of rows made as their pages arrived.
std::expected<void, std::string> print_visual_rows(const ListingSettings& settings, const Answer& answer,
                                                   std::vector<VisualRow> rows, const argv::RawCliArgs& options,
                                                   const services::config::Profile& profile, const ListingEnvironment& env) {
  auto filters = visual_filters(settings, options);
  if (!filters) return std::unexpected(std::move(filters.error()));
  // The pager already dropped rows without owner or id and repeated ones.
  const VisualRowRetainer retainer(answer.username, settings.all_visual_listing);
  for (auto& row : rows) retainer.mark(row);
  if (!filters->empty()) std::erase_if(rows, [&](const VisualRow& row) { return !visual_row_matches(row, *filters); });
  return write_visual(settings, std::move(rows), options, profile, env);
}

// The answer's data as the client's reading of answers gives it, with the data moved out
// of the answer instead of copied: a page of an all listing is large. The client judges
// the answer with the data replaced by a stand-in that keeps what it looks at ("me" being
// null or not); an answer it refuses is refused here too.
std::expected<std::optional<Json>, services::client::ApiFailure> take_data(const services::client::ApiClient& client, Json answer) {
  Json data;
  if (answer.is_object()) {
    if (auto it = answer.find("data"); it != answer.end() && it->is_object()) {
      data = std::move(*it);
      Json stand_in = Json::object();
      if (auto me = data.find("me"); me != data.end()) stand_in["me"] = me->is_null() ? Json() : Json::object();
      *it = std::move(stand_in);
    }
  }
  auto checked = services::client::take_graphql_data(client.has_token, answer);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (!data.is_object()) return std::optional<Json>(std::move(*checked));
  return std::optional<Json>(std::move(data));
}

using PageSender = ItemQuerySender;

PageSender page_sender(const QuerySender& send) {
  return [&send](std::string_view query, std::optional<Json> variables, platform::json::ItemHook*) {
    return send(query, std::move(variables));
  };
}

// The identifiers of a listing of one answer with -l, all in one text, with what their
// order reads: a row of a visual kind is some 600 bytes, ten times an entry of the
// identifier listing's answer.
class IdentifierRows {
 public:
  void add(std::string_view id, domain::plots::visual_resource::UpdatedOrderKey key) {
    text_.append(id);
    ends_.push_back(text_.size());
    keys_.push_back(std::move(key));
  }
  void clear() {
    text_.clear();
    ends_.clear();
    keys_.clear();
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view id(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  std::span<const domain::plots::visual_resource::UpdatedOrderKey> keys() const { return keys_; }

 private:
  std::string text_;
  std::vector<std::size_t> ends_;
  std::vector<domain::plots::visual_resource::UpdatedOrderKey> keys_;
};

// The identifiers in the listing's order (that of write_visual).
std::expected<void, std::string> write_identifiers(const IdentifierRows& rows, const ListingEnvironment& env) {
  const std::vector<std::size_t> order = domain::plots::visual_resource::updated_order(rows.keys());
  std::vector<output::NamedRow> names;
  names.reserve(order.size());
  for (const std::size_t i : order) names.push_back({std::string_view(), rows.id(i)});
  auto written = output::print_names(names, env.out_fd);
  if (!written) return std::unexpected(fmt::format("Could not write resource IDs: {}", io_error_text(written.error())));
  return {};
}

// The rows of a listing of a visual kind, made as its entries are parsed, so that the
// answer's tree never holds them all: an all listing holds one page's entries at a time
// instead of every page's until the end, and a listing answered in one document (a user's
// own 100,000 resources, 33 MB) is never a tree of hundreds of MB. Entries of an all
// listing's page wait with their keys until the page is accepted. `seed`, when given, takes
// each entry's completion candidate before its row takes its texts.
class StreamedRows {
 public:
  // `room`: rows to make room for before the first arrives (see rows_room).
  StreamedRows(const ListingSettings& settings, CompletionSeed* seed, std::size_t room)
      : settings_(settings),
        paged_(settings.plan.scope == Scope::All),
        ids_only_(!paged_ && settings.plan.identifier_mode),
        seed_(seed) {
    // The room is a hint: where the address space is limited, the rows grow as they come.
    try {
      if (!ids_only_) rows_.reserve(room);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (settings.plan.scope == Scope::Own) hook_.path = {"data", "me", settings.plan.kind->plural};
    else hook_.path = {"data", settings.plan.kind->plural};
    hook_.restart = [this] { start_page(first_); };
    hook_.take = [this](Json& item) {
      if (invalid_) return;
      invalid_ = invalid_listing_entry(item, settings_.plan.kind->plural, first_ + taken_++);
      if (invalid_) return;
      if (!paged_) {
        add(item);
        return;
      }
      std::string key = entry_key(item);
      if (key.empty()) return;  // never kept
      page_.emplace_back(std::move(key), visual_row(settings_, item));
    };
  }
  StreamedRows(const StreamedRows&) = delete;
  StreamedRows& operator=(const StreamedRows&) = delete;

  platform::json::ItemHook* hook() { return &hook_; }
  // A new entry that reached the pager whole, or an entry of a listing of one answer.
  void add(Json& item) {
    if (seed_ && !paged_) seed_->add(item);
    if (ids_only_) {
      add_identifier(item);
      return;
    }
    push(visual_row(settings_, item));
  }
  // The entries of a listing of one answer that were left in its list (its sender did not
  // hand them over while parsing); where they were handed over, the list holds nulls in
  // their place.
  void add_left(Json* items) {
    if (paged_ || taken_ != 0 || items == nullptr || !items->is_array()) return;
    for (auto& item : *items) add(item);
  }
  // An answer is about to be read; `first`: the number of its first entry in the whole
  // listing. What an earlier answer (a refused try, a repeated key) gave is no part of the
  // listing, and for a listing of one answer that is all of it.
  void start_page(std::uint64_t first) {
    page_.clear();
    first_ = first;
    taken_ = 0;
    invalid_.reset();
    if (paged_) return;
    rows_.clear();
    ids_.clear();
    if (seed_) seed_->clear();
  }
  // The failure text of an entry of the page that no listing can be read from.
  const std::optional<std::string>& invalid() const { return invalid_; }
  // The entries read while the accepted page was parsed, in their order.
  void admit_page(AllListingPager& pager) {
    for (auto& [key, row] : page_) {
      if (pager.admit(std::move(key))) push(std::move(row));
    }
    page_.clear();
  }
  std::vector<VisualRow> take_rows() { return std::move(rows_); }
  // A listing of one answer's identifiers keeps each entry's identifier and order key
  // alone (IdentifierRows) instead of rows.
  bool ids_only() const { return ids_only_; }
  IdentifierRows& identifiers() { return ids_; }

 private:
  // What an identifier listing reads of an entry, as identifier_row reads it.
  void add_identifier(const Json& item) {
    if (!item.is_object()) {
      ids_.add("", domain::plots::visual_resource::updated_order_key(false, false, ""));
      return;
    }
    bool fav = false;
    bool like = false;
    if (const Json* tags = member(item, "tags")) {
      for (const std::string& tag : domain::plots::visual_resource::ids_or_names(*tags)) {
        fav = fav || tag == "fav";
        like = like || tag == "like";
      }
    }
    ids_.add(member_text(item, "id"),
             domain::plots::visual_resource::updated_order_key(fav, like, member_text(item, "updated")));
  }

  void push(VisualRow&& row) {
    if (rows_.size() == rows_.capacity()) rows_.reserve(std::max<std::size_t>(kPageSize, 2 * rows_.size()));
    rows_.push_back(std::move(row));
  }

  const ListingSettings& settings_;
  const bool paged_;
  const bool ids_only_;
  CompletionSeed* seed_;
  platform::json::ItemHook hook_;
  std::vector<std::pair<std::string, VisualRow>> page_;
  std::vector<VisualRow> rows_;
  IdentifierRows ids_;
  std::uint64_t first_ = 1;
  std::uint64_t taken_ = 0;
  std::optional<std::string> invalid_;
};

// The rows of a listing of a non-visual kind answered in one document, made as its
// entries are parsed (as StreamedRows does for the visual kinds): each entry is reduced at
// once to its row and its completion candidate and then dropped, so that a user's own
// 100,000 jobs (33 MB) are never a tree of hundreds of MB. A repository's build state waits
// for the images, which the answer gives after the entries.
class DocumentStream {
 public:
  // `now`: the time the ages count to, else the time the answer is read.
  DocumentStream(const ListingSettings& settings, std::vector<services::filter::PreparedFilter> filters,
                 const output::Palette& palette, std::optional<common::time_format::Instant> now, CompletionSeed* seed)
      : settings_(settings), filters_(std::move(filters)), palette_(palette), now_(now), seed_(seed) {
    if (settings.plan.scope == Scope::Own) hook_.path = {"data", "me", settings.plan.kind->plural};
    else hook_.path = {"data", settings.plan.kind->plural};
    hook_.restart = [this] { restart(); };
    hook_.take = [this](Json& item) {
      taken_ = true;
      add(item);
    };
    restart();
  }
  DocumentStream(const DocumentStream&) = delete;
  DocumentStream& operator=(const DocumentStream&) = delete;

  platform::json::ItemHook* hook() { return &hook_; }
  // The entries of the answer that were left in its list (its sender did not hand them
  // over while parsing); where they were handed over, the list holds nulls in their place.
  void add_left(const Json* items) {
    if (taken_ || items == nullptr || !items->is_array()) return;
    restart();
    for (const auto& item : *items) add(item);
  }
  const std::optional<std::string>& invalid() const { return builder_->invalid(); }
  DocumentRows finish(const Answer& answer, const ListingEnvironment& env) {
    std::optional<ImageGroups> groups;
    if (settings_.plan.include_images) groups = image_groups(array_or_empty(answer.images));
    std::optional<std::string_view> zone;
    if (answer.timezone) zone = *answer.timezone;
    return std::move(*builder_).finish(zone, groups ? &*groups : nullptr, env);
  }

 private:
  // An answer is about to be read: what an earlier one (a refused try, a repeated key)
  // gave is no part of the listing. Its ages count to a time after the service answered, as
  // those of a listing read from the whole answer do (a resource changed a day ago is
  // "yesterday", never "23 hours ago").
  void restart() {
    const auto now =
        now_.value_or(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    builder_.emplace(settings_, filters_, palette_, now);
    taken_ = false;
    if (seed_) seed_->clear();
  }
  void add(const Json& item) {
    if (seed_) seed_->add(item);
    builder_->add(item);
  }

  const ListingSettings& settings_;
  const std::vector<services::filter::PreparedFilter> filters_;
  const output::Palette palette_;
  const std::optional<common::time_format::Instant> now_;
  CompletionSeed* seed_;
  platform::json::ItemHook hook_;
  std::optional<DocumentRowsBuilder> builder_;
  bool taken_ = false;
};

// The rows a listing makes room for at once in a process that ends after it (with the heap
// readied for it, where room never written costs nothing): as many as an all listing can
// hold, and a long listing of one answer's worth. Growing a long listing's rows step by
// step moved every row made so far into fresh memory at each step.
std::size_t rows_room(const ListingSettings& settings, const ListingEnvironment& environment) {
  if (!environment.leave_to_exit) return 0;
  if (settings.plan.scope == Scope::All) return static_cast<std::size_t>(kOffsetLimit + kPageSize);
  return std::size_t{1} << 17;
}

// "Could not list plots (HTTP 429): …": which listing failed and how, then the service's words.
std::string listing_failure_text(const ListingPlan& plan, const services::client::ApiFailure& failure) {
  return services::client::failure_text(fmt::format("Could not list {}", plan.kind->plural), failure);
}

// fetch_listing, with the rows of a listing of a visual kind made into `streamed`, or the
// entries of a listing of one answer handed to `entries` as they are parsed.
platform::runtime::Task<std::expected<FetchedListing, std::string>> fetch_pages(const ListingPlan& plan,
                                                                                const PageSender& send,
                                                                                StreamedRows* streamed,
                                                                                platform::json::ItemHook* entries) {
  if (plan.scope != Scope::All) {
    const std::string query = listing_query(plan);
    platform::json::ItemHook* items = streamed ? streamed->hook() : entries;
    if (items) items->restart();
    auto outcome = co_await send(query, listing_variables(plan, 0), items);
    if (!outcome && may_retry_without_timezone(plan, outcome.error())) {
      if (items) items->restart();
      outcome = co_await send(without_timezone(query), listing_variables(plan, 0), items);
    }
    if (!outcome) co_return std::unexpected(listing_failure_text(plan, outcome.error()));
    if (*outcome && streamed && streamed->invalid()) co_return std::unexpected(*streamed->invalid());
    co_return FetchedListing{std::move(*outcome), false};
  }
  AllListingPager pager(plan);
  if (streamed) pager.hand_items_to([streamed](Json& item) { streamed->add(item); });
  while (auto request = pager.next_request()) {
    if (streamed) streamed->start_page(pager.offset() + 1);
    auto outcome = co_await send(request->query, std::move(request->variables), streamed ? streamed->hook() : nullptr);
    if (!outcome) {
      if (pager.on_failure(outcome.error())) continue;
      co_return std::unexpected(listing_failure_text(plan, outcome.error()));
    }
    if (!*outcome) co_return FetchedListing{std::nullopt, false};  // debug: the first page was shown
    if (streamed && streamed->invalid()) co_return std::unexpected(*streamed->invalid());
    if (streamed) streamed->admit_page(pager);
    pager.on_data(std::move(**outcome));
    if (pager.invalid()) co_return std::unexpected(*pager.invalid());
  }
  const bool cut_short = pager.cut_short();
  co_return FetchedListing{pager.take_data(), cut_short};
}

// A reader of standard error that went away is no failure; another failed write is.
std::expected<void, std::string> warn_cut_short(const ListingEnvironment& environment, const rc::ResourceKind& row) {
  auto written = platform::os::write_all(
      environment.err_fd,
      fmt::format("Warning: the listing stopped at the service's paging limit (offset {}); more {} may "
                  "exist than are shown.\n",
                  kOffsetLimit, row.plural));
  if (!written && !written.error().broken_pipe) {
    return std::unexpected(
        fmt::format("Could not write to standard error: {}", platform::os::to_string(written.error())));
  }
  return {};
}

platform::runtime::Task<std::expected<void, std::string>> run_paged(services::resource_catalog::Kind kind, const argv::RawCliArgs& options,
                                                                    const services::config::Profile& profile,
                                                                    const PageSender& send,
                                                                    const ListingEnvironment& environment) {
  const rc::ResourceKind& row = rc::kind_row(kind);
  const ScopeOptions scope = scope_options(options);
  const auto cache_slot = completion_cache_slot(completion_cache_key(row.plural, scope), scope, profile);
  const ListingSettings settings = listing_settings(kind, options);
  // The answer (every page of an all listing, or for a visual kind every page's rows) stays
  // in memory until the table is written, and the process ends right after; freed pages
  // are parsed into again rather than fresh memory. A long answer then fills large pages
  // instead of faulting in every 4 KiB (bench_filter_table, 100,000 rows: plots 57 ms with,
  // 64 ms without, page faults 25 against 1,679; jobs 103 against 117 ms; medians of 5
  // alternating rounds). bench/listing's 10,000 plots show no difference in time (85 and
  // 86 ms) for 29 MiB at peak instead of 25.
  if (environment.leave_to_exit) platform::memory::prepare_large_heap(std::size_t{256} << 20);

  const bool everybody = row.is_visual ? settings.all_visual_listing : settings.all_listing;
  std::optional<StreamedRows> streamed;
  std::optional<CompletionSeed> seed;
  if (row.is_visual) {
    // Nobody's completion cache takes everybody's resources.
    if (cache_slot && !everybody) seed.emplace(options, profile, kind);
    streamed.emplace(settings, seed ? &*seed : nullptr, rows_room(settings, environment));
  }
  const output::Palette palette = environment.palette.value_or(output::palette(options.color));
  std::optional<DocumentStream> documents;
  if (!row.is_visual && settings.plan.scope != Scope::All && !settings.plan.debug) {
    // Filters that do not prepare leave the answer to print_listing, which fails with their
    // text in its order.
    auto filters = services::filter::prepare_all(options.filters);
    if (filters) {
      if (cache_slot) seed.emplace(options, profile, kind);
      documents.emplace(settings, std::move(*filters), palette, environment.now, seed ? &*seed : nullptr);
    }
  }
  auto fetched = co_await fetch_pages(settings.plan, send, streamed ? &*streamed : nullptr,
                                      documents ? documents->hook() : nullptr);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  if (!fetched->data) co_return std::expected<void, std::string>{};
  if (settings.plan.scope == Scope::Author) {
    // Asked for one author's list, the service answers null for a user it does not know; an
    // empty table would read as a user with nothing.
    const Answer answer = read_answer(settings, *fetched->data);
    if (answer.items && answer.items->is_null()) {
      co_return std::unexpected(fmt::format(
          "User '{}' not found", platform::text::terminal_safe(settings.plan.author, platform::text::LineFeeds::Drop)));
    }
  }
  if (documents) {
    // Judged in print_listing's order: the lists, then their entries.
    const Answer answer = read_answer(settings, *fetched->data);
    if (auto invalid = invalid_listing_shape(answer.items, row.plural)) co_return std::unexpected(std::move(*invalid));
    if (auto invalid = invalid_listing_member(answer.images, "images")) co_return std::unexpected(std::move(*invalid));
    documents->add_left(answer.items);
    if (documents->invalid()) co_return std::unexpected(*documents->invalid());
    auto printed = write_documents(settings, documents->finish(answer, environment), profile, palette, environment);
    if (!printed) co_return printed;
    if (seed) seed->store(cache_slot);
    co_return std::expected<void, std::string>{};
  }
  if (streamed) {
    // The list holds nulls where its entries were taken; what was there instead of a list
    // is still there to be judged.
    const Answer answer = read_answer(settings, *fetched->data);
    if (auto invalid = invalid_list_text(settings, answer)) co_return std::unexpected(std::move(*invalid));
    streamed->add_left(answer.items);
    auto printed = streamed->ids_only()
                       ? write_identifiers(streamed->identifiers(), environment)
                       : print_visual_rows(settings, answer, streamed->take_rows(), options, profile, environment);
    if (!printed) co_return printed;
    if (fetched->cut_short) {
      auto warned = warn_cut_short(environment, row);
      if (!warned) co_return warned;
    }
    if (seed) seed->store(cache_slot);
    co_return std::expected<void, std::string>{};
  }

  // The completion cache takes the items as received; the rows take over their texts.
  std::optional<Json> seed_items;
  if (cache_slot) {
    const Answer answer = read_answer(settings, *fetched->data);
    seed_items = array_or_empty(answer.items);
  }
  auto printed = print_listing(settings, std::move(*fetched->data), options, profile, environment);
  if (!printed) co_return printed;
  if (fetched->cut_short) {
    auto warned = warn_cut_short(environment, row);
    if (!warned) co_return warned;
  }
  if (!everybody && seed_items) seed_completion_cache(cache_slot, options, profile, kind, *seed_items);
  co_return std::expected<void, std::string>{};
}

}  // namespace

ScopeOptions scope_options(const argv::RawCliArgs& options) {
  ScopeOptions scope;
  scope.for_user = given_text(options.for_user);
  scope.org = given_text(options.org);
  scope.group = given_text(options.group);
  scope.profile = given_text(options.profile);
  scope.ca_bundle = given_text(options.ca_bundle);
  scope.api_url = given_text(options.api_url);
  scope.config_path = given_text(options.config_path);
  scope.token = options.token;
  return scope;
}

ListingSettings listing_settings(services::resource_catalog::Kind kind, const argv::RawCliArgs& options) {
  ListingSettings settings;
  const rc::ResourceKind& row = rc::kind_row(kind);
  settings.plan.kind = &row;
  settings.all_listing = options.all && row.listed_with_all;
  settings.all_visual_listing = options.all && row.is_visual;
  settings.print_ids = options.list;
  settings.filtered = !options.filters.empty();
  settings.plan.debug = options.gql.is_bare();
  settings.plan.identifier_mode = options.list && options.filters.empty() && !settings.plan.debug;
  settings.plan.include_images = kind == rc::Kind::Repo && !settings.plan.identifier_mode;
  if (settings.all_listing) {
    settings.plan.scope = Scope::All;
  } else if (auto author = options.for_user.text()) {
    settings.plan.scope = Scope::Author;
    settings.plan.author = std::string(*author);
  }
  return settings;
}

platform::runtime::Task<std::expected<FetchedListing, std::string>> fetch_listing(const ListingPlan& plan,
                                                                                  const QuerySender& send) {
  const PageSender pages = page_sender(send);
  co_return co_await fetch_pages(plan, pages, nullptr, nullptr);
}

std::expected<void, std::string> print_listing(const ListingSettings& settings, Json data,
                                               const argv::RawCliArgs& options, const services::config::Profile& profile,
                                               const ListingEnvironment& environment) {
  const Answer answer = read_answer(settings, data);
  // The entries of the list are judged as their rows are made.
  if (auto invalid = invalid_listing_shape(answer.items, settings.plan.kind->plural)) {
    return std::unexpected(std::move(*invalid));
  }
  if (auto invalid = invalid_listing_member(answer.images, "images")) return std::unexpected(std::move(*invalid));
  auto printed = settings.plan.kind->is_visual ? print_visual(settings, answer, options, profile, environment)
                                               : print_documents(settings, answer, options, profile, environment);
  release(data, environment);
  return printed;
}

platform::runtime::Task<std::expected<void, std::string>> run_with(services::resource_catalog::Kind kind, const argv::RawCliArgs& options,
                                                                   const services::config::Profile& profile,
                                                                   const QuerySender& send,
                                                                   const ListingEnvironment& environment) {
  const PageSender pages = page_sender(send);
  co_return co_await run_paged(kind, options, profile, pages, environment);
}

platform::runtime::Task<std::expected<void, std::string>> run_with_items(services::resource_catalog::Kind kind,
                                                                         const argv::RawCliArgs& options,
                                                                         const services::config::Profile& profile,
                                                                         const ItemQuerySender& send,
                                                                         const ListingEnvironment& environment) {
  co_return co_await run_paged(kind, options, profile, send, environment);
}

platform::runtime::Task<std::expected<void, std::string>> run(services::resource_catalog::Kind kind, const argv::RawCliArgs& options,
                                                              const services::config::Profile& profile,
                                                              const services::client::ApiClient& client) {
  const bool debug = options.gql.is_bare();
  PageSender send = [&client, debug](std::string_view query, std::optional<Json> variables,
                                     platform::json::ItemHook* items) -> services::client::ApiTask<std::optional<Json>> {
    if (debug) co_return co_await services::client::query_data(client, query, std::move(variables), true);
    auto answer = co_await services::client::post_graphql(client, query, std::move(variables), items);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return take_data(client, std::move(*answer));
  };
  ListingEnvironment environment;
  // Freeing a long answer's tree and rows costs more than building them: bench_filter_table
  // (100,000 rows) jobs 103 ms left to the exit, 306 ms freed; plots 57 and 244 ms;
  // bench/listing (10,000 plots) 67 and 74 ms, the latter without the readied heap that
  // goes with it (medians of alternating runs).
  environment.leave_to_exit = true;
  co_return co_await run_paged(kind, options, profile, send, environment);
}

}  // namespace kavro::cli::listing
