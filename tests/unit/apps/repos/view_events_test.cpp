// What the repositories window makes of its backend's answers, with the service double
// behind the backend: which rows a catalogue keeps, and what a deletion's outcome does to
// the list and to an open browser.
#include "apps/repos/mod.hpp"

#include <gtest/gtest.h>

#include "support/double_suite.hpp"
#include "support/run_task.hpp"
#include "support/view_driver.hpp"

namespace kavro::apps::repos::view_events_tests {
namespace {

namespace tui = platform::tui;
namespace rt = platform::runtime;
using view_contract::ViewKind;

class ReposEvents : public kavro::testing::DoubleSuite {};

constexpr std::uint16_t kW = 140, kH = 40;

TEST_F(ReposEvents, ACatalogueDropsIgnoredRowsAndOwnsRowsWhateverTheCaseOfTheName) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    // Signed in as "DEMO": demo's repository is still the user's own.
    test::ViewDriver driver(service, ViewKind::Repos, make_view, std::nullopt, "DEMO");
    const bool own = co_await driver.tick_until([&] { return driver.shows("Web front end", kW, kH); });
    CO_ASSERT(own);
    EXPECT_FALSE(driver.shows("Job runner", kW, kH)) << "another owner's, outside the own scope";
    driver.press(tui::Key::Enter);
    EXPECT_TRUE(driver.shows("ACCESS owner", kW, kH)) << test::joined(driver.screen(kW, kH));
    driver.press(tui::Key::Enter);
    driver.press(U'a');
    const bool all = co_await driver.tick_until([&] { return driver.shows("Job runner", kW, kH); });
    CO_ASSERT(all);
    // ada's scratch carries the tag "ignore": never listed.
    EXPECT_FALSE(driver.shows("@ada/scratch", kW, kH));
    EXPECT_FALSE(driver.shows("scratch", kW, kH)) << test::joined(driver.screen(kW, kH));
  }());
}

TEST_F(ReposEvents, ADeletionClosesTheBrowserAndTheRowAndAFailedOneSaysWhy) {
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "refused" : "deleted");
    double_->reset();
    // The double deletes a repository through its resource record; the catalogue keeps
    // listing it, so the row's removal is read before the reload that follows.
    nlohmann::json resources = state()["resources"];
    if (!resources.is_object()) resources = nlohmann::json::object();
    resources["demo/repos/web"] = {{"files", nlohmann::json::object()}, {"shared", nlohmann::json::array()},
                                   {"tags", nlohmann::json::array()}};
    put_state("resources", resources);
    if (fails) {
      double_->inject({{"method", "DELETE"}, {"status", 409}, {"body", {{"message", "repository is busy"}}}});
    }
    test::ServiceDouble& service = *double_;
    testing::run_task([&]() -> rt::Task<void> {
      test::ViewDriver driver(service, ViewKind::Repos, make_view);
      const bool listed = co_await driver.tick_until([&] { return driver.shows("Web front end", kW, kH); });
      CO_ASSERT(listed);
      driver.press(U'a');  // every owner: the list keeps a row once web is gone
      const bool all = co_await driver.tick_until([&] { return driver.shows("Job runner", kW, kH); });
      CO_ASSERT(all);
      driver.press(test::upper(U'B'));
      const bool browsing = co_await driver.tick_until([&] { return driver.shows("README.md", kW, kH); });
      CO_ASSERT(browsing);
      driver.press(test::upper(U'D'));
      driver.type(U"web");
      driver.press(tui::Key::Enter);
      auto& view = driver.view();
      if (fails) {
        const bool said = co_await driver.tick_until([&] { return driver.shows("repository is busy", kW, kH); });
        EXPECT_TRUE(said) << test::joined(driver.screen(kW, kH));
        EXPECT_TRUE(driver.shows("README.md", kW, kH)) << "the browser stays on the repository kept";
      } else {
        const bool deleted = co_await driver.tick_until([&] { return test::footer(view) == " Deleted @demo/web"; });
        EXPECT_TRUE(deleted) << test::joined(driver.screen(kW, kH));
        EXPECT_FALSE(driver.shows("README.md", kW, kH)) << "the browser closed";
        EXPECT_FALSE(driver.shows("Web front end", kW, kH)) << "the row went";
      }
    }());
  }
}

}  // namespace
}  // namespace kavro::apps::repos::view_events_tests
