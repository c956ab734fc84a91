/*
 * Orders, describes and gathers tags, whose first character sets their class: "+" is personal, "="
 * is public and others are plain. Sorting goes by class, then system rank, then case-folded text.
 * The choice lists trim, drop blanks and repeats, sort, and add the system tags, while the
 * normalising functions do the same without adding any.
 */
#include "common/ui/tags.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace kavro::common::ui {
namespace {

using platform::tui::Color;
using Tags = std::vector<std::string>;

const Tags kSystem = {"fav", "like", "follow", "ignore", "wip", "archived"};

TEST(Tags, SystemTagsInFixedOrder) { EXPECT_EQ(system_tags(), kSystem); }

TEST(Tags, SortOrderByClassRankAndFoldedText) {
  Tags tags = {"=team", "+mine", "zeta", "Alpha", "archived", "fav"};
  sort_tags(tags);
  EXPECT_EQ(tags, (Tags{"fav", "archived", "Alpha", "zeta", "+mine", "=team"}));

  // Equal keys keep the order they were gathered in.
  Tags ties = {"work", "Work", "+b", "+A", "=x", "wip"};
  // "work" and "Work" have equal keys, so a sort that is not stable could swap them.
  sort_tags(ties);
  EXPECT_EQ(ties, (Tags{"wip", "work", "Work", "+A", "+b", "=x"}));

  // Only plain tags rank as system tags.
  EXPECT_EQ(tag_sort_key("+fav").rank, 6);
  EXPECT_EQ(tag_sort_key("+fav").tag_class, TagClass::Personal);
  // Ranks are positions in the system list, 0 to 5; 6 means not a system tag. The match is
  // case-sensitive, so "Fav" gets 6 although its folded text equals "fav".
  EXPECT_EQ(tag_sort_key("follow").rank, 2);
  EXPECT_EQ(tag_sort_key("Fav").rank, 6);
}

TEST(Tags, Presentation) {
  struct Case {
    const char* tag;
    const char* glyph;
    Color color;
    const char* description;
  };
  // System tags are looked up by exact spelling. "FAV", "Fav" and the empty tag fall through to
  // the plain default, and "+fav" is presented by its prefix alone.
  for (const auto& c : std::vector<Case>{
           {"fav", "\u2605", Color::hex(0xF5B950), "Favorite"},
           {"like", "+", Color::hex(0x4DA7EB), "Like"},
           {"follow", "\u25C9", Color::hex(0xEB9749), "Follow updates"},
           {"ignore", "\u2298", Color::hex(0xEB6952), "Hide from this list"},
           {"wip", "\u25F7", Color::hex(0x93A1B3), "Work in progress"},
           {"archived", "\u25A1", Color::hex(0x697789), "Archived"},
           {"+fav", "+", Color::hex(0x45C9D8), "Your tag"},
           {"=team", "=", Color::hex(0x818CF8), "Public tag"},
           {"FAV", "\u00B7", Color::hex(0x93A1B3), "System tag"},
           {"Fav", "\u00B7", Color::hex(0x93A1B3), "System tag"},
           {"", "\u00B7", Color::hex(0x93A1B3), "System tag"},
       }) {
    EXPECT_EQ(tag_glyph(c.tag), c.glyph) << c.tag;
    EXPECT_EQ(tag_color(c.tag), c.color) << c.tag;
    EXPECT_EQ(tag_description(c.tag), c.description) << c.tag;
  }
}

TEST(Tags, ChoiceListsAlwaysOfferSystemTags) {
  // The three variants differ in the container of their second argument and must agree on empty
  // input.
  EXPECT_EQ(tag_choices_from_lists({}, {}), kSystem);
  EXPECT_EQ(tag_choices_from_set({}, {}), kSystem);
  EXPECT_EQ(tag_choices_from_tree({}, {}), kSystem);
}

TEST(Tags, ChoiceListsTrimDropBlanksAndRepeats) {
  EXPECT_EQ(tag_choices_from_lists({" fav ", "fav"}, {}), kSystem);
  // The three bytes are U+3000, so trimming has to know Unicode white space, not just ASCII.
  EXPECT_EQ(tag_choices_from_lists({"  ", "\t\n", "\xE3\x80\x80"}, {""}), kSystem);

  // Repeats are found by exact text after trimming: "beta" appears once, but "alpha" and "Alpha"
  // both stay, the first list's before the second's.
  Tags got = tag_choices_from_lists({" beta", "+me ", "alpha"}, {"beta", "=pub", "Alpha"});
  Tags want = kSystem;
  want.insert(want.end(), {"alpha", "Alpha", "beta", "+me", "=pub"});
  EXPECT_EQ(got, want);

  // " y" equals "y" only once trimmed, so repeats must be removed after trimming.
  std::set<std::string> tree = {"x", " y"};
  Tags from_tree = tag_choices_from_tree({"y"}, tree);
  Tags want_tree = kSystem;
  want_tree.insert(want_tree.end(), {"x", "y"});
  EXPECT_EQ(from_tree, want_tree);

  // This container has no fixed order, so "p" before "q" can only come from sorting.
  std::unordered_set<std::string> set = {"q", "p", "+z"};
  Tags from_set = tag_choices_from_set({}, set);
  Tags want_set = kSystem;
  want_set.insert(want_set.end(), {"p", "q", "+z"});
  EXPECT_EQ(from_set, want_set);
}

TEST(Tags, NormaliseWithoutSystemTags) {
  // "wip" still sorts first by its rank, but no absent system tag is added.
  EXPECT_EQ(normalize_tags({"b ", " a", "b", "", "wip"}), (Tags{"wip", "a", "b"}));
  EXPECT_EQ(sorted_tags_from_set({" +p", "c", "C "}), (Tags{"C", "c", "+p"}));
  EXPECT_TRUE(normalize_tags({}).empty());
}

}  // namespace
}  // namespace kavro::common::ui
