#include "apps/spaces/mod.hpp"

#include <gtest/gtest.h>

#include "apps/spaces/list_state.hpp"
#include "apps/spaces/spaces_support.hpp"
#include "support/run_task.hpp"
#include "support/view_driver.hpp"
#include "view_contract/external_request.hpp"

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
  // The list's message line is drawn in the footer.
  static bool footer_shows(kavro::test::ViewDriver& d, std::string_view text) {
    platform::tui::Buffer buf(platform::tui::Rect{0, 0, 100, 1});
    platform::tui::Frame frame(buf, buf.area());
    d.view().render_footer(frame, buf.area());
    return kavro::test::joined(kavro::test::rows_of(buf)).find(text) != std::string::npos;
  }
};

TEST_F(SpacesView, OpensASpaceWalksItsTreeAndSavesAnEditWithItsTag) {
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    kavro::test::ViewDriver d(*double_, ViewKind::Spaces, make_view, std::nullopt, "alice");
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("notes"); }));
    EXPECT_EQ(d.view().header_badges(), "SPACES  MY  1 space  a:all");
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

// The file tree's search ends as the lists' does: Esc (or the query deleted) keeps the
// row found under the cursor rather than its row number. A failed editor says where the
// edits are kept.
TEST_F(SpacesView, TreeSearchKeepsTheRowFoundAndAFailedEditorSaysWhereTheTextIs) {
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    kavro::test::ViewDriver d(*double_, ViewKind::Spaces, make_view, std::nullopt, "alice");
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("notes"); }));
    act(d, ActionId::NavDrill);
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("readme.md"); }));
    EXPECT_EQ(*d.view().status_text(), "@alice/notes │ /docs │ 2 loaded │ read/write");
    for (const bool cancel : {true, false}) {
      act(d, ActionId::NavSearch);
      d.type(U"readme");
      EXPECT_EQ(*d.view().status_text(), "@alice/notes │ /readme.md │ 2 loaded │ read/write") << cancel;
      if (cancel) {
        d.press(platform::tui::Key::Esc);
      } else {
        for (int i = 0; i < 6; ++i) d.press(platform::tui::Key::Backspace);
        d.press(platform::tui::Key::Enter);
      }
      EXPECT_EQ(*d.view().status_text(), "@alice/notes │ /readme.md │ 2 loaded │ read/write") << cancel;
      act(d, ActionId::NavFirst);
    }

    act(d, ActionId::NavLast);
    act(d, ActionId::SpaceEdit);
    std::optional<view_contract::ExternalRequest> request;
    EXPECT_TRUE(co_await d.tick_until([&] {
      request = d.view().take_external_request();
      return request.has_value();
    }));
    auto* edit = std::get_if<view_contract::EditFile>(&*request);
    if (!edit) co_return;
    edit->failed.send("Editor 'ed' exited with status 1; nothing was saved, the text is kept in /tmp/kavro-space-x.md");
    request.reset();  // the reply goes unanswered, which wakes nothing: one tick reads it
    auto budget = common::responsiveness::TickBudget::make(1, std::chrono::seconds(5));
    d.view().tick(budget);
    EXPECT_TRUE(d.shows("kept in /tmp/kavro-space-x.md", 220)) << kavro::test::joined(d.screen(220));
    EXPECT_TRUE(d.shows("/readme.md not saved", 220)) << kavro::test::joined(d.screen(220));
  }());
}

