#pragma once
// The escapes of JSON strings, for every reader that decodes strings itself (the strict
// parser, the forward-only cursor, the completion record reader).
#include <string>

namespace kavro::platform::json {

// The value of one hexadecimal digit, or -1.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What stopped an escape from being decoded.
enum class EscapeFault {
  none,
  end_of_text,     // the text ended inside it (`p` is at the end)
  invalid,         // not an escape JSON has, or a \u without four hexadecimal digits
  lone_surrogate,  // a trailing surrogate alone, or a leading one paired with no trailing one
  unpaired,        // a leading surrogate not followed by a second \u escape
};

// One escape, `p` just past its backslash: decoded onto `out` (a surrogate pair written as
// two escapes becomes one character) and `p` moved past it. On a fault `p` is just past
// the byte that showed it, at the end for `end_of_text`.
EscapeFault decode_escape(const char*& p, const char* end, std::string& out);

}  // namespace kavro::platform::json
