#pragma once
// Who a resource is shared with beyond its owner, as the lists' scope column marks it:
// one type for every catalogue (and for the command line's listings), apart from the
// records it is read from.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::domain::records {

struct ShareScope {
  bool is_public = false;
  bool connected = false;
  bool user_group = false;
  bool organisation = false;

  // The four flags as bytes, `is_public` lowest.
  std::uint32_t packed() const;
  friend bool operator==(const ShareScope&, const ShareScope&) = default;
};

// Sets the flag `type` names. The type is compared as sent with only its letter case
// folded, so " org" names nothing: "+", "org", "org_group", "org-group" (organisation);
// "@", "user_group", "user-group" (user group); "code", "connected" (connections).
void add_share_type(ShareScope& scope, std::string_view type);
ShareScope share_scope(bool is_public, const std::vector<std::string>& types);

}  // namespace kavro::domain::records
