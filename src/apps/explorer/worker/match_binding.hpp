#pragma once
// The single-key matcher of the explorer's binding table: whether one
// terminal event is the one key of a binding in a given context. The key
// dispatch, the text input field, the profile selector and the text popups
// all look keys up through it, so they agree on what a key means.
#include <optional>

#include "apps/explorer/worker/bindings.hpp"
#include "platform/tui/event.hpp"

namespace kavro::apps::explorer::worker::bindings {

// The binding's action when its key spec is one key, its context is none or
// `context`, and the event is a press of that key. Control+'[' counts as Esc.
// The <Char> wildcard takes a plain or shifted character; a captured
// character fills the placeholder of input::append and of the mark actions.
std::optional<ExplorerAction> match_binding(const ExplorerBinding& binding, const platform::tui::Event& event,
                                            BindingContext context);

}  // namespace kavro::apps::explorer::worker::bindings
