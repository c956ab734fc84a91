#include "apps/computers/mod.hpp"

#include <gtest/gtest.h>

#include "services/live/manager.hpp"
#include "support/double_suite.hpp"
#include "support/run_task.hpp"
#include "support/view_driver.hpp"
#include "view_contract/external_request.hpp"

namespace kavro::apps::computers {
namespace {

namespace tui = platform::tui;
namespace rt = platform::runtime;
using view_contract::ViewKind;
using test::ctrl;
using test::footer;
using test::key;
using test::upper;

// One double for the file; each test starts from its fixtures.
class ComputersView : public kavro::testing::DoubleSuite {};

// A view of the double's computers with its first catalogue and access shown.
platform::runtime::Task<void> opened(test::ViewDriver& driver) {
  const bool shown = co_await driver.tick_until([&] { return driver.shows("@lab/node1") && driver.shows("[rwdx]"); });
  EXPECT_TRUE(shown) << test::joined(driver.screen());
}

TEST_F(ComputersView, ListsTheCatalogueWithItsStatusAndBadges) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    CO_ASSERT(driver.built());
    co_await opened(driver);
    auto& view = driver.view();
    EXPECT_EQ(view.status_text(), "2 computers │ 1 online │ 1 executable");
    EXPECT_NE(footer(view).find("↑↓/jk move"), std::string::npos);
    EXPECT_NE(view.header_badges()->find("2 accessible"), std::string::npos);
    EXPECT_EQ(view.short_code(), "pc");
    EXPECT_EQ(view.binding_scope(), "computers");
    // Search: "/" opens the field, the query narrows the list, Esc closes it.
    driver.press(U'/');
    EXPECT_TRUE(view.is_text_input_active());
    driver.type(U"scratch");
    EXPECT_FALSE(driver.shows("@lab/node1"));
    EXPECT_EQ(view.input_layer(), view_contract::InputLayer::Search);
    driver.press(tui::Key::Esc);
    EXPECT_TRUE(driver.shows("@lab/node1"));
    // Shift+Enter opens the detail page of the selected computer; q goes back.
    driver.press(key(tui::Key::Enter, tui::key_mod::SHIFT));
    EXPECT_TRUE(driver.shows("MACHINE TIMELINE")) << test::joined(driver.screen());
    driver.press(U'q');
    EXPECT_TRUE(driver.shows("COMPUTER "));
  }());
}

// Back closes the card under the cursor; with none there and no search to leave, it
// closes every card.
TEST_F(ComputersView, BackClosesTheCursorsCardThenEveryCard) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    CO_ASSERT(driver.built());
    co_await opened(driver);
    const auto open_cards = [&] {
      const std::string screen = test::joined(driver.screen(120, 60));
      std::size_t n = 0;
      for (auto at = screen.find("▾"); at != std::string::npos; at = screen.find("▾", at + 1)) ++n;
      return n;
    };
    struct Step {
      view_contract::ActionId id;
      std::size_t cards;
    };
    using enum view_contract::ActionId;
    const Step steps[] = {{NavRight, 1}, {NavDown, 1}, {NavRight, 2}, {NavBack, 1}, {NavBack, 0}, {NavBack, 0}};
    for (const Step& step : steps) {
      driver.view().handle_action(view_contract::Action{step.id, 0});
      EXPECT_EQ(open_cards(), step.cards) << "after action " << static_cast<int>(step.id) << "\n"
                                          << test::joined(driver.screen(120, 60));
    }
  }());
}

