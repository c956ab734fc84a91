#pragma once
// The engine's commands and the slash commands typed into the view's input line: a line
// that begins with "/" is a command, any other line a question for the assistant.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/assistant/command.hpp"
#include "apps/assistant/engine.hpp"

namespace kavro::apps::assistant {

// The words of a slash command, leading slashes dropped; empty when there are none.
std::vector<std::string> slash_words(std::string_view text);

// Carries out one command; true when the engine is to end.
bool handle_command(AssistantEngine& engine, AssistantCommand command);

}  // namespace kavro::apps::assistant
