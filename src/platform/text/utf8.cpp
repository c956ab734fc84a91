/*
 * Encodes, validates, repairs and counts UTF-8 on top of the two inline decoders. Validation
 * alternates between skipping ASCII in wide blocks and decoding other characters one by one, and
 * stops at the first ill-formed place. The lossy readers start from that position, so text that is
 * already valid is never rebuilt piece by piece. Counting and offsets use decode_at, and so agree
 * with cursors that move one byte at a time over ill-formed input.
 */
#include "platform/text/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavro::platform::text {

Decoded decode_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  // A sequence has at most four bytes, so the search for its lead byte goes back no further than
  // that, nor past the start of the text.
  const std::size_t lowest = end >= 4 ? end - 4 : 0;
  while (start > lowest && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  Decoded d = decode_at(text, start);
  // The sequence found must end exactly at end. For C3 A9 80 with end 3 the search reaches C3, but
  // that character ends at 2, so the stray 80 is reported alone; the next call, with end 2, gives
  // the é.
  if (d.valid && start + d.len == end) return d;
  return {kReplacement, 1, false};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for example, splits into 2, 02 and 2C and is written as E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += kReplacementUtf8;
  }
}

std::size_t skip_ascii(std::string_view bytes, std::size_t from) {
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t pos = from;
#if defined(__SSE2__)
  // Four 16-byte blocks at a time: one test of their high bits, OR-ed together.
  while (pos + 64 <= size) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + 48));
    // A set high bit shows that the 64 bytes hold a non-ASCII byte, not where. The narrower loops
    // below find it: with the first one at 70, this loop stops at 64, the eight-byte loop stays
    // there, and the byte loop walks to 70.
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
    pos += 64;
  }
#else
  while (pos + 32 <= size) {
    std::uint64_t words[4];
    // Copying through memcpy allows a read from any address, whatever its alignment.
    std::memcpy(words, data + pos, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) != 0) break;
    pos += 32;
  }
#endif
  while (pos + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + pos, 8);
    if (word & 0x8080808080808080ull) break;
    pos += 8;
  }
  while (pos < size && static_cast<unsigned char>(data[pos]) < 0x80) ++pos;
  return pos;
}

std::size_t well_formed_prefix(std::string_view bytes) {
  const std::size_t size = bytes.size();
  std::size_t pos = 0;
  while (pos < size) {
    pos = skip_ascii(bytes, pos);
    // Text that is not ASCII is seldom only a character here and there: the characters
    // after one are decoded in a row while they last.
    while (pos < size && static_cast<unsigned char>(bytes[pos]) >= 0x80) {
      const Decoded d = decode_maximal_at(bytes, pos);
      // pos still stands on the start of the bad or cut-off sequence: "ab" followed by E2 82 gives
      // 2.
      if (!d.valid) return pos;
      pos += d.len;
    }
  }
  return size;
}

namespace {

std::string replace_ill_formed(std::string_view bytes, std::size_t valid) {
  std::string out;
  out.reserve(bytes.size() + 8);
  // The prefix is already known to be well formed, so it is copied whole and decoding resumes
  // behind it.
  out.append(bytes.substr(0, valid));
  for (std::size_t pos = valid; pos < bytes.size();) {
    const Decoded d = decode_maximal_at(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.len));
    } else {
      out += kReplacementUtf8;
    }
    pos += d.len;
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return well_formed_prefix(text) == text.size(); }

std::string utf8_lossy(std::string_view bytes) {
  const std::size_t valid = well_formed_prefix(bytes);
  if (valid == bytes.size()) return std::string(bytes);
  return replace_ill_formed(bytes, valid);
}

std::string utf8_lossy(std::string&& bytes) {
  const std::size_t valid = well_formed_prefix(bytes);
  if (valid == bytes.size()) return std::move(bytes);
  return replace_ill_formed(bytes, valid);
}

std::u32string utf8_code_points(std::string_view bytes) {
  std::u32string out;
  // Each code point uses up at least one byte, so this is enough for the whole result.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_maximal_at(bytes, pos);
    out += d.ch;
    pos += d.len;
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0, pos = 0;
  const std::size_t size = text.size();
  while (pos < size) {
    // ASCII needs no decoding, and long texts (rendered documents) are mostly ASCII: eight
    // bytes at a time while they last.
    while (pos + 8 <= size) {
      std::uint64_t eight = 0;
      std::memcpy(&eight, text.data() + pos, 8);
      if ((eight & 0x8080808080808080ULL) != 0) break;
      pos += 8;
      count += 8;
    }
    // The eight-byte loop can end exactly at the end of the text, where there is no byte left to
    // read.
    if (pos == size) break;
    pos += static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : decode_at(text, pos).len;
    ++count;
  }
  return count;
}

std::size_t byte_offset_of_char(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  // In "aéb" index 2 gives 1 + 2 = 3, the offset of the b.
  for (std::size_t i = 0; i < index && pos < text.size(); ++i) pos += decode_at(text, pos).len;
  return pos;
}

}  // namespace kavro::platform::text
