/*
 * Tests of a view that hosts child views and passes each part of the view contract to the focused
 * child or to its own hooks. With a child focused, a key or action first opens the child, is
 * offered to the host if the host binds it, and reaches the child unless the host keeps it; the
 * host then hears that the child took it. Child and Host write marks to one shared log, so a test
 * compares the whole route as a single string. A second, bare host over a base with its own marks
 * tests what happens when no hook is overridden.
 */
#include "view_parts/view_host.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "view_contract/view_base.hpp"
#include "support/view_driver.hpp"
#include "support/keys.hpp"

namespace kavro::view_parts {
namespace {

using platform::tui::Event;
using platform::tui::Key;
using platform::tui::KeyCode;
using platform::tui::KeyEvent;
using view_contract::Action;
using view_contract::ActionId;
using view_contract::FrameCadence;
using view_contract::InputLayer;
using view_contract::ViewKind;

using Log = std::vector<std::string>;

using kavro::test::key;
// A stand-in child: records what reaches it and answers every part with its own mark.
class Child final : public view_contract::ViewBase {
 public:
  explicit Child(Log& log) : ViewBase(ViewKind::Plots), log_(log) {}

  // Tests set these to put the child in a state. As they stand it is at its root, neither typing
  // nor capturing, so the host may claim keys.
  InputLayer layer = InputLayer::Root;
  bool typing = false;
  bool captures = false;

  void set_username(std::string_view name) override { log_.push_back(fmt::format("child user {}", name)); }
  void handle_key(const Event&) override { log_.push_back("child key"); }
  void handle_action(const Action& action) override {
    log_.push_back(fmt::format("child action {}", static_cast<int>(action.id)));
  }
  InputLayer input_layer() const override { return layer; }
  void render(platform::tui::Frame&, platform::tui::Rect) override {}
  // Returns true while the host's own tick returns false, so "changed" can only have come from the
  // child.
  bool tick(view_contract::TickBudget&) override {
    log_.push_back("child tick");
    return true;
  }
  void render_footer(platform::tui::Frame& frame, platform::tui::Rect area) override {
    frame.buffer().set_string(area.x, area.y, "child footer", {});
  }
  std::optional<view_contract::SearchPrompt> search_prompt() const override {
    return view_contract::SearchPrompt{"child query"};
  }
  void on_focus() override { log_.push_back("child focus"); }
  void on_blur() override { log_.push_back("child blur"); }
  std::optional<std::string> status_text() const override { return "child status"; }
  std::optional<std::string> header_badges() const override { return "CHILD"; }
  bool is_text_input_active() const override { return typing; }
  bool captures_keys() const override { return captures; }
  FrameCadence frame_cadence() const override { return FrameCadence::Every50ms; }

  // What the child asks of the shell, queued as a view queues it.
  void ask() {
    // Each request names the child, so the order in which requests are taken out can be told from
    // the host's.
    request_launch(view_contract::launch_request_for(ViewKind::Jobs));
    request_external(view_contract::OpenPath{"child-editor", "/tmp/child"});
    report_error("child error");
  }

 private:
  Log& log_;
};

// A host over one child, with the organisations key section as its own bindings: it keeps
// back (q, Esc) for itself, lets every other key through, and answers with its own marks.
class Host final : public ViewHost<view_contract::ViewBase> {
 public:
  // The child gets the parameter log and not log_: members are built in the order they are
  // declared, and log_ comes after child, so it is not bound yet at this point.
  Host(const view_contract::bindings::BindingTable& bindings, Log& log)
      : ViewHost(bindings, ViewKind::Organisations), child(std::make_unique<Child>(log)), log_(log) {}

  std::unique_ptr<Child> child;
  bool focused = true;

  void render(platform::tui::Frame&, platform::tui::Rect) override {}
  void ask() {
    request_launch(view_contract::launch_request_for(ViewKind::Users));
    request_external(view_contract::OpenPath{"host-editor", "/tmp/host"});
    report_error("host error");
  }

