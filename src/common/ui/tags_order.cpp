/*
 * Turns the tag sort key into a three-way comparison, and hands a list of names to the shared
 * merge with an empty second list.
 */
#include "common/ui/tags_order.hpp"

#include "common/ui/tags.hpp"

namespace kavro::common::ui::tags_order {

int compare(std::string_view a, std::string_view b) {
  const TagSortKey ka = tag_sort_key(a);
  const TagSortKey kb = tag_sort_key(b);
  if (ka < kb) return -1;
  if (kb < ka) return 1;
  return 0;
}

std::vector<std::string> merge_with_system_tags(std::vector<std::string> names) {
  return tag_choices_from_lists(std::move(names), {});
}

}  // namespace kavro::common::ui::tags_order
