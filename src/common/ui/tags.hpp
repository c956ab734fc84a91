#pragma once
// The shared tag vocabulary of the views: system tags, the one order every tag
// list is sorted in, and each tag's glyph, colour and description.
#include <array>
#include <compare>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/tui/style.hpp"

namespace kavro::common::ui {

// A tag starting with "+" is personal, with "=" public; any other is plain.
enum class TagClass : std::uint8_t { Plain = 0, Personal = 1, Public = 2 };

inline constexpr std::array<std::string_view, 6> kSystemTags = {"fav", "like", "follow", "ignore", "wip", "archived"};

// The six system tags in their fixed order.
std::vector<std::string> system_tags();

// Exact, case-sensitive: "+fav" and "Fav" are not system tags.
bool is_system_tag(std::string_view tag);
TagClass tag_class(std::string_view tag);

// Compared field by field: class, precedence rank (system tags 0..5, every
// other tag 6), then the text with its ASCII letters lower-cased, byte by byte.
struct TagSortKey {
  TagClass tag_class = TagClass::Plain;
  std::uint8_t rank = 6;
  std::string folded;

  friend auto operator<=>(const TagSortKey&, const TagSortKey&) = default;
  friend bool operator==(const TagSortKey&, const TagSortKey&) = default;
};
TagSortKey tag_sort_key(std::string_view tag);

// Stable sort by tag_sort_key.
void sort_tags(std::vector<std::string>& tags);

platform::tui::Color tag_color(std::string_view tag);
std::string_view tag_glyph(std::string_view tag);
std::string_view tag_description(std::string_view tag);

// The list a tag chooser offers: the system tags, then the first argument's
// tags, then the second's; each trimmed of white space, blanks and repeats
// (exact text, first wins) dropped; sorted.
std::vector<std::string> tag_choices_from_set(std::vector<std::string> tags, const std::unordered_set<std::string>& set);
std::vector<std::string> tag_choices_from_tree(std::vector<std::string> tags, const std::set<std::string>& set);
std::vector<std::string> tag_choices_from_lists(std::vector<std::string> a, std::vector<std::string> b);

// Trim, drop blanks and repeats, sort; without the system tags.
std::vector<std::string> sorted_tags_from_set(const std::set<std::string>& set);
std::vector<std::string> normalize_tags(std::vector<std::string> tags);

}  // namespace kavro::common::ui
