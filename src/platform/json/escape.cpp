#include "platform/json/escape.hpp"

#include <cstdint>

#include "platform/text/utf8.hpp"

namespace kavro::platform::json {

namespace {

EscapeFault four_hex_digits(const char*& p, const char* end, std::uint32_t& n) {
  // Checked before any digit is read, so a short tail such as "zz" counts as end of text, not as
  // invalid.
  if (end - p < 4) {
    p = end;
    return EscapeFault::end_of_text;
  }
  n = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_digit_value(*p++);
    if (v < 0) return EscapeFault::invalid;
    n = (n << 4) | static_cast<std::uint32_t>(v);
  }
  return EscapeFault::none;
}

}  // namespace

EscapeFault decode_escape(const char*& p, const char* end, std::string& out) {
  if (p == end) return EscapeFault::end_of_text;
  switch (*p++) {
    case '"': out += '"'; return EscapeFault::none;
    case '\\': out += '\\'; return EscapeFault::none;
    case '/': out += '/'; return EscapeFault::none;
    case 'b': out += '\b'; return EscapeFault::none;
    case 'f': out += '\f'; return EscapeFault::none;
    case 'n': out += '\n'; return EscapeFault::none;
    case 'r': out += '\r'; return EscapeFault::none;
    case 't': out += '\t'; return EscapeFault::none;
    case 'u': break;
    default: return EscapeFault::invalid;
  }
  std::uint32_t n = 0;
  if (auto fault = four_hex_digits(p, end, n); fault != EscapeFault::none) return fault;
  if (n >= 0xDC00 && n <= 0xDFFF) return EscapeFault::lone_surrogate;
  if (n >= 0xD800 && n <= 0xDBFF) {
    // A leading surrogate is one half of a pair written as two escapes.
    for (const char expected : {'\\', 'u'}) {
      if (p == end) return EscapeFault::end_of_text;
      if (*p++ != expected) return EscapeFault::unpaired;
    }
    std::uint32_t low = 0;
    if (auto fault = four_hex_digits(p, end, low); fault != EscapeFault::none) return fault;
    if (low < 0xDC00 || low > 0xDFFF) return EscapeFault::lone_surrogate;
    // Each half carries ten bits: D83D and DE00 give 0xF400 | 0x200 = 0xF600, and adding 0x10000
    // makes U+1F600.
    n = (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
  }
  // Here n is never a surrogate and at most 0x10FFFF.
  text::append_utf8(out, n);
  return EscapeFault::none;
}

}  // namespace kavro::platform::json
