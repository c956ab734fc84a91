#include "apps/plots/mod.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/async.hpp"
#include "platform/tui/terminal.hpp"
#include "support/live_services.hpp"
#include "support/run_task.hpp"

namespace kavro::apps::plots {
namespace {

using platform::tui::Buffer;
using platform::tui::Rect;

std::string screen_of(view_contract::AppView& view) {
  Buffer buf(Rect{0, 0, 100, 30});
  platform::tui::Frame frame(buf, buf.area());
  view.render(frame, buf.area());
  std::string out;
  for (std::uint16_t y = 0; y < 30; ++y) {
    for (std::uint16_t x = 0; x < 100; ++x) out += buf.cell(x, y)->symbol;
    out += '\n';
  }
  return out;
}

platform::tui::Event key(char32_t c) {
  return platform::tui::KeyEvent{platform::tui::KeyCode::character(c)};
}

// Ticks the view one event at a time, waiting for its backend between events.
platform::runtime::Task<void> take_one(view_contract::AppView& view) {
  for (;;) {
    auto budget = responsiveness::TickBudget::make(1, std::chrono::seconds(5));
    if (view.tick(budget)) co_return;
    co_await platform::runtime::notified(*view.wake_handle());
  }
}

TEST(PlotsView, AnAnswerForAPreviewThatMovedOnIsDropped) {
  kavro::test::ServiceDouble service;
  const view_contract::ConnectionSettings connection{service.url, service.token, {}, {}, nullptr};
  const auto bindings = apps::view_contract::bindings::default_table();
  const cli::config::StartupArgs startup;
  const std::optional<std::string> profile;
  const auto request = view_contract::launch_request_for(view_contract::ViewKind::Plots);
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    auto view = make_view({view_contract::ViewKind::Plots, connection, "demo", bindings, startup, profile, request});
    view->apply_launch(request);
    co_await take_one(*view);  // CatalogLoading
    co_await take_one(*view);  // CatalogLoaded
    std::string screen = screen_of(*view);
    EXPECT_NE(screen.find("sales-q1"), std::string::npos) << screen;
    EXPECT_EQ(view->header_badges(), "PLOTS  MY  4 plots  a:all");

    // The preview of the first row, closed at once, its answer taken after; then the
    // second row's. (A newer preview would stop the older one's fetch in the backend, so
    // the first answer is taken before the second is asked for.)
    view->handle_key(key(U'x'));
    view->handle_key(key(U'q'));
    co_await take_one(*view);  // the first row's rendering: dropped
    screen = screen_of(*view);
    EXPECT_EQ(screen.find(" PLOT @demo/sales-q1 "), std::string::npos) << screen;
    view->handle_key(key(U'j'));
    view->handle_key(key(U'x'));
    screen = screen_of(*view);
    EXPECT_NE(screen.find("Loading ANSI plot…"), std::string::npos) << screen;
    co_await take_one(*view);  // the second row's
    screen = screen_of(*view);
    EXPECT_NE(screen.find(" PLOT @demo/traffic "), std::string::npos) << screen;
    EXPECT_NE(screen.find("90x19 preview"), std::string::npos) << screen;
    view->shutdown();
  }());
}

// A view of the double's plots, its first catalogue taken.
struct Opened {
  kavro::test::ServiceDouble& service;
  view_contract::ConnectionSettings connection{service.url, service.token, {}, {}, nullptr};
  apps::view_contract::bindings::BindingTable bindings = apps::view_contract::bindings::default_table();
  cli::config::StartupArgs startup;
  std::optional<std::string> profile;
  view_contract::LaunchRequest request = view_contract::launch_request_for(view_contract::ViewKind::Plots);

  view_contract::ViewContext context() const {
    return {view_contract::ViewKind::Plots, connection, "demo", bindings, startup, profile, request};
  }
};

bool shows(view_contract::AppView& view, std::string_view text) {
  return screen_of(view).find(text) != std::string::npos;
}

TEST(PlotsView, HostedForAGroupShowsOnlyItsKeysAndOffersNoScope) {
  kavro::test::ServiceDouble service;
  Opened opened{service};
  platform::runtime::WakeHandle host;
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    auto view = make_hosted_view(opened.context(), Hosting{.group_keys = std::set<std::string>{"ada/weather", "demo/traffic"},
                                                            .wake = host});
    view->apply_launch(opened.request);
    co_await take_one(*view);  // CatalogLoading
    co_await take_one(*view);  // CatalogLoaded
    EXPECT_EQ(&view->wake_handle()->core(), &host.core());  // its backends wake the host
    EXPECT_EQ(view->header_badges(), "PLOTS  2 plots");
    const std::string screen = screen_of(*view);
    EXPECT_NE(screen.find("@ada/weather"), std::string::npos) << screen;
    EXPECT_NE(screen.find("@demo/traffic"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("sales-q1"), std::string::npos) << screen;
    view->handle_key(key(U'a'));  // no scope to switch
    EXPECT_EQ(view->header_badges(), "PLOTS  2 plots");
    view->shutdown();
  }());
}

