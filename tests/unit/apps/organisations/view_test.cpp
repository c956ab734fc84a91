#include "apps/organisations/mod.hpp"

#include <functional>
#include <map>

#include <fmt/ranges.h>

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
  const view_contract::Hosting& hosting() const { return hosting_; }

 private:
  view_contract::Hosting hosting_;
  std::vector<std::string>& log_;
};

// What a hosted view was given: its members with their roles, and the shared keys.
std::string given(const view_contract::Hosting& hosting) {
  std::vector<std::string> parts;
  if (hosting.members) {
    for (const auto& [key, member] : hosting.members->members) parts.push_back(member.username + ":" + member.role);
    for (const auto& keys : hosting.members->kind_keys) parts.push_back(fmt::format("[{}]", fmt::join(keys, " ")));
  }
  if (hosting.group_keys) parts.push_back(fmt::format("[{}]", fmt::join(*hosting.group_keys, " ")));
  return fmt::format("{}", fmt::join(parts, " "));
}

// The organisations view on the view driver, its hosted views built by `open`'s factory.
struct Opened {
  kavro::test::ServiceDouble& service;
  view_contract::LaunchRequest request = view_contract::launch_request_for(ViewKind::Organisations);
  std::vector<std::string> children;
  FakeChild* last = nullptr;  // the stand-in made last
  // What the view of each kind made last was given.
  std::map<ViewKind, std::string> last_given;
  std::optional<kavro::test::ViewDriver> driver;

