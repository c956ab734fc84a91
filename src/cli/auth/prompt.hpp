#pragma once
// Questions asked on the terminal during a sign-in.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::cli::auth {

// End of input before any character of the answer.
inline constexpr std::string_view kEndOfInput = "EOFError: ";

// Writes the prompt to standard output, reads one line of standard input and removes
// the carriage returns and line feeds at its end; an empty answer is `fallback` when
// one is given. Fails with kEndOfInput when the input had ended, or with the system's
// message (input that is not UTF-8 included).
std::expected<std::string, std::string> prompt_line(std::string_view prompt,
                                                    const std::optional<std::string>& fallback = std::nullopt);

// The same without a fallback, for passwords and tokens: on a terminal the answer is
// not echoed, and one line feed follows it on standard output.
std::expected<std::string, std::string> prompt_secret(std::string_view prompt);

// The answer rules on a line as read (bytes up to and including the line feed; empty
// at the end of input).
std::expected<std::string, std::string> answer_from_line(std::string line,
                                                         const std::optional<std::string>& fallback);

}  // namespace kavro::cli::auth