// The file tree's search moves the cursor as the lists' does: it stays on its line while
// the line matches, else goes to the first line that holds the query itself (not the
// folder leading to it); a cleared query keeps the line found, opening its folder; a
// query that found nothing returns to the line the search started on. docs is listed
// and closed before the keys; `last` puts the cursor on readme.md then.
TEST_F(SpacesView, TheTreeCursorFollowsTheQueryByPath) {
  struct Case {
    const char* name;
    bool last;
    std::u32string_view keys;
    std::string expected;
  };
  const Case cases[] = {
      {"typed: the first file holding it", false, U"/a.t", "/docs/a.txt"},
      {"narrowed: the line still matches", true, U"/d", "/readme.md"},
      {"cleared: the file found, its folder opened", false, U"/a.t<bs><bs><bs>", "/docs/a.txt"},
      {"nothing matched, Esc: the line before", true, U"/zzz<esc>", "/readme.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kavro::testing::run_task([&]() -> runtime::Task<void> {
      kavro::test::ViewDriver d(*double_, ViewKind::Spaces, make_view, std::nullopt, "alice");
      EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("notes"); }));
      act(d, ActionId::NavDrill);
      EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("readme.md"); }));
      act(d, ActionId::NavRight);
      EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("a.txt"); }));
      act(d, ActionId::NavLeft);
      EXPECT_FALSE(d.shows("a.txt"));
      if (c.last) act(d, ActionId::NavLast);
      for (const platform::tui::KeyEvent& k : kavro::test::keys_of(c.keys)) d.press(k);
      const std::string status = d.view().status_text().value_or("");
      EXPECT_NE(status.find("│ " + c.expected + " │"), std::string::npos) << status;
      EXPECT_TRUE(d.shows(c.expected.substr(c.expected.rfind('/') + 1)));
    }());
  }
}

// The open space's tree keys: Right opens the folder under the cursor, or on an open one
// steps in to its first entry; Left closes it or climbs to the folder above; the moves
// and the ends keep to the lines, and the focus keys have no pane to go to. A jump to an
// end, Left, Right and the focus keys keep the status line; a move clears it. The folder
// docs is listed and closed before the actions, the cursor on it; open, its lines are
// /docs, /docs/sub, /docs/a.txt, then /readme.md.
TEST_F(SpacesView, TheTreesKeysOpenCloseClimbAndMove) {
  struct Case {
    const char* name;
    std::vector<ActionId> actions;
    std::string expected;
    bool open;         // the files of docs shown
    bool status_kept;  // the refresh's status line still shown
  };
  const Case cases[] = {
      {"right opens the folder", {ActionId::NavRight}, "/docs", true, true},
      {"right on an open folder steps in", {ActionId::NavRight, ActionId::NavRight}, "/docs/sub", true, true},
      {"left inside a folder climbs to it",
       {ActionId::NavRight, ActionId::NavDown, ActionId::NavDown, ActionId::NavLeft}, "/docs", true, false},
      {"left on an open folder closes it", {ActionId::NavRight, ActionId::NavLeft}, "/docs", false, true},
      {"last line", {ActionId::NavLast}, "/readme.md", false, true},
      {"first line", {ActionId::NavDown, ActionId::NavFirst}, "/docs", false, false},
      {"half a page down stops at the last line", {ActionId::NavRight, ActionId::NavHalfPageDown}, "/readme.md", true,
       false},
      {"half a page up stops at the first line", {ActionId::NavRight, ActionId::NavLast, ActionId::NavHalfPageUp},
       "/docs", true, false},
      {"no local pane to focus", {ActionId::NavFocusRight, ActionId::NavNextPane}, "/docs", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kavro::testing::run_task([&]() -> runtime::Task<void> {
      kavro::test::ViewDriver d(*double_, ViewKind::Spaces, make_view, std::nullopt, "alice");
      EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("notes"); }));
      act(d, ActionId::NavDrill);
      EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("readme.md"); }));
      act(d, ActionId::NavRight);
      EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("a.txt"); }));
      act(d, ActionId::NavLeft);
      act(d, ActionId::Refresh);
      EXPECT_TRUE(d.shows("Refreshing the loaded tree"));
      for (const ActionId id : c.actions) act(d, id);
      const std::string status = d.view().status_text().value_or("");
      EXPECT_NE(status.find("│ " + c.expected + " │"), std::string::npos) << status;
      EXPECT_EQ(d.shows("a.txt"), c.open);
      EXPECT_EQ(d.shows("Refreshing the loaded tree"), c.status_kept);
    }());
  }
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

