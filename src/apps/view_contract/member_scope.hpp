#pragma once
// The people a hosted users view is limited to (the members of an organisation or of
// one of its groups) and the resources of theirs it may show: those shared with the
// organisation or group, by "owner/id" key per resource kind (catalogue kind number).
#include <array>
#include <map>
#include <set>
#include <string>

namespace kavro::apps::view_contract {

struct ScopedMember {
  std::string username;
  std::string name;
  std::string type;
  bool is_public = false;
  std::string role;  // "admin", ...; with a trailing "?" for a pending invitation
};

struct MemberScope {
  std::map<std::string, ScopedMember> members;  // by user name in ASCII lower case
  std::array<std::set<std::string>, 9> kind_keys;
};

}  // namespace kavro::apps::view_contract
