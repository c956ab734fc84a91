#include "apps/users/mod.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/async.hpp"
#include "platform/tui/terminal.hpp"
#include "shell/views.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"
#include "support/screen.hpp"

namespace kavro::apps::users {
namespace {

namespace runtime = platform::runtime;
using platform::tui::Key;
using platform::tui::KeyCode;
using platform::tui::KeyEvent;
using view_contract::ActionId;
using view_contract::InputLayer;
using view_contract::ViewKind;

KeyEvent key(char32_t c, platform::tui::KeyModifiers mods = platform::tui::key_mod::NONE) {
  return KeyEvent{KeyCode::character(c), mods};
}
KeyEvent special(Key k, platform::tui::KeyModifiers mods = platform::tui::key_mod::NONE) {
  return KeyEvent{KeyCode::of(k), mods};
}
const KeyEvent kShiftEnter = special(Key::Enter, platform::tui::key_mod::SHIFT);

// A users view against the double with the shell's real hosted-view factory.
struct Opened {
  explicit Opened(kavro::test::ServiceDouble& service, features::FlagSet flags = {"f_images"})
      : connection{service.url, service.token, {}, {}, nullptr} {
    connection.feature_flags.replace(std::move(flags));
  }

  view_contract::ViewContext context() {
    return {ViewKind::Users, connection, "demo", bindings, startup, profile, request, shell::builtin_hosted_view_factory()};
  }

  view_contract::ConnectionSettings connection;
  view_contract::bindings::BindingTable bindings = view_contract::bindings::default_table();
  cli::config::StartupArgs startup;
  std::optional<std::string> profile;
  view_contract::LaunchRequest request = view_contract::launch_request_for(ViewKind::Users);
};

std::string screen(view_contract::AppView& view, std::uint16_t w = 140, std::uint16_t h = 40) {
  platform::tui::Buffer buf(platform::tui::Rect{0, 0, w, h});
  platform::tui::Frame frame(buf, buf.area());
  view.render(frame, buf.area());
  return kavro::test::joined(kavro::test::rows_of(buf));
}

// Ticks, waiting for the view's backends between ticks, until `done` holds.
runtime::Task<bool> tick_until(view_contract::AppView& view, std::function<bool()> done, int ticks = 200) {
  for (int i = 0; i < ticks; ++i) {
    if (done()) co_return true;
    auto budget = responsiveness::TickBudget::make(8, std::chrono::seconds(5));
    if (view.tick(budget)) continue;
    co_await runtime::notified(*view.wake_handle());
  }
  co_return done();
}

TEST(UsersView, ListProfileHostedKindsAndTheBackChain) {
  kavro::test::ServiceDouble service;
  Opened opened(service);
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    auto view = make_view(opened.context());
    if (!view) {
      ADD_FAILURE() << "no users view";
      co_return;
    }
    view->apply_launch(opened.request);
    EXPECT_EQ(view->short_code(), "u");
    EXPECT_EQ(view->kind(), ViewKind::Users);
    EXPECT_TRUE(co_await tick_until(*view, [&] { return screen(*view).find("@linus") != std::string::npos; }));
    EXPECT_EQ(view->header_badges(), "USERS  4 profiles  1 connected");
    const std::string list = screen(*view);
    // The signed-in account first, then the connected one.
    EXPECT_LT(list.find("@demo"), list.find("@ada")) << list;
    EXPECT_LT(list.find("@ada"), list.find("@grace")) << list;
    EXPECT_EQ(view->binding_scope(), "users");

    // ada's profile: the plots tab is the hosted plots view, scoped to ada.
    view->handle_key(key(U'j'));
    view->handle_key(kShiftEnter);
    EXPECT_EQ(view->input_layer(), InputLayer::Search);
    EXPECT_TRUE(co_await tick_until(*view, [&] { return screen(*view).find("weather") != std::string::npos; }));
    std::string profile = screen(*view);
    EXPECT_NE(profile.find("PROFILE · @ada"), std::string::npos) << profile;
    EXPECT_NE(profile.find(" PLOTS 1 "), std::string::npos) << profile;
    EXPECT_EQ(profile.find("sales-q1"), std::string::npos) << profile;  // demo's plot stays out
    EXPECT_EQ(view->binding_scope(), "plots");
    // The status counts the hosted view's rows, as the tab does.
    EXPECT_EQ(view->status_text(), "@ada │ plots │ 1 resources");

    // Ctrl+l: the images tab, which the users view lists itself.
    view->handle_key(key(U'l', platform::tui::key_mod::CONTROL));
    EXPECT_TRUE(co_await tick_until(*view, [&] { return screen(*view).find("@ada/base") != std::string::npos; }));
    profile = screen(*view);
    EXPECT_NE(profile.find("REPO / LABELS"), std::string::npos) << profile;
    EXPECT_LT(profile.find("@ada/base"), profile.find("@ada/tools")) << profile;
    EXPECT_EQ(view->binding_scope(), "users");
    EXPECT_EQ(view->status_text(), "@ada │ images │ 2 resources");
    // Shift+Enter on an image: its preview, closed by Esc.
    view->handle_key(kShiftEnter);
    EXPECT_NE(screen(*view).find("q/Esc back to user assets"), std::string::npos);
    EXPECT_EQ(view->header_badges(), "USERS  @ada  IMAGES  Base image");
    view->handle_key(special(Key::Esc));
    EXPECT_EQ(screen(*view).find("q/Esc back to user assets"), std::string::npos);

    // Back to plots: the child kept its rows. Shift+Enter promotes it (its detail opens).
    view->handle_key(key(U'h', platform::tui::key_mod::CONTROL));
    EXPECT_NE(screen(*view).find("weather"), std::string::npos);
    view->handle_key(kShiftEnter);
    EXPECT_EQ(screen(*view).find("PROFILE · @ada"), std::string::npos);  // the child takes the whole body
    // Esc demotes it; Esc again, with the child at its root, closes the profile.
    view->handle_key(special(Key::Esc));
    EXPECT_NE(screen(*view).find("PROFILE · @ada"), std::string::npos);
    view->handle_key(special(Key::Esc));
    EXPECT_EQ(screen(*view).find("PROFILE · @ada"), std::string::npos);
    EXPECT_NE(screen(*view).find("@linus"), std::string::npos);
    EXPECT_EQ(view->binding_scope(), "users");

    // Space marks, i opens the invitation dialog for the marks.
    view->handle_key(key(U' '));
    view->handle_key(key(U'i'));
    EXPECT_EQ(view->input_layer(), InputLayer::Dialog);
    EXPECT_TRUE(view->is_modal_open());
    view->shutdown();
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
  Opened opened(service);
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    auto view = make_view(opened.context());
    view->apply_launch(opened.request);
    EXPECT_TRUE(co_await tick_until(*view, [&] { return screen(*view).find("@linus") != std::string::npos; }));
    auto layer_is = [&](InputLayer layer) { return [&view, layer] { return view->input_layer() == layer; }; };
    auto footer_has = [&](std::string text) {
      return [&view, text] { return footer(*view).find(text) != std::string::npos; };
    };
    struct Step {
      const char* what;
      KeyEvent key;
      std::function<bool()> holds;
    };
    const Step steps[] = {
        {"l opens the cursor's card", key(U'l'), layer_is(InputLayer::Secondary)},
        {"h closes it", key(U'h'), layer_is(InputLayer::Root)},
        {"Enter opens it", special(Key::Enter), layer_is(InputLayer::Secondary)},
        {"Esc closes it", special(Key::Esc), layer_is(InputLayer::Root)},
        {"j moves to the next account, whose card is closed", key(U'j'), layer_is(InputLayer::Root)},
        {"Space marks it", key(U' '), footer_has("1 SELECTED")},
        {"Ctrl+D goes half a page down, to the last account", key(U'd', platform::tui::key_mod::CONTROL),
         layer_is(InputLayer::Root)},
        {"Space marks that one too", key(U' '), footer_has("2 SELECTED")},
        {"/ opens the search", key(U'/'), [&] { return view->search_prompt().has_value(); }},
        {"the search takes the keys", key(U'j'), [&] { return view->search_prompt()->query == "j"; }},
        {"Esc leaves it", special(Key::Esc), [&] { return !view->search_prompt() && !view->is_text_input_active(); }},
        {"i invites the marked accounts", key(U'i'), layer_is(InputLayer::Dialog)},
    };
    for (const Step& step : steps) {
      view->handle_key(step.key);
      EXPECT_TRUE(step.holds()) << step.what << "\n" << screen(*view);
    }
    view->shutdown();
  }());
}

