/*
 * Checks the tree pane's row building, naming helpers, permission checks, selection moves and mark
 * maps on small in-memory trees. The first tests call free functions on plain values, the next
 * drives a bare TreePane, and the last uses the pane of a ready Harness. Where a pane is used, the
 * selection left by one step is the input of the next, so the order of the steps matters.
 */
#include "apps/explorer/ui/views/tree.hpp"

#include <gtest/gtest.h>

#include "apps/explorer/view_support.hpp"
#include "platform/tui/buffer.hpp"

namespace kavro::apps::explorer::ui::views::tree {
namespace {

using namespace explorer::testing;
namespace db = apps::explorer::worker::bindings;

// Joins the spans of the item's first line, so a label split into several spans compares as one
// string. The item needs at least one line for front().
std::string text_of(const TreeItem& item) {
  std::string out;
  for (const auto& span : item.text.lines.front().spans) out += span.content;
  return out;
}

TEST(ExplorerTreePane, ItemsShowPermissionsKindsAndPlaceholders) {
  dt::Directory root;
  auto link = entry("short", "/v1/short", dt::Link{"/v1/x"}, dt::NodeKind::Link);
  // With just the first flag set the label starts [r--], while the flags from entry() give [rw-]:
  // the fourth flag, rename, has no letter.
  link.info.permissions = {true, false, false, false};
  root.children.push_back(entry("empty", "/v1/empty", dt::Directory{}));
  root.children.push_back(link);
  root.children.push_back(entry("f", "/v1/f", file(), dt::NodeKind::File));
  root.children.push_back(entry("f again", "/v1/f", file(), dt::NodeKind::File));  // a repeated uri
  const auto items = build_items(root);
  // Four children give three items: the second /v1/f is dropped and the first one keeps its name.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(text_of(items[0]), "[rw-] empty/");
  ASSERT_EQ(items[0].children.size(), 1u);
  EXPECT_EQ(items[0].children[0].id, "<...>");
  EXPECT_EQ(text_of(items[1]), "[r--] short → /v1/x");
  EXPECT_EQ(text_of(items[2]), "[rw-] f");
}

TEST(ExplorerTreePane, NamesAndSuggestions) {
  EXPECT_EQ(base_name({"/v1/a", "/v1/a/b c"}), "b c");
  EXPECT_EQ(base_name({"plain"}), "plain");
  EXPECT_EQ(base_name({}), "");
  // A number after the last underscore is counted up without its zero padding, so plot_0009 gives
  // plot_10. Otherwise _1 is appended: x_ has no digits there, and 99999999999 does not fit in 32
  // bits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report_7", "report_8"}, {"report", "report_1"}, {"report_x", "report_x_1"}, {"a_b_2", "a_b_3"},
      {"plot_0009", "plot_10"}, {"x_", "x__1"},         {"n_99999999999", "n_99999999999_1"},
  };
  for (const auto& [base, want] : cases) EXPECT_EQ(duplicate_suggestion(base), want) << base;
}

TEST(ExplorerTreePane, RenamePermissionAndEditOfADirectory) {
  TreePane pane;
  EXPECT_EQ(pane.check_rename_permission("rename"), std::optional<std::string>("Tree data not available"));
  auto root = sample_tree();
  std::get<dt::Directory>(root).children[1].info.permissions.rename = false;  // readme
  pane.root = root;
  // With a tree but no selection the message changes, so the tree is looked at before the
  // selection.
  EXPECT_EQ(pane.check_rename_permission("rename"), std::optional<std::string>("Selected item not found"));
  pane.tree_state.select({"/v1/readme"});
  const auto now = std::chrono::steady_clock::now();
  auto refused = selection_action(pane, db::SelectionAction{db::SelectionOp::Rename}, nullptr, now);
  ASSERT_TRUE(std::holds_alternative<outcome::ShowError>(refused));
  EXPECT_EQ(std::get<outcome::ShowError>(refused).message, "You don't have permission to rename this item");
  EXPECT_FALSE(pane.name_prompt);
  // Edit on a directory renames it.
  pane.tree_state.select({"/v1/users"});
  (void)selection_action(pane, db::SelectionAction{db::SelectionOp::Edit}, nullptr, now);
  ASSERT_TRUE(pane.name_prompt);
  EXPECT_EQ(pane.name_prompt->input.label, "Rename");
  EXPECT_EQ(pane.name_prompt->input.text, "users");
  // Copy without a clipboard.
  auto copied = selection_action(pane, db::SelectionAction{db::SelectionOp::Copy}, nullptr, now);
  EXPECT_EQ(std::get<outcome::ShowError>(copied).message, "Clipboard not available");
}

TEST(ExplorerTreePane, MovesAndTheMarkIndex) {
  Harness h = Harness::ready();
  auto& pane = h.view->tree_pane;
  auto& state = pane.tree_state;
  // The first row is selected once the root is listed.
  EXPECT_EQ(state.selected, (dt::Path{"/v1/users"}));
  // Out on a closed top-level node leaves nothing selected.
  (void)navigate(pane, db::NavigateAction::Out);
  EXPECT_TRUE(state.selected.empty());
  pane.reveal({"/v1/users", "/v1/users/ann", "/v1/users/ann/notes"});
  // notes comes before report_7 in sample_tree(), so one step down from the revealed entry lands
  // on its sibling.
  state.select_next(pane.items);
  EXPECT_EQ(state.selected.back(), "/v1/users/ann/report_7");
  state.select_last(pane.items);
  EXPECT_EQ(state.selected, (dt::Path{"/v1/readme"}));
  // A 2-row tree area: half a page moves nothing.
  pane.visible_rows = 0;
  (void)navigate(pane, db::NavigateAction::HalfPageDown);
  EXPECT_EQ(state.selected, (dt::Path{"/v1/readme"}));

  pane.marks['a'] = {"/v1/users", "/v1/users/ann", "/v1/users/ann/notes"};
  pane.marks['b'] = {"/v1/users", "/v1/users/ann", "/v1/users/ann/report_7"};
  pane.marks['c'] = {"/v1/gone"};
  pane.prune_marks();
  pane.rebuild_mark_index();
  EXPECT_FALSE(pane.marks.contains('c'));
  EXPECT_EQ(pane.mark_by_uri.at("/v1/users/ann/notes"), 'a');
  // mark_by_uri is keyed by the marked entry itself, marks_below by an ancestor, so the shared top
  // directory lists both letters.
  EXPECT_EQ(pane.marks_below.at("/v1/users"), (std::set<char>{'a', 'b'}));
}

}  // namespace
}  // namespace kavro::apps::explorer::ui::views::tree