TEST_F(SpacesView, CreatesASpaceWithAStagedTagAndKeepsAFailedOneOpenWithItsRollBack) {
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    kavro::test::ViewDriver d(*double_, ViewKind::Spaces, make_view, std::nullopt, "alice");
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("notes"); }));
    act(d, ActionId::SpaceCreate);
    EXPECT_TRUE(d.shows(" CREATE SPACE ") && d.shows("OWNER  @alice")) << kavro::test::joined(d.screen());
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("Enter to manage"); })) << "the tag catalogue arrives";
    EXPECT_EQ(requests_to("/v1/tags").size(), 1u);

    d.type(U"lab");
    d.press(platform::tui::Key::Tab);
    d.type(U"Lab");
    d.press(platform::tui::Key::Enter);  // to the description
    d.press(platform::tui::Key::Enter);  // to the tags
    d.press(platform::tui::Key::Enter);  // the chooser, staged
    EXPECT_TRUE(d.shows("CHOOSE TAGS @alice/lab")) << kavro::test::joined(d.screen());
    d.type(U"fav");
    d.press(platform::tui::Key::Enter);
    EXPECT_TRUE(requests_to("/tags/").empty()) << "a staged tag is not sent on its own";
    d.press(platform::tui::Key::Esc);  // closes the chooser only
    EXPECT_TRUE(d.shows(" CREATE SPACE ") && d.shows("★ fav")) << kavro::test::joined(d.screen());

    d.press(platform::tui::Key::Tab);
    d.press(platform::tui::Key::Enter);
    EXPECT_TRUE(co_await d.tick_until([&] { return footer_shows(d, "Created @alice/lab"); })) << kavro::test::joined(d.screen());
    EXPECT_FALSE(d.shows(" CREATE SPACE "));
    // The look-up first: a space of that ID already there is never written over.
    const std::vector<std::string> writes = {"GET /v1/users/alice/code/spaces/lab", "PUT /v1/users/alice/code/spaces/lab",
                                             "POST /v1/users/alice/code/spaces/lab/name",
                                             "PUT /v1/users/alice/code/spaces/lab/tags/fav"};
    std::vector<std::string> seen;
    for (const std::string& line : request_lines()) {
      if (line.find("/code/spaces/lab") != std::string::npos) seen.push_back(line);
    }
    EXPECT_EQ(seen, writes);
    EXPECT_TRUE(d.shows("@alice/lab") || d.shows("lab")) << "the new space is listed";

    // A tag the service refuses: the space made is removed again, and the dialog says so.
    set_spaces_state("refuseTags", json::array({"wip"}));
    act(d, ActionId::SpaceCreate);
    d.type(U"bad");
    d.press(platform::tui::Key::Tab);
    d.press(platform::tui::Key::Tab);
    d.press(platform::tui::Key::Tab);
    d.press(platform::tui::Key::Enter);
    d.type(U"wip");
    d.press(platform::tui::Key::Enter);
    d.press(platform::tui::Key::Esc);
    d.press(platform::tui::Key::Tab);
    d.press(platform::tui::Key::Enter);
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("the partial space was removed"); }))
        << kavro::test::joined(d.screen());
    EXPECT_TRUE(d.shows(" CREATE SPACE ")) << "the failure is shown in the dialog";
    EXPECT_FALSE(spaces_state()["spaces"].contains("alice/bad"));
    const auto lines = request_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DELETE /v1/users/alice/code/spaces/bad"), lines.end());
    d.press(platform::tui::Key::Esc);
    EXPECT_FALSE(d.shows(" CREATE SPACE "));
  }());
}

