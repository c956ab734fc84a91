#include "apps/organisations/mod.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "apps/organisations/backend.hpp"
#include "apps/users/mod.hpp"
#include "view_contract/view_base.hpp"
#include "platform/runtime/async.hpp"
#include "platform/tui/terminal.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"
#include "support/screen.hpp"
#include "support/view_driver.hpp"
#include "support/keys.hpp"

namespace kavro::apps::organisations {
namespace {

using platform::tui::Rect;
using view_contract::ViewKind;

using kavro::test::key;
// A stand-in for a hosted view: records what reaches it, at the layer it is set to.
class FakeChild final : public view_contract::ViewBase {
 public:
  FakeChild(ViewKind kind, view_contract::Hosting hosting, std::vector<std::string>& log)
      : ViewBase(kind), hosting_(std::move(hosting)), log_(log) {}
  view_contract::InputLayer layer = view_contract::InputLayer::Root;
  bool typing = false;

  view_contract::InputLayer input_layer() const override { return layer; }
  void set_username(std::string_view) override {}
  void apply_launch(const view_contract::LaunchRequest& request) override {
    log_.push_back(fmt::format("launch {}", static_cast<int>(request.kind)));
  }
  void handle_key(const platform::tui::Event&) override { log_.push_back("key"); }
  void handle_action(const view_contract::Action& action) override {
    log_.push_back(fmt::format("action {}", static_cast<int>(action.id)));
  }
  void render(platform::tui::Frame& frame, Rect area) override {
    frame.buffer().set_string(area.x, area.y, fmt::format("CHILD {} keys={}", static_cast<int>(kind()),
                                                          hosting_.group_keys ? hosting_.group_keys->size() : 0),
                              {});
  }
  bool tick(view_contract::TickBudget&) override { return false; }
  void shutdown() override { log_.push_back(fmt::format("shutdown {}", static_cast<int>(kind()))); }
  bool is_text_input_active() const override { return typing; }
  view_contract::FrameCadence frame_cadence() const override { return view_contract::FrameCadence::None; }

 private:
  view_contract::Hosting hosting_;
  std::vector<std::string>& log_;
};

// The organisations view on the view driver, its hosted views built by `open`'s factory.
struct Opened {
  kavro::test::ServiceDouble& service;
  view_contract::LaunchRequest request = view_contract::launch_request_for(ViewKind::Organisations);
  std::vector<std::string> children;
  FakeChild* last = nullptr;  // the stand-in made last
  std::optional<kavro::test::ViewDriver> driver;

  // With `users`, members are shown by the real users view; other kinds by stand-ins.
  void open(bool hosting = true, bool users = false) {
    view_contract::HostedViewFactory factory;
    if (hosting) {
      factory = [this, users](const view_contract::ViewContext& context, view_contract::Hosting hosted) {
        if (context.kind == ViewKind::Users) {
          return users ? apps::users::make_hosted_view(context, std::move(hosted)) : nullptr;
        }
        children.push_back(fmt::format("made {}", static_cast<int>(context.kind)));
        auto child = std::make_unique<FakeChild>(context.kind, std::move(hosted), children);
        last = child.get();
        return std::unique_ptr<view_contract::AppView>(std::move(child));
      };
    }
    driver.emplace(service, ViewKind::Organisations, make_view, request, "demo", factory);
  }

  view_contract::AppView& view() { return driver->view(); }
  void press(platform::tui::Event event) { view().handle_key(event); }

  platform::runtime::Task<void> take_one() { return driver->take_one(); }

  // Ticks as the shell does once the window's time slice is already spent, until `done`.
  platform::runtime::Task<bool> tick_late_until(std::function<bool()> done, int ticks = 200) {
    for (int i = 0; i < ticks; ++i) {
      if (done()) co_return true;
      common::responsiveness::TickBudget budget{64, std::chrono::steady_clock::now() - std::chrono::microseconds(1)};
      if (!view().tick(budget)) co_await platform::runtime::notified(*view().wake_handle());
    }
    co_return done();
  }

  std::string screen(std::uint16_t width = 120, std::uint16_t height = 30) {
    return kavro::test::joined(driver->screen(width, height));
  }
  std::string footer() { return kavro::test::footer(view()); }

