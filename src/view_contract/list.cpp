/*
 * Turns a view's callbacks into a scrollable list: rows pass scope and filters, then the search,
 * and what remains is the visible set that the cursor, scrolling, marks and cards work on. The
 * filtered and searched sets are cached against a basis of revision, filter counter and row count,
 * and worked out anew on each call when the view gives no revision. The cursor is a position in
 * the visible set, while marks and open cards are held by row key. Changes to the cursor, the
 * query or a card therefore end in clamp_selection, which brings cursor and scroll back into
 * range.
 */
#include "view_contract/list.hpp"

#include <algorithm>
#include <limits>

#include "platform/text/ascii.hpp"
#include "view_contract/page_list.hpp"
#include "view_contract/selection.hpp"

namespace kavro::view_contract {
namespace {

constexpr std::uint64_t kMaxLines = std::numeric_limits<std::uint64_t>::max();

// Tests against the room left before adding, since the unsigned sum would wrap: with b = 5, any a
// above kMaxLines - 5 gives kMaxLines.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > kMaxLines - b ? kMaxLines : a + b; }

}  // namespace

std::uint64_t ListModel::height_of(std::size_t row) const {
  // Most lists have no card open; a key is not worth building then.
  if (!expanded.empty() && expanded.contains(rows_.key(row))) return rows_.expanded_height;
  return rows_.height ? rows_.height(row) : 1;
}

RowSet ListModel::filtered_set() const {
  // Without a revision nothing tells when the rows changed, so no set is kept.
  if (!rows_.revision) return std::make_shared<const std::vector<std::size_t>>(compute_filtered_rows());
  const Basis now = basis(rows_.revision());
  if (!filtered_ || filtered_basis_ != now) {
    // A new vector replaces the old one instead of being refilled, so a caller still holding the
    // earlier RowSet keeps it unchanged.
    filtered_ = std::make_shared<const std::vector<std::size_t>>(compute_filtered_rows());
    filtered_basis_ = now;
  }
  return filtered_;
}

std::vector<std::size_t> ListModel::compute_filtered_rows() const {
  std::vector<std::size_t> out;
  if (filters.error) return out;
  const std::size_t n = rows_.count();
  for (std::size_t i = 0; i < n; ++i) {
    // The scope first: rows it hides cost no record.
    if (rows_.in_scope && !rows_.in_scope(i)) continue;
    if (!filters.filters.empty() && rows_.filter_record) {
      const nlohmann::ordered_json record = rows_.filter_record(i);
      const bool pass = std::ranges::all_of(filters.filters,
                                            [&](const services::filter::Filter& f) { return services::filter::matches(record, f); });
      if (!pass) continue;
    }
    out.push_back(i);
  }
  return out;
}

bool ListModel::uses_search_index() const {
  return rows_.revision && rows_.search_text && !rows_.search_matches;
}

// Texts "Ab", "" and "c" give text "abc" and starts 0, 2, 2, 3. The extra last entry lets row i
// end at starts[i + 1] without a special case for the last row. Lowering happens byte for byte in
// place, so the offsets stay valid.
void ListModel::build_search_index(std::uint64_t rows_revision) const {
  const std::size_t n = rows_.count();
  SearchIndex index{rows_revision, n, {}, {}};
  index.starts.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    index.starts.push_back(index.text.size());
    index.text += rows_.search_text(i);
  }
  index.starts.push_back(index.text.size());
  for (char& c : index.text) c = platform::text::ascii_lower(c);
  index_ = std::move(index);
}

