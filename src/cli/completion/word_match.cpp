#include "cli/completion/word_match.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cli/completion/sources.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace kavro::cli::completion {
namespace {

using Folded = CandidateMatcher::Folded;

using platform::text::ascii_lower;

// Eight bytes of text at a time, the first byte lowest: the tests answer with the high bit
// of every byte for which they hold, exactly (no carry crosses a byte). On a big-endian
// machine the byte-wise forms serve instead.
constexpr bool kWords = std::endian::native == std::endian::little;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;
constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;

// Bytes from `low` to `high` (both ASCII).
std::uint64_t bytes_between(std::uint64_t w, unsigned char low, unsigned char high) {
  const std::uint64_t seven = w & kLows;
  const std::uint64_t from_low = seven + kOnes * (0x80 - low);
  const std::uint64_t past_high = seven + kOnes * (0x80 - high - 1);
  return from_low & ~past_high & ~w & kHighs;
}

std::uint64_t fold_word(std::uint64_t w) { return w | (bytes_between(w, 'A', 'Z') >> 2); }

std::uint64_t load8(const char* at) {
  std::uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

Folded fold(std::string_view text) {
  Folded out;
  out.text.assign(text);
  for (char& c : out.text) c = ascii_lower(c);
  const std::size_t head = std::min<std::size_t>(8, out.text.size());
  for (std::size_t k = 0; k < head; ++k) {
    out.head |= std::uint64_t{static_cast<unsigned char>(out.text[k])} << (8 * k);
    out.head_mask |= std::uint64_t{0xFF} << (8 * k);
  }
  return out;
}

// Whether `text` begins with the folded word, ASCII case ignored, the word ending on a
// character boundary of the text. Inlined: it runs up to three times per candidate.
[[gnu::always_inline]] inline bool starts_with_folded(std::string_view text, const Folded& folded) {
  const std::string_view word = folded.text;
  if (word.size() > text.size()) return false;
  std::size_t i = 0;
  if (kWords && text.size() >= 8) {
    if (((fold_word(load8(text.data())) ^ folded.head) & folded.head_mask) != 0) return false;
    i = 8;
  }
  for (; i < word.size(); ++i) {
    if (ascii_lower(text[i]) != word[i]) return false;
  }
  return word.size() == text.size() || (static_cast<unsigned char>(text[word.size()]) & 0xC0) != 0x80;
}

[[gnu::always_inline]] inline bool word_at_starts_with(std::string_view description, std::size_t at,
                                                      const Folded& folded, bool one_word) {
  // A word without white space can only match inside one word, so the bytes can be
  // compared where they stand, without finding the word's end first.
  if (one_word) return starts_with_folded(std::string_view(description.data() + at, description.size() - at), folded);
  return starts_with_folded(platform::text::next_word(description, at), folded);
}

// Calls `at(i)` with the byte offset of each word of the text (a run of characters that
// are not white space, ASCII or Unicode; a byte that is not valid UTF-8 counts as a
// character that is not space), reading one character at a time; stops when it returns
// true, and says whether it did.
template <class At>
bool visit_word_starts(std::string_view text, At&& at) {
  bool at_start = true;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    bool space = false;
    if (byte < 0x80) {
      space = platform::text::is_ascii_space(static_cast<char>(byte));
    } else {
      const auto d = platform::text::decode_at(text, i);
      len = d.len;
      space = d.valid && platform::text::is_white_space(d.ch);
    }
    if (!space && at_start && at(i)) return true;
    at_start = space;
    i += len;
  }
  return false;
}

// Whether a word of the description begins with the folded word, reading the text one
// character at a time and looking at a word only when its first byte could begin it.
bool description_word_starts_with_scan(std::string_view description, const Folded& folded, bool one_word) {
  const char first = folded.text.front();
  return visit_word_starts(description, [&](std::size_t i) {
    return ascii_lower(description[i]) == first && word_at_starts_with(description, i, folded, one_word);
  });
}

#if defined(__SSE2__)
// The same answer, sixteen bytes at a time: only the bytes equal to the word's first
// letter (either case) that stand first or right after ASCII white space are looked at
// further. An ASCII byte is always a character of its own in UTF-8, so such a byte begins
// a word exactly then; one that stands right after a byte of a longer character is left
// to the scan above, as are a word that does not begin with a printable ASCII character
// and a description shorter than a block. A narrowed Tab over 10,000 cached users
// ("user999"): 6.36M instructions with the scan, 4.24M with this (callgrind, whole process).
bool description_word_starts_with(std::string_view description, const Folded& folded, bool one_word) {
  const auto first = static_cast<unsigned char>(folded.text.front());
  if (first >= 0x80 || platform::text::is_ascii_space(static_cast<char>(first)) || description.size() < 16) {
    return description_word_starts_with_scan(description, folded, one_word);
  }
  // Setting the case bit maps exactly a small letter's two cases onto the small one.
  const __m128i case_bit = _mm_set1_epi8(first >= 'a' && first <= 'z' ? 0x20 : 0);
  const __m128i pattern = _mm_set1_epi8(static_cast<char>(first));
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i below_tab = _mm_set1_epi8(0x08);
  const __m128i past_cr = _mm_set1_epi8(0x0E);
  unsigned after_space = 1;  // the first byte begins a word
  unsigned after_wide = 0;
  for (std::size_t at = 0; at < description.size(); at += 16) {
    // The last block overlaps the one before it, the bytes already seen shifted out.
    const std::size_t count = std::min<std::size_t>(16, description.size() - at);
    const unsigned drop = static_cast<unsigned>(16 - count);
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(description.data() + at - drop));
    const unsigned matches =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(x, case_bit), pattern))) >> drop;
    const unsigned wide = static_cast<unsigned>(_mm_movemask_epi8(x)) >> drop;
    // Bytes past 0x7F are negative here, so the range test takes ASCII alone.
    const __m128i spaces_v = _mm_or_si128(_mm_cmpeq_epi8(x, space),
                                          _mm_and_si128(_mm_cmpgt_epi8(x, below_tab), _mm_cmplt_epi8(x, past_cr)));
    const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(spaces_v)) >> drop;
    if (matches != 0) {
      if ((matches & ((wide << 1) | after_wide)) != 0) {
        return description_word_starts_with_scan(description, folded, one_word);
      }
      for (unsigned starts = matches & ((spaces << 1) | after_space); starts != 0; starts &= starts - 1) {
        if (word_at_starts_with(description, at + static_cast<std::size_t>(std::countr_zero(starts)), folded, one_word)) {
          return true;
        }
      }
    }
    after_space = (spaces >> 15) & 1;
    after_wide = (wide >> 15) & 1;
  }
  return false;
}
#else
bool description_word_starts_with(std::string_view description, const Folded& folded, bool one_word) {
  return description_word_starts_with_scan(description, folded, one_word);
}
#endif