  std::vector<nlohmann::json> gql_requests() const {
    std::vector<nlohmann::json> out;
    for (const auto& entry : service.log()) {
      const std::string operation = entry.value("operation", "");
      if (operation == "ListOrgs" || operation == "OrgDetail") {
        out.push_back(nlohmann::json::parse(entry["body"].get<std::string>()));
      }
    }
    return out;
  }
};

TEST(OrganisationsView, TheListComesWithoutARequestAndADrillAsksOnceWithTheExactQuery) {
  kavro::test::ServiceDouble service;
  Opened o{service};
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    o.open();
    EXPECT_EQ(o.view().frame_cadence(), view_contract::FrameCadence::Every33ms);
    co_await o.take_one();  // ListLoading
    co_await o.take_one();  // ListLoaded
    EXPECT_EQ(o.view().frame_cadence(), view_contract::FrameCadence::None);
    std::string screen = o.screen();
    EXPECT_NE(screen.find("acme"), std::string::npos) << screen;
    auto requests = o.gql_requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.size() != 1) co_return;
    EXPECT_EQ(requests[0]["query"], backend::list_query());
    EXPECT_EQ(requests[0]["variables"], nlohmann::json::object());

    o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));
    EXPECT_EQ(o.view().status_text(), "+acme │ groups");
    co_await o.take_one();  // DetailLoading
    co_await o.take_one();  // DetailLoaded
    requests = o.gql_requests();
    EXPECT_EQ(requests.size(), 2u);
    if (requests.size() != 2) co_return;
    EXPECT_EQ(requests[1]["query"], backend::detail_query());
    EXPECT_EQ(requests[1]["variables"], (nlohmann::json{{"orgId", "acme"}}));
    screen = o.screen();
    EXPECT_NE(screen.find("+team"), std::string::npos) << screen;

    // Back to the list and in again: the stored detail is used.
    o.press(key(U'q'));
    o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));
    EXPECT_EQ(o.gql_requests().size(), 2u);
    o.driver->shutdown();
  }());
}

// The footer offers "/ search": the key opens the field and the query narrows the list.
TEST(OrganisationsView, SlashSearchesTheList) {
  kavro::test::ServiceDouble service;
  Opened o{service};
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    o.open();
    co_await o.take_one();  // ListLoading
    co_await o.take_one();  // ListLoaded
    EXPECT_NE(o.footer().find("/ search"), std::string::npos) << o.footer();
    std::string screen = o.screen();
    EXPECT_NE(screen.find("zeta labs"), std::string::npos) << screen;
    o.press(key(U'/'));
    EXPECT_TRUE(o.view().search_prompt().has_value());
    for (char32_t c : std::u32string_view(U"acme")) o.press(key(c));
    screen = o.screen();
    EXPECT_NE(screen.find("Acme Corp"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("zeta labs"), std::string::npos) << screen;
    o.driver->shutdown();
  }());
}

// The organisation list's header while it loads and under launch filters, and a search there:
// the footer counts the rows found out of every organisation, as the header does, and Esc
// leaves the list as it was.
TEST(OrganisationsView, TheListsSearchCountsOutOfEveryOrganisation) {
  kavro::test::ServiceDouble service;
  Opened o{service};
  o.request.filter_args = {"id=acme"};
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    o.open();
    co_await o.take_one();  // ListLoading
    EXPECT_EQ(o.view().header_badges(), "ORGS  0 organisations  refreshing…");
    co_await o.take_one();  // ListLoaded
    const std::string all = o.view().header_badges().value_or("");
    // The launch filters narrow the rows, not the count, and the header does not name them.
    EXPECT_EQ(all.find("filter"), std::string::npos) << all;
    EXPECT_EQ(all.find("refreshing"), std::string::npos) << all;
    o.press(key(U'/'));
    o.press(key(U'a'));
    o.press(key(platform::tui::Key::Enter));
    const std::string header = o.view().header_badges().value_or("");
    const std::string total = all.substr(6, all.find(' ', 6) - 6);  // "ORGS  N organisations"
    EXPECT_EQ(header, fmt::format("ORGS  1 / {} organisations", total)) << all;
    EXPECT_NE(o.footer().find(fmt::format("/a  1/{}", total)), std::string::npos) << o.footer();
    o.press(key(platform::tui::Key::Esc));  // the applied search goes
    EXPECT_EQ(o.view().header_badges(), all);
    EXPECT_NE(o.footer().find("/ search"), std::string::npos) << o.footer();
    o.driver->shutdown();
  }());
}

// Member rows open no preview, even where the window draws them itself: the preview keys do
// nothing there, and Back leaves the section at once.
TEST(OrganisationsView, MembersDrawnByTheWindowOpenNoPreview) {
  kavro::test::ServiceDouble service;
  Opened o{service};
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    o.open();
    co_await o.take_one();
    co_await o.take_one();
    o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));
    co_await o.take_one();
    co_await o.take_one();
    o.press(key(U'l', platform::tui::key_mod::CONTROL));  // the members section
    EXPECT_EQ(o.view().status_text(), "+acme │ members");
    const std::string before = o.screen();
    EXPECT_NE(before.find("@"), std::string::npos) << before;
    for (char32_t c : {U'l', U'\r'}) {
      o.press(c == U'\r' ? key(platform::tui::Key::Enter) : key(c));
      EXPECT_EQ(o.screen(), before);
      EXPECT_EQ(o.view().input_layer(), view_contract::InputLayer::Search);
    }
    o.press(key(U'q'));
    EXPECT_FALSE(o.view().status_text());
    o.driver->shutdown();
  }());
}

