/*
 * Classifies, orders and describes tags. A tag's rank among the system tags and its class, taken
 * from its first character, drive both its presentation and its sort key. The functions that build
 * lists feed their input through a Gatherer, which trims, drops blanks and repeats, and sorts once
 * at the end. Plain tags come first, with the system tags leading them, then personal and then
 * public ones: "=b", "+a", "zoo", "wip" sorts to "wip", "zoo", "+a", "=b".
 */
#include "common/ui/tags.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "common/colours.hpp"
#include "platform/text.hpp"

namespace kavro::common::ui {

namespace {

using platform::tui::Color;
namespace colours = common::colours;

struct Presentation {
  std::string_view glyph;
  Color color;
  std::string_view description;
};

// Indexed by system_rank, so the entries must stay in the order of kSystemTags and match it in
// number.
constexpr Presentation kSystemPresentation[] = {
    {"\u2605", colours::kWarning, "Favorite"},
    {"+", colours::kAccent, "Like"},
    {"\u25C9", colours::kOrange, "Follow updates"},
    {"\u2298", colours::kHidden, "Hide from this list"},
    {"\u25F7", colours::kGrey, "Work in progress"},
    {"\u25A1", colours::kMuted, "Archived"},
};
constexpr Presentation kPersonal = {"+", colours::kCyan, "Your tag"};
constexpr Presentation kPublic = {"=", colours::kIndigo, "Public tag"};
constexpr Presentation kOther = {"\u00B7", colours::kGrey, "System tag"};

// One past the last system rank. It has to grow with kSystemTags, as does the default rank in
// TagSortKey; otherwise a new system tag would be taken for an ordinary one.
constexpr std::uint8_t kOtherRank = 6;

std::uint8_t system_rank(std::string_view tag) {
  for (std::size_t i = 0; i < kSystemTags.size(); ++i) {
    if (kSystemTags[i] == tag) return static_cast<std::uint8_t>(i);
  }
  return kOtherRank;
}

// The reference is to a constant with static storage, so the glyph and description views taken
// from it stay valid.
const Presentation& presentation(std::string_view tag) {
  std::uint8_t rank = system_rank(tag);
  if (rank < kOtherRank) return kSystemPresentation[rank];
  switch (tag_class(tag)) {
    case TagClass::Personal:
      return kPersonal;
    case TagClass::Public:
      return kPublic;
    case TagClass::Plain:
      break;
  }
  return kOther;
}

// Gathers trimmed, non-blank, first-seen tags.
class Gatherer {
 public:
  void add(std::string_view tag) {
    std::string_view trimmed = platform::text::trim(tag);
    if (trimmed.empty()) return;
    if (!seen_.emplace(trimmed).second) return;
    out_.emplace_back(trimmed);
  }
  // Takes over the string's storage instead of copying it into the list. trimmed is a view into
  // tag, so it is not used once tag has been reassigned, and seen_ gets its copy before tag is
  // moved away.
  void add(std::string&& tag) {
    std::string_view trimmed = platform::text::trim(tag);
    if (trimmed.empty() || seen_.contains(std::string(trimmed))) return;
    if (trimmed.size() != tag.size()) tag = std::string(trimmed);
    seen_.insert(tag);
    out_.push_back(std::move(tag));
  }
  // Callable only on an rvalue, since it moves the list out and leaves the gatherer spent.
  std::vector<std::string> finish() && {
    sort_tags(out_);
    return std::move(out_);
  }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> out_;
};

template <class Range>
std::vector<std::string> choices(std::vector<std::string> first, const Range& second) {
  Gatherer g;
  for (std::string_view tag : kSystemTags) g.add(tag);
  // Tags that differ only in ASCII case are both kept and get equal sort keys, so the gathering
  // order decides which comes first: those in first precede those in second.
  for (std::string& tag : first) g.add(std::move(tag));
  for (const std::string& tag : second) g.add(std::string_view(tag));
  return std::move(g).finish();
}

}  // namespace

std::vector<std::string> system_tags() { return {kSystemTags.begin(), kSystemTags.end()}; }

bool is_system_tag(std::string_view tag) { return system_rank(tag) < kOtherRank; }

TagClass tag_class(std::string_view tag) {
  if (tag.starts_with('+')) return TagClass::Personal;
  if (tag.starts_with('=')) return TagClass::Public;
  return TagClass::Plain;
}

TagSortKey tag_sort_key(std::string_view tag) {
  TagSortKey key;
  key.tag_class = tag_class(tag);
  // "fav" gets rank 0, while "Fav" gets 6 and so sorts after every system tag, although both fold
  // to "fav".
  key.rank = key.tag_class == TagClass::Plain ? system_rank(tag) : kOtherRank;
  key.folded.assign(tag);
  for (char& c : key.folded) c = platform::text::ascii_lower(c);
  return key;
}

// Sorts pairs of key and index, so each key is built once and the strings move only after the
// order is known. The comparison leaves the index out; the stable sort is what keeps equal keys in
// input order.
void sort_tags(std::vector<std::string>& tags) {
  std::vector<std::pair<TagSortKey, std::size_t>> keyed;
  keyed.reserve(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) keyed.emplace_back(tag_sort_key(tags[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sorted;
  sorted.reserve(tags.size());
  for (auto& [key, index] : keyed) sorted.push_back(std::move(tags[index]));
  tags = std::move(sorted);
}

Color tag_color(std::string_view tag) { return presentation(tag).color; }
std::string_view tag_glyph(std::string_view tag) { return presentation(tag).glyph; }
std::string_view tag_description(std::string_view tag) { return presentation(tag).description; }

std::vector<std::string> tag_choices_from_set(std::vector<std::string> tags,
                                              const std::unordered_set<std::string>& set) {
  // An unordered set has no fixed iteration order, so tags within it that differ only in ASCII
  // case may come out in either order.
  return choices(std::move(tags), set);
}

std::vector<std::string> tag_choices_from_tree(std::vector<std::string> tags, const std::set<std::string>& set) {
  return choices(std::move(tags), set);
}

std::vector<std::string> tag_choices_from_lists(std::vector<std::string> a, std::vector<std::string> b) {
  return choices(std::move(a), b);
}

// The set's elements are const and are therefore copied. Entries that differ only in surrounding
// white space merge into one after trimming.
std::vector<std::string> sorted_tags_from_set(const std::set<std::string>& set) {
  Gatherer g;
  for (const std::string& tag : set) g.add(std::string_view(tag));
  return std::move(g).finish();
}

std::vector<std::string> normalize_tags(std::vector<std::string> tags) {
  Gatherer g;
  for (std::string& tag : tags) g.add(std::move(tag));
  return std::move(g).finish();
}

}  // namespace kavro::common::ui
