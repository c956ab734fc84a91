// One ordered list of overlays: keys to the topmost open one, drawing bottom up.
#include "view_contract/overlays.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/tui/buffer.hpp"

namespace kavro::view_contract {
namespace {

namespace tui = platform::tui;

// Three overlays, added bottom to top, whose callbacks read the flags here and append to one log,
// so a single string shows who was called and in what order. The callbacks capture this, so a
// Stack must stay where it was built.
struct Stack {
  bool open[3] = {false, false, false};
  bool typing = false;
  std::string log;
  Overlays overlays;

  Stack() {
    const char* names[3] = {"bulk", "preview", "log"};
    for (int i = 0; i < 3; ++i) {
      Overlay o;
      o.open = [this, i] { return open[i]; };
      // The name is captured by value because the array is local to the constructor; the literals
      // it points to live on.
      o.keys = [this, name = names[i]](const tui::Event&) { log += std::string("key:") + name + " "; };
      o.draw = [this, name = names[i]](tui::Frame&, tui::Rect) { log += std::string("draw:") + name + " "; };
      // Each overlay differs in one field: only bulk can answer typing, only preview is busy, only
      // log names its own layer. The others keep the defaults, which the cases read as layer
      // Dialog, not typing and not busy.
      if (i == 0) o.typing = [this] { return typing; };
      if (i == 1) o.busy = [] { return true; };
      if (i == 2) o.layer = InputLayer::Secondary;
      overlays.add(std::move(o));
    }
  }
};

TEST(Overlays, RoutingDrawingAndWhatTheyAnswer) {
  struct Case {
    const char* name;
    bool open[3];
    bool typing;
    const char* log;  // a key, then a drawing
    std::optional<InputLayer> layer;
    bool typing_answer;
    bool busy;
  };
  // A closed overlay's answers do not count: with none open, typing is false although the flag is
  // set. The layer comes from the topmost open overlay, while busy also counts one beneath it: in
  // the last case log gives Secondary and preview, under it, still makes the stack busy.
  const Case cases[] = {
      {"none open", {false, false, false}, true, "", std::nullopt, false, false},
      {"the bottom alone", {true, false, false}, true, "key:bulk draw:bulk ", InputLayer::Dialog, true, false},
      {"the middle over the bottom", {true, true, false}, false, "key:preview draw:bulk draw:preview ",
       InputLayer::Dialog, false, true},
      {"the top", {true, false, true}, false, "key:log draw:bulk draw:log ", InputLayer::Secondary, false, false},
      {"a closed one is skipped", {false, true, true}, false, "key:log draw:preview draw:log ",
       InputLayer::Secondary, false, true},
  };
  for (const Case& c : cases) {
    Stack s;
    // Flags may change after the overlays were added, since the callbacks read them at each call.
    std::copy(std::begin(c.open), std::end(c.open), std::begin(s.open));
    s.typing = c.typing;
    // The result says whether an open overlay took the key. It is routed before the drawing
    // because the expected log has that order.
    EXPECT_EQ(s.overlays.route_key(tui::Paste{"x"}), c.open[0] || c.open[1] || c.open[2]) << c.name;
    tui::Buffer buf(tui::Rect{0, 0, 4, 2});
    tui::Frame frame(buf, buf.area());
    s.overlays.draw(frame, buf.area());
    EXPECT_EQ(s.log, c.log) << c.name;
    EXPECT_EQ(s.overlays.input_layer(), c.layer) << c.name;
    EXPECT_EQ(s.overlays.typing(), c.typing_answer) << c.name;
    EXPECT_EQ(s.overlays.busy(), c.busy) << c.name;
  }
}

TEST(Overlays, EachOneDimsWhatIsUnderIt) {
  bool open = true;
  Overlays overlays;
  Overlay o;
  o.open = [&] { return open; };
  o.keys = [](const tui::Event&) {};
  // Writes the first cell only, so any change to the second comes from the dimming.
  o.draw = [](tui::Frame& frame, tui::Rect) { frame.buffer().set_string(0, 0, "D", tui::Style{}); };
  overlays.add(o);
  overlays.add(o);
  tui::Buffer buf(tui::Rect{0, 0, 2, 1});
  buf.set_string(1, 0, "x", tui::Style{}.with_fg(tui::Color::hex(0xFFFFFF)));
  tui::Frame frame(buf, buf.area());
  overlays.draw(frame, buf.area());
  // The same starting cell under a single overlay, for comparison.
  tui::Buffer once(tui::Rect{0, 0, 2, 1});
  once.set_string(1, 0, "x", tui::Style{}.with_fg(tui::Color::hex(0xFFFFFF)));
  tui::Frame single(once, once.area());
  Overlays one;
  one.add(o);
  one.draw(single, once.area());
  // Dimmed twice under two overlays: darker than under one.
  EXPECT_NE(buf.cell(1, 0)->fg, once.cell(1, 0)->fg);
  EXPECT_EQ(buf.cell(0, 0)->symbol, "D");
}

}  // namespace
}  // namespace kavro::view_contract
