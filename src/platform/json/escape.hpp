#pragma once
// The escapes of JSON strings, for the readers that decode strings themselves (the
// forward-only cursor, the completion record reader).
#include <string>

namespace kavro::platform::json {

// The value of one hexadecimal digit, or -1.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One escape, `p` just past its backslash: decoded onto `out` (a surrogate pair written as
// two escapes becomes one character) and `p` moved past it. False for anything JSON does
// not allow there, a lone surrogate included; `p` is then somewhere inside the escape.
bool decode_escape(const char*& p, const char* end, std::string& out);

}  // namespace kavro::platform::json