TEST_F(ComputersView, ATerminalThatCannotOpenEndsWithTheErrorAndKeepsTheKeysUntilLeft) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    co_await opened(driver);
    auto& view = driver.view();
    driver.press(U'o');  // lab/node1 runs, but the compute endpoint does not know it
    EXPECT_TRUE(view.captures_keys());
    EXPECT_TRUE(driver.shows("Opening a shell on @node1…")) << test::joined(driver.screen());
    const bool ended = co_await driver.tick_until([&] { return driver.shows("× node1"); });
    EXPECT_TRUE(ended);
    const std::string screen = test::joined(driver.screen());
    EXPECT_NE(screen.find("W close · Esc back to the list"), std::string::npos) << screen;
    EXPECT_EQ(footer(view), "") << "no footer under a pane";
    // The pane takes 45 % of the body (at least 6 rows) under the list, or the whole body
    // when the list would keep fewer than 4 rows.
    for (const auto& [height, pane_top] : std::vector<std::pair<std::uint16_t, std::size_t>>{{20, 11}, {12, 6}, {9, 0}}) {
      const auto rows = driver.screen(100, height);
      EXPECT_NE(rows[pane_top].find("× node1"), std::string::npos) << height << "\n" << test::joined(rows);
      EXPECT_EQ(rows[0].find("COMPUTER") != std::string::npos, pane_top > 0) << height;
    }
    // A command typed for the shell that has gone: on the list, Shift+R and Enter would
    // open and apply the power dialog, / would search and q would leave the page.
    EXPECT_TRUE(view.captures_keys()) << "the ended pane keeps the keys";
    driver.press(upper(U'R'));
    driver.type(U"script report.");
    driver.press(upper(U'R'));
    driver.press(tui::Key::Enter);
    driver.press(tui::Key::Enter);
    driver.type(U"/q");
    driver.press(ctrl(U'c'));
    view.handle_key(tui::Event{tui::Paste{"ls\n"}});
    EXPECT_TRUE(view.captures_keys());
    EXPECT_NE(view.input_layer(), view_contract::InputLayer::Dialog);
    EXPECT_NE(view.input_layer(), view_contract::InputLayer::Search);
    EXPECT_FALSE(driver.shows("POWER")) << test::joined(driver.screen());
    // Esc gives the keys to the list; the pane stays, and W there closes it.
    driver.press(tui::Key::Esc);
    EXPECT_FALSE(view.captures_keys());
    EXPECT_TRUE(driver.shows("× node1"));
    EXPECT_TRUE(driver.shows("W to close"));
    driver.press(upper(U'W'));
    EXPECT_FALSE(driver.shows("× node1"));
    EXPECT_NE(footer(view).find("↑↓/jk move"), std::string::npos);
    // W in the focused ended pane closes it too, and with it the keys go back.
    driver.press(U'o');
    const bool ended_again = co_await driver.tick_until([&] { return driver.shows("× node1"); });
    EXPECT_TRUE(ended_again);
    driver.press(upper(U'W'));
    EXPECT_FALSE(view.captures_keys());
    EXPECT_FALSE(driver.shows("× node1"));
  }());
}

// The power dialog names each action once: one running computer gets SHUT DOWN and
// REBOOT, anything else START, REBOOT and SHUT DOWN.
TEST_F(ComputersView, PowerDialogOffersEachActionOnce) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    co_await opened(driver);
    auto count = [](const std::string& screen, std::string_view word) {
      std::size_t n = 0;
      for (std::size_t at = screen.find(word); at != std::string::npos; at = screen.find(word, at + 1)) ++n;
      return n;
    };
    driver.press(upper(U'R'));  // @lab/node1 runs
    std::string screen = test::joined(driver.screen(100, 40));
    EXPECT_EQ(count(screen, "SHUT DOWN"), 1u) << screen;
    EXPECT_EQ(count(screen, "REBOOT"), 1u) << screen;
    EXPECT_EQ(count(screen, "START"), 0u) << screen;
  }());
}

TEST_F(ComputersView, MarksStayCountedUnderATerminalPane) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    co_await opened(driver);
    auto& view = driver.view();
    view.handle_action(view_contract::Action{view_contract::ActionId::NavToggleMark, 0});
    EXPECT_NE(footer(view).find("1 SELECTED"), std::string::npos) << footer(view);
    driver.press(U'o');
    const bool ended = co_await driver.tick_until([&] { return driver.shows("× node1"); });
    EXPECT_TRUE(ended);
    // The power action under the pane applies to the marks: their count shows.
    EXPECT_NE(footer(view).find("1 SELECTED"), std::string::npos) << footer(view);
    driver.press(tui::Key::Esc);
    EXPECT_NE(footer(view).find("1 SELECTED"), std::string::npos) << footer(view);
  }());
}

