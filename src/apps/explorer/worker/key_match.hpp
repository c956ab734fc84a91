#pragma once
// Matching terminal events against the explorer's binding table: one key at a
// time in a context, or a growing key sequence in the tree pane.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apps/explorer/worker/bindings.hpp"
#include "apps/explorer/worker/match_binding.hpp"
#include "platform/tui/event.hpp"

namespace kavro::apps::explorer::worker::bindings {

// The first binding of the table that matches, in table order.
std::optional<ExplorerAction> match_first(std::span<const ExplorerBinding> bindings, const platform::tui::Event& event,
                                          BindingContext context);

// What the typed keys of an unfinished sequence read as: "m", "C-x", "gEnter";
// none for no keys.
std::optional<std::string> pending_keys_text(std::span<const common::key_sequence::KeyChord> chords);

// The tree pane's matcher over browse and global bindings: the key press is
// added to the pending keys; a complete binding empties them and gives its
// action, a prefix keeps them, anything else empties them.
struct SequenceMatch {
  enum class Kind { Complete, Prefix, None } kind = Kind::None;
  std::optional<ExplorerAction> action;
};
SequenceMatch match_sequence(ExplorerBindings& bindings, const platform::tui::KeyEvent& key);

}  // namespace kavro::apps::explorer::worker::bindings
