// The list window over a small list: scope and launch, list actions, the header
// badges and footer line, the refresh flash; then on a real view through the driver.
#include "view_parts/list_window.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <fmt/format.h>

#include "apps/plots/mod.hpp"
#include "support/keys.hpp"
#include "support/run_task.hpp"
#include "support/screen.hpp"
#include "support/view_driver.hpp"

namespace kavro::view_parts {
namespace {

namespace tui = platform::tui;
using view_contract::ActionId;

struct Row {
  std::string owner;
  std::string id;
};

struct Fixture {
  bool show_all = false;
  bool switchable = true;
  std::vector<Row> rows = {{"demo", "a"}, {"ada", "b"}, {"demo", "c"}};
  view_contract::ListModel model{view_contract::ListCallbacks{
      .count = [this] { return rows.size(); },
      .key = [this](std::size_t i) { return rows[i].owner + "/" + rows[i].id; },
      .search_text = [this](std::size_t i) { return rows[i].owner + " " + rows[i].id; },
      .in_scope = [this](std::size_t i) { return show_all || rows[i].owner == "demo"; }}};
  int resets = 0;
  ListWindow window{{.model = &model,
                     .show_all = &show_all,
                     .scope_switchable = &switchable,
                     .reset = [this](const std::optional<std::string>& key) {
                       ++resets;
                       model.select_key(key);
                     },
                     .plural = "plots",
                     .singular = "plot",
                     .selection_hint = "t tag",
                     .hints = "x preview",
                     .scope_action = ActionId::PlotToggleScope}};
  Fixture() { model.loading = false; }