TEST(OrganisationsView, AGroupsKindIsHostedAndARefreshKeepsTheChildrenThatStillExist) {
  kavro::test::ServiceDouble service;
  Opened o{service};
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    o.open();
    co_await o.take_one();
    co_await o.take_one();
    o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));
    co_await o.take_one();
    co_await o.take_one();
    o.press(key(U'j'));  // Ops (where demo is an admin) sorts before team
    o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));  // team, on its USERS tab
    EXPECT_EQ(o.view().header_badges(), "ORGS  +acme~team  USERS");
    // A factory that hosts no users view leaves the members to the window's own table.
    std::string screen = o.screen();
    EXPECT_NE(screen.find("@grace"), std::string::npos) << screen;
    o.press(key(U'l', platform::tui::key_mod::CONTROL));  // the plots tab
    EXPECT_EQ(o.view().status_text(), "+acme~team │ plots");
    EXPECT_EQ(o.children.size(), 2u);
    if (o.children.size() != 2) co_return;
    EXPECT_EQ(o.children[0], "made 3");
    EXPECT_EQ(o.children[1], "launch 3");
    screen = o.screen();
    EXPECT_NE(screen.find("CHILD 3 keys=3"), std::string::npos) << screen;  // demo/p1, ada/p9, ada/p1
    o.press(key(U'j'));  // the child's own key
    EXPECT_EQ(o.children.back(), "key");
    o.view().handle_action(view_contract::Action{view_contract::ActionId::Refresh});
    EXPECT_EQ(o.children.back(), "action 30");  // every action goes to the child

    // Esc with the child at its root leaves the group; a refresh there reloads the detail
    // and keeps the plots child, whose group and kind are still there.
    o.press(key(platform::tui::Key::Esc));
    EXPECT_EQ(o.view().status_text(), "+acme │ groups");
    o.view().handle_action(view_contract::Action{view_contract::ActionId::Refresh});
    co_await o.take_one();  // DetailLoading
    co_await o.take_one();  // DetailLoaded
    EXPECT_EQ(o.gql_requests().size(), 3u);
    EXPECT_EQ(std::ranges::count(o.children, std::string("shutdown 3")), 0);
    o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));
    o.press(key(U'l', platform::tui::key_mod::CONTROL));
    EXPECT_EQ(o.view().status_text(), "+acme~team │ plots");
    EXPECT_EQ(std::ranges::count(o.children, std::string("made 3")), 1);
    o.driver->shutdown();
    EXPECT_EQ(o.children.back(), "shutdown 3");
  }());
}

// Back and the tabs go past a group's kind view only while it is at its root (back) or
// below a search (tabs); else, and whenever it types, the key is the view's own.
TEST(OrganisationsView, BackAndTabsPassAKindViewOnlyAtItsRoot) {
  using view_contract::InputLayer;
  struct Case {
    const char* what;
    InputLayer layer;
    bool typing;
    platform::tui::Event key;
    bool child_gets_it;
  };
  const platform::tui::Event esc = key(platform::tui::Key::Esc);
  const platform::tui::Event q = key(U'q');
  const platform::tui::Event ctrl_h = key(U'h', platform::tui::key_mod::CONTROL);
  const Case cases[] = {
      {"Esc at the root", InputLayer::Root, false, esc, false},
      {"q at the root", InputLayer::Root, false, q, false},
      {"Esc over a preview", InputLayer::Secondary, false, esc, true},
      {"Esc while typing", InputLayer::Search, true, esc, true},
      {"q while typing", InputLayer::Search, true, q, true},
      {"Esc in a dialog", InputLayer::Dialog, false, esc, true},
      {"Ctrl+h over a preview", InputLayer::Secondary, false, ctrl_h, false},
      {"Ctrl+h under a search", InputLayer::Search, false, ctrl_h, true},
      {"Ctrl+h in a dialog", InputLayer::Dialog, false, ctrl_h, true},
  };
  kavro::test::ServiceDouble service;
  for (const Case& c : cases) {
    Opened o{service};
    kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
      o.open();
      for (int i = 0; i < 2; ++i) co_await o.take_one();
      o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));
      for (int i = 0; i < 2; ++i) co_await o.take_one();
      o.press(key(U'j'));
      o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));  // team, on its USERS tab
      o.press(key(U'l', platform::tui::key_mod::CONTROL));                     // the plots tab
      if (!o.last) {
        ADD_FAILURE() << c.what << ": no plots view hosted";
        co_return;
      }
      o.last->layer = c.layer;
      o.last->typing = c.typing;
      o.children.clear();
      o.press(c.key);
      EXPECT_EQ(o.children, c.child_gets_it ? std::vector<std::string>{"key"} : std::vector<std::string>{})
          << c.what;
      const bool stayed = o.view().status_text() == "+acme~team │ plots";
      EXPECT_EQ(stayed, c.child_gets_it) << c.what << ": " << o.view().status_text().value_or("none");
    }());
  }
}