std::vector<std::size_t> ListModel::search_among(const std::vector<std::size_t>& from, std::string_view query) const {
  std::vector<std::size_t> out;
  if (from.empty()) return out;
  if (uses_search_index()) {
    const std::uint64_t rows_revision = rows_.rows_revision ? rows_.rows_revision() : rows_.revision();
    // The count is compared as well, because a row added under an unchanged revision would be
    // looked up past the end of starts.
    if (!index_ || index_->rows_revision != rows_revision || index_->count != rows_.count()) {
      build_search_index(rows_revision);
    }
    const std::string_view text = index_->text;
    const std::vector<std::size_t>& starts = index_->starts;
    for (std::size_t i : from) {
      // The search is confined to the row's own slice; over the joined text, "bc" would match
      // across a row ending in "b" and the next starting with "c".
      if (text.substr(starts[i], starts[i + 1] - starts[i]).find(query) != std::string_view::npos) out.push_back(i);
    }
    return out;
  }
  for (std::size_t i : from) {
    const bool found = rows_.search_matches ? rows_.search_matches(i, query)
                                            : platform::text::contains_ignoring_ascii_case(rows_.search_text(i), query);
    if (found) out.push_back(i);
  }
  return out;
}

RowSet ListModel::visible_set() const {
  // Lower-cased once here, because search_among compares it with lowered text and the kept queries
  // are matched by exact spelling.
  const std::string query = platform::text::to_ascii_lower(domain::search::effective_query(search.query));
  if (query.empty()) return filtered_set();
  if (!rows_.revision) {
    return std::make_shared<const std::vector<std::size_t>>(search_among(*filtered_set(), query));
  }
  const Basis now = basis(rows_.revision());
  if (searched_basis_ != now) {
    searched_.clear();
    searched_basis_ = now;
  }
  for (auto at = searched_.begin(); at != searched_.end(); ++at) {
    if (at->query == query) {
      // Moves the hit to the back, so the front is the query unused longest: a, b, c with a hit on
      // a becomes b, c, a.
      std::rotate(at, at + 1, searched_.end());
      return searched_.back().rows;
    }
  }
  // Every row that holds the query holds each query kept that it contains: the
  // smallest such set is where to look.
  RowSet from;
  for (const Searched& kept : searched_) {
    // With "a" kept at 50 rows and "ab" at 10, the query "abc" looks through the 10.
    if (query.find(kept.query) != std::string::npos && (!from || kept.rows->size() < from->size())) from = kept.rows;
  }
  if (!from) from = filtered_set();
  auto rows = std::make_shared<const std::vector<std::size_t>>(search_among(*from, query));
  constexpr std::size_t kKept = 32;
  if (searched_.size() == kKept) searched_.erase(searched_.begin());
  searched_.push_back(Searched{query, rows});
  return rows;
}

// The result is indexed by position among the visible rows, as `selected` is, not by the view's
// row position.
std::vector<std::uint64_t> ListModel::row_heights(std::span<const std::size_t> visible) const {
  std::vector<std::uint64_t> heights;
  heights.reserve(visible.size());
  for (std::size_t i : visible) heights.push_back(height_of(i));
  return heights;
}

std::optional<std::size_t> ListModel::selected_row() const {
  const RowSet rows = visible_set();
  // The cursor can lie past the end when the visible set shrank since the last clamp; that counts
  // as no row.
  if (selected >= rows->size()) return std::nullopt;
  return (*rows)[selected];
}

std::optional<std::string> ListModel::selected_key() const {
  const auto row = selected_row();
  if (!row) return std::nullopt;
  return rows_.key(*row);
}

// Call it once the new rows are in place, since pruning reads their keys. The cursor is left
// alone, so the caller must place or clamp it afterwards.
void ListModel::rows_replaced() {
  filtered_basis_.reset();
  filtered_.reset();
  searched_basis_.reset();
  searched_.clear();
  index_.reset();
  prune_to_rows();
}

