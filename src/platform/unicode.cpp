#include "platform/unicode.hpp"

#include <utf8proc.h>

#include <array>
#include <utility>

namespace kavro::platform::unicode {

namespace {

// Marks a byte that does not start a well-formed sequence; never white space,
// never cased, never case-ignorable.
constexpr char32_t kBrokenByte = 0xFFFFFFFF;

struct Decoded {
  char32_t cp;
  std::size_t len;
};

Decoded decode_at(std::string_view text, std::size_t pos) {
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) return {kBrokenByte, 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

// The start of the code point that ends right before `end`, or end - 1 for a broken byte.
Decoded decode_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  std::size_t lowest = end >= 4 ? end - 4 : 0;
  while (start > lowest && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  Decoded d = decode_at(text, start);
  if (d.cp != kBrokenByte && start + d.len == end) return d;
  return {kBrokenByte, 1};
}

void append_utf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool in_ranges(char32_t cp, const std::pair<char32_t, char32_t>* ranges, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (cp >= ranges[i].first && cp <= ranges[i].second) return true;
  }
  return false;
}

// Other_Lowercase and Other_Uppercase of PropList.txt: letters and symbols that
// are cased without being Ll/Lu/Lt.
constexpr std::pair<char32_t, char32_t> kOtherCased[] = {
    {0x00AA, 0x00AA},   {0x00BA, 0x00BA},   {0x02B0, 0x02B8},   {0x02C0, 0x02C1},
    {0x02E0, 0x02E4},   {0x0345, 0x0345},   {0x037A, 0x037A},   {0x10FC, 0x10FC},
    {0x1D2C, 0x1D6A},   {0x1D78, 0x1D78},   {0x1D9B, 0x1DBF},   {0x2071, 0x2071},
    {0x207F, 0x207F},   {0x2090, 0x209C},   {0x2160, 0x217F},   {0x24B6, 0x24E9},
    {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},   {0xA7F2, 0xA7F4},
    {0xA7F8, 0xA7F9},   {0xAB5C, 0xAB5F},   {0xAB69, 0xAB69},   {0x10780, 0x10780},
    {0x10783, 0x10785}, {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1E030, 0x1E06D},
    {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

// Word_Break MidLetter, MidNumLet and Single_Quote: case-ignorable punctuation.
constexpr std::pair<char32_t, char32_t> kIgnorablePunctuation[] = {
    {0x0027, 0x0027}, {0x002E, 0x002E}, {0x003A, 0x003A}, {0x00B7, 0x00B7},
    {0x0387, 0x0387}, {0x055F, 0x055F}, {0x05F4, 0x05F4}, {0x2018, 0x2019},
    {0x2024, 0x2024}, {0x2027, 0x2027}, {0xFE13, 0xFE13}, {0xFE52, 0xFE52},
    {0xFE55, 0xFE55}, {0xFF07, 0xFF07}, {0xFF0E, 0xFF0E}, {0xFF1A, 0xFF1A},
};

bool is_cased(char32_t cp) {
  if (cp == kBrokenByte) return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  if (cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LT) {
    return true;
  }
  return in_ranges(cp, kOtherCased, std::size(kOtherCased));
}

bool is_case_ignorable(char32_t cp) {
  if (cp == kBrokenByte) return false;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
      cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK) {
    return true;
  }
  return in_ranges(cp, kIgnorablePunctuation, std::size(kIgnorablePunctuation));
}

// Final_Sigma: a cased letter (skipping case-ignorables) before the sigma, and
// no cased letter (skipping case-ignorables) after it.
bool is_final_sigma(std::string_view text, std::size_t pos, std::size_t len) {
  bool cased_before = false;
  for (std::size_t i = pos; i > 0;) {
    Decoded d = decode_before(text, i);
    i -= d.len;
    if (is_case_ignorable(d.cp)) continue;
    cased_before = is_cased(d.cp);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t i = pos + len; i < text.size();) {
    Decoded d = decode_at(text, i);
    i += d.len;
    if (is_case_ignorable(d.cp)) continue;
    return !is_cased(d.cp);
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n < 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    Decoded d = decode_at(text, pos);
    if (!is_white_space(d.cp)) break;
    pos += d.len;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    Decoded d = decode_before(text, end);
    if (!is_white_space(d.cp)) break;
    end -= d.len;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::size_t leading_white_space_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    Decoded d = decode_at(text, pos);
    if (!is_white_space(d.cp)) break;
    pos += d.len;
    ++count;
  }
  return count;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Decoded d = decode_at(text, pos);
    if (d.cp == kBrokenByte) {
      out.push_back(text[pos]);
    } else if (d.cp < 0x80) {
      char c = static_cast<char>(d.cp);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (d.cp == 0x0130) {
      // The one unconditional full mapping that is longer than the simple one.
      out += "i\xCC\x87";
    } else if (d.cp == 0x03A3) {
      append_utf8(out, is_final_sigma(text, pos, d.len) ? 0x03C2 : 0x03C3);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.cp))));
    }
    pos += d.len;
  }
  return out;
}

}  // namespace kavro::platform::unicode
