#include "cli/completion/word_match.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/white_space.hpp"

namespace completion = kavro::cli::completion;
using completion::CandidateMatcher;
using completion::CandidateView;

namespace {

// The match spelled out plainly: the value, the value and the word with their marks set
// aside, and each white-space separated word of the description.
bool starts_nocase(std::string_view text, std::string_view prefix) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return prefix.size() == text.size() || (static_cast<unsigned char>(text[prefix.size()]) & 0xC0) != 0x80;
}

std::string_view skip_marks(std::string_view text) {
  while (!text.empty() && std::string_view("+/=@").find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  return text;
}

bool reference_match(const CandidateView& c, std::string_view typed) {
  if (typed.empty()) return true;
  if (starts_nocase(c.value, typed) || starts_nocase(skip_marks(c.value), skip_marks(typed))) return true;
  for (std::string_view word : kavro::platform::text::split_white_space(c.description)) {
    if (starts_nocase(word, typed)) return true;
  }
  return false;
}

// Pieces that texts are built from: both cases, digits, marks, white space of every kind,
// characters of two to four bytes, and bytes that are no UTF-8 at all.
const std::vector<std::string> kPieces = {
    "u", "U", "s", "e", "r", "9", "0", "x", "Z", "@", "+", "/", "=", "-", "_", ".", "`", "\x10",
    " ", " ", "\t", "\n", "\r", "\x0B",
    "\xC2\xB7",          // middle dot
    "\xC2\x85",          // next line: white space
    "\xC2\xA0",          // no-break space: white space here
    "\xE2\x80\x83",      // em space
    "\xE3\x80\x80",      // ideographic space
    "\xC3\xA9", "\xC3\x89", "\xF0\x9F\x98\x80",
    "\xFF", "\x80", "\xE2", "\xE2\x80", "\xC2",
    "user", "User", "USER", "number", "Number",
};

std::string text_of(std::mt19937& random, std::size_t max_pieces) {
  std::uniform_int_distribution<std::size_t> count(0, max_pieces);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string out;
  for (std::size_t n = count(random); n > 0; --n) out += kPieces[pick(random)];
  return out;
}

TEST(CandidateMatcher, AgreesWithThePlainMatchOverGeneratedTexts) {
  std::mt19937 random(20261215);
  std::size_t matched = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string typed = text_of(random, 3);
    const CandidateMatcher matcher(typed);
    for (int i = 0; i < 12; ++i) {
      const std::string value = text_of(random, 4);
      std::string description = text_of(random, 24);
      // Now and then the word itself stands somewhere in the description.
      if (i % 3 == 0) description.insert(random() % (description.size() + 1), typed);
      const CandidateView c{value, description, "user"};
      const bool expected = reference_match(c, typed);
      matched += expected;
      ASSERT_EQ(matcher(c), expected) << "typed [" << typed << "] value [" << value << "] description ["
                                      << description << "]";
    }
  }
  // The texts reach both answers often.
  EXPECT_GT(matched, 4000u);
  EXPECT_LT(matched, 44000u);
}

TEST(CandidateMatcher, WordsAtEveryPlaceOfLongDescriptions) {
  // Blocks of sixteen bytes: a word just before, on and after each block edge, after a
  // wide character, and at the very end.
  const std::string filler = "abcdefghijklmno ";
  for (std::size_t at = 0; at < 40; ++at) {
    for (std::string_view before : {" ", "\t", "\xC2\xB7", "\xE2\x80\x83", "x", "\xFF"}) {
      std::string description = filler + filler + filler;
      description.replace(at, before.size() + 4, std::string(before) + "Wxyz");
      for (std::string_view typed : {"w", "wx", "WXYZ", "wxyza", "Wxy\xC2"}) {
        const CandidateView c{"v", description, ""};
        EXPECT_EQ(CandidateMatcher(typed)(c), reference_match(c, typed))
            << "at " << at << " before [" << before << "] typed [" << typed << "]";
      }
    }
  }
}

// Where a word first stands, spelled out plainly.
std::size_t reference_find(std::string_view text, std::string_view folded) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (folded.size() > text.size()) return std::string_view::npos;
  for (std::size_t at = 0; at + folded.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; k < folded.size() && same; ++k) same = lower(text[at + k]) == folded[k];
    if (same) return at;
  }
  return std::string_view::npos;
}

std::string folded_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

TEST(FindFolded, AgreesWithThePlainSearch) {
  // Words of every length at and around the edges of sixteen-byte blocks, in both cases,
  // next to the bytes that case folding must leave alone ('@' and '`' sit beside 'A' and
  // 'a'; 0xC1 and 0xE1 beside them with the high bit set).
  const std::vector<std::string_view> words = {"", "u", "@", "`", "9", "user9", "user999", "r9", "\xc3\xa9l",
                                               "a tab\tin", "abcdefghijklmnopqrstuvwxyz0123"};
  for (std::size_t length = 0; length < 70; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (std::string_view word : words) {
        std::string text(length, 'x');
        for (std::size_t k = 0; k < length; k += 7) text[k] = "@`\xC1\xE1U"[k % 5];
        std::string upper(word);
        for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (at + word.size() <= length) text.replace(at, word.size(), at % 2 ? upper : std::string(word));
        ASSERT_EQ(completion::find_folded(text, word), reference_find(text, word))
            << "length " << length << " at " << at << " word [" << word << "]";
      }
    }
  }
}

TEST(FindFolded, AgreesWithThePlainSearchOverGeneratedTexts) {
  std::mt19937 random(51215);
  std::size_t found = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string text = text_of(random, 30);
    const std::string word = folded_text(text_of(random, 2));
    const std::size_t expected = reference_find(text, word);
    found += expected != std::string_view::npos;
    ASSERT_EQ(completion::find_folded(text, word), expected) << "text [" << text << "] word [" << word << "]";
  }
  EXPECT_GT(found, 2000u);
  EXPECT_LT(found, 18000u);
}

TEST(CandidateMatcher, EveryMatchHoldsTheHeldText) {
  // A lookup passes over candidates without the held text, so none of them may match.
  std::mt19937 random(1215);
  for (int round = 0; round < 4000; ++round) {
    const std::string typed = text_of(random, 3);
    const CandidateMatcher matcher(typed);
    for (int i = 0; i < 12; ++i) {
      const std::string value = text_of(random, 4);
      const std::string description = text_of(random, 24);
      const CandidateView c{value, description, "user"};
      if (!matcher(c)) continue;
      const std::string_view held = matcher.held_text();
      EXPECT_TRUE(completion::find_folded(value, held) != std::string_view::npos ||
                  completion::find_folded(description, held) != std::string_view::npos)
          << "typed [" << typed << "] value [" << value << "] description [" << description << "]";
    }
  }
  EXPECT_EQ(CandidateMatcher("@+User").held_text(), "user");
  EXPECT_EQ(CandidateMatcher("@").held_text(), "");
}

}  // namespace
