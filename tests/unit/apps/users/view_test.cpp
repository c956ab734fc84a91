#include "apps/users/mod.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "platform/runtime/async.hpp"
#include "platform/tui/terminal.hpp"
#include "shell/views.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"
#include "support/screen.hpp"
#include "support/view_driver.hpp"
#include "view_contract/view_base.hpp"

namespace kavro::apps::users {
namespace {

namespace runtime = platform::runtime;
using kavro::test::ctrl;
using kavro::test::key;
using kavro::test::upper;
using kavro::test::ViewDriver;
using platform::tui::Key;
using platform::tui::KeyCode;
using platform::tui::KeyEvent;
using view_contract::InputLayer;
using view_contract::ViewKind;

const KeyEvent kShiftEnter{KeyCode::of(Key::Enter), platform::tui::key_mod::SHIFT};

// A users view against the double with the shell's real hosted-view factory; `hosting`
// makes it a hosted one.
struct UsersDriver : ViewDriver {
  explicit UsersDriver(kavro::test::ServiceDouble& service,
                       std::optional<view_contract::LaunchRequest> request = std::nullopt,
                       std::optional<Hosting> hosting = std::nullopt)
      : ViewDriver(
            service, ViewKind::Users,
            [hosting](const view_contract::ViewContext& context) {
              return hosting ? make_hosted_view(context, *hosting) : make_view(context);
            },
            std::move(request), "demo", shell::builtin_hosted_view_factory(), services::features::FlagSet{"f_images"}) {}

  bool has(std::string_view text) { return shows(text, 140, 40); }
  // Ticks until the screen shows `text`. (The check holds references only: g++ 12 frees a
  // temporary's copied string twice in a co_await.)
  runtime::Task<bool> until_shown(std::string text) {
    co_return co_await tick_until([this, &text] { return has(text); }, 200);
  }
};

TEST(UsersView, ListProfileHostedKindsAndTheBackChain) {
  kavro::test::ServiceDouble service;
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    UsersDriver driver(service);
    if (!driver.built()) {
      ADD_FAILURE() << "no users view";
      co_return;
    }
    view_contract::AppView& view = driver.view();
    EXPECT_EQ(view.short_code(), "u");
    EXPECT_EQ(view.kind(), ViewKind::Users);
    EXPECT_TRUE(co_await driver.until_shown("@linus"));
    EXPECT_EQ(view.header_badges(), "USERS  4 profiles  1 connected");
    const std::string list = kavro::test::joined(driver.screen(140, 40));
    // The signed-in account first, then the connected one.
    EXPECT_LT(list.find("@demo"), list.find("@ada")) << list;
    EXPECT_LT(list.find("@ada"), list.find("@grace")) << list;
    EXPECT_EQ(view.binding_scope(), "users");

    // ada's profile: the plots tab is the hosted plots view, scoped to ada.
    driver.press(U'j');
    driver.press(kShiftEnter);
    EXPECT_EQ(view.input_layer(), InputLayer::Search);
    EXPECT_TRUE(co_await driver.until_shown("weather"));
    std::string profile = kavro::test::joined(driver.screen(140, 40));
    EXPECT_NE(profile.find("PROFILE · @ada"), std::string::npos) << profile;
    EXPECT_NE(profile.find(" PLOTS 1 "), std::string::npos) << profile;
    EXPECT_EQ(profile.find("sales-q1"), std::string::npos) << profile;  // demo's plot stays out
    EXPECT_EQ(view.binding_scope(), "plots");
    // The status counts the hosted view's rows, as the tab does.
    EXPECT_EQ(view.status_text(), "@ada │ plots │ 1 resource");

    // Ctrl+l: the images tab, which the users view lists itself.
    driver.press(ctrl(U'l'));
    EXPECT_TRUE(co_await driver.until_shown("@ada/base"));
    profile = kavro::test::joined(driver.screen(140, 40));
    EXPECT_NE(profile.find("REPO / LABELS"), std::string::npos) << profile;
    EXPECT_LT(profile.find("@ada/base"), profile.find("@ada/tools")) << profile;
    EXPECT_EQ(view.binding_scope(), "users");
    EXPECT_EQ(view.status_text(), "@ada │ images │ 2 resources");
    // Shift+Enter on an image: its preview, closed by Esc.
    driver.press(kShiftEnter);
    EXPECT_TRUE(driver.has("q/Esc back to user assets"));
    EXPECT_EQ(view.header_badges(), "USERS  @ada  IMAGES  Base image");
    driver.press(Key::Esc);
    EXPECT_FALSE(driver.has("q/Esc back to user assets"));

    // Back to plots: the child kept its rows. Shift+Enter promotes it (its detail opens).
    driver.press(ctrl(U'h'));
    EXPECT_TRUE(driver.has("weather"));
    driver.press(kShiftEnter);
    EXPECT_FALSE(driver.has("PROFILE · @ada"));  // the child takes the whole body
    // Esc demotes it; Esc again, with the child at its root, closes the profile.
    driver.press(Key::Esc);
    EXPECT_TRUE(driver.has("PROFILE · @ada"));
    driver.press(Key::Esc);
    EXPECT_FALSE(driver.has("PROFILE · @ada"));
    EXPECT_TRUE(driver.has("@linus"));
    EXPECT_EQ(view.binding_scope(), "users");

    // Space marks, i opens the invitation dialog for the marks.
    driver.press(U' ');
    driver.press(U'i');
    EXPECT_EQ(view.input_layer(), InputLayer::Dialog);
    EXPECT_TRUE(view.is_modal_open());
  }());
}