  // With `users`, members are shown by the real users view, with `fake_users` by a
  // stand-in; other kinds by stand-ins.
  void open(bool hosting = true, bool users = false, bool fake_users = false) {
    view_contract::HostedViewFactory factory;
    if (hosting) {
      factory = [this, users, fake_users](const view_contract::ViewContext& context, view_contract::Hosting hosted) {
        last_given[context.kind] = given(hosted);
        if (context.kind == ViewKind::Users && !fake_users) {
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
    EXPECT_EQ(o.view().header_badges(), "ORGS  0 organisations  filter: id=acme · X clears  refreshing…");
    co_await o.take_one();  // ListLoaded
    const std::string all = o.view().header_badges().value_or("");
    // The launch filters narrow the rows, not the count, and the header names them.
    EXPECT_TRUE(all.ends_with("  filter: id=acme · X clears")) << all;
    EXPECT_EQ(all.find("refreshing"), std::string::npos) << all;
    o.press(key(U'/'));
    o.press(key(U'a'));
    o.press(key(platform::tui::Key::Enter));
    const std::string header = o.view().header_badges().value_or("");
    const std::string total = all.substr(6, all.find(' ', 6) - 6);  // "ORGS  N organisations"
    EXPECT_EQ(header, fmt::format("ORGS  1 / {} organisations  filter: id=acme · X clears", total)) << all;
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
    // (and the list) and keeps the plots child, whose shared plots are the same.
    o.press(key(platform::tui::Key::Esc));
    EXPECT_EQ(o.view().status_text(), "+acme │ groups");
    o.view().handle_action(view_contract::Action{view_contract::ActionId::Refresh});
    for (int i = 0; i < 4; ++i) co_await o.take_one();  // the detail, then the list
    EXPECT_EQ(o.gql_requests().size(), 4u);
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

// The double's state, and its organisations changed by `change` until the next reset.
nlohmann::json double_state(const kavro::test::ServiceDouble& service) {
  const std::string answer = kavro::test::loopback_http(service.port, "GET", "/__double/state");
  return nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
}
void change_orgs(const kavro::test::ServiceDouble& service, const std::function<void(nlohmann::json&)>& change) {
  nlohmann::json groups = double_state(service)["groups"];
  change(groups["orgs"]);
  kavro::test::loopback_http(service.port, "PUT", "/__double/state/groups", groups.dump());
}
nlohmann::json& org_of(nlohmann::json& orgs, std::string_view id) {
  for (nlohmann::json& org : orgs) {
    if (org["id"] == id) return org;
  }
  throw std::runtime_error("no such organisation");
}
nlohmann::json& team_of(nlohmann::json& orgs) {
  for (nlohmann::json& group : org_of(orgs, "acme")["groups"]) {
    if (group["id"] == "team") return group;
  }
  throw std::runtime_error("no team");
}

// On acme's groups: the team group found by a search, its members (made when drawn), its plots.
platform::runtime::Task<void> enter_team(Opened& o) {
  o.press(key(U'/'));
  for (char32_t c : std::u32string_view(U"team")) o.press(key(c));
  o.press(key(platform::tui::Key::Enter));
  o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));
  o.screen();
  o.press(key(U'l', platform::tui::key_mod::CONTROL));
  co_return;
}

// A reload after each kind of change, asked for on the list (the organisation entered
// again) or on the organisation's page: the team's members view and plots view are then
// given what a fresh window gives them; an organisation gone from the service leaves its
// page for the list, which says so, as a fresh window lists it no more.
TEST(OrganisationsView, AReloadGivesTheHostedViewsWhatAFreshWindowGivesThem) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    bool from_page;
    bool gone;
  };
  const auto role = [](nlohmann::json& orgs) {
    team_of(orgs)["admins"] = {"grace"};
    team_of(orgs)["members"] = {"demo"};
  };
  const auto share = [](nlohmann::json& orgs) {
    team_of(orgs)["plots"].push_back({{"id", "traffic"}, {"name", "Site traffic"}, {"author", {{"username", "demo"}}}});
  };
  const auto removed = [](nlohmann::json& orgs) { team_of(orgs)["members"] = {"demo"}; };
  const auto gone = [](nlohmann::json& orgs) {
    orgs.erase(std::ranges::find_if(orgs, [](const nlohmann::json& org) { return org["id"] == "acme"; }));
  };
  const Case cases[] = {
      {"a role changed, reloaded on the list", role, false, false},
      {"a role changed, reloaded on the page", role, true, false},
      {"a plot shared, reloaded on the list", share, false, false},
      {"a plot shared, reloaded on the page", share, true, false},
      {"a member removed, reloaded on the list", removed, false, false},
      {"a member removed, reloaded on the page", removed, true, false},
      {"the organisation gone, reloaded on the page", gone, true, true},
  };
  kavro::test::ServiceDouble service;
  for (const Case& c : cases) {
    service.reset();
    Opened o{service};
    Opened fresh{service};
    kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
      o.open(true, false, true);
      for (int i = 0; i < 2; ++i) co_await o.take_one();
      o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));  // acme
      for (int i = 0; i < 2; ++i) co_await o.take_one();
      co_await enter_team(o);
      EXPECT_EQ(o.view().status_text(), "+acme~team │ plots") << c.what;
      const std::map<ViewKind, std::string> before = o.last_given;
      o.press(key(platform::tui::Key::Esc));  // acme's groups
      o.press(key(platform::tui::Key::Esc));  // their search
      change_orgs(service, c.change);
      // Something is still to come (the window draws at its frame rate while it loads).
      const auto awaited = [&] { return o.view().frame_cadence() == view_contract::FrameCadence::Every33ms; };
      const auto refresh = view_contract::Action{view_contract::ActionId::Refresh};
      if (c.from_page) {
        o.view().handle_action(refresh);
        for (int i = 0; i < 2; ++i) co_await o.take_one();  // the detail
        EXPECT_TRUE(awaited()) << c.what << ": the list was not asked for";
        if (!awaited()) co_return;
        for (int i = 0; i < 2; ++i) co_await o.take_one();
      } else {
        o.press(key(platform::tui::Key::Esc));  // the list
        o.view().handle_action(refresh);
        for (int i = 0; i < 2; ++i) co_await o.take_one();
        o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));  // acme again
        EXPECT_TRUE(awaited()) << c.what << ": the stored detail was not asked for again";
        if (!awaited()) co_return;
        for (int i = 0; i < 2; ++i) co_await o.take_one();
      }

      fresh.open(true, false, true);
      for (int i = 0; i < 2; ++i) co_await fresh.take_one();
      if (c.gone) {
        EXPECT_FALSE(o.view().status_text()) << c.what;
        EXPECT_NE(o.footer().find("+acme is no longer listed"), std::string::npos) << c.what << ": " << o.footer();
        EXPECT_EQ(o.screen().find("Acme Corp"), std::string::npos) << c.what;
        EXPECT_EQ(fresh.screen().find("Acme Corp"), std::string::npos) << c.what;
      } else {
        co_await enter_team(o);
        fresh.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));
        for (int i = 0; i < 2; ++i) co_await fresh.take_one();
        co_await enter_team(fresh);
        EXPECT_EQ(o.view().status_text(), "+acme~team │ plots") << c.what;
        EXPECT_EQ(fresh.view().status_text(), "+acme~team │ plots") << c.what;
        EXPECT_EQ(o.last_given, fresh.last_given) << c.what;
        EXPECT_NE(o.last_given, before) << c.what << ": the change reached no hosted view";
      }
      o.driver->shutdown();
      fresh.driver->shutdown();
    }());
  }
}

