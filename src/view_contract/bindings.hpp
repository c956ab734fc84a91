#pragma once
// The shell's binding table: key specs tied to actions per scope, built once
// at start-up from the built-in text and the user's "app:shell.bindings.SCOPE"
// sections, and the matcher that turns key presses into actions, including
// multi-key sequences such as "gg".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/key_sequence.hpp"
#include "platform/tui/event.hpp"
#include "view_contract/bindings/actions.hpp"

namespace kavro::services::config {
struct ConfigFile;
}  // namespace kavro::services::config

namespace kavro::view_contract::bindings {

using common::key_sequence::KeyChord;
using common::key_sequence::KeySpec;

inline constexpr std::string_view kSectionPrefix = "app:shell.bindings.";
inline constexpr std::string_view kGlobalScope = "global";

struct Binding {
  Action action;
  KeySpec keys;
  std::string scope;  // byte-compared; may be empty

  friend bool operator==(const Binding&, const Binding&) = default;
};

// A key typed so far in an unfinished sequence.
struct PendingKey {
  platform::tui::KeyCode code;
  platform::tui::KeyModifiers modifiers = platform::tui::key_mod::NONE;

  friend constexpr bool operator==(const PendingKey&, const PendingKey&) = default;
};

// The shell holds one; every view a copy of its bindings with a pending list
// of its own. Table order decides ties: the first exact match wins.
struct BindingTable {
  std::vector<Binding> bindings;
  std::vector<PendingKey> pending;
};

// The matcher's answer. As one id it travels as an action id (0..68), 69 for
// Pending or 70 for NoMatch; callers treat any id up to 68 as an action.
struct BindingMatch {
  static constexpr std::uint8_t kPending = kActionCount;
  static constexpr std::uint8_t kNoMatch = kActionCount + 1;

  std::uint8_t id = kNoMatch;
  std::size_t window = 0;  // with action id 3 (switchWindow)

  static constexpr BindingMatch of(Action a) { return {static_cast<std::uint8_t>(a.id), a.window}; }
  static constexpr BindingMatch pending() { return {kPending, 0}; }
  static constexpr BindingMatch no_match() { return {kNoMatch, 0}; }

  constexpr bool is_action() const { return id < kActionCount; }
  constexpr bool is_pending() const { return id == kPending; }
  constexpr bool is_no_match() const { return id == kNoMatch; }
  // Only meaningful when is_action().
  constexpr Action action() const { return Action{static_cast<ActionId>(id), window}; }

  friend constexpr bool operator==(const BindingMatch&, const BindingMatch&) = default;
};

// Equal chord by chord over the first `len` chords (the caller compared the
// lengths).
bool same_key_spec(std::span<const KeyChord> a, std::span<const KeyChord> b, std::size_t len);

// The bindings of every "app:shell.bindings." section, in file order. Entries
// whose key or action does not parse are skipped without a message.
std::vector<Binding> read_binding_sections(const services::config::ConfigFile& config);

// The built-in bindings, parsed from kDefaultShellBindings.
std::expected<std::vector<Binding>, std::string> parse_default_bindings();

// The table of built-in bindings. The shipped text always parses; if it ever
// does not, the process stops with "Default config is valid".
BindingTable default_table();

// Applies the user's binding sections: a binding with the same scope and keys
// as an existing one replaces it (moving to the end), any other is appended.
void load(BindingTable& table, const services::config::ConfigFile& user);

// A view's copy: the same bindings, an empty pending sequence.
BindingTable copy_for_view(const BindingTable& table);

// Bindings whose scope equals `scope` exactly, in table order.
std::vector<const Binding*> bindings_for_scope(std::span<const Binding> bindings, std::string_view scope);

// While a text field has the keyboard only single-chord Control bindings of
// scope "global" apply. Leaves any pending sequence alone.
std::optional<Action> match_global_ctrl(std::span<const Binding> bindings, const platform::tui::KeyEvent& key);
std::optional<Action> match_global_ctrl(std::span<const Binding> bindings, const platform::tui::Event& event);

// Matches a key press against the bindings of `scope` and "global", with the
// keys typed before it.
BindingMatch match_key(BindingTable& table, const platform::tui::KeyEvent& key, std::string_view scope);
BindingMatch match_key(BindingTable& table, const platform::tui::Event& event, std::string_view scope);

}  // namespace kavro::view_contract::bindings
