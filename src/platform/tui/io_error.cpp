#include "platform/tui/io_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace kavro::platform::tui {

std::string to_string(const IoError& e) {
  if (e.code == 0) return e.message;
  return fmt::format("{} (os error {})", e.message, e.code);
}

IoError io_error_from_errno(int err) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return IoError{err, text ? text : "Unknown error"};
}

}  // namespace kavro::platform::tui