void ListModel::clamp_selection() {
  const RowSet rows = visible_set();
  const std::size_t n = rows->size();
  selected = n == 0 ? 0 : std::min(selected, n - 1);
  if (n == 0) {
    scroll = 0;
    return;
  }
  const auto heights = row_heights(*rows);
  std::uint64_t top = 0;
  for (std::size_t i = 0; i < selected; ++i) top = add_saturating(top, heights[i]);
  const std::uint64_t h = heights[selected];
  std::uint64_t total = 0;
  for (std::uint64_t each : heights) total = add_saturating(total, each);
  const std::uint64_t v = viewport == 0 ? 1 : viewport;
  const std::uint64_t limit = total > v ? total - v : 0;
  std::uint64_t candidate = top;
  if (top >= scroll && h < v) {
    // The row starts on or below the first line shown and fits: scroll only
    // as far as its last line needs.
    const std::uint64_t bottom = add_saturating(top, h);
    candidate = bottom > add_saturating(scroll, v) ? bottom - v : scroll;
  }
  // The limit stops the list from scrolling past its last line, as when rows leave or a card
  // closes near the end.
  scroll = std::min(limit, candidate);
}

void ListModel::select_key(const std::optional<std::string>& key) {
  marked.clear();
  expanded.clear();
  opened_.clear();
  const RowSet rows = visible_set();
  selected = 0;
  if (key) {
    for (std::size_t pos = 0; pos < rows->size(); ++pos) {
      if (rows_.key((*rows)[pos]) == *key) {
        selected = pos;
        break;
      }
    }
  }
  // Starting from 0, the clamp scrolls down only as far as the chosen row needs.
  scroll = 0;
  clamp_selection();
}

bool ListModel::select_visible_key(std::string_view key) {
  const RowSet rows = visible_set();
  for (std::size_t pos = 0; pos < rows->size(); ++pos) {
    if (rows_.key((*rows)[pos]) == key) {
      selected = pos;
      clamp_selection();
      return true;
    }
  }
  return false;
}

void ListModel::move_by(std::int64_t rows) {
  selected = step_cursor(selected, rows, visible_count());
  clamp_selection();
}

void ListModel::first() {
  selected = 0;
  clamp_selection();
}

void ListModel::last() {
  const std::size_t n = visible_count();
  selected = n == 0 ? 0 : n - 1;
  clamp_selection();
}

void ListModel::half_page(std::int64_t direction) {
  const auto heights = row_heights(*visible_set());
  // Qualified because the member of the same name hides the free function.
  const std::uint64_t distance = view_contract::half_page(viewport);
  selected = page_move(selected, heights, direction, distance);
  clamp_selection();
}

bool ListModel::toggle_mark() {
  auto key = selected_key();
  if (!key) return false;
  if (auto at = marked.find(*key); at != marked.end()) {
    marked.erase(at);
  } else {
    marked.insert(std::move(*key));
  }
  return true;
}

void ListModel::prune_to_rows() {
  // With no card open, any key left in opened_ is stale, and no row key needs building.
  if (marked.empty() && expanded.empty()) {
    opened_.clear();
    return;
  }
  std::set<std::string> kept_marks;
  std::set<std::string, std::less<>> kept_cards;
  const std::size_t n = rows_.count();
  for (std::size_t i = 0; i < n; ++i) {
    std::string key = rows_.key(i);
    // The card test comes first and copies the key, because the mark test below may move it away.
    if (expanded.contains(key)) kept_cards.insert(key);
    if (marked.contains(key)) kept_marks.insert(std::move(key));
  }
  marked = std::move(kept_marks);
  expanded = std::move(kept_cards);
  // Must follow the assignment to `expanded`, which it tests against.
  std::erase_if(opened_, [&](const std::string& key) { return !expanded.contains(key); });
}

bool ListModel::selected_expanded() const {
  if (expanded.empty()) return false;
  const auto key = selected_key();
  return key && expanded.contains(*key);
}

std::optional<std::string> ListModel::expand_selected() {
  auto key = selected_key();
  if (!key) return std::nullopt;
  if (expanded.insert(*key).second) {
    // A key may linger here after a direct write to `expanded`; removing it first keeps it listed
    // once, at its latest opening.
    std::erase(opened_, *key);
    opened_.push_back(*key);
  }
  clamp_selection();
  return key;
}