TEST(PlotsView, HostedForAnOwnerShowsOnlyTheirs) {
  kavro::test::ServiceDouble service;
  Opened opened{service};
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    auto view = make_hosted_view(opened.context(), Hosting{.owner = std::string("ADA")});
    co_await take_one(*view);
    co_await take_one(*view);
    EXPECT_EQ(view->header_badges(), "PLOTS  1 plot");
    EXPECT_TRUE(shows(*view, "@ada/weather"));
    view->shutdown();
  }());
}

TEST(PlotsView, DetailPageShowsTheConversationsAndRefreshesThem) {
  kavro::test::ServiceDouble service;
  Opened opened{service};
  opened.request.target = "sales-q1";
  opened.request.target_given = true;
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    auto view = make_view(opened.context());
    view->apply_launch(opened.request);
    co_await take_one(*view);  // CatalogLoading
    co_await take_one(*view);  // CatalogLoaded: the detail page opens and asks
    EXPECT_TRUE(shows(*view, "Loading conversations…"));
    EXPECT_EQ(view->frame_cadence(), view_contract::FrameCadence::Every33ms);
    co_await take_one(*view);  // DetailLoaded
    std::string screen = screen_of(*view);
    EXPECT_NE(screen.find("CONVERSATIONS (1)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Yes, through the 31st."), std::string::npos) << screen;
    EXPECT_EQ(view->frame_cadence(), view_contract::FrameCadence::None);

    // Ctrl+R asks again: both halves load, the old thread stays until the answer.
    service.inject({{"operation", "GetTopics"}, {"status", 200}, {"body", {{"errors", {{{"message", "topics down"}}}}}}});
    view->handle_action(view_contract::Action{view_contract::ActionId::Refresh});
    EXPECT_EQ(view->frame_cadence(), view_contract::FrameCadence::Every33ms);
    co_await take_one(*view);
    screen = screen_of(*view);
    EXPECT_NE(screen.find("topics down"), std::string::npos) << screen;
    EXPECT_NE(screen.find("98x15 full"), std::string::npos) << screen;  // the rendering half still came
    view->shutdown();
  }());
}

TEST(PlotsView, ASearchKeepsTheCursorsPlaceAndTheFooterFitsItsWidth) {
  kavro::test::ServiceDouble service;
  Opened opened{service};
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    auto view = make_view(opened.context());
    co_await take_one(*view);
    co_await take_one(*view);
    view->handle_key(key(U'a'));  // all: sales-q1, traffic, weather, old-chart, bad-name
    view->handle_key(key(U'j'));
    view->handle_key(key(U'j'));
    view->handle_key(key(U'/'));
    for (char32_t c : std::u32string_view(U"demo")) view->handle_key(key(c));  // the third row stays selected
    view->handle_key(platform::tui::KeyEvent{platform::tui::KeyCode{platform::tui::Key::Enter}});
    view->handle_key(key(U'x'));
    EXPECT_TRUE(shows(*view, " PLOT @demo/old-chart ")) << screen_of(*view);
    view->handle_key(key(U'q'));

    Buffer one(Rect{0, 0, 1, 1});
    platform::tui::Frame frame(one, one.area());
    view->handle_key(key(U'q'));  // the search goes, the hints come back
    view->render_footer(frame, one.area());
    EXPECT_EQ(one.cell(0, 0)->symbol, "…");
    view->shutdown();
  }());
}

// A plot's log is a terminal rendering: its SGR colours reach the screen, the sequences do not.
TEST(PlotsView, LogsKeepTheirColours) {
  kavro::test::ServiceDouble service;
  nlohmann::json logs = nlohmann::json::object();
  for (const char* key : {"demo/sales-q1", "demo/traffic", "demo/old-chart", "demo/bad-name"}) {
    logs[key] = "\x1b[31mred alert\x1b[0m\nplain line\n";
  }
  kavro::test::loopback_http(service.port, "PUT", "/__double/state/visuals", nlohmann::json{{"log", logs}}.dump());
  Opened opened{service};
  kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
    auto view = make_view(opened.context());
    view->apply_launch(opened.request);
    co_await take_one(*view);  // CatalogLoading
    co_await take_one(*view);  // CatalogLoaded
    view->handle_action(view_contract::Action{view_contract::ActionId::PlotLogs, 0});
    co_await take_one(*view);  // the log
    Buffer buf(Rect{0, 0, 100, 30});
    platform::tui::Frame frame(buf, buf.area());
    view->render(frame, buf.area());
    std::optional<platform::tui::Position> at;
    for (std::uint16_t y = 0; y < 30 && !at; ++y) {
      for (std::uint16_t x = 0; x + 9 <= 100; ++x) {
        std::string word;
        for (std::uint16_t i = 0; i < 9; ++i) word += buf.cell(static_cast<std::uint16_t>(x + i), y)->symbol;
        if (word == "red alert") {
          at = platform::tui::Position{x, y};
          break;
        }
      }
    }
    EXPECT_TRUE(at) << screen_of(*view);
    if (at) {
      EXPECT_EQ(buf.cell(at->x, at->y)->fg, platform::tui::Color::Red);
      EXPECT_EQ(buf.cell(at->x, static_cast<std::uint16_t>(at->y + 1))->symbol, "p");
      EXPECT_NE(buf.cell(at->x, static_cast<std::uint16_t>(at->y + 1))->fg, platform::tui::Color::Red);
    }
    EXPECT_EQ(screen_of(*view).find("[31m"), std::string::npos);
    view->shutdown();
  }());
}

