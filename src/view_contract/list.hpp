#pragma once
// The list component of the resource views: which rows are visible (scope,
// record filters, search), the cursor and scrolling over rows of different
// heights, the marks and the rows a bulk action applies to, paging, and the
// loading and error notices. A view configures it with callbacks about its
// rows and keeps its own drawing, keys and backend; the component keeps a
// derived list only while the view's revision (below) says it holds, so a
// change of rows, filters, search or scope shows at the next call.
//
// ListModel works on row positions through the callbacks; List<Row> holds the
// rows itself and is what most views use.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "domain/search.hpp"
#include "services/filter/columns.hpp"
#include "view_contract/app_view.hpp"
#include "view_contract/launch.hpp"
#include "view_contract/search_cursor.hpp"

namespace kavro::view_contract {

// What the component asks about the view's rows, by position.
struct ListCallbacks {
  std::function<std::size_t()> count;
  // The row's key: marks, bulk targets and selection by key use it.
  std::function<std::string(std::size_t)> key;
  // The text the search looks in; compared with ASCII letters lower-cased.
  std::function<std::string(std::size_t)> search_text;
  // Optional, in place of search_text: whether the row's search text contains the
  // query (ASCII letters lower-cased), for views that can tell without building it.
  std::function<bool(std::size_t, std::string_view)> search_matches;
  // The record the filters are evaluated on; without it no row is filtered out.
  std::function<nlohmann::ordered_json(std::size_t)> filter_record;
  // Whether the view's scope (MY or ALL, say) shows the row; without it every row.
  std::function<bool(std::size_t)> in_scope;
  // Lines the row takes while its card is closed; without it 1.
  std::function<std::uint64_t(std::size_t)> height;
  // Lines a row takes while its card is open under it (see `expanded`): its own line
  // and the card's.
  std::uint64_t expanded_height = 1;
  // Optional: a value the view changes whenever its rows or what its scope reads change.
  // With it the visible rows are worked out once per change of it, of the filters (set
  // through apply_filter_args) or of the query, rather than on every call: a drawing
  // asks for them several times, and a long list makes each time count. A query that
  // contains one searched before under the same value looks only among that query's
  // rows, since a text that holds the longer query holds every part of it.
  std::function<std::uint64_t()> revision;
  // Optional, with `revision` and `search_text` (and no `search_matches`): a value the
  // view changes whenever what search_text reads of its rows changes. The lower-cased
  // search texts are then kept from one change of it to the next, so that a keystroke
  // neither builds nor lowers a text per row; a scope switch alone keeps them.
  // Without it they are kept per `revision`.
  std::function<std::uint64_t()> rows_revision;
};

// Row positions, in row order, shared rather than copied: a caller that holds one keeps
// it whole while the list works out another.
using RowSet = std::shared_ptr<const std::vector<std::size_t>>;

class ListModel {
 public:
  explicit ListModel(ListCallbacks callbacks) : rows_(std::move(callbacks)) {}

  domain::search::SearchInput search;
  FilterState filters;
  std::set<std::string> marked;  // row keys, ascending byte order
  // Row keys whose card is open under their line. Kept by key like the marks, so a card
  // stays open on its row through a reload or a search and goes when its row leaves;
  // select_key (a switch of scope) closes them all.
  std::set<std::string, std::less<>> expanded;
  std::size_t selected = 0;      // position among the visible rows
  std::uint64_t scroll = 0;      // first line shown
  std::uint64_t viewport = 1;    // lines of the list at the last drawing
  bool loading = true;           // the first rows have not arrived
  std::optional<std::string> notice;

  // ---- Visible rows ----
  // Positions that pass the scope and the filters, in row order; none while a
  // filter failed to parse.
  std::vector<std::size_t> filtered_rows() const { return *filtered_set(); }
  RowSet filtered_set() const;
  std::size_t filtered_count() const { return filtered_set()->size(); }
  // ... that also contain the search's effective query.
  std::vector<std::size_t> visible_rows() const { return *visible_set(); }
  RowSet visible_set() const;
  std::size_t visible_count() const { return visible_set()->size(); }
  std::vector<std::uint64_t> row_heights(std::span<const std::size_t> visible) const;
  // The key of the row at a position of the view's rows.
  std::string key_of(std::size_t row) const { return rows_.key(row); }
  // All the view's rows, visible or not.
  std::size_t row_count() const { return rows_.count(); }
  // The position (in the view's rows) under the cursor, and its key.
  std::optional<std::size_t> selected_row() const;
  std::optional<std::string> selected_key() const;
  // The view's rows were replaced: what was worked out from the old ones is dropped,
  // whatever the revision says, and the marks and open cards of rows that left go. A
  // view may bump its revision before or after the replacement; either way the
  // cursor's key was taken from the rows it was on.
  void rows_replaced();