 private:
  // A null answer sends a part to the own_ hooks. The child still exists then, so each_child goes
  // on visiting it for the account name and for ticks.
  AppView* focused_child() const override { return focused ? child.get() : nullptr; }
  void each_child(const std::function<void(AppView&)>& visit) override {
    if (child) visit(*child);
  }
  // In the cases below this runs first for a key or an action, with or without focus, and not for
  // a tick or a change of focus.
  void open_child() override { log_.push_back("open child"); }
  bool child_key(ActionId id, AppView&) override {
    log_.push_back(fmt::format("host key {}", static_cast<int>(id)));
    // True keeps the key from the child. That holds for back alone; a key such as j is noted here
    // and still goes on.
    return id == ActionId::NavBack;
  }
  bool child_action(ActionId id, AppView&) override {
    log_.push_back(fmt::format("host action {}", static_cast<int>(id)));
    // False lets the action through, so Refresh is marked by the host, then by the child, then by
    // child_took.
    return false;
  }
  // Called after the child has handled an action or a key the host binds. A key the host keeps and
  // an unbound key do not get here.
  void child_took(ActionId id, AppView&) override { log_.push_back(fmt::format("took {}", static_cast<int>(id))); }
  // The host wraps the child's text instead of replacing it: CHILD becomes "HOST  CHILD". Its own
  // badge is shown without this frame.
  std::optional<std::string> framed_header(std::string badge) const override { return "HOST  " + badge; }
  std::optional<std::string> framed_status(std::string text) const override { return "host │ " + text; }

  void own_username(std::string_view name) override { log_.push_back(fmt::format("own user {}", name)); }
  void own_key(const Event&) override { log_.push_back("own key"); }
  void own_action(const Action& action) override {
    log_.push_back(fmt::format("own action {}", static_cast<int>(action.id)));
  }
  bool own_tick(view_contract::TickBudget&) override {
    log_.push_back("own tick");
    return false;
  }
  InputLayer own_input_layer() const override { return InputLayer::Secondary; }
  void own_footer(platform::tui::Frame& frame, platform::tui::Rect area) override {
    frame.buffer().set_string(area.x, area.y, "own footer", {});
  }
  std::optional<view_contract::SearchPrompt> own_search_prompt() const override {
    return view_contract::SearchPrompt{"own query"};
  }
  std::optional<std::string> own_status_text() const override { return "own status"; }
  std::optional<std::string> own_header_badges() const override { return "OWN"; }
  bool own_text_input() const override { return false; }
  FrameCadence own_frame_cadence() const override { return FrameCadence::Every500ms; }

