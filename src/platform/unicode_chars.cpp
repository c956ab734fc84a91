#include "platform/unicode_chars.hpp"

#include <utf8proc.h>

#include <iterator>
#include <utility>

namespace kavro::platform::unicode_chars {

namespace {

using Range = std::pair<char32_t, char32_t>;

template <std::size_t N>
bool in_ranges(char32_t ch, const Range (&ranges)[N]) {
  for (const Range& r : ranges) {
    if (ch < r.first) return false;  // sorted
    if (ch <= r.second) return true;
  }
  return false;
}

// PropList.txt: letters and symbols that are cased without being Ll or Lu.
constexpr Range kOtherLowercase[] = {
    {0x00AA, 0x00AA},   {0x00BA, 0x00BA},   {0x02B0, 0x02B8},   {0x02C0, 0x02C1},   {0x02E0, 0x02E4},
    {0x0345, 0x0345},   {0x037A, 0x037A},   {0x10FC, 0x10FC},   {0x1D2C, 0x1D6A},   {0x1D78, 0x1D78},
    {0x1D9B, 0x1DBF},   {0x2071, 0x2071},   {0x207F, 0x207F},   {0x2090, 0x209C},   {0x2170, 0x217F},
    {0x24D0, 0x24E9},   {0x2C7C, 0x2C7D},   {0xA69C, 0xA69D},   {0xA770, 0xA770},   {0xA7F2, 0xA7F4},
    {0xA7F8, 0xA7F9},   {0xAB5C, 0xAB5F},   {0xAB69, 0xAB69},   {0x10780, 0x10780}, {0x10783, 0x10785},
    {0x10787, 0x107B0}, {0x107B2, 0x107BA}, {0x1E030, 0x1E06D},
};

constexpr Range kOtherUppercase[] = {
    {0x2160, 0x216F}, {0x24B6, 0x24CF}, {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189},
};

utf8proc_category_t category(char32_t ch) {
  return static_cast<utf8proc_category_t>(utf8proc_category(static_cast<utf8proc_int32_t>(ch)));
}

}  // namespace

Decoded decode_at(std::string_view text, std::size_t pos) {
  auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1};
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) return {kReplacement, 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += decode_at(text, pos).len;
  return count;
}

std::size_t byte_offset_of_char(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < index && pos < text.size(); ++i) pos += decode_at(text, pos).len;
  return pos;
}

void append_utf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out.push_back(static_cast<char>(ch));
    return;
  }
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(ch), buf);
  if (n <= 0) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool is_uppercase(char32_t ch) {
  if (ch < 0x80) return ch >= 'A' && ch <= 'Z';
  return category(ch) == UTF8PROC_CATEGORY_LU || in_ranges(ch, kOtherUppercase);
}

bool is_lowercase(char32_t ch) {
  if (ch < 0x80) return ch >= 'a' && ch <= 'z';
  return category(ch) == UTF8PROC_CATEGORY_LL || in_ranges(ch, kOtherLowercase);
}

bool is_alphabetic(char32_t ch) {
  if (ch < 0x80) return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
  switch (category(ch)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return in_ranges(ch, kOtherLowercase) || in_ranges(ch, kOtherUppercase);
  }
}

bool is_numeric(char32_t ch) {
  if (ch < 0x80) return ch >= '0' && ch <= '9';
  switch (category(ch)) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool is_white_space(char32_t ch) {
  switch (ch) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return ch >= 0x2000 && ch <= 0x200A;
  }
}

LowerCase to_lower(char32_t ch) {
  if (ch < 0x80) return {{ch >= 'A' && ch <= 'Z' ? ch + 32 : ch, 0, 0}, 1};
  // The one unconditional full mapping that is longer than the simple one.
  if (ch == 0x0130) return {{U'i', 0x0307, 0}, 2};
  return {{static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(ch))), 0, 0}, 1};
}

}  // namespace kavro::platform::unicode_chars
