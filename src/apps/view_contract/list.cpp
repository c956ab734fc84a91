/*
 * Works out which rows a list shows and keeps the selection, scroll, marks, filters and search
 * consistent with them. Row data comes through the callbacks in `rows_`; scope and filters give
 * the filtered rows, and the search query narrows those to the visible ones. `selected` is a
 * position among the visible rows, not a row number, so it must be mapped through visible_rows()
 * before `rows_` is asked about it. Operations that move the selection or change what is visible
 * end in clamp_selection(), which brings `selected` and `scroll` back into range.
 */
#include "apps/view_contract/list.hpp"

#include <algorithm>
#include <limits>

#include "apps/view_contract/selection.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::apps::view_contract {
namespace {

constexpr std::uint64_t kMaxLines = std::numeric_limits<std::uint64_t>::max();

// Compares against the room left before adding, because the sum itself could wrap: with b = 3, any
// a above kMaxLines - 3 gives kMaxLines.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > kMaxLines - b ? kMaxLines : a + b; }

}  // namespace

std::uint64_t ListModel::height_of(std::size_t row) const { return rows_.height ? rows_.height(row) : 1; }

// All four parts must agree for stored rows to be reused. A change to the filters counts only
// through `filters_revision_`, so code that alters them has to bump it as apply_filter_args()
// does, or the old rows are served again.
bool ListModel::memo_holds(const std::optional<Memo>& memo, std::uint64_t revision, std::string_view query) const {
  return memo && memo->revision == revision && memo->filters == filters_revision_ && memo->count == rows_.count() &&
         memo->query == query;
}

std::vector<std::size_t> ListModel::filtered_rows() const {
  // Without a revision callback nothing tells when the rows changed, so the result is computed on
  // each call and never stored.
  if (!rows_.revision) return compute_filtered_rows();
  const std::uint64_t revision = rows_.revision();
  if (!memo_holds(filtered_memo_, revision, {})) {
    filtered_memo_ = Memo{revision, filters_revision_, rows_.count(), {}, compute_filtered_rows()};
  }
  return filtered_memo_->rows;
}

std::vector<std::size_t> ListModel::compute_filtered_rows() const {
  std::vector<std::size_t> out;
  // A filter that failed to apply shows an empty list instead of an unfiltered one.
  if (filters.error) return out;
  const std::size_t n = rows_.count();
  for (std::size_t i = 0; i < n; ++i) {
    // The scope first: rows it hides cost no record.
    if (rows_.in_scope && !rows_.in_scope(i)) continue;
    // Building a record is skipped when there is no filter to test it against; with several
    // filters a row has to pass all of them.
    if (!filters.filters.empty() && rows_.filter_record) {
      const nlohmann::ordered_json record = rows_.filter_record(i);
      const bool pass = std::ranges::all_of(filters.filters,
                                            [&](const cli::filter::Filter& f) { return cli::filter::matches(record, f); });
      if (!pass) continue;
    }
    out.push_back(i);
  }
  return out;
}

std::vector<std::size_t> ListModel::visible_rows() const {
  // The query is lowered before it becomes part of the memo key, so "Foo" and "foo" share one
  // entry.
  const std::string query = platform::text::to_ascii_lower(search::effective_query(search.query));
  if (query.empty()) return filtered_rows();
  std::optional<std::uint64_t> revision;
  if (rows_.revision) {
    revision = rows_.revision();
    if (memo_holds(visible_memo_, *revision, query)) return visible_memo_->rows;
  }
  std::vector<std::size_t> rows = filtered_rows();
  std::erase_if(rows, [&](std::size_t i) {
    // A row source's own matcher takes precedence over the plain substring test on its text, and
    // receives the lowered query.
    if (rows_.search_matches) return !rows_.search_matches(i, query);
    return !platform::text::contains_ignoring_ascii_case(rows_.search_text(i), query);
  });
  if (revision) visible_memo_ = Memo{*revision, filters_revision_, rows_.count(), query, rows};
  return rows;
}

std::vector<std::uint64_t> ListModel::row_heights(std::span<const std::size_t> visible) const {
  std::vector<std::uint64_t> heights;
  heights.reserve(visible.size());
  for (std::size_t i : visible) heights.push_back(height_of(i));
  return heights;
}

std::optional<std::size_t> ListModel::selected_row() const {
  const auto rows = visible_rows();
  // Also covers the empty list, where even position 0 is out of range.
  if (selected >= rows.size()) return std::nullopt;
  return rows[selected];
}

std::optional<std::string> ListModel::selected_key() const {
  const auto row = selected_row();
  if (!row) return std::nullopt;
  return rows_.key(*row);
}

void ListModel::clamp_selection() {
  const auto rows = visible_rows();
  const std::size_t n = rows.size();
  selected = n == 0 ? 0 : std::min(selected, n - 1);
  if (n == 0) {
    scroll = 0;
    return;
  }
  const auto heights = row_heights(rows);
  std::uint64_t top = 0;
  for (std::size_t i = 0; i < selected; ++i) top = add_saturating(top, heights[i]);
  const std::uint64_t h = heights[selected];
  std::uint64_t total = 0;
  for (std::uint64_t each : heights) total = add_saturating(total, each);
  // A viewport of zero counts as one line, so the arithmetic below has a page to work with.
  const std::uint64_t v = viewport == 0 ? 1 : viewport;
  const std::uint64_t limit = total > v ? total - v : 0;
  std::uint64_t candidate = top;
  if (top >= scroll && h < v) {
    // The row starts on or below the first line shown and fits: scroll only
    // as far as its last line needs.
    const std::uint64_t bottom = add_saturating(top, h);
    candidate = bottom > add_saturating(scroll, v) ? bottom - v : scroll;
  }
  // The limit keeps the last page full: 20 lines in a viewport of 5 never scroll past 15.
  scroll = std::min(limit, candidate);
}

