/*
 * Works out a share scope by folding a list of share types into four flags. The public flag comes
 * only from the caller, since no type sets it.
 */
#include "domain/records/share_scope.hpp"

#include "platform/text/ascii.hpp"

namespace kavro::domain::records {

std::uint32_t ShareScope::packed() const {
  // Each flag takes the lowest bit of its own byte, so public with organisation packs to
  // 0x01000001.
  return static_cast<std::uint32_t>(is_public) | static_cast<std::uint32_t>(connected) << 8 |
         static_cast<std::uint32_t>(user_group) << 16 | static_cast<std::uint32_t>(organisation) << 24;
}

void add_share_type(ShareScope& scope, std::string_view type) {
  const std::string t = platform::text::to_ascii_lower(type);
  // Flags are only ever set, so repeated types change nothing and their order does not matter.
  if (t == "+" || t == "org" || t == "org_group" || t == "org-group") scope.organisation = true;
  if (t == "@" || t == "user_group" || t == "user-group") scope.user_group = true;
  if (t == "code" || t == "connected") scope.connected = true;
}

ShareScope share_scope(bool is_public, const std::vector<std::string>& types) {
  ShareScope scope;
  scope.is_public = is_public;
  for (const std::string& type : types) add_share_type(scope, type);
  return scope;
}

}  // namespace kavro::domain::records
