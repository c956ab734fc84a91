/*
 * Writes the body straight to the descriptor, past the stdio buffer, then a line feed where one is
 * due. A failed first write skips the second, and a broken pipe counts as success.
 */
#include "cli/execute/print_body.hpp"

#include <cstdio>

#include "platform/os.hpp"

namespace kavro::cli::execute {

std::optional<std::string> print_body(std::string_view body, EmptyBody empty, int fd) {
  // Diagnostics printed through stdio must come first.
  std::fflush(stdout);
  auto written = platform::os::write_all(fd, body);
  const bool needs_line_end = body.empty() ? empty == EmptyBody::EmptyLine : !body.ends_with('\n');
  if (written && needs_line_end) written = platform::os::write_all(fd, "\n");
  if (!written && !written.error().broken_pipe) return written.error().message;
  return std::nullopt;
}

}  // namespace kavro::cli::execute
