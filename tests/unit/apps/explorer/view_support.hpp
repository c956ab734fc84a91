/*
 * Supplies the explorer tests with entry builders, a sample tree, a view wired to channels, and
 * readable names for keys and requests. A plain Harness attaches the channels and leaves the view
 * in its starting state; ready() also applies one snapshot that brings it to the tree. Key names
 * go through keys() and press_named() to press(), which calls the view directly, and the requests
 * that result wait in the channel until sent() or the test takes them out.
 */
#pragma once
// An explorer window without a worker: the test holds the worker's ends of
// the channels, feeds events and reads the requests the view sends.
#include <memory>
#include <string>
#include <vector>

#include "apps/explorer/worker/config.hpp"
#include "apps/explorer/view.hpp"
#include "services/config/ini.hpp"
#include "platform/runtime/channel.hpp"
#include "view_contract/bindings.hpp"
#include "support/keys.hpp"

namespace kavro::apps::explorer::testing {

namespace dt = apps::explorer::worker::tree;
using platform::tui::Event;
using platform::tui::Key;
using platform::tui::KeyCode;
using platform::tui::KeyEvent;
namespace key_mod = platform::tui::key_mod;

// Nothing here ties kind to node, so a caller passing a file or link node must pass the matching
// kind too; the default fits directories alone.
inline dt::TreeEntry entry(std::string name, std::string uri, dt::TreeNode node,
                           dt::NodeKind kind = dt::NodeKind::Directory) {
  dt::TreeEntry e;
  e.info.type_ = kind;
  e.info.name = std::move(name);
  e.info.uri = std::move(uri);
  // Read, write and rename are granted, so a test of a refused rename has to withdraw that flag
  // itself.
  e.info.permissions = {true, true, false, true};
  e.node = std::move(node);
  return e;
}

inline dt::TreeNode file(std::string text = "x") { return dt::File{std::move(text)}; }

// users/ (ann/ with report_7 and notes), readme.
inline dt::TreeNode sample_tree() {
  dt::Directory ann;
  ann.children.push_back(entry("notes", "/v1/users/ann/notes", file("a\nb"), dt::NodeKind::File));
  ann.children.push_back(entry("report_7", "/v1/users/ann/report_7", file(), dt::NodeKind::File));
  dt::Directory users;
  // The tree is filled from the inside out because entry() takes its node by value: a child added
  // to ann after this line would not reach users.
  users.children.push_back(entry("ann", "/v1/users/ann", ann));
  dt::Directory root;
  root.children.push_back(entry("users", "/v1/users", users));
  root.children.push_back(entry("readme", "/v1/readme", file("hello"), dt::NodeKind::File));
  return root;
}

struct Harness {
  // Held by pointer, so references into the view stay good when the Harness itself is moved.
  std::unique_ptr<ExplorerView> view;
  platform::runtime::UnboundedReceiver<ExplorerRequest> requests;
  platform::runtime::UnboundedSender<ExplorerEvent> events;

  Harness() {
    view = std::make_unique<ExplorerView>(view_contract::bindings::copy_for_view(view_contract::bindings::default_table()),
                                          services::client::Connection{});
    auto [req_tx, req_rx] = platform::runtime::unbounded_channel<ExplorerRequest>();
    auto [ev_tx, ev_rx] = platform::runtime::unbounded_channel<ExplorerEvent>();
    view->attach(std::move(req_tx), std::move(ev_rx));
    requests = std::move(req_rx);
    events = std::move(ev_tx);
  }

  // The ready screen with the built-in bindings and the sample tree, as the worker sends it.
  static Harness ready(bool log_visible = false) {
    Harness h;
    auto snap = std::make_shared<ExplorerSnapshot>();
    snap->bindings = *apps::explorer::worker::config::load_app_config(services::config::ConfigFile{});
    snap->tree = std::make_shared<const dt::TreeNode>(sample_tree());
    snap->screen = ExplorerScreen::Ready;
    snap->mode = ExplorerMode::Tree;
    snap->profile.username = "ann";
    snap->profile.api_root = "http://127.0.0.1:9/v1";
    // Applied directly instead of through the channel, so the view is ready without a tick and the
    // event queue stays empty.
    h.view->apply_event(apps::explorer::worker::event::StateChanged{snap});
    // Set after the event, because a view that has just moved to the Ready screen is expected to
    // show its log, which would undo an earlier false.
    h.view->snapshot.log_visible = log_visible;
    return h;
  }