bool ListModel::collapse_selected() {
  const auto key = selected_key();
  if (!key || expanded.erase(*key) == 0) return false;
  std::erase(opened_, *key);
  clamp_selection();
  return true;
}

bool ListModel::collapse_latest() {
  while (!opened_.empty()) {
    const std::string key = std::move(opened_.back());
    opened_.pop_back();
    // Erasing nothing means the card was already closed elsewhere, so the loop goes on to the one
    // opened before it.
    if (expanded.erase(key) != 0) {
      clamp_selection();
      return true;
    }
  }
  return false;
}

std::vector<std::string> ListModel::bulk_targets() const { return view_contract::bulk_targets(marked, selected_key()); }

std::optional<std::string> ListModel::apply_filter_args(std::span<const std::string> filter_args) {
  const std::optional<std::string> previous = filters.error;
  auto error = view_contract::apply_filter_args(filters, filter_args);
  // Cached sets are compared by this counter, not by the filters themselves, so it rises on
  // failure too: a parse error empties the list.
  ++filters_revision_;
  if (error) {
    notice = *error;
  } else if (previous && notice == previous) {
    notice.reset();  // the failure it reported is gone
  }
  clamp_selection();
  return error;
}

void ListModel::start_search() {
  // search_applies must be asked before `active` is set, after which it is true whatever the
  // query.
  search_cursor_.started(selected_key(), search_applies());
  search.active = true;
  search.cursor = search.query.size();
}

QueryRows ListModel::query_rows() {
  QueryRows rows;
  rows.count = visible_count();
  // Looks through the visible set as it is when called, and captures this model, so the result
  // must not outlive it.
  rows.find = [this](std::string_view key) -> std::optional<std::size_t> {
    const RowSet visible = visible_set();
    for (std::size_t pos = 0; pos < visible->size(); ++pos) {
      if (rows_.key((*visible)[pos]) == key) return pos;
    }
    return std::nullopt;
  };
  return rows;
}

void ListModel::place_cursor(std::optional<std::size_t> at) {
  if (at) selected = *at;
  clamp_selection();
}

domain::search::SearchInputOutcome ListModel::handle_search_key(const platform::tui::Event& event) {
  // Read before handle_key can change the query, and with it the row that `selected` points at.
  const std::optional<std::string> found = selected_key();
  const auto outcome = search.handle_key(event);
  using Tag = domain::search::SearchInputOutcome::Tag;
  switch (outcome.tag) {
    case Tag::Navigate:
      move_by(outcome.delta);
      break;
    case Tag::Unchanged:
      break;
    default:
      place_cursor(search_cursor_.place(outcome, search, found, query_rows()));
      break;
  }
  return outcome;
}

bool ListModel::clear_search() {
  if (!search_applies()) return false;
  // Taken while the query still applies, so that it names the row the user sees under the cursor.
  const std::optional<std::string> found = selected_key();
  search.clear();
  search.active = false;
  place_cursor(search_cursor_.cleared(found, query_rows()));
  return true;
}

bool ListModel::search_applies() const { return search.active || !domain::search::effective_query(search.query).empty(); }

std::optional<SearchPrompt> ListModel::search_prompt() const {
  if (!search.active) return std::nullopt;
  return SearchPrompt{search.query, "search:", search.cursor};
}

InputLayer ListModel::input_layer() const { return search_applies() ? InputLayer::Search : InputLayer::Root; }

std::optional<std::string> ListModel::status_line() const {
  // Read from the filters rather than from the notice, so the failure still shows after another
  // notice has replaced it.
  if (filters.error) return filters.error;
  if (notice) return notice;
  if (loading) return std::string("Loading…");
  return std::nullopt;
}

}  // namespace kavro::view_contract
