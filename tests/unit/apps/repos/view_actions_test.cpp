// The repositories window's actions against the service double: what edit and delete
// refuse and why, what back undoes first, what a refresh drops, and which repository
// the browser's actions work on.
#include "apps/repos/mod.hpp"

#include <gtest/gtest.h>

#include "support/double_suite.hpp"
#include "support/run_task.hpp"
#include "support/view_driver.hpp"

namespace kavro::apps::repos::view_actions_tests {
namespace {

namespace tui = platform::tui;
namespace rt = platform::runtime;
using view_contract::ActionId;
using view_contract::InputLayer;
using view_contract::ViewKind;

// `act` hands the view an action directly, so those steps do not depend on which key is bound to
// it.
class ReposActions : public kavro::testing::DoubleSuite {
 protected:
  static void act(test::ViewDriver& d, ActionId id) { d.view().handle_action(view_contract::Action{id, 0}); }
};

// One size for all renders in these tests, so two screens can be compared as a whole.
constexpr std::uint16_t kW = 140, kH = 40;

// With every owner's repositories listed, the card of `name` opened under the cursor.
bool card_of(test::ViewDriver& driver, std::string_view name) {
  // Tries at most three rows from the top: Enter opens a card, and if the title is another one, a
  // second Enter closes it before j moves down. On success the card stays open with the cursor on
  // its row, which is what the caller's next key acts on.
  const std::string title = fmt::format("REPOSITORY · {}", name);
  driver.view().handle_action(view_contract::Action{ActionId::NavFirst, 0});
  for (int row = 0; row < 3; ++row) {
    driver.press(tui::Key::Enter);
    if (driver.shows(title, kW, kH)) return true;
    driver.press(tui::Key::Enter);
    driver.press(U'j');
  }
  return false;
}

// Edit needs w and delete needs d, and neither stands in for the other: "rw" may edit but is still
// refused delete. A refusal must name the missing letter in the footer and open no dialog.
TEST_F(ReposActions, EditAndDeleteOfAForeignRepositoryNeedTheirLetter) {
  struct Case {
    const char* what;
    std::vector<std::string> permissions;  // ops grants these on runner
    std::string access;                    // the card's ACCESS once loaded
    char32_t key;
    std::string status;  // the footer; empty: a dialog opened
  };
  const Case cases[] = {
      {"read only, edit", {"read"}, "r", U'E', " @ops/runner requires write (w) permission to edit"},
      {"read only, delete", {"read"}, "r", U'D', " @ops/runner requires delete (d) permission"},
      {"write, edit", {"read", "write"}, "rw", U'E', ""},
      {"write, delete", {"read", "write"}, "rw", U'D', " @ops/runner requires delete (d) permission"},
      {"delete, delete", {"read", "delete"}, "rd", U'D', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The double outlives a case, so it is reset first; otherwise the permissions put in by the
    // case before would remain.
    double_->reset();
    // Reads the whole state, replaces only what ops grants, and writes it back, so the
    // repositories themselves stay as the double defines them.
    nlohmann::json repos = state()["repos"];
    repos["access"]["ops"] = nlohmann::json::array({{{"name", "runner"}, {"permissions", c.permissions}}});
    put_state("repos", repos);
    test::ServiceDouble& service = *double_;
    // The lambda is a temporary, but it lives until run_task returns, so the captures the
    // coroutine reads stay valid throughout.
    testing::run_task([&]() -> rt::Task<void> {
      test::ViewDriver driver(service, ViewKind::Repos, make_view);
      const bool ok1 = co_await driver.tick_until([&] { return driver.shows("Web front end", kW, kH); });
      CO_ASSERT(ok1);
      driver.press(U'a');  // every owner
      const bool ok2 = co_await driver.tick_until([&] { return driver.shows("Job runner", kW, kH); });
      CO_ASSERT(ok2);
      CO_ASSERT(card_of(driver, "Job runner"));
      // The permissions arrive after the card has opened. Pressing the key before they show would
      // test the answer for unknown access instead of the one in the table.
      const std::string loaded = fmt::format("ACCESS {}   VISIBILITY", c.access);
      const bool ok4 = co_await driver.tick_until([&] { return driver.shows(loaded, kW, kH); });
      CO_ASSERT(ok4);
      driver.press(test::upper(c.key));  // a capital arrives with Shift, as terminals report it
      if (c.status.empty()) {
        EXPECT_EQ(driver.view().input_layer(), InputLayer::Dialog);
      } else {
        EXPECT_EQ(test::footer(driver.view()), c.status);
        EXPECT_NE(driver.view().input_layer(), InputLayer::Dialog);
      }
    }());
  }
}

// Back undoes one layer at a time, the innermost first. After each step the test also checks that
// the next layer is still there, so a back that cleared card and search together would fail.
TEST_F(ReposActions, BackClosesTheCardThenClearsTheSearchThenDoesNothing) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Repos, make_view);
    const bool ok5 = co_await driver.tick_until([&] { return driver.shows("Web front end", kW, kH); });
    CO_ASSERT(ok5);
    driver.press(U'a');  // every owner: the search has a row to hide
    const bool all = co_await driver.tick_until([&] { return driver.shows("Job runner", kW, kH); });
    CO_ASSERT(all);
    auto& view = driver.view();
    // An applied search closes its field and keeps narrowing the list.
    driver.press(U'/');
    driver.type(U"web");
    driver.press(tui::Key::Enter);
    EXPECT_FALSE(driver.shows("Job runner", kW, kH)) << "the search narrows the list";
    // The card is opened with the search still applied, which gives back two things to undo.
    act(driver, ActionId::NavSelect);
    EXPECT_TRUE(driver.shows("REPOSITORY · Web front end", kW, kH));
    act(driver, ActionId::NavBack);
    EXPECT_FALSE(driver.shows("REPOSITORY · Web front end", kW, kH)) << "the card first";
    EXPECT_TRUE(driver.shows("Web front end", kW, kH));
    EXPECT_FALSE(driver.shows("Job runner", kW, kH)) << "the search stays";
    act(driver, ActionId::NavBack);
    EXPECT_TRUE(driver.shows("Job runner", kW, kH)) << "then the search goes";
    // The whole screen is compared, so a moved cursor or a changed line would show as well as a
    // lost row.
    const auto before = driver.screen(kW, kH);
    act(driver, ActionId::NavBack);
    EXPECT_EQ(driver.screen(kW, kH), before) << "then nothing";
    // With nothing left to undo, back must not turn into a request to close the window.
    EXPECT_FALSE(view.take_close_request());
  }());
}