  // Empties the queue, so a second call returns just what was sent in between. The snapshot
  // travelling with a request is dropped; a test that needs it reads requests itself.
  std::vector<ExplorerOp> sent() {
    std::vector<ExplorerOp> out;
    while (auto r = requests.try_receive()) out.push_back(std::move(r->op));
    return out;
  }

  void press(KeyCode code, platform::tui::KeyModifiers mods = key_mod::NONE) {
    view->handle_key(Event(test::key(code, mods)));
  }
  // "j", "<Enter>", "<C-h>", "<Tab>" ... one key each.
  void keys(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) press_named(name);
  }
  void press_named(std::string_view name);
};

// Looks the name up in the table and otherwise sends its first character alone. The name must not
// be empty, and a bracketed name absent from the table, such as <F2>, would be sent as '<'.
inline void Harness::press_named(std::string_view name) {
  struct Named {
    std::string_view name;
    KeyCode code;
    platform::tui::KeyModifiers mods;
  };
  static const Named kNames[] = {
      {"<Enter>", KeyCode::of(Key::Enter), 0},       {"<Esc>", KeyCode::of(Key::Esc), 0},
      {"<Tab>", KeyCode::of(Key::Tab), 0},           {"<BackTab>", KeyCode::of(Key::BackTab), key_mod::SHIFT},
      {"<Up>", KeyCode::of(Key::Up), 0},             {"<Down>", KeyCode::of(Key::Down), 0},
      {"<Left>", KeyCode::of(Key::Left), 0},         {"<Right>", KeyCode::of(Key::Right), 0},
      {"<Home>", KeyCode::of(Key::Home), 0},         {"<PageDown>", KeyCode::of(Key::PageDown), 0},
      {"<PageUp>", KeyCode::of(Key::PageUp), 0},     {"<Backspace>", KeyCode::of(Key::Backspace), 0},
      {"<F5>", KeyCode::function(5), 0},             {"<F1>", KeyCode::function(1), 0},
      {"<F3>", KeyCode::function(3), 0},             {"<C-i>", KeyCode::character(U'i'), key_mod::CONTROL},             {"<C-h>", KeyCode::character(U'h'), key_mod::CONTROL},
      {"<C-a>", KeyCode::character(U'a'), key_mod::CONTROL}, {"<C-x>", KeyCode::character(U'x'), key_mod::CONTROL},
      {"<C-[>", KeyCode::character(U'['), key_mod::CONTROL},
  };
  for (const Named& n : kNames) {
    if (n.name == name) return press(n.code, n.mods);
  }
  const char32_t c = static_cast<char32_t>(name.front());
  // Capital letters carry SHIFT, so "G" is sent as 'G' with SHIFT, while "j" and "?" go without a
  // modifier.
  press(KeyCode::character(c), (c >= U'A' && c <= U'Z') ? key_mod::SHIFT : key_mod::NONE);
}

// The alternative's name, for tables of expected requests.
inline std::string op_name(const ExplorerOp& op) {
  // Indexed by the variant's position, so the names must stay in the order of ExplorerOp's
  // alternatives. An alternative inserted in the middle needs its name at the same place, or the
  // later ones are reported wrongly.
  static const char* kNames[] = {"SetUsername",  "ReloadConfig", "Create",      "Post",         "Delete",
                                 "EditConfig",   "Edit",         "Load",        "ShowHistory",  "SelectRevision",
                                 "RestoreRevision", "SignIn",    "Mail",        "Options",      "Refresh",
                                 "Rename",       "Duplicate",    "ShowLog",     "ListProfiles", "SwitchProfile",
                                 "Tree",         "View",         "Confirm",     "CancelConfirm", "WriteContent"};
  return kNames[op.index()];
}

inline std::string op_names(const std::vector<ExplorerOp>& ops) {
  std::string out;
  for (const auto& op : ops) out += (out.empty() ? "" : ",") + op_name(op);
  return out;
}

}  // namespace kavro::apps::explorer::testing