TEST_F(SpacesView, EditsOnlyWhatTheUserMayWriteAndSendsOnlyTheChange) {
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    kavro::test::ViewDriver d(*double_, ViewKind::Spaces, make_view, std::nullopt, "alice");
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("notes"); }));
    act(d, ActionId::SpaceToggleScope);
    act(d, ActionId::NavDown);  // bob's space, read only
    EXPECT_TRUE(co_await d.tick_until([&] {
      act(d, ActionId::SpaceEdit);
      return footer_shows(d, "@bob/data requires write (w) permission to edit");
    })) << kavro::test::joined(d.screen());
    EXPECT_FALSE(d.shows(" EDIT SPACE "));

    act(d, ActionId::NavUp);
    act(d, ActionId::SpaceEdit);
    EXPECT_TRUE(d.shows(" EDIT SPACE ") && d.shows("notes  LOCKED")) << kavro::test::joined(d.screen());
    d.press(platform::tui::Key::BackTab);  // from the name to CANCEL: the ID is never focused
    d.press(platform::tui::Key::BackTab);  // SAVE
    d.press(platform::tui::Key::Enter);
    EXPECT_TRUE(d.shows("! No changes to save")) << kavro::test::joined(d.screen());

    d.press(platform::tui::Key::Tab);
    d.press(platform::tui::Key::Tab);
    d.press(platform::tui::Key::Tab);  // the description
    d.type(U" and plans");
    d.press(platform::tui::Key::Tab);
    d.press(platform::tui::Key::Tab);
    d.press(platform::tui::Key::Enter);
    EXPECT_TRUE(co_await d.tick_until([&] { return footer_shows(d, "Updated @alice/notes"); })) << kavro::test::joined(d.screen());
    EXPECT_FALSE(d.shows(" EDIT SPACE "));
    const json writes = requests_to("/code/spaces/notes/");
    EXPECT_EQ(writes.size(), 1u) << writes.dump();
    if (writes.size() != 1) co_return;
    EXPECT_EQ(writes[0]["method"], "POST");
    EXPECT_EQ(writes[0]["path"], "/v1/users/alice/code/spaces/notes/description");
    EXPECT_EQ(spaces_state()["spaces"]["alice/notes"]["settings"]["description"], "Meeting notes and plans");
  }());
}

// The hand-over asks for the assistant's own flag: the other views' flags, or none yet,
// leave the message alone; with it, CHAT hands the shell an assistant launch with the space.
TEST_F(SpacesView, HandsTheSelectedSpaceToTheAssistantOnlyWithItsFlag) {
  struct Case {
    services::features::FlagSet flags;
    bool opens;
  };
  const Case cases[] = {
      {{}, false},
      {{"f_spaces", "f_jobs", "f_images", "f_repos"}, false},
      {{"f_veltrin"}, true},
  };
  for (const Case& c : cases) {
    kavro::testing::run_task([&]() -> runtime::Task<void> {
      kavro::test::ViewDriver d(*double_, ViewKind::Spaces, make_view, std::nullopt, "alice");
      d.feature_flags().replace(c.flags);
      EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("notes"); }));
      EXPECT_EQ(footer_shows(d, "m chat"), c.opens) << kavro::test::footer(d.view());
      act(d, ActionId::ResourceChat);
      if (!c.opens) {
        EXPECT_TRUE(footer_shows(d, "Veltrin is unavailable for this account")) << c.flags.size();
        EXPECT_FALSE(d.shows(" VELTRIN CHAT "));
        co_return;
      }
      EXPECT_TRUE(d.shows(" VELTRIN CHAT ") && d.shows("Notes (@alice/notes)")) << kavro::test::joined(d.screen());
      d.press(platform::tui::Key::Enter);
      EXPECT_TRUE(footer_shows(d, "Opening Veltrin…"));
      auto launch = d.view().take_launch_request();
      EXPECT_TRUE(launch.has_value());
      if (!launch) co_return;
      EXPECT_EQ(launch->kind, ViewKind::Assistant);
      EXPECT_TRUE(launch->filter_args.empty());
      const std::vector<view_contract::LaunchContextResource> want{{"/v1/users/alice/code/spaces/notes", {}}};
      EXPECT_EQ(launch->context, want);
    }());
  }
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