// A stand-in for the plots view a profile hosts: records what reaches it, and types or
// shows a dialog when told to.
class StandInPlots final : public view_contract::ViewBase {
 public:
  explicit StandInPlots(std::vector<std::string>& log) : ViewBase(ViewKind::Plots), log_(log) {}
  bool typing = false;
  bool dialog = false;

  void set_username(std::string_view) override {}
  void handle_key(const platform::tui::Event&) override { log_.push_back("key"); }
  void handle_action(const view_contract::Action& action) override {
    log_.push_back(fmt::format("action {}", static_cast<int>(action.id)));
  }
  InputLayer input_layer() const override {
    return dialog ? InputLayer::Dialog : typing ? InputLayer::Search : InputLayer::Root;
  }
  void render(platform::tui::Frame&, platform::tui::Rect) override {}
  bool tick(view_contract::TickBudget&) override { return false; }
  std::optional<std::string> header_badges() const override { return "STAND-IN"; }
  bool is_text_input_active() const override { return typing; }
  view_contract::FrameCadence frame_cadence() const override { return view_contract::FrameCadence::None; }

 private:
  std::vector<std::string>& log_;
};

// What the users view keeps of a profile's kind view's keys (back, promotion, the tabs)
// applies only while that view types nothing and shows no dialog; else the key is its own.
TEST(UsersView, AKindViewTypingOrInADialogKeepsTheProfilesKeys) {
  struct Case {
    const char* what;
    bool promoted;
    bool typing;
    bool dialog;
    KeyEvent key;
    std::string reached;  // what the stand-in logged
    std::string header;   // the window's header afterwards
  };
  const KeyEvent q = key(U'q');
  const KeyEvent esc = key(Key::Esc);
  const Case cases[] = {
      {"q on the profile", false, false, false, q, "", "USERS  4 profiles  1 connected"},
      {"q typed on the profile", false, true, false, q, "key", "USERS  @ada  STAND-IN"},
      {"Ctrl+l typed on the profile", false, true, false, ctrl(U'l'), "key", "USERS  @ada  STAND-IN"},
      {"Shift+Enter promotes", false, false, false, kShiftEnter, "action 27", "STAND-IN"},
      {"Shift+Enter typed", false, true, false, kShiftEnter, "key", "USERS  @ada  STAND-IN"},
      {"Shift+Enter in a dialog", false, false, true, kShiftEnter, "key", "USERS  @ada  STAND-IN"},
      {"Esc demotes", true, false, false, esc, "action 21", "USERS  @ada  STAND-IN"},
      {"q demotes", true, false, false, q, "action 21", "USERS  @ada  STAND-IN"},
      {"q typed while promoted", true, true, false, q, "key", "STAND-IN"},
      {"Esc typed while promoted", true, true, false, esc, "key", "STAND-IN"},
      {"Esc in a dialog while promoted", true, false, true, esc, "key", "STAND-IN"},
  };
  kavro::test::ServiceDouble service;
  for (const Case& c : cases) {
    std::vector<std::string> log;
    StandInPlots* plots = nullptr;
    view_contract::HostedViewFactory hosted = [&](const view_contract::ViewContext& context, Hosting hosting) {
      if (context.kind != ViewKind::Plots) return shell::builtin_hosted_view_factory()(context, std::move(hosting));
      auto view = std::make_unique<StandInPlots>(log);
      plots = view.get();
      return std::unique_ptr<view_contract::AppView>(std::move(view));
    };
    kavro::testing::run_task([&]() -> runtime::Task<void> {
      ViewDriver driver(service, ViewKind::Users, make_view, std::nullopt, "demo", hosted);
      view_contract::AppView& view = driver.view();
      const bool listed = co_await driver.tick_until([&] { return driver.shows("@linus", 140, 40); }, 200);
      EXPECT_TRUE(listed) << c.what;
      driver.press(U'j');
      driver.press(kShiftEnter);  // ada's profile, on plots
      if (!plots) {
        ADD_FAILURE() << c.what << ": no plots view hosted";
        co_return;
      }
      if (c.promoted) driver.press(kShiftEnter);
      plots->typing = c.typing;
      plots->dialog = c.dialog;
      log.clear();
      driver.press(c.key);
      EXPECT_EQ(fmt::format("{}", fmt::join(log, ", ")), c.reached) << c.what;
      EXPECT_EQ(view.header_badges(), c.header) << c.what;
    }());
  }
}

