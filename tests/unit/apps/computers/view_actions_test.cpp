// Edit and delete on a computer the signed-in user may not change: each refusal names
// the computer and the reason, and opens nothing; what is allowed opens its dialog.
#include "apps/computers/mod.hpp"

#include <gtest/gtest.h>

#include "support/double_suite.hpp"
#include "support/run_task.hpp"
#include "support/view_driver.hpp"

namespace kavro::apps::computers::view_actions_tests {
namespace {

namespace rt = platform::runtime;
using view_contract::InputLayer;
using view_contract::ViewKind;

class ComputerRefusals : public kavro::testing::DoubleSuite {};

struct Case {
  const char* what;
  std::string user;                      // the signed-in user
  std::string type;                      // lab/node1's computer type
  std::vector<std::string> permissions;  // lab's listing grants these letters on node1
  bool access_pending;                   // lab's listing never answers during the test
  std::string shown;                     // what the list shows once ready
  char32_t key;                          // E edits, D deletes (with Shift)
  std::string status;                    // the footer after the key; empty: a dialog opened
};

TEST_F(ComputerRefusals, EditAndDeleteSayWhyTheyRefuse) {
  const Case cases[] = {
      {"no d", "demo", "permanent", {"r", "w"}, false, "[rw--]", U'D',
       " @lab/node1 requires delete (d) permission to be deleted"},
      {"w allows edit", "demo", "permanent", {"r", "w"}, false, "[rw--]", U'E', ""},
      {"no w", "demo", "permanent", {"r", "d"}, false, "[r-d-]", U'E',
       " @lab/node1 requires write (w) permission to edit config"},
      {"d allows delete", "demo", "permanent", {"r", "d"}, false, "[r-d-]", U'D', ""},
      {"access loading, edit", "demo", "permanent", {"r", "w"}, true, "[····]", U'E',
       " Access for @lab/node1 is still loading"},
      {"access loading, delete", "demo", "permanent", {"r", "w", "d"}, true, "[····]", U'D',
       " Access for @lab/node1 is still loading"},
      {"own computer, access loading", "lab", "permanent", {}, true, "@lab/node1", U'E', ""},
      {"own computer, delete", "lab", "permanent", {}, true, "@lab/node1", U'D', ""},
      {"ephemeral", "demo", "TEMPORARY", {"r", "w"}, false, "[rw--]", U'E',
       " @lab/node1 is ephemeral, so its config is sealed; create a new computer to change it"},
      {"ephemeral may be deleted", "demo", "ephemeral", {"r", "d"}, false, "[r-d-]", U'D', ""},
      {"unknown type", "demo", "quantum", {"r", "w"}, false, "[rw--]", U'E',
       " @lab/node1 has unsupported computer type `quantum`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double_->reset();
    nlohmann::json computers = state()["computers"];
    for (auto& row : computers["catalogue"]) {
      if (row["id"] == "node1") row["computer_type"] = c.type;
    }
    computers["listings"]["lab"] = nlohmann::json::array({{{"name", "node1"}, {"permissions", c.permissions}}});
    put_state("computers", computers);
    if (c.access_pending) double_->inject({{"method", "GET"}, {"path", "/v1/users/lab/code/computers*"}, {"delayMs", 60000}});
    test::ServiceDouble& service = *double_;
    testing::run_task([&]() -> rt::Task<void> {
      test::ViewDriver driver(service, ViewKind::Computers, make_view, std::nullopt, c.user);
      const bool ready = co_await driver.tick_until([&] { return driver.shows("@lab/node1") && driver.shows(c.shown); });
      CO_ASSERT(ready);
      auto& view = driver.view();
      driver.press(test::upper(c.key));  // a capital arrives with Shift, as terminals report it
      if (c.status.empty()) {
        EXPECT_EQ(view.input_layer(), InputLayer::Dialog);
      } else {
        EXPECT_EQ(test::footer(view), c.status);
        EXPECT_NE(view.input_layer(), InputLayer::Dialog) << "a refusal opens nothing";
      }
    }());
  }
}

}  // namespace
}  // namespace kavro::apps::computers::view_actions_tests