// The launch filter of the list is named in its header, even when it hides every row, and
// X clears it with the cursor kept on its row.
TEST(OrganisationsView, ALaunchFilterIsNamedInTheHeaderUntilXClearsIt) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* named;
  };
  const Case cases[] = {
      {"a filter that hides every row", {"name~zzz"}, "filter: name~zzz · X clears"},
      {"a filter that keeps one", {"id=acme"}, "filter: id=acme · X clears"},
      {"a filter that does not parse", {"nosuchcolumn=x"}, "filter: nosuchcolumn=x · X clears"},
  };
  kavro::test::ServiceDouble service;
  for (const Case& c : cases) {
    Opened o{service};
    o.request.filter_args = c.args;
    kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
      o.open();
      for (int i = 0; i < 2; ++i) co_await o.take_one();
      const std::string header = o.view().header_badges().value_or("");
      EXPECT_NE(header.find(c.named), std::string::npos) << c.what << ": " << header;
      o.press(kavro::test::upper(U'X'));
      const std::string cleared = o.view().header_badges().value_or("");
      EXPECT_EQ(cleared.find("filter"), std::string::npos) << c.what << ": " << cleared;
      const std::string screen = o.screen();
      EXPECT_NE(screen.find("Acme Corp"), std::string::npos) << c.what << ": " << screen;
      EXPECT_NE(screen.find("zeta labs"), std::string::npos) << c.what << ": " << screen;
      EXPECT_NE(o.footer().find("/ search"), std::string::npos) << c.what << ": " << o.footer();
      o.driver->shutdown();
    }());
  }
}

// A member's profile opened from an organisation's members keeps the keys its footer
// offers: Shift+Enter brings the kind's hosted view to the front, as from the users window.
TEST(OrganisationsView, AMembersProfileHostsItsKindsAsTheUsersWindowDoes) {
  kavro::test::ServiceDouble service;
  Opened o{service};
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    o.open(true, true);
    for (int i = 0; i < 2; ++i) co_await o.take_one();
    o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));
    for (int i = 0; i < 2; ++i) co_await o.take_one();
    o.press(key(U'l', platform::tui::key_mod::CONTROL));  // acme's members
    const bool listed = co_await o.tick_late_until([&] { return o.screen().find("@demo") != std::string::npos; });
    EXPECT_TRUE(listed) << o.screen();
    // demo sorts first (founder); its profile opens on its plots, which a group shares.
    o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));
    const bool opened = co_await o.tick_late_until([&] { return o.screen().find("PROFILE · @demo") != std::string::npos; });
    EXPECT_TRUE(opened) << o.screen();
    EXPECT_NE(std::ranges::count(o.children, std::string("made 3")), 0) << "no plots view hosted for the profile";
    o.children.clear();
    o.press(key(platform::tui::Key::Enter, platform::tui::key_mod::SHIFT));
    EXPECT_NE(std::ranges::find_if(o.children, [](const std::string& e) { return e.starts_with("action "); }),
              o.children.end())
        << fmt::format("{}", fmt::join(o.children, ", "));
    o.driver->shutdown();
  }());
}

}  // namespace
}  // namespace kavro::apps::organisations