// The list window's header: an active launch filter shows after the counts until X
// clears it, as in the other lists; the connected count is of the rows it keeps.
TEST(UsersView, ALaunchFilterShowsInTheHeaderUntilXClearsIt) {
  struct Case {
    std::vector<std::string> filter;
    std::string shown;  // once the rows are in
    std::string header;
  };
  const Case cases[] = {
      {{}, "@linus", "USERS  4 profiles  1 connected"},
      // The header counts every account, the filter named beside the count.
      {{"type=ORG"}, "@grace", "USERS  4 profiles  filter: type=ORG · X clears  1 connected"},
      {{"type~VERIFIED|ORG"}, "@ada", "USERS  4 profiles  filter: type~VERIFIED|ORG · X clears  1 connected"},
  };
  kavro::test::ServiceDouble service;
  for (const Case& c : cases) {
    kavro::testing::run_task([&]() -> runtime::Task<void> {
      view_contract::LaunchRequest request = view_contract::launch_request_for(ViewKind::Users);
      request.filter_args = c.filter;
      UsersDriver driver(service, request);
      view_contract::AppView& view = driver.view();
      EXPECT_TRUE(co_await driver.until_shown(c.shown));
      EXPECT_EQ(view.header_badges(), c.header);
      driver.press(upper(U'X'));
      EXPECT_EQ(view.header_badges(), "USERS  4 profiles  1 connected");
      EXPECT_TRUE(driver.has("@linus"));
    }());
  }
}

// A catalogue the load's cap cut says so in the header, beside the count of every account.
TEST(UsersView, TheHeaderSaysWhenTheCapCutTheCatalogue) {
  kavro::test::ServiceDouble service;
  kavro::test::loopback_http(service.port, "PUT", "/__double/state/user_catalog",
                             nlohmann::json{{"generated", 20400}}.dump());
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    UsersDriver driver(service);
    view_contract::AppView& view = driver.view();
    const bool loaded = co_await driver.tick_until([&] { return view.listed_count().value_or(0) > 0; });
    EXPECT_TRUE(loaded);
    const std::string header = view.header_badges().value_or("");
    EXPECT_TRUE(header.starts_with("USERS  20000 profiles  first 20,000 accounts  ")) << header;
  }());
}

