#pragma once
// Failures of terminal input and output.
#include <string>

namespace kavro::platform::tui {

struct IoError {
  int code = 0;  // errno, 0 when the failure has no system code
  std::string message;
};

// "Input/output error (os error 5)"; the bare message without a code.
std::string to_string(const IoError& e);
IoError io_error_from_errno(int err);
// to_string of an errno value's error.
inline std::string io_error_text(int err) { return to_string(io_error_from_errno(err)); }

}  // namespace kavro::platform::tui
