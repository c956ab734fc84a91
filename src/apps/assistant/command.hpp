#pragma once
// What the assistant view asks of its engine, one command at a time in the order sent.
#include <cstddef>
#include <string>
#include <variant>

#include "apps/assistant/events.hpp"

namespace kavro::apps::assistant {

// The longest question the engine takes; the view checks it before its echo too.
inline constexpr std::size_t kMaxQuestionBytes = 65'536;

namespace command {
struct UpdateUsername { std::string name; };
struct Quit {};
struct FetchData { std::string subject; };
struct ProcessInput { ConversationKey key = 0; std::string text; };
struct Connect { ConversationKey key = 0; };
struct DisconnectAll {};
struct SyncNow { ConversationKey key = 0; };
struct ListConversations { ConversationKey key = 0; };
struct OpenConversation { ConversationKey key = 0; std::string cid; };
struct Detach { ConversationKey key = 0; };
}  // namespace command

using AssistantCommand =
    std::variant<command::UpdateUsername, command::Quit, command::FetchData, command::ProcessInput, command::Connect,
                 command::DisconnectAll, command::SyncNow, command::ListConversations, command::OpenConversation,
                 command::Detach>;

// The debug form: FetchData("default"), ProcessInput(1, "hi \"x\""), Quit.
std::string debug_string(const AssistantCommand& command);

}  // namespace kavro::apps::assistant