std::string footer(view_contract::AppView& view) {
  platform::tui::Buffer buf(platform::tui::Rect{0, 0, 140, 1});
  platform::tui::Frame frame(buf, buf.area());
  view.render_footer(frame, buf.area());
  return kavro::test::rows_of(buf)[0];
}

// Each key of the users list does what the action it is bound to names, through the
// list window as on every list: the view keeps no numbers of its own for the actions,
// which an action inserted before them would silently shift onto others.
TEST(UsersView, ListKeysDoWhatTheirActionsName) {
  kavro::test::ServiceDouble service;
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    UsersDriver driver(service);
    view_contract::AppView& view = driver.view();
    EXPECT_TRUE(co_await driver.until_shown("@linus"));
    auto layer_is = [&](InputLayer layer) { return [&view, layer] { return view.input_layer() == layer; }; };
    auto footer_has = [&](std::string text) {
      return [&view, text] { return footer(view).find(text) != std::string::npos; };
    };
    struct Step {
      const char* what;
      KeyEvent key;
      std::function<bool()> holds;
    };
    const Step steps[] = {
        {"l opens the cursor's card", key(U'l'), layer_is(InputLayer::Secondary)},
        {"h closes it", key(U'h'), layer_is(InputLayer::Root)},
        {"Enter opens it", key(Key::Enter), layer_is(InputLayer::Secondary)},
        {"Esc closes it", key(Key::Esc), layer_is(InputLayer::Root)},
        {"j moves to the next account, whose card is closed", key(U'j'),
         layer_is(InputLayer::Root)},
        {"Space marks it", key(U' '), footer_has("1 SELECTED")},
        {"Ctrl+D goes half a page down, to the last account", ctrl(U'd'), layer_is(InputLayer::Root)},
        {"Space marks that one too", key(U' '), footer_has("2 SELECTED")},
        {"/ opens the search", key(U'/'), [&] { return view.search_prompt().has_value(); }},
        {"the search takes the keys", key(U'j'),
         [&] { return view.search_prompt() && view.search_prompt()->query == "j"; }},
        {"Esc leaves it", key(Key::Esc),
         [&] { return !view.search_prompt() && !view.is_text_input_active(); }},
        {"i invites the marked accounts", key(U'i'), layer_is(InputLayer::Dialog)},
    };
    for (const Step& step : steps) {
      driver.press(step.key);
      EXPECT_TRUE(step.holds()) << step.what << "\n" << kavro::test::joined(driver.screen(140, 40));
    }
  }());
}

TEST(UsersView, AMemberContextListsMembersAndOpensANestedView) {
  kavro::test::ServiceDouble service;
  domain::accounts::MemberContext members;
  domain::accounts::UserRow eve;
  eve.username = "eve";
  eve.name = "Invited Eve";
  members.members["ada"] = {"ada", {}, "admin"};
  members.members["eve"] = {"eve", eve, "member?"};
  members.kind_keys[services::resource_catalog::index_of(services::resource_catalog::Kind::Plot)] = {"ada/weather"};
  Hosting hosting;
  hosting.members = members;
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    UsersDriver driver(service, std::nullopt, hosting);
    if (!driver.built()) {
      ADD_FAILURE() << "no users view";
      co_return;
    }
    view_contract::AppView& view = driver.view();
    EXPECT_TRUE(co_await driver.until_shown("@eve"));
    const std::string list = kavro::test::joined(driver.screen(140, 40));
    EXPECT_NE(list.find("ADMIN"), std::string::npos) << list;
    EXPECT_NE(list.find("MEMBER?"), std::string::npos) << list;
    EXPECT_EQ(list.find("@linus"), std::string::npos) << list;
    EXPECT_EQ(view.header_badges(), "USERS  2 profiles  1 connected");
    // ada's nested view shows her plots tab through the group's keys.
    driver.press(kShiftEnter);
    EXPECT_TRUE(co_await driver.until_shown("weather"));
    EXPECT_TRUE(driver.has("PROFILE · @ada"));
    // q with the child at its root closes the nested view's profile and the nested view.
    driver.press(U'q');
    EXPECT_TRUE(driver.has("MEMBER?"));
  }());
}

}  // namespace
}  // namespace kavro::apps::users