  // ---- Cursor and scrolling ----
  // The cursor back among the visible rows, and `scroll` so that the cursor's
  // row shows (from its first line when it is taller than the list).
  void clamp_selection();
  // After the visible set changed by a user's choice: marks and cards dropped,
  // the cursor on the first visible row with the key (else the first row), the
  // list scrolled to the top.
  void select_key(const std::optional<std::string>& key);
  // The cursor on the visible row with the key; false (nothing changed) when
  // none has it.
  bool select_visible_key(std::string_view key);
  void move_by(std::int64_t rows);
  void first();
  void last();
  // About half the list's height in the direction's sign, over rows of
  // different heights.
  void half_page(std::int64_t direction);

  // ---- Marks ----
  // Marks or unmarks the row under the cursor; false without one.
  bool toggle_mark();
  // Keeps the marks and open cards of keys that are still among the rows.
  void prune_to_rows();
  // The marked keys, else the key under the cursor, else none.
  std::vector<std::string> bulk_targets() const;

  // ---- Cards ----
  bool is_expanded(std::string_view key) const { return !expanded.empty() && expanded.contains(key); }
  bool selected_expanded() const;
  // Opens the card of the row under the cursor: its key, or none without a row. The
  // cursor's row is kept in sight, card and all.
  std::optional<std::string> expand_selected();
  // Closes the card under the cursor; false when none was open there.
  bool collapse_selected();
  // Closes the card opened last of those still open; false when none is. A page whose
  // cards are read one after another backs out of them in the order they came.
  bool collapse_latest();

  // ---- Filters and search ----
  // The launch request's filter arguments; a failure is also the notice, until
  // arguments that parse replace it.
  std::optional<std::string> apply_filter_args(std::span<const std::string> filter_args);
  // The field takes the keyboard with its cursor after the query kept.
  void start_search();
  // A key or paste while the search has the keyboard; the cursor follows the query as
  // SearchCursor says (search_cursor.hpp).
  domain::search::SearchInputOutcome handle_search_key(const platform::tui::Event& event);
  // An active or applied search is dropped, the cursor kept on its row by key (on the
  // row before the search when the query left none under it); false when there was none.
  bool clear_search();
  bool search_applies() const;
  std::optional<SearchPrompt> search_prompt() const;
  // Search while the field is active or a query applies, else Root; the view
  // puts its own layers (details, dialogs) above it.
  InputLayer input_layer() const;

  // ---- Notices ----
  // The line under the list: the filter's parse failure, else the notice,
  // else "Loading…" before the first rows; none otherwise.
  std::optional<std::string> status_line() const;
  // What a loaded list without visible rows says: the filters' parse failure when they
  // failed (no row shows then, however many there are), else the view's own text.
  std::string_view empty_text(std::string_view otherwise) const {
    return filters.error ? std::string_view(*filters.error) : otherwise;
  }
  // The notice under that text, unless it is the same failure.
  std::optional<std::string> empty_notice() const { return notice != filters.error ? notice : std::nullopt; }

 private:
  std::uint64_t height_of(std::size_t row) const;
  // The visible rows as the search's cursor rule asks about them.
  QueryRows query_rows();
  // The cursor on a position of the visible rows, else (none) clamped.
  void place_cursor(std::optional<std::size_t> at);
  std::vector<std::size_t> compute_filtered_rows() const;
  // The rows of `from` whose search text contains `query` (lower-cased, not empty).
  std::vector<std::size_t> search_among(const std::vector<std::size_t>& from, std::string_view query) const;
  bool uses_search_index() const;
  void build_search_index(std::uint64_t rows_revision) const;

