/*
 * Asks a question on the terminal and turns the line read from standard input into an answer. Both
 * prompts write their text first, read one line, and leave the rules about line ends, empty
 * answers and encoding to answer_from_line. They differ in echo and in that a secret never has a
 * fallback.
 */
#include "cli/auth/prompt.hpp"

#include <unistd.h>

#include "cli/auth/console.hpp"
#include "platform/os.hpp"
#include "platform/terminal_input.hpp"
#include "platform/text.hpp"

namespace kavro::cli::auth {
namespace {

std::expected<void, std::string> show_prompt(std::string_view prompt) { return write_prompt(prompt); }

}  // namespace

std::expected<std::string, std::string> answer_from_line(std::string line,
                                                         const std::optional<std::string>& fallback) {
  // A line keeps its line feed, so an empty string can only mean the end of input; pressing Enter
  // arrives as "\n".
  if (line.empty()) return std::unexpected(std::string(kEndOfInput));
  if (!platform::text::is_valid_utf8(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Checked after the line end is gone: "\r\n" with the fallback "work" gives "work", and without
  // a fallback an empty answer. Spaces are kept, so " " is an answer of its own.
  if (line.empty() && fallback) return *fallback;
  return line;
}

std::expected<std::string, std::string> prompt_line(std::string_view prompt, const std::optional<std::string>& fallback) {
  if (auto shown = show_prompt(prompt); !shown) return std::unexpected(std::move(shown.error()));
  auto line = platform::terminal_input::read_line(STDIN_FILENO, false);
  if (!line) return std::unexpected(std::move(line.error()));
  return answer_from_line(std::move(*line), fallback);
}

std::expected<std::string, std::string> prompt_secret(std::string_view prompt) {
  if (auto shown = show_prompt(prompt); !shown) return std::unexpected(std::move(shown.error()));
  auto line = platform::terminal_input::read_line(STDIN_FILENO, true);
  // The typed line feed was not echoed: end the prompt's line, whatever the read gave.
  if (platform::os::is_terminal(platform::os::Stream::in)) say("\n");
  // The read's error is looked at only after the line feed has been printed, so an error message
  // starts on a fresh line.
  if (!line) return std::unexpected(std::move(line.error()));
  return answer_from_line(std::move(*line), std::nullopt);
}

}  // namespace kavro::cli::auth