// Starts afresh: marks are dropped and a missing or hidden key falls back to the first row. Scroll
// is zeroed before clamping so that the result doesn't depend on the former position.
void ListModel::select_key(const std::optional<std::string>& key) {
  marked.clear();
  const auto rows = visible_rows();
  selected = 0;
  if (key) {
    for (std::size_t pos = 0; pos < rows.size(); ++pos) {
      if (rows_.key(rows[pos]) == *key) {
        selected = pos;
        break;
      }
    }
  }
  scroll = 0;
  clamp_selection();
}

// Unlike select_key(), this keeps the marks and the current scroll as a starting point, and
// changes nothing when the key isn't visible.
bool ListModel::select_visible_key(std::string_view key) {
  const auto rows = visible_rows();
  for (std::size_t pos = 0; pos < rows.size(); ++pos) {
    if (rows_.key(rows[pos]) == key) {
      selected = pos;
      clamp_selection();
      return true;
    }
  }
  return false;
}

void ListModel::move_by(std::int64_t rows) {
  const std::size_t n = visible_rows().size();
  if (n == 0) {
    selected = 0;
  } else if (rows < 0) {
    // Negating after adding one keeps the smallest int64 from overflowing: -3 becomes 2 + 1 = 3.
    const auto back = static_cast<std::uint64_t>(-(rows + 1)) + 1;
    selected = back >= selected ? 0 : selected - static_cast<std::size_t>(back);
  } else {
    const auto ahead = static_cast<std::uint64_t>(rows);
    // Compares with the rows left below instead of adding first, so a huge step can't wrap. Of 10
    // rows with 7 selected, 2 are left, and a step of 5 lands on 9. The inner min covers a
    // selection that is already past the end.
    selected = ahead >= n - 1 - std::min(selected, n - 1) ? n - 1 : selected + static_cast<std::size_t>(ahead);
  }
  clamp_selection();
}

void ListModel::first() {
  selected = 0;
  clamp_selection();
}

void ListModel::last() {
  const std::size_t n = visible_rows().size();
  selected = n == 0 ? 0 : n - 1;
  clamp_selection();
}

void ListModel::half_page(std::int64_t direction) {
  const auto rows = visible_rows();
  const auto heights = row_heights(rows);
  // Half the viewport in lines, at least one so that a tiny viewport still moves.
  const std::uint64_t distance = std::max<std::uint64_t>(1, viewport / 2);
  selected = page_move(selected, heights, direction, distance);
  clamp_selection();
}

// Marks are held by key, not position, so they stay with their rows when filters, search or order
// change. False means no row was selected.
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

// Walks all rows, not just the visible ones, so a mark on a row that is filtered out survives
// while a mark on a vanished key goes.
void ListModel::prune_marks() {
  if (marked.empty()) return;
  std::set<std::string> kept;
  const std::size_t n = rows_.count();
  for (std::size_t i = 0; i < n; ++i) {
    std::string key = rows_.key(i);
    if (marked.contains(key)) kept.insert(std::move(key));
  }
  marked = std::move(kept);
}

std::vector<std::string> ListModel::bulk_targets() const { return view_contract::bulk_targets(marked, selected_key()); }

std::optional<std::string> ListModel::apply_filter_args(std::span<const std::string> filter_args) {
  // Copied before the call, which may replace the error this is later compared with.
  const std::optional<std::string> previous = filters.error;
  auto error = view_contract::apply_filter_args(filters, filter_args);
  // Bumped on failure too, because an error also changes the filtered rows.
  ++filters_revision_;
  if (error) {
    notice = *error;
  } else if (previous && notice == previous) {
    notice.reset();  // the failure it reported is gone
  }
  clamp_selection();
  return error;
}

void ListModel::start_search() { search.active = true; }

search::SearchInputOutcome ListModel::handle_search_key(const platform::tui::Event& event) {
  const auto outcome = search.handle_key(event);
  using Tag = search::SearchInputOutcome::Tag;
  switch (outcome.tag) {
    // A new query gives a different list, so the old position means nothing and the view returns
    // to the top.
    case Tag::Changed:
      selected = 0;
      scroll = 0;
      clamp_selection();
      break;
    case Tag::Navigate:
      move_by(outcome.delta);
      break;
    case Tag::Submitted:
    case Tag::Cancelled:
      clamp_selection();
      break;
    case Tag::Unchanged:
      break;
  }
  return outcome;
}

bool ListModel::clear_search() {
  if (!search_applies()) return false;
  search.clear();
  search.active = false;
  clamp_selection();
  return true;
}

// A query still narrows the list after its prompt has closed, so either an open prompt or a
// non-empty query counts.
bool ListModel::search_applies() const { return search.active || !search::effective_query(search.query).empty(); }

std::optional<SearchPrompt> ListModel::search_prompt() const {
  if (!search.active) return std::nullopt;
  return SearchPrompt{search.query, "search:", search.cursor};
}

InputLayer ListModel::input_layer() const { return search_applies() ? InputLayer::Search : InputLayer::Root; }

std::optional<std::string> ListModel::status_line() const {
  // The order is the priority: a standing filter error hides a notice, and both hide the loading
  // text.
  if (filters.error) return filters.error;
  if (notice) return notice;
  if (loading) return std::string("Loading…");
  return std::nullopt;
}

}  // namespace kavro::apps::view_contract
