#include "cli/client/json_text.hpp"

namespace kavro::cli::client {
namespace {

// Line and column (1-based, columns counted in bytes) of byte offset `at`.
std::string position(std::string_view text, std::size_t at) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column + 1);
}

// Offset of the first bracket that opens level kJsonDepthLimit + 1, outside strings.
std::size_t too_deep_at(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonDepthLimit) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> parse_json_value(std::string_view text) {
  if (auto at = too_deep_at(text); at != std::string_view::npos) {
    return std::unexpected(fmt::format("recursion limit exceeded at {}", position(text, at + 1)));
  }
  try {
    return nlohmann::ordered_json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    const std::size_t at = e.byte == 0 ? 0 : e.byte - 1;
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return std::unexpected(fmt::format("EOF while parsing a value at {}", position(text, text.size())));
    }
    return std::unexpected(fmt::format("invalid JSON at {}", position(text, at + 1)));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("invalid JSON: ") + e.what());
  }
}

}  // namespace kavro::cli::client