// A message is read under a pane and beside the marks, until the next key.
TEST_F(ComputersView, MessagesShowUnderAPaneAndBesideTheMarks) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    co_await opened(driver);
    auto& view = driver.view();
    driver.press(U'o');
    const bool ended = co_await driver.tick_until([&] { return driver.shows("× node1"); });
    CO_ASSERT(ended);
    driver.press(tui::Key::Esc);  // the keys back to the list; the pane stays
    EXPECT_EQ(footer(view), "");
    driver.press(upper(U'O'));
    EXPECT_EQ(footer(view), " Opening shell on @lab/node1…");
    view.handle_action(view_contract::Action{view_contract::ActionId::NavToggleMark, 0});
    EXPECT_EQ(footer(view).find("Opening shell"), std::string::npos) << "a key clears it: " << footer(view);
    auto request = view.take_external_request();
    CO_ASSERT(request.has_value());
    std::get<view_contract::RemoteShell>(*request).reply.send(view_contract::RemoteShellOutcome{std::nullopt, true, 3});
    auto budget = common::responsiveness::TickBudget::make(64, std::chrono::seconds(1));
    view.tick(budget);
    EXPECT_NE(footer(view).find("1 SELECTED"), std::string::npos) << footer(view);
    EXPECT_NE(footer(view).find("Shell closed with status 3"), std::string::npos) << footer(view);
    driver.press(U'j');
    EXPECT_EQ(footer(view).find("Shell closed"), std::string::npos) << footer(view);
    EXPECT_NE(footer(view).find("1 SELECTED"), std::string::npos) << footer(view);
  }());
}

TEST_F(ComputersView, TerminalNeedsARunningComputer) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    co_await opened(driver);
    driver.press(U'j');
    driver.press(U'o');
    EXPECT_EQ(footer(driver.view()), " @ann/scratch is not online");
    EXPECT_FALSE(driver.view().captures_keys());
  }());
}

TEST_F(ComputersView, ShellOutcomesBecomeTheStatusLine) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    co_await opened(driver);
    auto& view = driver.view();
    struct Case {
      std::optional<view_contract::RemoteShellOutcome> outcome;  // none: the sender is dropped
      std::string text;
    };
    const std::vector<Case> cases = {
        {view_contract::RemoteShellOutcome{std::nullopt, true, 0}, "Shell closed"},
        {view_contract::RemoteShellOutcome{std::nullopt, true, 1}, "Shell closed with status 1"},
        {view_contract::RemoteShellOutcome{std::string("No route"), false, 0}, "No route"},
        {std::nullopt, "Shell could not be opened"},
    };
    for (const auto& c : cases) {
      driver.press(upper(U'O'));
      EXPECT_EQ(footer(view), " Opening shell on @lab/node1…");
      driver.press(upper(U'O'));  // a second request while the first is open does nothing
      auto request = view.take_external_request();
      CO_ASSERT(request.has_value());
      EXPECT_FALSE(view.take_external_request().has_value());
      auto& shell = std::get<view_contract::RemoteShell>(*request);
      EXPECT_EQ(shell.computer_path, "lab/node1");
      if (c.outcome) {
        shell.reply.send(*c.outcome);
      } else {
        request.reset();
      }
      auto budget = common::responsiveness::TickBudget::make(64, std::chrono::seconds(1));
      view.tick(budget);
      EXPECT_EQ(footer(view), " " + c.text);
    }
  }());
}

// Leaving a search, typed or applied, keeps the cursor on the row it found, not on
// the row at the same place in the whole list.
TEST_F(ComputersView, LeavingASearchKeepsTheRowItFound) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    co_await opened(driver);
    auto& view = driver.view();
    for (const bool applied : {false, true}) {
      driver.press(U'/');
      driver.type(U"scratch");
      if (applied) driver.press(tui::Key::Enter);  // the search applies, the field closes
      driver.press(tui::Key::Esc);
      EXPECT_TRUE(driver.shows("@lab/node1")) << applied;
      EXPECT_EQ(view.input_layer(), view_contract::InputLayer::Root) << applied;
      driver.press(U'o');  // the cursor's computer, @ann/scratch, does not run
      EXPECT_EQ(footer(view), " @ann/scratch is not online") << applied;
      driver.press(U'k');
    }
  }());
}

