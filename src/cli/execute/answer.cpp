#include "cli/execute/answer.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "services/client/error_text.hpp"
#include "services/client/json_text.hpp"
#include "platform/text.hpp"
#include "platform/os.hpp"

namespace kavro::cli::execute {
void print_out(std::string_view text) {
  std::fflush(stderr);
  // A failure is kept by the platform layer; the command's end reports it.
  auto written = platform::os::write_stdout_after_stdio(text);
  // A message of one line that a full or failing standard output could not take ("Plot x
  // did not exist") is said on standard error, so that a failed run never ends in silence.
  // Longer output (a thread, a report) is only reported as the failed write it was.
  const std::string_view line = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
  if (!written && !written.error().broken_pipe && !line.empty() && line.find('\n') == std::string_view::npos) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

void print_err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::string> print_body(std::string_view body, EmptyBody empty, int fd) {
  // Diagnostics printed through stdio must come first.
  std::fflush(stdout);
  auto written = platform::os::write_all(fd, body);
  const bool needs_line_end = body.empty() ? empty == EmptyBody::EmptyLine : !body.ends_with('\n');
  if (written && needs_line_end) written = platform::os::write_all(fd, "\n");
  if (!written && !written.error().broken_pipe) return standard_output_error_text(written.error());
  return std::nullopt;
}

std::string standard_output_error_text(const platform::os::WriteError& error) {
  return fmt::format("Could not write to standard output: {}", platform::os::to_string(error));
}

std::string message_or_body(std::string_view body) {
  if (auto message = services::client::body_message(body, services::client::MessageMembers::Message)) {
    return services::client::cut_error_text(std::move(*message));
  }
  return services::client::cut_error_text(services::client::summarise_body(body));
}

std::optional<std::string> status_error_text(std::string_view label, std::uint16_t status, std::string_view body) {
  if (status < 400 || status == 409) return std::nullopt;
  const std::string message = message_or_body(body);
  const std::string_view trimmed = platform::text::trim(message);
  if (trimmed.empty()) return fmt::format("{} (HTTP {})", label, status);
  return fmt::format("{} (HTTP {}): {}", label, status, trimmed);
}

std::string response_error_text(const services::client::ApiFailure& failure) {
  if (failure.status != 404) return failure.message;
  if (failure.body) {
    if (auto message = services::client::body_message(*failure.body, services::client::MessageMembers::Message)) {
      return fmt::format("Resource not found: {}", services::client::cut_error_text(std::move(*message)));
    }
  }
  return fmt::format("Resource not found: {}", failure.message);
}

}  // namespace kavro::cli::execute
