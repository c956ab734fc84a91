/*
 * Decodes, repairs, trims and encodes UTF-8. The loops that read text rest on decode_one, which
 * reports at least one byte used even for bad input, so they move forward and end. utf8_lossy
 * first measures how much of the text is well formed and builds a repaired copy only when that is
 * not all of it.
 */
#include "cli/client/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kavro::cli::client {
namespace {

// Decodes one code point at `pos`; on an invalid sequence yields U+FFFD and the length
// of the maximal subpart that was still well-formed (at least one byte).
char32_t decode_one(std::string_view s, std::size_t pos, std::size_t& length) {
  // There is no bounds check here: pos must lie inside the text, and the loop below tests each
  // later index before reading it.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  length = 1;
  if (b0 < 0x80) return b0;
  std::size_t need = 0;
  // The bounds of the second byte alone vary. They shut out overlong forms after E0 and F0,
  // surrogates after ED, and values above U+10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0xFFFD;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) {
      length = k;
      return 0xFFFD;
    }
    const unsigned char b = byte(pos + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      // Counts only the bytes accepted so far, so the offending byte is decoded afresh: E2 82 41
      // gives U+FFFD for two bytes, then "A".
      length = k;
      return 0xFFFD;
    }
    // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  length = need + 1;
  return cp;
}

}  // namespace

// Does not check its argument: surrogates and values above U+10FFFF must be kept out by the
// caller. Results of decode_one meet this.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t cp) {
  if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D)) return true;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 1;
    if (!is_white_space(decode_one(text, start, length))) break;
    start += length;
  }
  // Characters are decoded forwards only, so the end is remembered after each one that is not
  // white space. Text of nothing but white space leaves end equal to start and gives an empty
  // view.
  std::size_t end = start;
  for (std::size_t pos = start; pos < text.size();) {
    std::size_t length = 1;
    const char32_t cp = decode_one(text, pos, length);
    pos += length;
    if (!is_white_space(cp)) end = pos;
  }
  return text.substr(start, end - start);
}

std::u32string utf8_code_points(std::string_view bytes) {
  std::u32string out;
  // A code point takes at least one byte, so this is enough room without growing.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t length = 1;
    out += decode_one(bytes, pos, length);
    pos += length;
  }
  return out;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes from the start that need no replacement; bytes.size() when the text is valid.
// Answers are mostly ASCII, so plain runs are skipped eight bytes at a time.
std::size_t well_formed_prefix(std::string_view bytes) {
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t pos = 0;
  while (pos < size) {
    while (pos + 8 <= size) {
      std::uint64_t word;
      // memcpy reads the word at any alignment. A set top bit in one of its bytes means non-ASCII,
      // and the single-byte steps below then walk up to it.
      std::memcpy(&word, data + pos, 8);
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    if (pos == size) break;
    if (static_cast<unsigned char>(data[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t length = 1;
    // A U+FFFD written in the input decodes to the same value as an error; comparing the bytes
    // tells them apart.
    if (decode_one(bytes, pos, length) == 0xFFFD && bytes.substr(pos, length) != kReplacement) return pos;
    pos += length;
  }
  return size;
}

std::string replace_ill_formed(std::string_view bytes, std::size_t valid) {
  std::string out;
  // A bad byte becomes three, so the result can outgrow the input; the extra room covers a few of
  // these.
  out.reserve(bytes.size() + 8);
  out.append(bytes.substr(0, valid));
  for (std::size_t pos = valid; pos < bytes.size();) {
    std::size_t length = 1;
    const char32_t cp = decode_one(bytes, pos, length);
    if (cp == 0xFFFD && bytes.substr(pos, length) != kReplacement) {
      out += kReplacement;
    } else {
      out.append(bytes.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  const std::size_t valid = well_formed_prefix(bytes);
  if (valid == bytes.size()) return std::string(bytes);
  // Passing the measured length on lets the valid start be copied in one piece and not decoded
  // again.
  return replace_ill_formed(bytes, valid);
}

std::string utf8_lossy(std::string&& bytes) {
  const std::size_t valid = well_formed_prefix(bytes);
  if (valid == bytes.size()) return std::move(bytes);
  return replace_ill_formed(bytes, valid);
}

}  // namespace kavro::cli::client