TEST_F(ComputersView, AZeroBudgetTakesNothingAndWakesTheShell) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    auto& view = driver.view();
    co_await rt::notified(*view.wake_handle());  // the backend sent its first event
    auto budget = common::responsiveness::TickBudget::make(0, std::chrono::seconds(1));
    EXPECT_FALSE(view.tick(budget));
    EXPECT_TRUE(view.wake_handle()->try_take());
    EXPECT_TRUE(driver.shows("Loading accessible computers…"));
  }());
}

TEST_F(ComputersView, DeleteNeedsTheExactId) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    co_await opened(driver);
    auto& view = driver.view();
    driver.press(U'j');  // ann/scratch, whose listing grants "rwdx"
    driver.press(upper(U'D'));
    EXPECT_EQ(view.input_layer(), view_contract::InputLayer::Dialog);
    EXPECT_TRUE(driver.shows("DELETE COMPUTER", 100, 30)) << test::joined(driver.screen());
    driver.type(U"SCRATCH");
    driver.press(tui::Key::Enter);
    EXPECT_EQ(view.input_layer(), view_contract::InputLayer::Dialog) << "a wrong case is not the ID";
    view.handle_key(ctrl(U'u'));
    driver.type(U"scratch");
    driver.press(tui::Key::Enter);
    EXPECT_EQ(footer(view), " Deleting @ann/scratch…");
    const bool deleted = co_await driver.tick_until([&] { return footer(view) == " Deleted @ann/scratch"; });
    EXPECT_TRUE(deleted) << test::joined(driver.screen());
    EXPECT_FALSE(driver.shows("@ann/scratch "));
  }());
}

// Ticks the view until a tick finds nothing new, at most kTickLimit times; how many did.
constexpr int kTickLimit = 1000;
template <class View>
int ticks_until_idle(View& view) {
  int changes = 0;
  while (changes < kTickLimit) {
    auto budget = common::responsiveness::TickBudget::make(64, std::chrono::seconds(1));
    if (!view.tick(budget)) break;
    ++changes;
  }
  return changes;
}

// Idle, the window asks for no frame: a tick that finds nothing new says so, however
// often the shell asks, and so does its cadence once nothing animates.
TEST_F(ComputersView, ATickWithNothingNewAsksForNoRedraw) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    co_await opened(driver);
    auto& view = driver.view();
    // With the backend stopped nothing new can come: what it sent is taken, then nothing.
    view.shutdown();
    EXPECT_LT(ticks_until_idle(view), kTickLimit) << "a tick keeps finding something new";
    for (int i = 0; i < 3; ++i) {
      auto budget = common::responsiveness::TickBudget::make(64, std::chrono::seconds(1));
      EXPECT_FALSE(view.tick(budget)) << i;
    }
  }());
}

// A feed that never connects (this view has no live manager) leaves the window settling
// for good: the list, whose header names the state in words, asks for no animation
// frames; the detail page, whose badge turns a spinner, asks for them while it is open.
TEST_F(ComputersView, ASettlingFeedAsksForFramesOnlyWhileASpinnerShows) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    co_await opened(driver);
    auto& view = driver.view();
    view.shutdown();
    ticks_until_idle(view);
    EXPECT_NE(view.header_badges().value_or("").find("○ CONNECTING"), std::string::npos) << *view.header_badges();
    EXPECT_EQ(view.frame_cadence(), view_contract::FrameCadence::None);
    driver.press(key(tui::Key::Enter, tui::key_mod::SHIFT));
    EXPECT_TRUE(driver.shows(" CONNECTING ")) << test::joined(driver.screen());
    EXPECT_EQ(view.frame_cadence(), view_contract::FrameCadence::Every33ms);
    driver.press(U'q');
    EXPECT_EQ(view.frame_cadence(), view_contract::FrameCadence::None);
  }());
}

