/*
 * Scores how well a query fits a text as an ordered subsequence that ignores case. The constructor
 * decodes the query once into characters and their lower-case mappings. A match then scans forward
 * for the earliest place where the whole query is found, backward for the shortest window ending
 * there, and scores that window from the class of each character and of the one before it. The
 * text buffer is rewritten by these scans, so threads must not share one Matcher.
 */
#include "common/fuzzy.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"

namespace kavro::common::fuzzy {

namespace uc = platform::text;

namespace {

bool is_separator(CharClass c) {
  return c == CharClass::Whitespace || c == CharClass::NonWord || c == CharClass::Delimiter;
}

}  // namespace

CharClass char_class(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return CharClass::Whitespace;
  // 0x85 is the first white space beyond ASCII, so everything below it can be settled without the
  // Unicode tables.
  if (c < 0x85) {
    if (c >= '0' && c <= '9') return CharClass::Number;
    if (c >= 'a' && c <= 'z') return CharClass::Lower;
    if (c >= 'A' && c <= 'Z') return CharClass::Upper;
    switch (c) {
      case ',': case '-': case '.': case '/': case ':': case ';': case '_': case '@':
        return CharClass::Delimiter;
      default:
        return CharClass::NonWord;
    }
  }
  if (uc::is_white_space(c)) return CharClass::Whitespace;
  // 0xB2 (superscript two) is the first numeric character beyond ASCII and 0xC0 the first
  // upper-case one; the bounds only save look-ups.
  if (c >= 0xB2 && uc::is_numeric(c)) return CharClass::Number;
  if (uc::is_lowercase(c)) return CharClass::Lower;
  if (c >= 0xC0 && uc::is_uppercase(c)) return CharClass::Upper;
  return CharClass::NonWord;
}

bool chars_eq_ignore_case(char32_t a, char32_t b) {
  if (a < 0x80 && b < 0x80) return platform::text::ascii_lower(a) == platform::text::ascii_lower(b);
  return uc::to_lower(a) == uc::to_lower(b);
}

Matcher::Matcher(std::string_view query) {
  for (std::size_t pos = 0; pos < query.size();) {
    uc::Decoded d = uc::decode_at(query, pos);
    query_.push_back(d.ch);
    query_lower_.push_back(uc::to_lower(d.ch));
    pos += d.len;
  }
}

bool Matcher::eq(char32_t text_char, std::size_t query_index) const {
  char32_t q = query_[query_index];
  if (text_char < 0x80 && q < 0x80) return platform::text::ascii_lower(text_char) == platform::text::ascii_lower(q);
  return uc::to_lower(text_char) == query_lower_[query_index];
}

std::optional<std::int32_t> Matcher::match(std::string_view text, std::vector<std::size_t>* positions) {
  const std::size_t n = query_.size();
  if (n == 0) {
    if (positions) positions->clear();
    return 0;
  }

  // Forward scan, decoding as it goes: most candidates fail here.
  text_.clear();
  std::size_t h = 0;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    uc::Decoded d = uc::decode_at(text, pos);
    pos += d.len;
    text_.push_back(d.ch);
    // Stopping at the last hit also keeps h below n, which eq needs for its index.
    if (eq(d.ch, h) && ++h == n) {
      end = text_.size() - 1;
      break;
    }
  }
  if (h < n) return std::nullopt;

  // Backward scan: the shortest window that ends at the earliest end.
  std::size_t start = end;
  // For "ab" in "aab" the forward scan ends at 2 and this one stops at 1, leaving the first "a"
  // outside the window.
  for (std::size_t i = end + 1, qh = n; i-- > 0;) {
    if (eq(text_[i], qh - 1)) {
      if (--qh == 0) {
        start = i;
        break;
      }
    }
  }

  if (positions) {
    positions->clear();
    positions->reserve(n);
  }
  // The start of the text counts as following a blank, so a hit there earns the boundary bonus.
  CharClass prev = start == 0 ? CharClass::Whitespace : char_class(text_[start - 1]);
  std::size_t qi = 0;
  std::int32_t run = 0;
  std::int32_t first_bonus = 0;
  bool in_gap = false;
  std::int32_t score = 0;
  for (std::size_t i = start; i <= end; ++i) {
    CharClass cls = char_class(text_[i]);
    if (eq(text_[i], qi)) {
      std::int32_t bonus = 0;
      if (is_separator(prev) || is_separator(cls)) {
        bonus = kBonusBoundary;
        first_bonus = kBonusBoundary;
      } else if (prev == CharClass::Lower && (cls == CharClass::Upper || cls == CharClass::Number)) {
        bonus = kBonusCamel;
      } else if (prev != CharClass::Number && cls == CharClass::Number) {
        bonus = kBonusCamel;
      }
      std::int32_t applied;
      if (run == 0) {
        first_bonus = bonus;
        applied = bonus;
      } else {
        // A run keeps the bonus it began with: "ab" on "ab" scores 16 + 8 * 2 for "a" and 16 + 8
        // for "b", 56 in all.
        applied = std::max({bonus, first_bonus, kBonusConsecutive});
      }
      if (qi == 0) applied *= kBonusFirstCharMultiplier;
      score += kScoreMatch + applied;
      if (positions) positions->push_back(i);
      if (++qi == n) break;
      ++run;
      in_gap = false;
    } else {
      // Three skipped characters cost 3 + 1 + 1 = 5. Long gaps can push the score below zero,
      // which is still a hit.
      score += in_gap ? kPenaltyGapExtension : kPenaltyGapStart;
      run = 0;
      first_bonus = 0;
      in_gap = true;
    }
    prev = cls;
  }
  return score;
}

}  // namespace kavro::common::fuzzy
