#pragma once
// Fuzzy matching of a query against candidate texts: an ordered, case-insensitive
// subsequence, scored so that hits at word starts, camel-case humps and in
// consecutive runs rank higher.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.hpp"

namespace kavro::common::fuzzy {

// Ordered: the bonus rules compare classes.
enum class CharClass : std::uint8_t { Whitespace, NonWord, Delimiter, Lower, Upper, Number };

CharClass char_class(char32_t c);

// Equal under the full Unicode lower-case mapping.
bool chars_eq_ignore_case(char32_t a, char32_t b);

inline constexpr std::int32_t kScoreMatch = 16;
inline constexpr std::int32_t kBonusBoundary = 8;
inline constexpr std::int32_t kBonusCamel = 7;
inline constexpr std::int32_t kBonusConsecutive = 4;
inline constexpr std::int32_t kBonusFirstCharMultiplier = 2;
inline constexpr std::int32_t kPenaltyGapStart = -3;
inline constexpr std::int32_t kPenaltyGapExtension = -1;

// A query prepared once and matched against many texts. Holds a scratch
// buffer, so matching a candidate allocates only for a hit's positions.
class Matcher {
 public:
  explicit Matcher(std::string_view query);

  bool empty() const { return query_.empty(); }

  // The score of `text`, or none when the query is not a subsequence of it.
  // On a hit `positions` (when given) is replaced by the matched character
  // indices, one per query character.
  std::optional<std::int32_t> match(std::string_view text, std::vector<std::size_t>* positions = nullptr);

 private:
  bool eq(char32_t text_char, std::size_t query_index) const;

  std::u32string query_;
  std::vector<platform::text::LowerCase> query_lower_;
  std::u32string text_;  // scratch: the candidate's characters
};

template <class Item>
struct FuzzyMatch {
  std::vector<std::size_t> positions;  // character indices, ascending
  std::int32_t score = 0;
  const Item* item = nullptr;
  std::size_t index = 0;  // the item's position in the input
};

// Walks the items in input order and yields each one that matches. `TextOf`
// maps an item to the text it is matched on (any string-view-convertible).
template <class Item, class TextOf>
class MatchIter {
 public:
  MatchIter(std::span<const Item> items, std::string_view query, TextOf text_of)
      : items_(items), matcher_(query), text_of_(std::move(text_of)) {}

  std::optional<FuzzyMatch<Item>> next_match() {
    while (next_ < items_.size()) {
      std::size_t index = next_++;
      const Item& item = items_[index];
      FuzzyMatch<Item> hit;
      std::optional<std::int32_t> score = matcher_.match(std::string_view(text_of_(item)), &hit.positions);
      if (!score) continue;
      hit.score = *score;
      hit.item = &item;
      hit.index = index;
      return hit;
    }
    return std::nullopt;
  }

 private:
  std::span<const Item> items_;
  std::size_t next_ = 0;
  Matcher matcher_;
  TextOf text_of_;
};

template <class Item, class TextOf>
std::optional<FuzzyMatch<Item>> next_match(MatchIter<Item, TextOf>& iter) {
  return iter.next_match();
}

// What the pickers show: every match; with a non-empty query ordered by score
// (highest first), then by the text's length in characters (shorter first),
// input order among full ties. An empty query keeps input order.
template <class Item, class TextOf>
std::vector<FuzzyMatch<Item>> ranked_matches(std::span<const Item> items, std::string_view query, TextOf text_of) {
  MatchIter<Item, TextOf> iter(items, query, text_of);
  std::vector<FuzzyMatch<Item>> hits;
  while (auto hit = iter.next_match()) hits.push_back(std::move(*hit));
  if (query.empty()) return hits;
  std::vector<std::pair<std::int32_t, std::size_t>> keys;  // (score, length) per hit
  keys.reserve(hits.size());
  for (const auto& hit : hits) {
    keys.emplace_back(hit.score, platform::text::char_count(std::string_view(text_of(*hit.item))));
  }
  std::vector<std::size_t> order(hits.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a].first != keys[b].first) return keys[a].first > keys[b].first;
    return keys[a].second < keys[b].second;
  });
  std::vector<FuzzyMatch<Item>> sorted;
  sorted.reserve(hits.size());
  for (std::size_t i : order) sorted.push_back(std::move(hits[i]));
  return sorted;
}

}  // namespace kavro::common::fuzzy