// Whether the bytes at `at` read as `folded` with their ASCII letters in lower case.
bool equals_folded_at(const char* at, std::string_view folded) {
  for (std::size_t k = 0; k < folded.size(); ++k) {
    if (ascii_lower(at[k]) != folded[k]) return false;
  }
  return true;
}

}  // namespace

std::size_t find_folded(std::string_view text, std::string_view folded) {
  const std::size_t n = folded.size();
  if (n == 0) return 0;
  if (n > text.size()) return std::string_view::npos;
  const std::size_t last = text.size() - n;  // the last place the word could begin
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen places at a time, a place kept only when both its first and its last byte
  // fit the word's (setting the case bit maps exactly a small letter's two cases onto
  // the small one; any other byte of the word stands for itself alone). A narrowed Tab
  // over 10,000 cached users looks at the few places this keeps instead of matching
  // every candidate: see the record index's selection.
  const auto first = static_cast<unsigned char>(folded.front());
  const auto final = static_cast<unsigned char>(folded.back());
  const auto case_of = [](unsigned char c) { return _mm_set1_epi8(c >= 'a' && c <= 'z' ? 0x20 : 0); };
  const __m128i first_case = case_of(first), first_byte = _mm_set1_epi8(static_cast<char>(first));
  const __m128i final_case = case_of(final), final_byte = _mm_set1_epi8(static_cast<char>(final));
  for (; i + 16 <= last + 1; i += 16) {
    // Both loads end at or before the text's last byte: i + 15 <= last and last + n - 1
    // is the last byte.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + n - 1));
    auto places = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpeq_epi8(_mm_or_si128(a, first_case), first_byte), _mm_cmpeq_epi8(_mm_or_si128(b, final_case), final_byte))));
    for (; places != 0; places &= places - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(places));
      if (equals_folded_at(text.data() + at, folded)) return at;
    }
  }
#endif
  for (; i <= last; ++i) {
    if (equals_folded_at(text.data() + i, folded)) return i;
  }
  return std::string_view::npos;
}

std::vector<std::size_t> word_starts(std::string_view text) {
  // The same reading as description_word_starts_with_scan's.
  std::vector<std::size_t> out;
  visit_word_starts(text, [&out](std::size_t i) {
    out.push_back(i);
    return false;
  });
  return out;
}

CandidateMatcher::CandidateMatcher(std::string_view typed)
    : folded_(fold(typed)), bare_(fold(skip_marks(typed))), has_marks_(skip_marks(typed).size() != typed.size()) {
  std::size_t start = 0;
  one_word_ = platform::text::next_word(typed, start) == typed;
}

bool CandidateMatcher::operator()(const CandidateView& candidate) const {
  if (folded_.text.empty()) return true;
  if (starts_with_folded(candidate.value, folded_)) return true;
  // With no mark on either side, setting marks aside compares the same texts again.
  const std::string_view bare_value = skip_marks(candidate.value);
  if ((has_marks_ || bare_value.size() != candidate.value.size()) && starts_with_folded(bare_value, bare_)) return true;
  return description_word_starts_with(candidate.description, folded_, one_word_);
}

}  // namespace kavro::cli::completion
