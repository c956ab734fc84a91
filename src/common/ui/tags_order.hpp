#pragma once
// The tag precedence order as a comparison, and the tag catalogue merge that every
// tag list built from the service's answers goes through: the system tags first,
// then the answer's names, trimmed, without blanks or repeats, in that order.
#include <string>
#include <string_view>
#include <vector>

namespace kavro::common::ui::tags_order {

// Negative, zero or positive as `a` sorts before, with or after `b`: class ("+"
// personal after plain, "=" public last), system rank, then the ASCII-lower-cased
// bytes (a prefix first).
int compare(std::string_view a, std::string_view b);
inline bool less(std::string_view a, std::string_view b) { return compare(a, b) < 0; }

// The system tags followed by `names`; each trimmed of white space, blanks and
// names equal byte for byte to one taken before dropped; sorted stably.
std::vector<std::string> merge_with_system_tags(std::vector<std::string> names);

}  // namespace kavro::common::ui::tags_order
