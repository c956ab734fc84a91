#include "cli/comments/thread.hpp"

#include "cli/output.hpp"

namespace kavro::cli::comments {

std::size_t thread_width() { return common::comments::clamp_thread_width(output::terminal_width()); }

std::string render_thread(const platform::json::Value& topics, std::string_view viewer, const VariableMap& variables,
                          const output::Palette& palette) {
  return common::comments::render_thread_lines(topics, viewer, variables, palette, thread_width());
}

}  // namespace kavro::cli::comments