  Log& log_;
};

std::string trimmed_footer(view_contract::AppView& view) {
  std::string line = kavro::test::footer(view);
  // If the row is all blanks, find_last_not_of returns npos, npos + 1 wraps to 0 and the whole
  // line is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// Members are built in this order and destroyed in reverse, so bindings and log exist for the
// host's whole life. The host and its child hold references to the log, so it has to stay above
// them.
struct HostFixture {
  view_contract::bindings::BindingTable bindings = view_contract::bindings::default_table();
  Log log;
  Host host{bindings, log};

  // What one part of the contract does, as text: its answer and what it logged.
  std::string run(const std::function<std::string(Host&)>& part) {
    // Drops earlier marks, so several runs on one fixture do not mix. The answer comes first, then
    // each mark after " / ": "x / open child / child key" is the answer x and two marks.
    log.clear();
    std::string out = part(host);
    for (const std::string& line : log) out += " / " + line;
    return out;
  }
};

// Gives a layer as its number, so it fits the string columns of the case tables.
std::string layer_text(InputLayer layer) { return std::to_string(static_cast<int>(layer)); }

TEST(ViewHost, EachPartGoesToTheFocusedChildAndToTheHostWhenNoneIsFocused) {
  struct Case {
    const char* part;
    std::function<std::string(Host&)> run;
    std::string focused;
    std::string unfocused;
  };
  // The numbers are ActionId values: q gives 21, which child_key keeps, so no child key follows. x
  // is not bound by the host and a paste is not a key press, so neither is offered to it. The
  // comma operator joins a call that returns nothing to the text used as its answer.
  const Case cases[] = {
      {"a key of the child's", [](Host& h) { return (h.handle_key(key(U'x')), std::string("x")); },
       "x / open child / child key", "x / open child / own key"},
      // j is the host's nav::down: offered to the host, which lets it through.
      {"a key the host binds but lets through",
       [](Host& h) { return (h.handle_key(key(U'j')), std::string("j")); },
       "j / open child / host key 11 / child key / took 11", "j / open child / own key"},
      {"a key the host keeps", [](Host& h) { return (h.handle_key(key(U'q')), std::string("q")); },
       "q / open child / host key 21", "q / open child / own key"},
      {"a paste is no key of the host's",
       [](Host& h) { return (h.handle_key(platform::tui::Paste{"text"}), std::string("paste")); },
       "paste / open child / child key", "paste / open child / own key"},
      {"an action", [](Host& h) { return (h.handle_action(Action{ActionId::Refresh}), std::string("refresh")); },
       "refresh / open child / host action 30 / child action 30 / took 30", "refresh / open child / own action 30"},
      {"the account name, to every child",
       [](Host& h) { return (h.set_username("ada"), std::string("ada")); }, "ada / own user ada / child user ada",
       "ada / own user ada / child user ada"},
      {"a tick: the host, then every child",
       [](Host& h) {
         // The budget needs a name, since tick takes it by non-const reference.
         auto budget = common::responsiveness::TickBudget::make(4, std::chrono::seconds(1));
         return std::string(h.tick(budget) ? "changed" : "same");
       },
       "changed / own tick / child tick", "changed / own tick / child tick"},
      {"focus", [](Host& h) { return (h.on_focus(), h.on_blur(), std::string("focus")); },
       "focus / child focus / child blur", "focus"},
      {"input layer", [](Host& h) { return layer_text(h.input_layer()); }, layer_text(InputLayer::Search),
       layer_text(InputLayer::Secondary)},
      {"footer", [](Host& h) { return trimmed_footer(h); }, "child footer", "own footer"},
      {"search prompt", [](Host& h) { return h.search_prompt()->query; }, "child query", "own query"},
      {"status text", [](Host& h) { return *h.status_text(); }, "host │ child status", "own status"},
      {"header badge", [](Host& h) { return *h.header_badges(); }, "HOST  CHILD", "OWN"},
      {"text input",
       [](Host& h) {
         // Set even when the child has no focus: the answer is then "-", because the host's own
         // hook says false and the child's flag does not count.
         h.child->typing = true;
         return std::string(h.is_text_input_active() ? "typing" : "-");
       },
       "typing", "-"},
      {"key capture",
       [](Host& h) {
         h.child->captures = true;
         return std::string(h.captures_keys() ? "captures" : "-");
       },
       "captures", "-"},
      {"binding scope", [](Host& h) { return std::string(h.binding_scope()); }, "plots", "organisations"},
      {"cadence", [](Host& h) { return std::to_string(static_cast<int>(h.frame_cadence())); }, "2", "1"},
      {"a window to open",
       [](Host& h) {
         // The host asks first, yet with the child focused the child's request comes out first:
         // jb, then u. Without the focus the child's request is not passed on, and the second take
         // is empty.
         h.ask();
         h.child->ask();
         auto first = h.take_launch_request();
         auto second = h.take_launch_request();
         return fmt::format("{} then {}", std::string(view_contract::short_code(first->kind)),
                            second ? std::string(view_contract::short_code(second->kind)) : "none");
       },
       "jb then u", "u then none"},
      {"an external program",
       [](Host& h) {
         // Programs to open and error lines keep the same order as windows: the focused child's
         // first, then the host's.
         h.ask();
         h.child->ask();
         auto first = h.take_external_request();
         auto second = h.take_external_request();
         return fmt::format("{} then {}", std::get<view_contract::OpenPath>(*first).editor,
                            second ? std::get<view_contract::OpenPath>(*second).editor : "none");
       },
       "child-editor then host-editor", "host-editor then none"},
      {"an error line",
       [](Host& h) {
         h.ask();
         h.child->ask();
         auto first = h.take_error_message();
         auto second = h.take_error_message();
         return fmt::format("{} then {}", *first, second.value_or("none"));
       },
       "child error then host error", "host error then none"},
  };
  for (const Case& c : cases) {
    for (bool focused : {true, false}) {
      // A fresh fixture for each run, because some cases change the child's flags or leave
      // requests queued.
      HostFixture f;
      f.host.focused = focused;
      EXPECT_EQ(f.run(c.run), focused ? c.focused : c.unfocused) << c.part << (focused ? " (focused)" : " (none)");
    }
  }
}

// While the child types, shows a dialog or captures keys, every key is its own: the
// host is not asked, not even for back.
TEST(ViewHost, AChildTypingOrInADialogTakesTheHostsKeysToo) {
  struct Case {
    const char* state;
    std::function<void(Child&)> set;
    std::string layer;
  };
  const Case cases[] = {
      {"at its root", [](Child&) {}, layer_text(InputLayer::Search)},
      {"typing", [](Child& c) { c.typing = true; }, layer_text(InputLayer::Search)},
      {"in a dialog", [](Child& c) { c.layer = InputLayer::Dialog; }, layer_text(InputLayer::Dialog)},
      {"capturing keys", [](Child& c) { c.captures = true; }, layer_text(InputLayer::Search)},
  };
  for (const Case& c : cases) {
    HostFixture f;
    c.set(*f.host.child);
    const bool free = std::string_view(c.state) == "at its root";
    // q and Esc are both bound to back, 21. When the child has the keys to itself, open child
    // still comes first, but neither a host key mark nor a took mark appears.
    for (const KeyEvent& back : {key(U'q'), key(Key::Esc)}) {
      EXPECT_EQ(f.run([&](Host& h) { return (h.handle_key(back), std::string("back")); }),
                free ? "back / open child / host key 21" : "back / open child / child key")
          << c.state;
    }
    // A child at its root shows as Search, and typing or capturing does not alter that. A Dialog
    // passes through unchanged.
    EXPECT_EQ(layer_text(f.host.input_layer()), c.layer) << c.state;
  }
}

// A base that answers every part a host has a hook of its own for, with its own mark.
class Answering : public view_contract::ViewBase {
 public:
  explicit Answering(Log& log) : ViewBase(ViewKind::Organisations), log_(log) {}

  void set_username(std::string_view name) override { log_.push_back(fmt::format("base user {}", name)); }
  void handle_key(const Event&) override { log_.push_back("base key"); }
  void handle_action(const Action& action) override {
    log_.push_back(fmt::format("base action {}", static_cast<int>(action.id)));
  }
  // True, so that a hook falling back to false instead of asking the base would turn "changed"
  // into "same".
  bool tick(view_contract::TickBudget&) override {
    log_.push_back("base tick");
    return true;
  }
  InputLayer input_layer() const override { return InputLayer::Dialog; }
  void render(platform::tui::Frame&, platform::tui::Rect) override {}
  void render_footer(platform::tui::Frame& frame, platform::tui::Rect area) override {
    frame.buffer().set_string(area.x, area.y, "base footer", {});
  }
  std::optional<view_contract::SearchPrompt> search_prompt() const override {
    return view_contract::SearchPrompt{"base query"};
  }
  std::optional<std::string> status_text() const override { return "base status"; }
  std::optional<std::string> header_badges() const override { return "BASE"; }
  // Also true for that reason: a plain false default would show up as "-".
  bool is_text_input_active() const override { return true; }
  FrameCadence frame_cadence() const override { return FrameCadence::Every50ms; }

 private:
  Log& log_;
};

// A host that says which child has the focus (none) and nothing more.
class BareHost final : public ViewHost<Answering> {
 public:
  // What follows the bindings goes to the base's constructor: the log here, the view kind for
  // Host.
  BareHost(const view_contract::bindings::BindingTable& bindings, Log& log) : ViewHost(bindings, log) {}

 private:
  // With no child ever in focus, the parts take the route to the host's own hooks, none of which
  // is overridden here.
  AppView* focused_child() const override { return nullptr; }
  // Visits nothing, so the account name and the tick leave the base's mark alone.
  void each_child(const std::function<void(AppView&)>&) override {}
};

// A host's own answers are its base's until it says otherwise: no hook restates them.
TEST(ViewHost, AHostThatSaysNothingAnswersAsItsBase) {
  struct Case {
    const char* part;
    std::function<std::string(BareHost&)> run;
    std::string answer;
  };
  // No answer contains "open child": that hook is not overridden here and leaves no mark.
  const Case cases[] = {
      {"a key", [](BareHost& h) { return (h.handle_key(key(U'x')), std::string("x")); }, "x / base key"},
      {"an action", [](BareHost& h) { return (h.handle_action(Action{ActionId::Refresh}), std::string("refresh")); },
       "refresh / base action 30"},
      {"the account name", [](BareHost& h) { return (h.set_username("ada"), std::string("ada")); },
       "ada / base user ada"},
      {"a tick",
       [](BareHost& h) {
         auto budget = common::responsiveness::TickBudget::make(4, std::chrono::seconds(1));
         return std::string(h.tick(budget) ? "changed" : "same");
       },
       "changed / base tick"},
      {"input layer", [](BareHost& h) { return layer_text(h.input_layer()); }, layer_text(InputLayer::Dialog)},
      {"footer", [](BareHost& h) { return trimmed_footer(h); }, "base footer"},
      {"search prompt", [](BareHost& h) { return h.search_prompt()->query; }, "base query"},
      {"status text", [](BareHost& h) { return *h.status_text(); }, "base status"},
      {"header badge", [](BareHost& h) { return *h.header_badges(); }, "BASE"},
      {"text input", [](BareHost& h) { return std::string(h.is_text_input_active() ? "typing" : "-"); }, "typing"},
      {"cadence", [](BareHost& h) { return std::to_string(static_cast<int>(h.frame_cadence())); }, "2"},
  };
  // One table serves all the cases, while log and host are made anew for each. The host takes both
  // by reference, so they are declared before it.
  const view_contract::bindings::BindingTable bindings = view_contract::bindings::default_table();
  for (const Case& c : cases) {
    Log log;
    BareHost host(bindings, log);
    // Run before the log is read, because the call is what fills it.
    std::string out = c.run(host);
    for (const std::string& line : log) out += " / " + line;
    EXPECT_EQ(out, c.answer) << c.part;
  }
}

}  // namespace
}  // namespace kavro::view_parts
