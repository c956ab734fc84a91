/*
 * Classifies single code points and lowers text, combining utf8proc's general category with small
 * range tables for cased symbols that the category alone misses. The predicates answer ASCII by
 * plain comparison and go to utf8proc from U+0080 on. Lowering a text walks it with decode_at and
 * maps each character through the single-character to_lower, except capital sigma, whose form
 * depends on its neighbours in the input.
 */
#include "platform/text/chars.hpp"

#include <utf8proc.h>

#include <utility>

#include "platform/text/utf8.hpp"

namespace kavro::platform::text {
namespace {

using Range = std::pair<char32_t, char32_t>;

// The scan gives up at the first range that starts past ch, so a table passed in must stay in
// ascending order; an entry added out of order could be missed. U+00B0 against kOtherLowercase
// gets past 00AA and stops at 00BA.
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

// Word_Break MidLetter, MidNumLet and Single_Quote: case-ignorable punctuation.
constexpr Range kIgnorablePunctuation[] = {
    {0x0027, 0x0027}, {0x002E, 0x002E}, {0x003A, 0x003A}, {0x00B7, 0x00B7},
    {0x0387, 0x0387}, {0x055F, 0x055F}, {0x05F4, 0x05F4}, {0x2018, 0x2019},
    {0x2024, 0x2024}, {0x2027, 0x2027}, {0xFE13, 0xFE13}, {0xFE52, 0xFE52},
    {0xFE55, 0xFE55}, {0xFF07, 0xFF07}, {0xFF0E, 0xFF0E}, {0xFF1A, 0xFF1A},
};

utf8proc_category_t category(char32_t ch) {
  return static_cast<utf8proc_category_t>(utf8proc_category(static_cast<utf8proc_int32_t>(ch)));
}

// Cased letters for the final-sigma rule: Ll, Lu, Lt and the other cased symbols.
bool is_cased(const Decoded& d) {
  // An ill-formed byte is neither cased nor case-ignorable, so it ends the sigma scan in either
  // direction, as a space does.
  if (!d.valid) return false;
  auto cat = category(d.ch);
  // Titlecase letters (Lt) count as cased here, although is_uppercase and is_lowercase both reject
  // them.
  if (cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LT) return true;
  return in_ranges(d.ch, kOtherLowercase) || in_ranges(d.ch, kOtherUppercase);
}

bool is_case_ignorable(const Decoded& d) {
  if (!d.valid) return false;
  auto cat = category(d.ch);
  if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF ||
      cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK) {
    return true;
  }
  return in_ranges(d.ch, kIgnorablePunctuation);
}

// Final_Sigma: a cased letter (skipping case-ignorables) before the sigma, and
// no cased letter (skipping case-ignorables) after it.
bool is_final_sigma(std::string_view text, std::size_t pos, std::size_t len) {
  bool cased_before = false;
  for (std::size_t i = pos; i > 0;) {
    const Decoded d = decode_before(text, i);
    i -= d.len;
    // Ignorable is tested before cased because a character can be both: U+02B0 is a modifier
    // letter and also in kOtherLowercase, and it is skipped.
    if (is_case_ignorable(d)) continue;
    cased_before = is_cased(d);
    break;
  }
  if (!cased_before) return false;
  // The first character that is not ignorable decides. In "ΑΣ." the full stop is skipped and the
  // text ends, so the sigma is final; in "ΑΣ.Α" the letter behind the stop makes it non-final.
  for (std::size_t i = pos + len; i < text.size();) {
    const Decoded d = decode_at(text, i);
    i += d.len;
    if (is_case_ignorable(d)) continue;
    return !is_cased(d);
  }
  return true;
}

}  // namespace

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
    // Letter numbers are in is_numeric as well, so the Roman numeral U+2160 is both alphabetic and
    // numeric.
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      // Circled letters such as U+24B6 have a symbol category, so they are found through the
      // tables.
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

LowerCase to_lower(char32_t ch) {
  if (ch < 0x80) return {{ch >= 'A' && ch <= 'Z' ? ch + 32 : ch, 0, 0}, 1};
  // The one unconditional full mapping that is longer than the simple one.
  if (ch == 0x0130) return {{U'i', 0x0307, 0}, 2};
  return {{static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(ch))), 0, 0}, 1};
}

std::string to_lower(std::string_view text) {
  std::string out;
  // A starting size, not a bound: U+0130 takes two bytes and its lower-case form three.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    if (!d.valid) {
      // decode_at gives an ill-formed byte length 1, so exactly the byte copied here is stepped
      // over below.
      out.push_back(text[pos]);
    } else if (d.ch == 0x03A3) {
      // Sigma is caught before the per-character mapping, which cannot see context. The neighbours
      // are read from the input, not from the partly lowered output.
      append_utf8(out, is_final_sigma(text, pos, d.len) ? 0x03C2 : 0x03C3);
    } else {
      const LowerCase lower = to_lower(d.ch);
      for (std::uint8_t i = 0; i < lower.len; ++i) append_utf8(out, lower.chars[i]);
    }
    pos += d.len;
  }
  return out;
}

}  // namespace kavro::platform::text