// Marks two neighbouring rows, so that the count proves both were taken and its absence proves
// that both were dropped.
TEST_F(ReposActions, RefreshDropsEveryMarkAndSaysWhatItReloads) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Repos, make_view);
    const bool ok6 = co_await driver.tick_until([&] { return driver.shows("Web front end", kW, kH); });
    CO_ASSERT(ok6);
    driver.press(U'a');
    const bool ok7 = co_await driver.tick_until([&] { return driver.shows("Job runner", kW, kH); });
    CO_ASSERT(ok7);
    act(driver, ActionId::NavFirst);
    act(driver, ActionId::NavToggleMark);
    act(driver, ActionId::NavDown);
    act(driver, ActionId::NavToggleMark);
    // Looks on the screen and in the footer, so the check that the count has gone covers both
    // places.
    auto anywhere = [&](std::string_view text) {
      return driver.shows(text, kW, kH) || test::footer(driver.view()).find(text) != std::string::npos;
    };
    EXPECT_TRUE(anywhere("2 SELECTED")) << test::footer(driver.view());
    act(driver, ActionId::Refresh);
    EXPECT_FALSE(anywhere("SELECTED")) << test::footer(driver.view());
    // Read straight after the action with no tick between, so the reload's own outcome cannot have
    // replaced the message yet.
    EXPECT_EQ(test::footer(driver.view()), " Refreshing repositories and build outputs…");
  }());
}

// The browser opens on the row under the cursor, and README.md on the screen is the sign that its
// file listing has arrived.
TEST_F(ReposActions, TheBrowserActsOnItsOwnRepositoryAndBackReturnsToTheList) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Repos, make_view);
    const bool ok8 = co_await driver.tick_until([&] { return driver.shows("Web front end", kW, kH); });
    CO_ASSERT(ok8);
    driver.press(test::upper(U'B'));
    const bool ok9 = co_await driver.tick_until([&] { return driver.shows("README.md", kW, kH); });
    CO_ASSERT(ok9);
    // Delete while browsing asks about the browsed repository.
    driver.press(test::upper(U'D'));
    EXPECT_EQ(driver.view().input_layer(), InputLayer::Dialog);
    EXPECT_TRUE(driver.shows("demo/web", kW, kH)) << test::joined(driver.screen(kW, kH));
    // Esc closes only the dialog. The browser stays open beneath it, which is why the back that
    // follows leaves the browser and says so in the footer.
    driver.press(tui::Key::Esc);
    EXPECT_NE(driver.view().input_layer(), InputLayer::Dialog);
    act(driver, ActionId::NavBack);
    EXPECT_FALSE(driver.shows("README.md", kW, kH));
    EXPECT_EQ(test::footer(driver.view()), " Returned to repository management");
  }());
}

}  // namespace
}  // namespace kavro::apps::repos::view_actions_tests