TEST(UsersView, AMemberContextListsMembersAndOpensANestedView) {
  kavro::test::ServiceDouble service;
  Opened opened(service);
  view_contract::MemberContext members;
  view_contract::UserRow eve;
  eve.username = "eve";
  eve.name = "Invited Eve";
  members.members["ada"] = {"ada", {}, "admin"};
  members.members["eve"] = {"eve", eve, "member?"};
  members.kind_keys[view_contract::index_of(view_contract::UserResourceKind::Plots)] = {"ada/weather"};
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    Hosting hosting;
    hosting.members = members;
    auto view = make_hosted_view(opened.context(), std::move(hosting));
    if (!view) {
      ADD_FAILURE() << "no users view";
      co_return;
    }
    EXPECT_TRUE(co_await tick_until(*view, [&] { return screen(*view).find("@eve") != std::string::npos; }));
    const std::string list = screen(*view);
    EXPECT_NE(list.find("ADMIN"), std::string::npos) << list;
    EXPECT_NE(list.find("MEMBER?"), std::string::npos) << list;
    EXPECT_EQ(list.find("@linus"), std::string::npos) << list;
    EXPECT_EQ(view->header_badges(), "USERS  2 profiles  1 connected");
    // ada's nested view shows her plots tab through the group's keys.
    view->handle_key(kShiftEnter);
    EXPECT_TRUE(co_await tick_until(*view, [&] { return screen(*view).find("weather") != std::string::npos; }));
    EXPECT_NE(screen(*view).find("PROFILE · @ada"), std::string::npos);
    // q with the child at its root closes the nested view's profile and the nested view.
    view->handle_key(key(U'q'));
    EXPECT_NE(screen(*view).find("MEMBER?"), std::string::npos);
    view->shutdown();
  }());
}

}  // namespace
}  // namespace kavro::apps::users