TEST(OrganisationsView, AGroupsMembersAreAHostedUsersViewThatFillsEvenOnASpentSlice) {
  kavro::test::ServiceDouble service;
  Opened o{service};
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    o.open(true, true);
    co_await o.take_one();
    co_await o.take_one();
    o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));
    co_await o.take_one();
    co_await o.take_one();
    o.press(key(U'j'));
    o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));  // team, on its USERS tab
    std::string screen = o.screen();  // the users view is made when first drawn
    EXPECT_NE(screen.find("Loading users"), std::string::npos) << screen;
    // The window's own events and the hosted view's share a slice that ended before
    // the users view's turn: its catalogue must still arrive.
    const bool filled = co_await o.tick_late_until([&] { return o.screen().find("@grace") != std::string::npos; });
    screen = o.screen();
    EXPECT_TRUE(filled) << screen;
    EXPECT_EQ(screen.find("Loading users"), std::string::npos) << screen;
    EXPECT_NE(screen.find("USERNAME"), std::string::npos) << "the users view's own table, not the window's" << screen;
    EXPECT_EQ(o.view().binding_scope(), "users");
    o.driver->shutdown();
  }());
}

TEST(OrganisationsView, BackendFailuresBecomeTheNotice) {
  struct Case {
    nlohmann::json rule;
    std::string text;
  };
  const Case cases[] = {
      {{{"operation", "ListOrgs"}, {"status", 503}, {"body", {{"message", "down"}}}},
       "Organisation request failed (HTTP 503 Service Unavailable): down"},
      {{{"operation", "ListOrgs"},
        {"status", 200},
        {"body", {{"errors", {{{"message", "a"}}, {{"message", "b"}}}}, {"data", {{"me", nullptr}}}}}},
       "a, b"},
      {{{"operation", "ListOrgs"}, {"status", 200}, {"body", {{"data", nullptr}}}}, "GraphQL response contained no data"},
      {{{"operation", "ListOrgs"}, {"status", 200}, {"body", {{"data", {{"me", {{"admin", "x"}}}}}}}},
       "Invalid GraphQL response: invalid type: string \"x\", expected a sequence"},
  };
  kavro::test::ServiceDouble service;
  for (const Case& c : cases) {
    service.reset();
    service.inject(c.rule);
    Opened o{service};
    kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
      o.open();
      co_await o.take_one();  // ListLoading
      co_await o.take_one();  // Failed
      const std::string screen = o.screen();
      EXPECT_NE(screen.find("No organisations available"), std::string::npos) << screen;
      EXPECT_NE(screen.find(c.text), std::string::npos) << screen;
      o.driver->shutdown();
    }());
  }
}

TEST(OrganisationsView, AShutdownDuringALoadLetsTheLoadFinishFirst) {
  kavro::test::ServiceDouble service;
  service.inject({{"operation", "ListOrgs"}, {"delayMs", 300}});
  Opened o{service};
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    o.open();
    co_await o.take_one();  // ListLoading; the answer is still on its way
    o.driver->shutdown();     // queued behind the load
    co_await o.take_one();  // the load's event still comes
    const std::string screen = o.screen();
    EXPECT_NE(screen.find("acme"), std::string::npos) << screen;
    o.driver.reset();
  }());
  EXPECT_EQ(o.gql_requests().size(), 1u);
}

TEST(OrganisationsView, ALaunchTargetOpensTheOrganisationGroupAndKind) {
  kavro::test::ServiceDouble service;
  Opened o{service};
  o.request.organisation = "ACME";
  o.request.target = "ACME";
  o.request.target_given = true;
  o.request.group = "team";
  o.request.resource_kind = services::resource_catalog::Kind::Plot;
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    o.open();
    for (int i = 0; i < 4; ++i) co_await o.take_one();  // the list, then the detail
    EXPECT_EQ(o.view().status_text(), "+acme~team │ plots");
    EXPECT_EQ(o.children.front(), "made 3");
    o.driver->shutdown();
  }());

  Opened missing{service};
  missing.request.organisation = "nowhere";
  missing.request.target_given = true;
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    missing.open();
    co_await missing.take_one();
    co_await missing.take_one();
    EXPECT_FALSE(missing.view().status_text());
    const std::string footer = missing.footer();
    EXPECT_NE(footer.find("Organisation nowhere is not available"), std::string::npos) << footer;
    missing.driver->shutdown();
  }());
}

}  // namespace
}  // namespace kavro::apps::organisations