  // What a set of rows was worked out from.
  struct Basis {
    std::uint64_t revision = 0;
    std::uint64_t filters = 0;
    std::size_t count = 0;
    friend bool operator==(const Basis&, const Basis&) = default;
  };
  Basis basis(std::uint64_t revision) const { return {revision, filters_revision_, rows_.count()}; }
  struct Searched {
    std::string query;
    RowSet rows;
  };
  // Each row's search text, lower-cased, one after another: row i is
  // text[starts[i], starts[i + 1]).
  struct SearchIndex {
    std::uint64_t rows_revision = 0;
    std::size_t count = 0;
    std::string text;
    std::vector<std::size_t> starts;
  };

  ListCallbacks rows_;
  SearchCursor search_cursor_;
  std::uint64_t filters_revision_ = 0;
  mutable std::optional<Basis> filtered_basis_;
  mutable RowSet filtered_;
  // The queries searched on the current basis, the latest last; enough of them that
  // deleting a long query back to its first letter finds each shorter one kept.
  mutable std::optional<Basis> searched_basis_;
  mutable std::vector<Searched> searched_;
  mutable std::optional<SearchIndex> index_;
  // The keys of `expanded` in the order their cards opened, the latest last. A key closed
  // by a write to `expanded` itself may linger here: collapse_latest passes over it.
  std::vector<std::string> opened_;
};

// A list that holds its rows. The callbacks see each row; the list must stay
// where it was built (views own it as a member).
template <class Row>
class List {
 public:
  struct Config {
    std::function<std::string(const Row&)> key;
    std::function<std::string(const Row&)> search_text;
    std::function<bool(const Row&, std::string_view)> search_matches;
    std::function<nlohmann::ordered_json(const Row&)> filter_record;
    std::function<bool(const Row&)> in_scope;
    std::function<std::uint64_t(const Row&)> height;
    std::uint64_t expanded_height = 1;
    std::function<std::uint64_t()> revision;
    std::function<std::uint64_t()> rows_revision;
  };

  // The filters accept the columns the view's records hold (read from a blank row's).
  explicit List(Config config) : config_(std::move(config)), model_(callbacks()) {
    if constexpr (std::is_default_constructible_v<Row>) {
      if (config_.filter_record) model_.filters.columns = services::filter::record_columns(config_.filter_record(Row{}));
    }
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  ListModel& model() { return model_; }
  const ListModel& model() const { return model_; }
  const std::vector<Row>& rows() const { return rows_; }
  // For edits in place (tags, switches); call model().clamp_selection() after
  // edits that change visibility.
  std::vector<Row>& rows() { return rows_; }

  // New rows from the backend: the cursor stays on its row when that row is
  // still visible, marks and cards of rows that left are dropped, loading ends.
  void replace_rows(std::vector<Row> rows) {
    const std::optional<std::string> kept = model_.selected_key();
    rows_ = std::move(rows);
    model_.rows_replaced();
    model_.loading = false;
    if (!kept || !model_.select_visible_key(*kept)) model_.clamp_selection();
  }

  std::string key_of(const Row& row) const { return config_.key(row); }

  const Row* selected() const {
    const auto row = model_.selected_row();
    return row ? &rows_[*row] : nullptr;
  }

  std::vector<const Row*> visible() const {
    const RowSet rows = model_.visible_set();
    std::vector<const Row*> out;
    out.reserve(rows->size());
    for (std::size_t i : *rows) out.push_back(&rows_[i]);
    return out;
  }

 private:
  ListCallbacks callbacks() {
    ListCallbacks c;
    c.count = [this] { return rows_.size(); };
    c.key = [this](std::size_t i) { return config_.key(rows_[i]); };
    c.search_text = [this](std::size_t i) {
      return config_.search_text ? config_.search_text(rows_[i]) : std::string();
    };
    if (config_.search_matches) {
      c.search_matches = [this](std::size_t i, std::string_view query) { return config_.search_matches(rows_[i], query); };
    }
    if (config_.filter_record) c.filter_record = [this](std::size_t i) { return config_.filter_record(rows_[i]); };
    if (config_.in_scope) c.in_scope = [this](std::size_t i) { return config_.in_scope(rows_[i]); };
    if (config_.height) c.height = [this](std::size_t i) { return config_.height(rows_[i]); };
    c.expanded_height = config_.expanded_height;
    if (config_.revision) c.revision = config_.revision;
    if (config_.rows_revision) c.rows_revision = config_.rows_revision;
    return c;
  }

  Config config_;
  std::vector<Row> rows_;
  ListModel model_;
};

}  // namespace kavro::view_contract
