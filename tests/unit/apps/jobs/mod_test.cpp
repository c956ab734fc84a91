#include "apps/jobs/mod.hpp"

#include <gtest/gtest.h>

#include "apps/view_contract/action.hpp"
#include "apps/view_contract/external_request.hpp"
#include "support/run_task.hpp"
#include "support/view_driver.hpp"

namespace kavro::apps::jobs {
namespace {

namespace runtime = platform::runtime;
namespace tui = platform::tui;
using view_contract::ActionId;
using view_contract::ViewKind;

tui::KeyEvent shift_e() {
  tui::KeyEvent e{tui::KeyCode::character(U'E')};
  e.modifiers = tui::key_mod::SHIFT;
  return e;
}

// The job dialog's fields go to the shell's editor one at a time and come back into the
// field they left, shaped by its rules; a failed edit or a closed dialog writes nothing.
TEST(JobsView, ExternalEditsComeBackIntoTheirField) {
  kavro::test::ServiceDouble service;
  kavro::testing::run_task([&]() -> runtime::Task<void> {
    kavro::test::ViewDriver d(service, ViewKind::Jobs, make_view);
    d.view().handle_action(view_contract::Action{ActionId::JobCreate, 0});
    EXPECT_TRUE(d.shows(" CREATE JOB "));
    d.press(tui::Key::Tab);  // NAME
    d.press(shift_e());
    auto request = d.view().take_external_request();
    auto* edit = request ? std::get_if<view_contract::EditText>(&*request) : nullptr;
    EXPECT_TRUE(edit);
    if (!edit) co_return;
    EXPECT_EQ(edit->text, "");
    d.press(shift_e());
    EXPECT_FALSE(d.view().take_external_request()) << "one edit at a time";
    edit->reply.send("Nightly\r\n  build \n\n");
    EXPECT_TRUE(co_await d.tick_until([&] { return d.shows("Nightly build"); }));

    // An editor that failed answers nothing: the field stays, and the next edit may start.
    d.press(shift_e());
    request = d.view().take_external_request();
    EXPECT_TRUE(request.has_value());
    request.reset();
    co_await d.take_one();
    EXPECT_TRUE(d.shows("Nightly build"));
    d.press(shift_e());
    request = d.view().take_external_request();
    EXPECT_TRUE(request.has_value()) << "the failed edit no longer waits";

    // The dialog closed before the answer: the text is dropped.
    d.press(tui::Key::Esc);
    EXPECT_FALSE(d.shows(" CREATE JOB "));
    edit = request ? std::get_if<view_contract::EditText>(&*request) : nullptr;
    if (!edit) co_return;
    edit->reply.send("Other");
    co_await d.take_one();
    d.view().handle_action(view_contract::Action{ActionId::JobCreate, 0});
    EXPECT_TRUE(d.shows(" CREATE JOB "));
    EXPECT_FALSE(d.shows("Other"));
  }());
}

}  // namespace
}  // namespace kavro::apps::jobs
