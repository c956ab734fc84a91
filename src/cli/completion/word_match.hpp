#pragma once
// The match of a typed word against candidates, prepared once per word: a Tab over a warm
// cache asks it of every cached candidate, so what depends on the word alone is worked
// out up front and each candidate's texts are read eight bytes at a time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/completion/record.hpp"

namespace kavro::cli::completion {

// Whether a candidate fits the typed word: a prefix of the value ignoring ASCII case, the
// same after leading "+", "/", "=" and "@" are set aside on both sides, or a prefix of a
// word of the description. The empty word fits everything.
class CandidateMatcher {
 public:
  explicit CandidateMatcher(std::string_view typed);
  bool operator()(const CandidateView& candidate) const;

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

}  // namespace kavro::cli::completion
