#pragma once
// Merging an answer's fragments into a conversation as the view sees it: text streams in
// shared buffers replaced in place, tool calls paired with their results by call id,
// code runs, embedded visuals, and the start and end of the answer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/assistant/engine.hpp"
#include "domain/assistant/fragment.hpp"

namespace kavro::apps::assistant {

enum class Outcome { Success, Failure };

// "success" succeeds; "error", "failed", "failure", "canceled", "cancelled" fail (ASCII
// case-insensitive); any other word gives no verdict.
std::optional<Outcome> tool_status_outcome(std::string_view word);
// "python" or "bash" over the whole trimmed name, in any capitals.
std::optional<CodeLanguage> code_language(std::string_view name);
// `path` trimmed, else `subject` trimmed, else empty.
std::string tool_label(const Fragment& fragment);
// The key of a text stream or embed: a string id as it stands, else "unknown".
std::string fragment_id_text(const std::optional<platform::json::Value>& id);
// The call id: a string as it stands, any other value as compact JSON, none without id.
std::optional<std::string> call_id_text(const std::optional<platform::json::Value>& id);

void apply_fragments(AssistantEngine& engine, ConversationKey key, std::vector<Fragment> fragments, Time ts,
                     Time response_ts);
void mark_answer_started(AssistantEngine& engine, ConversationKey key, Time ts);
void finish_message(AssistantEngine& engine, ConversationKey key, Time time, bool drop_tool_calls);
// Drops every live text buffer of the conversation from the table and sends the event,
// under the table's lock.
void clear_text_and_publish(const AssistantEventSender& events, ConversationKey key, AssistantEvent event);
void record_tool_call(AssistantEngine& engine, ConversationKey key, const std::string& call_id, ToolKind kind);
ToolKind take_tool_kind(AssistantEngine& engine, ConversationKey key, const std::string& call_id,
                        std::string_view name);

}  // namespace kavro::apps::assistant
