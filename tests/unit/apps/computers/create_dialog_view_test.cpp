// The create/edit dialog inside the computers view, against the service double: the
// options and the configuration it loads, what a submit writes, and its failures.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/computers/mod.hpp"
#include "support/loopback.hpp"
#include "support/double_suite.hpp"
#include "support/run_task.hpp"
#include "support/view_driver.hpp"

namespace kavro::apps::computers {
namespace {

namespace tui = platform::tui;
namespace rt = platform::runtime;
using json = nlohmann::json;
using view_contract::ViewKind;
using test::ctrl;
using test::footer;
using test::upper;

// One double for the file; each test starts from its fixtures.
class ComputerCreateDialogInView : public kavro::testing::DoubleSuite {};

// Reads what the service holds over its own HTTP route, so the checks do not rest on what the view
// shows. The body starts four bytes after the first blank line, which skips the two line breaks
// ending the headers.
json double_state(const test::ServiceDouble& service) {
  const std::string answer = test::loopback_http(service.port, "GET", "/__double/state");
  return json::parse(answer.substr(answer.find("\r\n\r\n") + 4))["computers"];
}

// The counts passed here depend on the order of the form's fields, so a field added or moved
// changes them in both tests.
void tabs(test::ViewDriver& driver, int n) {
  for (int i = 0; i < n; ++i) driver.press(tui::Key::Tab);
}

// One form goes through two submits. The first asks for an ID that is already listed and is
// refused; the second changes the ID alone, so the image and the space found in the files at the
// end are the ones picked before the refusal.
TEST_F(ComputerCreateDialogInView, CreatesAComputerAfterARefusedId) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view, std::nullopt, "ann");
    // The wait shows that @ann/scratch exists before the form asks for the same ID.
    const bool listed = co_await driver.tick_until([&] { return driver.shows("@ann/scratch"); });
    CO_ASSERT(listed);
    auto& view = driver.view();
    driver.press(upper(U'C'));
    EXPECT_TRUE(view.is_text_input_active());
    EXPECT_EQ(view.input_layer(), view_contract::InputLayer::Dialog);
    EXPECT_TRUE(driver.shows("New machine in @ann · it will be configured and started after creation"))
        << test::joined(driver.screen());
    driver.type(U"scratch");
    tabs(driver, 2);  // IMAGE
    driver.type(U"gpu");
    // Only the loaded options put the image into the picker.
    const bool offered = co_await driver.tick_until([&] { return driver.shows("◆    lab/base:gpu"); });
    CO_ASSERT(offered);
    driver.press(tui::Key::Enter);
    tabs(driver, 8);  // SPACES
    driver.type(U"data");
    driver.press(tui::Key::Enter);
    EXPECT_TRUE(driver.shows("@lab/datasets")) << test::joined(driver.screen());
    driver.press(tui::Key::Tab);  // Submit
    // Nothing is awaited between this Enter and the two checks below, so the progress text has to
    // come from the key press itself, and Esc arrives while the request is still open.
    driver.press(tui::Key::Enter);
    EXPECT_TRUE(driver.shows("Creating and starting computer…"));
    driver.press(tui::Key::Esc);
    EXPECT_TRUE(driver.shows("CREATE COMPUTER")) << "a request in flight holds the form";
    const bool refused = co_await driver.tick_until([&] { return driver.shows("Could not create @ann/scratch"); });
    EXPECT_TRUE(refused) << test::joined(driver.screen());
    EXPECT_TRUE(driver.shows("[CREATE & START]")) << "the form stays for another try";

