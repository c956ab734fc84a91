#pragma once
// The list of a visual resources window: the catalogue of one kind on the shared list
// component (search, filters, marks, cursor and scrolling), with the window's own scope
// (my or all resources), expanded cards and the key of the open detail page.
//
// The marks stay in the list component's `marked` set (row keys, ascending): a bulk
// dialog reads them from there, and `bulk_keys` gives what an action on many rows targets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "apps/plots/visual_resource.hpp"
#include "apps/view_contract/list.hpp"

namespace kavro::apps::plots {

// An expanded row takes its line and the eight of its card.
inline constexpr std::uint64_t kExpandedHeight = 9;

class PlotsState {
 public:
  explicit PlotsState(std::uint8_t kind);
  PlotsState(const PlotsState&) = delete;
  PlotsState& operator=(const PlotsState&) = delete;

  // "owner/id", the id alone without an owner.
  static std::string row_key(const VisualRow& row);

  std::uint8_t kind;
  view_contract::List<VisualRow> list;
  std::optional<std::string> detail_key;
  std::unordered_set<std::string> expanded;
  bool show_all = false;
  bool scope_switchable = true;

  view_contract::ListModel& model() { return list.model(); }
  const view_contract::ListModel& model() const { return list.model(); }
  const std::vector<VisualRow>& rows() const { return list.rows(); }
  std::optional<std::string>& status() { return list.model().notice; }
  const std::optional<std::string>& status() const { return list.model().notice; }

  std::vector<std::size_t> scoped_rows() const { return model().filtered_rows(); }
  std::vector<std::size_t> visible_rows() const { return model().visible_rows(); }
  const VisualRow* selected_row() const { return list.selected(); }
  std::optional<std::string> selected_key() const { return model().selected_key(); }
  bool selected_is_expanded() const;

  void ensure_visible() { model().clamp_selection(); }
  void move_cursor(int d) { model().move_by(d); }
  void half_page(int d) { model().half_page(d); }
  void first() { model().first(); }
  void last() { model().last(); }
  void expand();
  void collapse();
  void toggle_expanded();
  void toggle_mark() { model().toggle_mark(); }
  // A key or paste while the search field has the keyboard. Unlike the shared list,
  // a changed query keeps the cursor's position (clamped) rather than going to the top.
  void handle_search_key(const platform::tui::Event& event);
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

 private:
  std::vector<VisualRow>& rows_mut() {
    ++revision_;
    return list.rows();
  }

  // Changes with the rows and the scope, so the list works the visible rows out once
  // per change. Code that edits `list.rows()` in place ends with `refresh`.
  std::uint64_t revision() const {
    return (revision_ << 2) | (show_all ? 2u : 0u) | (scope_switchable ? 1u : 0u);
  }
  std::uint64_t revision_ = 0;
};

}  // namespace kavro::apps::plots
