#pragma once
// Standard output of the sign-in: through the same buffered stream as the rest of the
// command line, flushed after every text so that prompts and reports keep their order.
#include <expected>
#include <string>
#include <string_view>

namespace kavro::cli::auth {

// Writes and flushes; a failure is not reported (the sign-in goes on).
void say(std::string_view text);

// Writes and flushes a prompt; fails with the system's message.
std::expected<void, std::string> write_prompt(std::string_view text);

}  // namespace kavro::cli::auth
