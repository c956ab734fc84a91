#pragma once
// The match of a typed word against candidates, prepared once per word: a Tab over a warm
// cache asks it of every cached candidate, so what depends on the word alone is worked
// out up front and each candidate's texts are read eight bytes at a time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/completion/record.hpp"

namespace kavro::cli::completion {

// Whether a candidate fits the typed word: a prefix of the value ignoring ASCII case, the
// same after leading "+", "/", "=" and "@" are set aside on both sides, or a prefix of a
// word of the description. The empty word fits everything.
class CandidateMatcher {
 public:
  explicit CandidateMatcher(std::string_view typed);
  bool operator()(const CandidateView& candidate) const;
  // Text that the value or the description of every candidate this matcher accepts holds,
  // ASCII case set aside (the word, its leading marks left out, in lower case): a lookup
  // can pass over the candidates that lack it without asking. Empty when any may fit.
  std::string_view held_text() const { return bare_.text; }

  // The word, its ASCII letters in lower case, with its first eight bytes as a number.
  struct Folded {
    std::string text;
    std::uint64_t head = 0;       // the first bytes, the first lowest
    std::uint64_t head_mask = 0;  // the bits of those bytes
  };

 private:
  Folded folded_;
  Folded bare_;            // the same without the word's leading marks
  bool has_marks_ = false;
  bool one_word_ = true;   // holds no white space inside
};

// Where the words of a description begin, as CandidateMatcher sees them: the first
// character, and each other one that is not white space right after one that is (ASCII
// white space, or a Unicode white-space character in valid UTF-8).
std::vector<std::size_t> word_starts(std::string_view text);

// Where `folded` (ASCII lower case) first stands in `text`, the text's ASCII letters taken
// in lower case; npos when nowhere. The empty word stands at 0.
std::size_t find_folded(std::string_view text, std::string_view folded);

}  // namespace kavro::cli::completion
