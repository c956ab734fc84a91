#include "platform/json/escape.hpp"

#include <cstdint>

#include "platform/text/utf8.hpp"

namespace kavro::platform::json {

namespace {

bool four_hex_digits(const char*& p, const char* end, std::uint32_t& n) {
  if (end - p < 4) return false;
  n = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_digit_value(*p++);
    if (v < 0) return false;
    n = (n << 4) | static_cast<std::uint32_t>(v);
  }
  return true;
}

}  // namespace

bool decode_escape(const char*& p, const char* end, std::string& out) {
  if (p == end) return false;
  switch (*p++) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return false;
  }
  std::uint32_t n = 0;
  if (!four_hex_digits(p, end, n) || (n >= 0xDC00 && n <= 0xDFFF)) return false;
  if (n >= 0xD800 && n <= 0xDBFF) {
    // A leading surrogate is one half of a pair written as two escapes.
    std::uint32_t low = 0;
    if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
    p += 2;
    if (!four_hex_digits(p, end, low) || low < 0xDC00 || low > 0xDFFF) return false;
    n = (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
  }
  text::append_utf8(out, n);
  return true;
}

}  // namespace kavro::platform::json
