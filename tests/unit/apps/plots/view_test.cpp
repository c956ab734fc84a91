#include "apps/plots/mod.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/async.hpp"
#include "platform/tui/terminal.hpp"
#include "support/double_suite.hpp"
#include "support/run_task.hpp"
#include "support/screen.hpp"
#include "support/view_driver.hpp"

namespace kavro::apps::plots {
namespace {

namespace tui = platform::tui;
namespace rt = platform::runtime;
using test::ViewDriver;
using view_contract::ViewKind;

std::string screen_of(ViewDriver& driver, std::uint16_t width = 100, std::uint16_t height = 30) {
  return test::joined(driver.screen(width, height));
}

// One double for the file; each view test starts from its fixtures.
class PlotsView : public kavro::testing::DoubleSuite {
 protected:
  static test::ServiceDouble& service() { return *double_; }
};

// The view hosted with `hosting`, as a container builds it.
ViewDriver::Factory hosted_by(Hosting hosting) {
  return [hosting](const view_contract::ViewContext& context) { return make_hosted_view(context, hosting); };
}

TEST_F(PlotsView, AnAnswerForAPreviewThatMovedOnIsDropped) {
  kavro::testing::run_task([&]() -> rt::Task<void> {
    ViewDriver driver(service(), ViewKind::Plots, make_view);
    co_await driver.take_one();  // CatalogLoading
    co_await driver.take_one();  // CatalogLoaded
    std::string screen = screen_of(driver);
    EXPECT_NE(screen.find("sales-q1"), std::string::npos) << screen;
    EXPECT_EQ(driver.view().header_badges(), "PLOTS  MY  4 plots  a:all");

    // The preview of the first row, closed at once, its answer taken after; then the
    // second row's. (A newer preview would stop the older one's fetch in the backend, so
    // the first answer is taken before the second is asked for.)
    driver.press(U'x');
    driver.press(U'q');
    co_await driver.take_one();  // the first row's rendering: dropped
    screen = screen_of(driver);
    EXPECT_EQ(screen.find(" PLOT @demo/sales-q1 "), std::string::npos) << screen;
    driver.press(U'j');
    driver.press(U'x');
    screen = screen_of(driver);
    EXPECT_NE(screen.find("Loading ANSI plot…"), std::string::npos) << screen;
    co_await driver.take_one();  // the second row's
    screen = screen_of(driver);
    EXPECT_NE(screen.find(" PLOT @demo/traffic "), std::string::npos) << screen;
    EXPECT_NE(screen.find("90x19 preview"), std::string::npos) << screen;
  }());
}

TEST_F(PlotsView, HostedForAGroupShowsOnlyItsKeysAndOffersNoScope) {
  platform::runtime::WakeHandle host;
  kavro::testing::run_task([&]() -> rt::Task<void> {
    ViewDriver driver(service(), ViewKind::Plots,
                      hosted_by(Hosting{.group_keys = std::set<std::string>{"ada/weather", "demo/traffic"}, .wake = host}));
    auto& view = driver.view();
    co_await driver.take_one();  // CatalogLoading
    co_await driver.take_one();  // CatalogLoaded
    EXPECT_EQ(&view.wake_handle()->core(), &host.core());  // its backends wake the host
    EXPECT_EQ(view.header_badges(), "PLOTS  2 plots");
    const std::string screen = screen_of(driver);
    EXPECT_NE(screen.find("@ada/weather"), std::string::npos) << screen;
    EXPECT_NE(screen.find("@demo/traffic"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("sales-q1"), std::string::npos) << screen;
    driver.press(U'a');  // no scope to switch
    EXPECT_EQ(view.header_badges(), "PLOTS  2 plots");
  }());
}

TEST_F(PlotsView, HostedForAnOwnerShowsOnlyTheirs) {
  kavro::testing::run_task([&]() -> rt::Task<void> {
    // The users view builds it so, and applies no launch request to it.
    ViewDriver driver(service(), ViewKind::Plots, hosted_by(Hosting{.owner = std::string("ADA")}), std::nullopt, "demo",
                      {}, std::nullopt, false);
    co_await driver.take_one();
    co_await driver.take_one();
    EXPECT_EQ(driver.view().header_badges(), "PLOTS  1 plot");
    EXPECT_TRUE(driver.shows("@ada/weather"));
  }());
}

TEST_F(PlotsView, DetailPageShowsTheConversationsAndRefreshesThem) {
  auto request = view_contract::launch_request_for(ViewKind::Plots);
  request.target = "sales-q1";
  request.target_given = true;
  kavro::testing::run_task([&]() -> rt::Task<void> {
    ViewDriver driver(service(), ViewKind::Plots, make_view, request);
    auto& view = driver.view();
    co_await driver.take_one();  // CatalogLoading
    co_await driver.take_one();  // CatalogLoaded: the detail page opens and asks
    EXPECT_TRUE(driver.shows("Loading conversations…"));
    EXPECT_EQ(view.frame_cadence(), view_contract::FrameCadence::Every33ms);
    co_await driver.take_one();  // DetailLoaded
    std::string screen = screen_of(driver);
    EXPECT_NE(screen.find("CONVERSATIONS (1)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Yes, through the 31st."), std::string::npos) << screen;
    EXPECT_EQ(view.frame_cadence(), view_contract::FrameCadence::None);

    // Ctrl+R asks again: both halves load, the old thread stays until the answer.
    service().inject({{"operation", "GetTopics"}, {"status", 200}, {"body", {{"errors", {{{"message", "topics down"}}}}}}});
    view.handle_action(view_contract::Action{view_contract::ActionId::Refresh});
    EXPECT_EQ(view.frame_cadence(), view_contract::FrameCadence::Every33ms);
    co_await driver.take_one();
    screen = screen_of(driver);
    EXPECT_NE(screen.find("topics down"), std::string::npos) << screen;
    EXPECT_NE(screen.find("98x15 full"), std::string::npos) << screen;  // the rendering half still came
  }());
}

TEST_F(PlotsView, ASearchMovesTheCursorByItsRuleAndTheFooterFitsItsWidth) {
  kavro::testing::run_task([&]() -> rt::Task<void> {
    ViewDriver driver(service(), ViewKind::Plots, make_view);
    co_await driver.take_one();
    co_await driver.take_one();
    driver.press(U'a');  // all: sales-q1, traffic, weather, old-chart, bad-name
    driver.press(U'j');
    driver.press(U'j');
    driver.press(U'/');
    driver.type(U"demo");  // weather is not demo's: the cursor goes to the first match
    driver.press(tui::Key::Enter);
    driver.press(U'x');
    EXPECT_TRUE(driver.shows(" PLOT @demo/sales-q1 ")) << screen_of(driver);
    driver.press(U'q');

    tui::Buffer one(tui::Rect{0, 0, 1, 1});
    tui::Frame frame(one, one.area());
    driver.press(U'q');  // the search goes, the hints come back
    driver.view().render_footer(frame, one.area());
    EXPECT_EQ(one.cell(0, 0)->symbol, "…");
  }());
}

// A plot's log is a terminal rendering: its SGR colours reach the screen, the sequences do not.
TEST_F(PlotsView, LogsKeepTheirColours) {
  nlohmann::json logs = nlohmann::json::object();
  for (const char* key : {"demo/sales-q1", "demo/traffic", "demo/old-chart", "demo/bad-name"}) {
    logs[key] = "\x1b[31mred alert\x1b[0m\nplain line\n";
  }
  put_state("visuals", nlohmann::json{{"log", logs}});
  kavro::testing::run_task([&]() -> rt::Task<void> {
    ViewDriver driver(service(), ViewKind::Plots, make_view);
    co_await driver.take_one();  // CatalogLoading
    co_await driver.take_one();  // CatalogLoaded
    driver.view().handle_action(view_contract::Action{view_contract::ActionId::PlotLogs, 0});
    co_await driver.take_one();  // the log
    tui::Buffer buf(tui::Rect{0, 0, 100, 30});
    tui::Frame frame(buf, buf.area());
    driver.view().render(frame, buf.area());
    std::optional<tui::Position> at;
    for (std::uint16_t y = 0; y < 30 && !at; ++y) {
      if (const int x = test::x_of(buf, y, "red alert"); x >= 0) at = tui::Position{static_cast<std::uint16_t>(x), y};
    }
    EXPECT_TRUE(at) << screen_of(driver);
    if (at) {
      EXPECT_EQ(buf.cell(at->x, at->y)->fg, tui::Color::Red);
      EXPECT_EQ(buf.cell(at->x, static_cast<std::uint16_t>(at->y + 1))->symbol, "p");
      EXPECT_NE(buf.cell(at->x, static_cast<std::uint16_t>(at->y + 1))->fg, tui::Color::Red);
    }
    EXPECT_EQ(screen_of(driver).find("[31m"), std::string::npos);
  }());
}

// The two read-only pages of a plot, its log and its preview: the shell's "first" and
// "last" (gg, G) scroll them; drawn too small they say so and take no keys but Esc, which
// closes them.
TEST_F(PlotsView, PagesScrollToTheirEndsAndSayWhenTooSmall) {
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
    service().reset();
    std::string text;
    for (int i = 1; i <= 80; ++i) text += fmt::format("row {:02}\n", i);
    nlohmann::json texts = nlohmann::json::object();
    for (const char* key : {"demo/sales-q1", "demo/traffic", "demo/old-chart", "demo/bad-name"}) texts[key] = text;
    put_state("visuals", nlohmann::json{{page.state_key, texts}});
    kavro::testing::run_task([&]() -> rt::Task<void> {
      ViewDriver driver(service(), ViewKind::Plots, make_view);
      auto& view = driver.view();
      co_await driver.take_one();  // CatalogLoading
      co_await driver.take_one();  // CatalogLoaded
      if (page.open == U'L') {
        view.handle_action(view_contract::Action{view_contract::ActionId::PlotLogs, 0});
      } else {
        driver.press(page.open);
      }
      co_await driver.take_one();  // the text
      std::string screen = screen_of(driver);
      EXPECT_NE(screen.find(page.title), std::string::npos) << screen;
      CO_ASSERT(screen.find(page.title) != std::string::npos);

      view.handle_action(view_contract::Action{view_contract::ActionId::NavFirst, 0});
      screen = screen_of(driver);
      EXPECT_NE(screen.find("row 01"), std::string::npos) << screen;
      EXPECT_EQ(screen.find("row 80"), std::string::npos) << screen;
      view.handle_action(view_contract::Action{view_contract::ActionId::NavLast, 0});
      screen = screen_of(driver);
      EXPECT_EQ(screen.find("row 01"), std::string::npos) << screen;
      EXPECT_NE(screen.find("row 80"), std::string::npos) << screen;

      for (const auto& [w, h] : page.too_small) {
        screen = screen_of(driver, w, h);
        EXPECT_NE(screen.find("Window too small"), std::string::npos) << w << "x" << h << "\n" << screen;
      }
      view.handle_action(view_contract::Action{view_contract::ActionId::NavFirst, 0});
      driver.press(U'k');
      driver.press(U'q');
      screen = screen_of(driver, 40, 9);
      EXPECT_NE(screen.find("Window too small"), std::string::npos) << "q is not taken:\n" << screen;
      driver.press(tui::Key::Esc);
      screen = screen_of(driver);
      EXPECT_EQ(screen.find(page.title), std::string::npos) << "Esc closes it:\n" << screen;
      EXPECT_EQ(screen.find("Window too small"), std::string::npos) << screen;
    }());
  }
}

}  // namespace
}  // namespace kavro::apps::plots
