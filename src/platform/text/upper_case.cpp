/*
 * Upper-cases a text by decoding one character at a time and trying three mappings in order: ASCII
 * arithmetic, a short table of expansions, then utf8proc's one-to-one mapping. The table has to
 * come before utf8proc, which can return just one code point.
 */
#include "platform/text/upper_case.hpp"

#include <utf8proc.h>

#include "platform/text/utf8.hpp"

namespace kavro::platform::text {
namespace {

// The unconditional upper-case mappings longer than one character that text in the
// Latin, Greek and Armenian scripts meets; the rest map one to one.
std::u32string_view long_upper(char32_t ch) {
  switch (ch) {
    case 0x00DF: return U"SS";
    case 0x0149: return U"\u02BCN";
    case 0x01F0: return U"J\u030C";
    case 0x0587: return U"\u0535\u0552";
    case 0x1E96: return U"H\u0331";
    case 0x1E97: return U"T\u0308";
    case 0x1E98: return U"W\u030A";
    case 0x1E99: return U"Y\u030A";
    case 0x1E9A: return U"A\u02BE";
    case 0xFB00: return U"FF";
    case 0xFB01: return U"FI";
    case 0xFB02: return U"FL";
    case 0xFB03: return U"FFI";
    case 0xFB04: return U"FFL";
    case 0xFB05: return U"ST";
    case 0xFB06: return U"ST";
    // An empty view means there is no expansion, and sends to_upper on to the one-to-one mapping.
    default: return {};
  }
}

}  // namespace

std::string to_upper(std::string_view text) {
  std::string out;
  // The result can outgrow this: U+0149 is two bytes and becomes U+02BC and N, three bytes.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (!d.valid) {
      // An ill-formed byte has length 1 under decode_at, so one byte is copied and one is skipped.
      out.push_back(text[pos]);
    } else if (d.ch < 0x80) {
      out.push_back(d.ch >= 'a' && d.ch <= 'z' ? static_cast<char>(d.ch - 32) : static_cast<char>(d.ch));
    } else if (auto longer = long_upper(d.ch); !longer.empty()) {
      for (char32_t c : longer) append_utf8(out, c);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(d.ch))));
    }
    pos += d.len;
  }
  return out;
}

}  // namespace kavro::platform::text
