#pragma once
// Argument errors of the command line. The help display travels the same road as an error
// (it ends the run before any work), but prints on standard output and exits with 0.
#include <string>

namespace kavro::cli::argv {

enum class ArgErrorKind {
  DisplayHelp,
  UnknownArgument,
  InvalidValue,
  ValueValidation,
  ArgumentConflict,
  MissingRequiredArgument,
  MissingValue,
  TooManyValues,
  InvalidUtf8,
};

struct ArgError {
  ArgErrorKind kind = ArgErrorKind::InvalidValue;
  std::string message;  // the text after "error: "; empty for the help display
  std::string tip;      // an extra hint printed below the message, or empty

  friend bool operator==(const ArgError&, const ArgError&) = default;
};

inline ArgError arg_error(ArgErrorKind kind, std::string message) {
  return ArgError{kind, std::move(message), {}};
}

inline ArgError help_display() { return ArgError{ArgErrorKind::DisplayHelp, {}, {}}; }

// Exit code of a run that ends with this error: 0 for the help display, else 2.
inline int exit_code(const ArgError& error) {
  return error.kind == ArgErrorKind::DisplayHelp ? 0 : 2;
}

}  // namespace kavro::cli::argv
