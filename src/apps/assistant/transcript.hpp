#pragma once
// Rebuilding one transcript item as the view's entries: the user's side under display
// keys that stay the same every time the item is rebuilt, and the answer split into
// runs by the user messages injected while it was written.
#include "apps/assistant/engine.hpp"
#include "domain/assistant/items.hpp"

namespace kavro::apps::assistant {

// The input of an item that only marks a new connection: it gets no user entry.
inline constexpr std::string_view kConnectedInput = "<<Connected>>";

void build_transcript(AssistantEngine& engine, ConversationKey key, const SyncItem& item);

}  // namespace kavro::apps::assistant
