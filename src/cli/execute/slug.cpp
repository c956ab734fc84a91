/*
 * Reduces a name to a path identifier in one pass; different names can share a result ("a.b" and
 * "a b"), and "!!!" gives an empty one.
 */
#include "cli/execute/slug.hpp"

#include "platform/text/ascii.hpp"

namespace kavro::cli::execute {

std::string slug(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    c = platform::text::ascii_lower(c);
    if (c == ' ' || c == '.' || c == '@') c = '-';
    const bool kept = c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    if (!kept) continue;  // non-ASCII bytes are dropped along with the rest
    if (c == '-' && !out.empty() && out.back() == '-') continue;
    out += c;
  }
  // Runs are already collapsed, so one removal at each end is enough.
  if (!out.empty() && out.front() == '-') out.erase(0, 1);
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

}  // namespace kavro::cli::execute
