/*
 * Builds the binding table and matches keys against it. Section text is parsed into bindings,
 * built-in ones first and the user's laid over them, and table order is kept because it settles
 * ties. Matching keeps the unfinished sequence in the table's pending list, so successive calls
 * for one view must use the same table. The Control-key matcher works on the bindings alone and
 * touches no such state.
 */
#include "view_contract/bindings.hpp"

#include "services/config/ini.hpp"
#include "platform/fatal.hpp"
#include "platform/text.hpp"
#include "view_contract/bindings/builtin.hpp"

namespace kavro::view_contract::bindings {

namespace tui = platform::tui;
using common::key_sequence::ChordKind;

namespace {

// Trims, then removes one pair of matching quotes (' or ").
std::string_view unquote(std::string_view value) {
  value = platform::text::trim(value);
  // The size test keeps a lone quote, whose first and last characters are the same one. Spaces
  // inside the quotes survive, because trimming came first.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// An any-character chord accepts a typed character with no modifier or with Shift alone, so
// Control+x does not match it. Other chords need the same key and exactly the same modifiers.
bool chord_matches(const KeyChord& chord, const PendingKey& key) {
  if (chord.kind == ChordKind::AnyChar) {
    return key.code.key == tui::Key::Char &&
           (key.modifiers == tui::key_mod::NONE || key.modifiers == tui::key_mod::SHIFT);
  }
  return chord.code == key.code && chord.modifiers == key.modifiers;
}

bool in_scope(const Binding& b, std::string_view scope) { return b.scope == scope || b.scope == kGlobalScope; }

[[noreturn]] void default_bindings_broken() { platform::fatal::stop("Default config is valid"); }

}  // namespace

// Reads both spans up to `len` without a bounds check, so neither may be shorter.
bool same_key_spec(std::span<const KeyChord> a, std::span<const KeyChord> b, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

std::vector<Binding> read_binding_sections(const services::config::ConfigFile& config) {
  std::vector<Binding> out;
  for (const services::config::ConfigSection& section : config.sections) {
    if (!section.name || !section.name->starts_with(kSectionPrefix)) continue;
    // The view points into the section's name and is copied into each binding, so the result does
    // not depend on `config`. "app:shell.bindings.global" gives "global", and the bare prefix
    // gives an empty scope.
    std::string_view scope = std::string_view(*section.name).substr(kSectionPrefix.size());
    for (const services::config::ConfigOption& option : section.options) {
      auto keys = common::key_sequence::parse_key_spec(option.key);
      if (!keys) continue;
      auto action = parse_action(unquote(option.value));
      if (!action) continue;
      out.push_back(Binding{*action, std::move(*keys), std::string(scope)});
    }
  }
  return out;
}

std::expected<std::vector<Binding>, std::string> parse_default_bindings() {
  auto config = services::config::parse_ini_text(kDefaultShellBindings, "<built-in shell bindings>");
  if (!config) return std::unexpected(std::move(config.error()));
  return read_binding_sections(*config);
}

BindingTable default_table() {
  auto bindings = parse_default_bindings();
  if (!bindings) default_bindings_broken();
  return BindingTable{std::move(*bindings), {}};
}

void load(BindingTable& table, const services::config::ConfigFile& user) {
  for (Binding& binding : read_binding_sections(user)) {
    // The lengths are compared before same_key_spec runs, which keeps its indexing in range.
    std::erase_if(table.bindings, [&](const Binding& old) {
      return old.scope == binding.scope && old.keys.size() == binding.keys.size() &&
             same_key_spec(old.keys, binding.keys, binding.keys.size());
    });
    // Each binding joins the table before the next one is read, so of two user entries with the
    // same scope and keys the later one stays.
    table.bindings.push_back(std::move(binding));
  }
}

BindingTable copy_for_view(const BindingTable& table) { return BindingTable{table.bindings, {}}; }

// The pointers refer into the caller's bindings and are valid only until that storage changes, for
// example through load.
std::vector<const Binding*> bindings_for_scope(std::span<const Binding> bindings, std::string_view scope) {
  std::vector<const Binding*> out;
  for (const Binding& b : bindings) {
    if (b.scope == scope) out.push_back(&b);
  }
  return out;
}

std::optional<Action> match_global_ctrl(std::span<const Binding> bindings, const tui::KeyEvent& key) {
  // This tests only that Control is among the modifiers. chord_matches then wants all of them
  // equal, so Control+Shift+x does not trigger a binding for Control+x.
  if (!key.is_press() || !(key.modifiers & tui::key_mod::CONTROL)) return std::nullopt;
  const PendingKey typed{key.code, key.modifiers};
  for (const Binding& b : bindings) {
    if (b.scope != kGlobalScope || b.keys.size() != 1) continue;
    const KeyChord& chord = b.keys.front();
    if (chord.kind == ChordKind::Key && chord_matches(chord, typed)) return b.action;
  }
  return std::nullopt;
}

std::optional<Action> match_global_ctrl(std::span<const Binding> bindings, const tui::Event& event) {
  const auto* key = std::get_if<tui::KeyEvent>(&event);
  if (!key) return std::nullopt;
  return match_global_ctrl(bindings, *key);
}

BindingMatch match_key(BindingTable& table, const tui::KeyEvent& key, std::string_view scope) {
  if (!key.is_press()) {
    table.pending.clear();
    return BindingMatch::no_match();
  }
  // The new key is added first, so the loop compares the whole sequence typed so far. With "gg"
  // bound, the first g finds only a longer binding and answers Pending; the second makes two keys,
  // matches exactly and clears the list.
  table.pending.push_back(PendingKey{key.code, key.modifiers});
  const std::vector<PendingKey>& typed = table.pending;

  const Binding* exact = nullptr;
  bool longer = false;
  for (const Binding& b : table.bindings) {
    // Skipping bindings shorter than the typed sequence also keeps b.keys[i] below in range.
    if (!in_scope(b, scope) || b.keys.size() < typed.size()) continue;
    bool matches = true;
    for (std::size_t i = 0; i < typed.size() && matches; ++i) matches = chord_matches(b.keys[i], typed[i]);
    if (!matches) continue;
    if (b.keys.size() == typed.size()) {
      exact = &b;
      break;  // a first exact match decides whatever follows
    }
    longer = true;
  }
  // An exact match wins over a longer one, even one found earlier in the table: with both "g" and
  // "gg" in reach, the first g already acts.
  if (exact) {
    table.pending.clear();
    return BindingMatch::of(exact->action);
  }
  if (longer) return BindingMatch::pending();
  // The whole sequence is dropped, and its last key is not tried again by itself: g followed by x
  // answers NoMatch even when x alone is bound.
  table.pending.clear();
  return BindingMatch::no_match();
}

BindingMatch match_key(BindingTable& table, const tui::Event& event, std::string_view scope) {
  if (const auto* key = std::get_if<tui::KeyEvent>(&event)) return match_key(table, *key, scope);
  // An event that is not a key, such as a paste, ends an unfinished sequence.
  table.pending.clear();
  return BindingMatch::no_match();
}

}  // namespace kavro::view_contract::bindings