std::string screen_at(view_contract::AppView& view, std::uint16_t width, std::uint16_t height) {
  Buffer buf(Rect{0, 0, width, height});
  platform::tui::Frame frame(buf, buf.area());
  view.render(frame, buf.area());
  std::string out;
  for (std::uint16_t y = 0; y < height; ++y) {
    for (std::uint16_t x = 0; x < width; ++x) out += buf.cell(x, y)->symbol;
    out += '\n';
  }
  return out;
}

// The two read-only pages of a plot, its log and its preview: the shell's "first" and
// "last" (gg, G) scroll them; drawn too small they say so and take no keys but Esc, which
// closes them.
TEST(PlotsView, PagesScrollToTheirEndsAndSayWhenTooSmall) {
  struct Page {
    const char* name;
    const char* state_key;  // the double's text for it
    char32_t open;
    const char* title;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> too_small;  // the view's areas
  };
  // 60x20 and 40x12 terminals leave the view 17 and 9 rows; the preview needs 48x16.
  const Page pages[] = {{"the log", "log", U'L', " PLOT LOG ", {{60, 17}, {40, 9}}},
                        {"the preview", "ansi", U'x', " PLOT @demo/sales-q1 ", {{47, 30}, {60, 15}, {40, 9}}}};
  for (const Page& page : pages) {
    SCOPED_TRACE(page.name);
    kavro::test::ServiceDouble service;
    std::string text;
    for (int i = 1; i <= 80; ++i) text += fmt::format("row {:02}\n", i);
    nlohmann::json texts = nlohmann::json::object();
    for (const char* key : {"demo/sales-q1", "demo/traffic", "demo/old-chart", "demo/bad-name"}) texts[key] = text;
    kavro::test::loopback_http(service.port, "PUT", "/__double/state/visuals",
                               nlohmann::json{{page.state_key, texts}}.dump());
    Opened opened{service};
    kavro::testing::run_task([&]() -> platform::runtime::Task<void> {
      auto view = make_view(opened.context());
      view->apply_launch(opened.request);
      co_await take_one(*view);  // CatalogLoading
      co_await take_one(*view);  // CatalogLoaded
      if (page.open == U'L') {
        view->handle_action(view_contract::Action{view_contract::ActionId::PlotLogs, 0});
      } else {
        view->handle_key(key(page.open));
      }
      co_await take_one(*view);  // the text
      std::string screen = screen_of(*view);
      EXPECT_NE(screen.find(page.title), std::string::npos) << screen;
      CO_ASSERT(screen.find(page.title) != std::string::npos);

      view->handle_action(view_contract::Action{view_contract::ActionId::NavFirst, 0});
      screen = screen_of(*view);
      EXPECT_NE(screen.find("row 01"), std::string::npos) << screen;
      EXPECT_EQ(screen.find("row 80"), std::string::npos) << screen;
      view->handle_action(view_contract::Action{view_contract::ActionId::NavLast, 0});
      screen = screen_of(*view);
      EXPECT_EQ(screen.find("row 01"), std::string::npos) << screen;
      EXPECT_NE(screen.find("row 80"), std::string::npos) << screen;

      for (const auto& [w, h] : page.too_small) {
        screen = screen_at(*view, w, h);
        EXPECT_NE(screen.find("Window too small"), std::string::npos) << w << "x" << h << "\n" << screen;
      }
      view->handle_action(view_contract::Action{view_contract::ActionId::NavFirst, 0});
      view->handle_key(key(U'k'));
      view->handle_key(key(U'q'));
      screen = screen_at(*view, 40, 9);
      EXPECT_NE(screen.find("Window too small"), std::string::npos) << "q is not taken:\n" << screen;
      view->handle_key(platform::tui::KeyEvent{platform::tui::KeyCode::of(platform::tui::Key::Esc)});
      screen = screen_of(*view);
      EXPECT_EQ(screen.find(page.title), std::string::npos) << "Esc closes it:\n" << screen;
      EXPECT_EQ(screen.find("Window too small"), std::string::npos) << screen;
      view->shutdown();
    }());
  }
}

}  // namespace
}  // namespace kavro::apps::plots
