// The keys a host keeps over a hosted child: Back past a child at its root, the tabs over
// a child without a search, and nothing else, nor these where the host has no use for them.
#include "view_parts/child_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "view_contract/view_base.hpp"

namespace kavro::view_parts {
namespace {

using view_contract::ActionId;
using view_contract::InputLayer;

// A child that is at the layer it is told to be and takes nothing.
class LayeredChild final : public view_contract::ViewBase {
 public:
  explicit LayeredChild(InputLayer layer) : ViewBase(view_contract::ViewKind::Plots), layer_(layer) {}
  void set_username(std::string_view) override {}
  void handle_key(const platform::tui::Event&) override {}
  void handle_action(const view_contract::Action&) override {}
  InputLayer input_layer() const override { return layer_; }
  void render(platform::tui::Frame&, platform::tui::Rect) override {}
  bool tick(view_contract::TickBudget&) override { return false; }
  bool is_text_input_active() const override { return false; }
  view_contract::FrameCadence frame_cadence() const override { return view_contract::FrameCadence::None; }

 private:
  InputLayer layer_;
};

TEST(ChildKeys, TheHostTakesBackAndTheTabsOnlyWhereTheChildLeavesThem) {
  struct Case {
    ActionId id;
    InputLayer layer;
    bool hooks;
    bool taken;
    std::vector<std::string> log;
  };
  using enum ActionId;
  const Case cases[] = {
      {NavBack, InputLayer::Root, true, true, {"back"}},
      {NavBack, InputLayer::Secondary, true, false, {}},  // the child closes its card first
      {NavBack, InputLayer::Root, false, false, {}},
      {NavFocusLeft, InputLayer::Secondary, true, true, {"tabs -1"}},
      {NavFocusRight, InputLayer::Root, true, true, {"tabs 1"}},
      {NavFocusRight, InputLayer::Search, true, false, {}},  // the search field's cursor
      {NavFocusLeft, InputLayer::Root, false, false, {}},
      {NavDown, InputLayer::Root, true, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    ChildKeys keys;
    if (c.hooks) {
      keys.back = [&] { log.push_back("back"); };
      keys.tabs = [&](int step) { log.push_back(fmt::format("tabs {}", step)); };
    }
    const LayeredChild child(c.layer);
    const std::string what = fmt::format("action {} at layer {}", static_cast<int>(c.id), static_cast<int>(c.layer));
    EXPECT_EQ(take_child_key(c.id, child, keys), c.taken) << what;
    EXPECT_EQ(log, c.log) << what;
  }
}

}  // namespace
}  // namespace kavro::view_parts
