#include "apps/spaces/mod.hpp"

#include <gtest/gtest.h>

#include "apps/spaces/list_state.hpp"
#include "apps/spaces/spaces_support.hpp"
#include "apps/view_contract/external_request.hpp"
#include "support/run_task.hpp"
#include "support/view_driver.hpp"

namespace kavro::apps::spaces {
namespace {

using testing::SpacesDouble;
using nlohmann::json;
using view_contract::ActionId;
using view_contract::ViewKind;
namespace runtime = platform::runtime;

class SpacesView : public SpacesDouble {
 protected:
  static void act(kavro::test::ViewDriver& d, ActionId id) { d.view().handle_action(view_contract::Action{id, 0}); }
};

TEST_F(SpacesView, OpensASpaceWalksItsTreeAndSavesAnEditWithItsTag) {
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    kavro::test::ViewDriver d(*double_, ViewKind::Spaces, make_view, std::nullopt, "alice");
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("notes"); }));
    EXPECT_EQ(d.view().header_badges(), "SPACES  MY  1 spaces  a:all");
    EXPECT_EQ(d.view().input_layer(), view_contract::InputLayer::Root);

    // Select shows the detail box; drill opens the space and lists its root once.
    act(d, ActionId::NavSelect);
    EXPECT_TRUE(d.shows("SPACE · Notes"));
    EXPECT_EQ(d.view().input_layer(), view_contract::InputLayer::Secondary);
    act(d, ActionId::NavDrill);
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("readme.md"); }));
    EXPECT_EQ(requests_to("/content").size(), 1u);
    EXPECT_EQ(d.view().header_badges(), "SPACES  @alice/notes");
    EXPECT_EQ(*d.view().status_text(), "@alice/notes │ /docs │ 2 loaded │ read/write");

    // Right on the folder expands it and lists it.
    act(d, ActionId::NavRight);
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("a.txt"); }));
    act(d, ActionId::NavLast);
    EXPECT_EQ(*d.view().status_text(), "@alice/notes │ /readme.md │ 4 loaded │ read/write");

    // Edit: the file's content goes to the shell, the edited text comes back and is saved.
    act(d, ActionId::SpaceEdit);
    std::optional<view_contract::ExternalRequest> request;
    EXPECT_TRUE(co_await d.tick_until([&] {
      request = d.view().take_external_request();
      return request.has_value();
    }));
    auto* edit = std::get_if<view_contract::EditFile>(&*request);
    if (!edit) co_return;
    EXPECT_EQ(edit->file_name, "readme.md");
    EXPECT_EQ(edit->text, "# Notes\n");
    // A second edit waits for the first.
    act(d, ActionId::SpaceEdit);
    EXPECT_TRUE(d.shows("Finish the current editor session first"));
    edit->reply.send("# Notes\nmore\n");
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("Saved /readme.md"); }));
    const json saves = requests_to("/content/readme.md");
    bool saved_with_tag = false;
    for (const json& r : saves) {
      if (r["method"] == "POST") saved_with_tag = r["headers"]["if-match"] == "\"e1\"";
    }
    EXPECT_TRUE(saved_with_tag) << saves.dump();

    // Back closes the space.
    act(d, ActionId::NavBack);
    EXPECT_TRUE(d.shows("SPACE ID"));
  }());
}

TEST_F(SpacesView, ARefreshKeepsTheSelectedSpaceAndDropsTheMarks) {
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    kavro::test::ViewDriver d(*double_, ViewKind::Spaces, make_view, std::nullopt, "alice");
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("notes"); }));
    act(d, ActionId::SpaceToggleScope);
    EXPECT_EQ(d.view().header_badges(), "SPACES  ALL  2 spaces  a:my");
    // bob's older space comes second; select and mark it, then make it the newest.
    act(d, ActionId::NavDown);
    act(d, ActionId::NavToggleMark);
    json catalog = spaces_state()["catalog"];
    catalog[1]["updated"] = "2026-09-09T00:00:00Z";
    set_spaces_state("catalog", catalog);
    act(d, ActionId::Refresh);
    EXPECT_NE(d.view().header_badges()->find("REFRESHING"), std::string::npos);
    EXPECT_TRUE(co_await d.tick_until([&] { return d.screen()[1].find("@bob/data") != std::string::npos; }));
    const auto screen = d.screen();
    EXPECT_EQ(screen[1].substr(0, std::string("›   @bob/data").size()), "›   @bob/data") << kavro::test::joined(screen);
    EXPECT_EQ(screen[2].find("◆"), std::string::npos) << "a refresh drops the marks";
  }());
}

TEST(SpacesDebounce, OneReloadAfterTheLastChange) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
  Debounce debounce;
  debounce.arm(t0, 250ms);
  debounce.arm(t0 + 100ms, 250ms);
  EXPECT_FALSE(debounce.fire(t0 + 300ms));
  EXPECT_TRUE(debounce.fire(t0 + 350ms));
  EXPECT_FALSE(debounce.fire(t0 + 400ms)) << "fires once";
}

}  // namespace
}  // namespace kavro::apps::spaces
