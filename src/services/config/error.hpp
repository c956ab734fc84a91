#pragma once
// The error value of the full-screen configuration operations.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace kavro::services::config {

struct ConfigError {
  struct InvalidTimeFmt {
    std::string value;
  };
  struct NoApiRoot {};
  struct NoConfigDir {};
  struct NoGeneral {};
  struct NoDefaultProfile {};
  struct NoProfile {
    std::string name;  // without the "profile:" prefix
  };
  struct NoToken {};
  struct NotFound {
    std::filesystem::path path;
  };
  struct SyntaxError {
    std::optional<std::filesystem::path> path;
    std::string message;
  };
  struct WriteError {
    std::filesystem::path path;
    std::string message;
  };

  // Alternatives in tag order (0 to 9).
  using Value = std::variant<InvalidTimeFmt, NoApiRoot, NoConfigDir, NoGeneral, NoDefaultProfile, NoProfile, NoToken,
                             NotFound, SyntaxError, WriteError>;
  Value value;

  std::size_t tag() const { return value.index(); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
};

// Display text, e.g. "No profile work", "Syntax error (in /x/kavro.conf): ...".
std::string to_string(const ConfigError& error);

// Diagnostic form: the variant name and its payload in parentheses,
// e.g. NoProfile("work"), SyntaxError(None, "msg"), NoApiRoot.
std::string debug_string(const ConfigError& error);

}  // namespace kavro::services::config