    // Back to the ID: Cancel, Tab wraps to it.
    tabs(driver, 2);
    // Control-U empties the field first; otherwise the new text would be added to "scratch".
    view.handle_key(ctrl(U'u'));
    driver.type(U"box");
    // The first way down took 2 + 8 + 1 = 11 Tabs; with a space attached this one takes 12.
    tabs(driver, 12);  // Submit, past the attached list
    driver.press(tui::Key::Enter);
    const bool created = co_await driver.tick_until([&] { return footer(view) == " Created and started @ann/box"; });
    EXPECT_TRUE(created) << footer(view) << "\n" << test::joined(driver.screen());
    EXPECT_FALSE(driver.shows("CREATE COMPUTER"));
    const json state = double_state(service);
    const json& files = state["machines"]["ann/box"]["files"];
    EXPECT_EQ(files["config/image"], "lab/base:gpu");
    // CPU, memory and network were not typed in this test: these are the values the form brings
    // along itself.
    EXPECT_EQ(files["config/cpu"], "2");
    EXPECT_EQ(files["config/memory"], "2Gi");
    EXPECT_EQ(files["config/network"], "egress");
    EXPECT_EQ(files["config/spaces"], "datasets => /u/lab/s/datasets,ro");
    // A lifetime nobody entered leaves no file behind, not even an empty one.
    EXPECT_FALSE(files.contains("config/ttl"));
    // The last status posted must be for the new computer, which shows that it was started as well
    // as created.
    EXPECT_EQ(state["statusPosts"].back(), (json{{"key", "ann/box"}, {"word", "online"}}));
  }());
}

TEST_F(ComputerCreateDialogInView, EditsTheLoadedConfigAndWritesOnlyWhatChanged) {
  test::ServiceDouble& service = *double_;
  testing::run_task([&]() -> rt::Task<void> {
    test::ViewDriver driver(service, ViewKind::Computers, make_view);
    const bool listed = co_await driver.tick_until([&] { return driver.shows("@lab/node1") && driver.shows("[rwdx]"); });
    CO_ASSERT(listed);
    auto& view = driver.view();
    // The E key below is tried on a sealed row first: it must leave a footer message, and k then
    // moves back to @lab/node1.
    driver.press(U'j');  // ann/scratch is ephemeral: sealed
    driver.press(upper(U'E'));
    EXPECT_EQ(footer(view), " @ann/scratch is ephemeral, so its config is sealed; create a new computer to change it");
    driver.press(U'k');
    driver.press(upper(U'E'));
    EXPECT_TRUE(driver.shows("EDIT COMPUTER")) << test::joined(driver.screen());
    // The files say "8g" and "50g", the service's own units: the form takes them.
    const bool loaded = co_await driver.tick_until([&] { return driver.shows("@lab/datasets"); });
    CO_ASSERT(loaded);
    EXPECT_TRUE(driver.shows("data")) << test::joined(driver.screen());
    EXPECT_FALSE(driver.shows("must use Mi or Gi")) << test::joined(driver.screen());
    driver.press(tui::Key::Tab);  // MEMORY
    view.handle_key(ctrl(U'u'));
    driver.type(U"8Gi");
    driver.press(tui::Key::Tab);  // DISK
    view.handle_key(ctrl(U'u'));
    driver.type(U"50Gi");
    // The button already names the reboot before anything is sent, as soon as memory and disk
    // differ from the loaded values.
    EXPECT_TRUE(driver.shows("[APPLY + REBOOT]")) << test::joined(driver.screen());
    tabs(driver, 7);  // Submit
    driver.press(tui::Key::Enter);
    const bool saved = co_await driver.tick_until([&] { return footer(view) == " Updated @lab/node1"; });
    EXPECT_TRUE(saved) << footer(view) << "\n" << test::joined(driver.screen());
    EXPECT_FALSE(driver.shows("EDIT COMPUTER"));
    const json files = double_state(service)["machines"]["lab/node1"]["files"];
    EXPECT_EQ(files["config/memory"], "8Gi");
    EXPECT_EQ(files["config/disk"], "50Gi");
    // The stray blanks, the capital and the line break are the proof: a rewrite from the form's
    // own value, such as "egress", would lose them. The line break after the spaces entry below
    // serves the same purpose.
    EXPECT_EQ(files["config/network"], " Egress \n") << "unchanged files are not written";
    EXPECT_EQ(files["config/spaces"], "data => /u/lab/s/datasets,ro\n");
  }());
}

}  // namespace
}  // namespace kavro::apps::computers
