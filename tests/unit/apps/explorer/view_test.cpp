// The explorer window's tick and the application of the worker's events.
#include <gtest/gtest.h>

#include "apps/explorer/view_support.hpp"

namespace kavro::apps::explorer {
namespace {

using namespace testing;

view_contract::TickBudget budget(std::uint64_t items) {
  return view_contract::TickBudget::make(items, std::chrono::seconds(5));
}

TEST(ExplorerView, TickTakesAtMostItsBudgetAndWakesForTheRest) {
  Harness h;
  // Event i carries a log of i entries, so the log's size tells how many were applied.
  for (std::size_t i = 1; i <= 70; ++i) {
    h.events.send(apps::explorer::worker::event::RequestLog{std::vector<apps::explorer::worker::api::RequestLogEntry>(i)});
  }
  auto none = budget(0);
  EXPECT_FALSE(h.view->tick(none));
  EXPECT_EQ(h.view->log_pane.entries.size(), 0u);
  auto first = budget(64);
  EXPECT_TRUE(h.view->tick(first));
  EXPECT_EQ(h.view->log_pane.entries.size(), 64u);
  auto second = budget(64);
  EXPECT_TRUE(h.view->tick(second));
  EXPECT_EQ(h.view->log_pane.entries.size(), 70u);
  auto idle = budget(64);
  EXPECT_FALSE(h.view->tick(idle));
}

TEST(ExplorerView, StateChangedMovesTheScreenAndKeepsWhatDidNotChange) {
  Harness h;
  auto snap = std::make_shared<ExplorerSnapshot>();
  snap->screen = ExplorerScreen::Ready;
  snap->mode = ExplorerMode::Loading;
  snap->tree = std::make_shared<const dt::TreeNode>(sample_tree());
  h.view->apply_event(apps::explorer::worker::event::StateChanged{snap});
  EXPECT_EQ(h.view->snapshot.mode, ExplorerMode::Tree);
  EXPECT_TRUE(h.view->snapshot.log_visible);
  ASSERT_EQ(h.view->tree_pane.items.size(), 2u);
  // The same tree handle again: items and marks stay as they are.
  h.view->tree_pane.marks['a'] = {"/v1/readme"};
  h.view->tree_pane.items.pop_back();
  h.view->snapshot.mode = ExplorerMode::Log;
  h.view->apply_event(apps::explorer::worker::event::StateChanged{snap});
  EXPECT_EQ(h.view->tree_pane.items.size(), 1u);
  EXPECT_EQ(h.view->snapshot.mode, ExplorerMode::Loading);  // the same screen: the snapshot's own mode
  // A new selection opens its ancestors.
  auto moved = std::make_shared<ExplorerSnapshot>(*snap);
  moved->selection = {"/v1/users", "/v1/users/ann", "/v1/users/ann/notes"};
  h.view->apply_event(apps::explorer::worker::event::StateChanged{moved});
  EXPECT_EQ(h.view->tree_pane.tree_state.selected, moved->selection);
  EXPECT_TRUE(h.view->tree_pane.tree_state.is_open({"/v1/users", "/v1/users/ann"}));
  EXPECT_FALSE(h.view->tree_pane.tree_state.is_open(moved->selection));
}

TEST(ExplorerView, RequestLogFollowsTheEndAndKeepsTheSelectionInRange) {
  Harness h = Harness::ready(true);
  auto& log = h.view->log_pane;
  auto items = [](std::size_t n, std::size_t pending) {
    std::vector<apps::explorer::worker::api::RequestLogEntry> out;
    for (std::size_t i = 0; i < n; ++i) {
      apps::explorer::worker::api::RequestLogItem item;
      if (i + pending < n) item.stop = item.start;
      out.push_back(std::make_shared<const apps::explorer::worker::api::RequestLogItem>(std::move(item)));
    }
    return out;
  };
  log.viewport = 4;
  h.view->apply_event(apps::explorer::worker::event::RequestLog{items(6, 2)});
  EXPECT_EQ(log.offset, 2u);  // showed its end: follows
  EXPECT_EQ(log.pending, 2u);
  log.selected = 2;  // the first visible entry selected: the list stays
  h.view->apply_event(apps::explorer::worker::event::RequestLog{items(8, 0)});
  EXPECT_EQ(log.offset, 2u);
  h.view->apply_event(apps::explorer::worker::event::RequestLog{items(0, 0)});
  EXPECT_FALSE(log.selected);
  EXPECT_EQ(log.pending, 0u);
  // Go to bottom with a one-row viewport puts the last entry on top.
  h.view->apply_event(apps::explorer::worker::event::RequestLog{items(5, 0)});
  log.viewport = 1;
  h.view->snapshot.mode = ExplorerMode::Log;
  h.view->handle_action(view_contract::Action{view_contract::ActionId::NavLast});
  EXPECT_EQ(log.selected, 4u);
  EXPECT_EQ(log.offset, 4u);
}

TEST(ExplorerView, SessionReadyHandsTheShellASessionUpdate) {
  Harness h;
  apps::explorer::worker::ProfileRecord profile;
  profile.username = "ann";
  profile.api_root = "http://127.0.0.1:9/v1";
  profile.token = "t";
  h.view->apply_event(apps::explorer::worker::event::SessionReady{profile, {"f_jobs"}});
  auto update = h.view->take_session_update();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->username, "ann");
  EXPECT_FALSE(update->profile_name);
  EXPECT_EQ(update->connection.token, "t");
  EXPECT_TRUE(update->connection.feature_flags.snapshot().contains("f_jobs"));
  // set_username updates the profile and tells the worker.
  h.view->set_username("bob");
  EXPECT_EQ(h.view->snapshot.profile.username, "bob");
  EXPECT_EQ(op_names(h.sent()), "SetUsername");
}

TEST(ExplorerView, FrameCadenceAndTextInput) {
  Harness h;
  EXPECT_EQ(h.view->frame_cadence(), view_contract::FrameCadence::Every33ms);
  Harness ready = Harness::ready(true);
  ready.view->log_pane.pending = 1;
  EXPECT_EQ(ready.view->frame_cadence(), view_contract::FrameCadence::EveryFrame);
  ready.view->log_pane.pending = 0;
  EXPECT_EQ(ready.view->frame_cadence(), view_contract::FrameCadence::None);
  ready.view->snapshot.mode = ExplorerMode::ProfileSelector;
  EXPECT_TRUE(ready.view->is_text_input_active());
  ready.view->snapshot.mode = ExplorerMode::Confirm;
  EXPECT_FALSE(ready.view->is_text_input_active());
}

}  // namespace
}  // namespace kavro::apps::explorer

namespace kavro::apps::explorer {
namespace {

using namespace testing;

// Once the root is listed the first row is selected, so Enter and j have a
// row to act on; later listings leave the user's selection (or none) alone.
TEST(ExplorerView, FirstRowSelectedOnceTheRootIsListed) {
  Harness h = Harness::ready();
  auto& state = h.view->tree_pane.tree_state;
  EXPECT_EQ(state.selected, dt::Path{"/v1/users"});
  h.keys({"j"});
  EXPECT_EQ(state.selected, dt::Path{"/v1/readme"});
  h.keys({"<Enter>"});
  auto r = h.requests.try_receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->snapshot.selection, dt::Path{"/v1/readme"});

  state.selected.clear();
  auto snap = std::make_shared<ExplorerSnapshot>(h.view->snapshot);
  snap->tree = std::make_shared<const dt::TreeNode>(sample_tree());
  h.view->apply_event(apps::explorer::worker::event::StateChanged{snap});
  EXPECT_TRUE(state.selected.empty());
}

}  // namespace
}  // namespace kavro::apps::explorer
