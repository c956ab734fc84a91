// The list view base over a small list, with no backend: which actions the list window
// takes and which reach the view, by key or by action, with the list in front or a page
// of the view's own over it; and the answers the base gives for the list.
#include "view_parts/list_view.hpp"

#include <gtest/gtest.h>

#include "view_parts/bulk_actions/mod.hpp"
#include "view_parts/view_host.hpp"

#include "view_contract/list.hpp"
#include "services/config/startup_args.hpp"
#include "platform/tui/terminal.hpp"
#include "support/screen.hpp"
#include "support/keys.hpp"

namespace kavro::view_parts::list_view_test {
namespace {

using kavro::test::key;

namespace tui = platform::tui;
using view_contract::ActionId;
using view_contract::InputLayer;

struct Row {
  std::string owner;
  std::string id;
};
struct Request {};
struct Event {};

// A list view of three rows whose own actions are only recorded, with a page that takes
// its scroll keys (recorded too) and leaves the others to the view. Its scope action is its
// kind's (the plots'), from its row.
class RowsView final : public ListView<Request, Event> {
 public:
  RowsView(const view_contract::ViewContext& context, view_contract::Hosting hosting)
      : ListView(view_contract::ViewKind::Plots, context, hosting) {
    configure({.model = &list_.model(),
               .show_all = &show_all_,
               .scope_switchable = &switchable_,
               .reset = [this](const std::optional<std::string>& key) { list_.model().select_key(key); },
               .plural = "rows",
               .hints = "x own"});
    set_page({.open = [this] { return page_open; },
              .act = [this](ActionId id) {
                if (id != ActionId::NavUp && id != ActionId::NavDown) return false;
                page_took.push_back(id);
                return true;
              },
              .header = [] { return std::optional<std::string>("ROWS  PAGE"); }});
    list_.replace_rows({{"demo", "a"}, {"demo", "b"}, {"ada", "c"}});
  }

  view_contract::List<Row> list_{{.key = [](const Row& row) { return row.owner + "/" + row.id; },
                                  .search_text = [](const Row& row) { return row.id; },
                                  .in_scope = [this](const Row& row) { return show_all_ || row.owner == "demo"; },
                                  .expanded_height = 3}};
  bool show_all_ = false;
  bool switchable_ = true;
  bool page_open = false;
  std::vector<ActionId> reached;
  std::vector<ActionId> page_took;
  int reloads = 0;
  // The plan Refresh follows, whether the backend takes the reload, and the order the
  // page's reload, the rows' and what follows them went in.
  using ListView::RefreshPlan;
  RefreshPlan plan;
  bool backend_takes = true;
  std::vector<std::string> order;

  void set_username(std::string_view) override {}

 private:
  void run_action(ActionId id) override { reached.push_back(id); }
  void draw_list(tui::Frame&, tui::Rect, bool) override {}
  bool apply_batch(const domain::bulk_actions::BatchFinished&) override { return false; }
  bool reload_rows() override {
    ++reloads;
    order.push_back("rows");
    return backend_takes;
  }
  void take_event(Event) override {}
  RefreshPlan refresh_plan() override { return plan; }
};

struct Fixture {
  services::client::Connection connection{"http://127.0.0.1:1", "token", {}, {}, nullptr};
  view_contract::bindings::BindingTable bindings = view_contract::bindings::default_table();
  services::config::StartupArgs startup;
  std::optional<std::string> profile;
  view_contract::LaunchRequest request = view_contract::launch_request_for(view_contract::ViewKind::Plots);
  RowsView view{{view_contract::ViewKind::Plots, connection, "demo", bindings, startup, profile, request}, {}};

