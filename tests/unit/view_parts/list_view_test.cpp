// The list view base over a small list, with no backend: which actions the list window
// takes and which reach the view, by key or by action, with the list in front or a page
// of the view's own over it; and the answers the base gives for the list.
#include "view_parts/list_view.hpp"

#include <gtest/gtest.h>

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

  void set_username(std::string_view) override {}

 private:
  void run_action(ActionId id) override { reached.push_back(id); }
  void draw_list(tui::Frame&, tui::Rect, bool) override {}
  bool apply_batch(const domain::bulk_actions::BatchFinished&) override { return false; }
  void reload_rows() override { ++reloads; }
  void take_event(Event) override {}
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

}  // namespace
}  // namespace kavro::view_parts::list_view_test