  std::string footer(std::uint16_t width = 40) {
    tui::Buffer buf(tui::Rect{0, 0, width, 1});
    window.draw_footer(buf, buf.area());
    return kavro::test::rows_of(buf)[0];
  }
};

TEST(ListWindow, HeaderAndFooterFollowScopeSearchMarksAndNotices) {
  Fixture f;
  EXPECT_EQ(f.window.header_badges(), "PLOTS  MY  2 plots  a:all");
  EXPECT_EQ(f.footer(), " a all  x preview");
  EXPECT_TRUE(f.window.run_list_action(ActionId::PlotToggleScope));
  EXPECT_EQ(f.window.header_badges(), "PLOTS  ALL  3 plots  a:my");
  f.model.notice = "Tag failed\r\n";
  EXPECT_EQ(f.footer(), " Tag failed");  // line breaks dropped
  EXPECT_TRUE(f.window.run_list_action(ActionId::NavToggleMark));
  EXPECT_FALSE(f.model.notice);  // a mark clears the notice
  EXPECT_NE(f.footer().find("1 SELECTED"), std::string::npos);
  f.model.marked.clear();

  EXPECT_TRUE(f.window.run_list_action(ActionId::NavSearch));
  EXPECT_TRUE(f.window.handle_search_key(tui::Paste{"ada"}));
  EXPECT_EQ(f.window.input_layer(), view_contract::InputLayer::Search);
  EXPECT_EQ(f.window.header_badges(), "PLOTS  ALL  1 / 3 plots  a:my");
  EXPECT_TRUE(f.window.clear_search());
  EXPECT_FALSE(f.window.handle_search_key(tui::Paste{"x"}));  // no search has the keyboard

  f.model.loading = true;
  EXPECT_EQ(f.window.header_badges(), "PLOTS  ALL  3 plots  a:my  refreshing…");
  f.window.pin_scope();
  EXPECT_EQ(f.window.header_badges(), "PLOTS  3 plots  refreshing…");
  EXPECT_FALSE(f.window.run_list_action(ActionId::NavDrill));  // the view's own
}

// A message that comes while rows are marked (a bulk action's outcome, which marks its
// failed targets again) is read beside the count, until a key clears it.
TEST(ListWindow, AMessageShowsBesideTheMarks) {
  Fixture f;
  EXPECT_TRUE(f.window.run_list_action(ActionId::NavToggleMark));
  EXPECT_EQ(f.footer(60), " 1 SELECTED   t tag");
  f.model.notice = "Bulk action: 0 succeeded · 1 failed";
  EXPECT_EQ(f.footer(60), " 1 SELECTED   Bulk action: 0 succeeded · 1 failed");
  EXPECT_TRUE(f.window.run_list_action(ActionId::NavDown));
  EXPECT_TRUE(f.window.run_list_action(ActionId::NavToggleMark));
  EXPECT_FALSE(f.model.notice);
  EXPECT_EQ(f.footer(60), " 2 SELECTED   t tag");
}

// A list with no panes beside it may take the focus keys as its arrows, and Drill as
// the view's opening of the cursor's row; a window configured without either leaves
// them to the view.
TEST(ListWindow, FocusKeysAndDrillActOnTheListWhereTheWindowSays) {
  struct Case {
    const char* name;
    ActionId id;
    std::size_t selected;  // from the second row, "demo/c" of the two shown
    bool expanded;
    int drills;
  };
  const Case cases[] = {
      {"focus up moves up", ActionId::NavFocusUp, 0, false, 0},
      {"focus down stays on the last row", ActionId::NavFocusDown, 1, false, 0},
      {"focus right opens the card", ActionId::NavFocusRight, 1, true, 0},
      {"drill is the view's opening", ActionId::NavDrill, 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture plain;
    plain.model.selected = 1;
    EXPECT_FALSE(plain.window.run_list_action(c.id));
    EXPECT_EQ(plain.model.selected, 1u);

    Fixture f;
    int drills = 0;
    f.window = ListWindow({.model = &f.model,
                           .show_all = &f.show_all,
                           .scope_switchable = &f.switchable,
                           .plural = "spaces",
                           .keys_clear_notice = true,
                           .focus_keys_move = true,
                           .drill = [&drills] { ++drills; }});
    f.model.selected = 1;
    f.model.notice = "Tag failed";
    EXPECT_TRUE(f.window.run_list_action(c.id));
    EXPECT_EQ(f.model.selected, c.selected);
    EXPECT_EQ(f.model.selected_expanded(), c.expanded);
    EXPECT_EQ(drills, c.drills);
    // The arrows' keys clear the notice as the arrows do; Drill leaves it to the view.
    EXPECT_EQ(f.model.notice.has_value(), c.drills == 1);
  }
}

// The footer's search title counts the rows found out of those the scope and filters keep,
// or out of every row where the window says so, its query in the window's colour; a window
// shown over another list (a view with a list per level) acts on and draws that one.
// What a list turns off or hands to its view: marks where it has none, cards while it has
// none to open, Back out of the list once no card or search is left to back out of, and
// Drill, the tabs and the filter's clearing where the view keeps them. Rows a, b, c; the
// setup's actions run first.
TEST(ListWindow, AListTakesTheKeysItsViewGivesIt) {
  struct Case {
    const char* what;
    std::function<void(ListWindow::Config&, std::vector<std::string>& log)> configure;
    std::vector<ActionId> setup;
    ActionId action;
    bool taken;
    std::set<std::string, std::less<>> cards;
    std::vector<std::string> log;
    bool marked = false;
    bool searching = false;
  };
  const auto hooks = [](ListWindow::Config& c, std::vector<std::string>& log) {
    c.back = [&log] { log.push_back("back"); };
    c.drill = [&log] { log.push_back("drill"); };
    c.tabs = [&log](int step) { log.push_back(fmt::format("tabs {}", step)); };
    c.clear_filter = [&log] { log.push_back("clear filter"); };
  };
  const auto none = [](ListWindow::Config&, std::vector<std::string>&) {};
  const auto no_cards = [](ListWindow::Config& c, std::vector<std::string>& log) {
    c.back = [&log] { log.push_back("back"); };
    c.cards = [] { return false; };
  };
  using enum ActionId;
  const Case cases[] = {
      {"marks", none, {}, NavToggleMark, true, {}, {}, true},
      {"no marks", [](auto& c, auto&) { c.marks = false; }, {}, NavToggleMark, false, {}, {}},
      {"no cards now: Right", no_cards, {}, NavRight, true, {}, {}},
      {"no cards now: Select", no_cards, {}, NavSelect, true, {}, {}},
      {"no cards now: Back", no_cards, {}, NavBack, true, {}, {"back"}},
      {"cards now", [](auto& c, auto&) { c.cards = [] { return true; }; }, {}, NavRight, true, {"a"}, {}},
      {"Back closes the cursor's card first", hooks, {NavRight}, NavBack, true, {}, {}},
      {"Back on a closed card with no back is the view's", none, {NavRight, NavDown}, NavBack, false, {"a"}, {}},
      {"Back with nothing open backs out of the list", hooks, {NavRight, NavDown}, NavBack, true, {"a"}, {"back"}},
      {"Back backs out of a search before the list", hooks, {NavSearch}, NavBack, true, {}, {}},
      {"Drill", hooks, {}, NavDrill, true, {}, {"drill"}},
      {"no Drill", none, {}, NavDrill, false, {}, {}},
      {"FocusLeft", hooks, {}, NavFocusLeft, true, {}, {"tabs -1"}},
      {"FocusRight", hooks, {}, NavFocusRight, true, {}, {"tabs 1"}},
      {"no tabs", none, {}, NavFocusRight, false, {}, {}},
      {"a filter kept outside the list", hooks, {}, NavClearFilter, true, {}, {"clear filter"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> rows = {"a", "b", "c"};
    view_contract::ListModel model{view_contract::ListCallbacks{.count = [&] { return rows.size(); },
                                                                .key = [&](std::size_t i) { return rows[i]; },
                                                                .search_text = [&](std::size_t i) { return rows[i]; }}};
    model.loading = false;
    bool all = true, switchable = false;
    std::vector<std::string> log;
    ListWindow::Config config{.model = &model, .show_all = &all, .scope_switchable = &switchable};
    c.configure(config, log);
    ListWindow window(std::move(config));
    for (ActionId id : c.setup) window.run_list_action(id);
    if (model.search.active) {
      window.handle_search_key(tui::Paste{"b"});
      window.handle_search_key(kavro::test::key(tui::Key::Enter));
    }
    EXPECT_EQ(window.run_list_action(c.action), c.taken) << c.what;
    EXPECT_EQ(model.expanded, c.cards) << c.what;
    EXPECT_EQ(log, c.log) << c.what;
    EXPECT_EQ(!model.marked.empty(), c.marked) << c.what;
    EXPECT_EQ(model.search_applies(), c.searching) << c.what;
  }
}

TEST(ListWindow, TheSearchTitleCountsAsTheWindowSaysOverTheListShown) {
  struct Case {
    bool every_row;
    std::string footer;
  };
  const Case cases[] = {{false, " /a  1/2"}, {true, " /a  1/3"}};
  for (const Case& c : cases) {
    Fixture f;
    ListWindow window{{.model = &f.model,
                       .show_all = &f.show_all,
                       .scope_switchable = &f.switchable,
                       .reset = [](const std::optional<std::string>&) {},
                       .plural = "plots",
                       .hints = "x preview",
                       .search_colour = view_contract::palette::kCyan,
                       .counts_every_row = c.every_row}};
    ASSERT_TRUE(window.run_list_action(ActionId::NavSearch));
    window.handle_search_key(tui::Paste{"a"});  // "demo a" alone: "ada b" is out of scope
    window.handle_search_key(kavro::test::key(tui::Key::Enter));
    tui::Buffer buf(tui::Rect{0, 0, 40, 1});
    window.draw_footer(buf, buf.area());
    EXPECT_EQ(kavro::test::rows_of(buf)[0], c.footer);
    EXPECT_EQ(buf.cell(2, 0)->fg, view_contract::palette::kCyan);  // the query

    std::vector<Row> others = {{"demo", "x"}, {"demo", "y"}};
    view_contract::ListModel other{view_contract::ListCallbacks{
        .count = [&] { return others.size(); },
        .key = [&](std::size_t i) { return others[i].owner + "/" + others[i].id; }}};
    other.loading = false;
    window.show_model(other);
    EXPECT_TRUE(window.run_list_action(ActionId::NavDown));
    EXPECT_EQ(other.selected_key(), "demo/y");
    EXPECT_EQ(f.model.selected_key(), "demo/a");  // the first list is left as it was
    tui::Buffer again(tui::Rect{0, 0, 40, 1});
    window.draw_footer(again, again.area());
    EXPECT_EQ(kavro::test::rows_of(again)[0], " a all  x preview");
  }
}

// The view's badge (its live label, say) follows the counts in the one header format every
// list shares; a window that shows a refresh as a moment adds no "refreshing…" while loading.
TEST(ListWindow, TheViewsBadgeFollowsTheCounts) {
  struct Case {
    std::optional<std::string> badge;  // what the view's callback answers
    bool loading;
    std::string header;
  };
  const std::vector<Case> cases = {
      {"● LIVE", false, "PLOTS  MY  2 plots  a:all  ● LIVE"},
      {"REFRESHING…", true, "PLOTS  MY  2 plots  a:all  REFRESHING…"},
      {std::nullopt, true, "PLOTS  MY  2 plots  a:all"},
  };
  for (const Case& c : cases) {
    Fixture f;
    ListWindow window{{.model = &f.model,
                       .show_all = &f.show_all,
                       .scope_switchable = &f.switchable,
                       .reset = [](const std::optional<std::string>&) {},
                       .plural = "plots",
                       .badge = [&c] { return c.badge; },
                       .refresh_shown = ListWindow::RefreshShown::Moment}};
    f.model.loading = c.loading;
    EXPECT_EQ(window.header_badges(), c.header);
  }
}

// The launch's filter shows in the header with the key that clears it; a failed one too
// (its error, naming only the rows' own columns, is the empty list's text); the key brings
// every row back with the cursor on the row it was on.
TEST(ListWindow, AnActiveFilterShowsInTheHeaderUntilItsKeyClearsIt) {
  struct Case {
    std::vector<std::string> args;
    std::string header;
    std::optional<std::string> error;
  };
  const std::string columns = ". Valid columns: id, name";
  const std::vector<Case> cases = {
      {{}, "PLOTS  MY  2 plots  a:all", std::nullopt},
      {{"id~[ac]"}, "PLOTS  MY  2 plots  a:all  filter: id~[ac] · X clears", std::nullopt},
      {{"id=c", "name~C"}, "PLOTS  MY  1 plot  a:all  filter: id=c name~C · X clears", std::nullopt},
      {{"bogus=1"}, "PLOTS  MY  0 plots  a:all  filter: bogus=1 · X clears", "Unknown column: bogus" + columns},
      {{"status=running"}, "PLOTS  MY  0 plots  a:all  filter: status=running · X clears",
       "Unknown column: status" + columns},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.model = view_contract::ListModel(view_contract::ListCallbacks{
        .count = [&f] { return f.rows.size(); },
        .key = [&f](std::size_t i) { return f.rows[i].owner + "/" + f.rows[i].id; },
        .filter_record = [&f](std::size_t i) { return nlohmann::ordered_json{{"id", f.rows[i].id}, {"name", "C"}}; },
        .in_scope = [&f](std::size_t i) { return f.show_all || f.rows[i].owner == "demo"; }});
    f.model.loading = false;
    f.model.filters.columns = {"id", "name"};
    view_contract::LaunchRequest request = view_contract::launch_request_for(view_contract::ViewKind::Plots);
    request.filter_args = c.args;
    f.window.apply_launch(request, "demo");
    f.model.last();
    const auto on = f.model.selected_key();
    EXPECT_EQ(f.window.header_badges(), c.header) << c.header;
    EXPECT_EQ(f.model.filters.error, c.error) << c.header;
    EXPECT_EQ(f.model.empty_text("No plots"), c.error ? *c.error : "No plots") << c.header;

    EXPECT_TRUE(f.window.run_list_action(ActionId::NavClearFilter));
    EXPECT_EQ(f.window.header_badges(), "PLOTS  MY  2 plots  a:all") << c.header;
    EXPECT_FALSE(f.model.filters.error) << c.header;
    EXPECT_FALSE(f.model.notice) << c.header;  // the failure it showed went with it
    if (on) EXPECT_EQ(f.model.selected_key(), on) << c.header;
  }
}

TEST(ListWindow, LaunchRequestsWidenOrPinTheScopeAndKeepTheirTarget) {
  struct Case {
    const char* name;
    std::optional<std::string> owner;
    bool all;
    std::optional<std::string> target;
    bool target_given;
    bool show_all;
    bool switchable;
    ListWindow::Target outcome;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {"plain", std::nullopt, false, std::nullopt, false, false, true, ListWindow::Target::None, std::nullopt},
      {"all", std::nullopt, true, std::nullopt, false, true, true, ListWindow::Target::None, std::nullopt},
      {"another owner's target widens", std::nullopt, false, "ada/b", true, true, true, ListWindow::Target::Open,
       std::nullopt},
      {"an own target, selected only", std::nullopt, false, "c", false, false, true, ListWindow::Target::Selected,
       std::nullopt},
      {"a missing target", std::nullopt, false, "zz", true, false, true, ListWindow::Target::None,
       "@demo/zz is not available"},
      {"an owner pins", "ada", false, std::nullopt, false, true, false, ListWindow::Target::None, std::nullopt},
  };
  for (const Case& c : cases) {
    Fixture f;
    view_contract::LaunchRequest request = view_contract::launch_request_for(view_contract::ViewKind::Plots);
    request.owner = c.owner;
    request.all = c.all;
    request.target = c.target;
    request.target_given = c.target_given;
    f.window.apply_launch(request, "demo");
    EXPECT_EQ(f.show_all, c.show_all) << c.name;
    EXPECT_EQ(f.switchable, c.switchable) << c.name;
    EXPECT_EQ(f.window.take_launch_target("demo"), c.outcome) << c.name;
    EXPECT_EQ(f.model.notice, c.notice) << c.name;
    EXPECT_EQ(f.window.take_launch_target("demo"), ListWindow::Target::None) << c.name;  // taken once
  }
}

// The session check may bring the account's name after the rows: a target named without
// its owner waits for it instead of being reported missing.
TEST(ListWindow, ATargetWithoutItsOwnerWaitsForTheAccountsName) {
  Fixture f;
  view_contract::LaunchRequest request = view_contract::launch_request_for(view_contract::ViewKind::Plots);
  request.target = "c";
  request.target_given = true;
  f.window.apply_launch(request, "");
  EXPECT_TRUE(f.window.launch_target_waits());
  EXPECT_EQ(f.window.take_launch_target(""), ListWindow::Target::None);
  EXPECT_FALSE(f.model.notice) << *f.model.notice;
  EXPECT_TRUE(f.window.launch_target_waits());
  EXPECT_EQ(f.window.take_launch_target("demo"), ListWindow::Target::Open);
  EXPECT_EQ(f.model.selected_key(), "demo/c");
  EXPECT_FALSE(f.window.launch_target_waits());
  // A target with its owner needs no name.
  request.target = "ada/b";
  f.window.apply_launch(request, "");
  EXPECT_EQ(f.window.take_launch_target(""), ListWindow::Target::Open);
  EXPECT_EQ(f.model.selected_key(), "ada/b");
  // Before the rows have come, nothing is taken up.
  Fixture loading;
  loading.model.loading = true;
  loading.rows.clear();
  request.target = "c";
  loading.window.apply_launch(request, "");
  EXPECT_FALSE(loading.window.launch_target_waits());
}

TEST(ListWindow, ARefreshShowsForAMomentEvenWhenTheRowsComeAtOnce) {
  Fixture f;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(f.window.refresh_tick(false, t0), ListWindow::Flash::Off);
  f.model.marked = {"demo/a"};
  f.window.start_refresh(t0);
  EXPECT_TRUE(f.model.marked.empty());
  EXPECT_TRUE(f.window.refresh_shown(t0 + std::chrono::milliseconds(10)));
  EXPECT_FALSE(f.window.show_rows_now(t0 + std::chrono::milliseconds(10)));  // held
  EXPECT_EQ(f.window.refresh_tick(true, t0 + std::chrono::milliseconds(100)), ListWindow::Flash::Running);
  EXPECT_EQ(f.window.refresh_tick(true, t0 + ListWindow::kRefreshShownFor), ListWindow::Flash::Over);
  EXPECT_FALSE(f.window.refreshing());
  f.window.start_refresh(t0);
  EXPECT_EQ(f.window.refresh_tick(false, t0 + std::chrono::seconds(1)), ListWindow::Flash::Off);  // still waiting
  EXPECT_TRUE(f.window.show_rows_now(t0 + std::chrono::seconds(1)));
  EXPECT_FALSE(f.window.refreshing());
}

// The two ways a header shows a refresh: a moment's "REFRESHING…" in place of the view's
// badge, or "refreshing…" after it while the rows load.
TEST(ListWindow, TheHeaderShowsARefreshAsTheWindowSays) {
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  struct Case {
    const char* what;
    ListWindow::RefreshShown shown;
    bool badge;
    bool refreshed;
    bool loading;
    std::string header;
  };
  const Case cases[] = {
      {"moment, asked", ListWindow::RefreshShown::Moment, true, true, true, "PLOTS  MY  2 plots  a:all  REFRESHING…"},
      {"moment, loading alone", ListWindow::RefreshShown::Moment, true, false, true, "PLOTS  MY  2 plots  a:all  ● LIVE"},
      {"moment without a badge", ListWindow::RefreshShown::Moment, false, false, true, "PLOTS  MY  2 plots  a:all"},
      {"while loading", ListWindow::RefreshShown::WhileLoading, true, true, true,
       "PLOTS  MY  2 plots  a:all  ● LIVE  refreshing…"},
      {"while loading, loaded", ListWindow::RefreshShown::WhileLoading, true, true, false,
       "PLOTS  MY  2 plots  a:all  ● LIVE"},
  };
  for (const Case& c : cases) {
    Fixture f;
    ListWindow window({.model = &f.model,
                       .show_all = &f.show_all,
                       .scope_switchable = &f.switchable,
                       .reset = [](const std::optional<std::string>&) {},
                       .plural = "plots",
                       .badge = c.badge ? std::function<std::optional<std::string>()>(
                                              [] { return std::optional<std::string>("● LIVE"); })
                                        : nullptr,
                       .refresh_shown = c.shown});
    if (c.refreshed) window.start_refresh(t0);
    f.model.loading = c.loading;
    EXPECT_EQ(window.header_badges(t0 + std::chrono::milliseconds(100)), c.header) << c.what;
  }
}

// The same window on the plots view, driven as the shell drives it.
// The tick's finished batches follow the kit's drain rule: a slice already spent still
// takes one batch (a view hosted two levels down often gets such a slice), the rest wait
// for the next tick with the view woken, and the rows reload once for what was taken.
TEST(ListWindow, TickTakesOneFinishedBatchWhenTheSliceIsSpent) {
  domain::bulk_actions::BulkActions bulk;
  auto [bulk_tx, bulk_rx] = platform::runtime::unbounded_channel<domain::bulk_actions::BulkEvent>();
  bulk.events = std::move(bulk_rx);
  for (int i = 0; i < 3; ++i) bulk.finished_batches.push_back(domain::bulk_actions::BatchFinished{{std::to_string(i)}, {}, {}});
  auto [view_tx, view_rx] = platform::runtime::unbounded_channel<int>();
  platform::runtime::WakeHandle wake;
  std::vector<std::string> applied;
  int reloads = 0;
  auto tick = [&](common::responsiveness::TickBudget budget) {
    return tick_in_order(
        budget, bulk,
        [&](const domain::bulk_actions::BatchFinished& batch) {
          applied.push_back(batch.succeeded.at(0));
          return true;
        },
        [&] { ++reloads; }, view_rx, wake, [](int) {});
  };
  const auto spent = common::responsiveness::Clock::now() - std::chrono::seconds(1);
  EXPECT_TRUE(tick(common::responsiveness::TickBudget{10, spent}));
  EXPECT_EQ(applied, std::vector<std::string>{"0"});
  EXPECT_EQ(reloads, 1);
  EXPECT_TRUE(wake.try_take());
  // No items left in the budget: nothing is taken, however much time is left.
  EXPECT_FALSE(tick(common::responsiveness::TickBudget{0, spent + std::chrono::hours(1)}));
  EXPECT_EQ(applied.size(), 1u);
  EXPECT_TRUE(wake.try_take());
  // With time left, the rest in one tick.
  EXPECT_TRUE(tick(common::responsiveness::TickBudget::make(10, std::chrono::hours(1))));
  EXPECT_EQ(applied, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(reloads, 2);
  EXPECT_FALSE(wake.try_take());
}

TEST(ListWindow, OnTheVisualResourcesView) {
  kavro::test::ServiceDouble service;
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    view_contract::LaunchRequest request = view_contract::launch_request_for(view_contract::ViewKind::Grids);
    request.all = true;
    kavro::test::ViewDriver driver(service, view_contract::ViewKind::Grids, apps::plots::make_view, request);
    EXPECT_TRUE(co_await driver.tick_until([&] { return !driver.view().header_badges()->ends_with("refreshing…"); }));
    EXPECT_TRUE(driver.view().header_badges()->starts_with("GRIDS  ALL  ")) << *driver.view().header_badges();
    driver.press(U'a');
    EXPECT_TRUE(driver.view().header_badges()->starts_with("GRIDS  MY  ")) << *driver.view().header_badges();
  }());
}

// The plots view launched for an own plot by its name alone, its rows there before the
// account's name: the plot opens once the name comes, and is never called missing.
TEST(ListWindow, OnTheVisualResourcesViewATargetOpensOnceTheNameComes) {
  kavro::test::ServiceDouble service;
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    view_contract::LaunchRequest request = view_contract::launch_request_for(view_contract::ViewKind::Plots);
    request.target = "sales-q1";
    request.target_given = true;
    kavro::test::ViewDriver driver(service, view_contract::ViewKind::Plots, apps::plots::make_view, request, "");
    EXPECT_TRUE(co_await driver.tick_until([&] { return !driver.view().header_badges()->ends_with("refreshing…"); }));
    EXPECT_FALSE(driver.shows("is not available"));
    driver.view().set_username("demo");
    EXPECT_FALSE(driver.shows("is not available"));
    EXPECT_TRUE(driver.shows("PLOT PAGE")) << kavro::test::joined(driver.screen());
  }());
}

}  // namespace
}  // namespace kavro::view_parts
