#pragma once
// The per-conversation question queue (questions stay until the service acknowledges
// them, are written one at a time in order and again after a reconnection) and the
// reconnection schedule with its back-off of 1, 2, 4, … 32 seconds.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apps/assistant/engine.hpp"

namespace kavro::apps::assistant {

inline constexpr std::size_t kMaxQueuedQuestions = 32;
inline constexpr std::size_t kMaxQueuedBytes = 65'536;
// Writes of one question before it is given up as never acknowledged.
inline constexpr std::uint32_t kMaxQuestionWrites = 3;

// 2^min(attempt, 5) units: 1, 2, 4, 8, 16, 32, 32, …
std::chrono::milliseconds reconnect_delay(std::uint32_t attempt, std::chrono::milliseconds unit);

void queue_question(AssistantEngine& engine, ConversationKey key, std::string text);
void send_next_question(AssistantEngine& engine, ConversationKey key);
std::optional<PendingQuestion> take_question(AssistantEngine& engine, ConversationKey key, std::string_view rid);
void schedule_reconnect(AssistantEngine& engine, ConversationKey key, std::string_view error);
// The service answered a question: the session it came on has proved itself.
void note_question_answered(AssistantEngine& engine, ConversationKey key);
// Ends the view's wait for an answer to `text` and tells it why the question went nowhere.
void report_refused(AssistantEngine& engine, ConversationKey key, std::string text, std::string reason);

}  // namespace kavro::apps::assistant
