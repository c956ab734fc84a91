#pragma once
// The list of a visual resources window: the catalogue of one kind on the shared list
// component (search, filters, marks, cursor and scrolling), with the window's own scope
// (my or all resources) and the key of the open detail page; the cards open under rows
// are the list component's.
//
// The marks stay in the list component's `marked` set (row keys, ascending): a bulk
// dialog reads them from there, and `bulk_keys` gives what an action on many rows targets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/plots/visual_resource.hpp"
#include "view_contract/list.hpp"

namespace kavro::apps::plots {

using namespace domain::plots;

// An expanded row takes its line and the eight of its card.
inline constexpr std::uint64_t kExpandedHeight = 9;

// What the list's column widths read of one row: display widths in cells of its texts,
// and of its four counts as ui::compact_count writes them.
struct RowWidths {
  std::uint32_t id = 0;        // the id alone
  std::uint32_t owner_id = 0;  // "@owner/id"; the id alone without an owner
  std::uint32_t type = 0;
  std::uint32_t name = 0;
  std::uint8_t comments = 0;
  std::uint8_t likes = 0;
  std::uint8_t dislikes = 0;
  std::uint8_t views = 0;
};
RowWidths measure_row(const VisualRow& row);

class PlotsState {
 public:
  explicit PlotsState(services::resource_catalog::Kind kind);
  PlotsState(const PlotsState&) = delete;
  PlotsState& operator=(const PlotsState&) = delete;

  // "owner/id", the id alone without an owner.
  static std::string row_key(const VisualRow& row);

  services::resource_catalog::Kind kind;
  view_contract::List<VisualRow> list;
  std::optional<std::string> detail_key;
  bool show_all = false;
  bool scope_switchable = true;

  view_contract::ListModel& model() { return list.model(); }
  const view_contract::ListModel& model() const { return list.model(); }
  const std::vector<VisualRow>& rows() const { return list.rows(); }
  std::optional<std::string>& status() { return list.model().notice; }
  const std::optional<std::string>& status() const { return list.model().notice; }

  std::vector<std::size_t> scoped_rows() const { return model().filtered_rows(); }
  std::vector<std::size_t> visible_rows() const { return model().visible_rows(); }
  std::size_t scoped_count() const { return model().filtered_count(); }
  std::size_t visible_count() const { return model().visible_count(); }
  const VisualRow* selected_row() const { return list.selected(); }
  std::optional<std::string> selected_key() const { return model().selected_key(); }

  void ensure_visible() { model().clamp_selection(); }
  void move_cursor(int d) { model().move_by(d); }
  void half_page(int d) { model().half_page(d); }
  void first() { model().first(); }
  void last() { model().last(); }
  void toggle_mark() { model().toggle_mark(); }
  void handle_search_key(const platform::tui::Event& event) { model().handle_search_key(event); }
  // Only where the window offers the switch; marks, cards and the detail key go.
  void toggle_scope();
  void set_detail_key() { detail_key = selected_key(); }
  // Cards, detail key and marks cleared; the cursor on the key's row, else the top.
  void reset(const std::optional<std::string>& key);
  // A new catalogue: `mine` and the tag flags recomputed, then `refresh`.
  void replace_rows(std::vector<VisualRow> rows, std::string_view user);
  // After the rows changed: sorted for display, marks, cards and the detail key of rows
  // that left dropped, the cursor on the key's row, else the top.
  void refresh(const std::optional<std::string>& key);
  // Every row's `mine` flag against the user.
  void set_user(std::string_view user);

  std::vector<std::string> bulk_keys() const { return model().bulk_targets(); }

  // The rows for an edit in place (tags, say): what the list worked out from them is
  // stale from here on. The edit ends with `refresh`, which sorts them again.
  std::vector<VisualRow>& edit_rows() { return rows_mut(); }

  // Each row's widths as the list shows it, by row position, measured once per change
  // of the rows rather than on every frame.
  const std::vector<RowWidths>& row_widths() const;

 private:
  std::vector<VisualRow>& rows_mut() {
    ++rows_revision_;
    return list.rows();
  }

  // Changes with the rows and the scope, so the list works the visible rows out once
  // per change; the rows alone keep their search texts and widths across a scope switch.
  std::uint64_t revision() const {
    return (rows_revision_ << 2) | (show_all ? 2u : 0u) | (scope_switchable ? 1u : 0u);
  }
  std::uint64_t rows_revision_ = 0;
  struct MeasuredRows {
    std::uint64_t rows_revision = 0;
    std::vector<RowWidths> widths;
  };
  mutable std::optional<MeasuredRows> measured_;
};

}  // namespace kavro::apps::plots