  view_contract::ListModel& model() { return view.list_.model(); }
  void act(ActionId id) { view.handle_action(view_contract::Action{id}); }
};

// While the list is in front its keys go to the list window and never reach the view;
// the view gets its own actions, another view's scope action, a Back with nothing to
// back out of, a Tag without targets, and every action its page leaves while the page
// covers the list.
TEST(ListView, ListActionsReachTheWindowFirst) {
  struct Case {
    const char* what;
    bool page_open;
    std::vector<ActionId> actions;
    std::vector<ActionId> reached;
    std::vector<ActionId> page_took;
    std::size_t cursor;
    std::set<std::string, std::less<>> cards;
    bool show_all;
  };
  const Case cases[] = {
      {"moves", false, {ActionId::NavDown, ActionId::NavLast, ActionId::NavUp}, {}, {}, 0, {}, false},
      {"cards", false, {ActionId::NavDown, ActionId::NavRight, ActionId::NavUp, ActionId::NavSelect}, {}, {}, 0,
       {"demo/a", "demo/b"}, false},
      {"Back closes the cursor's card, then is the view's",
       false,
       {ActionId::NavRight, ActionId::NavBack, ActionId::NavBack},
       {ActionId::NavBack},
       {},
       0,
       {},
       false},
      {"the window's scope action", false, {ActionId::PlotToggleScope}, {}, {}, 0, {}, true},
      {"another view's scope action is the view's", false, {ActionId::JobToggleScope}, {ActionId::JobToggleScope},
       {}, 0, {}, false},
      {"the view's own actions, and a Tag without targets", false,
       {ActionId::NavDrill, ActionId::ResourceTag}, {ActionId::NavDrill, ActionId::ResourceTag}, {}, 0, {}, false},
      {"under a page what the page leaves is the view's",
       true,
       {ActionId::NavDown, ActionId::NavRight, ActionId::PlotToggleScope, ActionId::Refresh},
       {ActionId::NavRight, ActionId::PlotToggleScope, ActionId::Refresh},
       {ActionId::NavDown},
       0,
       {},
       false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.view.page_open = c.page_open;
    for (ActionId id : c.actions) f.act(id);
    EXPECT_EQ(f.view.reached, c.reached) << c.what;
    EXPECT_EQ(f.view.page_took, c.page_took) << c.what;
    EXPECT_EQ(f.view.reloads, 0) << c.what;
    EXPECT_EQ(f.model().selected, c.cursor) << c.what;
    EXPECT_EQ(f.model().expanded, c.cards) << c.what;
    EXPECT_EQ(f.view.show_all_, c.show_all) << c.what;
  }
}

// Keys take the same way as actions: through the bindings to the window, and to the
// search field while it has the keyboard.
TEST(ListView, KeysReachTheListThroughTheBindings) {
  Fixture f;
  f.view.handle_key(key(U'j'));
  EXPECT_EQ(f.model().selected, 1u);
  EXPECT_TRUE(f.view.reached.empty());
  f.view.handle_key(key(U'/'));
  EXPECT_TRUE(f.view.is_text_input_active());
  ASSERT_TRUE(f.view.search_prompt());
  f.view.handle_key(key(U'j'));
  EXPECT_EQ(f.model().search.query, "j") << "the field takes the key";
  EXPECT_EQ(f.view.input_layer(), InputLayer::Search);
  f.act(ActionId::NavDown);
  EXPECT_TRUE(f.view.reached.empty()) << "no action while a search is typed into";
}

// What the shell reads of the list comes from the window, and a page over the list
// hides the list's footer and search and is below nothing but a search.
TEST(ListView, TheListsAnswersComeFromTheWindow) {
  Fixture f;
  EXPECT_EQ(f.view.header_badges(), "ROWS  MY  2 rows  a:all");
  EXPECT_EQ(f.view.listed_count(), 2u);
  EXPECT_EQ(f.view.input_layer(), InputLayer::Root);
  f.act(ActionId::NavRight);
  EXPECT_EQ(f.view.input_layer(), InputLayer::Secondary);
  tui::Buffer buf(tui::Rect{0, 0, 30, 1});
  tui::Frame frame(buf, buf.area());
  f.view.render_footer(frame, buf.area());
  EXPECT_NE(kavro::test::rows_of(buf)[0].find("x own"), std::string::npos);

  f.view.page_open = true;
  EXPECT_EQ(f.view.input_layer(), InputLayer::Search);
  EXPECT_EQ(f.view.header_badges(), "ROWS  PAGE");
  tui::Buffer covered(tui::Rect{0, 0, 30, 1});
  tui::Frame covered_frame(covered, covered.area());
  f.view.render_footer(covered_frame, covered.area());
  EXPECT_EQ(kavro::test::rows_of(covered)[0].find("x own"), std::string::npos);

  view_contract::LaunchRequest request = view_contract::launch_request_for(view_contract::ViewKind::Plots);
  request.owner = "ada";
  f.view.apply_launch(request);
  EXPECT_TRUE(f.view.show_all_) << "a launch for an owner pins the scope";
  EXPECT_FALSE(f.view.switchable_);
}

// Refresh on the list, by default: the marks go, the refresh's moment starts (it keeps
// the frames coming), and the rows are reloaded; under a page it is the page's or the view's.
TEST(ListView, RefreshByDefaultMarksTheWindowAndReloads) {
  Fixture f;
  EXPECT_EQ(f.view.frame_cadence(), view_contract::FrameCadence::None);
  f.act(ActionId::NavToggleMark);
  ASSERT_FALSE(f.model().marked.empty());
  f.act(ActionId::Refresh);
  EXPECT_EQ(f.view.reloads, 1);
  EXPECT_TRUE(f.model().marked.empty());
  EXPECT_TRUE(f.view.reached.empty());
  EXPECT_EQ(f.view.frame_cadence(), view_contract::FrameCadence::Every33ms);
}

// Refresh as the view's plan describes it: the marks, the window's indicator (its frames),
// the notice, the loading flag, and the page's reload before the rows' and what follows
// after them; a reload the backend cannot take says so where the plan asks.
TEST(ListView, RefreshFollowsTheViewsPlan) {
  using Plan = RowsView::RefreshPlan;
  struct Case {
    const char* what;
    Plan plan;
    bool with_page;
    bool with_then;
    bool backend_takes;
    view_contract::FrameCadence cadence;
    std::optional<std::string> notice;
    bool loading;
    std::vector<std::string> order;
  };
  using view_contract::FrameCadence;
  const Case cases[] = {
      {"the default", {}, false, false, true, FrameCadence::Every33ms, "before", false, {"rows"}},
      {"no indicator: the marks still go, no frames", {.indicator = false}, false, false, true, FrameCadence::None, "before", false, {"rows"}},
      {"a notice of its own", {.says = "Refreshing rows…"}, false, false, true, FrameCadence::Every33ms,
       "Refreshing rows…", false, {"rows"}},
      {"the notice cleared", {.clears_notice = true}, false, false, true, FrameCadence::Every33ms,
       std::nullopt, false, {"rows"}},
      {"the loading flag raised", {.raises_loading = true}, false, false, true, FrameCadence::Every33ms,
       "before", true, {"rows"}},
      {"unsent: the line says so", {.clears_notice = true, .unsent = "Row service is unavailable"}, false, false,
       false, FrameCadence::Every33ms, "Row service is unavailable", false, {"rows"}},
      {"unsent: the loading flag comes down where asked",
       {.indicator = false, .raises_loading = true, .unsent_ends_loading = true}, false, false, false, FrameCadence::None, "before", false, {"rows"}},
      {"unsent: else it stays up", {.indicator = false, .raises_loading = true}, false, false, false, FrameCadence::Every33ms, "before", true, {"rows"}},
      {"sent: no unsent text", {.unsent = "Row service is unavailable"}, false, false, true, FrameCadence::Every33ms, "before", false, {"rows"}},
      {"the page first, what follows last", {}, true, true, true, FrameCadence::Every33ms, "before", false,
       {"page", "rows", "then"}},
      {"the page's reload in place of the rows'", {.rows = false}, true, false, false, FrameCadence::Every33ms, "before", false, {"page"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.view.plan = c.plan;
    if (c.with_page) f.view.plan.page = [&f] { f.view.order.push_back("page"); };
    if (c.with_then) f.view.plan.then = [&f] { f.view.order.push_back("then"); };
    f.view.backend_takes = c.backend_takes;
    f.act(ActionId::NavToggleMark);
    f.model().notice = "before";
    f.act(ActionId::Refresh);
    EXPECT_TRUE(f.model().marked.empty()) << c.what;
    EXPECT_EQ(f.view.frame_cadence(), c.cadence) << c.what;
    EXPECT_EQ(f.model().notice, c.notice) << c.what;
    EXPECT_EQ(f.model().loading, c.loading) << c.what;
    EXPECT_EQ(f.view.order, c.order) << c.what;
    EXPECT_TRUE(f.view.reached.empty()) << c.what;
  }
}

// A host over a list view that leaves its own answers to the list, as the users window
// does, with no child, and the bulk dialog over its list: its bulk handle is open to the test.
class HostedRows final : public ViewHost<ListView<Request, Event>> {
 public:
  HostedRows(const view_contract::ViewContext& context, view_contract::Hosting hosting)
      : ViewHost(context.bindings, view_contract::ViewKind::Users, context, hosting) {
    configure({.model = &list_.model(), .show_all = &show_all_, .scope_switchable = &switchable_, .plural = "rows"});
    list_.replace_rows({{"demo", "a"}});
    overlays_.add(bulk_actions::overlay(bulk_));
  }

  domain::bulk_actions::BulkActions& bulk() { return bulk_; }

 private:
  AppView* focused_child() const override { return nullptr; }
  void each_child(const std::function<void(AppView&)>&) override {}
  void run_action(ActionId) override {}
  void draw_list(tui::Frame&, tui::Rect, bool) override {}
  bool apply_batch(const domain::bulk_actions::BatchFinished&) override { return false; }
  bool reload_rows() override { return true; }
  void take_event(Event) override {}

  view_contract::List<Row> list_{{.key = [](const Row& row) { return row.id; }}};
  bool show_all_ = true;
  bool switchable_ = false;
};

// The bulk dialog animates while its catalogue is on its way or a request of its batch is
// still pending, whatever the stage: a batch that could not be sent leaves its requests
// pending and the dialog back at the review. A host leaving its cadence to the list reads
// that rule, and no copy of its own.
TEST(ListView, AHostLeavingItsCadenceToTheListAnimatesAsTheBulkDialogSays) {
  using domain::bulk_actions::BulkOutcome;
  using domain::bulk_actions::BulkStage;
  using Status = BulkOutcome::Status;
  using view_contract::FrameCadence;
  struct Case {
    const char* what;
    bool open;
    bool catalogue_requested;
    BulkStage stage;
    std::vector<Status> outcomes;
    FrameCadence cadence;
  };
  const Case cases[] = {
      {"no dialog, the catalogue on its way", false, true, BulkStage::Choose, {}, FrameCadence::None},
      {"the catalogue on its way", true, true, BulkStage::Choose, {}, FrameCadence::Every33ms},
      {"choosing, the catalogue in", true, false, BulkStage::Choose, {}, FrameCadence::None},
      {"a batch applying", true, false, BulkStage::Applying, {Status::Done, Status::Pending}, FrameCadence::Every33ms},
      {"a batch complete", true, false, BulkStage::Applying, {Status::Done, Status::Failed}, FrameCadence::None},
      {"a batch that could not be sent, back at the review", true, false, BulkStage::Review,
       {Status::Pending, Status::Pending}, FrameCadence::Every33ms},
  };
  services::client::Connection connection{"http://127.0.0.1:1", "token", {}, {}, nullptr};
  const view_contract::bindings::BindingTable bindings = view_contract::bindings::default_table();
  const services::config::StartupArgs startup;
  const std::optional<std::string> profile;
  const view_contract::LaunchRequest request = view_contract::launch_request_for(view_contract::ViewKind::Users);
  for (const Case& c : cases) {
    HostedRows host({view_contract::ViewKind::Users, connection, "demo", bindings, startup, profile, request}, {});
    domain::bulk_actions::BulkActions& bulk = host.bulk();
    bulk.catalog_requested = c.catalogue_requested;
    if (c.open) {
      domain::bulk_actions::BulkDialog dialog;
      dialog.action = domain::bulk_actions::BulkActionKind::Invite;
      dialog.stage = c.stage;
      for (Status status : c.outcomes) {
        BulkOutcome outcome;
        outcome.status = status;
        dialog.outcomes.push_back(std::move(outcome));
      }
      bulk.dialog = std::move(dialog);
    }
    EXPECT_EQ(host.frame_cadence(), c.cadence) << c.what;
  }
}

}  // namespace
}  // namespace kavro::view_parts::list_view_test
