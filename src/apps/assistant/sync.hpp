#pragma once
// Acting on every server message of a conversation, and keeping its transcript in step
// with the service: revision, ordered item ids and item hashes, the SHA-256 conversation
// checksum that detects divergence, and the three ways a synchronisation reply is
// applied (unchanged, appended, full).
#include <string>
#include <string_view>

#include "apps/assistant/engine.hpp"
#include "domain/assistant/server_message.hpp"

namespace kavro::apps::assistant {

// The item hashes in id order joined by line feeds, then "\n#" and the streaming id.
std::string checksum_text(const ConversationState& state);
// SHA-256 of checksum_text as 64 lower-case hexadecimal digits.
std::string conversation_checksum(const ConversationState& state);
// Hexadecimal digits compare without regard to case: a service that writes capitals
// must not cause a full resynchronisation on every message.
bool checksum_matches(std::string_view ours, std::string_view theirs);

enum class SyncWay { Unchanged, Appended, Full };
// The way a reply is applied, given the state before it and the new one.
SyncWay choose_sync_way(const AssistantEngine& engine, ConversationKey key, const ConversationState& next);

void handle_server_message(AssistantEngine& engine, ConversationKey key, ServerMessage message);

}  // namespace kavro::apps::assistant
