#pragma once
// UTF-8 on its own: decoding, encoding, validation and the lossy reading of bytes that
// claim to be text. Two decoders differ only in how they step over ill-formed input:
// `decode_at` replaces each byte of it (cursors in editors and the terminal toolkit move
// one byte at a time there), `decode_maximal_at` each maximal ill-formed subsequence (the
// way browsers decode, which is how service answers are read).
#include <cstddef>
#include <string>
#include <string_view>

namespace kavro::platform::text {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

struct Decoded {
  char32_t ch = 0;
  std::size_t len = 0;
  // Whether `ch` was decoded (false: the bytes were ill-formed and `ch` is U+FFFD).
  bool valid = true;
};

// The character that starts at byte `pos` (pos < text.size()), with U+FFFD standing for
// the maximal ill-formed subsequence there. Inline: readers call it per character.
inline Decoded decode_maximal_at(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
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
    return {kReplacement, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) return {kReplacement, k, false};
    const unsigned char b = byte(pos + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacement, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

// The same, except that ill-formed input is stepped over one byte at a time: a byte that
// does not start a well-formed sequence decodes as U+FFFD with length 1.
inline Decoded decode_at(std::string_view text, std::size_t pos) {
  Decoded d = decode_maximal_at(text, pos);
  if (!d.valid) d.len = 1;
  return d;
}

// The character that ends right before `end` (end > 0), decoded as `decode_at` would from
// its start; a byte that ends no well-formed sequence decodes as U+FFFD with length 1.
Decoded decode_before(std::string_view text, std::size_t end);

// Appends the UTF-8 form of `ch`; a value past U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t ch);

bool is_valid_utf8(std::string_view text);

// The length of the longest start of `bytes` made of whole well-formed sequences: the
// position of the first ill-formed byte, or of a sequence cut short by the end (which more
// bytes may complete); bytes.size() when all of it is valid. A text that arrives in pieces
// is checked piece by piece from where this stopped. ASCII runs are skipped 64 bytes at a
// time.
std::size_t well_formed_prefix(std::string_view bytes);

// Bytes from `from` on that are ASCII: the position of the first byte at or after `from`
// that is not, or bytes.size().
std::size_t skip_ascii(std::string_view bytes, std::size_t from);

// Invalid UTF-8 becomes U+FFFD, one per maximal ill-formed subsequence.
std::string utf8_lossy(std::string_view bytes);
// Valid text is moved through untouched; only ill-formed input is copied.
std::string utf8_lossy(std::string&& bytes);
inline std::string utf8_lossy(const char* bytes) { return utf8_lossy(std::string_view(bytes)); }

// The code points of `bytes`, decoded as utf8_lossy does.
std::u32string utf8_code_points(std::string_view bytes);

// Number of characters, decoded as `decode_at` does.
std::size_t char_count(std::string_view text);
// Byte offset of character number `index` (decoded as `decode_at` does), or text.size()
// when the text has fewer characters.
std::size_t byte_offset_of_char(std::string_view text, std::size_t index);

}  // namespace kavro::platform::text