// Once the window draws every half second for its series, the feed's samples ask for no
// frame of their own, neither as they arrive nor as a later tick applies them: the next
// half-second frame shows them. The first samples, with nothing animating yet, do.
TEST(ComputersLiveFrames, SamplesWaitForTheHalfSecondFrameOnceOneIsDue) {
  test::ServiceDouble service;
  auto live = std::make_shared<services::live::LiveManager>();
  live->start_slot_.reset();  // no connection: the test records the feed's samples itself
  services::client::Connection connection{service.url, service.token, {}, {}, live};
  const auto bindings = view_contract::bindings::default_table();
  const services::config::StartupArgs startup;
  const std::optional<std::string> profile;
  const auto request = view_contract::launch_request_for(ViewKind::Computers);
  std::unique_ptr<view_contract::AppView> view;
  std::uint64_t sequence = 0;
  // One batch of the feed: a sample for node1, whose CPU cell then reads `cpu`.
  auto send = [&](double cpu) {
    services::live::ComputerPerfSample s;
    s.stream_id = "cs_aaaaaaaaaaaaaaaaaaaaaa";
    s.sequence = ++sequence;
    s.sampled_at = "2026-01-02T03:04:05Z";
    s.interval_ms = 1;  // eased in at once, so the next frame shows the value itself
    s.cpu_percent = cpu;
    {
      std::lock_guard lock(live->metric_mutex_);
      live->metric_store_.record_live_sample("lab/node1", s, sequence, std::chrono::steady_clock::now());
    }
    live->notify_metric_change("lab/node1");
  };
  auto screen = [&] {
    platform::tui::Buffer buf(platform::tui::Rect{0, 0, 160, 20});
    platform::tui::Frame frame(buf, buf.area());
    view->render(frame, buf.area());
    return test::joined(test::rows_of(buf));
  };
  // Ticks, waiting for the view's backend between them, until the screen holds `text`;
  // whether any of those ticks asked for a frame.
  auto until_shown = [&](std::string text) -> rt::Task<std::optional<bool>> {
    bool asked = false;
    for (int i = 0; i < 100; ++i) {
      auto budget = common::responsiveness::TickBudget::make(64, std::chrono::seconds(5));
      asked = view->tick(budget) || asked;
      if (screen().find(text) != std::string::npos) co_return asked;
      co_await rt::timeout(std::chrono::seconds(2), rt::notified(*view->wake_handle()));
    }
    co_return std::nullopt;
  };
  testing::run_task([&]() -> rt::Task<void> {
    // Built on the test's runtime, which runs its backend.
    view = make_view({ViewKind::Computers, connection, "demo", bindings, startup, profile, request});
    view->apply_launch(request);
    const auto listed = co_await until_shown("[rwdx]");
    EXPECT_TRUE(listed.has_value()) << screen();
    if (!listed) co_return;
    EXPECT_EQ(view->frame_cadence(), view_contract::FrameCadence::None) << "nothing animates before the feed";
    send(37);
    const auto first = co_await until_shown("37.0%");
    EXPECT_TRUE(first.has_value()) << screen();
    if (!first) co_return;
    EXPECT_TRUE(*first) << "the first samples, with no half-second frame due, ask for one";
    EXPECT_EQ(view->frame_cadence(), view_contract::FrameCadence::Every500ms);
    for (double cpu : {62.0, 81.0}) {
      send(cpu);
      const auto later = co_await until_shown(fmt::format("{:.1f}%", cpu));
      EXPECT_TRUE(later.has_value()) << screen();
      if (!later) co_return;
      EXPECT_FALSE(*later) << cpu << ": the half-second frame shows it";
      EXPECT_EQ(view->frame_cadence(), view_contract::FrameCadence::Every500ms);
    }
    view->shutdown();
    view.reset();
  }());
}

}  // namespace
}  // namespace kavro::apps::computers
